// Shared between the spooler's parts: printers by handle and their store folders.
#pragma once

#include <string>
#include <vector>

#include "win/types.h"

namespace platform::spooler_detail {

// The printer name behind a printer handle (empty for the local server); false with
// ERROR_INVALID_HANDLE for anything else.
bool HandlePrinterName(HANDLE printer, std::u16string* name);
// Host folder of an installed printer, or "" when there is none.
std::string PrinterFolder(const std::u16string& name);
// Ends any document still open on the handle (ClosePrinter calls it).
void DropHandleJob(HANDLE printer);
// The names of the installed printers, in the store's order.
std::vector<std::u16string> InstalledPrinters();
// The spooler's own folder under the root.
std::string SpoolFolder();
// The port a named port (USB001, ...) stands for; false when the name is not one.
bool NamedPortTarget(const std::u16string& portName, std::u16string* target);
// Replaces a small file of the store by a writer's temporary of the caller's own (0600, hidden,
// beside it; platform/writer_temp.h), flushed to the disk, and a rename, the folder flushed
// after. False (last error set) when any step fails, and no temporary file is left.
bool StoreFile(const std::string& path, const void* data, size_t size);
// Reads a regular file of at most `limit` bytes (links not followed; a FIFO or device node in
// its place is refused without waiting) into `out`.
bool LoadFile(const std::string& path, std::vector<BYTE>* out, size_t limit);
// The store's lock across processes (an exclusive file lock on spool/store.lock), held for the
// life of the object around each read-change-write of the store: the forms, a listed job's
// status, taking a job off the list. Every thread takes it with a descriptor of its own, so it
// excludes threads of one process too; a holder that dies releases it. Never taken twice by one
// thread. held() is false when the lock file could not be opened.
class StoreLock {
 public:
  StoreLock();
  ~StoreLock();
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};
// Stops handing the job to the printer's monitor (the document is still ended there).
void CancelDespool(const std::u16string& printer, DWORD jobId);
// The access the handle was opened with (PRINTER_ACCESS_USE when none was asked).
bool HandleAccess(HANDLE printer, DWORD* access);
// An enumeration's arguments: level 1 with both counts given; false with ERROR_INVALID_LEVEL
// or ERROR_INVALID_PARAMETER.
bool EnumLevelOne(DWORD level, LPDWORD needed, LPDWORD returned);

// Jobs are listed in the printer's store folder (jobs/<id>) while they exist, so that every
// process under the root sees them; a job id is unique under the root.
DWORD NewJobId();
void ListJob(const std::u16string& printer, DWORD jobId, const std::u16string& docName,
             DWORD status);
void UnlistJob(const std::u16string& printer, DWORD jobId);
// Changes a listed job's status; false when the job is not listed.
bool SetListedJobStatus(const std::u16string& printer, DWORD jobId, DWORD status);
bool JobListed(const std::u16string& printer, DWORD jobId);
// A job control left for the process that runs the job ("cancel", "restart"); Take answers
// whether one was waiting, and takes it.
bool PostJobControl(const std::u16string& printer, DWORD jobId, const char* what);
bool TakeJobControl(const std::u16string& printer, DWORD jobId, const char* what);

}  // namespace platform::spooler_detail
