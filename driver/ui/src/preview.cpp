// Preview pictures (see ui/preview.h).
#include "ui/preview.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "drvcommon/overlay.h"
#include "drvcommon/paths.h"
#include "platform/root.h"
#include "ui/marklist.h"

namespace {

// The temporary preview files this process made and has not deleted yet.
std::mutex g_madeLock;
// Holds the paths of temporary preview files this process made. Effects_RemoveTempBMP deletes a
// file only when its path is found here, so files made elsewhere are never unlinked.
std::set<std::string> g_made;

// Loads a preview file as a DIB section; none unless it is a 1-bit BMP whose headers
// the conversion steps accept and whose rows lie inside the file.
HBITMAP LoadPreviewFile(const char* windowsPath) {
  const std::string host = platform::HostPath(windowsPath);
  if (host.empty()) return nullptr;
  // O_NOFOLLOW refuses a symbolic link as the final path part, and O_NONBLOCK keeps opening a FIFO
  // from blocking. S_ISREG below then turns away anything but a regular file.
  const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return nullptr;
  HBITMAP bitmap = nullptr;
  struct stat st {};
  BmpHeader h;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      MISC_ReadBmpHeader(fd, static_cast<std::uint64_t>(st.st_size), &h) == 1 && h.bits == 1 &&
      h.colours == 2) {
    struct {
      BITMAPINFOHEADER header;
      RGBQUAD colours[2];
    } info{};
    info.header.biSize = sizeof info.header;
    info.header.biWidth = h.width;
    info.header.biHeight = h.height;
    info.header.biPlanes = 1;
    info.header.biBitCount = 1;
    info.header.biCompression = BI_RGB;
    info.header.biClrUsed = 2;
    std::memcpy(info.colours, h.palette.data(), sizeof info.colours);
    void* bits = nullptr;
    bitmap = CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS,
                              &bits, nullptr, 0);
    // Whole pixel rows are read in one pread at offBits: 12 bytes per row and 95 rows need 1140
    // bytes, and a short read drops the bitmap.
    const size_t size = size_t{h.rowBytes} * static_cast<size_t>(h.height);
    if (bitmap && pread(fd, bits, size, h.offBits) != static_cast<ssize_t>(size)) {
      DeleteObject(bitmap);
      bitmap = nullptr;
    }
  }
  close(fd);
  return bitmap;
}

}  // namespace

int UI_GetNupBitmapId(int orientation, int pagesPerSheet) {
  const bool landscape = orientation == 2;
  // Any count other than 1, 2, 4, 9 or 16 gives -1.
  switch (pagesPerSheet) {
    case 1:
      return landscape ? 1004 : 1009;
    case 2:
      return landscape ? 1005 : 1010;
    case 4:
      return landscape ? 1006 : 1011;
    case 9:
      return landscape ? 1007 : 1012;
    case 16:
      return landscape ? 1008 : 1013;
    default:
      return -1;
  }
}

int Effects_MakeTempBMP(WaterMarkBlock* record) {
  if (!record) return 0;
  // Any earlier file of this record is removed first, so a record owns at most one temporary file.
  Effects_RemoveTempBMP(record);
  if (!kzGetPathName(record->BmpPath, sizeof record->BmpPath, KZ_FILE_TEMP)) {
    record->BmpPath[0] = 0;
    return 0;
  }
  std::lock_guard<std::mutex> lock(g_madeLock);
  g_made.insert(record->BmpPath);
  return 1;
}

void Effects_RemoveTempBMP(WaterMarkBlock* record) {
  if (!record || !record->BmpPath[0]) return;
  const std::string path(record->BmpPath, strnlen(record->BmpPath, sizeof record->BmpPath));
  record->BmpPath[0] = 0;
  std::lock_guard<std::mutex> lock(g_madeLock);
  // A path not made by this process is cleared from the record but left on disk.
  if (g_made.erase(path) == 0) return;
  const std::string host = platform::HostPath(path);
  if (!host.empty()) unlink(host.c_str());
}

void Effects_RemoveAllTempBMPs() {
  for (WaterMarkBlock& slot : OverlayList) Effects_RemoveTempBMP(&slot);
}

HBITMAP Effects_GetOverlayBitmap(const RECT* cell, int quality, WaterMarkBlock* record,
                                 double factor) {
  if (!cell || !record) return nullptr;
  // Switching into or out of tiling (Size 1) remakes the file: a change from 1 to 2 does, a change
  // from 2 to 3 does not.
  const bool tilingSwitched =
      record->Size != record->BmpSize && (record->Size == 1 || record->BmpSize == 1);
  if (record->Density != record->BmpDensity || tilingSwitched) Effects_RemoveTempBMP(record);
  if (record->BmpPath[0]) {
    if (HBITMAP kept = LoadPreviewFile(record->BmpPath)) return kept;
  }
  if (!Effects_MakeTempBMP(record)) return nullptr;
  // The scale is the factor in thousandths: 0.1 gives 100. Tiled it becomes 0.025, and at 1200
  // quality as well it becomes 0.0125, which gives 12 after truncation.
  if (record->Size == 1) factor *= 0.25;
  if (quality == 1200) factor *= 0.5;
  const LONG scale = static_cast<LONG>(factor * 1000);
  const int rc = kzCreateOverlayBMP(record->Text, record->BmpPath, cell->right - cell->left,
                                    cell->bottom - cell->top, 1, scale, 3, 0, nullptr, 0, 0, 0,
                                    record->Density, 1, 0, 0, record->Size == 1 ? 1 : 0);
  HBITMAP made = rc == KZ_OK ? LoadPreviewFile(record->BmpPath) : nullptr;
  if (!made) {
    Effects_RemoveTempBMP(record);
    return nullptr;
  }
  // The density and size the file was made with are kept so the next call can reuse the file.
  record->BmpDensity = record->Density;
  record->BmpSize = record->Size;
  return made;
}
