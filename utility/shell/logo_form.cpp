#include "logo_form.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QPixmap>
#include <QShowEvent>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "layout_steps.h"
#include "settings_form.h"
#include "settings_refusal.h"
#include "shots.h"
#include "status_form.h"
#include "text_as_written.h"
#include "message_presenter.h"
#include "platform/root.h"
#include "platform/user.h"
#include "polling_thread.h"
#include "trace.h"
#include "ui_texts.h"
#include "window_link.h"
#include "win/profile.h"
#include "win/registry.h"
#include "win/winuser.h"
#include "shown_path.h"
#include "text_ids.h"

namespace mervo {

namespace {

TLogoForm* gLogo = nullptr;

// {A5DCBF10-6530-11D2-901F-00C04FB951ED}: the USB device interface class.
constexpr GUID kUsbDeviceClass = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

// The Traditional-Chinese caption of SendMailLbl that is shown in regular weight (Big5).
constexpr char kBig5ScanToMail[] = "\xB1\xBD\xBA\xCB\xA6\xDC\xB9\x71\xA4\x6C\xB6\x6C\xA5\xF3";

QString Text(int id) {
  return QString::fromUtf8(LoadUiString(id).c_str());
}

QLabel* Picture(QWidget* parent, const char* file, int x, int y, int w, int h, bool visible) {
  auto* label = new QLabel(parent);
  label->setGeometry(x, y, w, h);
  label->setScaledContents(true);
  label->setPixmap(QPixmap(QString::fromStdString(ProgramFolder() + "/pictures/" + file)));
  label->setVisible(visible);
  return label;
}

// The icons of the scan rows: e-mail and folder at x 521, the user rows' at x 481.
constexpr int kRowIcon = 24;
constexpr int kUserIconLeft = 481;

// A row's caption: a title of the program's texts, or the name of a list entry a person gave
// (shown as written, and so is its tool tip).
QLabel* Caption(QWidget* parent, int x, int y, bool bold) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  KeepToolTipAsWritten(label);
  label->move(x, y);
  QFont f = parent->font();
  f.setBold(bold);
  label->setFont(f);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

// Controls of the design that get texts.
struct Texts {
  QLabel *MFPLbl, *CopyLbl, *ScanLbl, *SendMailLbl, *SendFileLbl, *UserLbl1, *UserLbl2, *UserLbl3;
  QLabel *ScanToImgB, *CTo1Img, *CTo2Img, *CTo3Img, *BtnImg1, *BtnImg4, *BtnImg5, *BtnImg6;
};
Texts gTexts{};

}  // namespace

TLogoForm* LogoForm() {
  return gLogo;
}

void FitRowCaption(QLabel* label, const QString& text) {
  // From the caption's start to a few pixels before the next thing on its line: the row's
  // icon for a title, the row's right end (x 577) for the name right of the icon.
  const int end = label->x() < kUserIconLeft ? kUserIconLeft : 577;
  const int room = end - 4 - label->x();
  const QString shown = label->fontMetrics().elidedText(text, Qt::ElideRight, room);
  label->setText(shown);
  label->setToolTip(shown == text ? QString() : text);
  label->adjustSize();
}

TLogoForm::TLogoForm() {
  gLogo = this;
  setWindowTitle("Mervo");
  // Only the system menu among the border icons.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  SavedBorderIcons = windowFlags();
  BuildDesign();
  hwnd_ = RegisterFormWindow(this, "TLogoForm", "Mervo", true, &link_);
}

TLogoForm::~TLogoForm() {
  FThreadRunning = 0;
  thread_.reset();
  UnloadEngine();
  delete CoolTrayIcon1;
  CoolTrayIcon1 = nullptr;
  delete TrayiconPopupMenu;
  TrayiconPopupMenu = nullptr;
  if (link_) link_->Detach();
  platform::user::DestroyWindowRecord(hwnd_);
  if (gLogo == this) gLogo = nullptr;
}

void TLogoForm::BuildDesign() {
  setFixedSize(577, 441);
  ApplyStandardFont(this);
  setStyleSheet("TLogoForm, QDialog { background: white; }");
  BkImage = Picture(this, "background.png", 0, 0, 577, 441, true);
  MBtnImgW = Picture(this, "title-lit.png", 48, 93, 137, 29, false);
  CBtnImgW = Picture(this, "title-lit.png", 216, 93, 121, 29, false);
  SBtnImgW = Picture(this, "title-lit.png", 384, 93, 121, 29, false);
  gTexts = Texts{};  // one resident window per process: its controls replace any earlier one's
  Texts& t = gTexts;
  t.MFPLbl = Caption(this, 49, 97, true);
  t.CopyLbl = Caption(this, 216, 97, true);
  t.ScanLbl = Caption(this, 392, 97, true);
  t.ScanToImgB = ScanToImgB = Picture(this, "settings.png", 56, 161, 81, 65, true);
  ScanToImgW = Picture(this, "settings.png", 61, 161, 71, 65, false);
  t.CTo1Img = CTo1Img = Picture(this, "copy1.png", 184, 145, 185, 33, true);
  t.CTo2Img = CTo2Img = Picture(this, "copy2.png", 184, 177, 185, 33, true);
  t.CTo3Img = CTo3Img = Picture(this, "copy4.png", 184, 209, 185, 41, true);
  CTo1ImgB = Picture(this, "marker.png", 192, 153, 18, 18, false);
  CTo2ImgB = Picture(this, "marker.png", 192, 186, 18, 18, false);
  CTo3ImgB = Picture(this, "marker.png", 192, 221, 18, 18, false);
  t.BtnImg1 = BtnImg1 = Picture(this, "row.png", 368, 145, 209, 33, true);
  BtnImg2 = Picture(this, "row.png", 368, 179, 209, 33, true);
  KeepToolTipAsWritten(BtnImg2);  // the folder the row's scans go to
  // The user rows: picture, title, icon and the entry's name on one line.
  const int rowTop[] = {249, 289, 321};
  const int rowHeight[] = {38, 33, 33};
  const int titleTop[] = {261, 297, 329};
  const int markerTop[] = {257, 293, 326};
  t.BtnImg4 = BtnImg4 = Picture(this, "row.png", 368, rowTop[0], 209, rowHeight[0], true);
  t.BtnImg5 = BtnImg5 = Picture(this, "row.png", 368, rowTop[1], 209, rowHeight[1], true);
  t.BtnImg6 = BtnImg6 = Picture(this, "row.png", 368, rowTop[2], 209, rowHeight[2], true);
  for (QLabel* l : {ScanToImgB, ScanToImgW, CTo1Img, CTo2Img, CTo3Img, BtnImg1, BtnImg2, BtnImg4,
                    BtnImg5, BtnImg6}) {
    l->setCursor(Qt::PointingHandCursor);
  }
  BtnImg1B = Picture(this, "marker.png", 379, 152, 18, 18, false);
  BtnImg2B = Picture(this, "marker.png", 379, 186, 18, 18, false);
  BtnImg4B = Picture(this, "marker.png", 379, markerTop[0], 18, 18, false);
  BtnImg5B = Picture(this, "marker.png", 379, markerTop[1], 18, 18, false);
  BtnImg6B = Picture(this, "marker.png", 379, markerTop[2], 18, 18, false);
  Image3 = Picture(this, "mail.png", 521, 145, 24, 24, true);
  Image1 = Picture(this, "folder.png", 521, 180, 24, 24, true);
  t.SendMailLbl = Caption(this, 400, 153, true);
  t.SendFileLbl = Caption(this, 400, 185, true);
  t.UserLbl1 = UserLbl1 = Caption(this, 400, titleTop[0], false);
  t.UserLbl2 = UserLbl2 = Caption(this, 400, titleTop[1], false);
  t.UserLbl3 = UserLbl3 = Caption(this, 400, titleTop[2], false);
  // The user rows: design icon, the button bar's picture in its place, and its caption right
  // of them on the title's line.
  QLabel** design[] = {&Image5, &Image6, &Image7};
  QLabel** shown[] = {&Image11, &Image12, &Image14};
  QLabel** captions[] = {&lbl4, &lbl5, &lbl6};
  for (int r = 0; r < 3; ++r) {
    const int iconTop = rowTop[r] + (rowHeight[r] - kRowIcon) / 2;
    *design[r] = Picture(this, "folder.png", kUserIconLeft, iconTop, kRowIcon, kRowIcon, true);
    *shown[r] = Picture(this, "folder.png", kUserIconLeft, iconTop, kRowIcon, kRowIcon, false);
    *captions[r] = Caption(this, kUserIconLeft + kRowIcon + 4, titleTop[r], false);
  }
  for (QLabel* l : {UserLbl1, UserLbl2, UserLbl3}) {
    l->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    l->setCursor(Qt::PointingHandCursor);
  }
  FaxImage = Picture(this, "fax.png", 376, 369, 41, 33, false);
  FaxImage->setCursor(Qt::PointingHandCursor);
  FaxLbl = Caption(this, 416, 377, false);
  FaxLbl->hide();

  // Not a child of this window: a job holds (disables) this window while it asks, and the tray
  // menu's Exit must still answer. Deleted with the window.
  TrayiconPopupMenu = new QMenu;
  TrayiconPopupMenu->setFont(font());
  ShowWindow1 = TrayiconPopupMenu->addAction(QString());
  TrayiconPopupMenu->setDefaultAction(ShowWindow1);
  HideWindow1 = TrayiconPopupMenu->addAction(QString());
  ConnectScanner1 = TrayiconPopupMenu->addAction(QString());
  TrayiconPopupMenu->addSeparator();
  BalloonHint1 = TrayiconPopupMenu->addAction("About...");
  BalloonHint1->setVisible(false);
  TrayiconPopupMenu->addSeparator();
  Exit1 = TrayiconPopupMenu->addAction(QString());
  connect(ShowWindow1, &QAction::triggered, this, [this] { ShowWindow1Click(); });
  connect(HideWindow1, &QAction::triggered, this, [this] { HideWindow1Click(); });
  connect(Exit1, &QAction::triggered, this, [this] { Exit1Click(); });
  BuildButtons();

  CoolTrayIcon1 = new TCoolTrayIcon(this);
  CoolTrayIcon1->SetPopupMenu(TrayiconPopupMenu);
  CoolTrayIcon1->OnClick = [this] { CoolTrayIcon1Click(); };
  const std::string pictures = ProgramFolder() + "/pictures/";
  CoolTrayIcon1->SetIconList({QIcon(QString::fromStdString(pictures + "tray0.png"))});

  Timer1 = new QTimer(this);
  Timer1->setSingleShot(false);
  Timer1->setInterval(ScaledInterval(10000));
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
}

void TLogoForm::ApplyTexts() {
  Texts& t = gTexts;
  t.ScanToImgB->setToolTip(Text(text::kScanToSettings));
  t.CTo1Img->setToolTip(Text(text::kCopyOneToOne));
  t.CTo2Img->setToolTip(Text(text::kCopyTwoInOne));
  t.CTo3Img->setToolTip(Text(text::kCopyFourInOne));
  t.BtnImg1->setToolTip(Text(text::kScanToEmail));
  BtnImg2->setToolTip(Text(text::kScanToFile));
  for (QLabel* l : {t.BtnImg4, t.BtnImg5, t.BtnImg6}) l->setToolTip(Text(text::kScanToApplication));
  for (QAction* item : {ScanConfiguration, EmailConfiguration, FileConfiguration, pdfConfiguration,
                        ApConfiguration, Ap2Configuration, Print1Configuration, Print2Configuration,
                        Print3Configuration, SetupConfiguration}) {
    item->setText(Text(text::kConfiguration));
  }
  ShowWindow1->setText(Text(text::kShowMervo));
  HideWindow1->setText(Text(text::kHideMervo));
  ConnectScanner1->setText(Text(text::kConnectScanner));
  Exit1->setText(Text(text::kExit));
  const std::pair<QLabel*, int> captions[] = {{t.MFPLbl, text::kButtonSettingsCaption},
                                              {t.CopyLbl, text::kCopyCaption},
                                              {t.ScanLbl, text::kScanCaption},
                                              {t.SendMailLbl, text::kScanToEmailCaption},
                                              {t.SendFileLbl, text::kScanToFolderCaption},
                                              {t.UserLbl1, text::kUserDefinedCaption},
                                              {t.UserLbl2, text::kUserDefinedCaption},
                                              {t.UserLbl3, text::kUserDefinedCaption}};
  for (const auto& [label, id] : captions) {
    label->setText(Text(id));
    label->adjustSize();
  }
  for (QLabel* l : {t.UserLbl1, t.UserLbl2, t.UserLbl3}) FitRowCaption(l, l->text());
  QFont f = t.SendMailLbl->font();
  f.setBold(LoadUiStringA(text::kScanToEmailCaption) != kBig5ScanToMail);
  t.SendMailLbl->setFont(f);
  t.SendMailLbl->adjustSize();
}

void TLogoForm::FormCreate() {
  FTrayRestoreArmed = 0;
  FMailBusy = 0;
  ApplyTexts();
  FReportConnectErrors = 0;
  FVersionInfo.dwOSVersionInfoSize = 148;
  GetVersionExA(&FVersionInfo);
  WriteTwainValue("TESTNTFS", "OK", 2, true);
  HKEY family = nullptr;
  for (const auto& [name, member] :
       {std::pair<const char*, std::string*>{"Program Path", &FProgramPath},
        {"ICC Profile", &FIccProfile}}) {
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\RQ7XXX", 0, KEY_READ, &family) ==
        ERROR_SUCCESS) {
      char value[MAX_PATH] = {};
      DWORD size = sizeof value - 1;
      if (RegQueryValueExA(family, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size) ==
          ERROR_SUCCESS) {
        *member = value;
      }
      RegCloseKey(family);
    }
  }
  FAdfLoaded = 0;
  DEV_BROADCAST_DEVICEINTERFACE_A filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = kUsbDeviceClass;
  DeviceNotification = RegisterDeviceNotificationA(hwnd_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  if (!FDriverModule.load()) {
    const std::string colour = ProgramFolder() + "/libkzcmms.so";
    Session.LoadColourModule(colour);
  }
  if (!FDriverModule.load()) {
    ConnectScanner(true);
    FConnectPending = 1;
  }
  // The program ini lives in the user's own folder (ProgramIniPath makes it 0700).
  const std::string ini = ProgramIniPath();
  char user[UNLEN + 1] = {};
  DWORD size = sizeof user;
  if (!GetUserNameA(user, &size)) user[0] = '\0';
  FUserName = std::string(user).substr(0, 119);
  // Another user's list is replaced whole: the fresh file is renamed over the old one. A
  // refusal (a full disk, the file held by another program) is kept to be told.
  if (!RebuildOtherUsersAppList(ini, AppListTexts(), FUserName) ||
      (GetPrivateProfileIntA("Scrv", "Find", 1, ini.c_str()) != 0 && !RegisterDocumentApp()))
    FStartRefusal = GetLastError();
  FCopyMode = 0;
  CoolTrayIcon1->Refresh();
  Timer1->start();
}

AppListSetup TLogoForm::AppListTexts() const {
  AppListSetup setup;
  setup.toFileName = LoadUiStringA(text::kScanToFile);
  setup.productName = LoadUiStringA(text::kApplicationTitle);
  setup.ntFamily = FVersionInfo.dwPlatformId == VER_PLATFORM_WIN32_NT;
  return setup;
}

void TLogoForm::BuildDefaultAppList() {
  mervo::BuildDefaultAppList(ProgramIniPath(), AppListTexts());
}

bool TLogoForm::RegisterDocumentApp() {
  return mervo::RegisterDocumentApp(ProgramIniPath());
}

void TLogoForm::SetCommandArgument(const std::vector<std::string>& args) {
  std::string stored = "/SETTING";
  if (!args.empty()) {
    std::string first = args[0];
    for (char& c : first) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (first == "/SETTING") {
      stored = first;
    } else {
      OSVERSIONINFOA version{};
      version.dwOSVersionInfoSize = sizeof version;
      GetVersionExA(&version);
      std::size_t brace = first.find('{');
      if (version.dwMajorVersion != 4 && brace != std::string::npos)
        brace = first.find('{', brace + 1);
      stored = brace == std::string::npos ? std::string() : first.substr(brace);
    }
  }
  std::snprintf(FCommandArgument, sizeof FCommandArgument, "%s", stored.c_str());
}

void TLogoForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (event->spontaneous()) return;  // the window system restoring the window is no show
  FormShow();
  if (!shotsWritten_) {
    shotsWritten_ = true;
    WriteShots();
  }
}

void TLogoForm::FormShow() {
  DrawFormSeparator(this);
  ApplyStandardFont(this);
  ScaleFormToScreen(this);
  // A job's progress window means a job still runs.
  if (!JobWindow()) FJobRunning = 0;
  if (FConnectPending != 1) {
    Timer1->setInterval(ScaledInterval(5000));
    return;
  }
  FThreadRunning = 1;
  thread_ = std::make_unique<TPollingThread>(this);
  thread_->Start();
  if (MainForm) {
    MainForm->show();
    MainForm->close();
  }
  Timer1->setInterval(ScaledInterval(1000));
  const std::string pictures = ProgramFolder() + "/pictures/";
  CoolTrayIcon1->SetIconList({QIcon(QString::fromStdString(pictures + "tray0.png")),
                              QIcon(QString::fromStdString(pictures + "tray1.png"))});
  CoolTrayIcon1->SetCycleInterval(200);
  CoolTrayIcon1->SetCycleIcons(true);
  RefreshButtonBar();
  const std::string target = ProgramIniString("0", "DName", "");
  const std::string fallback = "c:\\" + LoadUiStringA(text::kApplicationTitle);
  BtnImg2->setToolTip(ShownPath(ProgramIniString(target.c_str(), "FilePath", fallback.c_str())));
  const std::string ini = ProgramIniPath();
  FFaxNotify = ProgramIniString("Fax", "ShowMsg", "1") != "0" ? 1 : 0;
  FFaxPath = ProgramIniString("Fax", "Path", "");
  FFaxFormat = static_cast<int>(GetPrivateProfileIntA("Fax", "Format", 0, ini.c_str()));
  FFaxFileOption = static_cast<int>(GetPrivateProfileIntA("Fax", "FileOption", 0, ini.c_str()));
  FFaxPrefix = ProgramIniString("Fax", "Custom", "Image##3");
  FConnectPending = 0;
}

void TLogoForm::WriteShots() {
  WriteShot(this, "TLogoForm");
  TrayiconPopupMenu->ensurePolished();
  TrayiconPopupMenu->adjustSize();
  WriteShot(TrayiconPopupMenu, "TrayMenu");
  const MessageBoxText box =
      ComposeDeviceMessage(DeviceCode{123}, TextId{0}, true, MessageKind::Error);
  QMessageBox sample(QMessageBox::Critical, QString::fromUtf8(box.caption.c_str()),
                     QString::fromUtf8(box.text.c_str()), QMessageBox::Ok, this);
  sample.setTextFormat(Qt::PlainText);  // as ExecBox shows every box
  sample.show();
  QCoreApplication::processEvents();
  WriteShot(&sample, "MessageBox");
  sample.hide();
}

void TLogoForm::Timer1Timer() {
  Timer1->stop();
  // A job that runs keeps the window where its questions and results are seen.
  if (FJobRunning.load() || JobWindow()) {
    Trace("a job runs: the window stays");
    return;
  }
  if (!CoolTrayIcon1->Available()) {
    // Nothing to hide to: the window stays where the person sees it.
    Trace("no system tray: the window stays");
    return;
  }
  HideToTray();
  Trace("hidden to the tray");
}

void TLogoForm::closeEvent(QCloseEvent* event) {
  // Closing hides to the tray; only Exit ends the program.
  event->ignore();
  if (exitDone_) {
    event->accept();
    return;
  }
  RunArrivingWork([this] {
    if (FDriverModule.load()) Api.SendApplistKey();
  });
  if (CoolTrayIcon1->Available()) {
    HideToTray();
    Trace("closed: hidden to the tray");
  } else if (!hwnd_) {
    // No tray, and no other start can find this window (its root was refused, so it was never
    // published): neither `Mervo 0` nor a second start could reach it. Closing ends Mervo.
    Trace("closed without a tray, unreachable by another start: exit");
    FConnecting = 0;
    Exit1Click();
    return;
  } else {
    // No tray to hide to: the closed window stands for it. It goes where the desktop keeps
    // minimised windows (a desktop without a window manager leaves it in place) and counts as
    // hidden to the tray: `Mervo 0` ends the program as from the tray, a second start shows it.
    closedForTray_ = true;
    showMinimized();
    platform::user::SetWindowState(hwnd_, false, false);
    Trace("closed: minimised, standing for the tray");
  }
  FConnecting = 0;
}

void TLogoForm::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // The user's own minimising and restoring; a show command already set the state it asked for.
  if (event->type() == QEvent::WindowStateChange && !applyingShowCommand_) {
    if (!isMinimized()) closedForTray_ = false;
    if (closedForTray_) {
      platform::user::SetWindowState(hwnd_, false, false);
    } else {
      platform::user::SetWindowState(hwnd_, isVisible(), isMinimized());
    }
  }
}

void TLogoForm::HideToTray() {
  // On a desktop without a tray a hidden window could not be found again: it stays shown.
  if (!CoolTrayIcon1->Available()) return;
  hide();
  platform::user::SetWindowState(hwnd_, false, false);
}

void TLogoForm::RestoreFromTray() {
  // A person's Show: the hide a second after the start does not undo it.
  Timer1->stop();
  closedForTray_ = false;
  // While a box is open (a job waits on it), that box is what the tray brings forward.
  if (RaiseOpenBoxes()) return;
  showNormal();
  raise();
  activateWindow();
  platform::user::SetWindowState(hwnd_, true, false);
}

void TLogoForm::HideWindow1Click() {
  if (!isVisible()) return;
  HideToTray();
  FConnecting = 0;
}

void TLogoForm::CoolTrayIcon1Click() {
  if (!FTrayRestoreArmed) return;
  RestoreFromTray();
  FTrayRestoreArmed = 0;
}

bool TLogoForm::event(QEvent* e) {
  if (e->type() == WindowMessageEvent::Kind()) {
    auto* m = static_cast<WindowMessageEvent*>(e);
    if (m->message == WM_DEVICECHANGE || m->message == 0x0BD0) {
      HandleShellMessage(m->message, m->wParam, m->lParam);
    }
    return true;
  }
  if (e->type() == WindowShowEvent::Kind()) {
    const int command = static_cast<WindowShowEvent*>(e)->command;
    // While a box is open (a job waits on it), that box is what a show brings forward.
    const bool hides = command == SW_HIDE || command == SW_MINIMIZE || command == SW_SHOWMINIMIZED;
    if (!hides) {
      // A show (a second start's): the hide a second after the start does not undo it.
      Timer1->stop();
      closedForTray_ = false;
      if (RaiseOpenBoxes()) return true;
    }
    applyingShowCommand_ = true;
    if (command == SW_HIDE) {
      hide();
    } else if (command == SW_MINIMIZE || command == SW_SHOWMINIMIZED) {
      showMinimized();
    } else if (command == SW_RESTORE || command == SW_SHOWNORMAL || isMinimized() || !isVisible()) {
      // A second start shows the window whole, a minimised (iconified) one too.
      showNormal();
      raise();
      activateWindow();
      platform::user::SetWindowState(hwnd_, true, false);
    } else {
      show();
      raise();
    }
    applyingShowCommand_ = false;
    return true;
  }
  if (e->type() == QEvent::WindowActivate) FTrayRestoreArmed = 1;
  return QDialog::event(e);
}

void TLogoForm::HandleShellMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (lParam == 0 && message != WM_DEVICECHANGE) {
    Exit1Click();
    return;
  }
  if (message == WM_DEVICECHANGE && wParam == DBT_QUERYCHANGECONFIG) {
    RunArrivingWork([this] {
      if (FDriverModule.load()) UnloadEngine();
    });
  }
}

void TLogoForm::Exit1Click() {
  if (exitDone_) return;
  if (deviceWorkDepth_ > 0) {
    // Inside device work (a box's nested loop): Exit runs when that work has returned.
    if (!exitPending_) {
      exitPending_ = true;
      deferred_.push_back({[this] { Exit1Click(); }, false});
    }
    AnswerOpenBoxes();
    return;
  }
  if (TStatusForm* job = FJobRunning.load() ? JobWindow() : nullptr) {
    // A job runs on the engine: it is cancelled, the box it waits on (the feeder question) is
    // answered, and the program ends once its window is gone. A question answered No ends the
    // job as the person's No does: the pages scanned so far are saved.
    if (!exitAfterJob_) {
      exitAfterJob_ = true;
      Trace("exit after the job");
      connect(job, &QObject::destroyed, this, [this] {
        QMetaObject::invokeMethod(
            this, [this] { Exit1Click(); }, Qt::QueuedConnection);
      });
    }
    job->FCancelled = 1;
    AnswerOpenBoxes();
    return;
  }
  exitDone_ = true;
  // A box still open (a hand-off's, after the job's window is gone) is answered first.
  AnswerOpenBoxes();
  StopPollingThread();
  UnloadEngine();
  Session.UnloadColourModule();
  Trace("exit");
  // Queued: an Exit handled before the message loop runs still ends it.
  QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                            Qt::QueuedConnection);
}

void TLogoForm::StopPollingThread() {
  FThreadRunning = 0;
  if (!thread_) return;
  thread_->RequestStop();
  if (!thread_->Join(5000)) Trace("polling thread did not end");
}

void TLogoForm::RunDeviceWork(std::function<void()> work) {
  ++deviceWorkDepth_;
  try {
    work();
  } catch (...) {
    --deviceWorkDepth_;
    throw;
  }
  --deviceWorkDepth_;
  while (deviceWorkDepth_ == 0 && !deferred_.empty()) {
    Deferred next = std::move(deferred_.front());
    deferred_.pop_front();
    if (!next.deviceWork) {
      next.work();
      continue;
    }
    ++deviceWorkDepth_;
    next.work();
    --deviceWorkDepth_;
  }
}

void TLogoForm::RunArrivingWork(std::function<void()> work) {
  if (deviceWorkDepth_ > 0) {
    deferred_.push_back({std::move(work), true});
    return;
  }
  RunDeviceWork(std::move(work));
}

bool TLogoForm::RunOnUi(std::function<void()> step) {
  struct State {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
  };
  auto state = std::make_shared<State>();
  QMetaObject::invokeMethod(
      this,
      [this, step = std::move(step), state] {
        RunArrivingWork([this, step, state] {
          if (FThreadRunning.load()) step();
          std::lock_guard lock(state->mutex);
          state->finished = true;
          state->done.notify_all();
        });
      },
      Qt::QueuedConnection);
  std::unique_lock lock(state->mutex);
  while (!state->finished) {
    if (!FThreadRunning.load()) return false;
    state->done.wait_for(lock, std::chrono::milliseconds(20));
  }
  return true;
}

void TLogoForm::SetConnectText(int textId) {
  ConnectScanner1->setText(Text(textId));
}

int TLogoForm::ConnectScanner(bool showErrors) {
  FConnecting = 1;
  // DLLPATH from the machine key alone; a path longer than its field is refused.
  char path[sizeof FDriverPath] = {};
  ReadMachineTwainText("DLLPATH", path, sizeof path);
  std::memcpy(FDriverPath, path, sizeof FDriverPath);
  int result = 0;
  RunDeviceWork([&] { result = LoadScannerDriver(FDriverPath, showErrors); });
  FConnecting = 0;
  return result;
}

void TLogoForm::UnloadEngine() {
  Session.UnloadEngine();
}

int TLogoForm::LoadScannerDriver(const char* path, bool showErrors) {
  const bool report = FReportConnectErrors == 1 && showErrors;
  const EngineLoad load = Session.LoadEngine(path, [&](EngineLoad how, BYTE code) {
    if (how == EngineLoad::NoModule) {
      if (!report) return;
      // On a refused root the engine's name cannot be read: the device may be fine, and the
      // person is told what was refused instead.
      if (RootRefused() && ShowPlatformRefusals(MainForm)) return;
      ShowDeviceMessage(MainForm, DeviceCode{0}, TextId{text::kScannerNotStarted}, false,
                        MessageKind::Error);
      return;
    }
    if (how == EngineLoad::NoEntryPoints || how == EngineLoad::DriverRefused)
      SetConnectText(text::kScannerOffline);
    if (how != EngineLoad::NoEntryPoints && report)
      ShowDeviceMessage(MainForm, DeviceCode{code}, TextId{0}, true, MessageKind::Error);
  });
  if (load != EngineLoad::Loaded) return 0;
  const bool fax = Session.ReadFaxModel();
  FaxImage->setVisible(fax);
  FaxLbl->setVisible(fax);
  FaxLbl->setText(Text(fax ? text::kMenuFaxSettings : text::kMenuSettings));
  FaxLbl->adjustSize();
  ReadScannerAbility();
  SetConnectText(text::kScannerOnline);
  if (FConnected.exchange(1) == 0) Trace("connected");
  Session.ReadModelName();
  return 1;
}

void TLogoForm::ReadScannerAbility() {
  Session.ReadScannerAbility();
}

}  // namespace mervo
