// The spooler's job path: documents, pages and WritePrinter on a printer handle; the
// ports behind a printer (a file, or the simulated device's printer port); printer data.
// Store, beside the printer's folder of spooler.cpp:
//   <printer folder>/port              the port name, UTF-16
//   <printer folder>/data/<hex name>   one printer-data value: type (u32 LE), then the data
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal.h"
#include "platform/last_error.h"
#include "platform/local_socket.h"
#include "platform/regular_file.h"
#include "platform/clock.h"
#include "platform/root.h"
#include "platform/utf8.h"
#include "platform/writer_temp.h"
#include "win/base.h"
#include "win/printer_info.h"
#include "win/spooler.h"

namespace {

using platform::PrintPort;

bool StartsWithFolded(const std::u16string& s, const char* prefix) {
  size_t n = std::strlen(prefix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char16_t c = s[i];
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    if (c != static_cast<unsigned char>(prefix[i])) return false;
  }
  return true;
}

// Writes all of `data`: false with errno set (EIO for a write that took nothing).
bool WriteWhole(int fd, const void* data, size_t size) {
  errno = platform::WriteAll(fd, data, size);
  return errno == 0;
}

}  // namespace

namespace platform::spooler_detail {

// Replaces a small file of the store by a writer's temporary of its own beside it
// (platform/writer_temp.h), flushed, renamed over it, the folder flushed after; what killed
// writers of the file left goes first.
bool StoreFile(const std::string& path, const void* data, size_t size) {
  platform::RemoveDeadWriterTempsOf(path);
  platform::WriterTemp temp;
  if (!temp.Create(path)) {
    SetLastError(platform::WriteErrorFromErrno(errno, path));
    return false;
  }
  // The first step that fails gives the reason (a full disk, a file-size limit); the temporary
  // goes with `temp`.
  if (!WriteWhole(temp.Descriptor(), data, size) || !temp.Replace(path) || !temp.Close()) {
    SetLastError(platform::WriteErrorFromErrno(errno));
    return false;
  }
  return true;
}

bool LoadFile(const std::string& path, std::vector<BYTE>* out, size_t limit) {
  int fd = platform::OpenRegularFile(path, O_RDONLY | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) > limit) {
    ::close(fd);
    return false;
  }
  out->resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < out->size()) {
    ssize_t n = ::read(fd, out->data() + got, out->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  out->resize(got);
  return true;
}

StoreLock::StoreLock() {
  const std::string dir = SpoolFolder();
  ::mkdir(dir.c_str(), 0700);
  fd_ = platform::OpenRegularFile(dir + "/store.lock", O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
  if (fd_ < 0) return;
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
}

StoreLock::~StoreLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the only descriptor releases the lock
}

}  // namespace platform::spooler_detail

namespace {

using platform::spooler_detail::LoadFile;
using platform::spooler_detail::StoreFile;

// ---- Ports ----------------------------------------------------------------------

class FilePort : public PrintPort {
 public:
  explicit FilePort(std::string path) : path_(std::move(path)) {}
  ~FilePort() override {
    if (fd_ >= 0) ::close(fd_);
  }
  bool StartDoc(DWORD, const std::u16string&) override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = platform::OpenRegularFile(path_, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    if (fd_ < 0) SetLastError(ERROR_ACCESS_DENIED);
    return fd_ >= 0;
  }
  bool Write(const BYTE* data, DWORD size, DWORD* written) override {
    *written = 0;
    if (fd_ < 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    if (!WriteWhole(fd_, data, size)) {
      SetLastError(platform::WriteErrorFromErrno(errno));
      return false;
    }
    *written = size;
    return true;
  }
  bool EndDoc() override {
    if (fd_ < 0) return false;
    bool ok = ::close(fd_) == 0;
    if (!ok) SetLastError(platform::WriteErrorFromErrno(errno));
    fd_ = -1;
    return ok;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// The simulated device's printer port over a Unix socket: the document is streamed,
// the end of the document is the end of our sending side, and the device answers one
// line ("ok ..." when it took the document) before it closes. Every wait on the device
// is bounded by the port time-out on the platform clock, counted from the last time
// the device took or sent a byte: a device that stops answering fails the document
// with ERROR_TIMEOUT instead of holding the job for ever.
class DevsimPort : public PrintPort {
 public:
  explicit DevsimPort(std::string path) : path_(std::move(path)) {}
  ~DevsimPort() override {
    if (fd_ >= 0) ::close(fd_);
  }
  bool StartDoc(DWORD, const std::u16string&) override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    int folderFd = -1;
    if (fd_ < 0 || !platform::local_socket::AddressOf(path_, &address, &folderFd))
      return Fail(ERROR_BAD_NETPATH_CODE);
    // A device whose queue of connections is full is asked again until the time-out.
    const platform::Deadline deadline = platform::Deadline::After(platform::PortTimeout());
    bool connected = true;
    while (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      if ((errno != EAGAIN && errno != EINTR) || deadline.Passed()) {
        connected = false;
        break;
      }
      Sleep(platform::kPortRetryMs);
    }
    if (folderFd >= 0) ::close(folderFd);
    if (!connected) return Fail(ERROR_NOT_READY);
    // Only a device served by this user may take our documents.
    if (!platform::local_socket::PeerIsSameUser(fd_)) return Fail(ERROR_ACCESS_DENIED);
    return true;
  }
  bool Write(const BYTE* data, DWORD size, DWORD* written) override {
    *written = 0;
    if (fd_ < 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    size_t sent = 0;
    platform::Deadline deadline = platform::Deadline::After(platform::PortTimeout());
    while (sent < size) {
      ssize_t n = ::send(fd_, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<size_t>(n);
        deadline = platform::Deadline::After(platform::PortTimeout());
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!Wait(POLLOUT, deadline)) return Fail(ERROR_TIMEOUT);
        continue;
      }
      return Fail(ERROR_WRITE_FAULT);
    }
    *written = static_cast<DWORD>(sent);
    return true;
  }
  // The device's control socket beside the port: the status query (vendor read) and the
  // vendor write, one request per connection.
  bool Control(DWORD code, const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize,
               DWORD* returned) override {
    *returned = 0;
    std::string request;
    if (code == 0x22003C) {
      request = "STATUS\n";
    } else if (code == 0x220038) {
      request = "VENDOR " + std::to_string(in && inSize ? in[0] : 0) + "\n";
    } else {
      SetLastError(ERROR_INVALID_FUNCTION);
      return false;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    int folderFd = -1;
    if (fd < 0 || !platform::local_socket::AddressOf(path_ + ".ctl", &address, &folderFd)) {
      if (fd >= 0) ::close(fd);
      SetLastError(ERROR_NOT_READY);
      return false;
    }
    // The device answers one request at a time: while its queue is full the connection is
    // asked again, as the document's is, and the reply is waited for as long.
    const platform::Deadline deadline = platform::Deadline::After(platform::PortTimeout());
    bool connected = true;
    while (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      if ((errno != EAGAIN && errno != EINTR) || deadline.Passed()) {
        connected = false;
        break;
      }
      Sleep(platform::kPortRetryMs);
    }
    if (folderFd >= 0) ::close(folderFd);
    if (!connected || !platform::local_socket::PeerIsSameUser(fd) ||
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
      ::close(fd);
      SetLastError(ERROR_NOT_READY);
      return false;
    }
    // The reply, up to the caller's buffer; the device closes after it. The device reads what
    // it was sent of the document before it answers: on a fast clock its answer takes as long
    // as its reading of the document, which the port's time-out allows for.
    std::string reply;
    char buffer[256];
    while (!deadline.Passed()) {
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, deadline.PollTimeoutMs());
      if (ready < 0 && errno != EINTR) break;
      if (ready <= 0) continue;  // only the deadline decides that the time is up
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (reply.size() < 4096) reply.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    if (reply.empty()) {
      SetLastError(ERROR_NOT_READY);
      return false;
    }
    if (code == 0x22003C) {
      const DWORD n = static_cast<DWORD>(std::min<size_t>(reply.size(), outSize));
      if (n && out) std::memcpy(out, reply.data(), n);
      *returned = out ? n : 0;
    }
    return true;
  }
  bool EndDoc() override {
    if (fd_ < 0) return false;
    ::shutdown(fd_, SHUT_WR);
    std::string reply;
    char buffer[256];
    platform::Deadline deadline = platform::Deadline::After(platform::PortTimeout());
    for (;;) {
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!Wait(POLLIN, deadline)) return Fail(ERROR_TIMEOUT);
        continue;
      }
      if (n <= 0) break;
      deadline = platform::Deadline::After(platform::PortTimeout());
      if (reply.size() < 4096) reply.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd_);
    fd_ = -1;
    // "ok <pages> <faults>": a document in which the device found faults failed.
    unsigned long pages = 0, faults = 1;
    if (std::sscanf(reply.c_str(), "ok %lu %lu", &pages, &faults) != 2 || faults != 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    return true;
  }

 private:
  static constexpr DWORD ERROR_BAD_NETPATH_CODE = 53;
  bool Fail(DWORD error) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    SetLastError(error);
    return false;
  }
  // Waits until the socket is ready for `events`; false once the deadline passed.
  bool Wait(short events, const platform::Deadline& deadline) {
    for (;;) {
      if (deadline.Passed()) return false;
      pollfd p{fd_, events, 0};
      const int r = ::poll(&p, 1, deadline.PollTimeoutMs());
      if (r > 0) return true;
      if (r < 0 && errno != EINTR) return true;  // the next call reports the fault
    }
  }
  std::string path_;
  int fd_ = -1;
};

// ---- Jobs -----------------------------------------------------------------------

struct Job {
  DWORD id = 0;
  std::u16string printer;
  bool spooled = false;  // handed to a language monitor, which ends it after EndDocPrinter
  std::unique_ptr<PrintPort> port;
  bool inPage = false;
  std::atomic<bool> aborted{false};
  std::mutex writing;  // one WritePrinter at a time per document
};

std::mutex g_jobsLock;
std::map<HANDLE, std::shared_ptr<Job>> g_jobs;
std::map<std::u16string, platform::LanguageMonitor> g_monitors;

std::u16string FoldName(const std::u16string& name) {
  std::u16string out = name;
  for (char16_t& c : out)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return out;
}

std::shared_ptr<Job> FindJob(HANDLE printer, bool mustExist) {
  std::u16string name;
  if (!platform::spooler_detail::HandlePrinterName(printer, &name)) return nullptr;
  std::lock_guard<std::mutex> hold(g_jobsLock);
  auto it = g_jobs.find(printer);
  if (it == g_jobs.end()) {
    if (mustExist) SetLastError(ERROR_SPL_NO_STARTDOC);
    return nullptr;
  }
  return it->second;
}

std::string DataPath(const std::string& folder, const std::u16string& valueName) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (char16_t c : FoldName(valueName))
    for (int shift = 12; shift >= 0; shift -= 4) hex.push_back(digits[(c >> shift) & 15]);
  return folder + "/data/" + hex;
}

constexpr size_t kMaxValueName = 255;
constexpr size_t kMaxValueData = 1 << 20;

size_t BoundedLength(LPCWSTR s, size_t limit) {
  size_t n = 0;
  while (n <= limit && s[n]) ++n;
  return n;
}

}  // namespace

namespace platform::spooler_detail {

void DropHandleJob(HANDLE printer) {
  std::shared_ptr<Job> job;
  {
    std::lock_guard<std::mutex> hold(g_jobsLock);
    auto it = g_jobs.find(printer);
    if (it == g_jobs.end()) return;
    job = it->second;
    g_jobs.erase(it);
  }
  job->aborted = true;
  std::lock_guard<std::mutex> hold(job->writing);
  if (job->port) job->port->EndDoc();
  if (!job->spooled) UnlistJob(job->printer, job->id);
}

}  // namespace platform::spooler_detail

namespace platform {

namespace {
std::atomic<DWORD> g_portTimeoutMs{kDefaultPortTimeoutMs};
}  // namespace

void SetPortTimeout(DWORD ms) {
  g_portTimeoutMs = ms;
}

DWORD PortTimeout() {
  return g_portTimeoutMs;
}

std::string PrinterPortSocketPath(const std::string& name) {
  return RuntimePath("printer/" + name);
}

std::unique_ptr<PrintPort> OpenPort(const std::u16string& portName) {
  if (StartsWithFolded(portName, "FILE:") && portName.size() > 5) {
    return std::make_unique<FilePort>(HostPath(Utf8(portName.substr(5))));
  }
  if (StartsWithFolded(portName, "DEVSIM:") && portName.size() > 7) {
    std::string name = Utf8(portName.substr(7));
    // The name becomes a file name: letters, digits, '-' and '_' only.
    for (char c : name) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_';
      if (!ok) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
      }
    }
    return std::make_unique<DevsimPort>(PrinterPortSocketPath(name));
  }
  // A named port stands for one of the kinds above (AddPort checks that).
  if (std::u16string target; spooler_detail::NamedPortTarget(portName, &target))
    return OpenPort(target);
  SetLastError(ERROR_INVALID_NAME);
  return nullptr;
}

bool SetPrinterPort(const std::u16string& printer, const std::u16string& portName) {
  std::string folder = spooler_detail::PrinterFolder(printer);
  if (folder.empty() || portName.empty()) {
    SetLastError(folder.empty() ? ERROR_INVALID_PRINTER_NAME : ERROR_INVALID_PARAMETER);
    return false;
  }
  return StoreFile(folder + "/port", portName.data(), portName.size() * sizeof(char16_t));
}

std::u16string GetPrinterPort(const std::u16string& printer) {
  std::string folder = spooler_detail::PrinterFolder(printer);
  std::vector<BYTE> bytes;
  if (folder.empty() || !LoadFile(folder + "/port", &bytes, 4096)) return {};
  std::u16string port(bytes.size() / 2, u'\0');
  if (!port.empty()) std::memcpy(port.data(), bytes.data(), port.size() * 2);
  return port;
}

void SetLanguageMonitor(const std::u16string& printer, LanguageMonitor monitor) {
  std::lock_guard<std::mutex> hold(g_jobsLock);
  if (monitor)
    g_monitors[FoldName(printer)] = std::move(monitor);
  else
    g_monitors.erase(FoldName(printer));
}

}  // namespace platform

DWORD StartDocPrinterW(HANDLE printer, DWORD level, LPBYTE docInfo) {
  std::u16string name;
  if (!platform::spooler_detail::HandlePrinterName(printer, &name)) return 0;
  if (level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
    return 0;
  }
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return 0;
  }
  std::u16string docName;
  if (docInfo) {
    DOC_INFO_1W info;
    std::memcpy(&info, docInfo, sizeof info);
    if (info.pDocName) docName.assign(info.pDocName, BoundedLength(info.pDocName, 1024));
  }
  {
    std::lock_guard<std::mutex> hold(g_jobsLock);
    if (g_jobs.count(printer)) {
      SetLastError(ERROR_INVALID_PRINTER_STATE);
      return 0;
    }
  }
  std::u16string portName = platform::GetPrinterPort(name);
  if (portName.empty()) {
    SetLastError(ERROR_NOT_READY);
    return 0;
  }
  std::unique_ptr<PrintPort> port = platform::OpenPort(portName);
  if (!port) return 0;
  platform::LanguageMonitor monitor;
  {
    std::lock_guard<std::mutex> hold(g_jobsLock);
    auto it = g_monitors.find(FoldName(name));
    if (it != g_monitors.end()) monitor = it->second;
  }
  if (monitor) {
    port = monitor(name, std::move(port));
    if (!port) {
      SetLastError(ERROR_NOT_READY);
      return 0;
    }
  }
  auto job = std::make_shared<Job>();
  job->id = platform::spooler_detail::NewJobId();
  job->printer = name;
  job->spooled = static_cast<bool>(monitor);
  platform::spooler_detail::ListJob(name, job->id, docName, JOB_STATUS_PRINTING);
  if (!port->StartDoc(job->id, docName)) {
    platform::spooler_detail::UnlistJob(name, job->id);
    return 0;
  }
  job->port = std::move(port);
  std::lock_guard<std::mutex> hold(g_jobsLock);
  if (g_jobs.count(printer)) {
    if (!job->spooled) platform::spooler_detail::UnlistJob(name, job->id);
    SetLastError(ERROR_INVALID_PRINTER_STATE);
    return 0;
  }
  g_jobs[printer] = job;
  return job->id;
}

BOOL StartPagePrinter(HANDLE printer) {
  auto job = FindJob(printer, true);
  if (!job) return FALSE;
  job->inPage = true;
  return TRUE;
}

BOOL EndPagePrinter(HANDLE printer) {
  auto job = FindJob(printer, true);
  if (!job) return FALSE;
  job->inPage = false;
  return TRUE;
}

BOOL WritePrinter(HANDLE printer, LPVOID buffer, DWORD size, LPDWORD written) {
  if (written) *written = 0;
  auto job = FindJob(printer, true);
  if (!job) return FALSE;
  if (!written || (!buffer && size)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> hold(job->writing);
  // A cancel from another process (a spooled job's is taken by its despool).
  if (!job->spooled && platform::spooler_detail::TakeJobControl(job->printer, job->id, "cancel"))
    job->aborted = true;
  const BYTE* data = static_cast<const BYTE*>(buffer);
  DWORD total = 0;
  while (total < size) {
    if (job->aborted) {
      *written = total;
      SetLastError(ERROR_PRINT_CANCELLED);
      return FALSE;
    }
    DWORD taken = 0;
    if (!job->port->Write(data + total, size - total, &taken)) {
      // A device that stopped answering will not take the rest: the job ends here,
      // and every further call on it fails as cancelled. (A refused write may be
      // tried again by the caller.)
      if (GetLastError() == ERROR_TIMEOUT) job->aborted = true;
      *written = total;
      return FALSE;
    }
    taken = taken > size - total ? size - total : taken;
    total += taken;
    // A port (or the language monitor before it) that takes nothing is asked again.
    if (taken == 0) Sleep(platform::kPortRetryMs);
  }
  *written = total;
  return TRUE;
}

BOOL EndDocPrinter(HANDLE printer) {
  std::u16string name;
  if (!platform::spooler_detail::HandlePrinterName(printer, &name)) return FALSE;
  std::shared_ptr<Job> job;
  {
    std::lock_guard<std::mutex> hold(g_jobsLock);
    auto it = g_jobs.find(printer);
    if (it == g_jobs.end()) {
      SetLastError(ERROR_SPL_NO_STARTDOC);
      return FALSE;
    }
    job = it->second;
    g_jobs.erase(it);
  }
  std::lock_guard<std::mutex> hold(job->writing);
  const bool ended = job->port->EndDoc();
  if (!job->spooled) platform::spooler_detail::UnlistJob(job->printer, job->id);
  if (job->aborted) {
    SetLastError(ERROR_PRINT_CANCELLED);
    return FALSE;
  }
  return ended ? TRUE : FALSE;
}

BOOL AbortPrinter(HANDLE printer) {
  auto job = FindJob(printer, true);
  if (!job) return FALSE;
  job->aborted = true;
  platform::spooler_detail::DropHandleJob(printer);
  return TRUE;
}

DWORD SetPrinterDataW(HANDLE printer, LPWSTR valueName, DWORD type, LPBYTE data, DWORD size) {
  std::u16string name;
  if (!platform::spooler_detail::HandlePrinterName(printer, &name)) return ERROR_INVALID_HANDLE;
  if (platform::PrinterChangesDenied(name)) return ERROR_ACCESS_DENIED;
  if (!valueName || (!data && size) || size > kMaxValueData) return ERROR_INVALID_PARAMETER;
  size_t length = BoundedLength(valueName, kMaxValueName);
  if (length == 0 || length > kMaxValueName) return ERROR_INVALID_PARAMETER;
  std::string folder = platform::spooler_detail::PrinterFolder(name);
  if (folder.empty()) return ERROR_INVALID_PRINTER_NAME;
  ::mkdir((folder + "/data").c_str(), 0700);
  std::vector<BYTE> record(4 + size);
  for (int i = 0; i < 4; ++i) record[i] = static_cast<BYTE>(type >> (8 * i));
  if (size) std::memcpy(record.data() + 4, data, size);
  std::u16string value(valueName, length);
  // The reason StoreFile set (a full disk, a file-size limit) is the answer.
  return StoreFile(DataPath(folder, value), record.data(), record.size()) ? ERROR_SUCCESS
                                                                          : GetLastError();
}

DWORD GetPrinterDataW(HANDLE printer, LPWSTR valueName, LPDWORD type, LPBYTE data, DWORD size,
                      LPDWORD needed) {
  std::u16string name;
  if (!platform::spooler_detail::HandlePrinterName(printer, &name)) return ERROR_INVALID_HANDLE;
  if (!valueName || !needed) return ERROR_INVALID_PARAMETER;
  size_t length = BoundedLength(valueName, kMaxValueName);
  if (length == 0 || length > kMaxValueName) return ERROR_INVALID_PARAMETER;
  std::string folder = platform::spooler_detail::PrinterFolder(name);
  if (folder.empty()) return ERROR_INVALID_PRINTER_NAME;
  std::vector<BYTE> record;
  std::u16string value(valueName, length);
  if (!LoadFile(DataPath(folder, value), &record, kMaxValueData + 4) || record.size() < 4)
    return ERROR_FILE_NOT_FOUND;
  DWORD bytes = static_cast<DWORD>(record.size() - 4);
  *needed = bytes;
  if (type) *type = record[0] | (record[1] << 8) | (record[2] << 16) | (DWORD(record[3]) << 24);
  if (!data || size < bytes) return ERROR_MORE_DATA;
  if (bytes) std::memcpy(data, record.data() + 4, bytes);
  return ERROR_SUCCESS;
}
