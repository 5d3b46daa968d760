// The language monitor qv390blm: it sits between the spooler and the port monitor of the
// printer's port and lets a job's bytes reach the device only when the device can take them.
//
// The spooler gets the monitor's table from InitializeMonitorEx and, per job, calls
//   OpenPortEx   -> a port record (one per port name) holding the port monitor's table and handle;
//   StartDocPort -> waits until no other job is between StartDocPort and EndDocPort, starts the
//                   document at the port monitor, then JobStart: port type, printer name and the
//                   job keys of RQ77Mx.ini;
//   WritePort    -> on a USB port: the status gate (ask the device, hold or pass, report to the
//                   status monitor through RQ77Mx.ini), then the bytes up to the next command
//                   boundary of the print stream in packets of at most 4096; other ports pass;
//   EndDocPort   -> JobEnd (a job cut off before its reset record gets the abort sequence),
//                   the port monitor's EndDocPort, the job reported to the spooler as printed;
//   ClosePort    -> the port monitor's ClosePort and the record freed.
// The status monitor (rq77mxsm) reads [Printer Information] of RQ77Mx.ini and writes
// ContinuePrint when its user presses Continue.
#pragma once

#include <cstdint>

#include <string>

#include "monitor/status_reply.h"
#include "monitor/stream_parser.h"
#include "win/base.h"
#include "win/types.h"
#include "win/winsplp.h"

extern "C" __attribute__((visibility("default"))) BOOL InitializeMonitorEx(LPWSTR registryRoot,
                                                                           LPMONITOR monitor);

namespace lm {

inline constexpr DWORD kPortTag = 0x4F4A;
inline constexpr DWORD kPortDocument = 0x1;  // a document is in progress on the port
inline constexpr DWORD kJobPrinting = 0x1;

struct JobRecord {
  JobRecord* next = nullptr;  // the next older job
  HANDLE printer = nullptr;   // opened at StartDocPort for the job's report
  DWORD jobId = 0;
  DWORD flags = 0;
  DWORD tick = 0;
};

struct PortRecord {
  DWORD tag = kPortTag;
  PortRecord* next = nullptr;
  std::u16string name;
  DWORD flags = 0;
  JobRecord* jobs = nullptr;  // newest first
  HANDLE monitorHandle = nullptr;
  HANDLE event = nullptr;  // auto-reset, created signalled
  MONITOR portMonitor{};
};

enum PortType { kLptPort = 0, kUsbPort = 1, kOtherPort = 2 };

// The window messages of the status-monitor channel (also the ini record's Message values).
inline constexpr UINT kSmExit = 0x0400 + 2;    // close the status display
inline constexpr UINT kSmStatus = 0x0400 + 3;  // a new status
inline constexpr UINT kLmAlive = 0x0400 + 4;   // the monitor is still at work
inline constexpr WPARAM kSmWParam = 1126;
// The status monitor's window class; a status monitor also owns the mutex of this name from its
// start to its end, one per root.
inline constexpr char kSmWindowClass[] = "KestraneMFPStatusMonitor";
// The status monitor's first argument when the language monitor starts it.
inline constexpr char kLaunchToken[] = "LMCALL";

inline constexpr BYTE kContinueJobCmd[4] = {0x0B, 0x04, 0x1E, 0xD3};
inline constexpr BYTE kAbortJobCmd[4] = {0x0B, 0x04, 0x16, 0xDB};
inline constexpr DWORD kPacketMax = 4096;
inline constexpr DWORD kAbortFillerPiece = 1024;

// The one job's state (the frame lets one job through at a time).
struct MonitorState {
  int portType = kOtherPort;
  StreamState stream;
  DWORD bytesSinceBoundary = 0;   // written since the last boundary span went whole
  bool midSpan = false;           // the last write stopped inside its span
  std::uint64_t deviceBytes = 0;  // what the device got of the job, with the monitor's records
  DWORD paddingToSkip = 0;        // the stream's padding the monitor already sent as zeros
  DWORD deviceCancel = 0;
  WORD prevStatus = 0, prevDetail = 0;
  int busyThreshold = 4;
  int busyCount = 0;  // consecutive '#' replies
  bool closeDisplay = true;
  DWORD failedQueries = 0;
  BYTE zeros[32] = {};
  char smCommandLine[MAX_PATH + 16] = {};
  // The status monitor this module started, until its window appears or it has ended: no
  // second one starts meanwhile.
  HANDLE smStart = nullptr;
  char iniPath[MAX_PATH] = {};
  int osCode = 0;
};

MonitorState& State();

// Process attach: the critical section, LM_Initialize. Further calls do nothing.
void ProcessAttach();
// Forgets what LM_Initialize keeps (a new root in tests).
void ResetForTest();

void LM_Initialize();
int PL_StartDocPort(PortRecord* port, LPWSTR printerName, DWORD jobId, DWORD level, LPBYTE docInfo);
BOOL PL_WritePort(PortRecord* port, LPBYTE buffer, DWORD size, LPDWORD written);
int PL_EndDocPort(PortRecord* port);
int KZ_SetJobState(PortRecord* port);
BOOL LM_QueryStatus(PortRecord* port, char* reply, DWORD* length);
BOOL LM_PortIoControl(PortRecord* port, DWORD code, BYTE byte, LPVOID out, DWORD outSize,
                      LPDWORD returned);
BOOL LM_WriteToPort(PortRecord* port, const BYTE* bytes, DWORD n, LPDWORD written);
BOOL LM_WritePadded(PortRecord* port, const BYTE* bytes, DWORD n, LPDWORD written);
int LM_GetPortType(PortRecord* port);
void LM_SetPrinterName(LPCWSTR printerName);
// The text LM_SetPrinterName writes for a name (hex code units, see the ini's PrinterName).
std::string EncodePrinterName(LPCWSTR printerName, int osCode);
bool LM_IsManualDuplexJob();
bool LM_NeedContinueJob();
HWND LM_FindSM();
HWND LM_ShowSM();
int LM_CallSM(UINT message, WPARAM wParam, LPARAM lParam);
void LM_CloseSM(int wait);
void LM_ReportStatus(WORD status, WORD detail);
void LM_ReportAlive();

}  // namespace lm
