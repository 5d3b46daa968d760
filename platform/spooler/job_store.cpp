// The printer's job list as every process under the root sees it. Store, in the printer's
// folder:
//   jobs/<id>           a listed job: status (u32 LE), submission time (SYSTEMTIME), then
//                       the document name in UTF-16
//   jobs/<id>.<what>    a job control waiting for the process that runs the job
//   jobs/<id>.owner     held under an exclusive file lock by the process that runs the job
//                       for as long as the job is listed; a job whose owner file is no longer
//                       locked (its process died) is taken off the list by whoever looks next
// and, in the spooler's folder, jobid: the last job id given (u32 LE), under a file lock.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "internal.h"
#include "platform/regular_file.h"
#include "win/base.h"
#include "win/spooler.h"

namespace {

using platform::spooler_detail::LoadFile;
using platform::spooler_detail::PrinterFolder;
using platform::spooler_detail::StoreFile;
using platform::spooler_detail::StoreLock;

constexpr size_t kRecordHead = 4 + sizeof(SYSTEMTIME);
constexpr size_t kMaxRecord = kRecordHead + 2 * 1024;

std::string JobsFolder(const std::u16string& printer) {
  const std::string folder = PrinterFolder(printer);
  return folder.empty() ? folder : folder + "/jobs";
}

std::string JobPath(const std::u16string& printer, DWORD jobId) {
  const std::string jobs = JobsFolder(printer);
  return jobs.empty() ? jobs : jobs + "/" + std::to_string(jobId);
}

struct ListedJob {
  DWORD id = 0;
  DWORD status = 0;
  SYSTEMTIME submitted{};
  std::u16string document;
};

bool ReadJob(const std::u16string& printer, DWORD id, ListedJob* job) {
  std::vector<BYTE> bytes;
  const std::string path = JobPath(printer, id);
  if (path.empty() || !LoadFile(path, &bytes, kMaxRecord) || bytes.size() < kRecordHead)
    return false;
  job->id = id;
  std::memcpy(&job->status, bytes.data(), 4);
  std::memcpy(&job->submitted, bytes.data() + 4, sizeof(SYSTEMTIME));
  job->document.assign((bytes.size() - kRecordHead) / 2, u'\0');
  if (!job->document.empty())
    std::memcpy(job->document.data(), bytes.data() + kRecordHead, job->document.size() * 2);
  return true;
}

bool WriteJob(const std::u16string& printer, const ListedJob& job) {
  const std::string path = JobPath(printer, job.id);
  if (path.empty()) return false;
  ::mkdir(JobsFolder(printer).c_str(), 0700);
  std::vector<BYTE> bytes(kRecordHead + job.document.size() * 2);
  std::memcpy(bytes.data(), &job.status, 4);
  std::memcpy(bytes.data() + 4, &job.submitted, sizeof(SYSTEMTIME));
  if (!job.document.empty())
    std::memcpy(bytes.data() + kRecordHead, job.document.data(), job.document.size() * 2);
  return StoreFile(path, bytes.data(), bytes.size());
}

// The owner files this process holds, by job record path.
std::mutex g_ownedLock;
std::map<std::string, int> g_owned;

// Takes the owner lock of a job this process is about to list; false when it cannot.
bool OwnJob(const std::string& path) {
  const int fd = platform::OpenRegularFile(path + ".owner", O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  std::lock_guard<std::mutex> hold(g_ownedLock);
  auto [it, added] = g_owned.emplace(path, fd);
  if (!added) {
    ::close(it->second);
    it->second = fd;
  }
  return true;
}

void DisownJob(const std::string& path) {
  std::lock_guard<std::mutex> hold(g_ownedLock);
  auto it = g_owned.find(path);
  if (it == g_owned.end()) return;
  ::close(it->second);
  g_owned.erase(it);
}

// Whether the process that listed the job still runs: its owner file is locked. Another thread
// of the owner's own process finds it locked too (the lock belongs to the owner's descriptor).
bool OwnerAlive(const std::string& path) {
  const int fd = platform::OpenRegularFile(path + ".owner", O_RDONLY | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool alive = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return alive;
}

void RemoveJobFiles(const std::string& path) {
  ::unlink(path.c_str());
  for (const char* what : {"cancel", "restart", "owner"}) ::unlink((path + "." + what).c_str());
}

// Takes a job whose process died off the list; true when it did (or the job is gone).
bool ReapIfDead(const std::u16string& printer, DWORD id) {
  const std::string path = JobPath(printer, id);
  if (path.empty() || OwnerAlive(path)) return false;
  platform::spooler_detail::StoreLock store;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return true;
  if (OwnerAlive(path)) return false;
  RemoveJobFiles(path);
  return true;
}

// The ids of the listed jobs, oldest first; jobs whose process died are taken off the list.
std::vector<DWORD> ListedIds(const std::u16string& printer) {
  std::vector<DWORD> ids;
  const std::string jobs = JobsFolder(printer);
  DIR* dir = jobs.empty() ? nullptr : ::opendir(jobs.c_str());
  if (!dir) return ids;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.empty() || name.size() > 10 ||
        name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const unsigned long id = std::stoul(name);
    if (id != 0 && id <= 0xFFFFFFFFul) ids.push_back(static_cast<DWORD>(id));
  }
  ::closedir(dir);
  std::sort(ids.begin(), ids.end());
  std::erase_if(ids, [&](DWORD id) { return ReapIfDead(printer, id); });
  return ids;
}

std::string Narrow(const std::u16string& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(text.c_str()),
                                    static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0)
    WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(text.c_str()),
                        static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

namespace platform::spooler_detail {

DWORD NewJobId() {
  const std::string dir = SpoolFolder();
  ::mkdir(dir.c_str(), 0700);
  const int fd =
      dir.empty() ? -1
                  : platform::OpenRegularFile(dir + "/jobid", O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
  // Never an id this process gave before either, whatever root it used then.
  static std::atomic<DWORD> lastHere{0};
  if (fd < 0) return ++lastHere;
  ::flock(fd, LOCK_EX);
  DWORD last = 0;
  if (::pread(fd, &last, sizeof last, 0) != static_cast<ssize_t>(sizeof last)) last = 0;
  DWORD id = std::max(last, lastHere.load()) + 1;
  if (id == 0) id = 1;
  lastHere = id;
  (void)!::pwrite(fd, &id, sizeof id, 0);
  ::flock(fd, LOCK_UN);
  ::close(fd);
  return id;
}

void ListJob(const std::u16string& printer, DWORD jobId, const std::u16string& docName,
             DWORD status) {
  ListedJob job;
  job.id = jobId;
  job.status = status;
  GetLocalTime(&job.submitted);
  job.document = docName.substr(0, 1024);
  const std::string path = JobPath(printer, jobId);
  if (path.empty()) return;
  ::mkdir(JobsFolder(printer).c_str(), 0700);
  // The owner lock first: a listed job is never seen without its owner.
  if (!OwnJob(path)) return;
  if (!WriteJob(printer, job)) {
    RemoveJobFiles(path);
    DisownJob(path);
  }
}

void UnlistJob(const std::u16string& printer, DWORD jobId) {
  const std::string path = JobPath(printer, jobId);
  if (path.empty()) return;
  {
    StoreLock store;
    RemoveJobFiles(path);
  }
  DisownJob(path);
}

bool SetListedJobStatus(const std::u16string& printer, DWORD jobId, DWORD status) {
  // Under the store's lock: a job taken off the list meanwhile is not written back.
  StoreLock store;
  ListedJob job;
  if (!ReadJob(printer, jobId, &job)) return false;
  job.status = status;
  return WriteJob(printer, job);
}

bool JobListed(const std::u16string& printer, DWORD jobId) {
  ListedJob job;
  return ReadJob(printer, jobId, &job) && !ReapIfDead(printer, jobId);
}

bool PostJobControl(const std::u16string& printer, DWORD jobId, const char* what) {
  if (!JobListed(printer, jobId)) return false;
  const std::string path = JobPath(printer, jobId) + "." + what;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  return fd >= 0 || errno == EEXIST;
}

bool TakeJobControl(const std::u16string& printer, DWORD jobId, const char* what) {
  const std::string path = JobPath(printer, jobId);
  return !path.empty() && ::unlink((path + "." + what).c_str()) == 0;
}

}  // namespace platform::spooler_detail

BOOL EnumJobsA(HANDLE printer, DWORD firstJob, DWORD count, DWORD level, LPBYTE block, DWORD size,
               LPDWORD needed, LPDWORD returned) {
  std::u16string name;
  if (!platform::spooler_detail::HandlePrinterName(printer, &name)) return FALSE;
  if (!platform::spooler_detail::EnumLevelOne(level, needed, returned)) return FALSE;
  *needed = *returned = 0;
  std::vector<ListedJob> jobs;
  const std::vector<DWORD> ids = ListedIds(name);
  for (size_t i = firstJob; i < ids.size() && jobs.size() < count; ++i) {
    ListedJob job;
    if (ReadJob(name, ids[i], &job)) jobs.push_back(std::move(job));
  }
  const std::string printerName = Narrow(name);
  std::vector<std::string> documents;
  size_t total = jobs.size() * sizeof(JOB_INFO_1A);
  for (const ListedJob& job : jobs) {
    documents.push_back(Narrow(job.document));
    total += printerName.size() + 1 + documents.back().size() + 1 + 4;  // "RAW"
  }
  *needed = static_cast<DWORD>(total);
  if (total > 0 && (!block || size < total)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  char* texts = reinterpret_cast<char*>(block + jobs.size() * sizeof(JOB_INFO_1A));
  auto put = [&texts](const std::string& text) {
    char* at = texts;
    std::memcpy(at, text.c_str(), text.size() + 1);
    texts += text.size() + 1;
    return at;
  };
  for (size_t i = 0; i < jobs.size(); ++i) {
    JOB_INFO_1A info{};
    info.JobId = jobs[i].id;
    info.pPrinterName = put(printerName);
    info.pDocument = put(documents[i]);
    info.pDatatype = put("RAW");
    info.Status = jobs[i].status;
    info.Priority = 1;
    info.Position = static_cast<DWORD>(firstJob + i + 1);
    info.Submitted = jobs[i].submitted;
    std::memcpy(block + i * sizeof(JOB_INFO_1A), &info, sizeof info);
  }
  *returned = static_cast<DWORD>(jobs.size());
  return TRUE;
}
