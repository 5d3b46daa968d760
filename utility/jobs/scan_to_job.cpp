#include "scan_to_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "device_session.h"
#include "job_host.h"
#include "job_settings.h"
#include "page_scanner.h"
#include "platform/last_error.h"
#include "platform/pdf.h"
#include "platform/root.h"
#include "platform/writer_temp.h"
#include "program_ini.h"
#include "shown_path.h"
#include "trace.h"
#include "win/base.h"
#include "win/pdf.h"
#include "win/winuser.h"
#include "text_ids.h"

namespace mervo {

namespace {

// Page estimate in KB; sizes above 4 take the scan window's paper table.
long long PageKilobytes(int sizeIndex, int imageType, int dpi) {
  static constexpr double kInches[][2] = {
      {8.27, 11.69}, {8.5, 11}, {7.17, 10.12}, {5.83, 8.27}, {4, 2.5}};
  double wi = 0, hi = 0;
  if (sizeIndex >= 0 && sizeIndex <= 4) {
    wi = kInches[sizeIndex][0];
    hi = kInches[sizeIndex][1];
  } else {
    int w = 0, l = 0;
    if (!PaperSize(sizeIndex, &w, &l)) return 0;
    wi = w / 100.0;
    hi = l / 100.0;
  }
  const long long w = static_cast<long long>(static_cast<long double>(dpi) * wi);
  const long long h = static_cast<long long>(static_cast<long double>(dpi) * hi);
  if (imageType == 1) return w * h / 1024;
  if (imageType == 2) return w * 3 * h / 1024;
  return (w / 8) * h / 1024;  // line art, and types above 2, which scan as line art
}

// Makes `hostFolder` and every missing folder above it (each private to the user): 0 when the
// folder is there at the end, else the errno of the step that failed (ENOTDIR where a file
// stands at its name or above it).
int MakeFolderWithParents(const std::string& hostFolder) {
  if (hostFolder.empty() || hostFolder[0] != '/') return ENOENT;
  std::size_t slash = 0;
  do {
    slash = hostFolder.find('/', slash + 1);
    const std::string folder = hostFolder.substr(0, slash);
    if (folder.size() > 1 && folder.back() == '/') continue;  // "a//b"
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
      if (errno != ENOENT) return errno;
      if (::mkdir(folder.c_str(), 0700) != 0) {
        const int error = errno;
        if (error != EEXIST || ::stat(folder.c_str(), &info) != 0) return error;
      } else {
        continue;
      }
    }
    if (!S_ISDIR(info.st_mode)) return ENOTDIR;
  } while (slash != std::string::npos);
  return 0;
}

// A message of text `textId` followed by the host paths it names (one on the text's line, more
// one a line below it).
MessageBoxText MessageNaming(int textId, MessageKind kind, const std::vector<std::string>& paths) {
  MessageBoxText box = ComposeDeviceMessage(DeviceCode{0}, TextId{textId}, false, kind);
  for (const std::string& path : paths) box.text += (paths.size() == 1 ? " " : "\n") + path;
  return box;
}

// `box` with a line of the text `textId` followed by `path` (the folder or file it names).
void AddNamedLine(MessageBoxText& box, int textId, const std::string& path) {
  box.text.append("\n").append(LoadUiString(textId)).append(" ").append(path);
}

// The files of a job that stopped at a page it could not save, a file a page, saved whole before
// it (host paths): named under the box as the document of a PDF job is. A long batch names its
// first two and last two files; the rest lie between them in the folder the box names.
void AddSavedBefore(MessageBoxText& box, const std::vector<std::string>& files) {
  if (files.empty()) return;
  if (files.size() == 1) {
    AddNamedLine(box, text::kPagesBeforeSavedAs, files[0]);
    return;
  }
  box.text.append("\n").append(LoadUiString(text::kPagesBeforeSavedAs));
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files.size() > 5 && i == 2) {
      box.text.append("\n\u2026");
      i = files.size() - 3;
      continue;
    }
    box.text.append("\n").append(files[i]);
  }
}

// Whether the job's page is on the disk though its save failed: named but not flushed, kept in
// the temporary folder, or kept whole without a name.
bool PageOnDisk(const PageJob& job) {
  return !job.CheckFile.empty() || !job.KeptInTemp.empty() || !job.KeptFile.empty();
}

// Whether a folder that lets itself be written (its mode, its mount) takes a new file now: 0, or
// the errno. A disk that stopped taking writes after an error (a failing stick) still lets its
// folders be asked: an unnamed file, which leaves nothing behind, tells.
int NewFileRefusedIn(const std::string& hostFolder) {
  const int probe = ::open(hostFolder.c_str(), O_TMPFILE | O_WRONLY | O_NONBLOCK | O_CLOEXEC, 0600);
  const int error = probe < 0 ? errno : 0;
  if (probe >= 0) ::close(probe);
  return error;
}

// The text of a folder that took earlier pages but takes no file any more, asked of the folder
// now: no permission to write in it, a disk that can only be read, any other cause (gone).
int FolderNoLongerText(const std::string& hostFolder) {
  if (::faccessat(AT_FDCWD, hostFolder.c_str(), W_OK | X_OK, AT_EACCESS) == 0) {
    const int error = NewFileRefusedIn(hostFolder);
    return error == EROFS ? text::kScanFolderNowReadOnly
           : error == EIO ? text::kDiskErrorWriting
                          : text::kScanFolderNoLongerTakesPages;
  }
  switch (errno) {
    case EACCES:
    case EPERM:
      return text::kScanFolderNoLongerWritable;
    case EROFS:
      return text::kScanFolderNowReadOnly;
    default:
      return text::kScanFolderNoLongerTakesPages;
  }
}

// Why a page could not be written in `hostFolder`, naming the folder: no room, a file size
// limit, a disk error, a folder that takes no file any more; no memory to code the page;
// otherwise the scan error (the scanner not started when the last status said so).
MessageBoxText PageFailureMessage(DWORD error, BYTE lastStatus, const std::string& hostFolder) {
  switch (error) {
    case ERROR_NOT_ENOUGH_MEMORY:
      return ComposeDeviceMessage(DeviceCode{0}, TextId{text::kMemoryAllocationFailed}, false,
                                  MessageKind::Error);
    case ERROR_DISK_FULL:
      return MessageNaming(text::kNoRoomForScan, MessageKind::Error, {hostFolder});
    case ERROR_FILE_TOO_LARGE:
      return MessageNaming(text::kScanFileTooLarge, MessageKind::Error, {hostFolder});
    case ERROR_WRITE_FAULT:
      return MessageNaming(text::kDiskErrorWriting, MessageKind::Error, {hostFolder});
    default:
      if (FolderTakesNoFile(error))
        return MessageNaming(FolderNoLongerText(hostFolder), MessageKind::Error, {hostFolder});
      return ComposeDeviceMessage(
          DeviceCode{0}, TextId{lastStatus == 105 ? text::kScannerNotStarted : text::kScanError},
          false, MessageKind::Error);
  }
}

// Why a file written whole in `hostFolder` could be given no name there, naming the folder: a
// folder that takes no file any more (asked of the folder now), its file taken away each time it
// was written (ENOENT of the writer, the folder still there), no room, a disk error, any other
// cause (its error code follows the folder).
MessageBoxText NoNameMessage(DWORD error, const std::string& hostFolder) {
  const bool writable = ::faccessat(AT_FDCWD, hostFolder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  const int refused = writable ? NewFileRefusedIn(hostFolder) : 0;
  const bool folderTakesFiles = writable && refused != EROFS && refused != EIO;
  if (FolderTakesNoFile(error) && !folderTakesFiles)
    return MessageNaming(FolderNoLongerText(hostFolder), MessageKind::Error, {hostFolder});
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return MessageNaming(text::kScanTakenFromFolder, MessageKind::Error, {hostFolder});
    case ERROR_DISK_FULL:
      return MessageNaming(text::kNoRoomForScan, MessageKind::Error, {hostFolder});
    case ERROR_WRITE_FAULT:
      return MessageNaming(text::kDiskErrorNaming, MessageKind::Error, {hostFolder});
    default: {
      MessageBoxText box = MessageNaming(text::kScanNotNamed, MessageKind::Error, {hostFolder});
      box.text += " (error " + std::to_string(error) + ")";
      return box;
    }
  }
}

// "3" or "1-2": pages `first` to `last`.
std::string PageSpan(int first, int last) {
  return first == last ? std::to_string(first) : std::to_string(first) + "-" + std::to_string(last);
}

// `box` with the line of the pages a document holds of those scanned: "Pages kept: 1-2 of 3".
void AddPagesKept(MessageBoxText& box, int pages, int scanned) {
  box.text.append("\n").append(LoadUiString(text::kPagesKept)).append(" ");
  box.text.append(PageSpan(1, pages)).append(" of ").append(std::to_string(scanned));
}

// What a file kept in the temporary folder holds: one page (a file a page), or `pages` of the
// `scanned` pages of a document.
struct KeptScan {
  bool pageFile = true;
  int pages = 1;
  int scanned = 1;
};

// What a person is told when a page or the PDF could not be saved, by what the disk holds: a
// file that has its name but whose flush failed (check it); a whole file that got no name in its
// folder (or a document whose file its disk could not cut back), or a page its folder no longer
// took or had no room for, kept in the temporary folder; a whole file kept without its name (after
// a disk error, or another failure of the naming); else why nothing was kept (PageFailureMessage).
// A file kept in the temporary folder is told as what it holds (`kept`): a page, the whole scan,
// or some of its pages.
MessageBoxText SaveFailureMessage(const PageJob& job, DWORD error, BYTE lastStatus,
                                  const std::string& hostFolder, const KeptScan& kept = {}) {
  if (!job.CheckFile.empty())
    return MessageNaming(text::kSavedButDiskError, MessageKind::Error, {job.CheckFile});
  if (!job.KeptInTemp.empty() && (job.KeptForNoName || !kept.pageFile)) {
    // A document that got no name in its folder, or whose file its disk could not cut back.
    MessageBoxText box = job.KeptForNoName ? NoNameMessage(error, hostFolder)
                                           : PageFailureMessage(error, lastStatus, hostFolder);
    const bool whole = kept.pages == kept.scanned;
    AddNamedLine(box,
                 kept.pageFile ? text::kPageKeptWholeInTempFolder
                 : whole       ? text::kNoNameKeptInTempFolder
                               : text::kSomePagesKeptInTempFolder,
                 job.KeptInTemp);
    if (!kept.pageFile && !whole) AddPagesKept(box, kept.pages, kept.scanned);
    // Beside a copy of fewer pages, every whole page where it was written.
    if (!job.KeptFile.empty() && job.KeptBesideCopy) {
      AddNamedLine(box, text::kKeptWithoutName, job.KeptFile);
      if (job.KeptFilePages < kept.scanned) AddPagesKept(box, job.KeptFilePages, kept.scanned);
    }
    return box;
  }
  if (!job.KeptInTemp.empty()) {
    MessageBoxText box = PageFailureMessage(error, lastStatus, hostFolder);
    AddNamedLine(box, text::kPageKeptInTempFolder, job.KeptInTemp);
    return box;
  }
  if (!job.KeptFile.empty()) {
    MessageBoxText box = MessageNaming(
        error == ERROR_WRITE_FAULT ? text::kKeptAfterDiskError : text::kKeptWithoutName,
        MessageKind::Error, {job.KeptFile});
    if (!kept.pageFile && kept.pages < kept.scanned) AddPagesKept(box, kept.pages, kept.scanned);
    return box;
  }
  return PageFailureMessage(error, lastStatus, hostFolder);
}

// The box of a scan folder that takes no scan (ScanFolderRefusal), naming it and why.
MessageBoxText FolderRefusalMessage(const ScanFolderRefusal& refusal, const std::string& folder) {
  int id = refusal.exists ? text::kScanFolderCannotBeWritten : text::kFolderNotMade;
  bool code = false;
  switch (refusal.error) {
    case EACCES:
    case EPERM:
      id = refusal.exists ? text::kScanFolderNotWritable : text::kScanFolderNotAllowed;
      break;
    case EROFS:
      id = text::kScanFolderReadOnlyDisk;
      break;
    case ENOSPC:
    case EDQUOT:
      id = text::kNoRoomForScan;
      break;
    case ENOTDIR:
    case EEXIST:
      if (!refusal.exists) {
        id = text::kScanFolderFileInTheWay;
        break;
      }
      [[fallthrough]];
    default:
      code = true;
      break;
  }
  MessageBoxText box = MessageNaming(id, MessageKind::Error, {folder});
  if (code) box.text += " (error " + std::to_string(platform::ErrorFromErrno(refusal.error)) + ")";
  return box;
}

// The box of files saved beside a taken name: for each, the name taken and the name it took.
MessageBoxText SavedBesideMessage(const std::vector<PageJob::SavedBeside>& files) {
  MessageBoxText box = ComposeDeviceMessage(DeviceCode{0}, TextId{text::kSavedBesideTakenName},
                                            false, MessageKind::Information);
  const std::string taken = box.text;
  const std::string as = LoadUiString(text::kSavedBesideAs);
  box.text.clear();
  for (const PageJob::SavedBeside& file : files) {
    if (!box.text.empty()) box.text += "\n";
    box.text += taken + " " + file.taken + "\n" + as + " " + file.saved;
  }
  return box;
}

// `box` with where a job that could not save page `page` stopped with sheets left in the
// feeder, and that those were not scanned.
void AddWhereItStopped(MessageBoxText& box, int page) {
  box.text.append("\n").append(LoadUiString(text::kScanStoppedAtPage)).append(" ");
  box.text.append(std::to_string(page));
  box.text.append("\n").append(LoadUiString(text::kSheetsLeftNotScanned));
}

// "page 3" or "pages 1-2".
std::string PageRange(int first, int last) {
  return (first == last ? "page " : "pages ") + PageSpan(first, last);
}

// The file name of a drive or host path.
std::string FileNameOf(const std::string& path) {
  const std::size_t separator = path.find_last_of("\\/");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string PdfStem() {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  char stem[32];
  std::snprintf(stem, sizeof stem, "%u%02u%02u-%02u%02u%02u", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond);
  return stem;
}

// The trace's words for where a document that got no name in the scan folder is, and why: saved
// but to be checked; a copy in the temporary folder (of which pages, and every whole page where
// it was written beside it); kept without a name where it was written; or not finished.
std::string UnnamedDocumentTrace(const PageJob& job, DWORD error, int inFile, int scanned) {
  if (!job.CheckFile.empty())
    return "PDF saved as " + job.CheckFile + ", the disk reported an error";
  std::string why = ", the scan folder takes no file any more";
  if (RoomRefused(error))
    why = ", no room for it in the scan folder";
  else if (error == ERROR_WRITE_FAULT)
    why = ", the scan folder's disk failed";
  else if (job.KeptForNoName || job.KeptInTemp.empty())
    why = ", no name given in the scan folder";
  if (job.KeptInTemp.empty())
    return job.KeptFile.empty() ? "PDF not finished"
                                : "PDF kept without a name as " + job.KeptFile + why;
  std::string where = "PDF kept in the temporary folder as " + job.KeptInTemp;
  if (job.KeptBesideCopy && inFile < scanned)
    where += " (" + PageRange(1, inFile) + " of " + std::to_string(scanned) + ")";
  where += why;
  if (job.KeptBesideCopy) where += ", every whole page without a name as " + job.KeptFile;
  return where;
}

}  // namespace

ScanToEntry ReadScanToEntry(int entry) {
  ScanToEntry e;
  e.entry = entry;
  const std::string section = std::to_string(entry);
  const std::string target = ProgramIniString(section, "DName", "");
  const auto value = [&](const char* key, int fallback) {
    return target.empty() ? fallback : ProgramIniInt(target, key, fallback);
  };
  e.imageType = value("ImageType", 0);
  if (e.imageType < 0 || e.imageType > 2) e.imageType = 0;  // scans as line art
  e.scanSize = value("ScanSize", 0);
  e.dpi = ResolutionDpi(value("Resolution", 2));
  e.brightness = LevelOfStep(value("Brightness", 0));
  e.contrast = LevelOfStep(value("Contrast", 0));
  e.fileFormat = value("File", 0);
  const std::string path = ProgramIniString(section, "Path", "");
  e.single = (e.fileFormat == 0 || path >= "0") && value("Single", 0) != 0;
  const std::string defaultFolder = "c:\\" + LoadUiStringA(text::kApplicationTitle);
  e.folder = target.empty() ? defaultFolder : ProgramIniString(target, "FilePath", defaultFolder);
  return e;
}

ScanFolderRefusal CheckScanFolder(const std::string& hostFolder) {
  ScanFolderRefusal refusal;
  refusal.error = MakeFolderWithParents(hostFolder);
  if (refusal.error != 0) return refusal;
  refusal.exists = true;
  // A file is made in a folder that this process may write and search, by its effective ids
  // (a person's 0555 folder refuses them; the superuser is refused by a disk that can only be
  // read).
  if (::faccessat(AT_FDCWD, hostFolder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    refusal.error = errno;
  return refusal;
}

bool ScanToJob::SheetsLeft() {
  BYTE left = 0;
  return session_.AdfLoaded != 0 && session_.Api.GetADFStatus(&left) && left != 0;
}

ScanToPages ScanToJob::Run(const ScanToEntry& entry) {
  result_ = ScanToPages{};
  job_.ImageType = entry.imageType;
  job_.ScanSizeIndex = entry.scanSize;
  job_.ScanDpi = entry.dpi;
  job_.Brightness = entry.brightness;
  job_.Contrast = entry.contrast;
  job_.FileFormat = entry.fileFormat;
  job_.TargetFolder = entry.folder;
  job_.Entry = entry.entry;
  job_.BatchStem.clear();
  job_.LastSavedFile.clear();
  job_.Files.clear();
  job_.SavedElsewhere.clear();
  job_.KeptFile.clear();
  job_.CheckFile.clear();
  job_.KeptInTemp.clear();
  job_.KeptForNoName = false;
  job_.KeptBesideCopy = false;
  job_.KeptFilePages = 0;
  job_.NamesAsked.clear();
  const bool single = entry.single;
  result_.single = single;
  // A missing target folder is made with every missing folder above it, private to the user;
  // one that cannot be made, or that this process may not write, stops the job before a sheet
  // is fed, with the folder and why.
  const std::string hostFolder = platform::HostPathA(job_.TargetFolder);
  const ScanFolderRefusal refusal = CheckScanFolder(hostFolder);
  if (refusal.error != 0) {
    host_.Present(FolderRefusalMessage(refusal, hostFolder));
    Trace(std::string("job end: folder ") + (refusal.exists ? "not writable " : "not made ") +
          hostFolder + " (" + std::strerror(refusal.error) + ")");
    result_.end = ScanToPages::End::NoFolder;
    return result_;
  }
  // What killed writers left in the folder (hidden temporaries, never a finished file) goes.
  platform::RemoveDeadWriterTemps(hostFolder);

  host_.OpenProgress();
  const std::string family = ProductFamily();
  PageScanner pages(session_, host_, job_);

  int counter = 1;
  int result = 0;
  bool aborted = false;
  int kept = 0;        // pages in files that stay (named, or kept without a name)
  int inDocument = 0;  // pages in the PDF being built (a batch)
  std::string pdfName;
  std::string firstFile;
  std::set<std::string> pdfNames;  // written by this job
  BYTE lastStatus = 0;
  BYTE feeder = 0;
  DWORD saveError = 0;  // why the last page could not be saved
  IMGBITMAP inHand{};   // a document's page its disk or a limit refused the room, kept for later
  std::vector<std::string> savedFiles;  // the files saved whole, a file a page (host paths)
  for (;;) {
    if (!family.empty() && FindWindowA(nullptr, family.c_str())) {
      host_.Message(DeviceCode{0}, TextId{text::kDriverBusy}, false, MessageKind::Information);
      break;
    }
    feeder = 0;
    session_.Api.GetADFStatus(&feeder);
    session_.AdfLoaded = feeder ? 1 : 0;
    host_.ProgressStatus(LoadUiString(text::kScanningImage) + "...Page" + std::to_string(counter));
    host_.ProgressPath(LoadUiString(text::kDisplayName) + " " +
                       ShownPath(job_.TargetFolder).toStdString());
    host_.HoldResidentWindow(true);
    host_.ShowProgress();
    // Free space of the target folder's file system; none known, no check.
    ULARGE_INTEGER freeBytes{};
    const long long pageKb = PageKilobytes(job_.ScanSizeIndex, job_.ImageType, job_.ScanDpi);
    if (GetDiskFreeSpaceExA(job_.TargetFolder.c_str(), &freeBytes, nullptr, nullptr) &&
        pageKb > 0 && static_cast<long long>(freeBytes.QuadPart / 1024) / pageKb < 2) {
      // The box names the folder whose disk is short of room, as every box of no room does.
      MessageBoxText box = ComposeDeviceMessage(DeviceCode{0}, TextId{text::kNotEnoughDiskSpace},
                                                false, MessageKind::Information);
      AddNamedLine(box, text::kTheScanFolder, hostFolder);
      if (SheetsLeft()) AddWhereItStopped(box, counter);
      host_.Present(box);
      break;
    }
    IMGBITMAP page{};
    if (pages.ScanOnePage(&page) <= 0) {
      result = -1;
      host_.CloseProgress();
      break;
    }
    host_.ProgressStatus(LoadUiString(text::kSavingFile) + "...");
    result = 0;
    if (job_.FileFormat == 0) {
      const bool starts = counter == 1 || single;  // the page starts a document
      if (starts) {
        std::string name = platform::JoinPath(job_.TargetFolder, PdfStem());
        // A name this job already wrote gets a number.
        std::string candidate = name + ".pdf";
        for (int n = 2; pdfNames.count(candidate); ++n)
          candidate = name + "-" + std::to_string(n) + ".pdf";
        pdfName = candidate;
        pdfNames.insert(pdfName);
      }
      if (GetFileAttributesA(job_.TargetFolder.c_str()) == INVALID_FILE_ATTRIBUTES) {
        result = -1;
        saveError = ERROR_PATH_NOT_FOUND;
      } else {
        result = WritePdfPage(&page, pdfName, job_.ScanDpi, job_.ImageType, ImgConvertToDIB(&page),
                              starts ? 1 : counter);
        if (result != 1) saveError = GetLastError();
      }
      if (result != 1 && starts && KeepsNoneOfThePage(saveError)) {
        // The folder kept none of the page, whatever its disk answered (no room, a limit, a
        // disk error, a disk that can now only be read, a folder or a stick gone): the page,
        // whole in memory, is saved as its document, under its name, in the user's temporary
        // folder (what the folder took of it goes first), and the job stops and says where.
        platform::pdf::Abandon();
        std::string elsewhere = platform::JoinPath(platform::TempDirectory(), FileNameOf(pdfName));
        if (WritePdfPage(&page, elsewhere, job_.ScanDpi, job_.ImageType, ImgConvertToDIB(&page),
                         1) == 1 &&
            EndPdf(job_, elsewhere, true)) {
          job_.KeptInTemp = platform::pdf::LastFinishedDocument().path;
        }
        platform::pdf::Abandon();
        if (PageOnDisk(job_)) ++kept;
        result = -1;
      } else if (single) {
        if (result == 1 && !EndPdf(job_, pdfName)) {
          result = -1;
          saveError = GetLastError();
        }
        if (result == 1 && entry.entry == 1) job_.Files.push_back(pdfName);
        if (result == 1) savedFiles.push_back(platform::HostPathA(pdfName));
        if (result == 1 || PageOnDisk(job_)) ++kept;
      } else if (result == 1) {
        ++inDocument;
      }
      // A page that failed in a document with whole pages before it leaves the document open:
      // it ends with those pages (below).
      if (result != 1 && (single || inDocument == 0)) platform::pdf::Abandon();
      job_.LastSavedFile = pdfName;
    } else if (job_.FileFormat >= 1 && job_.FileFormat <= 3) {
      int format = IMG_FILE_BMP;
      std::string extension = ".bmp";
      if (job_.FileFormat == 2) {
        format = job_.ImageType == 0 ? IMG_FILE_TIF_G4 : IMG_FILE_TIF;
        extension = ".tif";
      } else if (job_.FileFormat == 3) {
        format = job_.ImageType == 0 ? IMG_FILE_TIF : IMG_FILE_JPEG;
        extension = job_.ImageType == 0 ? ".tif" : ".jpg";
      }
      result = pages.SaveScannedImage(&page, format, counter, extension);
      if (result != 1) saveError = GetLastError();
      if (result == 1) savedFiles.push_back(platform::HostPathA(job_.LastSavedFile));
      if (result == 1 || PageOnDisk(job_)) ++kept;
    }
    // A page of a document that could not be written there, whatever its disk answered, stays
    // in hand: once the document has ended with the pages before it (or they are kept
    // elsewhere), the page is kept as a document of its own.
    if (job_.FileFormat == 0 && !single && result != 1 && inDocument > 0 &&
        KeepsNoneOfThePage(saveError)) {
      inHand = page;
      page = IMGBITMAP{};
    }
    ImgFreeBitmap(&page);
    if (result != 1) {
      aborted = true;
      break;
    }
    if (counter == 1 || single) firstFile = job_.LastSavedFile;
    ++counter;
    feeder = 0;
    const BOOL feederRead = session_.Api.GetADFStatus(&feeder);
    session_.AdfLoaded = feeder ? 1 : 0;
    if (host_.CancelRequested()) {
      host_.ClearCancel();
      break;
    }
    BYTE s1 = 0, s2 = 0, s3 = 0;
    session_.Api.GetScannerStatus(&s1, &s2, &s3, &lastStatus);
    if (!feederRead && lastStatus != 0) {
      // The feeder could not be read: the device failed (unplugged, switched off), which is no
      // empty feeder. Its message, and the job ends as after a page that failed; the pages
      // saved so far are whole and are handed over.
      host_.CloseProgress();
      host_.Message(DeviceCode{lastStatus}, TextId{0}, true, MessageKind::Information);
      Trace("feeder not read: device code " + std::to_string(lastStatus));
      break;
    }
    bool paper = feeder != 0;
    if (!paper) {
      host_.CloseProgress();
      paper = host_.Ask(text::kNoPaperContinueFromFlatbed);
    }
    if (!paper) break;
  }

  // A page that could not be saved in a document with whole pages before it (no room, a file
  // size limit, a disk error) is cut off with the room it took; the document ends with the pages
  // before and is handed over as any finished document is, and the person is told which page
  // failed and why. A document that cannot be cut back (its disk failed) is never abandoned for
  // it: its end puts a finished copy of the whole pages where it can go (the temporary folder).
  int pageLost = 0;  // the page the document ends before
  DWORD pageError = 0;
  if (aborted && job_.FileFormat == 0 && !single && inDocument > 0) {
    platform::pdf::CutToWholePages();
    aborted = false;
    pageLost = counter;
    pageError = saveError;
  }
  if (aborted) {
    // The page could not be saved: no hand-off, the forms stay as they are. The box says where
    // the page is when it is on the disk, and why not when it is not, names the files of the
    // pages saved before it, and says where the scan stopped.
    host_.EndProgress();
    // The device is free before the message waits on the person.
    session_.Job = JobState::Idle;
    const bool unscanned = SheetsLeft();
    ImgFreeBitmap(&inHand);
    MessageBoxText box = SaveFailureMessage(job_, saveError, lastStatus, hostFolder);
    if (!PageOnDisk(job_) && savedFiles.empty() && KeepsNoneOfThePage(saveError))
      box.text.append("\n").append(LoadUiString(text::kNoPageKept));
    AddSavedBefore(box, savedFiles);
    if (unscanned) AddWhereItStopped(box, counter);
    host_.Present(box);
    host_.HoldResidentWindow(false);
    std::string where = " not saved";
    if (!job_.CheckFile.empty())
      where = " saved as " + job_.CheckFile + ", the disk reported an error";
    else if (!job_.KeptInTemp.empty())
      where = " kept in the temporary folder as " + job_.KeptInTemp +
              (job_.KeptForNoName ? ", no name given in the scan folder" : "");
    else if (!job_.KeptFile.empty())
      where = " without a name";
    Trace("job end: " + std::to_string(kept) + " pages kept, page " + std::to_string(counter) +
          where + (unscanned ? ", the sheets left in the feeder not scanned" : ""));
    result_.end = ScanToPages::End::NotSaved;
    result_.pages = kept;
    return result_;
  }
  // End.
  host_.CloseProgress();
  host_.HoldResidentWindow(false);
  bool ended = true;
  DWORD endError = 0;
  // The document being built ends with the pages it holds: after the last page, and after a
  // page that could not be scanned (the device failed, the person cancelled it) or saved, whose
  // earlier pages are kept and handed over as any finished document's. Where it cannot be given
  // its name, the pages it holds and where they are kept are told.
  const int scanned = inDocument + (pageLost != 0 ? 1 : 0);  // pages of the document scanned
  int inFile = 0;                                            // of those, in the document kept
  int held = 0;  // of those, that the disk holds (a copy of fewer beside them counts none more)
  std::string documentPath;  // where the document is
  if (job_.FileFormat == 0 && !single && !platform::pdf::OpenDocumentPath().empty()) {
    if (inDocument > 0) {
      ended = EndPdf(job_, pdfName);
      const platform::pdf::FinishedDocument finished = platform::pdf::LastFinishedDocument();
      documentPath = finished.path;
      if (ended || PageOnDisk(job_)) inFile = finished.pages;
      // The pages the disk holds: a copy of fewer pages beside them counts none more.
      held = std::max(inFile, job_.KeptFilePages);
      kept += held;
      if (ended) {
        firstFile = pdfName;
        if (entry.entry == 1) job_.Files.push_back(pdfName);
      } else {
        endError = GetLastError();
      }
    } else {
      platform::pdf::Abandon();
    }
  }
  // The page in hand, whole in memory, as a document of its own in the temporary folder.
  std::string pageInTemp;
  if (inHand.Data) {
    std::string name = FileNameOf(pdfName);
    name = name.substr(0, name.size() - 4) + "-" + std::to_string(pageLost) + ".pdf";
    if (WritePdfPage(&inHand, platform::JoinPath(platform::TempDirectory(), name), job_.ScanDpi,
                     job_.ImageType, ImgConvertToDIB(&inHand), 1) == 1) {
      platform::pdf::EndFileCuttingBack();
      const platform::pdf::FinishedDocument page = platform::pdf::LastFinishedDocument();
      if (page.outcome != platform::pdf::FinishedDocument::Outcome::None) {
        pageInTemp = page.path;
        ++kept;
      }
    }
    platform::pdf::Abandon();
    ImgFreeBitmap(&inHand);
  }
  host_.EndProgress();
  const bool cutShort = held > 0 && held < scanned;
  const std::string pageNotSaved =
      pageInTemp.empty() ? " not saved" : " kept in the temporary folder as " + pageInTemp;
  std::string lost;
  if (cutShort && !pageInTemp.empty())
    lost = ", " + PageRange(1, held) + " of " + std::to_string(scanned) + " kept" +
           (held + 1 < pageLost ? ", " + PageRange(held + 1, pageLost - 1) + " not saved" : "") +
           ", page " + std::to_string(pageLost) + pageNotSaved;
  else if (cutShort)
    lost = ", " + PageRange(1, held) + " of " + std::to_string(scanned) + " kept, " +
           PageRange(held + 1, scanned) + " not saved";
  else if (pageLost != 0)
    lost = ", page " + std::to_string(pageLost) + pageNotSaved;
  const bool unscanned = pageLost != 0 && SheetsLeft();
  if (!ended) {
    // The document could not be finished: the person learns where its pages are kept (and how
    // many of those scanned it holds), or that none could be kept, and where the scan stopped;
    // nothing is handed over.
    session_.Job = JobState::Idle;
    MessageBoxText box =
        SaveFailureMessage(job_, endError, lastStatus, hostFolder, {false, inFile, scanned});
    if (!pageInTemp.empty())
      AddNamedLine(box, text::kPageKeptInTempFolder, pageInTemp);
    else if (!PageOnDisk(job_))
      box.text.append("\n").append(LoadUiString(text::kNoPageKept));
    if (unscanned) AddWhereItStopped(box, pageLost);
    host_.Present(box);
    Trace("job end: " + std::to_string(kept) + " pages kept, " +
          UnnamedDocumentTrace(job_, endError, inFile, scanned) + lost +
          (unscanned ? ", the sheets left in the feeder not scanned" : ""));
    result_.end = ScanToPages::End::NotSaved;
    result_.pages = kept;
    return result_;
  }
  if (cutShort) {
    // Why the pages after those kept were not saved, where the document is, and which pages it
    // holds of those scanned.
    session_.Job = JobState::Idle;
    MessageBoxText box = PageFailureMessage(pageError, lastStatus, hostFolder);
    AddNamedLine(box, text::kPagesBeforeSavedAs, documentPath);
    AddPagesKept(box, inFile, scanned);
    if (!pageInTemp.empty()) AddNamedLine(box, text::kPageKeptInTempFolder, pageInTemp);
    if (unscanned) AddWhereItStopped(box, pageLost);
    host_.Present(box);
  }
  // Pages that found their name taken were saved beside it: the person is told the name taken
  // and where the pages are.
  if (!job_.SavedElsewhere.empty()) host_.Present(SavedBesideMessage(job_.SavedElsewhere));
  Trace("job end: " + std::to_string(kept) + " pages" + lost +
        (unscanned ? ", the sheets left in the feeder not scanned" : ""));
  result_.pages = kept;
  result_.firstFile = firstFile;
  result_.files = job_.Files;
  return result_;
}

}  // namespace mervo
