// The scan-to job: the selected entry's settings from the program ini, pages from the feeder
// or the flatbed until the user stops, each saved as an image file or a PDF page in the entry's
// target folder, then the hand-off to the entry's target (targets.cpp).
#include <QApplication>
#include <QMessageBox>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "job_guard.h"
#include "logo_form.h"
#include "job_settings.h"
#include "main_form.h"
#include "message_presenter.h"
#include "platform/pdf.h"
#include "platform/root.h"
#include "trace.h"
#include "twain_key.h"
#include "win/base.h"
#include "win/pdf.h"
#include "win/profile.h"
#include "win/winuser.h"
#include "shown_path.h"

namespace mervo {

constexpr int kDpiByIndex[] = {100, 150, 200, 250, 300, 350, 400, 450, 500, 600, 1200};

int ResolutionDpi(int index) {
  if (index < 0 || index >= static_cast<int>(std::size(kDpiByIndex))) return 150;
  return kDpiByIndex[index];
}

// -10..10 steps as the signed levels the tone curve takes (10 -> 126); values beyond the
// range are held at its ends rather than wrapping the signed byte.
int LevelOfStep(int step) {
  step = std::clamp(step, -10, 10);
  return static_cast<int>(static_cast<long double>(step) * 12.7);
}

// The data-source dialog's title, empty when none is known.
std::string ProductFamily() {
  char dsloc[MAX_PATH] = {};
  if (!ReadMachineTwainText("DSLOC", dsloc, sizeof dsloc) || !dsloc[0]) return {};
  if (GetFileAttributesA(dsloc) == INVALID_FILE_ATTRIBUTES) return {};
  char family[256] = {};
  GetPrivateProfileStringA("DS", "PRODUCTFAMILY", "", family, sizeof family, dsloc);
  return family;
}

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

// Makes `hostFolder` and every missing folder above it (each private to the user); true when
// the folder is there at the end.
bool MakeFolderWithParents(const std::string& hostFolder) {
  if (hostFolder.empty()) return false;
  for (std::size_t slash = hostFolder.find('/', 1); slash != std::string::npos;
       slash = hostFolder.find('/', slash + 1)) {
    ::mkdir(hostFolder.substr(0, slash).c_str(), 0700);
  }
  ::mkdir(hostFolder.c_str(), 0700);
  struct stat info {};
  return ::stat(hostFolder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string PdfStem() {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  char stem[32];
  std::snprintf(stem, sizeof stem, "%u%02u%02u-%02u%02u%02u", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond);
  return stem;
}

}  // namespace

// Yes/No question: MERVO_ANSWER=yes|no answers it at once (and the trace notes the answer).
bool AskYesNo(QWidget* owner, int textId) {
  const char* preset = std::getenv("MERVO_ANSWER");
  bool yes = false;
  if (preset && (std::strcmp(preset, "yes") == 0 || std::strcmp(preset, "no") == 0)) {
    yes = std::strcmp(preset, "yes") == 0;
  } else {
    yes = QMessageBox::question(owner, QString::fromUtf8(LoadUiString(61184).c_str()),
                                QString::fromUtf8(LoadUiString(textId).c_str()),
                                QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  }
  Trace("answer " + std::to_string(textId) + (yes ? " yes" : " no"));
  return yes;
}

void TMainForm::RunScanToJob() {
  const int entry = FuncCombox->currentIndex();
  JobCalls.push_back("scan-to " + std::to_string(entry));
  TLogoForm* logo = logo_;
  if (!logo) return;
  // Start: the resident window loses its border icons for the job.
  JobGuard guard(logo);
  logo->repaint();
  guard.Running();
  if (!guard.Connect()) {
    // No engine after the reconnect: nothing to scan with.
    guard.RestoreIcons();
    guard.Idle();
    Trace("job end: no scanner");
    return;
  }
  const std::string section = std::to_string(entry);
  const std::string target = ProgramIniString(section, "DName", "");
  const auto value = [&](const char* key, int fallback) {
    return target.empty() ? fallback : ProgramIniInt(target, key, fallback);
  };
  FImageType = value("ImageType", 0);
  if (FImageType < 0 || FImageType > 2) FImageType = 0;  // scans as line art
  FScanSizeIndex = value("ScanSize", 0);
  FScanDpi = ResolutionDpi(value("Resolution", 2));
  FBrightness = LevelOfStep(value("Brightness", 0));
  FContrast = LevelOfStep(value("Contrast", 0));
  FFileFormat = value("File", 0);
  const std::string path = ProgramIniString(section, "Path", "");
  const bool single = (FFileFormat == 0 || path >= "0") && value("Single", 0) != 0;
  const std::string defaultFolder = "c:\\" + LoadUiStringA(61184);
  FTargetFolder =
      target.empty() ? defaultFolder : ProgramIniString(target, "FilePath", defaultFolder);
  FBatchStem.clear();
  FLastSavedFile.clear();
  // End, from every way but an abort: the resident window gets its border icons back and
  // comes back from the tray, then the hand-off and the forms as the entry asks.
  const auto finish = [&](int pagesSaved, const std::string& firstFile, bool singleFiles) {
    guard.RestoreIcons();
    if (!logo->isVisible()) logo->RestoreFromTray();
    logo->repaint();
    if (pagesSaved > 0) HandOffPages(firstFile, singleFiles);
    if (entry != 1) {
      close();
      if (logo->FLaunchOrigin != 2) logo->RefreshButtonBar();
      logo->FLaunchOrigin = 0;
      if (logo->isVisible()) logo->HideToTray();
    }
    guard.Idle();
  };
  // A missing target folder is made with every missing folder above it, private to the user;
  // one that cannot be made stops the job before anything is scanned.
  const std::string hostFolder = platform::HostPathA(FTargetFolder);
  if (!MakeFolderWithParents(hostFolder)) {
    MessageBoxText box =
        ComposeDeviceMessage(DeviceCode{0}, TextId{kFolderNotMadeText}, false, MessageKind::Error);
    box.text += " " + hostFolder;
    Presenter().Present(this, box);
    Trace("job end: no folder " + hostFolder);
    finish(0, {}, false);
    return;
  }

  auto status = std::make_unique<TStatusForm>(this);
  status->StatusText->hide();
  status->SetStayOnTop(true);
  status->show();
  const std::string family = ProductFamily();
  AttachList->clear();

  int counter = 1;
  int result = 0;
  bool aborted = false;
  std::string pdfName;
  std::string firstFile;
  std::set<std::string> pdfNames;  // written by this job
  BYTE lastStatus = 0;
  BYTE feeder = 0;
  for (;;) {
    if (!family.empty() && FindWindowA(nullptr, family.c_str())) {
      ShowDeviceMessage(this, DeviceCode{0}, TextId{10225}, false, MessageKind::Information);
      break;
    }
    feeder = 0;
    logo->Api.GetADFStatus(&feeder);
    logo->FAdfLoaded = feeder ? 1 : 0;
    status->StatusLabel->setText(QString::fromUtf8(LoadUiString(10208).c_str()) + "...Page" +
                                 QString::number(counter));
    status->PathLbl->setText(QString::fromUtf8(LoadUiString(61024).c_str()) + " " +
                             ShownPath(FTargetFolder));
    logo->setEnabled(false);
    if (!status->isVisible()) status->show();
    status->repaint();
    // Free space of the target folder's file system; none known, no check.
    ULARGE_INTEGER freeBytes{};
    const long long pageKb = PageKilobytes(FScanSizeIndex, FImageType, FScanDpi);
    if (GetDiskFreeSpaceExA(FTargetFolder.c_str(), &freeBytes, nullptr, nullptr) && pageKb > 0 &&
        static_cast<long long>(freeBytes.QuadPart / 1024) / pageKb < 2) {
      ShowDeviceMessage(this, DeviceCode{0}, TextId{10236}, false, MessageKind::Information);
      break;
    }
    IMGBITMAP page{};
    if (ScanOnePage(&page) <= 0) {
      result = -1;
      status->close();
      break;
    }
    status->StatusLabel->setText(QString::fromUtf8(LoadUiString(10087).c_str()) + "...");
    status->repaint();
    result = 0;
    if (FFileFormat == 0) {
      HGLOBAL dib = ImgConvertToDIB(&page);
      if (counter == 1 || single) {
        std::string name = platform::JoinPath(FTargetFolder, PdfStem());
        // A name this job already wrote gets a number.
        std::string candidate = name + ".pdf";
        for (int n = 2; pdfNames.count(candidate); ++n)
          candidate = name + "-" + std::to_string(n) + ".pdf";
        pdfName = candidate;
        pdfNames.insert(pdfName);
      }
      if (GetFileAttributesA(FTargetFolder.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (dib) GlobalFree(dib);
        result = -1;
      } else if (single) {
        result = WritePdfPages(&page, pdfName, FScanDpi, FImageType, dib, 1);
        if (result == 1 && !_pdfEndFile()) result = -1;
        if (result == 1 && entry == 1) AttachList->addItem(FromAnsi(pdfName));
      } else {
        result = WritePdfPages(&page, pdfName, FScanDpi, FImageType, dib, counter);
      }
      if (result != 1) platform::pdf::Abandon();
      FLastSavedFile = pdfName;
    } else if (FFileFormat >= 1 && FFileFormat <= 3) {
      int format = IMG_FILE_BMP;
      std::string extension = ".bmp";
      if (FFileFormat == 2) {
        format = FImageType == 0 ? IMG_FILE_TIF_G4 : IMG_FILE_TIF;
        extension = ".tif";
      } else if (FFileFormat == 3) {
        format = FImageType == 0 ? IMG_FILE_TIF : IMG_FILE_JPEG;
        extension = FImageType == 0 ? ".tif" : ".jpg";
      }
      result = SaveScannedImage(&page, format, counter, extension);
    }
    ImgFreeBitmap(&page);
    if (result != 1) {
      aborted = true;
      break;
    }
    if (counter == 1 || single) firstFile = FLastSavedFile;
    ++counter;
    feeder = 0;
    logo->Api.GetADFStatus(&feeder);
    logo->FAdfLoaded = feeder ? 1 : 0;
    if (status->FCancelled) {
      status->FCancelled = 0;
      break;
    }
    BYTE s1 = 0, s2 = 0, s3 = 0;
    logo->Api.GetScannerStatus(&s1, &s2, &s3, &lastStatus);
    bool paper = feeder != 0;
    if (!paper) {
      status->close();
      paper = AskYesNo(this, 61058);
    }
    if (!paper) break;
  }

  if (aborted) {
    // The page could not be saved: no hand-off, the forms stay as they are.
    if (FFileFormat == 0) platform::pdf::Abandon();
    status.reset();
    guard.Idle();
    ShowDeviceMessage(this, DeviceCode{0}, TextId{lastStatus == 105 ? 10217 : 61037}, false,
                      MessageKind::Error);
    logo->setEnabled(true);
    guard.RestoreIcons();
    logo->repaint();
    Trace("job end: " + std::to_string(counter - 1) + " pages, not saved");
    return;
  }
  // End.
  status->close();
  logo->setEnabled(true);
  if (FFileFormat == 0) {
    if (result != -1 && !single && !pdfName.empty() && platform::pdf::OpenDocumentPath() != "") {
      if (_pdfEndFile() && entry == 1) AttachList->addItem(FromAnsi(pdfName));
    } else if (result == -1) {
      platform::pdf::Abandon();
    }
  }
  status.reset();
  Trace("job end: " + std::to_string(counter - 1) + " pages");
  finish(counter - 1, firstFile, single);
}

}  // namespace mervo
