// The language monitor's slot: named ports, printers that spool to a monitor module, and the
// thread per job that hands the spool file to the monitor over the spooler's own port-monitor
// table.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal.h"
#include "platform/clock.h"
#include "platform/last_error.h"
#include "platform/regular_file.h"
#include "platform/root.h"
#include "win/base.h"
#include "win/spooler.h"
#include "win/winsplp.h"

namespace platform {

bool PrintPort::Control(DWORD, const BYTE*, DWORD, BYTE*, DWORD, DWORD* returned) {
  if (returned) *returned = 0;
  SetLastError(ERROR_INVALID_FUNCTION);
  return false;
}

}  // namespace platform

namespace {

using platform::PrintPort;

constexpr DWORD kDespoolRead = 4096;

std::u16string Folded(std::u16string name) {
  for (char16_t& c : name)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return name;
}

// ---- The spooler's port-monitor table over its ports ----------------------------

struct PortHandle {
  std::unique_ptr<PrintPort> port;
};

BOOL PmOpenPort(LPWSTR name, PHANDLE handle) {
  if (!name || !handle) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::unique_ptr<PrintPort> port = platform::OpenPort(name);
  if (!port) return FALSE;
  *handle = new PortHandle{std::move(port)};
  return TRUE;
}

BOOL PmStartDocPort(HANDLE handle, LPWSTR, DWORD jobId, DWORD, LPBYTE docInfo) {
  auto* h = static_cast<PortHandle*>(handle);
  std::u16string docName;
  if (docInfo) {
    DOC_INFO_2W info;
    std::memcpy(&info, docInfo, sizeof info);
    for (size_t i = 0; info.pDocName && info.pDocName[i] && i < 1024; ++i)
      docName.push_back(info.pDocName[i]);
  }
  return h->port->StartDoc(jobId, docName) ? TRUE : FALSE;
}

BOOL PmWritePort(HANDLE handle, LPBYTE buffer, DWORD size, LPDWORD written) {
  return static_cast<PortHandle*>(handle)->port->Write(buffer, size, written) ? TRUE : FALSE;
}

BOOL PmReadPort(HANDLE, LPBYTE, DWORD, LPDWORD read) {
  *read = 0;  // the ports send nothing back on their data channel
  return TRUE;
}

BOOL PmEndDocPort(HANDLE handle) {
  return static_cast<PortHandle*>(handle)->port->EndDoc() ? TRUE : FALSE;
}

BOOL PmClosePort(HANDLE handle) {
  delete static_cast<PortHandle*>(handle);
  return TRUE;
}

BOOL PmGetPrinterDataFromPort(HANDLE handle, DWORD controlId, LPWSTR, LPWSTR in, DWORD inSize,
                              LPWSTR out, DWORD outSize, LPDWORD returned) {
  DWORD got = 0;
  const bool ok = static_cast<PortHandle*>(handle)->port->Control(
      controlId, reinterpret_cast<const BYTE*>(in), inSize, reinterpret_cast<BYTE*>(out), outSize,
      &got);
  if (returned) *returned = got;
  return ok ? TRUE : FALSE;
}

MONITOR PortMonitorTable() {
  MONITOR m{};
  m.pfnOpenPort = PmOpenPort;
  m.pfnStartDocPort = PmStartDocPort;
  m.pfnWritePort = PmWritePort;
  m.pfnReadPort = PmReadPort;
  m.pfnEndDocPort = PmEndDocPort;
  m.pfnClosePort = PmClosePort;
  m.pfnGetPrinterDataFromPort = PmGetPrinterDataFromPort;
  return m;
}

// ---- Spooling and despooling ------------------------------------------------------

// One document on its way: written to the spool file by the application, read from it by
// the despool thread.
struct DespoolJob {
  std::u16string printer;
  std::u16string port;
  DWORD jobId = 0;
  std::u16string docName;
  MONITOR monitor{};
  int fd = -1;
  std::mutex lock;
  std::condition_variable changed;
  std::uint64_t size = 0;  // spooled so far
  bool closed = false;     // the application ended the document
  bool cancelled = false;
  bool done = false;
  bool finished = false;  // the despool is over: the spool file is closed
};

std::mutex g_despoolLock;
std::condition_variable g_idle;
std::vector<std::shared_ptr<DespoolJob>> g_running;

// Spool files are private and unnamed: nobody else reads or replaces them.
int SpoolFile() {
  const std::string dir = platform::RootPath("spool");
  if (dir.empty()) return -1;
  ::mkdir(dir.c_str(), 0700);
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = dir + "/job-XXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

enum class HandOverEnd { kDone, kRestart, kFailed };

// Hands the spool file to the monitor from `at` = 0 until it is done, the job is cancelled, a
// restart asks for the document again from its first byte, or the monitor refuses a write (the
// port's write failed, as it does once a printer took nothing for the port time-out). A monitor
// that takes nothing for now is offered the bytes again for as long as it likes: it holds the
// job back while the device reports itself not ready (out of paper, say), which is no fault.
HandOverEnd HandOver(DespoolJob& job, HANDLE port) {
  using platform::spooler_detail::TakeJobControl;
  std::vector<BYTE> buffer(kDespoolRead);
  std::uint64_t at = 0;
  for (;;) {
    // Controls left by another process (the status monitor) are looked at between offers.
    if (TakeJobControl(job.printer, job.jobId, "cancel")) {
      std::lock_guard<std::mutex> hold(job.lock);
      job.cancelled = true;
    }
    if (TakeJobControl(job.printer, job.jobId, "restart")) return HandOverEnd::kRestart;
    DWORD offer = 0;
    {
      std::unique_lock<std::mutex> hold(job.lock);
      // The untaken rest is offered topped up to a whole read while more may come.
      const auto ready = [&] {
        return job.cancelled || job.closed || job.size - at >= kDespoolRead;
      };
      if (!job.changed.wait_until(
              hold, platform::Deadline::After(platform::kPortRetryMs).RealPoint(), ready))
        continue;
      if (job.cancelled) return HandOverEnd::kDone;
      offer = static_cast<DWORD>(std::min<std::uint64_t>(kDespoolRead, job.size - at));
    }
    if (offer == 0) return HandOverEnd::kDone;
    ssize_t n = ::pread(job.fd, buffer.data(), offer, static_cast<off_t>(at));
    if (n != static_cast<ssize_t>(offer)) return HandOverEnd::kDone;
    DWORD written = 0;
    if (!job.monitor.pfnWritePort(port, buffer.data(), offer, &written))
      return HandOverEnd::kFailed;
    at += std::min(written, offer);
    if (written == 0) Sleep(platform::kPortRetryMs);
  }
}

// Jobs on one port go one after the other, in the order they were started (the monitor opens
// a port for one job at a time). False when the job was cancelled while it waited.
bool WaitForThePort(DespoolJob& job) {
  std::unique_lock<std::mutex> hold(g_despoolLock);
  for (;;) {
    bool first = true;
    for (const auto& other : g_running) {
      if (other.get() == &job) break;
      if (Folded(other->port) == Folded(job.port)) first = false;
    }
    if (first) return true;
    if (job.cancelled) return false;
    hold.unlock();
    if (platform::spooler_detail::TakeJobControl(job.printer, job.jobId, "cancel")) return false;
    hold.lock();
    g_idle.wait_until(hold, platform::Deadline::After(platform::kPortRetryMs).RealPoint());
  }
}

// A job the monitor could not take (its port, its document or a write refused) waits, listed
// in error, for a restart, which tries the monitor again, or a cancel. True for a restart.
bool WaitForRestart(DespoolJob& job) {
  using platform::spooler_detail::TakeJobControl;
  for (;;) {
    if (TakeJobControl(job.printer, job.jobId, "cancel")) return false;
    if (TakeJobControl(job.printer, job.jobId, "restart")) return true;
    std::unique_lock<std::mutex> hold(job.lock);
    if (job.changed.wait_until(hold, platform::Deadline::After(platform::kPortRetryMs).RealPoint(),
                               [&] { return job.cancelled; }))
      return false;
  }
}

void Despool(std::shared_ptr<DespoolJob> job) {
  using platform::spooler_detail::SetListedJobStatus;
  MONITOR portMonitor = PortMonitorTable();
  std::u16string portName = job->port, printer = job->printer, docName = job->docName;
  DOC_INFO_2W info{docName.data(), nullptr, nullptr, 0, job->jobId};
  while (WaitForThePort(*job)) {
    HANDLE port = nullptr;
    bool refused = true;
    if (job->monitor.pfnOpenPortEx(portName.data(), printer.data(), &port, &portMonitor)) {
      for (bool again = true; again;) {
        again = false;
        refused = !job->monitor.pfnStartDocPort(port, printer.data(), job->jobId, 2,
                                                reinterpret_cast<LPBYTE>(&info));
        if (refused) break;
        const HandOverEnd end = HandOver(*job, port);
        again = end == HandOverEnd::kRestart;
        refused = end == HandOverEnd::kFailed;
        // Shown in error at once: ending the document at a printer that does not answer may
        // take the monitor a while.
        if (refused) SetListedJobStatus(printer, job->jobId, JOB_STATUS_ERROR);
        job->monitor.pfnEndDocPort(port);
      }
      job->monitor.pfnClosePort(port);
    }
    if (!refused) break;
    // The application was told the document was printed: the job is kept, and shown in error.
    SetListedJobStatus(printer, job->jobId, JOB_STATUS_ERROR);
    if (!WaitForRestart(*job)) break;
    SetListedJobStatus(printer, job->jobId, JOB_STATUS_PRINTING);
  }
  {
    // The application may still be writing: its further writes fail as cancelled.
    std::lock_guard<std::mutex> hold(job->lock);
    job->finished = true;
    ::close(job->fd);
    job->fd = -1;
  }
  platform::spooler_detail::UnlistJob(job->printer, job->jobId);
  std::lock_guard<std::mutex> hold(g_despoolLock);
  job->done = true;
  std::erase(g_running, job);
  g_idle.notify_all();
}

// What the application writes to: the spool file of one document.
class SpoolingPort : public PrintPort {
 public:
  SpoolingPort(std::u16string printer, std::u16string port, const MONITOR& monitor) {
    job_ = std::make_shared<DespoolJob>();
    job_->printer = std::move(printer);
    job_->port = std::move(port);
    job_->monitor = monitor;
  }
  ~SpoolingPort() override { Close(); }

  bool StartDoc(DWORD jobId, const std::u16string& docName) override {
    job_->jobId = jobId;
    job_->docName = docName;
    job_->fd = SpoolFile();
    if (job_->fd < 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    {
      std::lock_guard<std::mutex> hold(g_despoolLock);
      g_running.push_back(job_);
    }
    std::thread(Despool, job_).detach();
    return true;
  }
  bool Write(const BYTE* data, DWORD size, DWORD* written) override {
    *written = 0;
    std::lock_guard<std::mutex> hold(job_->lock);
    if (job_->cancelled || job_->finished) {
      SetLastError(ERROR_PRINT_CANCELLED);
      return false;
    }
    // What went through before a failure counts: the job holds it, and the caller is told.
    std::size_t put = 0;
    const int err =
        platform::WriteAllAt(job_->fd, data, size, static_cast<off_t>(job_->size), &put);
    job_->size += put;
    *written = static_cast<DWORD>(put);
    if (err != 0) {
      SetLastError(platform::WriteErrorFromErrno(err));
      return false;
    }
    job_->changed.notify_all();
    return true;
  }
  bool EndDoc() override {
    Close();
    return true;
  }

 private:
  void Close() {
    std::lock_guard<std::mutex> hold(job_->lock);
    job_->closed = true;
    job_->changed.notify_all();
  }
  std::shared_ptr<DespoolJob> job_;
};

std::mutex g_modulesLock;
std::map<std::u16string, MONITOR> g_tables;

}  // namespace

namespace platform::spooler_detail {

void CancelDespool(const std::u16string& printer, DWORD jobId) {
  std::lock_guard<std::mutex> hold(g_despoolLock);
  for (auto& job : g_running)
    if (job->jobId == jobId && Folded(job->printer) == Folded(printer)) {
      std::lock_guard<std::mutex> holdJob(job->lock);
      job->cancelled = true;
      job->changed.notify_all();
    }
  g_idle.notify_all();
}

}  // namespace platform::spooler_detail

namespace platform {

bool SetPrinterMonitor(const std::u16string& printer, const std::string& modulePath) {
  if (modulePath.empty()) {
    SetLanguageMonitor(printer, nullptr);
    return true;
  }
  HMODULE module = LoadLibraryA(modulePath.c_str());
  if (!module) return false;
  auto init = reinterpret_cast<PFN_INITIALIZE_MONITOR_EX>(
      reinterpret_cast<void*>(GetProcAddress(module, "InitializeMonitorEx")));
  MONITOR table{};
  char16_t root[] = u"System\\CurrentControlSet\\Control\\Print\\Monitors\\MFP";
  if (!init || !init(root, &table) || !table.pfnOpenPortEx || !table.pfnStartDocPort ||
      !table.pfnWritePort || !table.pfnEndDocPort || !table.pfnClosePort) {
    SetLastError(ERROR_INVALID_PRINT_MONITOR);
    return false;
  }
  // The module stays loaded for the process: jobs may still run through it.
  {
    std::lock_guard<std::mutex> hold(g_modulesLock);
    g_tables[Folded(printer)] = table;
  }
  SetLanguageMonitor(printer, [table](const std::u16string& name, std::unique_ptr<PrintPort>) {
    return std::make_unique<SpoolingPort>(name, GetPrinterPort(name), table);
  });
  return true;
}

bool WaitForPrinterIdle(const std::u16string& printer, DWORD timeoutMs) {
  const Deadline deadline = Deadline::After(timeoutMs);
  std::unique_lock<std::mutex> hold(g_despoolLock);
  auto busy = [&] {
    for (auto& job : g_running)
      if (Folded(job->printer) == Folded(printer)) return true;
    return false;
  };
  while (busy()) {
    if (deadline.Passed()) return false;
    g_idle.wait_until(hold, std::min(deadline.RealPoint(), std::chrono::steady_clock::now() +
                                                               std::chrono::milliseconds(50)));
  }
  return true;
}

}  // namespace platform
