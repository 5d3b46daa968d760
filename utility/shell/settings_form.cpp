/*
 * Builds the settings dialog in code and switches it between its application face and its copy
 * face each time the program shows it. The constructor lays out the controls, binds the watermark
 * page to them, registers the form's window and runs FormCreate. Each non-spontaneous show runs
 * FormShow, which reads the face's values from the program ini and stacks the blocks to fit. OK
 * writes them back and, after a device launch, may start the scan-to job. The form and the
 * resident window share state through logo_: FConfigMode, FCopyMode, FLaunchOrigin and the saved
 * border icons.
 */
#include "settings_form.h"

#include <QCloseEvent>
#include <QShowEvent>

#include "ansi_text.h"
#include "app_list.h"
#include "button_report.h"
#include "file_index_icon.h"
#include "layout_steps.h"
#include "logo_form.h"
#include "modal_show.h"
#include "shots.h"
#include "ui_texts.h"
#include "watermark_tab.h"
#include "window_link.h"
#include "win/profile.h"
#include "shown_path.h"
#include "text_ids.h"

namespace mervo {

namespace {

// Designed sizes of the blocks that FormShow stacks: the copy face is 434 x 471.
constexpr int kFormWidth = 434;
// With these heights the application face is 434 x 393 (300 + 25 + 20 + 48); the copy face adds
// the scan page and 5 more pixels.
constexpr int kScanPageHeight = 73;
constexpr int kSettingPageHeight = 300;
constexpr int kOkHeight = 25;
constexpr int kStatusHeight = 20;
constexpr int kPageWidth = 402;

// Loads a UI string by id and reads its bytes as UTF-8.
QString Text(int id) {
  return QString::fromUtf8(LoadUiString(id).c_str());
}

// Every value OK saves goes through here into one key of the program ini; FormShow reads these
// keys back on the next show.
void IniWrite(const std::string& section, const std::string& key, const std::string& value) {
  WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), ProgramIniPath().c_str());
}

// Sets the geometry and hands back the same typed pointer, so a control can be created, placed and
// stored in one expression.
template <typename W>
W* Place(W* widget, int left, int top, int width, int height) {
  widget->setGeometry(left, top, width, height);
  return widget;
}

}  // namespace

// BuildDesign must run first: WatermarkTab receives the control pointers, which are null until the
// design has created them.
TMainForm::TMainForm(TLogoForm* logo)
    : logo_(logo), host_(std::make_unique<FormJobHost>(this, logo)) {
  BuildDesign();
  Watermark = std::make_unique<WatermarkTab>(
      this, WatermarkControls{PathEdt, BrowsefoBtn, DenSpinEdit1, WaterBtn, PreviewImage}, logo);
  hwnd_ = RegisterFormWindow(this, "TMainForm", "Mervo", false, &link_);
  FormCreate();
}

// The link is detached before the window record is destroyed.
TMainForm::~TMainForm() {
  if (link_) link_->Detach();
  platform::user::DestroyWindowRecord(hwnd_);
}

void TMainForm::BuildDesign() {
  setWindowTitle("Scan");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFixedSize(kFormWidth, kScanPageHeight + kSettingPageHeight + kOkHeight + kStatusHeight + 53);

  // Both tab widgets start at (16, 8); on the copy face FormShow moves the settings page below the
  // scan page.
  ScanPageControl = Place(new QTabWidget(this), 16, 8, kPageWidth, kScanPageHeight);
  ScanTabSheet = new QWidget;
  ScanPageControl->addTab(ScanTabSheet, QString());
  CopyCombox = Place(new QComboBox(ScanTabSheet), 16, 12, 200, 22);
  SetupBtn = Place(new QPushButton("Advanced Setting", ScanTabSheet), 232, 11, 150, 24);
  // Hidden in the design; FormShow shows them again only on the copy face.
  ScanPageControl->hide();
  CopyCombox->hide();

  SettingPageControl = Place(new QTabWidget(this), 16, 8, kPageWidth, kSettingPageHeight);
  CopyTabSheet = new QWidget;
  ApTabSheet = new QWidget;
  WaterTabSheet = new QWidget;
  SettingPageControl->addTab(CopyTabSheet, QString());
  SettingPageControl->addTab(ApTabSheet, QString());
  SettingPageControl->addTab(WaterTabSheet, QString());

  Copylbl = Place(new QLabel(CopyTabSheet), 16, 20, 180, 20);
  CopyCSpinEdt = Place(new QSpinBox(CopyTabSheet), 210, 18, 80, 22);
  CopyCSpinEdt->setRange(0, 99);  // 1 to 99: CopyCSpinEdtExit lifts a 0 typed in
  CopyCSpinEdt->setValue(1);
  Scalelbl = Place(new QLabel(CopyTabSheet), 16, 56, 180, 20);
  ScaleCSpinEdt = Place(new QSpinBox(CopyTabSheet), 210, 54, 80, 22);
  ScaleCSpinEdt->setRange(0, 999);  // 25 to 400: ScaleCSpinEdtExit limits what is typed
  ScaleCSpinEdt->setSingleStep(5);
  ScaleCSpinEdt->setValue(100);
  PntNamelbl = Place(new QLabel(CopyTabSheet), 16, 96, 180, 20);
  cbPrinters = Place(new QComboBox(CopyTabSheet), 16, 120, 366, 22);
  // Printer list and collate start disabled; FormShow enables collate only when the copy mode is
  // 1.
  cbPrinters->setEnabled(false);
  CollateCheck = Place(new QCheckBox("Collate", CopyTabSheet), 16, 156, 366, 22);
  CollateCheck->setEnabled(false);
  PrinterOptBtn = Place(new QPushButton("Properties", CopyTabSheet), 282, 190, 100, 24);
  PrinterOptBtn->hide();

  ApInfolbl = Place(new QLabel(ApTabSheet), 16, 20, 366, 36);
  ApInfolbl->setWordWrap(true);
  FuncCombox = Place(new TPictureComboBox(ApTabSheet), 16, 64, 366, 24);
  // Icons 0 and 1 belong to the two designed items; FormShow appends one icon per added entry, so
  // icon and item indices stay in step.
  const std::string pictures = ProgramFolder() + "/pictures/";
  ImageList1.Add(QPixmap(QString::fromStdString(pictures + "folder.png")));
  ImageList1.Add(QPixmap(QString::fromStdString(pictures + "mail.png")));
  FuncCombox->SetImageList(&ImageList1);
  FuncCombox->Shadow = false;
  FuncCombox->ShadowColour = QColor(0, 0, 0);
  FuncCombox->BackgroundColour = QColor(255, 255, 255);
  FuncCombox->addItem("Image File|0");
  FuncCombox->addItem("Outlook Express|1");

  WaterBtn = Place(new QPushButton(WaterTabSheet), 16, 16, 170, 24);
  DenLbl = Place(new QLabel(WaterTabSheet), 16, 56, 170, 20);
  DenSpinEdit1 = Place(new QSpinBox(WaterTabSheet), 210, 54, 80, 22);
  DenSpinEdit1->setRange(1, 7);
  DenSpinEdit1->setValue(1);
  FilePath = Place(new QLabel(WaterTabSheet), 16, 92, 366, 20);
  PathEdt = Place(new QLineEdit(WaterTabSheet), 16, 116, 262, 22);
  BrowsefoBtn = Place(new QPushButton(WaterTabSheet), 286, 115, 96, 24);
  PreviewImage = Place(new QLabel(WaterTabSheet), 16, 150, 366, 110);
  PreviewImage->setAlignment(Qt::AlignCenter);

  // The OK button sits below both stacked pages at 73 + 300 + 18 = 391; FormShow moves it for the
  // face that is shown.
  OkBtn = Place(new QPushButton("OK", this), 16, kScanPageHeight + kSettingPageHeight + 18, 90,
                kOkHeight);
  StatusBar1 = new QStatusBar(this);
  StatusBar1->setSizeGripEnabled(false);
  AttachList = new QListWidget(this);
  AttachList->hide();
  Memo1 = new QPlainTextEdit(this);
  Memo1->hide();

  // FuncComboxChange ignores its sender, so the pointer passed here and the nullptr passed from
  // FormShow behave alike.
  connect(FuncCombox, &QComboBox::activated, this, [this](int) { FuncComboxChange(FuncCombox); });
  connect(SetupBtn, &QPushButton::clicked, this, [this] { SetupBtnClick(); });
  connect(OkBtn, &QPushButton::clicked, this, [this] { OkBtnClick(); });
  connect(CopyCSpinEdt, &QSpinBox::editingFinished, this, [this] { CopyCSpinEdtExit(); });
  connect(DenSpinEdit1, &QSpinBox::editingFinished, this, [this] { CopyCSpinEdtExit(); });
  connect(ScaleCSpinEdt, &QSpinBox::editingFinished, this, [this] { ScaleCSpinEdtExit(); });
  connect(PrinterOptBtn, &QPushButton::clicked, this, [this] { PrinterOptBtnClick(); });
}

// Tab titles are set through indexOf, so they reach the right tab whatever the tab order is.
// CopyCombox is cleared first so that its three styles (0 to 2, as FormShow expects) are never
// added twice.
void TMainForm::ApplyTexts() {
  ScanPageControl->setTabText(0, Text(text::kScanSetting));
  SetupBtn->setText(Text(text::kAdvancedSetting));
  SettingPageControl->setTabText(SettingPageControl->indexOf(CopyTabSheet),
                                 Text(text::kPrintSetting));
  SettingPageControl->setTabText(SettingPageControl->indexOf(ApTabSheet),
                                 Text(text::kApplicationTab));
  SettingPageControl->setTabText(SettingPageControl->indexOf(WaterTabSheet),
                                 Text(text::kWatermark));
  Copylbl->setText(Text(text::kCopies));
  Scalelbl->setText(Text(text::kScale));
  PrinterOptBtn->setText(Text(text::kProperties));
  ApInfolbl->setText(Text(text::kChooseWhereScansGo));
  OkBtn->setText(Text(text::kOk));
  CollateCheck->setText(Text(text::kElectronicCollation));
  PntNamelbl->setText(Text(text::kPrinter));
  CopyCombox->clear();
  CopyCombox->addItems({Text(text::kText), Text(text::kPhoto), Text(text::kTextPhoto)});
  WaterBtn->setText(Text(text::kUploadWatermark));
  DenLbl->setText(Text(text::kDensity));
  FilePath->setText(Text(text::kWatermarkPicture));
  BrowsefoBtn->setText(Text(text::kBrowse));
}

// The logo form's window flags are saved here, before the texts are applied.
void TMainForm::FormCreate() {
  DrawFormSeparator(this);
  ApplyStandardFont(this);
  ScaleFormToScreen(this);
  if (logo_) {
    FSavedBorderIcons = logo_->windowFlags();
    logo_->SavedBorderIcons = FSavedBorderIcons;  // what ShowDeviceMessage puts back
  }
  ApplyTexts();
}

// The application face is chosen when the entry list is visible or when the resident window was
// launched from the device (FLaunchOrigin 2).
bool TMainForm::ApplicationFace() const {
  return !FuncCombox->isHidden() || (logo_ && logo_->FLaunchOrigin == 2);
}

void TMainForm::FormShow() {
  // Each show clears the abort flag, so a cancel of an earlier job does not carry over into the
  // next one.
  FJobAborted = 0;
  const int settingHeight = SettingPageControl->height();
  const int okHeight = OkBtn->height();
  const int statusHeight = StatusBar1->height() > 0 ? kStatusHeight : kStatusHeight;
  if (ApplicationFace()) {
    setWindowTitle(Text(text::kApplication));
    // The scan page is left out: the settings page stays at the top and OK goes just under it, at
    // settingHeight + 13 (313 with the designed heights).
    setFixedSize(kFormWidth, settingHeight + okHeight + statusHeight + 48);
    ScanPageControl->hide();
    SettingPageControl->move(16, 8);
    OkBtn->move(16, settingHeight + 13);
    StatusBar1->setGeometry(0, settingHeight + okHeight + 18, kFormWidth, statusHeight);
    CopyCombox->hide();
    // The entry list: items 0 and 1 from the ini, then entries 2 .. ApNumber - 1 once.
    for (int i = 0; i < 2 && i < FuncCombox->count(); ++i) {
      // Sections "0" and "1" with key FName rename the two designed items; an empty value keeps
      // the designed text.
      const std::string fname = ProgramIniString(std::to_string(i), "FName", "");
      if (!fname.empty()) FuncCombox->setItemText(i, QString::fromLocal8Bit(fname.c_str()));
    }
    const int count = ReadApNumber(ProgramIniPath());
    // The extra entries are appended only while the list still holds its two designed items, so a
    // second show adds none. For example, ApNumber 4 adds sections "2" and "3", and each icon goes
    // in before its item.
    if (count > 2 && FuncCombox->count() == 2) {
      for (int n = 2; n < count; ++n) {
        const std::string section = std::to_string(n);
        TFileIndexIcon icon;
        icon.SetFileName(ProgramIniString(section, "Path", ""));
        ImageList1.Add(icon.Icon());
        FuncCombox->addItem(FromAnsi(ProgramIniString(section, "FName", "")));
      }
    }
    // Modes 2 and 3 force entry 1, which FuncComboxChange then locks. Mode 1 keeps the current
    // selection. Any other mode reads the BtnNo key named after the mode, with the mode itself as
    // the default. For example, mode 5 with three items gives 5, which is out of range, so -1 is
    // set and the fallback below picks 0.
    const int mode = logo_ ? logo_->FConfigMode : 0;
    if (mode == 2 || mode == 3) {
      FuncCombox->setCurrentIndex(1);
      FuncComboxChange(nullptr);
    } else if (mode != 1) {
      const int entry = ProgramIniInt("BtnNo", std::to_string(mode).c_str(), mode);
      FuncCombox->setCurrentIndex(entry < FuncCombox->count() ? entry : -1);
      FuncComboxChange(nullptr);
    }
    // Also covers mode 1 when nothing was ever selected.
    if (FuncCombox->currentIndex() < 0) FuncCombox->setCurrentIndex(0);
    return;
  }
  // Copy face: the scan page goes on top, the settings page below it at scanHeight + 13, then OK,
  // then the status bar.
  const int scanHeight = ScanPageControl->height();
  setFixedSize(kFormWidth, scanHeight + settingHeight + okHeight + statusHeight + 53);
  ScanPageControl->show();
  SettingPageControl->move(16, scanHeight + 13);
  OkBtn->move(16, scanHeight + settingHeight + 18);
  StatusBar1->setGeometry(0, scanHeight + settingHeight + okHeight + 23, kFormWidth, statusHeight);
  CopyCombox->show();
  FindMfpPrinter();
  const int copyMode = logo_ ? logo_->FCopyMode : 0;
  // The style is stored under section "copy" with the copy mode as key, and the per-layout section
  // name joins both numbers. For example, copy mode 1 with style 2 reads section "copy12".
  int style = ProgramIniInt("copy", std::to_string(copyMode).c_str(), 0);
  if (style < 0 || style > 2) style = 0;  // the list has three styles
  CopyCombox->setCurrentIndex(style);
  const std::string section = "copy" + std::to_string(copyMode) + std::to_string(style);
  CopyCSpinEdt->setValue(ProgramIniInt(section, "CopyPage", 1));
  ScaleCSpinEdt->setValue(ProgramIniInt(section, "Scale", 100));
  CollateCheck->setChecked(ProgramIniInt(section, "Collate", 0) != 0);
  // Density and the watermark path live in section "copy" and are shared by every layout.
  DenSpinEdit1->setValue(ProgramIniInt("copy", "Density", 3));
  PathEdt->setText(ShownPath(ProgramIniString("copy", "Path", "")));
  // Only copy mode 1 lets the user change collate and scale.
  CollateCheck->setEnabled(copyMode == 1);
  ScaleCSpinEdt->setEnabled(copyMode == 1);
}

// All three tabs are hidden and only the application tab may come back; the copy and watermark
// tabs stay hidden on both branches. The page is hidden while its tabs change and shown again
// before the branch.
void TMainForm::FuncComboxChange(QObject* /*sender*/) {
  const int entry = FuncCombox->currentIndex();
  ApInfolbl->show();
  SettingPageControl->hide();
  const int copy = SettingPageControl->indexOf(CopyTabSheet);
  const int water = SettingPageControl->indexOf(WaterTabSheet);
  const int ap = SettingPageControl->indexOf(ApTabSheet);
  SettingPageControl->setTabVisible(copy, false);
  SettingPageControl->setTabVisible(water, false);
  SettingPageControl->setTabVisible(ap, false);
  FuncCombox->setEnabled(true);
  SettingPageControl->show();
  if (entry == 1) {
    // Config modes 2 and 3 hide the application tab and freeze the entry list on entry 1.
    const bool locked = logo_ && (logo_->FConfigMode == 2 || logo_->FConfigMode == 3);
    SettingPageControl->setTabVisible(ap, !locked);
    FuncCombox->setEnabled(!locked);
    setWindowTitle("Outlook Express");
  } else {
    SettingPageControl->setTabVisible(ap, true);
    ApInfolbl->show();
  }
}

void TMainForm::SetupBtnClick() {
  // FSetupMode is set before the setup form opens. The form runs modally when it is a QDialog and
  // is otherwise shown without blocking.
  FSetupMode = 2;
  if (logo_ && logo_->SetupForm) {
    if (auto* dialog = qobject_cast<QDialog*>(logo_->SetupForm))
      ShowModal(dialog, this);
    else
      logo_->SetupForm->show();
  }
}

void TMainForm::OkBtnClick() {
  // What is saved depends on the face. With the entry list visible, the chosen index goes under
  // the BtnNo key for the config mode, which FormShow reads on the next show. Otherwise the copy
  // values go to "copy" and to the layout's section.
  if (!FuncCombox->isHidden()) {
    IniWrite("BtnNo", std::to_string(logo_ ? logo_->FConfigMode : 0),
             std::to_string(FuncCombox->currentIndex()));
  } else {
    const int copyMode = logo_ ? logo_->FCopyMode : 0;
    const int style = CopyCombox->currentIndex();
    IniWrite("copy", std::to_string(copyMode), std::to_string(style));
    const std::string section = "copy" + std::to_string(copyMode) + std::to_string(style);
    IniWrite(section, "CopyPage", CopyCSpinEdt->text().toStdString());
    IniWrite(section, "Scale", ScaleCSpinEdt->text().toStdString());
    IniWrite(section, "Collate", CollateCheck->isChecked() ? "1" : "0");
    IniWrite(section, "Printer", std::to_string(cbPrinters->currentIndex()));
    IniWrite("copy", "Density", DenSpinEdit1->text().toStdString());
    IniWrite("copy", "Path", StoredPath(PathEdt->text()));
  }
  // After a device launch a selection is made sure of, and the scan-to job starts only if no job
  // window exists yet; the dialog then closes either way.
  if (logo_ && logo_->FLaunchOrigin == 2) {
    if (FuncCombox->currentIndex() < 0) FuncCombox->setCurrentIndex(0);
    if (!JobWindowExists()) RunScanToJob();
  }
  close();
}

void TMainForm::CopyCSpinEdtExit() {
  // A value below the range cannot stay in a spin box; the text is what the user left there.
  bool ok = false;
  // cleanText gives the typed digits; text that is not a number, or a value below 1 such as a
  // typed 0, becomes 1.
  const int copies = CopyCSpinEdt->cleanText().toInt(&ok);
  if (!ok || copies < 1) CopyCSpinEdt->setValue(1);
}

void TMainForm::ScaleCSpinEdtExit() {
  bool ok = false;
  // For example, 10 becomes 25, 500 becomes 400 and 150 stays; the box's own range of 0 to 999
  // lets these values be typed in.
  const int scale = ScaleCSpinEdt->cleanText().toInt(&ok);
  if (!ok || scale < 25)
    ScaleCSpinEdt->setValue(25);
  else if (scale > 400)
    ScaleCSpinEdt->setValue(400);
}

void TMainForm::Timer1Timer() {
  // Closes only when the resident window has set FCloseMainForm.
  if (logo_ && logo_->FCloseMainForm) close();
}

void TMainForm::FormClose() {
  // The button bar is refreshed unless the form was opened from the device or a connection is
  // still pending.
  if (logo_ && logo_->FLaunchOrigin != 2 && !logo_->FConnectPending) logo_->RefreshButtonBar();
}

void TMainForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (event->spontaneous()) return;  // a restore by the window system is no show
  // FormShow runs before the one-time shot, so the shot shows the face as arranged; shot_ keeps it
  // to a single shot per form.
  FormShow();
  if (!shot_) {
    shot_ = true;
    WriteShot(this, "TMainForm");
  }
}

void TMainForm::closeEvent(QCloseEvent* event) {
  QDialog::closeEvent(event);
  FormClose();
}

bool TMainForm::event(QEvent* e) {
  // Every window-message event is consumed here. Only WM_DEVICE_COMMAND is acted on, and any other
  // message is dropped without reaching QDialog.
  if (e->type() == WindowMessageEvent::Kind()) {
    auto* m = static_cast<WindowMessageEvent*>(e);
    if (m->message == WM_DEVICE_COMMAND) HandleDeviceCommand(m->wParam, m->lParam);
    return true;
  }
  return QDialog::event(e);
}

}  // namespace mervo
