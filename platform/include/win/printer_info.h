// Printer and driver information records of the spooler, and the calls that read and
// change them.
#pragma once

#include <string>

#include "win/devmode.h"
#include "win/spooler.h"
#include "win/types.h"

#ifndef ERROR_UNKNOWN_PRINTER_DRIVER
#define ERROR_UNKNOWN_PRINTER_DRIVER 1797L
#endif
#ifndef ERROR_ACCESS_DENIED
#define ERROR_ACCESS_DENIED 5L
#endif

struct PRINTER_INFO_2W {
  LPWSTR pServerName;
  LPWSTR pPrinterName;
  LPWSTR pShareName;
  LPWSTR pPortName;
  LPWSTR pDriverName;
  LPWSTR pComment;
  LPWSTR pLocation;
  LPDEVMODEW pDevMode;
  LPWSTR pSepFile;
  LPWSTR pPrintProcessor;
  LPWSTR pDatatype;
  LPWSTR pParameters;
  void* pSecurityDescriptor;
  DWORD Attributes;
  DWORD Priority;
  DWORD DefaultPriority;
  DWORD StartTime;
  DWORD UntilTime;
  DWORD Status;
  DWORD cJobs;
  DWORD AveragePPM;
};
typedef PRINTER_INFO_2W* PPRINTER_INFO_2W;

#define DSPRINT_PUBLISH 0x00000001u
#define DSPRINT_UPDATE 0x00000002u
#define DSPRINT_UNPUBLISH 0x00000004u

struct PRINTER_INFO_7W {
  LPWSTR pszObjectGUID;
  DWORD dwAction;
};

struct DRIVER_INFO_2W {
  DWORD cVersion;
  LPWSTR pName;
  LPWSTR pEnvironment;
  LPWSTR pDriverPath;
  LPWSTR pDataFile;
  LPWSTR pConfigFile;
};
typedef DRIVER_INFO_2W* PDRIVER_INFO_2W;

// Level 2 only. The record is followed in the caller's block by its texts and the
// printer's stored settings record (pDevMode null when none is stored). A null or
// short block fails with ERROR_INSUFFICIENT_BUFFER and the size needed in *needed.
BOOL GetPrinterW(HANDLE printer, DWORD level, LPBYTE block, DWORD size, LPDWORD needed);
// Level 2 stores pDevMode (when given) as the printer's settings record; level 7 (the
// directory publication) has no effect here. A printer whose changes are denied fails
// with ERROR_ACCESS_DENIED.
BOOL SetPrinterW(HANDLE printer, DWORD level, LPBYTE info, DWORD command);
// Level 2 only; the environment may be null (the local machine's). Same block rules
// as GetPrinterW.
BOOL GetPrinterDriverW(HANDLE printer, LPWSTR environment, DWORD level, LPBYTE block, DWORD size,
                       LPDWORD needed);

#define PRINTER_ENUM_DEFAULT 0x00000001u
#define PRINTER_ENUM_LOCAL 0x00000002u
#define PRINTER_ATTRIBUTE_DEFAULT 0x00000004u
#define PRINTER_ATTRIBUTE_LOCAL 0x00000040u

struct PRINTER_INFO_5W {
  LPWSTR pPrinterName;
  LPWSTR pPortName;
  DWORD Attributes;
  DWORD DeviceNotSelectedTimeout;
  DWORD TransmissionRetryTimeout;
};
typedef PRINTER_INFO_5W* PPRINTER_INFO_5W;

// The local printers (PRINTER_ENUM_LOCAL, level 2 or 5) or the default printer
// (PRINTER_ENUM_DEFAULT, level 5 or 2; none when no default is set): the records, then
// their texts and settings records, in the caller's block. A null or short block fails
// with ERROR_INSUFFICIENT_BUFFER and the size needed in *needed; other sources (a
// server name, network printers) list nothing.
BOOL EnumPrintersW(DWORD flags, LPWSTR name, DWORD level, LPBYTE block, DWORD size, LPDWORD needed,
                   LPDWORD returned);
// Makes an installed printer the default one; FALSE with ERROR_INVALID_PRINTER_NAME
// for any other name.
BOOL SetDefaultPrinterW(LPCWSTR printer);

namespace platform {

// Names the installed printer's driver and its graphics and user-interface modules.
bool SetPrinterDriver(const std::u16string& printer, const std::u16string& driverName,
                      const std::u16string& renderModule, const std::u16string& uiModule);
// Denies (or allows again) changes to the printer: SetPrinterW and SetPrinterDataW
// then fail with ERROR_ACCESS_DENIED, as for a user without the right to manage it.
void DenyPrinterChanges(const std::u16string& printer, bool deny);
bool PrinterChangesDenied(const std::u16string& printer);

}  // namespace platform

// ---- Printer control and status -----------------------------------------------------

#define PRINTER_CONTROL_PAUSE 1u
#define PRINTER_CONTROL_RESUME 2u
#define PRINTER_CONTROL_PURGE 3u
#define PRINTER_CONTROL_SET_STATUS 4u

#define PRINTER_STATUS_PAUSED 0x00000001u
#define PRINTER_STATUS_ERROR 0x00000002u
#define PRINTER_STATUS_PENDING_DELETION 0x00000004u
#define PRINTER_STATUS_PAPER_JAM 0x00000008u
#define PRINTER_STATUS_PAPER_OUT 0x00000010u
#define PRINTER_STATUS_PAPER_PROBLEM 0x00000040u
#define PRINTER_STATUS_OFFLINE 0x00000080u
#define PRINTER_STATUS_BUSY 0x00000200u
#define PRINTER_STATUS_PRINTING 0x00000400u
#define PRINTER_STATUS_WAITING 0x00002000u
#define PRINTER_STATUS_WARMING_UP 0x00010000u
#define PRINTER_STATUS_TONER_LOW 0x00020000u
#define PRINTER_STATUS_NO_TONER 0x00040000u
#define PRINTER_STATUS_USER_INTERVENTION 0x00100000u
#define PRINTER_STATUS_DOOR_OPEN 0x00400000u

// Level 0 with PRINTER_CONTROL_SET_STATUS only: `info` points to the new status (a DWORD),
// kept with the printer for every process and read back as PRINTER_INFO_2W's Status. The
// handle must have been opened with PRINTER_ACCESS_ADMINISTER (else ERROR_ACCESS_DENIED, as
// for a printer whose changes are denied); the paused and pending-deletion bits and other
// commands are ERROR_INVALID_PARAMETER; other levels ERROR_INVALID_LEVEL.
BOOL SetPrinterA(HANDLE printer, DWORD level, LPBYTE info, DWORD command);
