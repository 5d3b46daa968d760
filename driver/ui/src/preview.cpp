// Preview pictures (see ui/preview.h).
#include "ui/preview.h"

#include <unistd.h>

#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "drvcommon/paths.h"
#include "platform/root.h"
#include "ui/marklist.h"

namespace {

// The temporary preview files this process made and has not deleted yet.
std::mutex g_madeLock;
std::set<std::string> g_made;

}  // namespace

int UI_GetNupBitmapId(int orientation, int pagesPerSheet) {
  const bool landscape = orientation == 2;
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
  if (g_made.erase(path) == 0) return;
  const std::string host = platform::HostPath(path);
  if (!host.empty()) unlink(host.c_str());
}

void Effects_RemoveAllTempBMPs() {
  for (WaterMarkBlock& slot : OverlayList) Effects_RemoveTempBMP(&slot);
}
