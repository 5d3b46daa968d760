// The imaging toolkit's file module: pictures (BMP, JPEG, PNG, TIFF) loaded into a
// bitmap handle, and a bitmap handle saved as an 8-bit grey BMP.
#include <cerrno>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/byte_order.h"
#include "platform/last_error.h"
#include "platform/regular_file.h"
#include "platform/root.h"
#include "platform/writer_temp.h"
#include "win/base.h"
#include "win/imaging.h"

// Gives C linkage and default visibility, so the symbol is exported even in a build that hides
// symbols by default.
#define IMAGING_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Pictures larger than this many pixels are refused (a file cannot make us allocate
// without bound).
constexpr std::uint64_t kMaxPixels = 1ull << 28;

// Closes the stream when the loader returns, on every path.
struct File {
  FILE* f = nullptr;
  // A FIFO or device node in the picture's place is refused without waiting.
  explicit File(const std::string& path) : f(platform::OpenRegularStream(path, "rb")) {}
  ~File() {
    if (f) std::fclose(f);
  }
};

// A picture in memory: top row first, 1 (grey) or 3 (B, G, R) bytes per pixel. The
// decoders write every pixel; the memory then becomes the bitmap's as it is.
struct Picture {
  LONG width = 0, height = 0;
  int channels = 3;
  // malloc'ed memory. It is freed here unless release() hands it to a bitmap.
  std::unique_ptr<BYTE, decltype(&std::free)> pixels{nullptr, &std::free};
  size_t bytes = 0;
  // False with the last error set: a size no picture may have (ERROR_INVALID_DATA), or memory
  // that is short (ERROR_NOT_ENOUGH_MEMORY).
  bool Size(std::uint64_t w, std::uint64_t h, int c) {
    // Each side is below 2^31, so the 64-bit product cannot overflow. The pixel cap keeps the
    // allocation at most 2^28 × 3 bytes.
    if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF || w * h > kMaxPixels) {
      SetLastError(ERROR_INVALID_DATA);
      return false;
    }
    pixels.reset(static_cast<BYTE*>(std::malloc(w * h * c)));
    if (!pixels) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return false;
    }
    width = static_cast<LONG>(w);
    height = static_cast<LONG>(h);
    channels = c;
    bytes = w * h * c;
    return true;
  }
  // The rows are unpadded: width × channels bytes each.
  BYTE* Row(LONG y) { return pixels.get() + size_t(y) * width * channels; }
};

// Uncompressed BMPs of 1, 4, 8, 24 and 32 bits, either row order.
int LoadBmp(FILE* f, Picture* pic) {
  BYTE head[54];
  // The file's length is taken once, so the pixel rows can be checked to lie inside it.
  if (std::fseek(f, 0, SEEK_END) != 0) return ERROR_FILE_FORMAT;
  const long fileSize = std::ftell(f);
  std::rewind(f);
  if (fileSize < 54 || std::fread(head, 1, 54, f) != 54) return ERROR_FILE_FORMAT;
  const std::uint32_t offBits = platform::LoadLe32(head + 10),
                      infoSize = platform::LoadLe32(head + 14);
  const std::int32_t w = static_cast<std::int32_t>(platform::LoadLe32(head + 18));
  const std::int32_t hRaw = static_cast<std::int32_t>(platform::LoadLe32(head + 22));
  const int bits = platform::LoadLe16(head + 28);
  const std::uint32_t compression = platform::LoadLe32(head + 30),
                      used = platform::LoadLe32(head + 46);
  // A width of 0 or below is refused, as are a zero height and INT32_MIN.
  if (infoSize < 40 || platform::LoadLe16(head + 26) != 1 || compression != 0 || w <= 0 ||
      hRaw == 0 || hRaw == INT32_MIN)
    return ERROR_FILE_FORMAT;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return ERROR_FILE_FORMAT;
  const std::uint64_t h = hRaw < 0 ? -static_cast<std::int64_t>(hRaw) : hRaw;
  const std::uint32_t colours = bits <= 8 ? (used ? used : 1u << bits) : 0;
  if (bits <= 8 && colours > (1u << bits)) return ERROR_FILE_FORMAT;
  std::vector<BYTE> palette(size_t{colours} * 4);
  // The palette starts right after the info header, whose length the header gives.
  if (colours && (std::fseek(f, 14 + static_cast<long>(infoSize), SEEK_SET) != 0 ||
                  std::fread(palette.data(), 1, palette.size(), f) != palette.size()))
    return ERROR_FILE_FORMAT;
  // Rows are padded to 4 bytes. For example, 10 pixels at 1 bit give (10 + 31) / 32 × 4 = 4.
  const std::uint64_t rowBytes =
      (std::uint64_t{static_cast<std::uint32_t>(w)} * bits + 31) / 32 * 4;
  // The pixels must start past the headers and palette, and every row must end within the file.
  if (offBits < 14 + infoSize + palette.size() ||
      offBits + rowBytes * h > static_cast<std::uint64_t>(fileSize))
    return ERROR_FILE_FORMAT;
  // The picture is always made at 3 bytes a pixel, whatever the file's depth.
  if (!pic->Size(static_cast<std::uint32_t>(w), h, 3)) return ERROR_NO_MEMORY;
  std::vector<BYTE> row(rowBytes);
  std::fseek(f, static_cast<long>(offBits), SEEK_SET);
  for (std::uint64_t r = 0; r < h; ++r) {
    if (std::fread(row.data(), 1, rowBytes, f) != rowBytes) return ERROR_FILE_FORMAT;
    // In a bottom-up file, file row r becomes picture row h-1-r.
    BYTE* out = pic->Row(static_cast<LONG>(hRaw < 0 ? r : h - 1 - r));
    for (std::int32_t x = 0; x < w; ++x, out += 3) {
      if (bits <= 8) {
        // The leftmost pixel sits in the high bits. For example, at 4 bits x = 0 shifts by 4 and x
        // = 1 by 0; at 1 bit, x = 3 shifts by 4.
        const int shift = 8 - bits - (x * bits) % 8;
        const std::uint32_t i = (row[x * bits / 8] >> shift) & ((1u << bits) - 1);
        // An index past a shortened palette is refused rather than read beyond it.
        if (i >= colours) return ERROR_FILE_FORMAT;
        // A palette entry is B, G, R and a reserved byte, so the first three are copied.
        std::memcpy(out, &palette[i * 4], 3);
      } else {
        // At 24 and 32 bits, the first three bytes of each pixel are taken as B, G, R.
        std::memcpy(out, &row[size_t(x) * (bits / 8)], 3);
      }
    }
  }
  return SUCCESS;
}

// `mgr` comes first, so the `err` pointer libjpeg holds can be cast back to the whole struct.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// libjpeg's error_exit must not return. This jumps back to the setjmp in LoadJpeg.
void JpegFail(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

int LoadJpeg(FILE* f, Picture* pic) {
  jpeg_decompress_struct info;
  JpegError err;
  info.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegFail;
  // A nonzero return means a libjpeg error jumped here from any later call. The decompressor is
  // destroyed and the file is refused.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&info);
    return ERROR_FILE_FORMAT;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, f);
  jpeg_read_header(&info, TRUE);
  // Asks for B, G, R samples, the picture's own layout, so scanlines are written in place.
  info.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&info);
  // Anything other than three components is refused, as is a size Picture::Size refuses.
  if (info.output_components != 3 || !pic->Size(info.output_width, info.output_height, 3)) {
    jpeg_destroy_decompress(&info);
    return ERROR_FILE_FORMAT;
  }
  // One scanline at a time, straight into its picture row.
  while (info.output_scanline < info.output_height) {
    BYTE* row = pic->Row(static_cast<LONG>(info.output_scanline));
    JSAMPROW rows[1] = {row};
    if (jpeg_read_scanlines(&info, rows, 1) != 1) {
      jpeg_destroy_decompress(&info);
      return ERROR_FILE_FORMAT;
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return SUCCESS;
}

int LoadPng(FILE* f, Picture* pic) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_stdio(&image, f)) return ERROR_FILE_FORMAT;
  // Three bytes per pixel with no alpha. The white background given below is what alpha is
  // composed onto.
  image.format = PNG_FORMAT_BGR;
  if (!pic->Size(image.width, image.height, 3)) {
    png_image_free(&image);
    return ERROR_FILE_FORMAT;
  }
  png_color white = {255, 255, 255};
  // A row stride of 0 lets libpng use the picture's unpadded row length.
  if (!png_image_finish_read(&image, &white, pic->pixels.get(), 0, nullptr)) {
    png_image_free(&image);
    return ERROR_FILE_FORMAT;
  }
  return SUCCESS;
}

// Drops every libtiff message.
void QuietTiff(const char*, const char*, va_list) {}

// Read through the file already opened: the name is not opened a second time.
int LoadTiff(FILE* f, Picture* pic) {
  // These handlers are libtiff's global ones, set for the whole process.
  TIFFSetWarningHandler(QuietTiff);
  TIFFSetErrorHandler(QuietTiff);
  // A duplicate descriptor, so TIFFClose closes it while the stream keeps its own, which File
  // closes.
  const int fd = ::fcntl(fileno(f), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return ERROR_FILE_FORMAT;
  ::lseek(fd, 0, SEEK_SET);
  // "m" turns off memory-mapping, so libtiff reads through the descriptor.
  TIFF* tif = TIFFFdOpen(fd, "picture", "rm");
  if (!tif) {
    ::close(fd);
    return ERROR_FILE_FORMAT;
  }
  std::uint32_t w = 0, h = 0;
  // A missing tag leaves 0, which Picture::Size refuses.
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  int rc = ERROR_FILE_FORMAT;
  std::vector<std::uint32_t> rgba;
  if (pic->Size(w, h, 3)) {
    // One 32-bit word per pixel: at the 2^28 pixel cap, this is 1 GiB beside the picture.
    rgba.resize(size_t{w} * h);
    // Rows come top row first. A 0 for stopOnError lets libtiff carry on past a bad part of the
    // image rather than stop.
    if (TIFFReadRGBAImageOriented(tif, w, h, rgba.data(), ORIENTATION_TOPLEFT, 0)) {
      BYTE* p = pic->pixels.get();
      for (size_t i = 0; i < rgba.size(); ++i) {
        // The channels are unpacked from libtiff's packed words into B, G, R order.
        p[i * 3] = static_cast<BYTE>(TIFFGetB(rgba[i]));
        p[i * 3 + 1] = static_cast<BYTE>(TIFFGetG(rgba[i]));
        p[i * 3 + 2] = static_cast<BYTE>(TIFFGetR(rgba[i]));
      }
      rc = SUCCESS;
    }
  }
  TIFFClose(tif);
  return rc;
}

}  // namespace

// Opens the file, picks its format from the first four bytes, and decodes it to a 24-bit picture
// whose pixels the record takes.
IMAGING_EXPORT INT L_LoadBitmapA(LPCSTR fileName, BITMAPHANDLE* bitmap, INT, INT order, void*,
                                 void*) {
  if (!fileName || !*fileName || !bitmap) return ERROR_INV_PARAMETER;
  const std::string path = platform::HostPathA(fileName);
  File file(path);
  if (!file.f) {
    SetLastError(platform::ErrorFromErrno(errno));
    return ERROR_FILE_OPEN;
  }
  // Cleared so the failure path can tell whether a decoder has already set a cause.
  SetLastError(ERROR_SUCCESS);
  BYTE magic[4] = {};
  const size_t n = std::fread(magic, 1, 4, file.f);
  // Each loader then reads from the start of the file.
  std::rewind(file.f);
  Picture pic;
  int rc = ERROR_FILE_FORMAT;
  // JPEG is recognised by its first two bytes. PNG and TIFF need all four.
  if (n >= 2 && magic[0] == 'B' && magic[1] == 'M')
    rc = LoadBmp(file.f, &pic);
  else if (n >= 2 && magic[0] == 0xFF && magic[1] == 0xD8)
    rc = LoadJpeg(file.f, &pic);
  else if (n == 4 && std::memcmp(magic, "\x89PNG", 4) == 0)
    rc = LoadPng(file.f, &pic);
  else if (n == 4 && (std::memcmp(magic, "II*\0", 4) == 0 || std::memcmp(magic, "MM\0*", 4) == 0))
    rc = LoadTiff(file.f, &pic);
  if (rc != SUCCESS) {
    // A picture that cannot be read; memory that is short has said so already.
    if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_INVALID_DATA);
    return rc;
  }
  std::memset(bitmap, 0, sizeof *bitmap);
  bitmap->uStructSize = sizeof *bitmap;
  bitmap->Width = pic.width;
  bitmap->Height = pic.height;
  bitmap->BitsPerPixel = 24;
  // The row length has no padding, matching Picture's rows.
  bitmap->BytesPerLine = pic.width * 3;
  bitmap->Order = order;
  // The malloc'ed pixels pass to the record, and BITMAP_ALLOCATED marks them as held.
  bitmap->Data = pic.pixels.release();
  bitmap->Flags = BITMAP_ALLOCATED;
  return SUCCESS;
}

// Format 6 (BMP) at 8 bits: grey (30 R + 53 G + 17 B) / 100 with a grey palette.
IMAGING_EXPORT INT L_SaveBitmapA(LPCSTR fileName, BITMAPHANDLE* bitmap, INT format,
                                 INT bitsPerPixel, INT, void*) {
  if (!fileName || !*fileName || !bitmap || !(bitmap->Flags & BITMAP_ALLOCATED) || !bitmap->Data)
    return ERROR_INV_PARAMETER;
  // Only an 8-bit BMP is written, from a 24- or 8-bit bitmap.
  if (format != FILE_BMP || bitsPerPixel != 8 ||
      (bitmap->BitsPerPixel != 24 && bitmap->BitsPerPixel != 8))
    return ERROR_FILE_FORMAT;
  const std::uint32_t w = static_cast<std::uint32_t>(bitmap->Width);
  const std::uint32_t h = static_cast<std::uint32_t>(bitmap->Height);
  // Rows are padded to 4 bytes. For example, w = 10 gives 12.
  const std::uint32_t rowBytes = (w + 3) / 4 * 4;
  // 1078 bytes: the two headers and 256 four-byte palette entries.
  const std::uint32_t offBits = 14 + 40 + 1024;
  // Zero-filled, so compression and the unset fields are 0.
  BYTE head[offBits] = {};
  head[0] = 'B';
  head[1] = 'M';
  platform::StoreLe32(head + 2, offBits + rowBytes * h);
  platform::StoreLe32(head + 10, offBits);
  platform::StoreLe32(head + 14, 40);
  platform::StoreLe32(head + 18, w);
  platform::StoreLe32(head + 22, h);
  // The low bytes of the 16-bit planes and bit-count fields.
  head[26] = 1;
  head[28] = 8;
  platform::StoreLe32(head + 34, rowBytes * h);
  platform::StoreLe32(head + 38, 23622);
  platform::StoreLe32(head + 42, 23622);
  platform::StoreLe32(head + 46, 256);
  // Entry i is blue = green = red = i, which makes a grey ramp. The reserved byte stays 0.
  for (int i = 0; i < 256; ++i) head[54 + i * 4] = head[55 + i * 4] = head[56 + i * 4] = BYTE(i);
  // Written to a writer's temporary beside the name, which takes the name (over what is there,
  // as a save does) once it is whole and flushed.
  const std::string path = platform::HostPathA(fileName);
  platform::WriterTemp temp;
  if (path.empty() || !temp.Create(path)) {
    SetLastError(path.empty() ? ERROR_PATH_NOT_FOUND : platform::WriteErrorFromErrno(errno, path));
    return ERROR_FILE_OPEN;
  }
  // A duplicate, so fclose closes only it. The temporary keeps its own descriptor for Replace and
  // Close.
  const int fd = ::fcntl(temp.Descriptor(), F_DUPFD_CLOEXEC, 0);
  FILE* f = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
  if (!f) {
    SetLastError(platform::WriteErrorFromErrno(errno));
    if (fd >= 0) ::close(fd);
    return ERROR_FILE_OPEN;
  }
  // Rows go out in blocks of about 256 KiB rather than the stream's few kilobytes.
  std::vector<char> stream(size_t{1} << 18);
  // The buffer is set before any write, and the vector outlives the stream, which is closed below.
  std::setvbuf(f, stream.data(), _IOFBF, stream.size());
  // The first failed write's reason (a full disk, a file-size limit) is the save's.
  int err = 0;
  bool ok = std::fwrite(head, 1, sizeof head, f) == sizeof head;
  if (!ok) err = errno;
  std::vector<BYTE> row(rowBytes, 0);
  const bool grey = bitmap->BitsPerPixel == 8;
  // The loop stops at the first failed write.
  for (std::uint32_t r = 0; r < h && ok; ++r) {
    // The file is bottom row first, so file row r reads bitmap row h-1-r.
    const BYTE* in = bitmap->Data + size_t{h - 1 - r} * bitmap->BytesPerLine;
    if (grey) {
      // An 8-bit bitmap's indices are written as they are; its own palette is not consulted.
      std::memcpy(row.data(), in, w);
    } else {
      for (std::uint32_t x = 0; x < w; ++x, in += 3)
        row[x] = static_cast<BYTE>((30u * in[2] + 53u * in[1] + 17u * in[0]) / 100u);
    }
    ok = std::fwrite(row.data(), 1, rowBytes, f) == rowBytes;
    if (!ok) err = errno;
  }
  // The close flushes the buffered rows. Its failure counts only when nothing failed before it.
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  // The temporary takes the new-file mode first, then the name over what is there.
  if (ok && !(temp.GiveNewFileMode() && temp.Replace(path))) {
    ok = false;
    err = errno;
  }
  if (ok && !temp.Close()) {
    ok = false;
    err = errno;
  }
  if (ok) return SUCCESS;
  SetLastError(platform::WriteErrorFromErrno(err));
  return FAILURE;
}
