/*
 * Serves as the configuration window driven by the resident window: it lists two fixed entries
 * plus those the program ini counts, shows per-entry setting tabs, and receives device commands
 * posted to its window record as WindowMessageEvent, which HandleDeviceCommand dispatches by
 * command code. Job requests (scan-to, copy, launch) are appended to JobCalls with the entry index
 * or copy mode. TStatusForm is the job window; while one exists, JobWindow returns it, and a
 * window of its class titled Mervo makes scan-to and configuration commands refuse. WriteShot
 * saves a picture of a form when MERVO_SHOTS names a folder.
 */
#include "main_form.h"

#include <QDir>
#include <QShowEvent>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>

#include "button_report.h"
#include "file_index_icon.h"
#include "layout_steps.h"
#include "logo_form.h"
#include "message_presenter.h"
#include "modal_show.h"
#include "trace.h"
#include "ui_texts.h"
#include "window_link.h"
#include "win/profile.h"

namespace mervo {

namespace {

// Set by each TStatusForm's constructor and cleared by its destructor only if it still points at
// that form, so destroying an older job window does not forget a newer one.
TStatusForm* gJobWindow = nullptr;

// Values longer than 511 characters come back cut, since GetPrivateProfileStringA truncates to the
// buffer and ends it with a null.
std::string IniString(const char* section, const char* key, const char* fallback) {
  char buffer[512];
  GetPrivateProfileStringA(section, key, fallback, buffer, sizeof buffer, ProgramIniPath().c_str());
  return buffer;
}

}  // namespace

// With MERVO_SHOTS=/tmp/s and name TMainForm, the folder is created if needed and the grab is
// saved as /tmp/s/TMainForm.png; unset or empty, nothing happens.
void WriteShot(QWidget* form, const char* name) {
  const char* dir = std::getenv("MERVO_SHOTS");
  if (!dir || !*dir) return;
  QDir().mkpath(dir);
  form->grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
}

TMainForm::TMainForm(TLogoForm* logo) : logo_(logo) {
  setWindowTitle("Mervo");
  setMinimumSize(440, 300);
  auto* layout = new QVBoxLayout(this);
  FuncCombox = new TPictureComboBox(this);
  FuncCombox->addItem("Image File|0");
  FuncCombox->addItem("Outlook Express|1");
  // ImageList1 gets one picture per combo item, added in item order; FormShow appends further
  // pictures in step with the items it adds.
  ImageList1.Add(QPixmap(QString::fromStdString(ProgramFolder() + "/pictures/folder.png")));
  ImageList1.Add(QPixmap(QString::fromStdString(ProgramFolder() + "/pictures/mail.png")));
  FuncCombox->SetImageList(&ImageList1);
  FuncCombox->BackgroundColour = Qt::white;
  CopyCombox = new QComboBox(this);
  CopyCombox->addItems({"0", "1", "2"});
  CopyCombox->setCurrentIndex(0);
  CopyCombox->hide();
  SetupBtn = new QPushButton("Advanced Setting", this);
  connect(SetupBtn, &QPushButton::clicked, this, [this] { SetupBtnClick(SetupBtn); });
  ApInfolbl = new QLabel(this);
  StyleCombox = new QComboBox(this);
  StyleCombox->addItems({"0", "1", "2", "3"});
  SettingPageControl = new QTabWidget(this);
  CopyTabSheet = new QWidget;
  ApTabSheet = new QWidget;
  WaterTabSheet = new QWidget;
  SettingPageControl->addTab(ApTabSheet, "Application");
  SettingPageControl->addTab(CopyTabSheet, "Copy");
  SettingPageControl->addTab(WaterTabSheet, "Watermark");
  Copylbl = new QLabel(this);
  Scalelbl = new QLabel(this);
  Copylbl->hide();
  Scalelbl->hide();
  for (QWidget* w : {static_cast<QWidget*>(FuncCombox), static_cast<QWidget*>(ApInfolbl),
                     static_cast<QWidget*>(StyleCombox), static_cast<QWidget*>(SettingPageControl),
                     static_cast<QWidget*>(CopyCombox), static_cast<QWidget*>(SetupBtn)}) {
    layout->addWidget(w);
  }
  connect(FuncCombox, &QComboBox::activated, this, [this](int) { FuncComboxChange(FuncCombox); });
  // The record is detached and destroyed in the destructor; messages sent to it arrive through
  // event().
  hwnd_ = RegisterFormWindow(this, "TMainForm", "Mervo", false, &link_);
  // The creation handler keeps the resident window's border icons for ShowDeviceMessage.
  if (logo_) logo_->SavedBorderIcons = logo_->windowFlags();
}

TMainForm::~TMainForm() {
  if (link_) link_->Detach();
  platform::user::DestroyWindowRecord(hwnd_);
}

void TMainForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Only a show made by the program runs FormShow and takes the single picture.
  if (event->spontaneous()) return;  // a restore by the window system is no show
  FormShow();
  if (!shot_) {
    shot_ = true;
    WriteShot(this, "TMainForm");
  }
}

void TMainForm::closeEvent(QCloseEvent* event) {
  QDialog::closeEvent(event);
  // The button bar is not rebuilt when the window was opened for configuration (origin 2) or while
  // a connect is pending.
  if (logo_ && logo_->FLaunchOrigin != 2 && !logo_->FConnectPending) logo_->RefreshButtonBar();
}

bool TMainForm::event(QEvent* e) {
  if (e->type() == WindowMessageEvent::Kind()) {
    auto* m = static_cast<WindowMessageEvent*>(e);
    if (m->message == WM_DEVICE_COMMAND) HandleDeviceCommand(m->wParam, m->lParam);
    // Every WindowMessageEvent is consumed here, including messages other than WM_DEVICE_COMMAND.
    return true;
  }
  return QDialog::event(e);
}

void TMainForm::FormShow() {
  DrawFormSeparator(this);
  ApplyStandardFont(this);
  ScaleFormToScreen(this);
  // Sections "0" and "1" can rename the fixed items; an empty FName keeps the built-in text.
  for (int i = 0; i < 2; ++i) {
    const std::string fname = IniString(std::to_string(i).c_str(), "FName", "");
    if (fname.empty()) continue;
    FuncCombox->setItemText(i, QString::fromLocal8Bit(fname.c_str()));
  }
  const int count = ReadApNumber(ProgramIniPath());
  // Extra entries are added only while the combo holds just its two fixed items, so a later show
  // does not add them twice; a count of 5 adds sections 2, 3 and 4, and indices stop at 63.
  if (count > 2 && FuncCombox->count() == 2) {
    for (int n = 2; n < count && n < 64; ++n) {
      const std::string fname = IniString(std::to_string(n).c_str(), "FName", "");
      FuncCombox->addItem(QString::fromLocal8Bit(fname.c_str()));
      TFileIndexIcon icon;
      icon.SetFileName(IniString(std::to_string(n).c_str(), "Path", ""));
      icon.SetIconIndex(0);
      ImageList1.Add(icon.Icon());
    }
  }
}

void TMainForm::FuncComboxChange(QObject* /*sender*/) {
  const int entry = FuncCombox->currentIndex();
  char section[16];
  // The section is "2" followed by the entry index: entry 3 reads section "23", and no selection
  // (-1) reads "20".
  std::snprintf(section, sizeof section, "2%d", entry < 0 ? 0 : entry);
  StyleCombox->setCurrentIndex(
      static_cast<int>(GetPrivateProfileIntA(section, "ScanStyle", 0, ProgramIniPath().c_str())));
  ApInfolbl->show();
  SettingPageControl->show();
  SettingPageControl->setTabVisible(SettingPageControl->indexOf(CopyTabSheet), false);
  SettingPageControl->setTabVisible(SettingPageControl->indexOf(WaterTabSheet), false);
  const int ap = SettingPageControl->indexOf(ApTabSheet);
  // For entry 1, configuration modes 2 and 3 hide the application tab and lock the combo; the copy
  // and watermark tabs are hidden for every entry.
  if (entry == 1) {
    setWindowTitle("Outlook Express");
    const bool locked = logo_ && (logo_->FConfigMode == 2 || logo_->FConfigMode == 3);
    SettingPageControl->setTabVisible(ap, !locked);
    FuncCombox->setEnabled(!locked);
  } else {
    SettingPageControl->setTabVisible(ap, true);
  }
}

bool TMainForm::JobWindowExists() const {
  return FindWindowA("TStatusForm", "Mervo") != nullptr;
}

void TMainForm::HandleDeviceCommand(WPARAM wParam, LPARAM lParam) {
  Trace("command " + std::to_string(lParam) + " " + std::to_string(wParam));
  const auto visible = [](QWidget* w) { return w && w->isVisible(); };
  // lParam selects the command; wParam carries the entry index for scan-to and launch.
  switch (lParam) {
    case dcExit:
      if (logo_) logo_->Exit1Click();
      return;
    case dcScanToEntry:
      // The refusal is recorded and traced with the requested index, and the selection is left
      // unchanged.
      if (JobWindowExists() || visible(logo_ ? logo_->EditApForm : nullptr) ||
          visible(logo_ ? logo_->SetupForm : nullptr) || isVisible()) {
        JobCalls.push_back("refused scan-to " + std::to_string(wParam));
        Trace("refused scan-to " + std::to_string(wParam));
        return;
      }
      FuncCombox->setCurrentIndex(static_cast<int>(wParam));
      RunScanToJob();
      return;
    case dcShowConfiguration:
      if (JobWindowExists() || isVisible()) {
        JobCalls.push_back("refused configuration");
        return;
      }
      // Origin 2 keeps closeEvent from rebuilding the button bar when this modal show ends.
      if (logo_) logo_->FLaunchOrigin = 2;
      FuncCombox->setVisible(true);
      FuncComboxChange(nullptr);
      SettingPageControl->setCurrentWidget(ApTabSheet);
      if (logo_) logo_->FConfigMode = 1;
      JobCalls.push_back("configuration " + std::to_string(FuncCombox->currentIndex()));
      ShowModal(this);
      return;
    case dcCancelJob:
      // Cancelling only raises the job window's flag; the record tells whether a job window was
      // there.
      if (TStatusForm* job = JobWindow()) job->CancelFlag = 1;
      JobCalls.push_back(JobWindow() ? "cancel" : "cancel without job");
      return;
    case dcLaunchEntry:
      FuncCombox->setCurrentIndex(static_cast<int>(wParam));
      LaunchTargetApplication();
      return;
    case dcFaxSentNotice:
    case dcFaxReceivedNotice:
      // The balloon appears only when fax notices are switched on; the text id depends on whether
      // the notice is for a sent or a received fax.
      if (logo_ && logo_->FFaxNotify) {
        logo_->CoolTrayIcon1->ShowBalloonHint(
            "", QString::fromUtf8(LoadUiString(lParam == dcFaxSentNotice ? 61206 : 61212).c_str()),
            1, 5);
      }
      return;
    default:
      return;
  }
}

void TMainForm::SetupBtnClick(QObject* /*sender*/) {
  // The setup mode is set before the setup form opens modally, so that form sees mode 2 while it
  // runs.
  FSetupMode = 2;
  if (logo_ && logo_->SetupForm) ShowModal(logo_->SetupForm);
}

void TMainForm::RunScanToJob() {
  // The scan-to job comes with the job forms; the stand-in records the call.
  JobCalls.push_back("scan-to " + std::to_string(FuncCombox->currentIndex()));
}

void TMainForm::RunCopyJob() {
  JobCalls.push_back("copy " + std::to_string(logo_ ? logo_->FCopyMode : 0));
}

void TMainForm::LaunchTargetApplication() {
  JobCalls.push_back("launch " + std::to_string(FuncCombox->currentIndex()));
}

TStatusForm::TStatusForm() {
  setWindowTitle("Mervo");
  hwnd_ = RegisterFormWindow(this, "TStatusForm", "Mervo", false, &link_);
  // The most recently constructed job window is the one JobWindow returns.
  gJobWindow = this;
}

TStatusForm::~TStatusForm() {
  if (gJobWindow == this) gJobWindow = nullptr;
  link_->Detach();
  platform::user::DestroyWindowRecord(hwnd_);
}

TStatusForm* JobWindow() {
  return gJobWindow;
}

}  // namespace mervo
