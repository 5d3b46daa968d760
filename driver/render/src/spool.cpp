// The spool file for collate, reverse order and manual duplex.
#include "render/spool.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "drvcommon/debug.h"
#include "drvcommon/paths.h"
#include "platform/byte_order.h"
#include "platform/regular_file.h"
#include "platform/root.h"
#include "render/stream.h"
#include "win/base.h"
#include "win/profile.h"

namespace {

// Per-process job counter. Together with the process id in OwnerTag, it tells the jobs of one
// process apart. It is atomic, so concurrent SP_OpenFile calls get distinct tags.
std::atomic<DWORD> g_nextJobTag{1};

// Seeks to the end and writes there by position. A failed seek passes moved -1, so the error is
// mapped from errno and not reported as a zero-byte transfer.
bool Append(PDEV* pdev, const BYTE* data, size_t size) {
  const off_t end = ::lseek(pdev->spoolFd, 0, SEEK_END);
  if (end < 0) SpoolSetError(errno, true, -1);
  return end >= 0 && SpoolWriteAt(pdev->spoolFd, data, size, end);
}

// The paper format as the page record holds it (58 bytes).
void PutPaper(BYTE* p, const PaperFormat& f) {
  // The code is at byte 0, the twelve LONGs at bytes 2–49 and four WORDs at bytes 50–57, all
  // little-endian whatever the host order. GetPaper reads the same offsets, so the two must change
  // together.
  platform::StoreLe16(p, f.code);
  const LONG longs[12] = {f.nameId,  f.nameId2, f.outXPhys,   f.outYPhys,   f.XPhys, f.YPhys,
                          f.xMargin, f.yMargin, f.paperXDots, f.paperYDots, f.width, f.length};
  for (int i = 0; i < 12; ++i) platform::StoreLe32(p + 2 + 4 * i, static_cast<DWORD>(longs[i]));
  platform::StoreLe16(p + 50, f.devCode);
  platform::StoreLe16(p + 52, f.reserved);
  platform::StoreLe16(p + 54, f.enabled);
  platform::StoreLe16(p + 56, f.nupLayout);
}

void GetPaper(const BYTE* p, PaperFormat* f) {
  f->code = static_cast<WORD>(platform::LoadLe16(p));
  LONG* longs[12] = {&f->nameId,     &f->nameId2,    &f->outXPhys, &f->outYPhys,
                     &f->XPhys,      &f->YPhys,      &f->xMargin,  &f->yMargin,
                     &f->paperXDots, &f->paperYDots, &f->width,    &f->length};
  for (int i = 0; i < 12; ++i) *longs[i] = static_cast<LONG>(platform::LoadLe32(p + 2 + 4 * i));
  f->devCode = static_cast<WORD>(platform::LoadLe16(p + 50));
  f->reserved = static_cast<WORD>(platform::LoadLe16(p + 52));
  f->enabled = static_cast<WORD>(platform::LoadLe16(p + 54));
  f->nupLayout = static_cast<WORD>(platform::LoadLe16(p + 56));
}

// Record layout: dpi at byte 0, paper at 4–61, surface kind's low byte at 64, tray code at 72,
// page width at 76, line count at 80, dot count at 88. Every other byte stays zero from the
// memset.
void MakePageRecord(const PDEV* pdev, BYTE* r) {
  std::memset(r, 0, SP_PAGE_RECORD_SIZE);
  platform::StoreLe32(r, static_cast<DWORD>(pdev->dpi));
  PutPaper(r + 4, pdev->curPaper);
  platform::StoreLe32(r + 64, pdev->surfaceKind & 0xFF);
  platform::StoreLe16(r + 72, static_cast<DWORD>(static_cast<WORD>(pdev->trayCode)));
  platform::StoreLe32(r + 76, pdev->spoolPageWidth);
  platform::StoreLe32(r + 80, pdev->spoolPageLines);
  platform::StoreLe32(r + 88, pdev->stream.pageDots);
}

// Takes the page's settings back from its record.
void RestorePageSettings(PDEV* pdev, const BYTE* r) {
  pdev->dpi = static_cast<LONG>(platform::LoadLe32(r));
  GetPaper(r + 4, &pdev->curPaper);
  // Only the low byte of surfaceKind comes from the record; the higher bits keep their current
  // value. Width, line count and dot count are read by OutputOnePage itself.
  pdev->surfaceKind = (pdev->surfaceKind & ~0xFFu) | (platform::LoadLe32(r + 64) & 0xFF);
  pdev->trayCode = static_cast<SHORT>(platform::LoadLe16(r + 72));
}

std::string IniPath() {
  char path[MAX_PATH + 1] = {};
  // An empty string means no path could be had, and callers then leave the ini alone.
  if (!kzGetPathName(path, sizeof path, KZ_FILE_SHARED_INI)) return {};
  return path;
}

std::string OwnerTag(const PDEV* pdev) {
  // Gives "pid:tag", for example "4321:3". AnotherJobPaused reads the pid back with strtol, which
  // stops at the colon.
  return std::to_string(::getpid()) + ":" + std::to_string(pdev->spoolJobTag);
}

// Whether another job that is still alive set ManulDuplex and waits for the paper.
bool AnotherJobPaused(const PDEV* pdev, const std::string& ini) {
  char value[16] = {}, owner[64] = {};
  GetPrivateProfileStringA(MANUAL_DUPLEX_SECTION, MANUAL_DUPLEX_KEY, "0", value, sizeof value,
                           ini.c_str());
  // A missing key reads as the default "0", which means no paused job.
  if (std::strcmp(value, "1") != 0) return false;
  GetPrivateProfileStringA(MANUAL_DUPLEX_SECTION, MANUAL_DUPLEX_OWNER_KEY, "", owner, sizeof owner,
                           ini.c_str());
  // This job's own pause never counts, so it does not block its own reset.
  if (OwnerTag(pdev) == owner) return false;
  long pid = std::strtol(owner, nullptr, 10);
  if (pid <= 0) return false;  // no owner: a value left by an earlier build
  // Signal 0 only probes the process. EPERM means the process exists under another user, so it
  // also counts as alive.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Spool files are named SPL<owner pid, 8 hex digits><4 random hex digits>.tmp.
constexpr char kSpoolPrefix[] = "SPL";
constexpr char kSpoolSuffix[] = ".tmp";
// The prefix takes 3 characters, the pid and random digits 8 + 4 = 12, and the suffix 4, making
// 19; the name check below depends on this length.
constexpr std::size_t kSpoolNameLength = 3 + 12 + 4;

// Removes the spool files that jobs of processes no longer alive left in `dir`
// (a job killed while spooling never removes its own).
void RemoveDeadJobsSpoolFiles(const std::string& dir) {
  DIR* folder = ::opendir(dir.c_str());
  if (!folder) return;
  while (const struct dirent* e = ::readdir(folder)) {
    const std::string name = e->d_name;
    // For example, "SPL00001a2bc3d4.tmp" passes this check and its owner digits "00001a2b" give
    // pid 0x1a2b.
    if (name.size() != kSpoolNameLength || name.rfind(kSpoolPrefix, 0) != 0 ||
        name.compare(15, 4, kSpoolSuffix) != 0)
      continue;
    const std::string owner = name.substr(3, 8);
    char* end = nullptr;
    const unsigned long pid = std::strtoul(owner.c_str(), &end, 16);
    // A non-hex owner leaves end short of the terminator and is skipped, as are 0 and values
    // beyond the pid range.
    if (*end != 0 || pid == 0 || pid > 0x7FFFFFFF) continue;
    // Only ESRCH shows the owner is gone; any other result, EPERM included, keeps the file.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // alive
    struct stat st;
    // Removes only regular files owned by the effective user, checked without following a link.
    if (::fstatat(::dirfd(folder), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
      ::unlinkat(::dirfd(folder), e->d_name, 0);
      Dbg_Printf(3, "SP_OpenFile:: removed %s of a job that ended without it", e->d_name);
    }
  }
  ::closedir(folder);
}

// Creates the spool file in the user's own temp folder: exclusively, never through a link.
// Answers -1 with the last error set when it cannot.
int CreateSpoolFile(std::string* name) {
  const std::string dir = platform::HostPath(platform::TempDirectory());
  if (dir.empty()) {  // the temp folder leads out of the root
    SetLastError(ERROR_ACCESS_DENIED);
    return -1;
  }
  ::mkdir(dir.c_str(), 0700);
  struct stat st;
  // The folder must be a real directory (lstat does not follow links), owned by the effective
  // user, and not writable by group or others.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 0022) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return -1;
  }
  // Spool files of dead jobs are removed before a new one is made.
  RemoveDeadJobsSpoolFiles(dir);
  std::random_device random;
  // Tries up to 16 random names. O_EXCL with O_NOFOLLOW fails on any existing file or link rather
  // than reusing it, and only EEXIST leads to another try.
  for (int tries = 0; tries < 16; ++tries) {
    char file[64];
    std::snprintf(file, sizeof file, "/%s%08x%04x%s", kSpoolPrefix,
                  static_cast<unsigned>(::getpid()), random() & 0xFFFF, kSpoolSuffix);
    const std::string path = dir + file;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      *name = path;
      return fd;
    }
    if (errno != EEXIST) break;
  }
  // A full disk or quota becomes ERROR_DISK_FULL through SpoolSetError. Any other failure,
  // including 16 name collisions, becomes ERROR_ACCESS_DENIED.
  if (errno == ENOSPC || errno == EDQUOT)
    SpoolSetError(errno, true, -1);
  else
    SetLastError(ERROR_ACCESS_DENIED);
  return -1;
}

SpoolIndexBlock* NewIndexBlock(SpoolIndexBlock* next) {
  // calloc zeroes used and the entries. The new block goes in front, so the list is newest first
  // until SP_CloseFile reverses it.
  auto* block = static_cast<SpoolIndexBlock*>(std::calloc(1, sizeof(SpoolIndexBlock)));
  if (block) block->next = next;
  return block;
}

}  // namespace

// The last error of a failed spool-file call: the system's reason, or for a transfer that
// moved nothing (`moved` 0) a write or read fault. A file-size limit gives its own.
void SpoolSetError(int err, bool writing, ssize_t moved) {
  // moved 0 is checked first, so a read that hits the end of file (pread returns 0) gives
  // ERROR_HANDLE_EOF whatever errno holds.
  if (moved == 0)
    SetLastError(writing ? ERROR_WRITE_FAULT : ERROR_HANDLE_EOF);
  else if (err == ENOSPC || err == EDQUOT)
    SetLastError(ERROR_DISK_FULL);
  else if (err == EFBIG)
    SetLastError(ERROR_FILE_TOO_LARGE);
  else
    SetLastError(writing ? ERROR_WRITE_FAULT : ERROR_READ_FAULT);
}

bool SpoolWriteAt(int fd, const BYTE* data, size_t size, off_t offset) {
  // WriteAllAt answers 0 or an errno value; the two-argument call uses SpoolSetError's default for
  // moved.
  const int err = platform::WriteAllAt(fd, data, size, offset);
  if (err != 0) SpoolSetError(err, true);
  return err == 0;
}

bool SpoolReadAt(int fd, BYTE* data, size_t size, off_t offset) {
  // Short reads continue from where they stopped and EINTR retries; a result of 0 or an error ends
  // the read with the mapped error.
  while (size > 0) {
    ssize_t n = ::pread(fd, data, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      SpoolSetError(errno, false, n);
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

int SP_OpenFile(PDEV* pdev) {
  // The index block is made before the file; if the file then fails, the block stays for
  // Sp_FreeSpoolFileRes.
  if (!pdev->spoolIndex) pdev->spoolIndex = NewIndexBlock(nullptr);
  if (!pdev->spoolIndex) {
    Dbg_Printf(4, "SP_AllocNewPageBlk : Alloc new block fail");
    return 0;
  }
  pdev->spoolJobTag = g_nextJobTag++;
  pdev->spoolFd = CreateSpoolFile(&pdev->spoolName);
  const int ok = pdev->spoolFd >= 0 ? 1 : 0;
  // The error is saved because the ini calls below may overwrite the last error; it is set again
  // at the end.
  const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  if (!ok) {
    Dbg_Printf(4, "SP_OpenFile : create Spool file fail");
    pdev->spoolName.clear();
  }
  const std::string ini = IniPath();
  // Resets the manual-duplex flag unless a live job of someone else is paused waiting for paper.
  // This runs even when the spool file could not be made.
  if (!ini.empty() && !AnotherJobPaused(pdev, ini)) {
    WritePrivateProfileStringA(MANUAL_DUPLEX_SECTION, MANUAL_DUPLEX_KEY, "0", ini.c_str());
    Dbg_Printf(3, "SP_OpenFile:: reset ManulDuplex");
  }
  if (!ok) SetLastError(error);  // the job fails with the spool file's error
  return ok;
}

int SP_StartPage(PDEV* pdev) {
  if (pdev->spoolFd < 0) return 0;
  // Starts a new block at the front when the newest one is full.
  if (!pdev->spoolIndex || pdev->spoolIndex->used >= SP_PAGES_PER_BLOCK) {
    SpoolIndexBlock* block = NewIndexBlock(pdev->spoolIndex);
    if (!block) {
      Dbg_Printf(4, "SP_AllocNewPageBlk : Alloc new block fail");
      return 0;
    }
    pdev->spoolIndex = block;
  }
  const off_t end = ::lseek(pdev->spoolFd, 0, SEEK_END);
  if (end < 0) SpoolSetError(errno, true, -1);
  // A zero placeholder record reserves room at the page start; SP_EndPage overwrites it once the
  // width, line count and dot count are known.
  BYTE record[SP_PAGE_RECORD_SIZE] = {};
  if (end < 0 || !SpoolWriteAt(pdev->spoolFd, record, sizeof record, end)) return 0;
  // entries[used] is the page in progress. used is raised only in SP_EndPage, so a page that never
  // ends is never output.
  SpoolPageEntry& entry = pdev->spoolIndex->entries[pdev->spoolIndex->used];
  entry.offset = static_cast<std::uint64_t>(end);
  entry.length = 0;
  pdev->spoolPageWidth = 0;
  pdev->spoolPageLines = 0;
  pdev->pageBlockIndex = 0;
  pdev->pageLinesDone = 0;
  pdev->spoolLinesBefore = 0;
  return 1;
}

int SP_WriteData(PDEV* pdev, FM* fm) {
  if (pdev->spoolFd < 0) return 0;
  pdev->stream.tonerSave = pdev->tonerSave;
  pdev->stream.dpi = pdev->dpi;
  // The width is rounded up to 32 dots; for example, 100 dots becomes 128, which is 16 bytes per
  // line.
  const DWORD width = (fm->fmWidth + 31) & ~31u;
  const DWORD lineBytes = width / 8;
  // Rejects a band whose stride is shorter than a packed line or whose buffer cannot hold all its
  // rows.
  if (lineBytes == 0 || fm->fmWidthBytes < lineBytes ||
      size_t{fm->fmWidthBytes} * fm->fmHeight > fm->fmBufSize)
    return 0;
  // Rows are packed in place so the lines lie back to back at lineBytes each.
  if (fm->fmWidthBytes != lineBytes)
    PackToContinueMem(fm->fmBits, lineBytes, fm->fmWidthBytes, fm->fmHeight);
  BYTE* out = pdev->outcmdBufHdl ? static_cast<BYTE*>(GlobalLock(pdev->outcmdBufHdl)) : nullptr;
  if (!out) {
    Dbg_Printf(4, "SP_WriteData: outCmdBuf Get fail!");
    return 0;
  }
  DWORD capacity = static_cast<DWORD>(GlobalSize(pdev->outcmdBufHdl));
  DWORD pageW = 0, pageH = 0;
  Prnt_GetPageImageSize(pdev, &pageW, &pageH);
  const DWORD lines = AddTailBlankLines(pdev, fm, lineBytes, &pageH);
  // A nonzero hInJBIGBuf sets the lines per block; otherwise the whole band is one block.
  const DWORD blockLines = pdev->hInJBIGBuf ? pdev->hInJBIGBuf : lines;
  pdev->spoolPageWidth = width;
  pdev->spoolPageLines += lines;
  BYTE* bits = fm->fmBits;
  int result = 1;
  for (DWORD done = 0; done < lines && result == 1;) {
    const DWORD h = std::min(blockLines, lines - done);
    const DWORD bytes = h * lineBytes;
    // The dot count restarts with the first block of each page and then adds up over all of its
    // blocks.
    if (pdev->pageBlockIndex == 0) pdev->stream.pageDots = 0;
    pdev->stream.pageDots += CountDots(bits, bytes);
    LONG n = 0;
    // OutputCompression answers a positive size, 0 for failure, or a negative value when the
    // buffer is short. The buffer is grown by −n above the current capacity, at most four times;
    // for example, capacity 4096 and n = −1000 asks for 5096.
    for (int tries = 0;; ++tries) {
      n = OutputCompression(pdev, bits, out, bytes, capacity, lineBytes, pdev->pageBlockIndex,
                            pdev->compressionMode);
      if (n > 0) break;
      if (n == 0 || tries >= 4) {
        result = 0;
        break;
      }
      Dbg_Printf(3, " :SP_WriteData: try reallocate buffer");
      GlobalUnlock(pdev->outcmdBufHdl);
      const LONG grown = MyReallocMem(pdev, static_cast<LONG>(capacity) - n);
      out = static_cast<BYTE*>(GlobalLock(pdev->outcmdBufHdl));
      capacity = out ? static_cast<DWORD>(GlobalSize(pdev->outcmdBufHdl)) : 0;
      if (grown <= 0 || !out || capacity < static_cast<DWORD>(-n)) {
        Dbg_Printf(4, "SP_WriteData : try reallocate buffer fail");
        result = 0;
        break;
      }
    }
    if (result != 1) break;
    ++pdev->pageBlockIndex;
    BYTE header[SP_BLOCK_HEADER_SIZE];
    // Header words: line count with SP_DATA_BLOCK (the reader masks the top two bits), zero, first
    // line's index within the page, width in dots, compressed size. The compressed bytes follow.
    platform::StoreLe32(header, h | SP_DATA_BLOCK);
    platform::StoreLe32(header + 4, 0);
    platform::StoreLe32(header + 8, pdev->spoolLinesBefore + done);
    platform::StoreLe32(header + 12, width);
    platform::StoreLe32(header + 16, static_cast<DWORD>(n));
    // On failure, blocks already appended stay in the file; the page entry is untouched until
    // SP_EndPage.
    if (!Append(pdev, header, sizeof header) || !Append(pdev, out, static_cast<size_t>(n))) {
      Dbg_Printf(4, "SP_WriteData : write spool fail");
      result = 0;
      break;
    }
    pdev->pageLinesDone += h;
    bits += bytes;
    done += h;
  }
  // Reached on every path after the buffer lock succeeded, failures included.
  Prnt_UnlockOutput(pdev);
  // Advances by the band's own height, not by the possibly extended line count, so the next band's
  // line numbers start right after this band.
  pdev->spoolLinesBefore += fm->fmHeight;
  return result;
}

int SP_EndPage(PDEV* pdev) {
  if (pdev->spoolFd < 0 || !pdev->spoolIndex) return 0;
  // End marker: four words of SP_END_OF_PAGE and a zero fifth word. OutputOnePage checks only the
  // first four.
  BYTE end[SP_BLOCK_HEADER_SIZE] = {};
  for (int i = 0; i < 4; ++i) platform::StoreLe32(end + 4 * i, SP_END_OF_PAGE);
  if (!Append(pdev, end, sizeof end)) {
    Dbg_Printf(4, "SP_EndPage : wriite spool file fail");
    return 0;
  }
  SpoolPageEntry& entry = pdev->spoolIndex->entries[pdev->spoolIndex->used];
  BYTE record[SP_PAGE_RECORD_SIZE];
  MakePageRecord(pdev, record);
  // Overwrites the placeholder record at the page start with the settings now known.
  if (!SpoolWriteAt(pdev->spoolFd, record, sizeof record, static_cast<off_t>(entry.offset))) {
    Dbg_Printf(4, "SP_EndPage : wriite spool file fail");
    return 0;
  }
  const off_t fileEnd = ::lseek(pdev->spoolFd, 0, SEEK_END);
  if (fileEnd < 0) {
    SpoolSetError(errno, true, -1);
    Dbg_Printf(4, "SP_EndPage : llseek spool file fail");
    return 0;
  }
  // The length covers the record, all blocks and the end marker.
  entry.length = static_cast<std::uint64_t>(fileEnd) - entry.offset;
  // Only now does the page count as complete and can be output.
  ++pdev->spoolIndex->used;
  return 1;
}

const SpoolPageEntry* SP_LocatePageEntry(const PDEV* pdev, DWORD n) {
  // Pages are numbered from 1; page 0 gives null.
  if (n == 0) return nullptr;
  const SpoolIndexBlock* block = pdev->spoolIndex;
  // The walk expects oldest-first order, which SP_CloseFile sets before any lookup. For example, n
  // = SP_PAGES_PER_BLOCK + 1 lands in the second block at slot 0.
  for (DWORD i = 0; block && i < (n - 1) / SP_PAGES_PER_BLOCK; ++i) block = block->next;
  const DWORD slot = (n - 1) % SP_PAGES_PER_BLOCK;
  // A slot past used, such as a page never ended or beyond the total, gives null.
  if (!block || slot >= block->used) return nullptr;
  return &block->entries[slot];
}

// 1 done (or the page ended early on a read fault), 0 the printer stopped taking data.
int OutputOnePage(PDEV* pdev, const SpoolPageEntry* entry, DWORD copies) {
  BYTE record[SP_PAGE_RECORD_SIZE];
  // An entry too short for a record and one header is skipped as if it were done.
  if (!entry || entry->length < SP_PAGE_RECORD_SIZE + SP_BLOCK_HEADER_SIZE) {
    Dbg_Printf(4, "OutputOnePage : seek spooled page fail");
    return 1;
  }
  if (!SpoolReadAt(pdev->spoolFd, record, sizeof record, static_cast<off_t>(entry->offset))) {
    Dbg_Printf(4, "OutputOnePage : read spooled page fail");
    return 1;
  }
  // Restores the page's width, line count, dot count and settings before Prnt_StartPage.
  pdev->spoolPageWidth = platform::LoadLe32(record + 76);
  pdev->spoolPageLines = platform::LoadLe32(record + 80);
  RestorePageSettings(pdev, record);
  pdev->stream.pageDots = platform::LoadLe32(record + 88);
  pdev->cCopies = copies;
  pdev->pageBlockIndex = 0;
  pdev->pageByteSum = 0;
  if (!Prnt_StartPage(pdev)) {
    Dbg_Printf(4, "OutputOnePage : Prnt_StartPage fail");
    return 0;
  }
  const std::uint64_t end = entry->offset + entry->length;
  std::uint64_t pos = entry->offset + SP_PAGE_RECORD_SIZE;
  // Walks the page block by block, stopping where the next header would run past the entry.
  while (pos + SP_BLOCK_HEADER_SIZE <= end) {
    BYTE header[SP_BLOCK_HEADER_SIZE];
    if (!SpoolReadAt(pdev->spoolFd, header, sizeof header, static_cast<off_t>(pos))) {
      Dbg_Printf(4, "OutputOnePage : read spooled page fail");
      return 1;
    }
    pos += SP_BLOCK_HEADER_SIZE;
    const DWORD kind = platform::LoadLe32(header);
    // The end marker needs all four words. A failing Prnt_EndPage stops the job.
    if (kind == SP_END_OF_PAGE && platform::LoadLe32(header + 4) == SP_END_OF_PAGE &&
        platform::LoadLe32(header + 8) == SP_END_OF_PAGE &&
        platform::LoadLe32(header + 12) == SP_END_OF_PAGE) {
      if (!Prnt_EndPage(pdev)) {
        Dbg_Printf(4, "OutputOnePage : Prnt_EndPage fail");
        return 0;
      }
      return 1;
    }
    const DWORD bytes = platform::LoadLe32(header + 16);
    // Blocks without the data flag, or with no payload, are skipped.
    if ((kind & 0xC0000000u) != SP_DATA_BLOCK || bytes == 0) continue;
    // A payload running past the page end abandons the page without stopping the job.
    if (bytes > end - pos) {
      Dbg_Printf(4, "OutputOnePage : read spooled page fail");
      return 1;
    }
    // The payload is streamed through the band buffer in pieces of bandBufSize.
    DWORD piece = pdev->bandBufSize;
    if (!pdev->pBandBufMem || piece == 0) {
      Dbg_Printf(4, "OutputOnePage:: sendSize(GlobalSize) <= 0");
      return 1;
    }
    // The first header word without its flag bits gives back the block's line count; the bytes per
    // line use the writer's rounding.
    FM block{platform::LoadLe32(header + 12), kind & ~0xC0000000u, 0, pdev->pBandBufMem, piece};
    block.fmWidthBytes = ((block.fmWidth + 31) & ~31u) / 8;
    for (DWORD sent = 0; sent < bytes;) {
      const DWORD n = std::min(piece, bytes - sent);
      if (!SpoolReadAt(pdev->spoolFd, pdev->pBandBufMem, n, static_cast<off_t>(pos + sent))) {
        Dbg_Printf(4, "OutputOnePage : read spooled page fail");
        return 1;
      }
      // Each piece goes out together with the block's total size.
      if (!Prnt_WriteOneJBIGBlockData(pdev, &block, n, bytes)) return 0;
      sent += n;
    }
    pos += bytes;
  }
  // No end marker was reached, so the page ends without Prnt_EndPage and the job goes on.
  Dbg_Printf(4, "OutputOnePage : read spooled page fail");
  return 1;
}

int InsertBlankPage(PDEV* pdev, DWORD copies) {
  // A blank page takes the first page's settings. Failure answers −1, which is nonzero, so
  // SendPage carries on.
  const SpoolPageEntry* first = SP_LocatePageEntry(pdev, 1);
  BYTE record[SP_PAGE_RECORD_SIZE];
  if (!first) {
    Dbg_Printf(4, "InsertBlankPage : seek spooled file fail");
    return -1;
  }
  if (!SpoolReadAt(pdev->spoolFd, record, sizeof record, static_cast<off_t>(first->offset))) {
    Dbg_Printf(4, "InsertBlankPage : read spooled file fail");
    return -1;
  }
  RestorePageSettings(pdev, record);
  pdev->cCopies = copies;
  return Prnt_InsertBlankPage(pdev);
}

namespace {

// 1 sent, 0 the printer stopped taking the stream.
int SendPage(PDEV* pdev, DWORD total, DWORD n, DWORD count, DWORD copies) {
  // Sends the page count times. A page number beyond the total becomes a blank page, which pads
  // manual duplex to an even count.
  for (DWORD i = 0; i < count; ++i) {
    pdev->pageNumber = n;
    const int sent = n <= total ? OutputOnePage(pdev, SP_LocatePageEntry(pdev, n), copies)
                                : InsertBlankPage(pdev, copies);
    if (sent == 0) return 0;
  }
  return 1;
}

}  // namespace

int SP_OutputPagesForward(PDEV* pdev, DWORD total, DWORD n, DWORD count, DWORD copies) {
  if (!SendPage(pdev, total, n, count, copies)) return -1;
  // Answers the next page, 0 after the last, or −1 when the printer stops; for example, total 3
  // and n 3 gives 0.
  return n + 1 > total ? 0 : static_cast<int>(n + 1);
}

int SP_OutputPagesReverse(PDEV* pdev, DWORD total, DWORD n, DWORD count, DWORD copies) {
  if (!SendPage(pdev, total, n, count, copies)) return -1;
  // Page 1 gives 0, which ends the reverse loop.
  return static_cast<int>(n) - 1;
}

int SP_CloseFile(PDEV* pdev) {
  if (pdev->spoolFd < 0) return 0;
  // Collated, the document is sent once per copy with one copy of each page (cCopies 3 gives
  // 1,2,3,1,2,3); uncollated, there is one pass and each page carries cCopies.
  const DWORD passes = pdev->dmCollate ? std::max<DWORD>(pdev->cCopies, 1) : 1;
  const DWORD copies = pdev->dmCollate ? 1 : pdev->cCopies;
  Dbg_Printf(3, "SP_CloseFile:: copy = %u", static_cast<unsigned>(passes));

  // Oldest index block first.
  SpoolIndexBlock* reversed = nullptr;
  // Reverses the newest-first list into oldest-first, which SP_LocatePageEntry relies on.
  for (SpoolIndexBlock* b = pdev->spoolIndex; b;) {
    SpoolIndexBlock* next = b->next;
    b->next = reversed;
    reversed = b;
    b = next;
  }
  pdev->spoolIndex = reversed;
  DWORD total = 0;
  for (SpoolIndexBlock* b = pdev->spoolIndex; b; b = b->next) total += b->used;
  pdev->pageNumber = 0;
  // A document without a completed page sends nothing.
  if (total == 0) return 1;

  auto send = [&](DWORD n) { return SendPage(pdev, total, n, 1, copies) == 1; };
  if (pdev->duplexMode == MANUAL_DUPLEX && total > 1) {
    // The total rounded up to even; for example, 5 becomes 6, and page 6, being beyond the total,
    // goes out blank.
    const DWORD even = (total + 1) & ~1u;
    Prnt_OpenJob(pdev);
    // The first job sends one half: in forward order 6,4,2; with ReverseOrder 1,3,5.
    for (DWORD pass = 0; pass < passes; ++pass) {
      if (pdev->ReverseOrder) {
        for (DWORD n = 1; n < even; n += 2)
          if (!send(n)) return 0;
      } else {
        for (DWORD n = even; n >= 2; n -= 2)
          if (!send(n)) return 0;
      }
    }
    if (!Prnt_CloseJob(pdev)) return 0;
    Dbg_Printf(1, "SP_CloseFile:: Write Manual Duplex flag to ini");
    // After the pause, the owner is written before the flag, so a job that reads the flag as 1
    // finds this job's tag. The next SP_OpenFile of another job then leaves the flag set.
    Sleep(MANUAL_DUPLEX_PAUSE_MS);
    const std::string ini = IniPath();
    if (!ini.empty()) {
      WritePrivateProfileStringA(MANUAL_DUPLEX_SECTION, MANUAL_DUPLEX_OWNER_KEY,
                                 OwnerTag(pdev).c_str(), ini.c_str());
      WritePrivateProfileStringA(MANUAL_DUPLEX_SECTION, MANUAL_DUPLEX_KEY, "1", ini.c_str());
    }
    Prnt_OpenJob(pdev);
    // The second job sends the other half: in forward order 1,3,5; with ReverseOrder 6,4,2.
    for (DWORD pass = 0; pass < passes; ++pass) {
      if (pdev->ReverseOrder) {
        for (DWORD n = even; n >= 2; n -= 2)
          if (!send(n)) return 0;
      } else {
        for (DWORD n = 1; n < even; n += 2)
          if (!send(n)) return 0;
      }
    }
    return Prnt_CloseJob(pdev);
  }
  Prnt_OpenJob(pdev);
  // Without manual duplex, each pass steps from 1 to total, or from total down to 1, through the
  // step functions.
  for (DWORD pass = 0; pass < passes; ++pass) {
    if (pdev->ReverseOrder) {
      for (int n = static_cast<int>(total); n >= 1;) {
        n = SP_OutputPagesReverse(pdev, total, static_cast<DWORD>(n), 1, copies);
        if (n < 0) return 0;
      }
    } else {
      for (int n = 1; n != 0;) {
        n = SP_OutputPagesForward(pdev, total, static_cast<DWORD>(n), 1, copies);
        if (n < 0) return 0;
      }
    }
  }
  return Prnt_CloseJob(pdev);
}

void Sp_FreeSpoolFileRes(PDEV* pdev) {
  for (SpoolIndexBlock* b = pdev->spoolIndex; b;) {
    SpoolIndexBlock* next = b->next;
    std::free(b);
    b = next;
  }
  pdev->spoolIndex = nullptr;
  if (pdev->spoolFd >= 0) {
    // The file is unlinked only after a successful close; failures are only logged.
    if (::close(pdev->spoolFd) != 0)
      Dbg_Printf(3, "Sp_FreeSpoolFileRes : close spool file fail");
    else if (::unlink(pdev->spoolName.c_str()) != 0)
      Dbg_Printf(3, "Sp_FreeSpoolFileRes : remove spool fail");
  }
  // Reset so that a repeated call, or later SP_ calls, find no file.
  pdev->spoolFd = -1;
  pdev->spoolName.clear();
}
