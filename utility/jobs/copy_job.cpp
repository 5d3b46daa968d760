// The copy job: pages scanned on the MFP, laid out one, two or four to a sheet, kept as
// numbered page files in a private folder of this run, then printed on the MFP's own printer
// with the copy's copies, collation and scale.
//
// The page files live in a fresh folder (mode 0700) inside the copy folder, so that a copy
// never replaces the user's own files of those names and leaves nothing behind: the folder
// goes on every way out of the job.
#include <QApplication>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "copy_compose.h"
#include "copy_print.h"
#include "job_settings.h"
#include "job_guard.h"
#include "logo_form.h"
#include "main_form.h"
#include "message_presenter.h"
#include "platform/root.h"
#include "trace.h"
#include "win/base.h"
#include "win/imagekit.h"
#include "win/profile.h"
#include "win/shellapi.h"
#include "win/winuser.h"

namespace mervo {

namespace {

constexpr int kScanPrintError = 61036;

// The percent callback of the layouts: the form's ProgressCallback.
INT LayoutProgress(INT percent, void* form) {
  return static_cast<TMainForm*>(form)->ProgressCallback(percent);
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
  return base + "\\" + LoadUiStringA(61184) + "\\";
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

void TMainForm::RunCopyJob() {
  TLogoForm* logo = logo_;
  const int mode = logo ? logo->FCopyMode : 0;
  JobCalls.push_back("copy " + std::to_string(mode));
  if (!logo || (mode != 1 && mode != 2 && mode != 4)) return;
  // The resident window shows no border icons while the job runs (it cannot be closed under
  // it); every way out gives them back.
  JobGuard guard(logo);
  // Each run starts clear: a cancel of an earlier job does not stop this one's printing.
  FJobAborted = 0;
  auto finish = [&] {
    guard.RestoreIcons();
    logo->FCopyMode = 0;
    guard.Idle();
  };
  // Device link.
  if (!guard.Connect()) {
    // No engine after the reconnect: nothing could be scanned.
    finish();
    Trace("copy end: no scanner");
    return;
  }
  guard.Running();
  // Printer check.
  const bool ntFamily = logo->FVersionInfo.dwPlatformId == VER_PLATFORM_WIN32_NT;
  FindMfpPrinter();
  const std::u16string printer = CheckMfpPrinter(ntFamily);
  if (printer.empty() || cbPrinters->currentText().isEmpty()) {
    ShowDeviceMessage(this, DeviceCode{0}, TextId{10013}, false, MessageKind::Error);
    finish();
    Trace("copy end: no printer");
    return;
  }
  // Settings: the mode's style, then its section.
  int style = ProgramIniInt("copy", std::to_string(mode).c_str(), 0);
  if (style < 0 || style > 2) style = 0;  // the list has three styles
  CopyCombox->setCurrentIndex(style);
  const std::string section = "copy" + std::to_string(mode) + std::to_string(style);
  FImageType = ProgramIniInt(section, "ImageType", 1);
  FScanSizeIndex = ProgramIniInt(section, "ScanSize", 0);
  FScanDpi = ResolutionDpi(ProgramIniInt(section, "Resolution", 2));
  FBrightness = LevelOfStep(ProgramIniInt(section, "Brightness", 0));
  FContrast = LevelOfStep(ProgramIniInt(section, "Contrast", 0));
  // The scan window depends on the file format: the copy's own, not the last scan-to job's.
  FFileFormat = ProgramIniInt(section, "File Format", 3);
  const bool collate = ProgramIniInt(section, "Collate", 0) != 0;
  CopyCSpinEdt->setValue(std::clamp(ProgramIniInt(section, "CopyPage", 1), 1, 99));
  ScaleCSpinEdt->setValue(std::clamp(ProgramIniInt(section, "Scale", 100), 25, 400));
  const bool colour = FImageType == 2;
  const bool cards = FScanSizeIndex == 4;

  auto status = std::make_unique<TStatusForm>(this);
  status->StatusText->hide();
  status->SetStayOnTop(true);
  status->show();
  const std::string family = ProductFamily();
  const RunFolder run(CopyFolder(ntFamily));

  CopySheet sheet;
  int pageNumber = 1, sheetNumber = 1;
  int files = 0;           // page files saved, 1..files
  int lastSheetCards = 0;  // cards on the last composed sheet of a 2-in-1 card copy
  bool failed = !run.ok();
  BYTE lastStatus = 0;
  bool paper = !failed;
  while (paper) {
    if (!family.empty() && FindWindowA(nullptr, family.c_str())) {
      ShowDeviceMessage(this, DeviceCode{0}, TextId{10225}, false, MessageKind::Information);
      FJobAborted = 1;
      break;
    }
    BYTE feeder = 0;
    logo->Api.GetADFStatus(&feeder);
    if (feeder > 0) {
      logo->FAdfLoaded = 1;
    } else if (mode != 1) {
      logo->FAdfLoaded = 0;
      ShowDeviceMessage(this, DeviceCode{105}, TextId{0}, true, MessageKind::Information);
      FJobAborted = 1;
      break;
    }
    QApplication::restoreOverrideCursor();
    status->StatusLabel->setText(QString::fromUtf8(LoadUiString(10208).c_str()) + "...Page" +
                                 QString::number(pageNumber));
    logo->setEnabled(false);
    if (!status->isVisible()) status->show();
    status->repaint();

    IMGBITMAP page{};
    if (ScanOnePage(&page) <= 0) {
      status->close();
      break;
    }
    int laid = IMG_SUCCESS;
    ImgSetStatusCallback(LayoutProgress, this);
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
      status->FCancelled = 0;
      break;
    }
    feeder = 0;
    logo->Api.GetADFStatus(&feeder);
    if (feeder > 0) {
      paper = true;
    } else {
      status->close();
      paper = AskYesNo(this, 61058);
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
    if (status->FCancelled) {
      status->FCancelled = 0;
      break;
    }
    ++pageNumber;
    BYTE s1 = 0, s2 = 0, s3 = 0;
    logo->Api.GetScannerStatus(&s1, &s2, &s3, &lastStatus);
  }
  if (CopyPagesSaved && files > 0) CopyPagesSaved(run.host(), files);

  // Printing: nothing when the job was aborted.
  int message = failed ? kScanPrintError : 0;
  if (!FJobAborted && files > 0) {
    status->FCancelled = 0;
    status->StatusLabel->setText(QString::fromUtf8(LoadUiString(10088).c_str()));
    status->StatusText->setText("");
    status->repaint();
    CopyPrintJob job;
    job.printer = printer;
    job.record =
        MakeCopyRecord(printer, ScaleCSpinEdt->value(), FScanSizeIndex, &job.storedOrientation);
    job.files = files;
    job.copies = CopyCSpinEdt->value();
    job.collate = collate;
    job.scanDpi = FScanDpi;
    job.scanSizeIndex = FScanSizeIndex;
    job.scale = ScaleCSpinEdt->value();
    job.lastSheetCards = mode == 2 && cards ? lastSheetCards : 0;
    job.load = [&](int n, IMGBITMAP* bitmap) {
      return ImgLoadFile(run.PageFile(n, colour).c_str(), bitmap, 0, IMG_ORDER_BGR, nullptr) ==
             IMG_SUCCESS;
    };
    const CopyPrintResult printed = PrintCopyPages(job);
    // No printer to print on is a failure too, not a quiet end.
    if (printed.message || !printed.printerOpened) message = kScanPrintError;
    Trace("copy printed " + std::to_string(printed.pagesPrinted) + " pages");
  }
  status->close();
  logo->setEnabled(true);
  status.reset();
  if (message)
    ShowDeviceMessage(this, DeviceCode{0}, TextId{lastStatus == 105 ? 10217 : message}, false,
                      MessageKind::Error);
  guard.RestoreIcons();
  Trace("copy end: " + std::to_string(files) + " files");
  close();
  if (logo->isVisible()) logo->HideToTray();
  finish();
}

}  // namespace mervo
