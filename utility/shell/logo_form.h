// TLogoForm: the resident window of the utility and the home of its device-link state.
//
// Start-up creates it first (program_entry.cpp). FormCreate binds the colour module, makes the
// first connect of the scanner engine (ConnectScanner, silently), registers for device
// notifications and prepares the program ini. The first FormShow starts the polling thread
// (polling_thread.h), shows and closes TMainForm once, reads the [Fax] settings and arms the
// one-second hide timer (a job that runs then, or a person's Show before it, keeps the window
// shown); from then on the window lives in the tray until Exit. On a desktop without a system
// tray the window stays shown, since a window hidden there could not be found again: closing it
// minimises it, and the closed window stands for the tray (`Mervo 0` ends the program, a second
// start shows the window again).
//
// Every member that other forms or the polling thread read lives here, under the design's names.
// The thread reads the flags it polls as atomics and hands every other step to this window's
// thread (RunOnUi). Work that calls the engine (connect, a report's handling, a job) runs as
// "device work": Exit, WM_DEVICECHANGE 0x17 and the thread's steps that arrive while device
// work is in progress (a message box inside it runs a nested event loop) wait until it ends.
// Exit never waits on a person: it answers the boxes open then (a question No, a message OK)
// and every later one at once, so that a job waiting on a box ends as that answer has it.
#pragma once

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app_list.h"
#include "device_session.h"
#include "program_ini.h"
#include "cool_tray_icon.h"
#include "win/base.h"

namespace mervo {

class TMainForm;
class TPollingThread;
class WindowLink;

class TLogoForm : public QDialog {
 public:
  TLogoForm();
  ~TLogoForm() override;

  // Start-up and the shell messages (Part order).
  void FormCreate();
  // The command line's arguments as kept in FCommandArgument (start-up, before FormCreate).
  void SetCommandArgument(const std::vector<std::string>& args);
  void FormShow();
  void Timer1Timer();
  void Exit1Click();
  void HandleShellMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void HideToTray();
  void RestoreFromTray();
  void ShowWindow1Click() { RestoreFromTray(); }
  void HideWindow1Click();
  void CoolTrayIcon1Click();
  // The application list in the program ini (app_list.h), with this window's texts.
  void BuildDefaultAppList();
  bool RegisterDocumentApp();
  AppListSetup AppListTexts() const;
  // Buttons 4 to 6 laid out from the application list (logo_commands.cpp).
  void RefreshButtonBar();

  // The picture buttons, their configuration menus and hover markers (logo_commands.cpp).
  void RunButtonAction(int button);
  void SpeedButton1Click(QObject* sender);
  void SpeedButton2Click(QObject* sender);
  void SpeedButton4Click(QObject* sender);
  void SpeedButton5Click(QObject* sender);
  void SpeedButton6Click(QObject* sender);
  void Image21Click(QObject* sender);
  void Copy2BtnClick(QObject* sender);
  void Copy4BtnClick(QObject* sender);
  void ScanConfigurationClick(QObject* sender);
  void EmailConfigurationClick(QObject* sender);
  void FileConfigurationClick(QObject* sender);
  void pdfConfigurationClick(QObject* sender);
  void ApConfigurationClick(QObject* sender);
  void Ap2ConfigurationClick(QObject* sender);
  void Print1ConfigurationClick(QObject* sender);
  void Print2ConfigurationClick(QObject* sender);
  void Print3ConfigurationClick(QObject* sender);
  void SetupConfigurationClick(QObject* sender);
  void ScanToImgWClick(QObject* sender);
  void FaxImageClick(QObject* sender);
  void ScanToImgBMouseMove();
  void CTo1ImgMouseMove();
  void CTo2ImgMouseMove();
  void CTo3ImgMouseMove();
  void BtnImg1MouseMove();
  void BtnImg2MouseMove();
  void BtnImg4MouseMove();
  void BtnImg5MouseMove();
  void BtnImg6MouseMove();
  void BkImageMouseMove();

  // Engine binding (the session's).
  int WriteTwainValue(const char* name, const void* data, DWORD size, bool isText) {
    return Session.Twain.WriteTwainValue(name, data, size, isText);
  }
  int ReadTwainValue(const char* name, void* buffer, DWORD size, bool isText) {
    return Session.Twain.ReadTwainValue(name, buffer, size, isText);
  }
  int ConnectScanner(bool showErrors);
  int LoadScannerDriver(const char* path, bool showErrors);
  void ReadScannerAbility();
  void UnloadEngine();

  // Device work and the thread's hand-over (see the header comment).
  void RunDeviceWork(std::function<void()> work);
  // Work that arrives through the event loop (a message, the thread's step): waits until the
  // device work in progress, if any, has returned.
  void RunArrivingWork(std::function<void()> work);
  bool InDeviceWork() const { return deviceWorkDepth_ > 0; }
  // Runs `step` on this window's thread as device work and waits for it; false (the step not
  // run, or not waited for) once the thread is told to stop.
  bool RunOnUi(std::function<void()> step);
  void StopPollingThread();

  void SetConnectText(int textId);
  QString ConnectText() const { return ConnectScanner1->text(); }
  HWND Handle() const { return hwnd_; }
  TPollingThread* PollingThread() const { return thread_.get(); }

  TMainForm* MainForm = nullptr;  // set by the program entry after the forms are created
  QDialog* EditApForm = nullptr;
  QDialog* SetupForm = nullptr;
  QDialog* PhBkForm = nullptr;

  // The device link: engine, colour module, connection and job states. The design's fields
  // below that name them forward to it.
  DeviceSession Session;

  // Shared state.
  OSVERSIONINFOA& FVersionInfo = Session.VersionInfo;
  int& FAdfLoaded = Session.AdfLoaded;
  char FCommandArgument[200] = {};
  char (&FDriverPath)[200] = Session.DriverPath;
  std::atomic<int> FThreadRunning{0};
  std::atomic<int>& FConnected = Session.Connected;
  int& FReportConnectErrors = Session.ReportConnectErrors;
  int& FFaxModel = Session.FaxModel;
  int FMailBusy = 0;
  StateField<JobState> FJobRunning{Session.Job};
  StateField<LaunchOrigin> FLaunchOrigin{Session.Origin};
  int FLcdChoice = 0;
  int FConfigMode = 0;
  int FCopyMode = 0;
  int FFaxFormat = 0;
  int FFaxFileOption = 0;
  std::string FUserName;
  // Why the start's change of the application list was refused (ERROR_SUCCESS: it was not);
  // shown once the start lock is let go (program_entry.cpp).
  DWORD FStartRefusal = ERROR_SUCCESS;
  std::string FFaxPrefix;
  char (&FModelName)[28] = Session.ModelName;
  std::atomic<HMODULE>& FDriverModule = Session.DriverModule;
  int& FConnecting = Session.Connecting;
  HMODULE& FColourModule = Session.ColourModule;
  std::string FProgramPath;
  std::string FBaseFolder;
  std::string FIccProfile;
  std::string FFaxPath;
  int FCloseMainForm = 0;
  int FConnectPending = 0;
  int FFaxNotify = 0;
  int FTrayRestoreArmed = 0;
  ScannerDriverApi& Api = Session.Api;
  ColourApi& Colour = Session.Colour;
  ScannerAbilityEx& FAbility = Session.Ability;
  Qt::WindowFlags SavedBorderIcons;  // what TMainForm saved; ShowDeviceMessage puts it back

  // Controls other Parts use.
  TCoolTrayIcon* CoolTrayIcon1 = nullptr;
  QMenu* TrayiconPopupMenu = nullptr;
  QAction* ShowWindow1 = nullptr;
  QAction* HideWindow1 = nullptr;
  QAction* ConnectScanner1 = nullptr;
  QAction* BalloonHint1 = nullptr;
  QAction* Exit1 = nullptr;
  QLabel* FaxLbl = nullptr;
  QLabel* FaxImage = nullptr;
  QLabel* BkImage = nullptr;
  QLabel *MBtnImgW = nullptr, *CBtnImgW = nullptr, *SBtnImgW = nullptr;
  QLabel *ScanToImgB = nullptr, *ScanToImgW = nullptr;
  QLabel *CTo1Img = nullptr, *CTo2Img = nullptr, *CTo3Img = nullptr;
  QLabel *CTo1ImgB = nullptr, *CTo2ImgB = nullptr, *CTo3ImgB = nullptr;
  QLabel *BtnImg1 = nullptr, *BtnImg2 = nullptr, *BtnImg4 = nullptr, *BtnImg5 = nullptr,
         *BtnImg6 = nullptr;
  QLabel *BtnImg1B = nullptr, *BtnImg2B = nullptr, *BtnImg4B = nullptr, *BtnImg5B = nullptr,
         *BtnImg6B = nullptr;
  QLabel *UserLbl1 = nullptr, *UserLbl2 = nullptr, *UserLbl3 = nullptr;
  // Icons of the e-mail (Image3) and folder (Image1) rows; the user rows' design icons
  // (Image5-7), the pictures the button bar puts in their place (Image11, 12, 14) and its
  // captions (lbl4-6).
  QLabel *Image1 = nullptr, *Image3 = nullptr;
  QLabel *Image5 = nullptr, *Image6 = nullptr, *Image7 = nullptr;
  QLabel *Image11 = nullptr, *Image12 = nullptr, *Image14 = nullptr;
  QLabel *lbl4 = nullptr, *lbl5 = nullptr, *lbl6 = nullptr;
  // The one-item configuration menus and their items.
  QMenu *ScanConfigPopMenu = nullptr, *EmailConfigPopMenu = nullptr, *FileConfigPopMenu = nullptr,
        *PdfPopupMenu = nullptr, *ApPopupMenu = nullptr, *Ap2PopupMenu = nullptr,
        *PrintPopupMenu = nullptr, *PrintPopupMenu2 = nullptr, *PrintPopupMenu4 = nullptr,
        *SetupPopupMenu = nullptr;
  QAction *ScanConfiguration = nullptr, *EmailConfiguration = nullptr, *FileConfiguration = nullptr,
          *pdfConfiguration = nullptr, *ApConfiguration = nullptr, *Ap2Configuration = nullptr,
          *Print1Configuration = nullptr, *Print2Configuration = nullptr,
          *Print3Configuration = nullptr, *SetupConfiguration = nullptr;
  QTimer* Timer1 = nullptr;

  // Start-up's device-notification registration (kept for the process).
  void* DeviceNotification = nullptr;
  bool ExitRequested() const { return exitDone_; }
  // Exit was chosen (it may still wait for device work or a job to end): boxes and questions
  // are answered at once from then on.
  bool Ending() const { return exitDone_ || exitPending_ || exitAfterJob_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildDesign();
  void BuildButtons();
  // What a press, a move and a right click on a picture of the design do.
  struct ControlActions {
    std::function<void()> click;
    std::function<void()> move;
    QMenu* menu = nullptr;
  };
  void Bind(QLabel* control, ControlActions actions);
  // Shows `marker` and the title light `title`: the other markers of the marker's section (the
  // copy rows or the scan rows) and the other title lights go off, the other section's marker
  // stays.
  void ShowRowMarker(QLabel* marker, QLabel* title);
  // Shows the title light `on` (none: null), the other titles' off; the row markers stay.
  void ShowTitleLight(QLabel* on);
  void PrepareMainForm(bool appTab);
  std::vector<std::pair<QObject*, ControlActions>> actions_;
  void ApplyTexts();
  void WriteShots();

  HWND hwnd_ = nullptr;
  std::shared_ptr<WindowLink> link_;
  std::unique_ptr<TPollingThread> thread_;
  int deviceWorkDepth_ = 0;
  struct Deferred {
    std::function<void()> work;
    bool deviceWork;
  };
  std::deque<Deferred> deferred_;
  bool exitPending_ = false;
  bool exitDone_ = false;
  bool exitAfterJob_ = false;
  bool shotsWritten_ = false;
  bool applyingShowCommand_ = false;
  // Closed on a desktop without a tray: minimised, and taken as hidden to the tray until shown.
  bool closedForTray_ = false;
};

// The resident window of this process (null before it is created).
TLogoForm* LogoForm();

// Sets a caption of a scan row, cut with an ellipsis where it would reach the row's icon or, for
// a name right of the icon, the row's end (the whole text then its tool tip).
void FitRowCaption(QLabel* label, const QString& text);

}  // namespace mervo
