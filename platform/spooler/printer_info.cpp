// Printer and driver information: the printer's settings record and driver names kept
// in its store folder, read back as PRINTER_INFO_2W and DRIVER_INFO_2W blocks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "internal.h"
#include "win/base.h"
#include "win/printer_info.h"

namespace {

// Upper bound on a printer's settings record. It caps both the read in GetPrinterW and the write
// in SetPrinterW, so any record SetPrinterW stores can be read back whole.
constexpr size_t kMaxRecord = 65536;
// Upper bound on the driver file. SetPrinterDriver refuses to store more than LoadDriverNames will
// read, so a stored driver file is never cut short on reading.
constexpr size_t kMaxNames = 4096;

std::mutex g_denyLock;
// Printer names, upper-cased by Fold, whose changes are refused. The set is held only in this
// process's memory and is guarded by g_denyLock.
std::set<std::u16string> g_denied;

// Upper-cases only ASCII letters, so denial matches "p1" and "P1" alike but leaves other
// characters as they are.
std::u16string Fold(const std::u16string& name) {
  std::u16string out = name;
  for (auto& c : out)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return out;
}

using platform::spooler_detail::LoadFile;
using platform::spooler_detail::StoreFile;

// The driver file holds three zero-terminated UTF-16 texts: name, graphics module,
// user-interface module.
std::vector<std::u16string> LoadDriverNames(const std::string& folder) {
  std::vector<BYTE> bytes;
  std::vector<std::u16string> names(3);
  // A missing or unreadable file yields three empty texts. GetPrinterDriverW reads an empty first
  // text as "no driver".
  if (!LoadFile(folder + "/driver", &bytes, kMaxNames)) return names;
  // An odd byte count drops its last byte, because only whole UTF-16 units are copied.
  std::u16string all(bytes.size() / 2, u'\0');
  if (!all.empty()) std::memcpy(all.data(), bytes.data(), all.size() * 2);
  size_t start = 0;
  for (auto& name : names) {
    size_t end = all.find(u'\0', start);
    // A text with no terminator stops the scan, so it and every text after it stay empty.
    if (end == std::u16string::npos) break;
    name = all.substr(start, end - start);
    start = end + 1;
  }
  return names;
}

// Lays out a record of `fixed` bytes followed by texts and an optional binary tail in
// the caller's block, pointer-aligned.
class BlockWriter {
 public:
  // Positions start after the fixed record, so the caller can copy its structure over the first
  // `fixed` bytes once Write is done.
  explicit BlockWriter(size_t fixed) : size_(fixed) {}
  size_t AddText(const std::u16string& text) {
    // Texts start on an even offset. For example, a size of 137 becomes 138 before the text is
    // placed.
    size_ = (size_ + 1) & ~size_t{1};
    size_t at = size_;
    size_ += (text.size() + 1) * 2;
    texts_.push_back({at, text});
    return at;
  }
  size_t AddBytes(const std::vector<BYTE>& bytes) {
    // Binary data starts on a multiple of 8. For example, 142 becomes 144.
    size_ = (size_ + 7) & ~size_t{7};
    size_t at = size_;
    size_ += bytes.size();
    blobs_.push_back({at, bytes});
    return at;
  }
  size_t size() const { return size_; }
  // `block` must hold at least size() bytes. Only the recorded texts and tails are written, so the
  // caller zeroes the rest first.
  void Write(BYTE* block) const {
    for (const auto& [at, text] : texts_) {
      std::memcpy(block + at, text.data(), text.size() * 2);
      std::memset(block + at + text.size() * 2, 0, 2);
    }
    for (const auto& [at, bytes] : blobs_)
      if (!bytes.empty()) std::memcpy(block + at, bytes.data(), bytes.size());
  }

 private:
  size_t size_;
  std::vector<std::pair<size_t, std::u16string>> texts_;
  std::vector<std::pair<size_t, std::vector<BYTE>>> blobs_;
};

// A handle opened with no name (the local server) gets an empty name. PrinterFolder returns no
// folder for it, so it fails here with ERROR_INVALID_PRINTER_NAME.
bool FolderOf(HANDLE printer, std::u16string* name, std::string* folder) {
  if (!platform::spooler_detail::HandlePrinterName(printer, name)) return false;
  *folder = platform::spooler_detail::PrinterFolder(*name);
  if (folder->empty()) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return false;
  }
  return true;
}

// Counts the printer's jobs through EnumJobsA at level 1. The first call, with an empty buffer,
// learns the needed size. The buffer grows to that size for at most four tries. Any other error,
// or four short buffers in a row, gives 0.
DWORD CountJobs(HANDLE printer) {
  DWORD needed = 0, returned = 0;
  std::vector<BYTE> block;
  for (int round = 0; round < 4; ++round) {
    if (EnumJobsA(printer, 0, 0xFFFFFFFFu, 1, block.data(), static_cast<DWORD>(block.size()),
                  &needed, &returned))
      return returned;
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return 0;
    block.resize(needed);
  }
  return 0;
}

// `needed` is set even on failure so the caller can retry with a block of that size. A null block
// always fails.
bool FitBlock(size_t need, DWORD size, LPBYTE block, LPDWORD needed) {
  if (needed) *needed = static_cast<DWORD>(need);
  if (!block || size < need) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  return true;
}

}  // namespace

BOOL GetPrinterW(HANDLE printer, DWORD level, LPBYTE block, DWORD size, LPDWORD needed) {
  std::u16string name;
  std::string folder;
  if (!FolderOf(printer, &name, &folder)) return FALSE;
  if (level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  std::vector<BYTE> record;
  // The first 72 bytes are needed to read dmSize and dmDriverExtra.
  bool hasRecord = LoadFile(folder + "/devmode", &record, kMaxRecord) && record.size() >= 72;
  if (hasRecord) {
    // A record is handed out only with every byte its header accounts for: a file cut
    // short would send its readers past the end of the block.
    DEVMODEW head{};
    std::memcpy(&head, record.data(), 72);
    // For example, dmSize 220 and dmDriverExtra 100 need 320 bytes. A 300-byte file is then left
    // out and pDevMode stays null.
    hasRecord = size_t{head.dmSize} + head.dmDriverExtra <= record.size();
  }
  const auto drivers = LoadDriverNames(folder);
  BlockWriter w(sizeof(PRINTER_INFO_2W));
  size_t nameAt = w.AddText(name);
  size_t portAt = w.AddText(platform::GetPrinterPort(name));
  size_t driverAt = w.AddText(drivers[0]);
  size_t recordAt = hasRecord ? w.AddBytes(record) : 0;
  if (!FitBlock(w.size(), size, block, needed)) return FALSE;
  // Zeroing fills the alignment gaps and the fixed part before the texts and the record go in.
  std::memset(block, 0, w.size());
  w.Write(block);
  PRINTER_INFO_2W info{};
  info.pPrinterName = reinterpret_cast<LPWSTR>(block + nameAt);
  info.pPortName = reinterpret_cast<LPWSTR>(block + portAt);
  info.pDriverName = reinterpret_cast<LPWSTR>(block + driverAt);
  info.pDevMode = hasRecord ? reinterpret_cast<LPDEVMODEW>(block + recordAt) : nullptr;
  std::vector<BYTE> status;
  // A missing or wrongly sized status file leaves Status at 0.
  if (LoadFile(folder + "/status", &status, 4) && status.size() == 4)
    std::memcpy(&info.Status, status.data(), 4);
  info.cJobs = CountJobs(printer);
  // The structure goes in last, over the fixed bytes the writer skipped. memcpy does not depend on
  // the block's alignment.
  std::memcpy(block, &info, sizeof info);
  return TRUE;
}

// Only level 0 with PRINTER_CONTROL_SET_STATUS is handled. The first DWORD of `info` is taken as
// the new status and stored as the printer's 4-byte status file, which GetPrinterW reports.
BOOL SetPrinterA(HANDLE printer, DWORD level, LPBYTE info, DWORD command) {
  std::u16string name;
  std::string folder;
  if (!FolderOf(printer, &name, &folder)) return FALSE;
  if (level != 0) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  DWORD access = 0;
  platform::spooler_detail::HandleAccess(printer, &access);
  // The handle must have been opened with PRINTER_ACCESS_ADMINISTER, and the printer must not be
  // on the denied list.
  if (!(access & PRINTER_ACCESS_ADMINISTER) || platform::PrinterChangesDenied(name)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  DWORD status = 0;
  if (info) std::memcpy(&status, info, sizeof status);
  if (command != PRINTER_CONTROL_SET_STATUS || !info ||
      (status & (PRINTER_STATUS_PAUSED | PRINTER_STATUS_PENDING_DELETION))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!StoreFile(folder + "/status", &status, sizeof status)) {
    // StoreFile has set the reason (a full disk, a file-size limit).
    return FALSE;
  }
  return TRUE;
}

BOOL SetPrinterW(HANDLE printer, DWORD level, LPBYTE info, DWORD /*command*/) {
  std::u16string name;
  std::string folder;
  if (!FolderOf(printer, &name, &folder)) return FALSE;
  if (platform::PrinterChangesDenied(name)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Level 7 succeeds without storing anything.
  if (level == 7) return TRUE;
  if (level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  PRINTER_INFO_2W p2;
  std::memcpy(&p2, info, sizeof p2);
  // A level 2 structure without a record changes nothing and succeeds.
  if (!p2.pDevMode) return TRUE;
  const DEVMODEW* dm = p2.pDevMode;
  // The stored size is the public part plus the driver's private bytes. GetPrinterW checks the
  // same sum when reading the record back.
  size_t bytes = size_t{dm->dmSize} + dm->dmDriverExtra;
  if (dm->dmSize < 72 || bytes > kMaxRecord) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!StoreFile(folder + "/devmode", dm, bytes)) {
    // StoreFile has set the reason (a full disk, a file-size limit).
    return FALSE;
  }
  return TRUE;
}

BOOL GetPrinterDriverW(HANDLE printer, LPWSTR /*environment*/, DWORD level, LPBYTE block,
                       DWORD size, LPDWORD needed) {
  std::u16string name;
  std::string folder;
  if (!FolderOf(printer, &name, &folder)) return FALSE;
  if (level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  const auto drivers = LoadDriverNames(folder);
  // No driver name means no driver has been set for this printer.
  if (drivers[0].empty()) {
    SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
    return FALSE;
  }
  BlockWriter w(sizeof(DRIVER_INFO_2W));
  size_t nameAt = w.AddText(drivers[0]);
  size_t envAt = w.AddText(u"Linux x86_64");
  size_t renderAt = w.AddText(drivers[1]);
  size_t uiAt = w.AddText(drivers[2]);
  if (!FitBlock(w.size(), size, block, needed)) return FALSE;
  std::memset(block, 0, w.size());
  w.Write(block);
  DRIVER_INFO_2W info{};
  info.cVersion = 3;
  info.pName = reinterpret_cast<LPWSTR>(block + nameAt);
  info.pEnvironment = reinterpret_cast<LPWSTR>(block + envAt);
  info.pDriverPath = reinterpret_cast<LPWSTR>(block + renderAt);
  // The data file and the graphics module share one text in the block.
  info.pDataFile = info.pDriverPath;
  info.pConfigFile = reinterpret_cast<LPWSTR>(block + uiAt);
  std::memcpy(block, &info, sizeof info);
  return TRUE;
}

namespace platform {

// Stores the three names as zero-terminated UTF-16 texts, in the order LoadDriverNames reads them.
// An empty driver name or an unknown printer gives false.
bool SetPrinterDriver(const std::u16string& printer, const std::u16string& driverName,
                      const std::u16string& renderModule, const std::u16string& uiModule) {
  std::string folder = spooler_detail::PrinterFolder(printer);
  if (folder.empty() || driverName.empty()) return false;
  std::u16string all;
  for (const auto* part : {&driverName, &renderModule, &uiModule}) {
    // An embedded zero would split a name into two texts on reading, which would shift the later
    // names.
    if (part->find(u'\0') != std::u16string::npos) return false;
    all += *part;
    all.push_back(u'\0');
  }
  if (all.size() * 2 > kMaxNames) return false;
  return StoreFile(folder + "/driver", all.data(), all.size() * 2);
}

// Adding an already denied name or removing an absent one changes nothing.
void DenyPrinterChanges(const std::u16string& printer, bool deny) {
  std::lock_guard<std::mutex> hold(g_denyLock);
  if (deny)
    g_denied.insert(Fold(printer));
  else
    g_denied.erase(Fold(printer));
}

// Both SetPrinterA and SetPrinterW consult this before storing.
bool PrinterChangesDenied(const std::u16string& printer) {
  std::lock_guard<std::mutex> hold(g_denyLock);
  return g_denied.count(Fold(printer)) != 0;
}

}  // namespace platform
