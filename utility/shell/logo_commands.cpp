// The resident window's picture buttons: scan and copy jobs, the configuration menus that
// prepare TMainForm, the hover markers, and the button bar of the three user rows.
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <algorithm>
#include <charconv>

#include "file_index_icon.h"
#include "logo_form.h"
#include "settings_form.h"
#include "message_presenter.h"
#include "modal_show.h"
#include "ui_texts.h"
#include "win/profile.h"
#include "text_ids.h"

namespace mervo {

namespace {

// A decimal value of the program ini; `fallback` when the key is missing or holds no number.
int IniNumber(const std::string& section, const char* key, int fallback) {
  // The key's text is trimmed of spaces and tabs, one leading '+' is skipped, and from_chars must
  // consume every remaining character. " +12 " gives 12, "-5" gives -5, and "12a", "+", a blank
  // value or a number too large for int all give `fallback`.
  std::string text = ProgramIniString(section, key, "");
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return fallback;
  text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
  int value = 0;
  const char* begin = text.c_str() + (text[0] == '+' ? 1 : 0);
  const auto [end, ec] = std::from_chars(begin, text.c_str() + text.size(), value);
  return ec == std::errc() && end == text.c_str() + text.size() ? value : fallback;
}

// Item `v` of the target list, or item 0 when `v` lies outside it.
int ItemInList(const QComboBox* list, int v) {
  // The bound is the list's current count. With 3 items, 5 becomes 0. An empty list also gives 0,
  // which then selects nothing.
  return v >= 0 && v < list->count() ? v : 0;
}

}  // namespace

// Each menu is built first with one item whose text ApplyTexts fills later. The menu pointers must
// exist before the Bind calls below, because Bind stores the pointer it is given.
void TLogoForm::BuildButtons() {
  const auto menu = [this](QMenu*& popup, QAction*& item) {
    popup = new QMenu(this);
    item = popup->addAction(QString());
  };
  menu(ScanConfigPopMenu, ScanConfiguration);
  menu(EmailConfigPopMenu, EmailConfiguration);
  menu(FileConfigPopMenu, FileConfiguration);
  menu(PdfPopupMenu, pdfConfiguration);
  menu(ApPopupMenu, ApConfiguration);
  menu(Ap2PopupMenu, Ap2Configuration);
  menu(PrintPopupMenu, Print1Configuration);
  menu(PrintPopupMenu2, Print2Configuration);
  menu(PrintPopupMenu4, Print3Configuration);
  menu(SetupPopupMenu, SetupConfiguration);
  // Each configuration item's triggered signal calls its handler, passing the item itself as the
  // sender.
  const std::pair<QAction*, void (TLogoForm::*)(QObject*)> items[] = {
      {ScanConfiguration, &TLogoForm::ScanConfigurationClick},
      {EmailConfiguration, &TLogoForm::EmailConfigurationClick},
      {FileConfiguration, &TLogoForm::FileConfigurationClick},
      {pdfConfiguration, &TLogoForm::pdfConfigurationClick},
      {ApConfiguration, &TLogoForm::ApConfigurationClick},
      {Ap2Configuration, &TLogoForm::Ap2ConfigurationClick},
      {Print1Configuration, &TLogoForm::Print1ConfigurationClick},
      {Print2Configuration, &TLogoForm::Print2ConfigurationClick},
      {Print3Configuration, &TLogoForm::Print3ConfigurationClick},
      {SetupConfiguration, &TLogoForm::SetupConfigurationClick}};
  for (const auto& [item, handler] : items) {
    // The init-captures copy the action and member pointer into the lambda, because structured
    // bindings cannot be captured by name in C++17.
    connect(item, &QAction::triggered, this,
            [this, item = item, handler = handler] { (this->*handler)(item); });
  }

  // `on` and `move` wrap a member function into the std::function callbacks of ControlActions.
  // `on` also fixes the sender passed to the click handler.
  const auto on = [this](void (TLogoForm::*handler)(QObject*), QObject* sender) {
    return [this, handler, sender] { (this->*handler)(sender); };
  };
  const auto move = [this](void (TLogoForm::*handler)()) {
    return [this, handler] { (this->*handler)(); };
  };
  // The settings picture opens EditApForm on a left click and the setup menu on a right click.
  Bind(ScanToImgB, {on(&TLogoForm::ScanToImgWClick, ScanToImgB),
                    move(&TLogoForm::ScanToImgBMouseMove), SetupPopupMenu});
  Bind(ScanToImgW, {on(&TLogoForm::ScanToImgWClick, ScanToImgW), nullptr, nullptr});
  Bind(CTo1Img,
       {on(&TLogoForm::Image21Click, CTo1Img), move(&TLogoForm::CTo1ImgMouseMove), PrintPopupMenu});
  Bind(CTo2Img, {on(&TLogoForm::Copy2BtnClick, CTo2Img), move(&TLogoForm::CTo2ImgMouseMove),
                 PrintPopupMenu2});
  Bind(CTo3Img, {on(&TLogoForm::Copy4BtnClick, CTo3Img), move(&TLogoForm::CTo3ImgMouseMove),
                 PrintPopupMenu4});
  // The copy markers mostly only carry the row's menu, so a right click on a visible marker still
  // works. The third marker also runs the 4-in-1 copy.
  Bind(CTo1ImgB, {nullptr, nullptr, PrintPopupMenu});
  Bind(CTo2ImgB, {nullptr, nullptr, PrintPopupMenu2});
  Bind(CTo3ImgB, {on(&TLogoForm::Copy4BtnClick, CTo3ImgB), nullptr, PrintPopupMenu4});
  Bind(BtnImg1,
       {on(&TLogoForm::SpeedButton2Click, BtnImg1), move(&TLogoForm::BtnImg1MouseMove), nullptr});
  Bind(BtnImg1B, {nullptr, move(&TLogoForm::BtnImg1MouseMove), nullptr});
  Bind(BtnImg2,
       {on(&TLogoForm::SpeedButton1Click, BtnImg2), move(&TLogoForm::BtnImg2MouseMove), nullptr});
  Bind(BtnImg2B, {nullptr, move(&TLogoForm::BtnImg2MouseMove), nullptr});
  // For each user row, five labels are bound. The row picture gets click, hover and menu. The
  // marker gets hover only. The title gets click only; BuildDesign lets titles receive mouse
  // events. The design icon and button-bar icon share the click and menu.
  const struct {
    QLabel *button, *marker, *title, *design, *shown;
    void (TLogoForm::*click)(QObject*);
    void (TLogoForm::*hover)();
    QMenu* menu;
  } rows[] = {{BtnImg4, BtnImg4B, UserLbl1, Image5, Image11, &TLogoForm::SpeedButton4Click,
               &TLogoForm::BtnImg4MouseMove, PdfPopupMenu},
              {BtnImg5, BtnImg5B, UserLbl2, Image6, Image12, &TLogoForm::SpeedButton5Click,
               &TLogoForm::BtnImg5MouseMove, ApPopupMenu},
              {BtnImg6, BtnImg6B, UserLbl3, Image7, Image14, &TLogoForm::SpeedButton6Click,
               &TLogoForm::BtnImg6MouseMove, Ap2PopupMenu}};
  for (const auto& r : rows) {
    Bind(r.button, {on(r.click, r.button), move(r.hover), r.menu});
    Bind(r.marker, {nullptr, move(r.hover), nullptr});
    Bind(r.title, {on(r.click, r.title), nullptr, nullptr});
    Bind(r.design, {on(r.click, r.design), nullptr, r.menu});
    Bind(r.shown, {on(r.click, r.shown), nullptr, r.menu});
  }
  // The mail icon runs the e-mail scan (button 1) and the folder icon runs the folder scan (button
  // 2), each with its own configuration menu.
  Bind(Image3, {on(&TLogoForm::SpeedButton2Click, Image3), nullptr, EmailConfigPopMenu});
  Bind(Image1, {on(&TLogoForm::SpeedButton1Click, Image1), nullptr, ScanConfigPopMenu});
  Bind(FaxImage, {on(&TLogoForm::FaxImageClick, FaxImage), nullptr, nullptr});
  // Moving over the background turns every title light off.
  Bind(BkImage, {nullptr, move(&TLogoForm::BkImageMouseMove), nullptr});
}

// Mouse tracking is switched on only when there is a hover action, so MouseMove arrives without a
// pressed button. Every call appends an entry, and eventFilter acts on the first entry found for a
// control.
void TLogoForm::Bind(QLabel* control, ControlActions actions) {
  control->installEventFilter(this);
  if (actions.move) control->setMouseTracking(true);
  actions_.emplace_back(control, std::move(actions));
}

// The control is found by a linear search of actions_. Objects that were never bound pass straight
// to QDialog.
bool TLogoForm::eventFilter(QObject* watched, QEvent* event) {
  const auto found = std::find_if(actions_.begin(), actions_.end(),
                                  [watched](const auto& a) { return a.first == watched; });
  if (found == actions_.end()) return QDialog::eventFilter(watched, event);
  const ControlActions& a = found->second;
  switch (event->type()) {
    // Only a left-button release with a click action is consumed. Other buttons, and controls
    // without a click, fall through.
    case QEvent::MouseButtonRelease:
      if (a.click && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        a.click();
        return true;
      }
      break;
    // Enter also runs the hover action, so the marker lights as soon as the pointer arrives. The
    // event is not consumed.
    case QEvent::MouseMove:
    case QEvent::Enter:
      if (a.move) a.move();
      break;
    case QEvent::ContextMenu:
      // The menu opens at the event's global position, and the event is consumed.
      if (a.menu) {
        a.menu->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
      }
      break;
    default:
      break;
  }
  return QDialog::eventFilter(watched, event);
}

// Scan buttons.

void TLogoForm::RunButtonAction(int button) {
  // FLaunchOrigin and FCopyMode are set even when MainForm is null.
  FLaunchOrigin = 2;
  FCopyMode = 0;
  if (!MainForm) return;
  try {
    // Any nonzero Setup/Preview value is stored as 1.
    MainForm->FPreview = IniNumber("Setup", "Preview", 0) != 0 ? 1 : 0;
    TPictureComboBox* list = MainForm->FuncCombox;
    // Button 1 selects list item 1 and button 2 selects item 0. The user rows read their item from
    // BtnNo. For example, button 5 with BtnNo 5=3 selects item 3 in a four-item list, but item 0
    // in a three-item list.
    if (button == 1) {
      list->setCurrentIndex(1);
      FConfigMode = 1;
    } else if (button == 2 || button == 3) {
      list->setCurrentIndex(0);
      FConfigMode = button;
    } else {
      FConfigMode = button;
      list->setCurrentIndex(
          ItemInList(list, IniNumber("BtnNo", std::to_string(button).c_str(), 0)));
    }
    // FuncComboxChange runs before RunScanToJob so the job uses the newly selected target's
    // settings.
    MainForm->FuncComboxChange(nullptr);
    MainForm->RunScanToJob();
  } catch (...) {
    // A failed job leaves the window usable.
  }
}

void TLogoForm::SpeedButton1Click(QObject*) {
  RunButtonAction(2);
}

void TLogoForm::SpeedButton2Click(QObject*) {
  // While FMailBusy is set, a second e-mail scan is refused with a warning and nothing about the
  // job is changed.
  if (FMailBusy) {
    ShowDeviceMessage(this, DeviceCode{0}, TextId{text::kFinishTheEmailFirst}, false,
                      MessageKind::Warning);
    return;
  }
  RunButtonAction(1);
}

void TLogoForm::SpeedButton4Click(QObject*) {
  RunButtonAction(4);
}
void TLogoForm::SpeedButton5Click(QObject*) {
  RunButtonAction(5);
}
void TLogoForm::SpeedButton6Click(QObject*) {
  RunButtonAction(6);
}

// Copy buttons.

namespace {
void RunCopy(TLogoForm* logo, int layout) {
  // The layout is 1, 2 or 4 pages per sheet, and it is stored before the null check. FLaunchOrigin
  // 0 marks a copy launch.
  logo->FCopyMode = layout;
  logo->FLaunchOrigin = 0;
  if (!logo->MainForm) return;
  try {
    // Copies pick no target, so the function list is hidden.
    logo->MainForm->FuncCombox->hide();
    logo->MainForm->RunCopyJob();
  } catch (...) {
    // A failed job leaves the window usable.
  }
}
}  // namespace

void TLogoForm::Image21Click(QObject*) {
  RunCopy(this, 1);
}
void TLogoForm::Copy2BtnClick(QObject*) {
  RunCopy(this, 2);
}
void TLogoForm::Copy4BtnClick(QObject*) {
  RunCopy(this, 4);
}

// Configuration menus.

void TLogoForm::PrepareMainForm(bool appTab) {
  // Callers must ensure MainForm is non-null. With appTab true, the application tab and function
  // list are shown and the copy and watermark tabs and labels are hidden. With appTab false, this
  // is reversed.
  TMainForm* m = MainForm;
  QTabWidget* pages = m->SettingPageControl;
  pages->setVisible(true);
  pages->setTabVisible(pages->indexOf(m->ApTabSheet), appTab);
  pages->setTabVisible(pages->indexOf(m->CopyTabSheet), !appTab);
  pages->setTabVisible(pages->indexOf(m->WaterTabSheet), !appTab);
  m->FuncCombox->setVisible(appTab);
  m->Copylbl->setVisible(!appTab);
  m->Scalelbl->setVisible(!appTab);
}

namespace {
void ShowConfiguration(TLogoForm* logo, int captionId) {
  // The title is set before ShowModal so the dialog opens with the right caption.
  logo->MainForm->setWindowTitle(QString::fromUtf8(LoadUiString(captionId).c_str()));
  ShowModal(logo->MainForm);
}
}  // namespace

void TLogoForm::ScanConfigurationClick(QObject* sender) {
  if (!MainForm) return;
  // The list is set to item 0 and applied, then disabled so the target cannot be switched while
  // the dialog is open.
  FConfigMode = 1;
  MainForm->FuncCombox->setVisible(true);
  MainForm->FuncCombox->setCurrentIndex(0);
  MainForm->FuncComboxChange(sender);
  MainForm->FuncCombox->setEnabled(false);
  ShowConfiguration(this, text::kScanToFile);
}

void TLogoForm::EmailConfigurationClick(QObject* sender) {
  if (!MainForm) return;
  FConfigMode = 2;
  MainForm->FuncCombox->setVisible(true);
  // Item 1 is selected if the list has it, otherwise item 0. The settings pages are hidden for
  // e-mail.
  MainForm->FuncCombox->setCurrentIndex(ItemInList(MainForm->FuncCombox, 1));
  MainForm->FuncComboxChange(sender);
  MainForm->FuncCombox->setEnabled(false);
  MainForm->SettingPageControl->setVisible(false);
  ShowConfiguration(this, text::kEmail);
}

void TLogoForm::FileConfigurationClick(QObject*) {
  if (!MainForm) return;
  // Unlike the scan and e-mail items, this item leaves FuncCombox's selection as it is and only
  // arranges the pages.
  FConfigMode = 3;
  PrepareMainForm(true);
  ShowConfiguration(this, text::kScan);
}

void TLogoForm::pdfConfigurationClick(QObject*) {
  if (!MainForm) return;
  FLaunchOrigin = 1;
  FConfigMode = 4;
  PrepareMainForm(true);
  ShowConfiguration(this, text::kApplication);
}

void TLogoForm::ApConfigurationClick(QObject*) {
  if (!MainForm) return;
  FLaunchOrigin = 1;
  FConfigMode = 5;
  PrepareMainForm(true);
  ShowConfiguration(this, text::kApplication);
}

void TLogoForm::Ap2ConfigurationClick(QObject* sender) {
  if (!MainForm) return;
  FLaunchOrigin = 1;
  FConfigMode = 6;
  // The BtnNo 6 fallback is 6, and ItemInList maps a value outside the list to item 0.
  MainForm->FuncCombox->setCurrentIndex(
      ItemInList(MainForm->FuncCombox, IniNumber("BtnNo", "6", 6)));
  MainForm->FuncComboxChange(sender);
  PrepareMainForm(true);
  ShowConfiguration(this, text::kApplication);
}

namespace {
// Nothing is set when MainForm is null. Callers check again because they use MainForm afterwards.
// The third print item passes layout 4.
void PrintConfiguration(TLogoForm* logo, int layout) {
  if (!logo->MainForm) return;
  logo->FLaunchOrigin = 1;
  logo->FConfigMode = 7;
  logo->FCopyMode = layout;
}
}  // namespace

void TLogoForm::Print1ConfigurationClick(QObject*) {
  PrintConfiguration(this, 1);
  if (!MainForm) return;
  PrepareMainForm(false);
  ShowConfiguration(this, text::kPrint);
}

void TLogoForm::Print2ConfigurationClick(QObject*) {
  PrintConfiguration(this, 2);
  if (!MainForm) return;
  PrepareMainForm(false);
  ShowConfiguration(this, text::kPrint);
}

void TLogoForm::Print3ConfigurationClick(QObject*) {
  PrintConfiguration(this, 4);
  if (!MainForm) return;
  PrepareMainForm(false);
  ShowConfiguration(this, text::kPrint);
}

void TLogoForm::SetupConfigurationClick(QObject*) {
  // The setup menu only opens EditApForm and changes no launch state.
  if (EditApForm) ShowModal(EditApForm);
}

void TLogoForm::ScanToImgWClick(QObject*) {
  // The launch origin and copy mode are reset before EditApForm opens, so the form does not see a
  // previous copy's layout.
  FLaunchOrigin = 0;
  FCopyMode = 0;
  if (EditApForm) ShowModal(EditApForm);
}

void TLogoForm::FaxImageClick(QObject*) {
  // The phone book opens only while the device is connected.
  if (FConnected && PhBkForm) ShowModal(PhBkForm);
}

// Hover markers.

void TLogoForm::ShowRowMarker(QLabel* marker, QLabel* title) {
  // Only markers in the hovered marker's own group (copy or scan) are switched, with just that
  // marker shown. The other group's markers keep their state.
  const std::initializer_list<QLabel*> copyRows = {CTo1ImgB, CTo2ImgB, CTo3ImgB};
  const std::initializer_list<QLabel*> scanRows = {BtnImg1B, BtnImg2B, BtnImg4B, BtnImg5B,
                                                   BtnImg6B};
  const bool copyRow = std::find(copyRows.begin(), copyRows.end(), marker) != copyRows.end();
  for (QLabel* l : copyRow ? copyRows : scanRows) l->setVisible(l == marker);
  ShowTitleLight(title);
}

void TLogoForm::ShowTitleLight(QLabel* on) {
  // Passing nullptr hides all three title lights.
  for (QLabel* l : {MBtnImgW, CBtnImgW, SBtnImgW}) l->setVisible(l == on);
}

void TLogoForm::ScanToImgBMouseMove() {
  ShowTitleLight(MBtnImgW);
}
void TLogoForm::CTo1ImgMouseMove() {
  ShowRowMarker(CTo1ImgB, CBtnImgW);
}
void TLogoForm::CTo2ImgMouseMove() {
  ShowRowMarker(CTo2ImgB, CBtnImgW);
}
void TLogoForm::CTo3ImgMouseMove() {
  ShowRowMarker(CTo3ImgB, CBtnImgW);
}
void TLogoForm::BtnImg1MouseMove() {
  ShowRowMarker(BtnImg1B, SBtnImgW);
}
void TLogoForm::BtnImg2MouseMove() {
  ShowRowMarker(BtnImg2B, SBtnImgW);
}
void TLogoForm::BtnImg4MouseMove() {
  ShowRowMarker(BtnImg4B, SBtnImgW);
}
void TLogoForm::BtnImg5MouseMove() {
  ShowRowMarker(BtnImg5B, SBtnImgW);
}
void TLogoForm::BtnImg6MouseMove() {
  ShowRowMarker(BtnImg6B, SBtnImgW);
}
void TLogoForm::BkImageMouseMove() {
  ShowTitleLight(nullptr);
}

// The button bar.

void TLogoForm::RefreshButtonBar() {
  // FConfigMode is set to each row's number in turn and is left at 6 afterwards.
  if (!MainForm) return;
  TPictureComboBox* list = MainForm->FuncCombox;
  const struct {
    int n;
    QLabel *shown, *design, *caption;
  } buttons[] = {
      {4, Image11, Image5, lbl4}, {5, Image12, Image6, lbl5}, {6, Image14, Image7, lbl6}};
  const std::string ini = ProgramIniPath();
  for (const auto& b : buttons) {
    FConfigMode = b.n;
    const std::string key = std::to_string(b.n);
    // A missing key defaults to n-1, for example 3 for row 4. The clamped index is written back,
    // so the ini always holds the item actually shown. BtnNo 5 missing with a three-item list
    // reads 4, clamps to 0, and writes "0".
    list->setCurrentIndex(ItemInList(list, IniNumber("BtnNo", key.c_str(), b.n - 1)));
    // currentIndex is -1 only for an empty list, and that case is treated as item 0.
    const int e = list->currentIndex() < 0 ? 0 : list->currentIndex();
    const std::string entry = std::to_string(e);
    const std::string caption = CaptionOf(ProgramIniString(entry, "FName", ""));
    WritePrivateProfileStringA("BtnNo", key.c_str(), entry.c_str(), ini.c_str());
    b.design->setVisible(false);
    b.shown->setVisible(true);
    // Items 0 and 1 reuse the folder and mail pictures. Any other item shows the icon of the file
    // named by the entry's Path.
    if (e == 0) {
      b.shown->setPixmap(Image1->pixmap());
    } else if (e == 1) {
      b.shown->setPixmap(Image3->pixmap());
    } else {
      TFileIndexIcon icon;
      icon.SetFileName(ProgramIniString(entry, "Path", ""));
      icon.SetIconIndex(0);
      b.shown->setPixmap(icon.Icon());
    }
    // The caption is the entry's FName passed through CaptionOf, decoded as local 8-bit text, and
    // shortened to fit the row.
    FitRowCaption(b.caption, QString::fromLocal8Bit(caption.c_str()));
  }
  // Scaled contents make the file icons fill the 24-by-24 labels.
  for (QLabel* l : {Image11, Image12, Image14}) l->setScaledContents(true);
  repaint();
}

}  // namespace mervo
