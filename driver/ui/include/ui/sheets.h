// The property-sheet entry points of the user-interface module.
#pragma once

#include "ui/ui.h"
#include "win/compstui.h"

// The document and device sheets take the PROPSHEETUI_INFO block that the common property-sheet
// host passes, together with its LPARAM.
UI_API LONG DrvDocumentPropertySheets(PROPSHEETUI_INFO* info, LPARAM param);
UI_API LONG DrvDevicePropertySheets(PROPSHEETUI_INFO* info, LPARAM param);
// mode is a combination of the DM_ flags defined in ui.h, such as DM_COPY, DM_PROMPT and
// DM_MODIFY; output and input are whole DEVMODEW records.
UI_API LONG DrvDocumentProperties(HWND window, HANDLE printer, LPWSTR deviceName, DEVMODEW* output,
                                  DEVMODEW* input, DWORD mode);
UI_API LONG DrvAdvancedDocumentProperties(HWND window, HANDLE printer, LPWSTR deviceName,
                                          DEVMODEW* output, DEVMODEW* input);
UI_API BOOL PrinterProperties(HWND window, HANDLE printer);
UI_API LONG UI_PropSheets(void* context);
