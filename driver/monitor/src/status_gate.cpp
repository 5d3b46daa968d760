// What the monitor does with a job's bytes: the status gate before each write on a USB port,
// the cut at the print stream's command boundaries, continue and abort, and the status reports
// to the status monitor through RQ77Mx.ini.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "drvcommon/debug.h"
#include "drvcommon/paths.h"
#include "monitor/language_monitor.h"
#include "platform/clock.h"
#include "platform/command_line.h"
#include "win/base.h"
#include "win/profile.h"
#include "win/sync.h"
#include "win/winuser.h"

namespace lm {
namespace {

constexpr char kPrinterInfo[] = "Printer Information";
constexpr char kJobInfo[] = "Job Information";
constexpr DWORD kStatusQueryCode = IOCTL_USBPRINT_VENDOR_GET_COMMAND;
constexpr int kNameChecks = 300;
constexpr size_t kNameMaxUnits = 256;
// How long a start of the status monitor may take to own its mutex.
constexpr DWORD kSmStartWaitMs = 5000;

MonitorState g_state;
bool g_initialised = false;

void WriteIni(const char* section, const char* key, const char* value) {
  WritePrivateProfileStringA(section, key, value, g_state.iniPath);
}

void WriteIniNumber(const char* section, const char* key, long value) {
  char text[24];
  std::snprintf(text, sizeof text, "%ld", value);
  WriteIni(section, key, text);
}

int ReadIniInt(const char* section, const char* key) {
  return static_cast<int>(GetPrivateProfileIntA(section, key, 0, g_state.iniPath));
}

std::string Narrow(const std::u16string& name) {
  std::string out;
  for (char16_t c : name) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

// The details of status 64 with which data may pass, by the last command (0: none other).
struct Passing {
  WORD details[4];
  bool Has(WORD detail) const {
    return std::find(std::begin(details), std::end(details), detail) != std::end(details);
  }
};
constexpr Passing kAfterPageStart = {{131, 132, 135, 0}};
constexpr Passing kAfterPageEnd = {{131, 135, 0, 0}};
constexpr Passing kElsewhere = {{35, 131, 133, 135}};

// Continue goes out only where the device reads a record: between jobs (before a job's first
// byte, or right after its trailer, which the next job's header follows) or right after a
// whole span that ended with a record padded to 32 bytes (not the raster header, which its
// raster follows). After such a record the rest of its 32 bytes is sent first, as zeros, and
// taken off the stream when it comes.
bool AtRecordBoundary() {
  if (g_state.bytesSinceBoundary != 0 || g_state.midSpan || g_state.stream.inRaster) return false;
  switch (g_state.stream.lastCommand) {
    case 0:
    case kEndJobCmd:
    case kJobSpecCmd:
    case kHostUse1Cmd:
    case kFormFeedCmd:
    case kHostUse2Cmd:
      return true;
    default:
      return false;
  }
}

// What the device still lacks of the record the last span ended with (its padding), when
// the monitor puts a record of its own there.
DWORD RecordPaddingOwed() {
  const BYTE last = g_state.stream.lastCommand;
  if (!AtRecordBoundary() || g_state.paddingToSkip != 0 || last == 0 || last == kEndJobCmd)
    return 0;
  return last == kJobSpecCmd ? 32 - 6 : 32 - 4;
}

// Whether a status monitor of the root owns its mutex (one starting or running).
bool SmMutexOwned(HANDLE mutex) {
  const DWORD wait = WaitForSingleObject(mutex, 0);
  if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) return true;
  ReleaseMutex(mutex);
  return false;
}

// Waits until the status monitor just started owns its mutex, or has ended: from then on a
// second start ends at once and an uninstall finds it. Bounded: a program in its place that
// never takes the mutex costs the wait once.
void WaitForSmStart() {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, kSmWindowClass);
  if (!mutex) return;
  const platform::Deadline deadline = platform::Deadline::After(kSmStartWaitMs);
  while (WaitForSingleObject(g_state.smStart, 10) == WAIT_TIMEOUT && !SmMutexOwned(mutex) &&
         !deadline.Passed()) {
  }
  CloseHandle(mutex);
}

}  // namespace

MonitorState& State() {
  return g_state;
}

void ResetForTest() {
  if (g_state.smStart) CloseHandle(g_state.smStart);
  g_initialised = false;
  g_state = MonitorState{};
}

void LM_Initialize() {
  if (g_initialised) return;
  g_initialised = true;
  Dbg_ReadDebugLevel(DBG_COMPONENT_LM);
  std::memset(g_state.zeros, 0, sizeof g_state.zeros);
  g_state.osCode = GetOSVersionCode();
  char path[MAX_PATH] = {};
  kzGetPathName(path, sizeof path, KZ_DIR_KEEP | KZ_DIR_SYSTEM | KZ_FILE_SM_EXE);
  std::snprintf(g_state.smCommandLine, sizeof g_state.smCommandLine, "%s %s", path, kLaunchToken);
  g_state.iniPath[0] = 0;
  kzGetPathName(g_state.iniPath, sizeof g_state.iniPath, KZ_FILE_SHARED_INI);
}

int LM_GetPortType(PortRecord* port) {
  const std::string name = Narrow(port->name);
  int type = kOtherPort;
  const char* trace = "LM::LM_GetPortType:: Through OTHER_PORT to printer, %s";
  if (port->portMonitor.pfnGetPrinterDataFromPort && name.size() > 2) {
    if (strncasecmp(name.c_str(), "LPT", 3) == 0) {
      type = kLptPort;
      trace = "LM::LM_GetPortType:: Through LPT_PORT to printer, %s";
    } else if (strncasecmp(name.c_str(), "USB", 3) == 0) {
      type = kUsbPort;
      trace = "LM::LM_GetPortType:: Through USB_PORT to printer, %s";
    } else if (strncasecmp(name.c_str(), "NUL", 3) == 0) {
      trace = "LM::LM_GetPortType:: Through NULL_PORT to printer, %s";
    }
  }
  Dbg_Printf(1, trace, name.c_str());
  return type;
}

std::string EncodePrinterName(LPCWSTR printerName, int osCode) {
  std::u16string name;
  for (size_t i = 0; printerName && printerName[i] && i < kNameMaxUnits; ++i)
    name.push_back(printerName[i]);
  std::string text;
  char unit[8];
  if (IsNTFamily(osCode)) {
    for (char16_t c : name) {
      std::snprintf(unit, sizeof unit, "%04X-", unsigned(c));
      text += unit;
    }
    return text + "0000";
  }
  std::string bytes(name.size() * 4 + 4, '\0');
  int n = WideCharToMultiByte(CP_ACP, 0, name.c_str(), static_cast<int>(name.size()), bytes.data(),
                              static_cast<int>(bytes.size()), nullptr, nullptr);
  for (int i = 0; i < n; ++i) {
    std::snprintf(unit, sizeof unit, "%02X-", unsigned(static_cast<BYTE>(bytes[i])));
    text += unit;
  }
  return text + "00";
}

void LM_SetPrinterName(LPCWSTR printerName) {
  const std::string text = EncodePrinterName(printerName, g_state.osCode);
  WriteIni(kPrinterInfo, "PrinterName", text.c_str());
  std::string back(text.size() + 2, '\0');
  for (int check = 0; check < kNameChecks; ++check) {
    DWORD n = GetPrivateProfileStringA(kPrinterInfo, "PrinterName", "", back.data(),
                                       static_cast<DWORD>(back.size()), g_state.iniPath);
    if (n == text.size() && strncasecmp(back.c_str(), text.c_str(), n) == 0) return;
    Sleep(10);
  }
  Dbg_Printf(1, "LM_SetPrinterName:: Failed");
}

bool LM_IsManualDuplexJob() {
  return ReadIniInt(kPrinterInfo, "ManulDuplex") != 0;
}

bool LM_NeedContinueJob() {
  if (ReadIniInt(kPrinterInfo, "ContinuePrint") == 0) return false;
  WriteIni(kPrinterInfo, "ContinuePrint", "0");
  return true;
}

HWND LM_FindSM() {
  return FindWindowA(kSmWindowClass, nullptr);
}

HWND LM_ShowSM() {
  HWND window = LM_FindSM();
  // A status monitor waits a while before its window can be found: the one this module started
  // counts until its window appears or it has ended, and a report meanwhile starts no other.
  if (g_state.smStart && (window || WaitForSingleObject(g_state.smStart, 0) != WAIT_TIMEOUT)) {
    CloseHandle(g_state.smStart);
    g_state.smStart = nullptr;
  }
  if (window || g_state.smStart) return window;
  g_state.smStart = platform::StartProgram(g_state.smCommandLine);
  if (g_state.smStart) {
    Dbg_Printf(1, "LM_ShowSM::EXEC SM");
    WaitForSmStart();
    window = LM_FindSM();
  }
  return window;
}

int LM_CallSM(UINT message, WPARAM wParam, LPARAM lParam) {
  (void)wParam;
  if (g_state.osCode < 1024 && !LM_ShowSM()) Dbg_Printf(1, "LM_CallSM::SM not found!");
  WriteIniNumber(kPrinterInfo, "Message", static_cast<long>(message & 0xFFFF));
  WriteIniNumber(kPrinterInfo, "Status", static_cast<long>(lParam));
  WriteIniNumber(kPrinterInfo, "LastMsg", static_cast<long>(GetTickCount()));
  return 1;
}

void LM_ReportStatus(WORD status, WORD detail) {
  LM_CallSM(kSmStatus, kSmWParam, static_cast<LPARAM>(PackStatus(status, detail)));
}

void LM_CloseSM(int wait) {
  (void)wait;
  LM_CallSM(kSmExit, 0, 0);
}

void LM_ReportAlive() {}

BOOL LM_PortIoControl(PortRecord* port, DWORD code, BYTE byte, LPVOID out, DWORD outSize,
                      LPDWORD returned) {
  if (!port->portMonitor.pfnGetPrinterDataFromPort) return FALSE;
  BYTE input[3] = {byte, 0, 0};
  const bool none = byte & 0x80;
  return port->portMonitor.pfnGetPrinterDataFromPort(
      port->monitorHandle, code, nullptr, none ? nullptr : reinterpret_cast<LPWSTR>(input),
      none ? 0 : 3, static_cast<LPWSTR>(out), outSize, returned);
}

BOOL LM_WriteToPort(PortRecord* port, const BYTE* bytes, DWORD n, LPDWORD written) {
  *written = 0;
  if (n == 0) return TRUE;
  if (!port->portMonitor.pfnWritePort) return FALSE;
  BOOL ok =
      port->portMonitor.pfnWritePort(port->monitorHandle, const_cast<LPBYTE>(bytes), n, written);
  return ok && *written >= n;
}

BOOL LM_WritePadded(PortRecord* port, const BYTE* bytes, DWORD n, LPDWORD written) {
  if (!port->portMonitor.pfnWritePort) return FALSE;
  if (!LM_WriteToPort(port, bytes, n, written)) return FALSE;
  const DWORD pad = (n != 0 && n % 32 == 0) ? 0 : 32 - n % 32;
  DWORD padWritten = 0;
  if (!LM_WriteToPort(port, g_state.zeros, pad, &padWritten)) return FALSE;
  return TRUE;
}

BOOL LM_QueryStatus(PortRecord* port, char* reply, DWORD* length) {
  // The device answers at most 96 bytes; the buffer keeps room for the terminator.
  char buffer[kStatusReplyMax + 1] = {};
  DWORD returned = 0;
  BOOL ok = LM_PortIoControl(port, kStatusQueryCode, 0, buffer, DWORD{kStatusReplyMax}, &returned);
  if (ok) {
    const DWORD n = std::min<DWORD>(returned, kStatusReplyMax);
    buffer[n] = 0;
    std::memcpy(reply, buffer, n + 1);
    *length = n;
    Dbg_Printf(1, "Status OK: %s", buffer);
    g_state.failedQueries = 0;
    return TRUE;
  }
  *length = 0;
  reply[0] = 0;
  Dbg_Printf(1, "Status Err -  sz:%u; err:%u", unsigned(returned), unsigned(GetLastError()));
  ++g_state.failedQueries;
  if (g_state.failedQueries % 16 == 0) {
    DWORD written = 0;
    LM_WritePadded(port, g_state.zeros, 0, &written);
    Dbg_Printf(1, "LM_QueryStatus :: Write Zero Data");
  }
  return FALSE;
}

int PL_StartDocPort(PortRecord* port, LPWSTR printerName, DWORD jobId, DWORD level,
                    LPBYTE docInfo) {
  (void)docInfo;
  LM_Initialize();
  g_state.portType = LM_GetPortType(port);
  if (g_state.portType == kLptPort || g_state.portType == kUsbPort) LM_SetPrinterName(printerName);
  g_state.stream = StreamState{};
  g_state.deviceCancel = 0;
  g_state.prevStatus = g_state.prevDetail = 0;
  g_state.failedQueries = 0;
  g_state.busyCount = 0;
  g_state.bytesSinceBoundary = 0;
  g_state.midSpan = false;
  g_state.paddingToSkip = 0;
  WriteIniNumber(kJobInfo, "JobID", static_cast<long>(jobId));
  WriteIniNumber(kJobInfo, "dwLevel", static_cast<long>(level));
  WriteIni(kJobInfo, "PageNo", "0");
  WriteIni(kJobInfo, "LMRun", "1");
  WriteIni(kPrinterInfo, "ContinuePrint", "0");
  WriteIni(kPrinterInfo, "Message", "0");
  WriteIni(kPrinterInfo, "Status", "0");
  WriteIni(kPrinterInfo, "LastMsg", "0");
  return 1;
}

int KZ_SetJobState(PortRecord* port) {
  MonitorState& s = g_state;
  s.busyThreshold = 4;
  s.closeDisplay = true;
  WORD status = kStatusReady, detail = 131;

  if (LM_IsManualDuplexJob()) {
    if (LM_NeedContinueJob()) WriteIni(kPrinterInfo, "ManulDuplex", "0");
  } else if (AtRecordBoundary() && LM_NeedContinueJob()) {
    DWORD written = 0;
    const DWORD padding = RecordPaddingOwed();
    if (padding && LM_WriteToPort(port, s.zeros, padding, &written)) s.paddingToSkip = padding;
    LM_WritePadded(port, kContinueJobCmd, sizeof kContinueJobCmd, &written);
  }

  bool ask = true;
  DWORD wait = 500;
  Passing passing = kAfterPageEnd;
  switch (s.stream.lastCommand) {
    case kRasterImageCmd:
    case kFormFeedCmd:
      wait = 50;
      ask = false;
      break;
    case kJobSpecCmd:
      ask = false;
      s.deviceCancel = 0;
      s.busyThreshold = 8;
      break;
    case kHostUse1Cmd:
      s.deviceCancel = 0;
      passing = kAfterPageStart;
      break;
    case kHostUse2Cmd:
      break;
    case kEndJobCmd:
      wait = 0;
      break;
    default:
      s.deviceCancel = 0;
      s.busyThreshold = 16;
      passing = kElsewhere;
      break;
  }
  if (wait) Sleep(wait);

  bool pass = true;
  if (ask) {
    char reply[kStatusReplyMax + 1];
    DWORD length = 0;
    if (LM_QueryStatus(port, reply, &length)) {
      DeviceStatus answer = ParseStatusReply(reply, length);
      status = answer.status;
      detail = answer.detail;
      if (answer.deviceCancel && s.deviceCancel == 0) s.deviceCancel = 1;
      pass = status == kStatusReady && passing.Has(detail);
    } else {
      status = 0;
      pass = false;
    }
    if (s.stream.lastCommand == kEndJobCmd && LM_IsManualDuplexJob()) {
      status = kStatusManualDuplex;
      detail = 0;
      pass = false;
      s.closeDisplay = false;
    }
  }

  // A busy device ('#') is reported once it has answered so that many times in a row.
  const bool busy = !pass && status == kStatusBusy;
  s.busyCount = busy ? s.busyCount + 1 : 0;
  if (busy) {
    if (s.busyCount == s.busyThreshold)
      LM_ReportStatus(kStatusBusy, 0);
    else
      LM_ReportAlive();
  } else if (status == s.prevStatus && detail == s.prevDetail) {
    LM_ReportAlive();
  } else if (!pass) {
    LM_ReportStatus(status, detail);
  } else if (s.closeDisplay) {
    LM_CloseSM(0);
  }
  s.prevStatus = status;
  s.prevDetail = detail;
  return pass ? 1 : 0;
}

BOOL PL_WritePort(PortRecord* port, LPBYTE buffer, DWORD size, LPDWORD written) {
  MonitorState& s = g_state;
  *written = 0;
  if (s.portType != kUsbPort) {
    if (port->portMonitor.pfnWritePort(port->monitorHandle, buffer, size, written)) return TRUE;
    // A parallel port offers the bytes again; elsewhere the write fails.
    return s.portType == kLptPort ? TRUE : FALSE;
  }
  if (!KZ_SetJobState(port)) return TRUE;

  // The padding the monitor already sent before its continue record.
  DWORD skipped = 0;
  while (s.paddingToSkip && skipped < size) {
    if (buffer[skipped] != 0) {
      s.paddingToSkip = 0;
      break;
    }
    ++skipped;
    --s.paddingToSkip;
  }
  *written = skipped;
  buffer += skipped;
  size -= skipped;
  if (size == 0) return TRUE;

  const StreamState before = s.stream;
  const Span span = ParseCommand(s.stream, buffer, size);
  if (span.pageSpec) WriteIniNumber(kJobInfo, "PageNo", static_cast<long>(s.stream.pageNumber));

  if (s.deviceCancel != 0) {
    const DWORD old = s.deviceCancel++;
    if (old >= 16) {
      s.deviceCancel -= 16;
      LM_ReportStatus(kStatusDeviceCancel, 0);
    }
    Dbg_Printf(1, "LM: PL_WritePort:: FW Cancel Job");
    s.stream = before;  // the same bytes come again
    return TRUE;
  }

  DWORD total = 0;
  while (total < span.bytes) {
    const DWORD piece = std::min<DWORD>(kPacketMax, static_cast<DWORD>(span.bytes) - total);
    DWORD took = 0;
    if (!port->portMonitor.pfnWritePort(port->monitorHandle, buffer + total, piece, &took))
      took = 0;
    took = std::min(took, piece);
    if (took == 0) {
      Dbg_Printf(1, "LM: PL_WritePort:: Page=%u;", unsigned(s.stream.pageNumber));
      break;
    }
    total += took;
    Sleep(20);
  }
  if (total < span.bytes) {
    // Only part went: what follows is offered again and parsed from the state before it.
    s.stream = before;
    NoteTaken(s.stream, span, total);
    if (total) {
      s.midSpan = true;
      s.bytesSinceBoundary += total;
    }
  } else {
    NoteTaken(s.stream, span, total);
    s.midSpan = false;
    s.bytesSinceBoundary = span.boundary ? 0 : s.bytesSinceBoundary + total;
  }
  *written = skipped + total;
  return TRUE;
}

int PL_EndDocPort(PortRecord* port) {
  MonitorState& s = g_state;
  if (s.deviceCancel != 0 || !s.stream.jobOpen) {
    s.stream.jobOpen = false;
    WriteIni(kJobInfo, "JobCancel", "0");
  } else {
    Dbg_Printf(1, "LM PL_EndDocPort:: do abort job.");
    DWORD written = 0;
    // Cut off right after a record: its padding goes first.
    if (const DWORD padding = RecordPaddingOwed()) LM_WriteToPort(port, s.zeros, padding, &written);
    if (s.stream.raw) {
      static const BYTE filler[kAbortFillerPiece] = {};
      DWORD owed = s.stream.rasterOwed;
      while (owed > 0) {
        const DWORD piece = std::min(owed, kAbortFillerPiece);
        DWORD took = 0;
        if (!port->portMonitor.pfnWritePort(port->monitorHandle, const_cast<LPBYTE>(filler), piece,
                                            &took))
          took = 0;
        if (took == 0) break;
        owed -= std::min(took, piece);
        Sleep(5);
      }
      s.stream.rasterOwed = 0;
      LM_WritePadded(port, kRasterEnd, sizeof kRasterEnd, &written);
      LM_WritePadded(port, s.zeros, 0, &written);
    } else if (s.portType == kLptPort && port->portMonitor.pfnGetPrinterDataFromPort) {
      BYTE reply[1024];
      DWORD returned = 0;
      auto ask = [&] {
        return port->portMonitor.pfnGetPrinterDataFromPort(
            port->monitorHandle, IOCTL_PAR_QUERY_DEVICE_ID, nullptr, nullptr, 0,
            reinterpret_cast<LPWSTR>(reply), sizeof reply, &returned);
      };
      if (!ask()) ask();
    } else if (s.portType == kUsbPort) {
      DWORD returned = 0;
      LM_PortIoControl(port, IOCTL_USBPRINT_VENDOR_SET_COMMAND, 1, nullptr, 0, &returned);
    }
    LM_WritePadded(port, kAbortJobCmd, sizeof kAbortJobCmd, &written);
    LM_WriteToPort(port, kPjlTrailer, sizeof kPjlTrailer, &written);
    WriteIni(kJobInfo, "JobCancel", "1");
    s.stream.jobOpen = false;
  }
  WriteIni(kJobInfo, "LMRun", "0");
  WriteIni(kJobInfo, "JobID", "0");
  WriteIni(kJobInfo, "PageNo", "0");
  WriteIni(kPrinterInfo, "Message", "0");
  WriteIni(kPrinterInfo, "Status", "0");
  s.stream.lastCommand = 0;
  if (s.closeDisplay) LM_CloseSM(0);
  return 1;
}

}  // namespace lm
