// The monitor table and the port and job records: one job between StartDocPort and EndDocPort
// at a time, on any port.
#include <atomic>
#include <cstring>

#include "drvcommon/debug.h"
#include "monitor/language_monitor.h"
#include "win/spooler.h"

namespace lm {
namespace {

CRITICAL_SECTION g_lock;
std::atomic<bool> g_attached{false};
PortRecord* g_ports = nullptr;  // newest first
volatile LONG g_busy = 0;

constexpr DWORD kBusyPollMs = 500;

// The record behind a handle, when it is one of ours (looked up, never trusted).
PortRecord* FindPort(HANDLE handle) {
  if (!handle) return nullptr;
  EnterCriticalSection(&g_lock);
  PortRecord* found = nullptr;
  for (PortRecord* p = g_ports; p; p = p->next)
    if (p == handle && p->tag == kPortTag) found = p;
  LeaveCriticalSection(&g_lock);
  return found;
}

bool SameNameFolded(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

void Unlink(PortRecord* port) {
  for (PortRecord** link = &g_ports; *link; link = &(*link)->next)
    if (*link == port) {
      *link = port->next;
      return;
    }
}

void FreeJob(JobRecord* job) {
  if (job->printer) ClosePrinter(job->printer);
  delete job;
}

void ReleaseBusy() {
  InterlockedExchange(&g_busy, 0);
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

BOOL OpenPortEx(LPWSTR portName, LPWSTR printerName, PHANDLE handle, MONITOR* portMonitor) {
  (void)printerName;
  Dbg_Printf(1, "PJLMonOpenPortEx");
  if (!portMonitor || !portMonitor->pfnOpenPort || !portMonitor->pfnStartDocPort ||
      !portMonitor->pfnWritePort || !portMonitor->pfnReadPort || !portMonitor->pfnClosePort) {
    Dbg_Printf(1, "PjlMon: Invalid port monitors passed to OpenPortEx");
    return Fail(ERROR_INVALID_PRINT_MONITOR);
  }
  if (!portName || !*portName || !handle) return Fail(ERROR_INVALID_PARAMETER);
  std::u16string name(portName);
  auto* port = new PortRecord;
  port->name = name;
  EnterCriticalSection(&g_lock);
  for (PortRecord* p = g_ports; p; p = p->next)
    if (SameNameFolded(p->name, name)) {
      LeaveCriticalSection(&g_lock);
      delete port;
      Dbg_Printf(1, "PjlMon: ERROR_BUSY");
      return Fail(ERROR_BUSY);
    }
  port->next = g_ports;
  g_ports = port;
  LeaveCriticalSection(&g_lock);

  port->event = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  if (port->event && portMonitor->pfnOpenPort(portName, &port->monitorHandle)) {
    port->portMonitor = *portMonitor;
    *handle = port;
    return TRUE;
  }
  // A refused port leaves no record behind: the name can be opened again.
  const DWORD error = GetLastError();
  Dbg_Printf(1, "PjlMon: OpenPort Failed");
  EnterCriticalSection(&g_lock);
  Unlink(port);
  LeaveCriticalSection(&g_lock);
  if (port->event) CloseHandle(port->event);
  delete port;
  SetLastError(error);
  return FALSE;
}

BOOL StartDocPort(HANDLE handle, LPWSTR printerName, DWORD jobId, DWORD level, LPBYTE docInfo) {
  Dbg_Printf(1, "PJLMonStartDocPort");
  while (InterlockedExchange(&g_busy, 1) != 0) Sleep(kBusyPollMs);

  PortRecord* port = FindPort(handle);
  if (!port || !docInfo || !printerName || !*printerName) {
    ReleaseBusy();
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (level != 2) {
    ReleaseBusy();
    return Fail(ERROR_INVALID_LEVEL);
  }
  if (port->flags & kPortDocument) {
    ReleaseBusy();
    return Fail(ERROR_BUSY);
  }
  auto* job = new JobRecord;
  port->flags |= kPortDocument;
  if (!port->portMonitor.pfnStartDocPort(port->monitorHandle, printerName, jobId, 2, docInfo)) {
    const DWORD error = GetLastError();
    port->flags &= ~kPortDocument;
    Dbg_Printf(1, "PJLMonStartDocPort - (pfnStartDocPort) ERR %u", unsigned(error));
    ReleaseBusy();
    delete job;
    SetLastError(error);
    return FALSE;
  }
  PL_StartDocPort(port, printerName, jobId, 2, docInfo);
  // The job's report at EndDocPort needs a printer handle of the monitor's own.
  HANDLE printer = nullptr;
  if (!OpenPrinterW(printerName, &printer, nullptr)) printer = nullptr;
  job->printer = printer;
  job->jobId = jobId;
  job->flags = kJobPrinting;
  job->tick = GetTickCount();
  EnterCriticalSection(&g_lock);
  job->next = port->jobs;
  port->jobs = job;
  LeaveCriticalSection(&g_lock);
  WaitForSingleObject(port->event, INFINITE);
  return TRUE;
}

BOOL WritePort(HANDLE handle, LPBYTE buffer, DWORD size, LPDWORD written) {
  PortRecord* port = FindPort(handle);
  if (!port || !written || (!buffer && size)) return Fail(ERROR_INVALID_PARAMETER);
  return PL_WritePort(port, buffer, size, written) ? TRUE : FALSE;
}

BOOL ReadPort(HANDLE handle, LPBYTE buffer, DWORD size, LPDWORD read) {
  Dbg_Printf(1, "PJLMonReadPort");
  PortRecord* port = FindPort(handle);
  if (!port) {
    Dbg_Printf(1, "ReadPort ERROR_INVALID_PARAMETER");
    return Fail(ERROR_INVALID_PARAMETER);
  }
  return port->portMonitor.pfnReadPort(port->monitorHandle, buffer, size, read);
}

BOOL EndDocPort(HANDLE handle) {
  Dbg_Printf(1, "PJLMonEndDocPort");
  PortRecord* port = FindPort(handle);
  // A stray handle must not end the job that holds the busy flag.
  if (!port) return Fail(ERROR_INVALID_PARAMETER);
  PL_EndDocPort(port);
  if (!port->jobs) Dbg_Printf(1, "No jobs?");
  if (port->portMonitor.pfnEndDocPort) port->portMonitor.pfnEndDocPort(port->monitorHandle);

  EnterCriticalSection(&g_lock);
  JobRecord* jobs = port->jobs;
  port->jobs = nullptr;
  LeaveCriticalSection(&g_lock);
  while (jobs) {
    JobRecord* next = jobs->next;
    if (jobs->printer)
      SetJobA(jobs->printer, jobs->jobId, 0, nullptr, JOB_CONTROL_LAST_PAGE_EJECTED);
    FreeJob(jobs);
    jobs = next;
  }
  const bool hadDocument = port->flags & kPortDocument;
  port->flags &= ~kPortDocument;
  SetEvent(port->event);
  if (hadDocument) ReleaseBusy();
  return TRUE;
}

BOOL ClosePort(HANDLE handle) {
  Dbg_Printf(1, "PJLMonClosePort");
  PortRecord* port = FindPort(handle);
  if (!port) return Fail(ERROR_INVALID_PARAMETER);
  const bool hadDocument = port->flags & kPortDocument;
  port->flags &= ~kPortDocument;
  if (port->portMonitor.pfnClosePort) port->portMonitor.pfnClosePort(port->monitorHandle);
  EnterCriticalSection(&g_lock);
  Unlink(port);
  port->tag = 0;
  JobRecord* jobs = port->jobs;
  port->jobs = nullptr;
  LeaveCriticalSection(&g_lock);
  while (jobs) {
    JobRecord* next = jobs->next;
    FreeJob(jobs);
    jobs = next;
  }
  CloseHandle(port->event);
  delete port;
  // A port closed in the middle of a document ends that document's hold on the monitor.
  if (hadDocument) ReleaseBusy();
  return TRUE;
}

BOOL GetPrinterDataFromPort(HANDLE handle, DWORD controlId, LPWSTR valueName, LPWSTR in,
                            DWORD inSize, LPWSTR out, DWORD outSize, LPDWORD returned) {
  Dbg_Printf(1, "PJLMonGetPrinterDataFromPort");
  PortRecord* port = FindPort(handle);
  if (!port || controlId == 0 || !port->portMonitor.pfnGetPrinterDataFromPort)
    return Fail(ERROR_INVALID_PARAMETER);
  return port->portMonitor.pfnGetPrinterDataFromPort(port->monitorHandle, controlId, valueName, in,
                                                     inSize, out, outSize, returned);
}

// Windows 9x order; the entries this monitor does not offer are null.
const MONITOR kTable = {nullptr,   nullptr,  OpenPortEx, StartDocPort,
                        WritePort, ReadPort, EndDocPort, ClosePort,
                        nullptr,   nullptr,  nullptr,    GetPrinterDataFromPort,
                        nullptr};

}  // namespace

void ProcessAttach() {
  bool expected = false;
  if (!g_attached.compare_exchange_strong(expected, true)) return;
  InitializeCriticalSection(&g_lock);
  LM_Initialize();
  Dbg_Printf(1, "LM DLL_PROCESS_ATTACH");
}

}  // namespace lm

BOOL InitializeMonitorEx(LPWSTR registryRoot, LPMONITOR monitor) {
  lm::ProcessAttach();
  Dbg_Printf(1, "InitializePrintMonitor");
  if (!registryRoot || !*registryRoot || !monitor) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *monitor = lm::kTable;
  return TRUE;
}
