// TMainForm's jobs: the form reads the entry or copy layout from its face, frames the job with
// the guard, runs the job object over the resident window's device session with this form as
// its host, and does what follows on the forms (the hand-off, closing, the tray).
#include <QApplication>

#include "ansi_text.h"
#include "copy_job.h"
#include "copy_print.h"
#include "job_guard.h"
#include "logo_form.h"
#include "settings_form.h"
#include "scan_to_job.h"
#include "trace.h"
#include "text_ids.h"

namespace mervo {

PageJob& TMainForm::PrepareJob() {
  Job.Entry = FuncCombox->currentIndex();
  Job.CopyFace = FuncCombox->isHidden();
  Job.CopyStyle = CopyCombox->currentIndex();
  Job.Copy = logo_ && logo_->FCopyMode >= 1;
  return Job;
}

PageScanner TMainForm::Pages() {
  // A form without a resident window scans with no engine: every step is refused.
  static DeviceSession unlinked;
  return PageScanner(logo_ ? logo_->Session : unlinked, *host_, PrepareJob());
}

void TMainForm::AddAttachments(const std::vector<std::string>& files) {
  for (const std::string& file : files) AttachList->addItem(FromAnsi(file));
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
  AttachList->clear();
  PrepareJob();
  ScanToJob job(logo->Session, *host_, Job);
  const ScanToPages pages = job.Run(ReadScanToEntry(entry));
  AddAttachments(pages.files);
  if (pages.end == ScanToPages::End::NotSaved) {
    // The page could not be saved: no hand-off, the forms stay as they are.
    guard.RestoreIcons();
    logo->repaint();
    return;
  }
  // End, from every way but an abort: the resident window gets its border icons back and
  // comes back from the tray (not when the program is ending), then the hand-off and the forms
  // as the entry asks.
  guard.RestoreIcons();
  if (!logo->isVisible() && !logo->Ending()) logo->RestoreFromTray();
  logo->repaint();
  // A program that is ending keeps the pages where the entry saves them and starts nothing
  // (the desktop's mail hand-off alone may take seconds to fail).
  if (pages.pages > 0 && logo->Ending()) {
    Trace("no hand-off: ending");
  } else if (pages.pages > 0) {
    HandOffPages(pages.firstFile, pages.single);
  }
  if (entry != 1) {
    close();
    if (logo->FLaunchOrigin != 2) logo->RefreshButtonBar();
    logo->FLaunchOrigin = 0;
    if (logo->isVisible()) logo->HideToTray();
  }
  guard.Idle();
}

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
  const bool ntFamily = logo->Session.NtFamily();
  FindMfpPrinter();
  const std::u16string printer = CheckMfpPrinter(ntFamily);
  if (printer.empty() || cbPrinters->currentText().isEmpty()) {
    host_->Message(DeviceCode{0}, TextId{text::kNoPrinterDriver}, false, MessageKind::Error);
    finish();
    Trace("copy end: no printer");
    return;
  }
  // Settings: the layout's style and section, shown on the copy face.
  CopySettings copy = ReadCopySettings(mode);
  CopyCombox->setCurrentIndex(copy.style);
  CopyCSpinEdt->setValue(copy.copies);
  ScaleCSpinEdt->setValue(copy.scale);
  copy.copies = CopyCSpinEdt->value();
  copy.scale = ScaleCSpinEdt->value();
  copy.printer = printer;
  copy.ntFamily = ntFamily;
  PrepareJob();
  CopyJob job(logo->Session, *host_, Job);
  job.PagesSaved = CopyPagesSaved;
  const CopyPages pages = job.Run(copy);
  guard.RestoreIcons();
  Trace("copy end: " + std::to_string(pages.files) + " files");
  close();
  if (logo->isVisible()) logo->HideToTray();
  finish();
}

// The page steps, for the device's commands and the tests that drive them one at a time.

bool TMainForm::SetScanArea() {
  return Pages().SetScanArea();
}

int TMainForm::ScanOnePage(IMGBITMAP* bitmap) {
  return Pages().ScanOnePage(bitmap);
}

void TMainForm::BuildToneCurve(std::uint8_t* table, ScanSettings& settings) {
  PageScanner::BuildToneCurve(table, settings);
}

int TMainForm::GetWidthAlignment(const ScannerAbilityEx& ability, const ScanSettings& settings) {
  return PageScanner::GetWidthAlignment(ability, settings);
}

void TMainForm::InvertScanLines(std::uint8_t* destination, const std::uint8_t* source,
                                int bytesPerLine, int lines) {
  PageScanner::InvertScanLines(destination, source, bytesPerLine, lines);
}

int TMainForm::AcquirePage(IMGBITMAP* bitmap, ScanSettings& settings,
                           const ScannerAbilityEx& ability) {
  if (!logo_) return -1;
  return Pages().AcquirePage(bitmap, settings, ability);
}

int TMainForm::SetupAndStartScan(ScanSettings& settings, ScanParameter& block) {
  return Pages().SetupAndStartScan(settings, block);
}

void TMainForm::WaitWithCountdown(std::uint32_t ms) {
  Pages().WaitWithCountdown(ms);
}

int TMainForm::SaveRowCallback(IMGBITMAP* bitmap, std::uint8_t* buffer, int first, int count,
                               std::int32_t* userRecord) {
  return Pages().SaveRowCallback(bitmap, buffer, first, count, userRecord);
}

int TMainForm::ProgressCallback(int percent) {
  return Pages().ProgressCallback(percent);
}

int TMainForm::SaveScannedImage(IMGBITMAP* bitmap, int format, int page,
                                const std::string& extension) {
  PrepareJob().Files.clear();
  const int result = Pages().SaveScannedImage(bitmap, format, page, extension);
  AddAttachments(Job.Files);
  return result;
}

int TMainForm::WritePdfPages(IMGBITMAP* bitmap, const std::string& pdfPath, int dpi, int imageType,
                             HGLOBAL dib, int page) {
  return WritePdfPage(bitmap, pdfPath, dpi, imageType, dib, page);
}

FaxPagesTaken TakeFaxPages(TLogoForm& logo, TMainForm& /*main*/, int limit) {
  return FaxPageTaker(logo.Session, FaxSettings{logo.FFaxFormat, logo.FFaxPath, logo.FFaxPrefix})
      .Take(limit);
}

}  // namespace mervo
