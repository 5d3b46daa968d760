// BMP writers of the watermark conversion (see flash/bmp_writer.h).
#include "flash/bmp_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "exact_io.h"
#include "platform/regular_file.h"
#include "platform/root.h"
#include "win/wingdi.h"

namespace flash {
namespace {}  // namespace

// Rounds a row's byte count up to a multiple of 4, because BMP rows are padded to whole DWORDs,
// and keeps the low 16 bits. A depth other than 1, 4, 8 or 24 gives 0. Example: 1 bit at width
// 3296 is 412 bytes, already aligned; 24 bits at width 10 is 30 bytes, padded to 32.
DWORD BmpStride(int bitsPerPixel, LONG width) {
  // A negative width counts as 0.
  const unsigned long long w = width < 0 ? 0 : static_cast<unsigned long long>(width);
  unsigned long long bytes = 0;
  switch (bitsPerPixel) {
    case 1:
      bytes = (w + 7) / 8;
      break;
    case 4:
      bytes = (w + 1) / 2;
      break;
    case 8:
      bytes = w;
      break;
    case 24:
      bytes = 3 * w;
      break;
    default:
      return 0;
  }
  return static_cast<DWORD>(((bytes + 3) & ~3ull) & 0xFFFF);
}

// Palette entries per depth: 24 bits has none, and -1 marks a depth the writers refuse.
int BmpPaletteSize(int bitsPerPixel) {
  switch (bitsPerPixel) {
    case 1:
      return 2;
    case 4:
      return 16;
    case 8:
      return 256;
    case 24:
      return 0;
    default:
      return -1;
  }
}

void FillBmpFileHeader(BmpFileHeader* header, int bitsPerPixel, LONG width, LONG height) {
  std::memset(header, 0, sizeof *header);
  // Pixels start after both headers and 4 bytes per palette entry; the max with 0 keeps the -1 of
  // an unknown depth from lowering the offset.
  const DWORD offset = static_cast<DWORD>(sizeof(BmpFileHeader) + sizeof(BmpInfoHeader) +
                                          4 * std::max(BmpPaletteSize(bitsPerPixel), 0));
  header->type[0] = 'B';
  header->type[1] = 'M';
  header->pixelOffset = offset;
  header->fileSize = offset + BmpStride(bitsPerPixel, width) * static_cast<DWORD>(height);
}

void FillBmpInfoHeader(BmpInfoHeader* info, int bitsPerPixel, int dpi, LONG width, LONG height) {
  std::memset(info, 0, sizeof *info);
  const int colours = std::max(BmpPaletteSize(bitsPerPixel), 0);
  info->size = sizeof(BmpInfoHeader);
  info->width = width;
  info->height = height;
  info->planes = 1;
  info->bitCount = static_cast<WORD>(bitsPerPixel);
  info->compression = 0;
  info->imageSize = BmpStride(bitsPerPixel, width) * static_cast<DWORD>(height);
  // Converts dots per inch to pixels per metre in integer arithmetic: 600 dpi gives 6000000 / 254
  // = 23622.
  info->xPelsPerMeter = info->yPelsPerMeter = static_cast<LONG>(dpi * 10000L / 254);
  info->colorsUsed = static_cast<DWORD>(colours);
  info->colorsImportant = static_cast<DWORD>(colours);
}

// Builds a grey ramp with equal red, green and blue: black and white for 1 bit; 0, 16 ... 224 and
// then 255 for 4 bits; the index itself for 8 bits. 24 bits writes no entries.
void FillBmpPalette(BmpPaletteEntry* palette, int bitsPerPixel) {
  const int n = BmpPaletteSize(bitsPerPixel);
  for (int i = 0; i < n; ++i) {
    BYTE grey = 0;
    if (bitsPerPixel == 1) grey = i == 0 ? 0 : 255;
    if (bitsPerPixel == 4) grey = i == 15 ? 255 : static_cast<BYTE>(i * 16);
    if (bitsPerPixel == 8) grey = static_cast<BYTE>(i);
    palette[i] = BmpPaletteEntry{grey, grey, grey, 0};
  }
}

int WriteBmpFile(const std::string& path, int bitsPerPixel, int dpi, LONG width, LONG height,
                 const BYTE* pixels) {
  if (path.empty() || width <= 0 || height <= 0) return kBmpBadArguments;
  if (BmpPaletteSize(bitsPerPixel) < 0) return kBmpBadSource;
  BmpFileHeader file;
  BmpInfoHeader info;
  FillBmpFileHeader(&file, bitsPerPixel, width, height);
  FillBmpInfoHeader(&info, bitsPerPixel, dpi, width, height);
  std::vector<BmpPaletteEntry> palette(static_cast<std::size_t>(BmpPaletteSize(bitsPerPixel)));
  FillBmpPalette(palette.data(), bitsPerPixel);

  // O_NOFOLLOW refuses a symbolic link at the path, and an existing file is truncated; a new file
  // is readable and writable only by its owner.
  const int fd = platform::OpenRegularFile(platform::HostPath(path),
                                           O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  if (fd < 0) return kBmpOpenFailed;
  bool ok = WriteExact(fd, &file, sizeof file) && WriteExact(fd, &info, sizeof info) &&
            WriteExact(fd, palette.data(), palette.size() * sizeof(BmpPaletteEntry));
  if (ok && pixels != nullptr) {
    ok = WriteExact(fd, pixels, info.imageSize);
  } else if (ok) {
    ok = ::ftruncate(fd, static_cast<off_t>(file.fileSize)) == 0;
  }
  // close runs before `ok` is tested, so the descriptor is always released, and a failed close
  // turns a good write into kBmpShortIo.
  ok = ::close(fd) == 0 && ok;
  return ok ? kBmpOk : kBmpShortIo;
}

int WriteBmpFile(const std::string& path, int bitsPerPixel, int dpi, LONG width, LONG height,
                 HDC dc, HBITMAP bitmap, const BYTE* pixels) {
  // Given pixels, or lacking a device context or bitmap, the plain writer does the work.
  if (pixels != nullptr || dc == nullptr || bitmap == nullptr) {
    return WriteBmpFile(path, bitsPerPixel, dpi, width, height, pixels);
  }
  if (path.empty() || width <= 0 || height <= 0) return kBmpBadArguments;
  if (BmpPaletteSize(bitsPerPixel) < 0) return kBmpBadSource;
  const std::size_t size = std::size_t(BmpStride(bitsPerPixel, width)) * std::size_t(height);
  std::vector<BYTE> rows;
  // The header and room for 256 palette entries, which GetDIBits fills for 1 to 8 bits.
  std::vector<DWORD> info((sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD)) / sizeof(DWORD), 0);
  try {
    rows.assign(size, 0);
  } catch (const std::bad_alloc&) {
    return kBmpNoMemory;
  }
  // The DWORD vector keeps the BITMAPINFO aligned.
  auto* header = reinterpret_cast<BITMAPINFO*>(info.data());
  header->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  header->bmiHeader.biWidth = width;
  header->bmiHeader.biHeight = height;
  header->bmiHeader.biPlanes = 1;
  header->bmiHeader.biBitCount = static_cast<WORD>(bitsPerPixel);
  header->bmiHeader.biCompression = BI_RGB;
  const int got =
      GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), rows.data(), header, DIB_RGB_COLORS);
  // Anything but all the requested scan lines counts as failure.
  if (got != height) return kBmpGetDIBitsFailed;
  // The rows are written with the grey palette of FillBmpPalette; the colour table GetDIBits
  // filled in `info` is not written.
  return WriteBmpFile(path, bitsPerPixel, dpi, width, height, rows.data());
}

}  // namespace flash
