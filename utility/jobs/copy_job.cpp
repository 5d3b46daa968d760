#include "copy_job.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "copy_compose.h"
#include "copy_print.h"
#include "device_session.h"
#include "job_host.h"
#include "job_settings.h"
#include "page_scanner.h"
#include "platform/root.h"
#include "program_ini.h"
#include "trace.h"
#include "win/base.h"
#include "win/imagekit.h"
#include "win/shellapi.h"
#include "win/winuser.h"
#include "text_ids.h"

namespace mervo {

namespace {

// The percent callback of the layouts: the page scanner's ProgressCallback.
INT LayoutProgress(INT percent, void* scanner) {
  return static_cast<PageScanner*>(scanner)->ProgressCallback(percent);
}

// The copy folder as a Windows path ending in "\": the user's pictures folder on NT-family
// systems, else "c:\", then the product name. Empty when the pictures folder is unknown.
std::string CopyFolder(bool ntFamily) {
  std::string base = "c:";
  if (ntFamily) {
    WCHAR wide[MAX_PATH] = {};
    char narrow[MAX_PATH * 2] = {};
    if (!SHGetSpecialFolderPathW(nullptr, wide, CSIDL_MYPICTURES, TRUE) ||
        WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, sizeof narrow, nullptr, nullptr) <= 0)
      return {};
    base = narrow;
  }
  return base + "\\" + LoadUiStringA(text::kApplicationTitle) + "\\";
}

// This run's page folder: made fresh and private inside the copy folder, removed with
// everything in it when the run ends.
class RunFolder {
 public:
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;
  explicit RunFolder(const std::string& copyFolder) {
    if (copyFolder.empty()) return;
    const std::string host = platform::HostPathA(copyFolder);
    if (host.empty()) return;
    ::mkdir(host.c_str(), 0700);  // the job makes the folder when it is missing
    std::string pattern = host + "/copy-XXXXXX";
    if (!::mkdtemp(pattern.data())) return;
    host_ = pattern;
    windows_ = copyFolder + std::filesystem::path(pattern).filename().string() + "\\";
  }
  ~RunFolder() {
    if (host_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(host_, ec);
  }
  bool ok() const { return !host_.empty(); }
  const std::string& host() const { return host_; }
  std::string PageFile(int n, bool colour) const {
    return windows_ + std::to_string(n) + (colour ? ".jpg" : ".tif");
  }

 private:
  std::string host_, windows_;
};

}  // namespace

CopySettings ReadCopySettings(int mode) {
  CopySettings c;
  c.mode = mode;
  // The mode's style, then its section.
  c.style = ProgramIniInt("copy", std::to_string(mode).c_str(), 0);
  if (c.style < 0 || c.style > 2) c.style = 0;  // the list has three styles
  const std::string section = "copy" + std::to_string(mode) + std::to_string(c.style);
  c.imageType = ProgramIniInt(section, "ImageType", 1);
  c.scanSize = ProgramIniInt(section, "ScanSize", 0);
  c.dpi = ResolutionDpi(ProgramIniInt(section, "Resolution", 2));
  c.brightness = LevelOfStep(ProgramIniInt(section, "Brightness", 0));
  c.contrast = LevelOfStep(ProgramIniInt(section, "Contrast", 0));
  // The scan window depends on the file format: the copy's own, not the last scan-to job's.
  c.fileFormat = ProgramIniInt(section, "File Format", 3);
  c.collate = ProgramIniInt(section, "Collate", 0) != 0;
  c.copies = std::clamp(ProgramIniInt(section, "CopyPage", 1), 1, 99);
  c.scale = std::clamp(ProgramIniInt(section, "Scale", 100), 25, 400);
  return c;
}

CopyPages CopyJob::Run(const CopySettings& copy) {
  const int mode = copy.mode;
  job_.ImageType = copy.imageType;
  job_.ScanSizeIndex = copy.scanSize;
  job_.ScanDpi = copy.dpi;
  job_.Brightness = copy.brightness;
  job_.Contrast = copy.contrast;
  job_.FileFormat = copy.fileFormat;
  const bool colour = job_.ImageType == 2;
  const bool cards = job_.ScanSizeIndex == 4;

  host_.OpenProgress();
  PageScanner pages(session_, host_, job_);
  const std::string family = ProductFamily();
  const RunFolder run(CopyFolder(copy.ntFamily));

  CopySheet sheet;
  int pageNumber = 1, sheetNumber = 1;
  int files = 0;           // page files saved, 1..files
  int lastSheetCards = 0;  // cards on the last composed sheet of a 2-in-1 card copy
  bool failed = !run.ok();
  BYTE lastStatus = 0;
  bool paper = !failed;
  while (paper) {
    if (!family.empty() && FindWindowA(nullptr, family.c_str())) {
      host_.Message(DeviceCode{0}, TextId{text::kDriverBusy}, false, MessageKind::Information);
      job_.Aborted = 1;
      break;
    }
    BYTE feeder = 0;
    session_.Api.GetADFStatus(&feeder);
    if (feeder > 0) {
      session_.AdfLoaded = 1;
    } else if (mode != 1) {
      session_.AdfLoaded = 0;
      host_.Message(DeviceCode{105}, TextId{0}, true, MessageKind::Information);
      job_.Aborted = 1;
      break;
    }
    host_.ProgressStatus(LoadUiString(text::kScanningImage) + "...Page" +
                         std::to_string(pageNumber));
    host_.HoldResidentWindow(true);
    host_.ShowProgress();

    IMGBITMAP page{};
    if (pages.ScanOnePage(&page) <= 0) {
      host_.CloseProgress();
      break;
    }
    int laid = IMG_SUCCESS;
    ImgSetStatusCallback(LayoutProgress, &pages);
    if (mode == 1) {
      sheet.placed = 1;
    } else if (cards) {
      laid = ComposeCardSheet(&sheet, &page);
      if (mode == 2) lastSheetCards = sheet.placed;
    } else {
      laid = mode == 2 ? ComposeTwoInOne(&sheet, &page) : ComposeFourInOne(&sheet, &page);
    }
    ImgSetStatusCallback(nullptr, nullptr);
    if (laid != IMG_SUCCESS) {
      // Stopped by a cancel (the page is not placed) or out of memory.
      ImgFreeBitmap(&page);
      failed = laid != IMG_ERROR_USER_ABORT;
      host_.ClearCancel();
      break;
    }
    feeder = 0;
    session_.Api.GetADFStatus(&feeder);
    if (feeder > 0) {
      paper = true;
    } else {
      host_.CloseProgress();
      paper = host_.Ask(text::kNoPaperContinueFromFlatbed);
      if (!paper && mode != 1) sheet.placed = mode;  // a partly filled sheet counts as full
    }
    if (sheet.placed == mode) {
      const int n = mode == 1 ? pageNumber : sheetNumber;
      int saved = IMG_SUCCESS;
      if (mode == 2 && cards) saved = ImgRotateBitmap(&page, 9000, IMG_ROTATE_RESIZE, 0);
      IMGSAVEOPTIONS options;
      ImgGetDefaultSaveOptions(&options);
      if (saved == IMG_SUCCESS)
        saved = ImgSaveFile(run.PageFile(n, colour).c_str(), &page,
                            colour ? IMG_FILE_JPEG : IMG_FILE_TIF, page.BitsPerPixel, 0, 2, nullptr,
                            nullptr, &options);
      if (mode != 1) {
        sheet.Reset();
        ++sheetNumber;
      }
      if (saved != IMG_SUCCESS) {
        // The scanning ends here; the pages saved before print.
        ImgFreeBitmap(&page);
        failed = true;
        break;
      }
      files = n;
    }
    ImgFreeBitmap(&page);
    if (host_.CancelRequested()) {
      host_.ClearCancel();
      break;
    }
    ++pageNumber;
    BYTE s1 = 0, s2 = 0, s3 = 0;
    session_.Api.GetScannerStatus(&s1, &s2, &s3, &lastStatus);
  }
  if (PagesSaved && files > 0) PagesSaved(run.host(), files);

  // Printing: nothing when the job was aborted.
  int message = failed ? text::kScanPrintError : 0;
  if (!job_.Aborted && files > 0) {
    host_.ClearCancel();
    host_.ProgressStatus(LoadUiString(text::kPrinting));
    host_.ProgressSeconds("");
    CopyPrintJob job;
    job.printer = copy.printer;
    job.record =
        MakeCopyRecord(copy.printer, copy.scale, job_.ScanSizeIndex, &job.storedOrientation);
    job.files = files;
    job.copies = copy.copies;
    job.collate = copy.collate;
    job.scanDpi = job_.ScanDpi;
    job.scanSizeIndex = job_.ScanSizeIndex;
    job.scale = copy.scale;
    job.lastSheetCards = mode == 2 && cards ? lastSheetCards : 0;
    job.load = [&](int n, IMGBITMAP* bitmap) {
      return ImgLoadFile(run.PageFile(n, colour).c_str(), bitmap, 0, IMG_ORDER_BGR, nullptr) ==
             IMG_SUCCESS;
    };
    const CopyPrintResult printed = PrintCopyPages(job);
    // No printer to print on is a failure too, not a quiet end.
    if (printed.message || !printed.printerOpened) message = text::kScanPrintError;
    Trace("copy printed " + std::to_string(printed.pagesPrinted) + " pages");
  }
  host_.CloseProgress();
  host_.HoldResidentWindow(false);
  host_.EndProgress();
  if (message)
    host_.Message(DeviceCode{0}, TextId{lastStatus == 105 ? text::kScannerNotStarted : message},
                  false, MessageKind::Error);
  CopyPages result;
  result.files = files;
  return result;
}

}  // namespace mervo
