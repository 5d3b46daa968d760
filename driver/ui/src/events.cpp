// The module's life, the document and printer events, the printer upgrade and the
// printer and driver information the other parts read.
#include <cstring>

#include "drvcommon/debug.h"
#include "platform/dialogs.h"
#include "ui/context.h"
#include "drvcommon/tables.h"
#include "platform/export_guard.h"
#include "platform/gdi.h"
#include "ui/ui.h"
#include "win/base.h"
#include "win/spooler.h"
#include "win/wingdi.h"

namespace {

const char* const kEventNames[] = {"CREATEDCPRE", "CREATEDCPOST", "RESETDCPRE", "RESETDCPOST",
                                   "STARTDOC",    "STARTPAGE",    "ENDPAGE",    "ENDDOC",
                                   "ABORTDOC",    "DELETEDC"};

// The graphics module keeps the device context of the job for its overlay and watermark.
void SendSaveHdcEscape(HDC hdc) {
  // The handle is widened to 64 bits, so the escape carries eight bytes on 32-bit and 64-bit
  // builds alike. The escape's reply is not read and its result is ignored.
  ULONGLONG value = reinterpret_cast<ULONG_PTR>(hdc);
  char input[8];
  std::memcpy(input, &value, sizeof input);
  ExtEscape(hdc, SAVE_HDC_ESCAPE, sizeof input, input, 0, nullptr);
}

// The size the first call asks for, then the second call into a block of that size.
template <class Info, class Call>
Info* FetchBlock(Call call) {
  DWORD needed = 0;
  // Clearing the error first keeps a stale ERROR_INSUFFICIENT_BUFFER from an earlier call from
  // being taken as this call's answer.
  SetLastError(0);
  // The sizing call must fail for lack of room and report a nonzero size. A success on a null
  // buffer, or any other error, yields nullptr with nothing allocated.
  if (call(nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0)
    return nullptr;
  // GPTR gives fixed, zeroed memory, so the locked pointer is also the block's handle. That is why
  // GlobalFree below can take the pointer directly.
  HGLOBAL block = GlobalAlloc(GPTR, needed);
  BYTE* bytes = block ? static_cast<BYTE*>(GlobalLock(block)) : nullptr;
  if (!bytes) {
    if (block) GlobalFree(block);
    return nullptr;
  }
  // The size from the first call is reused, so if the data grew between the two calls this call
  // fails and the block is released rather than returned short.
  if (!call(bytes, needed, &needed)) {
    GlobalFree(reinterpret_cast<HGLOBAL>(bytes));
    return nullptr;
  }
  return reinterpret_cast<Info*>(bytes);
}

typedef HANDLE (*PFN_RevertToPrinterSelf)();
typedef BOOL (*PFN_ImpersonatePrinterClient)(HANDLE token);

}  // namespace

// The result is a GlobalAlloc block the caller owns, or nullptr on any failure of either call.
PRINTER_INFO_2W* UI_GetPrinterInfo(HANDLE printer, DWORD level) {
  return FetchBlock<PRINTER_INFO_2W>([&](BYTE* block, DWORD size, DWORD* needed) {
    return GetPrinterW(printer, level, block, size, needed);
  });
}

// A null environment asks for the driver of the current environment.
DRIVER_INFO_2W* UI_GetPrinterDriverInfo(HANDLE printer, DWORD level) {
  return FetchBlock<DRIVER_INFO_2W>([&](BYTE* block, DWORD size, DWORD* needed) {
    return GetPrinterDriverW(printer, nullptr, level, block, size, needed);
  });
}

UI_API BOOL DllMain(HINSTANCE instance, DWORD reason, void* /*reserved*/) {
  return platform::Guarded<BOOL>(TRUE, [&]() -> BOOL {
    if (reason == DLL_PROCESS_ATTACH) {
      Dbg_ReadDebugLevel();
      UI_SetModuleInstance(instance);
      UI_RegisterResources(instance);
      ResetMetricCountry();
    } else if (reason == DLL_PROCESS_DETACH) {
      UI_UnloadSharedLists();
      platform::user::UnregisterResources(instance);
    }
    return TRUE;
  });
}

UI_API int DrvDocumentEvent(HANDLE /*printer*/, HDC hdc, int event, ULONG /*cbIn*/, void* /*input*/,
                            ULONG /*cbOut*/, void* /*output*/) {
  return platform::Guarded<int>(DOCUMENTEVENT_FAILURE, [&]() -> int {
    Dbg_Printf(1, "DDI:DrvDocumentEvent");
    // Events outside the table's range are answered as unsupported before kEventNames is indexed.
    if (event < DOCUMENTEVENT_CREATEDCPRE || event > DOCUMENTEVENT_DELETEDC)
      return DOCUMENTEVENT_UNSUPPORTED;
    // The device context is sent at the start of the document and again at every page, not only
    // once per job.
    if (event == DOCUMENTEVENT_STARTDOC) {
      Dbg_Printf(1, "DDI:DOCUMENTEVENT_STARTDOC");
      SendSaveHdcEscape(hdc);
    } else if (event == DOCUMENTEVENT_STARTPAGE) {
      SendSaveHdcEscape(hdc);
      Dbg_Printf(1, "DDI:DOCUMENTEVENT_STARTPAGE");
    } else {
      // The table is indexed by the event minus one, so its names must keep the order of the event
      // numbers from CREATEDCPRE to DELETEDC.
      Dbg_Printf(1, "DDI:DOCUMENTEVENT_%s", kEventNames[event - 1]);
    }
    return DOCUMENTEVENT_SUCCESS;
  });
}

UI_API BOOL DrvPrinterEvent(LPWSTR /*printerName*/, int event, DWORD /*flags*/, LPARAM /*param*/) {
  return platform::Guarded<BOOL>(FALSE, [&]() -> BOOL {
    Dbg_Printf(1, "DrvPrinterEvent: %d", event);
    // Every event other than a cache refresh succeeds without further work.
    if (event != PRINTER_EVENT_CACHE_REFRESH) return TRUE;
    // The two spooler routines are looked up at run time. The library is freed on every path once
    // it has loaded.
    HMODULE spoolss = LoadLibraryA("spoolss.dll");
    if (!spoolss) {
      Dbg_Printf(4, "LoadLibrary failed: %u", static_cast<unsigned>(GetLastError()));
      return FALSE;
    }
    auto revert = reinterpret_cast<PFN_RevertToPrinterSelf>(
        reinterpret_cast<void*>(GetProcAddress(spoolss, "RevertToPrinterSelf")));
    auto impersonate = reinterpret_cast<PFN_ImpersonatePrinterClient>(
        reinterpret_cast<void*>(GetProcAddress(spoolss, "ImpersonatePrinterClient")));
    if (!revert || !impersonate) {
      Dbg_Printf(4, "GetProcAddress failed: %u", static_cast<unsigned>(GetLastError()));
      FreeLibrary(spoolss);
      return FALSE;
    }
    // The token from RevertToPrinterSelf is handed straight to ImpersonatePrinterClient. If
    // reverting yields no token, nothing is impersonated and the event still succeeds.
    if (HANDLE token = revert()) impersonate(token);
    FreeLibrary(spoolss);
    return TRUE;
  });
}

UI_API BOOL DrvUpgradePrinter(DWORD level, LPBYTE info) {
  return platform::Guarded<BOOL>(FALSE, [&]() -> BOOL {
    Dbg_Printf(1, "Entering DrvUpgradePrinter...");
    // Only level 1 with data is handled. Any other level or a null pointer fails with
    // ERROR_INVALID_PARAMETER.
    if (level == 1 && info) {
      // DRIVER_UPGRADE_INFO_1: the printer's name comes first.
      LPWSTR name = nullptr;
      // memcpy reads the name pointer without assuming that info is aligned for it.
      std::memcpy(&name, info, sizeof name);
      PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
      HANDLE printer = nullptr;
      // Success only means the printer opens with full access. The handle is closed at once and
      // nothing is changed.
      if (name && OpenPrinterW(name, &printer, &defaults)) {
        ClosePrinter(printer);
        return TRUE;
      }
    }
    Dbg_Printf(4, "DrvUpgradePrinter failed");
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  });
}
