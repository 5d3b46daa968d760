// The monitor table and the port and job records: one job between StartDocPort and EndDocPort
// at a time, on any port and in any process.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "drvcommon/debug.h"
#include "monitor/language_monitor.h"
#include "platform/export_guard.h"
#include "platform/root.h"
#include "win/spooler.h"
#include "win/sync.h"

namespace lm {
namespace {

CRITICAL_SECTION g_lock;
std::atomic<bool> g_attached{false};
PortRecord* g_ports = nullptr;  // newest first

constexpr DWORD kBusyPollMs = 500;

// The busy flag. Every process that prints through this module writes the one status record
// of RQ77Mx.ini, which speaks of one job at a time, so the flag is one word for all of them:
// a data section shared by the processes that load the module. It holds the id of the process
// whose job is between StartDocPort and EndDocPort (0: none); a process that ended while its
// job held it leaves it to the next. Without the section the flag is this process's own.
class BusyFlag {
 public:
  // Test and set as one step: true when the flag was free and is now this process's.
  bool TryTake() {
    std::lock_guard<std::mutex> hold(mutex_);
    const std::uint32_t me = GetCurrentProcessId();
    if (std::uint32_t* word = Word()) {
      std::atomic_ref<std::uint32_t> owner(*word);
      std::uint32_t seen = 0;
      const bool taken =
          owner.compare_exchange_strong(seen, me) ||
          (seen != me && !platform::ProcessAlive(seen) && owner.compare_exchange_strong(seen, me));
      held_ = held_ || taken;  // a job of this process may hold it already
      return taken;
    }
    const bool taken = InterlockedExchange(&local_, 1) == 0;
    held_ = held_ || taken;
    return taken;
  }
  void Release() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (section_ && section_->data()) {
      std::uint32_t me = GetCurrentProcessId();
      std::atomic_ref<std::uint32_t>(*static_cast<std::uint32_t*>(section_->data()))
          .compare_exchange_strong(me, 0);
    }
    InterlockedExchange(&local_, 0);
    held_ = false;
  }

 private:
  // The shared word of the current root, attached once; a new root (tests) attaches anew
  // while this process holds nothing.
  std::uint32_t* Word() {
    const std::string root = platform::Root();
    if (!section_ || (root != root_ && !held_)) {
      section_.reset();
      section_ = std::make_unique<platform::SharedSection>("qv390blm.busy", sizeof(std::uint32_t));
      root_ = root;
    }
    return static_cast<std::uint32_t*>(section_->data());
  }

  std::mutex mutex_;
  std::unique_ptr<platform::SharedSection> section_;
  std::string root_;
  bool held_ = false;
  volatile LONG local_ = 0;
};

BusyFlag& Busy() {
  static BusyFlag* flag = new BusyFlag;  // lives as long as the module
  return *flag;
}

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
  Busy().Release();
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

BOOL OpenPortEx(LPWSTR portName, LPWSTR printerName, PHANDLE handle, MONITOR* portMonitor) {
  return platform::Guarded<BOOL>(FALSE, [&]() -> BOOL {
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
  });
}

// Runs one step of giving back what a StartDocPort that threw had taken; a throw of its own
// must not keep the rest, the busy word above all, from being given back.
template <class Step>
void GiveBack(Step&& step) noexcept {
  try {
    step();
  } catch (...) {
    Dbg_Printf(1, "PJLMonStartDocPort - a step of giving back the job threw");
  }
}

BOOL StartDocPort(HANDLE handle, LPWSTR printerName, DWORD jobId, DWORD level, LPBYTE docInfo) {
  return platform::Guarded<BOOL>(FALSE, [&]() -> BOOL {
    Dbg_Printf(1, "PJLMonStartDocPort");
    while (!Busy().TryTake()) Sleep(kBusyPollMs);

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
    // From here the busy word and the port are this job's: a throw gives back each thing taken
    // so far, the port monitor's document and the job's status records ended as at EndDocPort,
    // and the word last, so that the next job finds the records already reset.
    JobRecord* job = nullptr;
    bool portStarted = false, gateStarted = false;
    try {
      job = new JobRecord;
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
      portStarted = true;
      gateStarted = true;
      PL_StartDocPort(port, printerName, jobId, 2, docInfo);
      platform::FaultPoint("qv390blm.StartDocPort");
      // The job's report at EndDocPort needs a printer handle of the monitor's own.
      HANDLE printer = nullptr;
      if (!OpenPrinterW(printerName, &printer, nullptr)) printer = nullptr;
      job->printer = printer;
      job->jobId = jobId;
      job->flags = kJobPrinting;
      job->tick = GetTickCount();
    } catch (...) {
      if (gateStarted) GiveBack([&] { PL_EndDocPort(port); });
      if (portStarted && port->portMonitor.pfnEndDocPort)
        GiveBack([&] { port->portMonitor.pfnEndDocPort(port->monitorHandle); });
      if (job) GiveBack([&] { FreeJob(job); });
      port->flags &= ~kPortDocument;
      ReleaseBusy();
      throw;
    }
    EnterCriticalSection(&g_lock);
    job->next = port->jobs;
    port->jobs = job;
    LeaveCriticalSection(&g_lock);
    WaitForSingleObject(port->event, INFINITE);
    return TRUE;
  });
}

BOOL WritePort(HANDLE handle, LPBYTE buffer, DWORD size, LPDWORD written) {
  return platform::Guarded<BOOL>(FALSE, [&]() -> BOOL {
    PortRecord* port = FindPort(handle);
    if (!port || !written || (!buffer && size)) return Fail(ERROR_INVALID_PARAMETER);
    return PL_WritePort(port, buffer, size, written) ? TRUE : FALSE;
  });
}

BOOL ReadPort(HANDLE handle, LPBYTE buffer, DWORD size, LPDWORD read) {
  return platform::Guarded<BOOL>(FALSE, [&]() -> BOOL {
    Dbg_Printf(1, "PJLMonReadPort");
    PortRecord* port = FindPort(handle);
    if (!port) {
      Dbg_Printf(1, "ReadPort ERROR_INVALID_PARAMETER");
      return Fail(ERROR_INVALID_PARAMETER);
    }
    return port->portMonitor.pfnReadPort(port->monitorHandle, buffer, size, read);
  });
}

BOOL EndDocPort(HANDLE handle) {
  return platform::Guarded<BOOL>(FALSE, [&]() -> BOOL {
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
  });
}

BOOL ClosePort(HANDLE handle) {
  return platform::Guarded<BOOL>(FALSE, [&]() -> BOOL {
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
  });
}

BOOL GetPrinterDataFromPort(HANDLE handle, DWORD controlId, LPWSTR valueName, LPWSTR in,
                            DWORD inSize, LPWSTR out, DWORD outSize, LPDWORD returned) {
  return platform::Guarded<BOOL>(FALSE, [&]() -> BOOL {
    Dbg_Printf(1, "PJLMonGetPrinterDataFromPort");
    PortRecord* port = FindPort(handle);
    if (!port || controlId == 0 || !port->portMonitor.pfnGetPrinterDataFromPort)
      return Fail(ERROR_INVALID_PARAMETER);
    return port->portMonitor.pfnGetPrinterDataFromPort(port->monitorHandle, controlId, valueName,
                                                       in, inSize, out, outSize, returned);
  });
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
  return platform::Guarded<BOOL>(FALSE, [&]() -> BOOL {
    lm::ProcessAttach();
    Dbg_Printf(1, "InitializePrintMonitor");
    if (!registryRoot || !*registryRoot || !monitor) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    *monitor = lm::kTable;
    return TRUE;
  });
}
