// Print monitors: the function table a language or port monitor hands the spooler, in the
// order of the Windows 9x spooler (13 entries), and the language monitor's entry point.
//
// The spooler loads a language monitor module, calls its InitializeMonitorEx to get the table,
// and for every job calls OpenPortEx (passing the table of the port monitor beneath),
// StartDocPort, WritePort until the document is through, EndDocPort and, when the port is no
// longer needed, ClosePort. The language monitor calls the port monitor's entries in turn. A
// null entry is a call the monitor does not offer.
#pragma once

#include "win/types.h"

struct COMMTIMEOUTS {
  DWORD ReadIntervalTimeout;
  DWORD ReadTotalTimeoutMultiplier;
  DWORD ReadTotalTimeoutConstant;
  DWORD WriteTotalTimeoutMultiplier;
  DWORD WriteTotalTimeoutConstant;
};
typedef COMMTIMEOUTS* LPCOMMTIMEOUTS;

struct MONITOR {
  BOOL(*pfnEnumPorts)
  (LPWSTR name, DWORD level, LPBYTE ports, DWORD size, LPDWORD needed, LPDWORD returned);
  BOOL (*pfnOpenPort)(LPWSTR name, PHANDLE handle);
  BOOL (*pfnOpenPortEx)(LPWSTR portName, LPWSTR printerName, PHANDLE handle, MONITOR* monitor);
  BOOL(*pfnStartDocPort)
  (HANDLE port, LPWSTR printerName, DWORD jobId, DWORD level, LPBYTE docInfo);
  BOOL (*pfnWritePort)(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD written);
  BOOL (*pfnReadPort)(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD read);
  BOOL (*pfnEndDocPort)(HANDLE port);
  BOOL (*pfnClosePort)(HANDLE port);
  BOOL (*pfnAddPort)(LPWSTR name, HWND window, LPWSTR monitorName);
  BOOL (*pfnConfigurePort)(LPWSTR name, HWND window, LPWSTR portName);
  BOOL (*pfnDeletePort)(LPWSTR name, HWND window, LPWSTR portName);
  BOOL(*pfnGetPrinterDataFromPort)
  (HANDLE port, DWORD controlId, LPWSTR valueName, LPWSTR inBuffer, DWORD inSize, LPWSTR outBuffer,
   DWORD outSize, LPDWORD returned);
  BOOL (*pfnSetPortTimeOuts)(HANDLE port, LPCOMMTIMEOUTS timeouts, DWORD reserved);
};
typedef MONITOR* LPMONITOR;
MFP_ASSERT_SIZE(MONITOR, 13 * sizeof(void*));

#ifndef ERROR_BUSY
#define ERROR_BUSY 170L
#endif
#ifndef ERROR_INVALID_PRINT_MONITOR
#define ERROR_INVALID_PRINT_MONITOR 3007L
#endif

// Control codes a USB printer port answers through GetPrinterDataFromPort.
#define IOCTL_USBPRINT_VENDOR_SET_COMMAND 0x220038u
#define IOCTL_USBPRINT_VENDOR_GET_COMMAND 0x22003Cu
// A parallel port's device-id request.
#define IOCTL_PAR_QUERY_DEVICE_ID 0x16000Cu

// The language monitor module's entry point: fills `monitor` with its table.
typedef BOOL (*PFN_INITIALIZE_MONITOR_EX)(LPWSTR registryRoot, LPMONITOR monitor);
