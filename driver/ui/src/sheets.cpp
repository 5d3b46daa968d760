// The property-sheet entry points: the context of a sheet run, settings requests answered
// without a sheet, and sheets run through the common property-sheet UI module.
#include <cstring>
#include <mutex>
#include <new>

#include "drvcommon/debug.h"
#include "drvcommon/tables.h"
#include "platform/export_guard.h"
#include "ui/context.h"
#include "ui/marklist.h"
#include "ui/preview.h"
#include "ui/sheets.h"
#include "win/base.h"
#include "win/compstui.h"
#include "win/printer_info.h"
#include "win/registry.h"
#include "win/spooler.h"

namespace {

// The page table: dialog and procedure of each document page, then the device page.
struct PageRow {
  int dialog;
  DLGPROC procedure;
};
// Row order is the order in which the pages are added to the sheet.
constexpr PageRow kDocumentPages[] = {
    {100, Basic_DlgProc}, {101, Paper_DlgProc}, {102, Layout_DlgProc}, {103, Effects_DlgProc}};
constexpr PageRow kDevicePage = {105, Device_DlgProc};

// Has room for the four document pages; the device sheet uses only the first row.
PROPSHEETPAGEW g_pages[4];

// Shared lists: how many sheet runs hold them, under one lock.
std::recursive_mutex g_listsLock;
// Counts the runs holding the shared lists. The lists are loaded when this goes from 0 to 1 and
// freed when it returns to 0.
int g_listHolders = 0;
// Counts the loads, read back by UI_ListLoadCount.
int g_listLoads = 0;
int g_listsGeneration = 0;  // counts the unloads that let the lists go

// Loads the common property-sheet UI and runs the sheet; -1 when it cannot be loaded
// (the result is then left as it was).
LONG UI_RunCommonPropertySheet(HWND window, PFNPROPSHEETUI sheet, LPARAM header, LONG_PTR* result) {
  typedef LONG (*PFN_CommonPropertySheetUIW)(HWND, PFNPROPSHEETUI, LPARAM, LONG_PTR*);
  // The module is loaded for each run and freed once the sheet has returned.
  HMODULE library = LoadLibraryA("compstui.dll");
  if (!library) return -1;
  auto run = reinterpret_cast<PFN_CommonPropertySheetUIW>(
      reinterpret_cast<void*>(GetProcAddress(library, "CommonPropertySheetUIW")));
  // A missing entry point also gives -1 without running the sheet.
  LONG answer = run ? run(window, sheet, header, result) : -1;
  FreeLibrary(library);
  return answer;
}

// A size or copy request: the working record written into the caller's output.
// The output holds `room` bytes: the caller's own size where it gave one, else the
// size a size request announces.
LONG CopyRequest(const DOCUMENTPROPERTYHEADER& header, DWORD room) {
  UiContext* context = UI_CreateContext(header.hPrinter, header.pdmIn);
  if (!context) return -1;
  // Without DM_UPDATE or DM_COPY nothing is written, yet the request still reports 1.
  if (header.fMode & (DM_UPDATE | DM_COPY))
    ConvertDevmodeOut(&context->working, header.pdmIn, header.pdmOut,
                      room ? room : kPrinterDevModeSize);
  UI_DestroyContext(context);
  return 1;
}

void UI_SetContextCallbacks(UiContext* context) {
  // The settings pointer aims at the context's own working record.
  context->settings = &context->working;
  context->save = SaveUISetting;
  context->enumForms = UI_EnumUserForms;
  context->addForm = UI_AddUserForm;
  context->deleteForm = UI_DeleteUserForm;
  context->setForm = UI_SetUserForm;
}

void LogReason(WORD reason) {
  static const char* const kNames[] = {"INIT", "GET_INFO_HEADER", "DESTROY", "SET_RESULT"};
  // The bound keeps the reason a valid index into the four names; other reasons are not logged.
  if (reason < 4) Dbg_Printf(1, "=== PROPSHEETUI_REASON_%s ===", kNames[reason]);
}

// The context a sheet call works on: made at INIT, else the one kept in the user data.
UiContext* SheetContext(PROPSHEETUI_INFO* info, HANDLE printer, const DEVMODEW* input) {
  // INIT makes a new context; every later reason finds the one that FinishInit stored in UserData.
  if (info->Reason == PROPSHEETUI_REASON_INIT) return UI_CreateContext(printer, input);
  auto* context = reinterpret_cast<UiContext*>(info->UserData);
  return UI_IsValidContext(context) ? context : nullptr;
}

// What every reason after INIT does the same way on both sheets; -1 for an unknown reason.
LONG CommonReason(PROPSHEETUI_INFO* info, LPARAM param, UiContext* context, bool document) {
  switch (info->Reason) {
    case PROPSHEETUI_REASON_DESTROY:
      // A document sheet where Apply or OK was pressed reports CPSUI_OK. The context is then
      // destroyed, so no call may use it after DESTROY.
      if (document && context->ApplyState != APPLY_NONE) info->Result = CPSUI_OK;
      UI_DestroyContext(context);
      return 1;
    case PROPSHEETUI_REASON_SET_RESULT:
      // A null param leaves the result unchanged.
      if (param)
        info->Result = static_cast<ULONG_PTR>(reinterpret_cast<SETRESULT_INFO*>(param)->Result);
      return 1;
    default:
      return -1;
  }
}

LONG FinishInit(PROPSHEETUI_INFO* info, UiContext* context) {
  UI_SetContextCallbacks(context);
  // On failure the context is destroyed here, which also gives back any shared lists UI_PropSheets
  // took, and UserData is never set.
  if (!UI_PropSheets(context)) {
    UI_DestroyContext(context);
    return -1;
  }
  info->UserData = reinterpret_cast<ULONG_PTR>(context);
  info->Result = 0;
  return 1;
}

}  // namespace

UiContext* UI_CreateContext(HANDLE printer, const DEVMODEW* input) {
  // The printer information is freed with GlobalFree on every path out.
  PRINTER_INFO_2W* info = UI_GetPrinterInfo(printer, 2);
  if (!info) return nullptr;
  auto* context = new (std::nothrow) UiContext{};
  if (!context) {
    GlobalFree(reinterpret_cast<HGLOBAL>(info));
    return nullptr;
  }
  // Two copies of the context's own address let UI_IsValidContext reject pointers that do not lead
  // to a context set up here.
  context->self = context;
  context->self2 = context;
  context->size = sizeof(UiContext);
  context->printer = printer;
  context->heap = context;
  // Defaults come first, then the printer's stored record, then the caller's input. Each validated
  // record is laid over the one before, so the input wins where it is valid.
  SetDefaultDevMode(&context->working, info->pDriverName, IsMetricCountryCached());
  if (info->pDevMode)
    ValidateSetDevMode(&context->working, info->pDevMode, DM_RecordBytes(info->pDevMode));
  if (input) ValidateSetDevMode(&context->working, input, DM_RecordBytes(input));
  GlobalFree(reinterpret_cast<HGLOBAL>(info));
  GetDatabaseForms(UI_ModuleInstance(), printer, &context->working);
  return context;
}

void UI_DestroyContext(UiContext* context) {
  if (!context) return;
  // A run that never released its last page (a sheet that failed to start) gives the
  // shared lists back here.
  UI_ReleaseSharedLists(context);
  // The marks UI_IsValidContext checks are cleared before the memory is freed.
  context->self = nullptr;
  context->self2 = nullptr;
  delete context;
}

bool UI_IsValidContext(const UiContext* context) {
  return context && context->self == context && context->self2 == context;
}

std::recursive_mutex& UI_SharedListsLock() {
  return g_listsLock;
}

void UI_AcquireSharedLists(UiContext* context) {
  std::lock_guard<std::recursive_mutex> lock(g_listsLock);
  // A context counts once, however often it acquires.
  if (context->holdsLists) return;
  // Only the first holder clears the bitmap cache and loads both mark lists.
  if (g_listHolders == 0) {
    Dbg_ReadDebugLevel();
    UI_ClearBitmapCache();
    Effects_LoadMarkList(&context->working, MARK_KIND_TEXT);
    Effects_LoadMarkList(&context->working, MARK_KIND_OVERLAY);
    ++g_listLoads;
  }
  ++g_listHolders;
  context->holdsLists = true;
  // The generation tells UI_ReleaseSharedLists whether an unload has happened since.
  context->listsGeneration = g_listsGeneration;
}

void UI_ReleaseSharedLists(UiContext* context) {
  std::lock_guard<std::recursive_mutex> lock(g_listsLock);
  if (!context->holdsLists) return;
  context->holdsLists = false;
  if (context->listsGeneration != g_listsGeneration) return;  // the unload let them go
  // The overlays' temporary preview pictures go with the lists.
  if (--g_listHolders == 0) {
    Effects_RemoveAllTempBMPs();
    UI_FreeBitmapCache();
  }
}

void UI_UnloadSharedLists() {
  std::lock_guard<std::recursive_mutex> lock(g_listsLock);
  // Frees the lists for every holder at once: with two holders, the count drops to 0 and the
  // generation rises, so their later releases do not count down again.
  if (g_listHolders == 0) return;
  Effects_RemoveAllTempBMPs();
  UI_FreeBitmapCache();
  g_listHolders = 0;
  ++g_listsGeneration;
}

int UI_SharedListHolders() {
  std::lock_guard<std::recursive_mutex> lock(g_listsLock);
  return g_listHolders;
}

int UI_ListLoadCount() {
  std::lock_guard<std::recursive_mutex> lock(g_listsLock);
  return g_listLoads;
}

LONG UI_RunSaveCallback(UiContext* context) {
  if (!context) return 1;
  // Without a context or a save callback, the run counts as done.
  return context->save ? context->save(context) : 1;
}

LONG SaveUISetting(UiContext* context) {
  if (context->flags & UIF_DOCUMENT) {
    // The caller's output is written only when saving is allowed and an output record was given.
    if ((context->flags & UIF_CANSAVE) && context->output) {
      Dbg_Printf(1, "SaveUISetting::do ConvertDevmodeOut");
      ConvertDevmodeOut(&context->working, context->input, context->output, kPrinterDevModeSize);
      Dbg_Printf(1, "SaveUISetting::lpDM %d", context->working.dm.dmCollate);
      Dbg_Printf(1, "SaveUISetting::lpDMIn %d", context->input ? context->input->dmCollate : 0);
      Dbg_Printf(1, "SaveUISetting::lpDMOut %d", context->output->dmCollate);
    }
    // Once Apply or OK has been pressed, the common UI is told that the result is OK.
    if (context->ApplyState != APPLY_NONE && context->sheetCallback) {
      Dbg_Printf(1, "SaveUISetting::do pfnComPropSheet");
      context->sheetCallback(context->sheet, CPSFUNC_SET_RESULT, 0, CPSUI_OK);
    }
  } else {
    Dbg_Printf(1, "SAVEUISETTING by DrvPrinterPropertySheets");
    // The device sheet asks the spooler to update the printer's directory publication.
    PRINTER_INFO_7W publish{};
    publish.pszObjectGUID = nullptr;
    publish.dwAction = DSPRINT_UPDATE;
    SetPrinterW(context->printer, 7, reinterpret_cast<LPBYTE>(&publish), 0);
  }
  return 1;
}

UINT UI_PropSheetPageProc(HWND /*window*/, UINT message, PROPSHEETPAGEW* page) {
  auto* context = page ? reinterpret_cast<UiContext*>(page->lParam) : nullptr;
  if (!UI_IsValidContext(context)) return 0;
  if (message == PSPCB_CREATE) {
    // Each created page adds one reference; the last release below triggers the save.
    ++context->PageRefCount;
    return 1;
  }
  if (message != PSPCB_RELEASE) return 0;
  // Releases beyond the number of creates are ignored.
  if (context->PageRefCount <= 0) return 1;
  if (--context->PageRefCount == 0) {
    // A pending apply is saved once, when the last page goes, and then the shared lists are
    // released.
    if (context->ApplyState != APPLY_NONE) UI_RunSaveCallback(context);
    UI_ReleaseSharedLists(context);
  }
  return 1;
}

void UI_OnApplyNotify(UiContext* context, const PSHNOTIFY* notify) {
  if (!context || !notify) return;
  if (notify->hdr.code == PSN_RESET) {
    context->ApplyState = APPLY_NONE;
  } else if (notify->hdr.code == PSN_APPLY) {
    // A non-zero lParam means OK was pressed, so the save waits for the last page release. Zero
    // means Apply Now, which is saved at once.
    if (notify->lParam) {
      context->ApplyState = APPLY_OK;
    } else {
      context->ApplyState = APPLY_NOW;
      UI_RunSaveCallback(context);
    }
  }
}

UI_API LONG UI_PropSheets(void* opaque) {
  return platform::Guarded<LONG>(0, [&]() -> LONG {
    auto* context = static_cast<UiContext*>(opaque);
    if (!UI_IsValidContext(context)) return 0;
    // The page table is cleared on each run so that unset fields start at zero.
    std::memset(g_pages, 0, sizeof g_pages);
    // The lists are taken before any page is added. They are given back at the last page release
    // or in UI_DestroyContext.
    UI_AcquireSharedLists(context);
    const bool device = (context->flags & UIF_DEVICE) != 0;
    const PageRow* rows = device ? &kDevicePage : kDocumentPages;
    const int count = device ? 1 : 4;
    for (int i = 0; i < count; ++i) {
      PROPSHEETPAGEW& page = g_pages[i];
      page.dwSize = sizeof page;
      page.dwFlags = PSP_USECALLBACK;
      page.hInstance = UI_ModuleInstance();
      page.pszTemplate = MAKEINTRESOURCEW(rows[i].dialog);
      page.pfnDlgProc = rows[i].procedure;
      page.lParam = reinterpret_cast<LPARAM>(context);
      page.pfnCallback = UI_PropSheetPageProc;
      // If the sheet refuses a page, 0 is returned while earlier pages stay added.
      if (!context->sheetCallback(context->sheet, CPSFUNC_ADD_PROPSHEETPAGEW,
                                  reinterpret_cast<LPARAM>(&page), 0))
        return 0;
    }
    return 1;
  });
}

UI_API LONG DrvDocumentPropertySheets(PROPSHEETUI_INFO* info, LPARAM param) {
  return platform::Guarded<LONG>(-1, [&]() -> LONG {
    Dbg_Printf(1, "DDI:DrvDocumentPropertySheets");
    // With PROPSHEETUI_INFO the header comes from lParamInit; without it, param is the header
    // itself.
    auto* header = reinterpret_cast<DOCUMENTPROPERTYHEADER*>(info ? info->lParamInit : param);
    if (!header) return -1;
    if (!info) {
      // The caller's size is kept before cbOut is overwritten with the size needed.
      const DWORD room = header->cbOut;
      header->cbOut = kPrinterDevModeSize;
      // Mode 0 or no output record makes this a plain size request.
      if (header->fMode == 0 || !header->pdmOut) return kPrinterDevModeSize;
      return CopyRequest(*header, room);
    }
    UiContext* context = SheetContext(info, header->hPrinter, header->pdmIn);
    if (!context) return -1;
    LogReason(info->Reason);
    switch (info->Reason) {
      case PROPSHEETUI_REASON_INIT:
        context->sheetCallback = info->pfnComPropSheet;
        context->sheet = info->hComPropSheet;
        // Saving is allowed only when an update or copy is asked for, permission is not denied and
        // an output record exists.
        if ((header->fMode & (DM_UPDATE | DM_COPY)) && !(header->fMode & DM_NOPERMISSION) &&
            header->pdmOut) {
          context->flags = UIF_DOCUMENT | UIF_CANSAVE;
          context->output = header->pdmOut;
        } else {
          context->flags = UIF_DOCUMENT;
          context->output = nullptr;
        }
        context->input = header->pdmIn;
        return FinishInit(info, context);
      case PROPSHEETUI_REASON_GET_INFO_HEADER:
        return 1;
      default:
        return CommonReason(info, param, context, true);
    }
  });
}

UI_API LONG DrvDevicePropertySheets(PROPSHEETUI_INFO* info, LPARAM param) {
  return platform::Guarded<LONG>(-1, [&]() -> LONG {
    Dbg_Printf(1, "DDI:DrvDevicePropertySheets");
    auto* header = info ? reinterpret_cast<DEVICEPROPERTYHEADER*>(info->lParamInit) : nullptr;
    UiContext* context = header ? SheetContext(info, header->hPrinter, nullptr) : nullptr;
    if (!context) {
      SetLastError(ERROR_INVALID_DATA);
      return -1;
    }
    LogReason(info->Reason);
    switch (info->Reason) {
      case PROPSHEETUI_REASON_INIT:
        context->sheetCallback = info->pfnComPropSheet;
        context->sheet = info->hComPropSheet;
        // Without DPS_NOPERMISSION, the device sheet may save.
        context->flags = (header->Flags & DPS_NOPERMISSION) ? UIF_DEVICE : UIF_DEVICE | UIF_CANSAVE;
        context->output = nullptr;
        context->input = nullptr;
        return FinishInit(info, context);
      case PROPSHEETUI_REASON_GET_INFO_HEADER: {
        auto* sheetHeader = reinterpret_cast<PROPSHEETUI_INFO_HEADER*>(param);
        if (sheetHeader) {
          // The device sheet has no Apply Now button and takes the printer name as its title.
          sheetHeader->Flags = PSUIHDRF_NOAPPLYNOW | PSUIHDRF_PROPTITLE;
          sheetHeader->pTitle = header->pszPrinterName;
          sheetHeader->hInst = UI_ModuleInstance();
          sheetHeader->IconID = 64082;
        }
        return 1;
      }
      default:
        return CommonReason(info, param, context, false);
    }
  });
}

namespace {

// The request the document sheets work on.
DOCUMENTPROPERTYHEADER DocumentHeader(HANDLE printer, LPWSTR deviceName, DEVMODEW* output,
                                      DEVMODEW* input, DWORD mode) {
  DOCUMENTPROPERTYHEADER header{};
  header.cbSize = sizeof header;
  header.hPrinter = printer;
  header.pszPrinterName = deviceName;
  header.pdmIn = input;
  header.pdmOut = output;
  header.fMode = mode;
  return header;
}

}  // namespace

UI_API LONG DrvDocumentProperties(HWND window, HANDLE printer, LPWSTR deviceName, DEVMODEW* output,
                                  DEVMODEW* input, DWORD mode) {
  return platform::Guarded<LONG>(-1, [&]() -> LONG {
    // Mode 0 or no output record asks only for the size.
    if (mode == 0 || !output) return kPrinterDevModeSize;
    DOCUMENTPROPERTYHEADER header = DocumentHeader(printer, deviceName, output, input, mode);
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
    // A positive result maps to IDOK and zero to IDCANCEL; a negative one is returned as is.
    if (taken > 0) return IDOK;
    if (taken == 0) return IDCANCEL;
    return taken;
  });
}

UI_API LONG DrvAdvancedDocumentProperties(HWND window, HANDLE printer, LPWSTR deviceName,
                                          DEVMODEW* output, DEVMODEW* input) {
  return platform::Guarded<LONG>(0, [&]() -> LONG {
    if (!output) return kPrinterDevModeSize;
    DOCUMENTPROPERTYHEADER header =
        DocumentHeader(printer, deviceName, output, input, DM_COPY | DM_PROMPT | DM_ADVANCED);
    LONG_PTR result = 0;
    LONG ran = UI_RunCommonPropertySheet(window, DrvDocumentPropertySheets,
                                         reinterpret_cast<LPARAM>(&header), &result);
    // Succeeds only when the sheet ran and gave a positive result.
    return ran >= 0 && result > 0 ? 1 : 0;
  });
}

UI_API BOOL PrinterProperties(HWND window, HANDLE printer) {
  return platform::Guarded<BOOL>(FALSE, [&]() -> BOOL {
    DEVICEPROPERTYHEADER header{};
    header.cbSize = sizeof header;
    header.hPrinter = printer;
    LONG_PTR result = 1;
    DWORD permission = 1;
    // Permission is probed by writing a Permission value; if the write fails, the sheet opens
    // without permission to save.
    WCHAR value[] = u"Permission";
    if (SetPrinterDataW(printer, value, REG_DWORD, reinterpret_cast<LPBYTE>(&permission),
                        sizeof permission) != ERROR_SUCCESS)
      header.Flags |= DPS_NOPERMISSION;
    LONG ran = UI_RunCommonPropertySheet(window, DrvDevicePropertySheets,
                                         reinterpret_cast<LPARAM>(&header), &result);
    // Returns FALSE when the sheet did not run or its result was set to 0.
    return ran >= 0 && result != 0;
  });
}
