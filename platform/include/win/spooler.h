// The print spooler: printers and the forms database.
#pragma once

#include <string>

#include "win/devmode.h"
#include "win/types.h"

#ifndef ERROR_INVALID_LEVEL
#define ERROR_INVALID_LEVEL 124L
#endif

typedef DWORD ACCESS_MASK;
#define PRINTER_ACCESS_ADMINISTER 0x00000004u
#define PRINTER_ACCESS_USE 0x00000008u
#define PRINTER_ALL_ACCESS 0x000F000Cu
#define SERVER_ACCESS_ADMINISTER 0x00000001u

struct PRINTER_DEFAULTSW {
  LPWSTR pDatatype;
  LPDEVMODEW pDevMode;
  ACCESS_MASK DesiredAccess;
};
typedef PRINTER_DEFAULTSW* LPPRINTER_DEFAULTSW;

// Form flags.
#define FORM_USER 0x00000000u
#define FORM_BUILTIN 0x00000001u
#define FORM_PRINTER 0x00000002u

struct FORM_INFO_1W {
  DWORD Flags;
  LPWSTR pName;
  SIZEL Size;           // thousandths of a millimetre
  RECTL ImageableArea;  // thousandths of a millimetre
};
typedef FORM_INFO_1W* PFORM_INFO_1W;
typedef FORM_INFO_1W* LPFORM_INFO_1W;

BOOL OpenPrinterW(LPWSTR printerName, LPHANDLE printer, LPPRINTER_DEFAULTSW defaults);
BOOL ClosePrinter(HANDLE printer);

// Level 1 only. The caller's buffer receives the FORM_INFO_1W records followed by
// their names; a null or short buffer fails with ERROR_INSUFFICIENT_BUFFER and the
// size needed in *needed.
BOOL EnumFormsW(HANDLE printer, DWORD level, LPBYTE forms, DWORD size, LPDWORD needed,
                LPDWORD returned);
BOOL GetFormW(HANDLE printer, LPWSTR formName, DWORD level, LPBYTE form, DWORD size,
              LPDWORD needed);
BOOL AddFormW(HANDLE printer, DWORD level, LPBYTE form);
BOOL SetFormW(HANDLE printer, LPWSTR formName, DWORD level, LPBYTE form);
BOOL DeleteFormW(HANDLE printer, LPWSTR formName);

namespace platform {

// Installs a printer under this name in the spooler's store (under the root), as
// an administrator's printer set-up would. Answers false for an empty name, one
// with a backslash or comma, or one longer than 220 units.
bool InstallPrinter(const std::u16string& name);
// Removes it again; false when there is no such printer.
bool RemovePrinter(const std::u16string& name);

}  // namespace platform
