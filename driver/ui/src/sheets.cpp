// The property-sheet entry points: settings requests answered without a sheet, and
// sheets run through the common property-sheet UI module.
#include <cstring>
#include <memory>

#include "drvcommon/debug.h"
#include "drvcommon/tables.h"
#include "ui/sheets.h"
#include "win/base.h"
#include "win/compstui.h"
#include "win/registry.h"
#include "win/spooler.h"

namespace {

// A settings run's working record, built from the printer's defaults, its stored
// record and the caller's.
struct UiContext {
  HANDLE printer = nullptr;
  PrinterDevMode working{};
};

DWORD RecordBytes(const DEVMODEW* record) {
  return DWORD{record->dmSize} + record->dmDriverExtra;
}

std::unique_ptr<UiContext> UI_CreateContext(HANDLE printer, const DEVMODEW* input) {
  PRINTER_INFO_2W* info = UI_GetPrinterInfo(printer, 2);
  if (!info) return nullptr;
  auto context = std::make_unique<UiContext>();
  context->printer = printer;
  SetDefaultDevMode(&context->working, info->pDriverName, IsMetricCountryCached());
  if (info->pDevMode)
    ValidateSetDevMode(&context->working, info->pDevMode, RecordBytes(info->pDevMode));
  if (input) ValidateSetDevMode(&context->working, input, RecordBytes(input));
  GlobalFree(reinterpret_cast<HGLOBAL>(info));
  GetDatabaseForms(UI_ModuleInstance(), printer, &context->working);
  return context;
}

// Loads the common property-sheet UI and runs the sheet; -1 when it cannot be loaded
// (the result is then left as it was).
LONG UI_RunCommonPropertySheet(HWND window, PFNPROPSHEETUI sheet, LPARAM header, LONG_PTR* result) {
  typedef LONG (*PFN_CommonPropertySheetUIW)(HWND, PFNPROPSHEETUI, LPARAM, LONG_PTR*);
  HMODULE library = LoadLibraryA("compstui.dll");
  if (!library) return -1;
  auto run = reinterpret_cast<PFN_CommonPropertySheetUIW>(
      reinterpret_cast<void*>(GetProcAddress(library, "CommonPropertySheetUIW")));
  LONG answer = run ? run(window, sheet, header, result) : -1;
  FreeLibrary(library);
  return answer;
}

// A size or copy request: the working record written into the caller's output.
// The output holds `room` bytes: the caller's own size where it gave one, else the
// size a size request announces.
LONG CopyRequest(const DOCUMENTPROPERTYHEADER& header, DWORD room) {
  auto context = UI_CreateContext(header.hPrinter, header.pdmIn);
  if (!context) return -1;
  if (header.fMode & (DM_UPDATE | DM_COPY))
    ConvertDevmodeOut(&context->working, header.pdmIn, header.pdmOut,
                      room ? room : kPrinterDevModeSize);
  return 1;
}

}  // namespace

UI_API LONG DrvDocumentPropertySheets(PROPSHEETUI_INFO* info, LPARAM param) {
  Dbg_Printf(1, "DDI:DrvDocumentPropertySheets");
  auto* header = reinterpret_cast<DOCUMENTPROPERTYHEADER*>(info ? info->lParamInit : param);
  if (!header) return -1;
  if (!info) {
    const DWORD room = header->cbOut;
    header->cbOut = kPrinterDevModeSize;
    if (header->fMode == 0 || !header->pdmOut) return kPrinterDevModeSize;
    return CopyRequest(*header, room);
  }
  // The sheet's pages are not part of this module yet.
  return -1;
}

UI_API LONG DrvDevicePropertySheets(PROPSHEETUI_INFO* info, LPARAM /*param*/) {
  Dbg_Printf(1, "DDI:DrvDevicePropertySheets");
  if (!info || !info->lParamInit) {
    SetLastError(ERROR_INVALID_DATA);
    return -1;
  }
  // The device page is not part of this module yet.
  SetLastError(ERROR_INVALID_DATA);
  return -1;
}

UI_API LONG DrvDocumentProperties(HWND window, HANDLE printer, LPWSTR deviceName, DEVMODEW* output,
                                  DEVMODEW* input, DWORD mode) {
  if (mode == 0 || !output) return kPrinterDevModeSize;
  DOCUMENTPROPERTYHEADER header{};
  header.cbSize = sizeof header;
  header.hPrinter = printer;
  header.pszPrinterName = deviceName;
  header.pdmIn = input;
  header.pdmOut = output;
  header.fMode = mode;
  LONG taken;
  if (mode & DM_PROMPT) {
    // Without the sheet module the run gives -1, the answer itself: nothing is
    // taken from a result that was never written.
    LONG_PTR result = -1;
    LONG ran = UI_RunCommonPropertySheet(window, DrvDocumentPropertySheets,
                                         reinterpret_cast<LPARAM>(&header), &result);
    taken = ran < 0 ? -1 : static_cast<LONG>(result);
  } else {
    taken = CopyRequest(header, 0);
  }
  if (taken > 0) return IDOK;
  if (taken == 0) return IDCANCEL;
  return taken;
}

UI_API LONG DrvAdvancedDocumentProperties(HWND window, HANDLE printer, LPWSTR deviceName,
                                          DEVMODEW* output, DEVMODEW* input) {
  if (!output) return kPrinterDevModeSize;
  DOCUMENTPROPERTYHEADER header{};
  header.cbSize = sizeof header;
  header.hPrinter = printer;
  header.pszPrinterName = deviceName;
  header.pdmIn = input;
  header.pdmOut = output;
  header.fMode = DM_COPY | DM_PROMPT | DM_ADVANCED;
  LONG_PTR result = 0;
  LONG ran = UI_RunCommonPropertySheet(window, DrvDocumentPropertySheets,
                                       reinterpret_cast<LPARAM>(&header), &result);
  return ran >= 0 && result > 0 ? 1 : 0;
}

UI_API BOOL PrinterProperties(HWND window, HANDLE printer) {
  DEVICEPROPERTYHEADER header{};
  header.cbSize = sizeof header;
  header.hPrinter = printer;
  LONG_PTR result = 1;
  DWORD permission = 1;
  WCHAR value[] = u"Permission";
  if (SetPrinterDataW(printer, value, REG_DWORD, reinterpret_cast<LPBYTE>(&permission),
                      sizeof permission) != ERROR_SUCCESS)
    header.Flags |= DPS_NOPERMISSION;
  LONG ran = UI_RunCommonPropertySheet(window, DrvDevicePropertySheets,
                                       reinterpret_cast<LPARAM>(&header), &result);
  return ran >= 0 && result != 0;
}

// Adds the sheet's pages through the sheet callback; the pages are not part of this
// module yet, so no page is added and the sheet cannot start.
UI_API LONG UI_PropSheets(void* /*context*/) {
  return 0;
}
