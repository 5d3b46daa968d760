// Special applications by window or file name, the device state's scale functions and
// the printable-area test.
#include "render/special_app.h"

#include <cctype>
#include <cstring>
#include <string>

#include "drvcommon/debug.h"
#include "drvcommon/paths.h"
#include "drvcommon/tables.h"
#include "render/ddi.h"
#include "win/base.h"
#include "win/winuser.h"

namespace {

// One row of the application table; an empty string in a row never matches (see Matches), so a row
// can only be found through the fields it fills in.
struct AppRow {
  char windowClass[16];
  char title[16];
  char module[32];
  int type;
};

// Rows are tried in order and the first match wins. The two TApplication rows differ only by title
// and module. The last row has no class or title, so only its module name can match it.
const AppRow kApps[11] = {
    {"Illustrator", "", "illustrator.exe", 1},
    {"PhotoShop", "", "photoshop.exe", 2},
    {"VWClass500", "", "", 3},
    {"IEFrame", "", "iexplore.exe", 5},
    {"XLMAIN", "", "excel.exe", 4},
    {"OpusApp", "", "winword.exe", 6},
    {"TApplication", "FernLight", "fernlight.exe", 7},
    {"TApplication", "Mervo", "mervo.exe", 7},
    {"AdobeAcrobat", "", "acrobat.exe", 8},
    {"WOWWOW", "", "splwow64.exe", SPECIAL_APP_PRINT_HOST},
    {"", "", "printdrvstress.exe", SPECIAL_APP_STRESS},
};

// A row's string matches when it is a case-insensitive prefix of the tested one; an
// empty row string never matches.
bool Matches(const char* row, const char* tested) {
  // For example, the row "XLMAIN" matches the class "XLMAIN2", but the row "excel.exe" does not
  // match the name "exc".
  const size_t n = std::strlen(row);
  if (n == 0 || std::strlen(tested) < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(row[i])) !=
        std::tolower(static_cast<unsigned char>(tested[i])))
      return false;
  return true;
}

// A listed window of the calling thread, by class and title.
int TypeOfOwnListedWindow() {
  for (const AppRow& row : kApps) {
    // Rows without a title are skipped, so only the titled rows are looked up. FindWindowA looks
    // for a top-level window with exactly this class and title.
    if (!row.title[0]) continue;
    HWND hwnd = FindWindowA(row.windowClass, row.title);
    // The window counts only when it belongs to the calling thread, so a listed application
    // running elsewhere does not set this caller's type.
    if (hwnd && GetWindowThreadProcessId(hwnd, nullptr) == GetCurrentThreadId()) return row.type;
  }
  return 0;
}

}  // namespace

int Enable_GetAppType(HWND hwnd) {
  // A null window gives 0, which lets callers pass a GetParent result without checking it.
  if (!hwnd) return 0;
  // Longer names are cut to fit the 64-byte buffers; because matching is by prefix, a cut name
  // still matches any shorter row string.
  char className[64] = {}, title[64] = {};
  GetClassNameA(hwnd, className, sizeof className);
  GetWindowTextA(hwnd, title, sizeof title);
  Dbg_Printf(3, "Enable_GetAppType :: className = %s, titleName = %s", className, title);
  for (const AppRow& row : kApps)
    if (Matches(row.windowClass, className) && Matches(row.title, title)) return row.type;
  return 0;
}

int Enable_GetAppTypeFromName() {
  WCHAR wide[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(nullptr, wide, MAX_PATH);
  // Zero means failure, and n == MAX_PATH means the path was cut short; both give 0 rather than
  // matching part of a name.
  if (n == 0 || n >= MAX_PATH) return 0;
  std::string name;
  // Keeps only the part after the last separator, lowercases ASCII and turns other characters into
  // '?'; for example "C:\Office\EXCEL.EXE" becomes "excel.exe", which matches the row of type 4.
  for (DWORD i = 0; i < n; ++i) {
    const WCHAR c = wide[i];
    if (c == u'\\' || c == u'/')
      name.clear();
    else
      name += c < 0x80 ? static_cast<char>(std::tolower(static_cast<int>(c))) : '?';
  }
  // An executable's name without an extension is matched as if it had ".exe".
  if (name.find('.') == std::string::npos) name += ".exe";
  Dbg_Printf(3, "Enable_GetAppTypeFromName:: ParentFileName = %s", name.c_str());
  for (const AppRow& row : kApps)
    if (Matches(row.module, name.c_str())) return row.type;
  return 0;
}

int Enable_CheckSpecialApp(const DrvPDEV* pdev) {
  // The type already set, kept when a started document finds nothing new.
  const int current = Enable_GetSpecialApp();
  HWND hwnd = GetActiveWindow();
  int type = 0;
  bool byTable = false;
  // With no active window, the order is: a listed window of this thread, then the module name, and
  // only then a window-based lookup.
  if (!hwnd) {
    type = TypeOfOwnListedWindow();
    if (!type) type = Enable_GetAppTypeFromName();
    byTable = type != 0;
    // The foreground window is used only before the document has started.
    if (!type && pdev && !(pdev->flags & PDEV_DOC_STARTED)) hwnd = GetForegroundWindow();
  }
  if (!type) {
    type = Enable_GetAppType(hwnd);
    // A window that is not listed itself may still be a child of a listed one.
    if (!type && hwnd) type = Enable_GetAppType(GetParent(hwnd));
    // Once the document has started, a failed lookup keeps the current type instead of dropping it
    // to 0.
    if (!type && pdev && (pdev->flags & PDEV_DOC_STARTED)) type = current;
  }
  // The stress type is dropped only when it came from the thread's window or module lookup and
  // GetOSVersionCode() is below 1024.
  if (byTable && type == SPECIAL_APP_STRESS && GetOSVersionCode() < 1024) type = 0;
  if (type != current) Dbg_Printf(3, "Enable_CheckSpecialApp::%d", type);
  return type;
}

LONG GetPdevImageScale(const DrvPDEV* pdev) {
  // Without a device state the scale is 100.
  if (!pdev) return 100;
  return kzGetDeviceImageScale(2, pdev->nup, pdev->devmode.dm.dmScale, pdev->imgScale);
}

// Every device state gets 100; the argument is not read.
LONG GetPdevPaperScale(const DrvPDEV*) {
  return 100;
}

bool CheckPrintableArea(const DrvPDEV* pdev) {
  const PaperFormat& p = pdev->scratchPaper;
  // The margin comes from the debug setting "PageMargin" and is 55 when unset.
  const std::int64_t m = Dbg_GetDebugInt("PageMargin", 55);
  // A margin wider than the paper leaves nothing to print.
  std::int64_t w = std::int64_t{p.width} - 20 * m, l = std::int64_t{p.length} - 20 * m;
  if (w <= 0 || l <= 0) return false;
  // The x and y resolutions come from the resolution table row for the device's dpi.
  const TableRow4& res = ResolutionTable[LocateResTblInx(pdev->dpi)];
  std::int64_t xr = res.xDpi, yr = res.yDpi;
  // N-up tiles shrink the resolution and give back part of the margin; with m = 55, 4-up halves
  // both resolutions and adds 550 to each side length that had 1100 taken off.
  switch (pdev->nup) {
    case 2:
      xr = static_cast<std::int64_t>(xr / 1.4142);
      yr = static_cast<std::int64_t>(yr / 1.4142);
      w += static_cast<std::int64_t>(10 * m * 1.5);
      l += static_cast<std::int64_t>(10 * m * 1.5);
      break;
    case 4:
      xr /= 2;
      yr /= 2;
      w += 10 * m;
      l += 10 * m;
      break;
    case 9:
    case 16:
      xr /= pdev->nup == 9 ? 3 : 4;
      yr /= pdev->nup == 9 ? 3 : 4;
      w += 20 * m;
      l += 20 * m;
      break;
    default:
      break;
  }
  // A scale of 0 or 100 leaves the resolution unchanged; 50 halves it.
  if (pdev->imgScale != 0 && pdev->imgScale != 100) {
    xr = xr * pdev->imgScale / 100;
    yr = yr * pdev->imgScale / 100;
  }
  // Both sizes are rounded down to a multiple of 32; for example, 4975 becomes 4960.
  const std::int64_t width = w * xr / 2540 / 32 * 32;
  std::int64_t length = l * yr / 2540 / 32 * 32;
  if (pdev->dpi == 1200) length += 4;
  // Tests the bitmap's bytes at one bit per dot; for example, 4960 × 7016 / 8 = 4349920, which is
  // within 0xFF0000, so the area is printable.
  return width * length / 8 <= 0xFF0000;
}
