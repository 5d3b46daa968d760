// The overlay bitmap pipeline: picture file -> 8-bit BMP -> grey -> LUTs -> scaled ->
// tiled -> 1-bit BMP, file to file in row blocks.
#include "drvcommon/overlay.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "drvcommon/debug.h"
#include "drvcommon/paths.h"
#include "platform/buffer_shelf.h"
#include "platform/byte_order.h"
#include "platform/export_guard.h"
#include "platform/last_error.h"
#include "platform/regular_file.h"
#include "platform/root.h"
#include "win/base.h"
#include "win/imaging.h"

namespace {

// Bytes a row block may take; BlockRows divides this by the wider row to get rows per block.
constexpr size_t kBlockBudget = 6451200;
// Largest width or height accepted for a picture that is read, created, scaled or tiled.
constexpr LONG kMaxSide = 0xFFFF;

// The steps' row blocks (an input and an output block, each within the budget), kept from
// step to step and job to job and given back when the module unloads. Every step writes
// each byte of the rows it passes on, padding included.
platform::BufferShelf& BlockShelf() {
  // A function-local static, so the shelf is built on first use and shared by every step.
  static platform::BufferShelf shelf(2, 2 * kBlockBudget);
  return shelf;
}
using Block = platform::BufferShelf::Lease;

// Zeroes a row's bytes from `used` to its end.
void ClearPadding(BYTE* row, size_t used, size_t rowBytes) {
  // Padding is zeroed so output files carry no leftover bytes from an earlier block.
  if (used < rowBytes) std::memset(row + used, 0, rowBytes - used);
}

// A 1-bit row from `w` grey levels: a dot is set (1) where the level reaches its threshold,
// `threshold(x)` giving the threshold of eight dots from x (x a multiple of 8), whole bytes
// at a time; the row's padding is zeroed.
template <typename Thresholds>
void PackRow(const BYTE* s, DWORD w, BYTE* d, DWORD rowBytes, Thresholds threshold) {
  DWORD x = 0;
  for (; x < w; x += 8) {
    const BYTE* t = threshold(x);
    const DWORD n = std::min<DWORD>(8, w - x);
    unsigned byte = 0;
    // Dot k of the group goes to bit 7-k, so the leftmost dot is the high bit. Example x=8, w=13:
    // n is 5, bits 7..3 come from dots 8..12 and bits 2..0 stay 0.
    for (DWORD k = 0; k < n; ++k) byte |= (s[x + k] >= t[k] ? 0x80u : 0u) >> k;
    d[x / 8] = static_cast<BYTE>(byte);
  }
  // (w+7)/8 bytes hold dots: for w 13 that is 2 bytes of a 4-byte row, and bytes 2 and 3 are
  // zeroed.
  ClearPadding(d, (w + 7) / 8, rowBytes);
}

// Owns one descriptor and closes it on destruction; copying is deleted, so it is closed once. A
// value of -1 means no descriptor.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// A failed call's reason as the thread's last error (a full disk, a file-size limit, memory
// that is short are told apart from a missing or broken picture by it); answers `rc`.
template <class T>
T Failed(T rc, DWORD error) {
  SetLastError(error);
  return rc;
}
// Always false, so `return FailedErrno(e)` ends a bool function with errno mapped into the last
// error.
bool FailedErrno(int err) {
  SetLastError(platform::ErrorFromErrno(err));
  return false;
}

// A FIFO or device node in a picture's place is refused without waiting.
int OpenRead(LPCSTR path) {
  const int fd = platform::OpenRegularFile(platform::HostPath(path), O_RDONLY);
  if (fd < 0) FailedErrno(errno);
  return fd;
}
// Creates or truncates the file with owner-only access; O_NOFOLLOW refuses a symbolic link as the
// last path part.
int OpenWrite(LPCSTR path) {
  const int fd = platform::OpenRegularFile(platform::HostPath(path),
                                           O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  if (fd < 0) FailedErrno(errno);
  return fd;
}

// Returns 0 when fstat fails, and MISC_ReadBmpHeader then rejects the file as too short.
std::uint64_t FileSize(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Reads exactly n bytes from offset `at`, looping over short reads and retrying on EINTR. End of
// file before n bytes fails with ERROR_HANDLE_EOF. pread leaves the descriptor's own offset alone.
bool ReadAt(int fd, void* buffer, size_t n, std::uint64_t at) {
  BYTE* p = static_cast<BYTE*>(buffer);
  while (n > 0) {
    const ssize_t got = pread(fd, p, n, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return FailedErrno(errno);
    if (got == 0) return Failed(false, ERROR_HANDLE_EOF);
    p += got;
    n -= static_cast<size_t>(got);
    at += static_cast<std::uint64_t>(got);
  }
  return true;
}

// platform::WriteAll with its failure as the last error.
bool WriteAll(int fd, const void* buffer, size_t n) {
  const int err = platform::WriteAll(fd, buffer, n);
  return err == 0 || FailedErrno(err);
}

// The grey palette of a depth: 1 bit black and white, 4 bits i x 16 (15: 255), 8 bits i.
std::vector<BYTE> GrayPalette(int bits) {
  // Entries are blue, green, red, reserved. Any other depth, such as 24 bits, gives an empty
  // palette. The 4-bit entry 15 is 255 rather than 240, so the top level is white.
  const size_t n = bits == 1 ? 2 : bits == 4 ? 16 : bits == 8 ? 256 : 0;
  std::vector<BYTE> palette(n * 4, 0);
  for (size_t i = 0; i < n; ++i) {
    const BYTE v = bits == 1   ? static_cast<BYTE>(i ? 255 : 0)
                   : bits == 4 ? static_cast<BYTE>(i == 15 ? 255 : i * 16)
                               : static_cast<BYTE>(i);
    palette[i * 4] = palette[i * 4 + 1] = palette[i * 4 + 2] = v;
  }
  return palette;
}

// Writes the file and information headers and the palette of a new BMP.
bool WriteHeaders(int fd, int bits, LONG width, LONG height, const std::vector<BYTE>& palette,
                  LONG dpi = 600) {
  // The image size is checked against 32 bits: rowBytes times height, plus headers and palette,
  // must fit the file-size field, or the call fails with ERROR_INVALID_DATA.
  const DWORD rowBytes = MISC_CalcRowBytes(bits, static_cast<DWORD>(width));
  const std::uint32_t offBits = 54 + static_cast<std::uint32_t>(palette.size());
  const std::uint64_t image = std::uint64_t{rowBytes} * static_cast<std::uint64_t>(height);
  if (image + offBits > 0xFFFFFFFFull) return Failed(false, ERROR_INVALID_DATA);
  // Every field not stored below stays 0, compression at offset 30 included; the positive height
  // marks bottom-up rows.
  BYTE head[54] = {'B', 'M'};
  platform::StoreLe32(head + 2, static_cast<std::uint32_t>(offBits + image));
  platform::StoreLe32(head + 10, offBits);
  platform::StoreLe32(head + 14, 40);
  platform::StoreLe32(head + 18, static_cast<std::uint32_t>(width));
  platform::StoreLe32(head + 22, static_cast<std::uint32_t>(height));
  head[26] = 1;
  head[28] = static_cast<BYTE>(bits);
  platform::StoreLe32(head + 34, static_cast<std::uint32_t>(image));
  // Resolution is stored per metre: dpi 600 gives 6000000 / 254 = 23622.
  platform::StoreLe32(head + 38, static_cast<std::uint32_t>(dpi * 10000 / 254));
  platform::StoreLe32(head + 42, static_cast<std::uint32_t>(dpi * 10000 / 254));
  // Colours used and colours important are both the palette's entry count.
  platform::StoreLe32(head + 46, static_cast<std::uint32_t>(palette.size() / 4));
  platform::StoreLe32(head + 50, static_cast<std::uint32_t>(palette.size() / 4));
  return WriteAll(fd, head, sizeof head) && WriteAll(fd, palette.data(), palette.size());
}

// Opens and checks a step's source.
int OpenSource(LPCSTR path, Fd* fd, BmpHeader* header) {
  // The descriptor is placed in *fd, so the caller's Fd closes it on every path, header failure
  // included.
  fd->fd = OpenRead(path);
  if (fd->fd < 0) return KZ_ERR_OPEN;
  return MISC_ReadBmpHeader(fd->fd, FileSize(fd->fd), header);
}

// Rows per block are the budget over the wider of the two rows, at least 1. Example: rows of 4000
// and 1000 bytes give 6451200 / 4000 = 1612 rows.
DWORD BlockRows(DWORD inRow, DWORD outRow) {
  return static_cast<DWORD>(
      std::max<size_t>(1, kBlockBudget / std::max<DWORD>({inRow, outRow, 1})));
}

// A row-for-row step: the source's rows in file order, block by block, through `convert`
// (input rows, output rows, rows, index of the first file row), which writes every byte of
// the output rows.
int RowStep(
    const char* name, LPCSTR source, LPCSTR target, int outBits,
    const std::function<bool(const BmpHeader&)>& accepts,
    const std::function<std::vector<BYTE>(const BmpHeader&)>& palette,
    const std::function<void(const BmpHeader&, const BYTE*, BYTE*, DWORD, DWORD)>& convert) {
  // Output rows keep the source's file order, so a bottom-up source stays bottom-up. `first` tells
  // convert where each row sits, which the halftone step needs.
  if (!source || !*source || !target || !*target) return KZ_ERR_ARGS;
  Fd in;
  BmpHeader h;
  int rc = OpenSource(source, &in, &h);
  if (rc != KZ_OK) {
    Dbg_Printf(1, "%s:: source header fail, rc = %d", name, rc);
    return rc;
  }
  if (!accepts(h)) return KZ_ERR_BITMAP;
  // outBits 0 keeps the source's depth.
  const int bits = outBits ? outBits : h.bits;
  const DWORD outRow = MISC_CalcRowBytes(bits, static_cast<DWORD>(h.width));
  Fd out(OpenWrite(target));
  if (out.fd < 0) return KZ_ERR_OPEN;
  if (!WriteHeaders(out.fd, bits, h.width, h.height, palette(h))) return KZ_ERR_IO;
  // A block is never taller than the picture.
  const DWORD rows = std::min<DWORD>(BlockRows(h.rowBytes, outRow), static_cast<DWORD>(h.height));
  Block inBlock(BlockShelf(), size_t{h.rowBytes} * rows);
  Block outBlock(BlockShelf(), size_t{outRow} * rows);
  // A lease that could not be had is reported as memory that is short.
  if (!inBlock || !outBlock) return Failed(KZ_ERR_ALLOC, ERROR_NOT_ENOUGH_MEMORY);
  for (DWORD first = 0; first < static_cast<DWORD>(h.height); first += rows) {
    const DWORD n = std::min(rows, static_cast<DWORD>(h.height) - first);
    // Block `first` starts at offBits + first * rowBytes; the last block may hold fewer than
    // `rows` rows.
    if (!ReadAt(in.fd, inBlock.data(), size_t{h.rowBytes} * n,
                h.offBits + std::uint64_t{first} * h.rowBytes)) {
      Dbg_Printf(1, "%s:: fread data fail!", name);
      return KZ_ERR_IO;
    }
    convert(h, inBlock.data(), outBlock.data(), n, first);
    if (!WriteAll(out.fd, outBlock.data(), size_t{outRow} * n)) {
      Dbg_Printf(1, "%s:: fwrite data fail!", name);
      return KZ_ERR_IO;
    }
  }
  return KZ_OK;
}

bool IsGray8(const BmpHeader& h) {
  return h.bits == 8;
}
std::vector<BYTE> Gray8Palette(const BmpHeader&) {
  return GrayPalette(8);
}

// Returns 0 when the rename fails, and CreateOverlay ends on any result but KZ_OK.
int Move(LPCSTR from, LPCSTR to) {
  if (MISC_Rename(from, to)) return KZ_OK;
  Dbg_Printf(1, "kzCreateOverlayBMP::MISC_Rename fail!");
  return 0;
}

// The printer-driver folder, where the imaging toolkit's modules live.
std::string DriverDirectory() {
  char system[MAX_PATH] = {};
  const UINT n = GetSystemDirectoryA(system, sizeof system);
  // An empty result on failure, or when the system path fills the whole buffer and may be cut
  // short.
  if (n == 0 || n >= sizeof system) return std::string();
  std::string dir(system, n);
  if (dir.back() != '\\') dir += '\\';
  return dir + "spool\\drivers\\x64\\3\\";
}

}  // namespace

// Rows are padded to a 4-byte boundary. At 1 bit, width 13 gives (13 + 31) / 32 * 4 = 4 bytes; at
// 24 bits, width 5 gives 151 / 32 * 4 = 16. 32-bit rows need no padding. Any other depth gives 0,
// which callers take as unsupported.
DWORD MISC_CalcRowBytes(int bits, DWORD width) {
  switch (bits) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
      return static_cast<DWORD>((std::uint64_t{width} * bits + 31) / 32 * 4);
    case 32:
      return width * 4;
    default:
      return 0;
  }
}

// Accepts only an uncompressed BMP with a 40-byte information header and one plane. Width and
// height must be positive and at most kMaxSide, so rows are bottom-up. The depth must be one
// MISC_CalcRowBytes knows, the palette no larger than the depth allows, and the pixel data must
// end inside the file.
int MISC_ReadBmpHeader(int fd, std::uint64_t fileSize, BmpHeader* h) {
  BYTE head[54];
  if (fileSize < sizeof head || !ReadAt(fd, head, sizeof head, 0)) return KZ_ERR_BITMAP;
  if (head[0] != 'B' || head[1] != 'M' || platform::LoadLe32(head + 14) != 40) return KZ_ERR_BITMAP;
  const std::int32_t w = static_cast<std::int32_t>(platform::LoadLe32(head + 18));
  const std::int32_t ht = static_cast<std::int32_t>(platform::LoadLe32(head + 22));
  const std::uint16_t planes = platform::LoadLe16(head + 26);
  const std::uint16_t bits = platform::LoadLe16(head + 28);
  if (w <= 0 || ht <= 0 || w > kMaxSide || ht > kMaxSide || planes != 1 ||
      platform::LoadLe32(head + 30) != 0)
    return KZ_ERR_BITMAP;
  const DWORD rowBytes = MISC_CalcRowBytes(bits, static_cast<DWORD>(w));
  if (rowBytes == 0) return KZ_ERR_BITMAP;
  std::uint32_t colours = platform::LoadLe32(head + 46);
  if (bits <= 8) {
    // A zero colour count means the full palette of the depth, for example 256 at 8 bits.
    if (colours == 0) colours = 1u << bits;
    if (colours > (1u << bits)) return KZ_ERR_BITMAP;
  } else if (colours > 256) {
    return KZ_ERR_BITMAP;
  }
  const std::uint32_t offBits = platform::LoadLe32(head + 10);
  // Pixels must start after the palette and end by the file's end; 64-bit sums keep a huge offset
  // from wrapping.
  if (offBits < 54 + std::uint64_t{colours} * 4 ||
      offBits + std::uint64_t{rowBytes} * static_cast<std::uint64_t>(ht) > fileSize)
    return KZ_ERR_BITMAP;
  h->width = w;
  h->height = ht;
  h->bits = bits;
  h->colours = colours;
  h->offBits = offBits;
  h->rowBytes = rowBytes;
  h->palette.assign(size_t{colours} * 4, 0);
  // The palette is read from just after the headers, at offset 54.
  if (colours && !ReadAt(fd, h->palette.data(), h->palette.size(), 54)) return KZ_ERR_IO;
  return KZ_OK;
}

// Writes a BMP from `rows` when given, else from `bitmap` through GetDIBits, else all zeros. The
// palette is always the grey one for the depth, so 24 bits gets none, and 16 or 32 bits are
// refused.
int kzCreateBMP(LPCSTR path, int bits, LONG dpi, LONG width, LONG height, HDC hdc, HBITMAP bitmap,
                const BYTE* rows) {
  if (bits == 16 || bits == 32) {
    Dbg_Printf(1, "kzCreateBMP:: no palette for %d bits", bits);
    return KZ_ERR_BITMAP;
  }
  const DWORD rowBytes = MISC_CalcRowBytes(bits, static_cast<DWORD>(width));
  if (!path || rowBytes == 0 || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
    return KZ_ERR_BITMAP;
  std::vector<BYTE> image;
  try {
    image.assign(size_t{rowBytes} * static_cast<size_t>(height), 0);
  } catch (const std::bad_alloc&) {
    return Failed(KZ_ERR_ALLOC, ERROR_NOT_ENOUGH_MEMORY);
  }
  if (rows) {
    // rows must hold rowBytes * height bytes, padding included.
    std::memcpy(image.data(), rows, image.size());
  } else if (bitmap) {
    std::vector<BYTE> info(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD), 0);
    auto* bi = reinterpret_cast<BITMAPINFO*>(info.data());
    bi->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi->bmiHeader.biWidth = width;
    bi->bmiHeader.biHeight = height;
    bi->bmiHeader.biPlanes = 1;
    bi->bmiHeader.biBitCount = static_cast<WORD>(bits);
    // GetDIBits must report every scan line; fewer counts as failure.
    if (GetDIBits(hdc, bitmap, 0, static_cast<UINT>(height), image.data(), bi, DIB_RGB_COLORS) !=
        height) {
      Dbg_Printf(1, "kzCreateBMP:: GetDIBits fail!");
      return KZ_ERR_DIB;
    }
  }
  // The file is opened only once the pixels are ready, so a failed GetDIBits creates no file.
  Fd out(OpenWrite(path));
  if (out.fd < 0) return KZ_ERR_OPEN;
  if (!WriteHeaders(out.fd, bits, width, height, GrayPalette(bits), dpi) ||
      !WriteAll(out.fd, image.data(), image.size()))
    return KZ_ERR_IO;
  return KZ_OK;
}

// The level is clamped to 0..4 and adds 96, 48, 0, -48 or -96 to each entry, clamped to 0..255.
// Level 1 turns 200 into 248; level 4 turns 50 into 0.
void MISC_ApplyBrightness(BYTE* lut, LONG level) {
  static constexpr int kAdd[5] = {96, 48, 0, -48, -96};
  const int add = kAdd[std::clamp<LONG>(level, 0, 4)];
  for (int i = 0; i < 256; ++i) lut[i] = static_cast<BYTE>(std::clamp(lut[i] + add, 0, 255));
}

void MISC_ApplyLighten(BYTE* lut) {
  // Adds 48 capped at 255: 220 becomes 255.
  for (int i = 0; i < 256; ++i) lut[i] = static_cast<BYTE>(std::min(lut[i] + 48, 255));
}

void MISC_ApplyDensityLut(BYTE* lut, LONG density) {
  // Density 1 scales by 0.4 and 7 by 1.0, each step adding 0.1, so 4 gives 0.7. Larger densities
  // count as 7; smaller ones shrink f further, and results are clamped at 0.
  float f = 0.4f + static_cast<float>(std::min<LONG>(density, 7) - 1) * 0.6f / 6.0f;
  f = std::min(f, 1.0f);
  for (int i = 0; i < 256; ++i)
    lut[i] = static_cast<BYTE>(std::clamp(static_cast<int>(lut[i] * f), 0, 255));
}

// Appends source to target. The target is opened without O_CREAT, so it must already exist. Read
// and write failures both give KZ_ERR_LOCK, with the mapped errno as the last error.
int kzCopyFile(LPCSTR source, LPCSTR target) {
  Dbg_Printf(1, "kzCopyFile in");
  if (!source || !target) return KZ_ERR_OPEN;
  Dbg_Printf(1, "kzCopyFile:: souce_file = %s!", source);
  Fd in(OpenRead(source));
  if (in.fd < 0) return KZ_ERR_OPEN;
  Fd out(platform::OpenRegularFile(platform::HostPath(target), O_WRONLY | O_APPEND | O_NOFOLLOW));
  if (out.fd < 0) return Failed(KZ_ERR_OPEN, platform::ErrorFromErrno(errno));
  std::vector<BYTE> buffer(64512);
  for (;;) {
    // Reads 63000 bytes at a time into the 64512-byte buffer.
    const ssize_t n = read(in.fd, buffer.data(), 63000);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failed(KZ_ERR_LOCK, platform::ErrorFromErrno(errno));
    if (n == 0) return KZ_OK;
    if (!WriteAll(out.fd, buffer.data(), static_cast<size_t>(n))) return KZ_ERR_LOCK;
  }
}

// Loads the imaging toolkit's two modules from the driver folder, has it read the picture and save
// it as an 8-bit BMP, then unloads them. On failure the last error holds the toolkit's reason;
// when it set none, ERROR_INVALID_DATA for a load and ERROR_WRITE_FAULT for a save.
int kzConvertToBmp(LPCSTR source, LPCSTR target) {
  Dbg_Printf(1, "kzConvertToBmp in");
  if (!source || !*source || !target || !*target) return KZ_ERR_ARGS;
  // The toolkit's modules are loaded by absolute path; the current directory stays.
  const std::string dir = DriverDirectory();
  if (dir.empty()) return KZ_ERR_ALLOC;
  HMODULE kernel = LoadLibraryA((dir + "Ltkrn15x.dll").c_str());
  HMODULE file = LoadLibraryA((dir + "Ltfil15x.dll").c_str());
  int rc = KZ_ERR_ALLOC;
  // Why the picture could not be converted: the toolkit's reason for a failed load or save
  // (a full disk, a file-size limit, memory, or a picture it cannot read).
  DWORD reason = ERROR_MOD_NOT_FOUND;
  if (!kernel || !file) {
    Dbg_Printf(1, "kzConvertToBmp:: m_hLtfil = %04x, m_hLtkrn = %04x", file ? 1 : 0,
               kernel ? 1 : 0);
  } else {
    auto load = reinterpret_cast<pL_LoadBitmapA>(
        reinterpret_cast<void*>(GetProcAddress(file, "L_LoadBitmapA")));
    auto save = reinterpret_cast<pL_SaveBitmapA>(
        reinterpret_cast<void*>(GetProcAddress(file, "L_SaveBitmapA")));
    auto release = reinterpret_cast<pL_FreeBitmap>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "L_FreeBitmap")));
    if (!load || !save || !release) {
      Dbg_Printf(1, "kzConvertToBmp::func handle error %x, %x, %x", load ? 1 : 0, save ? 1 : 0,
                 release ? 1 : 0);
    } else {
      BITMAPHANDLE bitmap = {};
      // Cleared first, so a reason left from an earlier call is not taken as the toolkit's.
      SetLastError(ERROR_SUCCESS);
      int result = load(source, &bitmap, 0, ORDER_BGR, nullptr, nullptr);
      if (result != SUCCESS) {
        reason = GetLastError() ? GetLastError() : ERROR_INVALID_DATA;
        Dbg_Printf(1, "L_LoadBitmap Err: %d", result);
      } else {
        result = save(target, &bitmap, FILE_BMP, 8, 0, nullptr);
        if (result != SUCCESS) {
          reason = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
          Dbg_Printf(1, "L_SaveBitmap Err: %d", result);
        } else {
          rc = KZ_OK;
        }
      }
      // The bitmap is released whenever the load allocated it, even if the save failed.
      if (bitmap.Flags & BITMAP_ALLOCATED) release(&bitmap);
    }
  }
  if (file) FreeLibrary(file);
  if (kernel) FreeLibrary(kernel);
  Dbg_Printf(1, "kzConvertToBmp out, rc = %d", rc);
  // Set after the modules are freed, so this reason is what the caller sees.
  if (rc != KZ_OK) SetLastError(reason);
  return rc;
}

// Turns any supported depth into 8-bit grey, with levels 0..255 as palette indices. Palette
// colours and 24- or 32-bit pixels are weighed red 30, green 53, blue 17 percent, so pure white
// stays 255.
int kzConvertToGray(LPCSTR source, LPCSTR target) {
  return RowStep(
      "kzConvertToGray", source, target, 8,
      [](const BmpHeader& h) {
        return h.bits == 1 || h.bits == 4 || h.bits == 8 || h.bits == 16 || h.bits == 24 ||
               h.bits == 32;
      },
      Gray8Palette,
      [](const BmpHeader& h, const BYTE* in, BYTE* out, DWORD rows, DWORD) {
        BYTE grey[256] = {};
        // Palette entries are blue, green, red, so e[2] is red; at most 256 entries are read.
        for (std::uint32_t i = 0; i < h.colours && i < 256; ++i) {
          const BYTE* e = &h.palette[i * 4];
          grey[i] = static_cast<BYTE>((30 * e[2] + 53 * e[1] + 17 * e[0]) / 100);
        }
        const DWORD w = static_cast<DWORD>(h.width);
        const DWORD outRow = MISC_CalcRowBytes(8, w);
        for (DWORD r = 0; r < rows; ++r) {
          const BYTE* s = in + size_t{r} * h.rowBytes;
          BYTE* d = out + size_t{r} * outRow;
          switch (h.bits) {
            case 1:
              // 1-bit dots ignore the palette: a set bit gives 255, a clear bit 0, and the
              // leftmost dot is the high bit.
              for (DWORD x = 0; x < w; ++x) d[x] = ((s[x / 8] >> (7 - x % 8)) & 1) ? 255 : 0;
              break;
            case 4:
              // At 4 bits, even x takes the high nibble and odd x the low one.
              for (DWORD x = 0; x < w; ++x) d[x] = grey[(s[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F];
              break;
            case 8:
              for (DWORD x = 0; x < w; ++x) d[x] = grey[s[x]];
              break;
            case 16:
              for (DWORD x = 0; x < w; ++x) {
                // Each 16-bit dot is read little-endian. Green spans bits 5..9 and is read as a
                // low three-bit part and a high two-bit part; the weighted sum is capped at 255.
                const unsigned v = platform::LoadLe16(s + 2 * x);
                const unsigned b = v & 0x1F, gLow = (v >> 5) & 0x7, gHigh = (v >> 8) & 0x3,
                               red = (v >> 10) & 0x1F;
                d[x] = static_cast<BYTE>(
                    std::min(255u, (240 * b + 424 * gLow + 3392 * gHigh + 136 * red) / 100));
              }
              break;
            default: {
              // For 24 and 32 bits, step is 3 or 4 bytes per dot; the fourth byte is not read.
              const DWORD step = h.bits / 8;
              for (DWORD x = 0; x < w; ++x) {
                const BYTE* p = s + size_t{x} * step;
                d[x] = static_cast<BYTE>((17 * p[0] + 53 * p[1] + 30 * p[2]) / 100);
              }
            }
          }
          // The grey row uses w bytes, and the rest of its padding is zeroed.
          ClearPadding(d, w, outRow);
        }
      });
}

// The table is built in a fixed order, brightness then lighten then density, and clamping at each
// stage makes the order matter. Lightening 230 and then scaling by 0.4 gives 102; scaling first
// and then lightening would give 140.
int kzBMPApplyDensity(LPCSTR source, LPCSTR target, LONG density, LONG applyDensity,
                      LONG brightness, LONG applyBrightness, LONG lighten) {
  BYTE lut[256];
  for (int i = 0; i < 256; ++i) lut[i] = static_cast<BYTE>(i);
  if (applyBrightness) MISC_ApplyBrightness(lut, brightness);
  if (lighten) MISC_ApplyLighten(lut);
  if (applyDensity) MISC_ApplyDensityLut(lut, density);
  bool same = true;  // brightness level 2 alone changes no level
  // When every entry maps to itself, rows are copied unchanged.
  for (int i = 0; i < 256; ++i) same = same && lut[i] == i;
  return RowStep(
      "kzBMPApplyDensity", source, target, 0, [](const BmpHeader&) { return true; },
      [](const BmpHeader& h) { return h.palette; },
      [&lut, same](const BmpHeader& h, const BYTE* in, BYTE* out, DWORD rows, DWORD) {
        const size_t bytes = size_t{h.rowBytes} * rows;
        std::memcpy(out, in, bytes);
        if (same) return;
        // Only 8- and 24-bit rows are mapped. At 8 bits every byte of the block goes through the
        // table, the bytes being palette indices, which equal levels after the grey step. At 24
        // bits each colour byte of each row is mapped. Other depths pass through unchanged.
        if (h.bits == 8) {
          for (size_t i = 0; i < bytes; ++i) out[i] = lut[out[i]];
        } else if (h.bits == 24) {
          for (DWORD r = 0; r < rows; ++r) {
            BYTE* row = out + size_t{r} * h.rowBytes;
            for (DWORD i = 0; i < static_cast<DWORD>(h.width) * 3; ++i) row[i] = lut[row[i]];
          }
        }
      });
}

// Scales an 8-, 24- or 32-bit picture with bilinear sampling. Modes 0 and 1 scale both axes by
// `scale`. Other modes aim at width x height times scale; mode 2 uses the smaller factor on both
// axes. Example: 1000x500 toward 2000x2000 at scale 1 gives factors 2 and 4, and mode 2 uses 2
// both ways, giving 2000x1000.
int kzScaleBMP(LPCSTR source, LPCSTR target, LONG width, LONG height, float scale,
               LONG resolutionClass, LONG resizeMode) {
  Dbg_Printf(1, "kzScaleBMP in");
  if ((resolutionClass != 1 && resolutionClass != 2) || !(scale > 0.0f) || !source || !target)
    return KZ_ERR_ARGS;
  Fd in;
  BmpHeader h;
  int rc = OpenSource(source, &in, &h);
  if (rc != KZ_OK) return rc;
  if (h.bits != 8 && h.bits != 24 && h.bits != 32) return KZ_ERR_BITMAP;
  float xf, yf;
  if (resizeMode == 0 || resizeMode == 1) {
    xf = static_cast<float>(h.width) / static_cast<float>(h.width) * scale;
    yf = static_cast<float>(h.height) / static_cast<float>(h.height) * scale;
  } else {
    xf = static_cast<float>(width) / static_cast<float>(h.width) * scale;
    yf = static_cast<float>(height) / static_cast<float>(h.height) * scale;
    if (resizeMode == 2) xf = yf = std::min(xf, yf);
  }
  // Sizes are truncated: 333 * 0.5 gives 166.
  const double outWd = std::trunc(static_cast<double>(h.width) * xf);
  const double outHd = std::trunc(static_cast<double>(h.height) * yf);
  // Sizes beyond 16 bits are refused rather than wrapped.
  if (outWd < 1 || outHd < 1 || outWd > kMaxSide || outHd > kMaxSide) return KZ_ERR_BITMAP;
  const DWORD outW = static_cast<DWORD>(outWd), outH = static_cast<DWORD>(outHd);
  const DWORD outRow = MISC_CalcRowBytes(h.bits, outW);
  Fd out(OpenWrite(target));
  if (out.fd < 0) return KZ_ERR_OPEN;
  if (!WriteHeaders(out.fd, h.bits, static_cast<LONG>(outW), static_cast<LONG>(outH), h.palette))
    return KZ_ERR_IO;
  const DWORD w = static_cast<DWORD>(h.width), ht = static_cast<DWORD>(h.height);
  const DWORD outBlockRows = std::min(BlockRows(h.rowBytes, outRow), outH);
  Block outBlock(BlockShelf(), size_t{outRow} * outBlockRows);
  if (!outBlock) return Failed(KZ_ERR_ALLOC, ERROR_NOT_ENOUGH_MEMORY);
  // At the same size, rows are copied as they are, since equal depth and width give equal row
  // bytes.
  if (outW == w && outH == ht) {
    for (DWORD first = 0; first < ht; first += outBlockRows) {
      const DWORD n = std::min(outBlockRows, ht - first);
      if (!ReadAt(in.fd, outBlock.data(), size_t{outRow} * n,
                  h.offBits + std::uint64_t{first} * h.rowBytes))
        return KZ_ERR_IO;
      if (!WriteAll(out.fd, outBlock.data(), size_t{outRow} * n)) return KZ_ERR_IO;
    }
    return KZ_OK;
  }
  // Columns decided once: the two neighbours (the right one kept inside the picture)
  // and the weight of the right one.
  const DWORD bpp = h.bits / 8;
  std::vector<DWORD> x0(outW), x1(outW);
  std::vector<float> fx(outW);
  // When shrinking, samples shift by 1 - factor. At factor 0.5, output column i samples 2i + 0.5,
  // averaging columns 2i and 2i + 1 equally; enlarging adds no shift.
  const float cx = xf <= 1.0f ? 1.0f - xf : 0.0f, cy = yf <= 1.0f ? 1.0f - yf : 0.0f;
  for (DWORD i = 0; i < outW; ++i) {
    const float x = std::min(static_cast<float>(i) / xf + cx, static_cast<float>(w - 1));
    x0[i] = static_cast<DWORD>(x);
    x1[i] = std::min(x0[i] + 1, w - 1);
    fx[i] = x - static_cast<float>(x0[i]);
  }
  // Source rows are read in blocks that start at the upper neighbour's row.
  const DWORD inBlockRows = std::max<DWORD>(2, BlockRows(h.rowBytes, outRow));
  Block inBlock(BlockShelf(), size_t{h.rowBytes} * std::min(inBlockRows, ht));
  if (!inBlock) return Failed(KZ_ERR_ALLOC, ERROR_NOT_ENOUGH_MEMORY);
  DWORD blockFirst = 0, blockRows = 0;
  // True, with *p set, only when row y lies in the block now loaded.
  auto row = [&](DWORD y, const BYTE** p) {
    if (y < blockFirst || y >= blockFirst + blockRows) return false;
    *p = inBlock.data() + size_t{y - blockFirst} * h.rowBytes;
    return true;
  };
  DWORD filled = 0;
  for (DWORD j = 0; j < outH; ++j) {
    const float y = std::min(static_cast<float>(j) / yf + cy, static_cast<float>(ht - 1));
    const DWORD y0 = static_cast<DWORD>(y), y1 = std::min(y0 + 1, ht - 1);
    const float fy = y - static_cast<float>(y0);
    const BYTE *a = nullptr, *c = nullptr;
    // Sample rows only grow with j, so a miss reloads forward from y0 and brings y0 and y1 in
    // together.
    if (!row(y0, &a) || !row(y1, &c)) {
      blockFirst = y0;
      // The block is cut off at the picture's last row.
      blockRows = std::min(std::min(inBlockRows, ht), ht - y0);
      if (!ReadAt(in.fd, inBlock.data(), size_t{h.rowBytes} * blockRows,
                  h.offBits + std::uint64_t{y0} * h.rowBytes))
        return KZ_ERR_IO;
      row(y0, &a);
      row(y1, &c);
    }
    BYTE* d = outBlock.data() + size_t{filled} * outRow;
    for (DWORD i = 0; i < outW; ++i) {
      const float wx = fx[i];
      for (DWORD k = 0; k < bpp; ++k) {
        const float v = (1 - wx) * (1 - fy) * a[x0[i] * bpp + k] +
                        wx * (1 - fy) * a[x1[i] * bpp + k] + (1 - wx) * fy * c[x0[i] * bpp + k] +
                        wx * fy * c[x1[i] * bpp + k];
        // The four weights sum to 1, so v stays near 0..255; the min keeps rounding from passing
        // 255.
        d[i * bpp + k] = static_cast<BYTE>(std::min(v, 255.0f));
      }
    }
    ClearPadding(d, size_t{outW} * bpp, outRow);
    // The output block is written when full and after the last row.
    if (++filled == outBlockRows || j + 1 == outH) {
      if (!WriteAll(out.fd, outBlock.data(), size_t{outRow} * filled)) return KZ_ERR_IO;
      filled = 0;
    }
  }
  return KZ_OK;
}

// Tiles an 8-bit picture across width x height from its top-left corner, repeating its rows and
// columns; the palette is kept.
int kzFillUpBMP(LPCSTR source, LPCSTR target, LONG width, LONG height) {
  Dbg_Printf(1, "kzFillUpBMP in");
  if (!source || !target || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
    return KZ_ERR_ARGS;
  Fd in;
  BmpHeader h;
  int rc = OpenSource(source, &in, &h);
  if (rc != KZ_OK) return rc;
  if (h.bits != 8) return KZ_ERR_BITMAP;
  const DWORD outRow = MISC_CalcRowBytes(8, static_cast<DWORD>(width));
  Fd out(OpenWrite(target));
  if (out.fd < 0) return KZ_ERR_OPEN;
  if (!WriteHeaders(out.fd, 8, width, height, h.palette)) return KZ_ERR_IO;
  const DWORD rows = std::min(BlockRows(h.rowBytes, outRow), static_cast<DWORD>(height));
  Block outBlock(BlockShelf(), size_t{outRow} * rows);
  if (!outBlock) return Failed(KZ_ERR_ALLOC, ERROR_NOT_ENOUGH_MEMORY);
  std::vector<BYTE> sourceRow(h.rowBytes);
  LONG cached = -1;
  DWORD filled = 0;
  for (LONG r = 0; r < height; ++r) {
    // File row r (bottom first) is row height - 1 - r from the top.
    const LONG fromTop = (height - 1 - r) % h.height;
    // Example: source height 3, output height 5. Output file row 4, the top, reads file row 2, the
    // source's top; output file row 0 reads file row 1.
    const LONG fileRow = h.height - 1 - fromTop;
    // The cached row is reused only when consecutive output rows need the same source row, as with
    // a one-row source.
    if (fileRow != cached) {
      if (!ReadAt(in.fd, sourceRow.data(), h.rowBytes,
                  h.offBits + std::uint64_t{static_cast<DWORD>(fileRow)} * h.rowBytes))
        return KZ_ERR_IO;
      cached = fileRow;
    }
    BYTE* d = outBlock.data() + size_t{filled} * outRow;
    // Columns repeat from the left edge.
    for (LONG x = 0; x < width; ++x) d[x] = sourceRow[static_cast<size_t>(x % h.width)];
    ClearPadding(d, static_cast<size_t>(width), outRow);
    if (++filled == rows || r + 1 == height) {
      if (!WriteAll(out.fd, outBlock.data(), size_t{outRow} * filled)) return KZ_ERR_IO;
      filled = 0;
    }
  }
  return KZ_OK;
}

// Thresholds each grey level against a matrix whose width is a multiple of 8 below 64 and whose
// height is below 32. A dot is set (palette entry 1, white) where the level reaches the matrix
// value.
int kzGrayToHalftone(LPCSTR source, LPCSTR target, const BYTE* matrix, LONG matrixWidth,
                     LONG matrixHeight) {
  Dbg_Printf(1, "kzGrayToHalftone in");
  if (!matrix || matrixWidth <= 0 || matrixHeight <= 0 || matrixWidth % 8 != 0 ||
      matrixWidth >= 64 || matrixHeight >= 32)
    return KZ_ERR_ARGS;
  const DWORD mw = static_cast<DWORD>(matrixWidth), mh = static_cast<DWORD>(matrixHeight);
  return RowStep(
      "kzGrayToHalftone", source, target, 1, IsGray8,
      [](const BmpHeader&) { return GrayPalette(1); },
      [=](const BmpHeader& h, const BYTE* in, BYTE* out, DWORD rows, DWORD first) {
        const DWORD w = static_cast<DWORD>(h.width);
        const DWORD outRow = MISC_CalcRowBytes(1, w);
        for (DWORD r = 0; r < rows; ++r) {
          const DWORD fileRow = first + r;
          // File rows 0 and 1 both use matrix row 0, and after that the rows advance one per file
          // row. With 4 matrix rows, file rows 0..5 use 0, 0, 1, 2, 3, 0.
          const BYTE* m = matrix + size_t{fileRow == 0 ? 0 : (fileRow - 1) % mh} * mw;
          // The matrix is a whole number of bytes wide: eight dots never wrap in it.
          PackRow(in + size_t{r} * h.rowBytes, w, out + size_t{r} * outRow, outRow,
                  [&](DWORD x) { return m + x % mw; });
        }
      });
}

// Uses a fixed threshold of 128: levels of 128 and above become set (white) dots, lower levels
// black.
int kzGrayToLineArt(LPCSTR source, LPCSTR target) {
  Dbg_Printf(1, "kzGrayToLineArt in");
  return RowStep(
      "kzGrayToLineArt", source, target, 1, IsGray8,
      [](const BmpHeader&) { return GrayPalette(1); },
      [](const BmpHeader& h, const BYTE* in, BYTE* out, DWORD rows, DWORD) {
        const DWORD w = static_cast<DWORD>(h.width);
        const DWORD outRow = MISC_CalcRowBytes(1, w);
        for (DWORD r = 0; r < rows; ++r) {
          static constexpr BYTE kHalf[8] = {128, 128, 128, 128, 128, 128, 128, 128};
          PackRow(in + size_t{r} * h.rowBytes, w, out + size_t{r} * outRow, outRow,
                  [](DWORD) { return kHalf; });
        }
      });
}

namespace {

// Runs the steps through two temporary files. Each step reads tmp2 (the first reads the source)
// and writes tmp1, and tmp1 is then renamed over tmp2. The order is: to BMP, to grey, optional
// levels, optional scaling, optional tiling, then halftone or line art. Finally tmp2 is renamed to
// target.
int CreateOverlay(LPCSTR source, LPCSTR target, LONG width, LONG height, LONG resolutionClass,
                  LONG scale, LONG density, LONG applyDensity, const BYTE* matrix, LONG matrixWidth,
                  LONG matrixHeight, LONG halftone, LONG brightness, LONG applyBrightness,
                  LONG lighten, LONG resizeMode, LONG tile) {
  char tmp1[MAX_PATH] = {}, tmp2[MAX_PATH] = {};
  SetLastError(ERROR_SUCCESS);
  if (!kzGetPathName(tmp1, sizeof tmp1, KZ_FILE_TEMP) ||
      !kzGetPathName(tmp2, sizeof tmp2, KZ_FILE_TEMP)) {
    // If only the second temporary name fails, the first is removed.
    const DWORD reason = GetLastError() ? GetLastError() : ERROR_PATH_NOT_FOUND;
    if (tmp1[0]) DeleteFileA(tmp1);
    return Failed(KZ_ERR_TEMPFILE, reason);
  }
  int rc = KZ_OK;
  // The reason of the step that failed, kept through the cleanup for the caller: a step that
  // found no room (a full disk, a file-size limit, memory) is told from a picture that is
  // missing or cannot be read.
  DWORD reason = ERROR_SUCCESS;
  // Records a step's result. The first failure's reason is kept: the step's last error, or one
  // chosen from its code when it set none. Later results do not replace it.
  auto ended = [&](int result) {
    rc = result;
    if (rc != KZ_OK && reason == ERROR_SUCCESS) {
      reason = GetLastError();
      if (reason == ERROR_SUCCESS)
        reason = rc == KZ_ERR_ALLOC  ? ERROR_NOT_ENOUGH_MEMORY
                 : rc == KZ_ERR_ARGS ? ERROR_INVALID_PARAMETER
                                     : ERROR_INVALID_DATA;
    }
    return rc == KZ_OK;
  };
  auto step = [&](const char* name, auto&& run) {
    Dbg_Printf(1, "kzCreateOverlayBMP::do %s", name);
    // Cleared before each step, so `ended` sees only this step's reason.
    SetLastError(ERROR_SUCCESS);
    return ended(run()) && ended(Move(tmp1, tmp2));
  };
#ifdef MFP_SHORT_DEVMODE
  bool ok = step("kzCopyFile", [&] { return kzCopyFile(source, tmp1); });
#else
  bool ok = step("kzConvertToBmp", [&] { return kzConvertToBmp(source, tmp1); });
#endif
  ok = ok && step("kzConvertToGray", [&] { return kzConvertToGray(tmp2, tmp1); });
  if (ok && (applyDensity || applyBrightness || lighten))
    ok = step("kzBMPApplyDensity", [&] {
      return kzBMPApplyDensity(tmp2, tmp1, density, applyDensity, brightness, applyBrightness,
                               lighten);
    });
  // scale is in thousandths: 1000 is 1.0, and 500 halves the picture.
  const float factor = static_cast<float>(scale) / 1000.0f;
  // With tile 0 scaling always runs. With tile 1 and scale 1000 it is skipped, and the picture is
  // tiled at its own size.
  if (ok && (tile == 0 || factor != 1.0f))
    ok = step("kzScaleBMP", [&] {
      return kzScaleBMP(tmp2, tmp1, width, height, factor, resolutionClass, resizeMode);
    });
  if (ok && tile == 1)
    ok = step("kzFillUpBMP", [&] { return kzFillUpBMP(tmp2, tmp1, width, height); });
  if (ok)
    ok = step(halftone ? "kzGrayToHalftone" : "kzGrayToLineArt", [&] {
      return halftone ? kzGrayToHalftone(tmp2, tmp1, matrix, matrixWidth, matrixHeight)
                      : kzGrayToLineArt(tmp2, tmp1);
    });
  if (ok) {
    SetLastError(ERROR_SUCCESS);
    if (ended(Move(tmp2, target))) Dbg_Printf(1, "kzCreateOverlayBMP:: finish");
  }
  DeleteFileA(tmp1);
  DeleteFileA(tmp2);
  // Set after the deletes, so the caller sees the failing step's reason, or success.
  SetLastError(reason);
  return rc;
}

}  // namespace

#ifdef MFP_KZ_ANSI
// Checks the arguments and runs the pipeline inside platform::Guarded, with KZ_ERR_ALLOC as its
// fallback result. It sets ERROR_INVALID_PARAMETER whenever the result is KZ_ERR_ARGS, even when
// the pipeline itself returned it.
KZ_API int kzCreateOverlayBMP(LPCSTR source, LPCSTR target, LONG width, LONG height,
                              LONG resolutionClass, LONG scale, LONG density, LONG applyDensity,
                              const BYTE* matrix, LONG matrixWidth, LONG matrixHeight,
                              LONG halftone, LONG brightness, LONG applyBrightness, LONG lighten,
                              LONG resizeMode, LONG tile) {
  return platform::Guarded<int>(KZ_ERR_ALLOC, [&]() -> int {
    Dbg_Printf(1, "kzCreateOverlayBMP - Begin");
    int rc = KZ_ERR_ARGS;
    // tile must be 0 or 1, and width and height must be positive.
    if (source && *source && target && *target && width > 0 && height > 0 &&
        (tile == 0 || tile == 1))
      rc = CreateOverlay(source, target, width, height, resolutionClass, scale, density,
                         applyDensity, matrix, matrixWidth, matrixHeight, halftone, brightness,
                         applyBrightness, lighten, resizeMode, tile);
    if (rc == KZ_ERR_ARGS) SetLastError(ERROR_INVALID_PARAMETER);
    Dbg_Printf(1, "kzCreateOverlayBMP End: %d", rc);
    return rc;
  });
}
#else
// Same as the narrow entry, but the source path is first converted to the system code page.
KZ_API int kzCreateOverlayBMP(LPCWSTR source, LPCSTR target, LONG width, LONG height,
                              LONG resolutionClass, LONG scale, LONG density, LONG applyDensity,
                              const BYTE* matrix, LONG matrixWidth, LONG matrixHeight,
                              LONG halftone, LONG brightness, LONG applyBrightness, LONG lighten,
                              LONG resizeMode, LONG tile) {
  return platform::Guarded<int>(KZ_ERR_ALLOC, [&]() -> int {
    Dbg_Printf(1, "kzCreateOverlayBMP - Begin");
    int rc = KZ_ERR_ARGS;
    char path[MAX_PATH] = {};
    if (source && *source && target && *target && width > 0 && height > 0 &&
        (tile == 0 || tile == 1)) {
      // The source path in the system code page, without best-fit characters.
      BOOL lossy = FALSE;
      // Gives 0 when the path does not fit in MAX_PATH bytes; a lossy conversion is refused too,
      // and both leave KZ_ERR_ARGS.
      const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, source, -1, path, sizeof path,
                                        nullptr, &lossy);
      if (n > 0 && !lossy)
        rc = CreateOverlay(path, target, width, height, resolutionClass, scale, density,
                           applyDensity, matrix, matrixWidth, matrixHeight, halftone, brightness,
                           applyBrightness, lighten, resizeMode, tile);
    }
    if (rc == KZ_ERR_ARGS) SetLastError(ERROR_INVALID_PARAMETER);
    Dbg_Printf(1, "kzCreateOverlayBMP End: %d", rc);
    return rc;
  });
}
#endif
