// The printer user-interface module: its exported printer-interface calls and the
// operations its parts share.
#pragma once

#include "drvcommon/devmode.h"
#include "win/printer_info.h"
#include "win/types.h"

#define UI_API extern "C" MFP_EXPORT

// Device capability queries.
#define DC_FIELDS 1
#define DC_PAPERS 2
#define DC_PAPERSIZE 3
#define DC_MINEXTENT 4
#define DC_MAXEXTENT 5
#define DC_BINS 6
#define DC_DUPLEX 7
#define DC_SIZE 8
#define DC_EXTRA 9
#define DC_VERSION 10
#define DC_DRIVER 11
#define DC_BINNAMES 12
#define DC_ENUMRESOLUTIONS 13
#define DC_FILEDEPENDENCIES 14
#define DC_TRUETYPE 15
#define DC_PAPERNAMES 16
#define DC_ORIENTATION 17
#define DC_COPIES 18
#define DC_COLLATE 22
#define DC_MEDIAREADY 29
#define DC_COLORDEVICE 32
#define DC_NUP 33
#define DC_MEDIATYPENAMES 34
#define DC_MEDIATYPES 35
#define GDI_ERROR 0xFFFFFFFFu
#define DCTT_BITMAP 1

// Settings conversion modes.
#define CDM_CONVERT 0x01
#define CDM_CONVERT351 0x02
#define CDM_DRIVER_DEFAULT 0x04

// Document property modes.
#define DM_UPDATE 1
#define DM_COPY 2
#define DM_PROMPT 4
#define DM_MODIFY 8
#define DM_ADVANCED 0x10
#define DM_NOPERMISSION 0x20
#define IDOK 1
#define IDCANCEL 2

// Document events.
#define DOCUMENTEVENT_CREATEDCPRE 1
#define DOCUMENTEVENT_STARTDOC 5
#define DOCUMENTEVENT_STARTPAGE 6
#define DOCUMENTEVENT_DELETEDC 10
#define DOCUMENTEVENT_SUCCESS 1
#define DOCUMENTEVENT_UNSUPPORTED 0
#define DOCUMENTEVENT_FAILURE (-1)
#define SAVE_HDC_ESCAPE 6001

#define PRINTER_EVENT_CACHE_REFRESH 5

// One printer form as the form operations exchange it.
#pragma pack(push, 2)
struct UiFormEntry {
  WCHAR name[32];
  LONG width;  // thousandths of a millimetre
  LONG height;
  BYTE reserved[2];
  WORD paperCode;  // in the entry's last two bytes
};
#pragma pack(pop)
static_assert(sizeof(UiFormEntry) == 76, "UiFormEntry");
static_assert(offsetof(UiFormEntry, width) == 64, "UiFormEntry.width");
static_assert(offsetof(UiFormEntry, paperCode) == 74, "UiFormEntry.paperCode");
constexpr WORD kFirstUserPaperCode = 270;

struct DEVQUERYPRINT_INFO {
  WORD cbSize;
  WORD Level;
  HANDLE hPrinter;
  DEVMODEW* pDevMode;
  LPWSTR pszErrorStr;
  DWORD cchErrorStr;
  DWORD cchNeeded;
};

// The sizes a conversion stamps on its output.
struct ConvertSizes {
  WORD driverVersion;
  WORD driverExtra;
};

UI_API DWORD DrvDeviceCapabilities(HANDLE printer, LPWSTR deviceName, WORD query, void* output,
                                   DEVMODEW* record);
UI_API BOOL DevQueryPrintEx(DEVQUERYPRINT_INFO* info);
UI_API BOOL DrvConvertDevMode(LPWSTR printerName, DEVMODEW* input, DEVMODEW* output, LONG* size,
                              DWORD mode);
UI_API int DrvDocumentEvent(HANDLE printer, HDC hdc, int event, ULONG cbIn, void* input,
                            ULONG cbOut, void* output);
UI_API BOOL DrvPrinterEvent(LPWSTR printerName, int event, DWORD flags, LPARAM param);
UI_API BOOL DrvUpgradePrinter(DWORD level, LPBYTE info);
// The module's load and unload (reason DLL_PROCESS_ATTACH or DLL_PROCESS_DETACH).
#ifndef DLL_PROCESS_DETACH
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#endif
UI_API BOOL DllMain(HINSTANCE instance, DWORD reason, void* reserved);

// 1 converted, 2 defaults wanted, 0 failed (last error set where the conversion says).
int ConvertDevmodeCDM(LPWSTR printerName, const DEVMODEW* input, DEVMODEW* output, LONG* size,
                      DWORD mode, const ConvertSizes& sizes);
// Writes the working record into the caller's output in the layout of the caller's
// input (or whole); never more than outSize bytes.
BOOL ConvertDevmodeOut(const PrinterDevMode* working, const DEVMODEW* input, DEVMODEW* output,
                       DWORD outSize);

// Each answers the number of elements and writes only when given a buffer.
DWORD Caps_GetPapers(const LogicalForm* forms, DWORD count, WCHAR* names, WORD* codes,
                     POINT* sizes);
DWORD Caps_GetExtent(DWORD* buffer, WORD query);
DWORD Caps_GetBinNames(WCHAR* names);
DWORD Caps_GetBins(WORD* codes);
DWORD Caps_GetResolutions(LONG* pairs);
DWORD Caps_GetMediaTypes(DWORD* codes, WCHAR* names);

// Printer and driver information in a block the caller frees with GlobalFree; null
// when it cannot be had.
PRINTER_INFO_2W* UI_GetPrinterInfo(HANDLE printer, DWORD level);
DRIVER_INFO_2W* UI_GetPrinterDriverInfo(HANDLE printer, DWORD level);

BOOL UI_EnumUserForms(HANDLE printer, BYTE* buffer, DWORD size, DWORD* bytes, DWORD* count);
BOOL UI_AddUserForm(HANDLE printer, UiFormEntry* entry, WORD* code);
BOOL UI_DeleteUserForm(HANDLE printer, LPWSTR name);
BOOL UI_SetUserForm(HANDLE printer, const UiFormEntry* entry);

// The module's own strings by id; empty for an unknown id.
const char16_t* UI_String(UINT id);
// The module's instance, kept when it is loaded.
HMODULE UI_ModuleInstance();
void UI_SetModuleInstance(HMODULE instance);
