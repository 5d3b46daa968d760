// Bitmap resources of modules and bitmaps loaded from BMP files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/dialogs.h"
#include "platform/root.h"
#include "platform/utf8.h"
#include "win/base.h"
#include "win/windlg.h"
#include "win/wingdi.h"

namespace platform::user {
namespace {

// Registered packed bitmaps keyed by module and resource id, each entry owning its own copy of the
// bytes.
struct Store {
  std::mutex mutex;
  std::map<std::pair<HMODULE, int>, std::vector<BYTE>> bitmaps;
};

Store& S() {
  static Store* store = new Store();
  return *store;
}

// Pictures larger than this are refused (rows of a 0x7FFF-wide 24-bit picture are ~96 KiB).
constexpr LONG kMaxSide = 0x7FFF;

// A DIB section from a packed bitmap (header, colours, rows) of `size` bytes; null unless
// the header is an uncompressed 1, 8 or 24-bit picture whose colours and rows lie inside.
HBITMAP FromPackedDib(const BYTE* dib, std::size_t size, std::size_t rowsAt) {
  // Copied out rather than cast, since the buffer may not be aligned for the header.
  BITMAPINFOHEADER h{};
  if (size < sizeof h) return nullptr;
  std::memcpy(&h, dib, sizeof h);
  if (h.biSize < sizeof h || h.biSize > size || h.biCompression != BI_RGB || h.biPlanes != 1 ||
      (h.biBitCount != 1 && h.biBitCount != 8 && h.biBitCount != 24) || h.biWidth <= 0 ||
      h.biWidth > kMaxSide || h.biHeight == 0 || h.biHeight > kMaxSide || h.biHeight < -kMaxSide)
    return nullptr;
  // 1-bit allows 2 colours and 8-bit allows 256; 24-bit allows 0, so a 24-bit picture with
  // biClrUsed set is refused.
  const std::size_t maxColours = h.biBitCount <= 8 ? std::size_t{1} << h.biBitCount : 0;
  const std::size_t colours = h.biClrUsed ? h.biClrUsed : maxColours;
  if (colours > maxColours) return nullptr;
  const std::size_t colourBytes = colours * sizeof(RGBQUAD);
  const std::size_t headerSize = h.biSize;
  if (headerSize + colourBytes > size) return nullptr;
  // Zero means the rows follow the colour table directly; a BMP file supplies its own offset
  // instead.
  if (!rowsAt) rowsAt = headerSize + colourBytes;
  // Rows are padded to 4 bytes: width 10 at 24 bits gives (240 + 31) / 32 * 4 = 32 bytes.
  const std::size_t stride = (static_cast<std::size_t>(h.biWidth) * h.biBitCount + 31) / 32 * 4;
  const std::size_t height = static_cast<std::size_t>(h.biHeight < 0 ? -h.biHeight : h.biHeight);
  // Checking rowsAt first and then subtracting from size keeps the bound from wrapping around.
  if (rowsAt > size || stride * height > size - rowsAt) return nullptr;
  // Room for 256 colours is always reserved and biSize is reset to the plain header, so a larger
  // source header still yields a standard BITMAPINFO; unused colours stay zero.
  std::vector<BYTE> info(sizeof h + 256 * sizeof(RGBQUAD), 0);
  h.biSize = sizeof h;
  h.biClrUsed = static_cast<DWORD>(colours);
  std::memcpy(info.data(), &h, sizeof h);
  std::memcpy(info.data() + sizeof h, dib + headerSize, colourBytes);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(info.data()),
                                    DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap && bits) std::memcpy(bits, dib + rowsAt, stride * height);
  return bitmap;
}

HBITMAP FromFile(LPCWSTR name) {
  const std::string host = platform::HostPath(platform::Utf8(name));
  if (host.empty()) return nullptr;
  // O_NONBLOCK keeps a FIFO from blocking the open; the S_ISREG test below then rejects it.
  const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  HBITMAP bitmap = nullptr;
  struct stat st {};
  // The file must be larger than 14 bytes and smaller than 2 GiB.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 14 &&
      st.st_size < (std::int64_t{1} << 31)) {
    std::vector<BYTE> file(static_cast<std::size_t>(st.st_size));
    BITMAPFILEHEADER fh{};
    if (pread(fd, file.data(), file.size(), 0) == static_cast<ssize_t>(file.size())) {
      std::memcpy(&fh, file.data(), sizeof fh);
      // bfOffBits counts from the file start, so the file header's size is subtracted to get the
      // offset within the packed bitmap.
      if (fh.bfType == 0x4D42 && fh.bfOffBits >= sizeof fh && fh.bfOffBits < file.size())
        bitmap = FromPackedDib(file.data() + sizeof fh, file.size() - sizeof fh,
                               fh.bfOffBits - sizeof fh);
    }
  }
  close(fd);
  return bitmap;
}

}  // namespace

// Only the size is checked here; the header is validated each time the bitmap is loaded, and
// registering the same module and id again replaces the earlier bytes.
bool RegisterBitmap(HMODULE module, int id, const void* packedDib, std::size_t size) {
  if (!packedDib || size < sizeof(BITMAPINFOHEADER)) return false;
  const BYTE* p = static_cast<const BYTE*>(packedDib);
  std::lock_guard<std::mutex> lock(S().mutex);
  S().bitmaps[{module, id}] = std::vector<BYTE>(p, p + size);
  return true;
}

void UnregisterBitmaps(HMODULE module) {
  std::lock_guard<std::mutex> lock(S().mutex);
  for (auto it = S().bitmaps.begin(); it != S().bitmaps.end();)
    it = it->first.first == module ? S().bitmaps.erase(it) : std::next(it);
}

}  // namespace platform::user

HBITMAP LoadBitmapW(HINSTANCE instance, LPCWSTR name) {
  using platform::user::S;
  HBITMAP bitmap = nullptr;
  if (IS_INTRESOURCE(name)) {
    std::lock_guard<std::mutex> lock(S().mutex);
    auto it =
        S().bitmaps.find({instance, static_cast<int>(reinterpret_cast<ULONG_PTR>(name) & 0xFFFF)});
    if (it != S().bitmaps.end())
      bitmap = platform::user::FromPackedDib(it->second.data(), it->second.size(), 0);
  }
  // Any failure, including a stored bitmap with a malformed header, is reported as a missing
  // resource.
  if (!bitmap) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return bitmap;
}

HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int /*cx*/, int /*cy*/, UINT flags) {
  if (type != IMAGE_BITMAP || !name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // cx and cy are ignored, so every image keeps its own size.
  if (!(flags & LR_LOADFROMFILE)) return LoadBitmapW(instance, name);
  // An integer id combined with LR_LOADFROMFILE is reported as file-not-found.
  HBITMAP bitmap = IS_INTRESOURCE(name) ? nullptr : platform::user::FromFile(name);
  if (!bitmap) SetLastError(ERROR_FILE_NOT_FOUND);
  return bitmap;
}
