// TMainForm: the settings dialog of the utility and the owner of its jobs.
//
// As a dialog it has two faces. The application face (FuncCombox visible, or opened from the
// device) picks the application entry a button scans to; the copy face holds the copy settings
// of one copy layout and the watermark page. The resident window's menus and the device's
// configuration command arrange the pages and show it modally; it is created once at start-up.
//
// As the owner of the jobs it runs, on the user-interface thread: the device commands posted by
// the polling thread (HandleDeviceCommand, reached through the form's event dispatch), and the
// page acquisition of the scan-to and copy jobs (ScanOnePage -> AcquirePage: window, request,
// tone table, warm-up waits, strip loop). The job fields below carry one job's settings and
// results between the job and these steps.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fax_pages.h"
#include "form_job_host.h"
#include "page_job.h"
#include "page_scanner.h"
#include "picture_combo_box.h"
#include "scan_settings.h"
#include "win/imagekit.h"
#include "win/types.h"

namespace mervo {

class TLogoForm;
class WatermarkTab;
class WindowLink;

class TMainForm : public QDialog {
 public:
  explicit TMainForm(TLogoForm* logo);
  ~TMainForm() override;

  // Handlers of the dialog.
  void FormCreate();
  void FormShow();
  void FormClose();
  void FuncComboxChange(QObject* sender);
  void SetupBtnClick();
  void OkBtnClick();
  void CopyCSpinEdtExit();
  void ScaleCSpinEdtExit();
  void PrinterOptBtnClick() {}
  void CopyCSpinEdtChange() {}
  void ScaleCSpinEdtChange() {}
  void Timer1Timer();

  // Device commands (WM_DEVICE_COMMAND, LParam the command, WParam its argument).
  void HandleDeviceCommand(WPARAM wParam, LPARAM lParam);

  // Jobs.
  void RunScanToJob();
  void RunCopyJob();
  void LaunchTargetApplication();
  // Fills cbPrinters with the device's printer (the copy job's printing).
  void FindMfpPrinter();

  // Saving pages. SaveScannedImage answers the toolkit's save result; WritePdfPages 1, or -1
  // when the page could not be written (the caller abandons the document). `dib` is consumed.
  int SaveScannedImage(IMGBITMAP* bitmap, int format, int page, const std::string& extension);
  int WritePdfPages(IMGBITMAP* bitmap, const std::string& pdfPath, int dpi, int imageType,
                    HGLOBAL dib, int page);
  // Hands the saved pages to the entry's target; `firstFile` the first (or latest) page file.
  void HandOffPages(const std::string& firstFile, bool single);
  void InsertIntoOffice(int kind, bool single);
  // The mail hand-over: the files joined by `delimiter` (none: an empty message). When the
  // desktop's mail program does not take the message, a box says so and names the files.
  void SendByMapi(const std::string& files, char delimiter = ';');

  // Page acquisition. ScanOnePage: 1 when the page is in `bitmap` (created, data access begun),
  // 0 otherwise (freed after a failed acquisition, untouched after a refused window).
  int ScanOnePage(IMGBITMAP* bitmap);
  // Returns false for a paper index outside the table.
  bool SetScanArea();
  // 1 every line in the bitmap, -1 failed or cancelled (a message shown), -3 no bitmap or
  // strip buffer.
  int AcquirePage(IMGBITMAP* bitmap, ScanSettings& settings, const ScannerAbilityEx& ability);
  // 1 started, -1 parameters refused, -2 StartScan failed (its message shown).
  int SetupAndStartScan(ScanSettings& settings, ScanParameter& block);
  static void BuildToneCurve(std::uint8_t* table, ScanSettings& settings);
  static int GetWidthAlignment(const ScannerAbilityEx& ability, const ScanSettings& settings);
  static void InvertScanLines(std::uint8_t* destination, const std::uint8_t* source,
                              int bytesPerLine, int lines);
  // Blocks for `ms` on the platform clock, writing the whole seconds passed into StatusText.
  void WaitWithCountdown(std::uint32_t ms);
  // Row callback of a save: copies rows first..first+count-1 into `buffer`; 0 stops the save.
  int SaveRowCallback(IMGBITMAP* bitmap, std::uint8_t* buffer, int first, int count,
                      std::int32_t* userRecord);
  // Percent callback of long imaging operations: 0 once the job was cancelled.
  int ProgressCallback(int percent);

  HWND Handle() const { return hwnd_; }

  // Controls, as designed.
  QTabWidget* ScanPageControl = nullptr;
  QWidget* ScanTabSheet = nullptr;
  QPushButton* SetupBtn = nullptr;
  QComboBox* CopyCombox = nullptr;
  QTabWidget* SettingPageControl = nullptr;
  QWidget* CopyTabSheet = nullptr;
  QWidget* ApTabSheet = nullptr;
  QWidget* WaterTabSheet = nullptr;
  QLabel* Copylbl = nullptr;
  QLabel* Scalelbl = nullptr;
  QLabel* PntNamelbl = nullptr;
  QSpinBox* CopyCSpinEdt = nullptr;
  QSpinBox* ScaleCSpinEdt = nullptr;
  QComboBox* cbPrinters = nullptr;
  QCheckBox* CollateCheck = nullptr;
  QPushButton* PrinterOptBtn = nullptr;
  TPictureComboBox* FuncCombox = nullptr;
  QLabel* ApInfolbl = nullptr;
  QSpinBox* DenSpinEdit1 = nullptr;
  QLabel* DenLbl = nullptr;
  QPushButton* WaterBtn = nullptr;
  QLabel* FilePath = nullptr;
  QLineEdit* PathEdt = nullptr;
  QPushButton* BrowsefoBtn = nullptr;
  QLabel* PreviewImage = nullptr;
  QPushButton* OkBtn = nullptr;
  QStatusBar* StatusBar1 = nullptr;
  QListWidget* AttachList = nullptr;
  QPlainTextEdit* Memo1 = nullptr;
  ImageList ImageList1;
  // The watermark page's handlers, bound to the controls above.
  std::unique_ptr<WatermarkTab> Watermark;

  // The running job's record (the job objects' own); the design's fields below name it.
  PageJob Job;
  Qt::WindowFlags FSavedBorderIcons;
  int FSetupMode = 0;  // 2 while TSetupForm is opened from SetupBtn
  BYTE FPreview = 0;
  BYTE& FJobAborted = Job.Aborted;
  int& FScanDpi = Job.ScanDpi;
  int& FScanSizeIndex = Job.ScanSizeIndex;
  int& FImageType = Job.ImageType;
  int& FBrightness = Job.Brightness;
  int& FContrast = Job.Contrast;
  int& FFileFormat = Job.FileFormat;
  std::string& FTargetFolder = Job.TargetFolder;
  std::string& FLastSavedFile = Job.LastSavedFile;
  std::string& FBatchStem = Job.BatchStem;
  std::uint16_t& FMaxScanWidth = Job.MaxScanWidth;
  std::uint16_t& FMaxScanLength = Job.MaxScanLength;
  ScanSettings& FScanSettings = Job.Settings;  // the page settings record of the running job
  // What the form was asked to do, in order ("scan-to 2", "refused scan-to 1", "cancel").
  std::vector<std::string> JobCalls;
  // Told the run folder (host path) and the count of page files a copy saved, before they print.
  std::function<void(const std::string& runFolder, int files)> CopyPagesSaved;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;  // the form's Dispatch

 private:
  void BuildDesign();
  void ApplyTexts();
  bool JobWindowExists() const;
  bool ApplicationFace() const;
  // The job record as the form's face and the resident window set it for a page step.
  PageJob& PrepareJob();
  // The page steps over the session and this form's host.
  PageScanner Pages();
  void AddAttachments(const std::vector<std::string>& files);

  TLogoForm* logo_;
  std::unique_ptr<FormJobHost> host_;
  HWND hwnd_ = nullptr;
  std::shared_ptr<WindowLink> link_;
  bool shot_ = false;
};

// Takes the fax pages of a report as the resident window's [Fax] settings say.
FaxPagesTaken TakeFaxPages(TLogoForm& logo, TMainForm& main, int limit = kFaxPageLimit);

}  // namespace mervo
