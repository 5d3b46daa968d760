/*
 * A dialog that edits a phone book read from the connected device or from an .epf file, and edits
 * the fax settings. A download fills Book and the three lists: one-touch keys, speed dials, and
 * the members of the group chosen in the combo. The edits change Book and the rows together.
 * Upload writes Book back to the device or to a file. FMessageShowing is set while a result box is
 * open and blocks new transfers and group redraws. FMenusEnabled turns on the list menus only
 * after a download that allows upload. OK stores the fax settings in the resident window and in
 * the ini's Fax section.
 */
#include "phbk_form.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QShowEvent>
#include <QVBoxLayout>
#include <cstdio>
#include <exception>

#include "add_speed_dial_form.h"
#include "ansi_text.h"
#include "edit_form.h"
#include "flash/phone_book_transfer.h"
#include "layout_steps.h"
#include "logo_form.h"
#include "status_form.h"
#include "message_presenter.h"
#include "platform/root.h"
#include "ui_texts.h"
#include "wab_form.h"
#include "win/base.h"
#include "win/profile.h"
#include "shown_path.h"
#include "text_ids.h"

namespace mervo {

namespace {

// Looks up a UI string by its id and makes it a QString for the widgets.
QString Text(int id) {
  return QString::fromStdString(LoadUiString(id));
}

// One-touch key k shows as "*" and its 1-based number, so key 0 shows as "*1".
QString OneTouchCaption(int k) {
  return QString("*%1").arg(k + 1);
}
// Speed dial k shows with at least two digits: 5 shows as "#05" and 12 as "#12".
QString SpeedDialCaption(int k) {
  return k <= 9 ? QString("#0%1").arg(k) : QString("#%1").arg(k);
}
// A group member code at or above kCodeOneTouchBase shows as a one-touch key numbered m−99, so
// code 100 shows as "*1". A lower code shows as a speed dial.
QString MemberCaption(int m) {
  return m >= flash::kCodeOneTouchBase ? QString("*%1").arg(m - 99) : SpeedDialCaption(m);
}

// True for an empty name or one made only of spaces. Such entries are never offered as group
// members.
bool IsBlank(const std::string& name) {
  return name.find_first_not_of(' ') == std::string::npos;
}

// Codes from kCodeGroupBase to 254 mark a one-touch key that stands for a group, not a number.
bool IsGroupKey(int code) {
  return code >= flash::kCodeGroupBase && code <= 254;
}

// The separator of a folder the user chose: a host path takes '/', a Windows path '\'.
std::string Joined(const std::string& folder, const char* name) {
  // An empty folder gets '\', so "" and "Faxin" give "\Faxin\". "/home/f" gives "/home/f/Faxin/",
  // and "C:\Fax\" gives "C:\Fax\Faxin\" without doubling the separator.
  const char sep = !folder.empty() && folder[0] == '/' ? '/' : '\\';
  std::string out = folder;
  if (out.empty() || out.back() != sep) out += sep;
  return out + name + sep;
}

bool FolderExists(const std::string& path) {
  // True only when the path exists and is a folder. A missing path gives INVALID_FILE_ATTRIBUTES.
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A flat list with columns that is read-only and selects whole rows. Its context menu is custom,
// so right-clicks reach ShowListMenu through customContextMenuRequested.
QTreeWidget* ReportList(QWidget* parent, int columns, bool multi) {
  auto* list = new QTreeWidget(parent);
  list->setColumnCount(columns);
  list->setRootIsDecorated(false);
  list->setUniformRowHeights(true);
  list->setAllColumnsShowFocus(true);
  list->setSelectionMode(multi ? QAbstractItemView::ExtendedSelection
                               : QAbstractItemView::SingleSelection);
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->header()->setStretchLastSection(true);
  return list;
}

}  // namespace

std::string TrimTrailingSpaces(const std::string& text) {
  // Cuts only trailing spaces: "Ann  " becomes "Ann", and a name of only spaces becomes an empty
  // string.
  const std::size_t last = text.find_last_not_of(' ');
  return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

// Picks the list font from the UI language code (UI string 1). The four names in kFour, plus the
// four in kEight when eightLanguages is set, get "MS Sans Serif". Every other language gets "MS UI
// Gothic". Only the family changes; the size and other attributes of `base` stay.
QFont PhoneBookFont(const QFont& base, bool eightLanguages) {
  static const char* const kFour[] = {"Korea", "Rus", "Chi", "Cha"};
  static const char* const kEight[] = {"Cz", "Pol", "Slk", "Hun"};
  const std::string language = LoadUiStringA(1);
  bool sans = false;
  for (const char* l : kFour) sans = sans || language == l;
  if (eightLanguages) {
    for (const char* l : kEight) sans = sans || language == l;
  }
  QFont font = base;
  font.setFamily(sans ? "MS Sans Serif" : "MS UI Gothic");
  return font;
}

// Lays out a pick dialog: a two-column list with multiple selection, and an add and a cancel
// button on the right below it. The buttons come back through `add` and `cancel`, and the caller
// sets their texts. Unlike the form's own lists, this one keeps the default context menu.
QTreeWidget* BuildPickDialog(QDialog* dialog, int firstColumnWidth, QPushButton** add,
                             QPushButton** cancel) {
  auto* layout = new QVBoxLayout(dialog);
  QTreeWidget* list = ReportList(dialog, 2, true);
  list->setContextMenuPolicy(Qt::DefaultContextMenu);
  list->setColumnWidth(0, firstColumnWidth);
  layout->addWidget(list);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  *add = new QPushButton(dialog);
  *cancel = new QPushButton(dialog);
  buttons->addWidget(*add);
  buttons->addWidget(*cancel);
  layout->addLayout(buttons);
  return list;
}

// The dialogs the form runs on screen. dialogs_ holds them so that each call goes through one of
// these functions.
PhoneBookDialogs ScreenDialogs() {
  PhoneBookDialogs d;
  // A filter given as "description|pattern" keeps only the part after the first bar, so
  // "*.epf|*.epf" becomes "*.epf". A filter with no bar is used whole.
  auto filterOf = [](const std::string& filter) {
    const std::size_t bar = filter.find('|');
    return QString::fromStdString(bar == std::string::npos ? filter : filter.substr(bar + 1));
  };
  d.openFile = [filterOf](QWidget* owner, const std::string& filter) {
    return QFileDialog::getOpenFileName(owner, {}, {}, filterOf(filter)).toStdString();
  };
  d.saveFile = [filterOf](QWidget* owner, const std::string& filter) {
    return QFileDialog::getSaveFileName(owner, {}, {}, filterOf(filter)).toStdString();
  };
  d.browseFolder = [](QWidget* owner, const QString& title) {
    return QFileDialog::getExistingDirectory(owner, title).toStdString();
  };
  d.askYesNo = [](QWidget* owner, const QString& text, const QString& caption) {
    return AskWarningQuestion(owner, caption.toStdString(), text.toStdString());
  };
  // The pick and edit forms run in their own modal loop. The result is returned but the form's
  // callers do not read it.
  d.runModal = [](QDialog* dialog) { return dialog->exec(); };
  return d;
}

// The widgets must exist before FormCreate gives them texts, a font and their disabled state, so
// BuildDesign runs first.
TPhBkForm::TPhBkForm(TLogoForm* logo) : logo_(logo), dialogs_(ScreenDialogs()) {
  BuildDesign();
  FormCreate();
}

TPhBkForm::~TPhBkForm() = default;

void TPhBkForm::SetEditors(TEditForm* edit, TAddSpeedDialForm* add, TWabForm* wab) {
  edit_ = edit;
  add_ = add;
  wab_ = wab;
}

// Replaces any table already loaded, so Table() then returns this one and never reads table.ini.
void TPhBkForm::SetCharacterTable(flash::CharacterTable table) {
  table_ = std::make_unique<flash::CharacterTable>(std::move(table));
}

// Loads table.ini from the program folder on first use, then keeps it for the life of the form.
const flash::CharacterTable& TPhBkForm::Table() {
  if (!table_) {
    table_ = std::make_unique<flash::CharacterTable>(
        flash::CharacterTable::Load(ProgramFolder() + "/table.ini"));
  }
  return *table_;
}

// While engineSet_ is false and there is a resident window, each call copies its three flash RAM
// entry points into engine_. Without a resident window, engine_ is returned as it is.
const flash::FlashEngineCalls& TPhBkForm::Engine() {
  if (!engineSet_ && logo_ != nullptr) {
    engine_.ReadFlashRAMInfo = logo_->Api.pReadFlashRAMInfo;
    engine_.ReadFlashRAMData = logo_->Api.pReadFlashRAMData;
    engine_.WriteFlashRAMData = logo_->Api.pWriteFlashRAMData;
  }
  return engine_;
}

// Without a resident window, or while it has no device connection, both download and upload do
// nothing.
bool TPhBkForm::Connected() const {
  return logo_ != nullptr && logo_->FConnected != 0;
}

void TPhBkForm::BuildDesign() {
  setObjectName("PhBkForm");
  resize(560, 470);
  auto* outer = new QVBoxLayout(this);
  PageControl1 = new QTabWidget(this);
  outer->addWidget(PageControl1);

  // The phone book page holds three inner tabs: ListView1 for the one-touch keys, ListView2 for
  // the speed dials, and a group page. The group page has the group combo (1 to kGroups) and
  // ListView3 for the chosen group's members.
  PhoneBookSheet = new QWidget;
  auto* book = new QVBoxLayout(PhoneBookSheet);
  auto* buttons = new QHBoxLayout;
  DownPHBKBtn = new QPushButton(PhoneBookSheet);
  UploadBtn = new QPushButton(PhoneBookSheet);
  buttons->addWidget(DownPHBKBtn);
  buttons->addWidget(UploadBtn);
  buttons->addStretch();
  book->addLayout(buttons);
  PhoneBookPages = new QTabWidget(PhoneBookSheet);
  book->addWidget(PhoneBookPages);
  ListView1 = ReportList(PhoneBookPages, 3, false);
  ListView2 = ReportList(PhoneBookPages, 3, false);
  auto* groupPage = new QWidget;
  auto* group = new QVBoxLayout(groupPage);
  auto* chooser = new QHBoxLayout;
  GroupLbl = new QLabel(groupPage);
  GroupDialCombx = new QComboBox(groupPage);
  for (int g = 1; g <= flash::kGroups; ++g) GroupDialCombx->addItem(QString::number(g));
  chooser->addWidget(GroupLbl);
  chooser->addWidget(GroupDialCombx);
  chooser->addStretch();
  group->addLayout(chooser);
  ListView3 = ReportList(groupPage, 2, true);
  group->addWidget(ListView3);
  // Hidden list that ShowGroup rebuilds as a name lookup for group member codes. It is never
  // shown.
  tmpList = new QListWidget(groupPage);
  tmpList->hide();
  PhoneBookPages->addTab(ListView1, {});
  PhoneBookPages->addTab(ListView2, {});
  PhoneBookPages->addTab(groupPage, {});
  ListView1->setColumnWidth(0, 60);
  ListView1->setColumnWidth(1, 180);
  ListView2->setColumnWidth(0, 90);
  ListView2->setColumnWidth(1, 180);
  ListView3->setColumnWidth(0, 140);

  FaxInfoSheet = new QWidget;
  auto* fax = new QGridLayout(FaxInfoSheet);
  FaxPathLbl = new QLabel(FaxInfoSheet);
  FaxPathEdt = new QLineEdit(FaxInfoSheet);
  FaxPathEdt->setReadOnly(true);
  BrowseBtn = new QPushButton(FaxInfoSheet);
  FaxShowCheckBx = new QCheckBox(FaxInfoSheet);
  FormatLbl = new QLabel(FaxInfoSheet);
  FormatComboBx = new QComboBox(FaxInfoSheet);
  FormatComboBx->addItems({"PDF", "BMP"});
  PrefixLbl = new QLabel(FaxInfoSheet);
  FileNameEdt = new QLineEdit("KZFax", FaxInfoSheet);
  OptionLbl = new QLabel(FaxInfoSheet);
  FileOptionCombx = new QComboBox(FaxInfoSheet);
  // The file-name option row stays hidden. Its combo still feeds the preview and the FileOption
  // value saved by OK.
  OptionLbl->hide();
  FileOptionCombx->hide();
  ViewLbl = new QLabel(FaxInfoSheet);
  ViewLbl->setTextFormat(Qt::PlainText);  // the fax folder and prefix, as written
  ViewLbl->setWordWrap(true);
  fax->addWidget(FaxPathLbl, 0, 0);
  fax->addWidget(FaxPathEdt, 0, 1);
  fax->addWidget(BrowseBtn, 0, 2);
  fax->addWidget(FaxShowCheckBx, 1, 0, 1, 3);
  fax->addWidget(FormatLbl, 2, 0);
  fax->addWidget(FormatComboBx, 2, 1);
  fax->addWidget(PrefixLbl, 3, 0);
  fax->addWidget(FileNameEdt, 3, 1);
  fax->addWidget(OptionLbl, 4, 0);
  fax->addWidget(FileOptionCombx, 4, 1);
  fax->addWidget(ViewLbl, 5, 0, 1, 3);
  fax->setRowStretch(6, 1);
  fax->setColumnStretch(1, 1);

  PageControl1->addTab(PhoneBookSheet, {});
  PageControl1->addTab(FaxInfoSheet, {});

  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  OkBtn = new QPushButton(this);
  CancelBtn = new QPushButton(this);
  bottom->addWidget(OkBtn);
  bottom->addWidget(CancelBtn);
  outer->addLayout(bottom);

  PhbkMenu = new QMenu(this);
  Edit1 = PhbkMenu->addAction(QString());
  Delete1 = PhbkMenu->addAction(QString());
  DeleteAll1 = PhbkMenu->addAction(QString());
  // Some actions are built but hidden (Delete All on the one-touch menu, the third speed-dial
  // item, and the address book import), so their menus never offer them.
  DeleteAll1->setVisible(false);
  PopupMenu1 = new QMenu(this);
  MenuItem1 = PopupMenu1->addAction(QString());
  MenuItem2 = PopupMenu1->addAction(QString());
  MenuItem3 = PopupMenu1->addAction(QString());
  ImportFromWindowsAddressBook1 = PopupMenu1->addAction(QString());
  MenuItem3->setVisible(false);
  ImportFromWindowsAddressBook1->setVisible(false);
  PopupMenu2 = new QMenu(this);
  Add1 = PopupMenu2->addAction(QString());
  Delete2 = PopupMenu2->addAction(QString());
  DeleteAll2 = PopupMenu2->addAction(QString());
  LocalPopupMenu = new QMenu(this);
  Importtofile = LocalPopupMenu->addAction(QString());
  Exporttofile1 = LocalPopupMenu->addAction(QString());

  connect(DownPHBKBtn, &QPushButton::clicked, this, [this] { DownPHBKBtnClick(); });
  connect(UploadBtn, &QPushButton::clicked, this, [this] { UploadBtnClick(); });
  connect(Importtofile, &QAction::triggered, this, [this] { ImporttofileClick(); });
  connect(Exporttofile1, &QAction::triggered, this, [this] { Exporttofile1Click(); });
  connect(ListView1, &QTreeWidget::itemClicked, this, [this] { ListView1Click(); });
  connect(ListView2, &QTreeWidget::itemClicked, this, [this] { ListView2Click(); });
  connect(ListView1, &QTreeWidget::itemDoubleClicked, this, [this] { ListView1DblClick(); });
  connect(ListView2, &QTreeWidget::itemDoubleClicked, this, [this] { ListView2DblClick(); });
  connect(ListView3, &QTreeWidget::itemDoubleClicked, this, [this] { ListView3DblClick(); });
  connect(Edit1, &QAction::triggered, this, [this] { ListView1DblClick(); });
  connect(MenuItem1, &QAction::triggered, this, [this] { ListView2DblClick(); });
  connect(Delete1, &QAction::triggered, this, [this] { Delete1Click(); });
  connect(MenuItem2, &QAction::triggered, this, [this] { MenuItem2Click(); });
  connect(Add1, &QAction::triggered, this, [this] { ListView3DblClick(); });
  connect(Delete2, &QAction::triggered, this, [this] { Delete2Click(); });
  connect(DeleteAll2, &QAction::triggered, this, [this] { DeleteAll2Click(); });
  connect(ImportFromWindowsAddressBook1, &QAction::triggered, this,
          [this] { ImportFromWindowsAddressBook1Click(); });
  // A right-click on a list goes through ShowListMenu. That method refreshes which actions the
  // menu shows before it pops up.
  connect(ListView1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { ShowListMenu(ListView1, PhbkMenu, at); });
  connect(ListView2, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { ShowListMenu(ListView2, PopupMenu1, at); });
  connect(ListView3, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { ShowListMenu(ListView3, PopupMenu2, at); });
  setContextMenuPolicy(Qt::CustomContextMenu);
  PageControl1->setContextMenuPolicy(Qt::CustomContextMenu);
  // Right-clicks on the form itself or on the outer tab widget open the import/export menu at the
  // point clicked.
  auto local = [this](QWidget* w) {
    connect(w, &QWidget::customContextMenuRequested, this,
            [this, w](const QPoint& at) { LocalPopupMenu->popup(w->mapToGlobal(at)); });
  };
  local(this);
  local(PageControl1);
  connect(GroupDialCombx, &QComboBox::currentIndexChanged, this,
          [this] { GroupDialCombxChange(); });
  connect(BrowseBtn, &QPushButton::clicked, this, [this] { BrowseBtnClick(); });
  connect(FileNameEdt, &QLineEdit::textChanged, this, [this] { FileNameEdtChange(); });
  connect(FormatComboBx, &QComboBox::currentIndexChanged, this, [this] { RefreshPreview(); });
  connect(FileOptionCombx, &QComboBox::currentIndexChanged, this, [this] { RefreshPreview(); });
  connect(FaxPathEdt, &QLineEdit::textChanged, this, [this] { RefreshPreview(); });
  connect(OkBtn, &QPushButton::clicked, this, [this] { OkBtnClick(); });
  connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtnClick(); });
}

// Runs at creation and again at each show. The window title depends on whether the resident window
// reports a fax model.
void TPhBkForm::ApplyTexts() {
  const bool faxModel = logo_ != nullptr && logo_->FFaxModel != 0;
  setWindowTitle(Text(faxModel ? text::kMenuFaxSettings : text::kMenuSettings));
  DownPHBKBtn->setText(Text(text::kDownload));
  UploadBtn->setText(Text(text::kUpload));
  PageControl1->setTabText(0, Text(text::kPhoneBook));
  PageControl1->setTabText(1, Text(text::kFaxInfo));
  PhoneBookPages->setTabText(0, Text(text::kOneTouch));
  PhoneBookPages->setTabText(1, Text(text::kSpeedDial));
  PhoneBookPages->setTabText(2, Text(text::kGroupDial));
  ListView1->setHeaderLabels(
      {Text(text::kOneTouchShort), Text(text::kName), Text(text::kPhoneNum)});
  ListView2->setHeaderLabels(
      {Text(text::kSpeedDialColumn), Text(text::kName), Text(text::kPhoneNum)});
  // The member list heading joins the speed-dial and one-touch column names with a backslash,
  // since a member can be either.
  ListView3->setHeaderLabels(
      {Text(text::kSpeedDialColumn) + "\\" + Text(text::kOneTouch), Text(text::kName)});
  GroupLbl->setText(Text(text::kGroup));
  Edit1->setText(Text(text::kModify));
  MenuItem1->setText(Text(text::kModify));
  Delete1->setText(Text(text::kDelete));
  MenuItem2->setText(Text(text::kDelete));
  Delete2->setText(Text(text::kDelete));
  Add1->setText(Text(text::kAdd));
  DeleteAll2->setText(Text(text::kDeleteAll));
  Importtofile->setText(Text(text::kImportFromFile));
  Exporttofile1->setText(Text(text::kExportToFile));
  ImportFromWindowsAddressBook1->setText(Text(text::kImportFromAddressBook));
  FaxPathLbl->setText(Text(text::kFaxFolder));
  BrowseBtn->setText(Text(text::kBrowse));
  FaxShowCheckBx->setText(Text(text::kShowFaxNotice));
  FormatLbl->setText(Text(text::kFileFormat));
  PrefixLbl->setText(Text(text::kFileNamePrefix));
  OptionLbl->setText(Text(text::kFileName));
  OkBtn->setText(Text(text::kOk));
  CancelBtn->setText(Text(text::kCancel));
}

// Until a download fills them, the lists, the group combo, upload and export are disabled.
// FormShow disables them again at every show.
void TPhBkForm::FormCreate() {
  FMessageShowing = false;
  ApplyTexts();
  const QFont font = PhoneBookFont(ListView1->font(), true);
  ListView1->setFont(font);
  ListView2->setFont(font);
  ListView3->setFont(font);
  FileOptionCombx->clear();
  // The one file option joins the prefix and the date-time labels with "+".
  FileOptionCombx->addItem(Text(text::kPrefix) + "+" + Text(text::kDateTime));
  ListView1->setEnabled(false);
  ListView2->setEnabled(false);
  ListView3->setEnabled(false);
  GroupDialCombx->setEnabled(false);
  UploadBtn->setEnabled(false);
  Exporttofile1->setEnabled(false);
}

// A spontaneous show, such as one from the window manager after the window was minimised, keeps
// the lists. Only a show made by the program resets the form.
void TPhBkForm::showEvent(QShowEvent* event) {
  if (!event->spontaneous()) FormShow();
  QDialog::showEvent(event);
}

// Every close path, whether OK, Cancel or a direct done call, goes through here, so FormClose
// always runs before the dialog ends.
void TPhBkForm::done(int result) {
  FormClose();
  QDialog::done(result);
}

// Both outer tabs show only for a fax model. The fax fields are then loaded from the resident
// window's settings: a FFaxFormat of 1 selects BMP, and any other value selects PDF. After that,
// the lists and Book are emptied, so every show needs a new download.
void TPhBkForm::FormShow() {
  ApplyTexts();
  const bool faxModel = logo_ != nullptr && logo_->FFaxModel != 0;
  PageControl1->setTabVisible(0, faxModel);
  PageControl1->setTabVisible(1, faxModel);
  if (faxModel) {
    DrawFormSeparator(this);
    ApplyStandardFont(this);
    ScaleFormToScreen(this);
    FaxPathEdt->setText(ShownPath(logo_->FFaxPath));
    FaxShowCheckBx->setChecked(logo_->FFaxNotify != 0);
    FormatComboBx->setCurrentIndex(logo_->FFaxFormat == 1 ? 1 : 0);
    FileOptionCombx->setCurrentIndex(0);
    FileNameEdt->setText(FromAnsi(logo_->FFaxPrefix));
    RefreshPreview();
  }
  Exporttofile1->setEnabled(false);
  ListView1->setEnabled(false);
  ListView2->setEnabled(false);
  ListView3->setEnabled(false);
  ListView1->clear();
  ListView2->clear();
  ListView3->clear();
  Book.Clear();
}

// Upload and the list menus stay off until the next download allows them again. The next open
// starts on the phone book page.
void TPhBkForm::FormClose() {
  UploadBtn->setEnabled(false);
  GroupDialCombx->setEnabled(false);
  FMenusEnabled = false;
  PageControl1->setCurrentWidget(PhoneBookSheet);
}

// FFileMode picks the source: false means the device, and the empty file name is then ignored.
void TPhBkForm::DownPHBKBtnClick() {
  FFileMode = false;
  if (!FMessageShowing) DownloadPhoneBook({});
}

void TPhBkForm::UploadBtnClick() {
  // Upload to the device also needs a connection. UploadPhoneBook only checks it through Engine,
  // so the check happens here first.
  if (!Connected()) return;
  FFileMode = false;
  if (!FMessageShowing) UploadPhoneBook({});
}

// FFileMode is set even when the file dialog is cancelled. The next device download or upload
// clears it again.
void TPhBkForm::ImporttofileClick() {
  FFileMode = true;
  if (FMessageShowing || !dialogs_.openFile) return;
  const std::string name = dialogs_.openFile(this, "*.epf|*.epf");
  if (!name.empty()) DownloadPhoneBook(name);
}

void TPhBkForm::Exporttofile1Click() {
  FFileMode = true;
  if (FMessageShowing || !dialogs_.saveFile) return;
  std::string name = dialogs_.saveFile(this, "*.epf|*.epf");
  if (name.empty()) return;
  // Removes a typed ".epf" because UploadPhoneBook adds it back. "book.epf" becomes "book", then
  // "book.epf"; a plain "book" also ends up as "book.epf".
  if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".epf") == 0) {
    name.resize(name.size() - 4);
  }
  UploadPhoneBook(name);
}

// FMessageShowing stays set while the box is open, so transfer clicks and group redraws that
// arrive during it do nothing. Only kTextUploadDone shows as information; every other text id
// shows as an error.
void TPhBkForm::ShowResult(int textId) {
  FMessageShowing = true;
  ShowDeviceMessage(
      this, DeviceCode{0}, TextId{textId}, false,
      textId == flash::kTextUploadDone ? MessageKind::Information : MessageKind::Error);
  FMessageShowing = false;
}

// A file import also needs a device connection, because Connected is checked before the source is
// picked. A null source tells the transfer code to read the device.
void TPhBkForm::DownloadPhoneBook(const std::string& file) {
  if (!Connected()) return;
  const std::string* source = FFileMode ? &file : nullptr;
  try {
    const flash::DownloadResult result = flash::DownloadPhoneBook(Engine(), Table(), Book, source);
    if (source != nullptr && result.message != 0 && !result.fax) {
      // The file was refused before anything was cleared: the lists stay as they were.
      ShowResult(result.message);
      return;
    }
    // From here on, the lists are rebuilt from Book even when result.message reports a problem.
    // That message is shown after the rows are filled.
    ListView1->setEnabled(true);
    ListView2->setEnabled(true);
    ListView3->setEnabled(true);
    GroupDialCombx->setEnabled(true);
    ListView1->clear();
    ListView2->clear();
    ListView3->clear();
    FWriteSize = result.writeSize;
    FillRowsFromBook(result.reading);
    // Upload, export and the list menus turn on only when the result allows upload. A download
    // without that permission leaves them as they were.
    if (result.uploadAllowed) {
      UploadBtn->setEnabled(true);
      Exporttofile1->setEnabled(true);
      FMenusEnabled = true;
    }
    if (result.message != 0) ShowResult(result.message);
  } catch (const std::exception&) {
    ShowResult(flash::kTextDownloadFailed);
  }
}

// Rows are added in key order, so topLevelItem(k) is key k. SetOneTouchRow and SetSpeedDialRow
// rely on that order.
void TPhBkForm::FillRowsFromBook(const flash::ImageReading& reading) {
  if (reading.oneTouch) {
    for (int k = 0; k < flash::kOneTouchKeys; ++k) {
      ListView1->addTopLevelItem(new QTreeWidgetItem({OneTouchCaption(k), {}, {}}));
      SetOneTouchRow(k);
    }
  }
  if (reading.speedDial) {
    for (int k = 0; k < flash::kSpeedDials; ++k) {
      ListView2->addTopLevelItem(new QTreeWidgetItem({SpeedDialCaption(k), {}, {}}));
      SetSpeedDialRow(k);
    }
  }
  if (reading.groups) {
    // The combo's signals are blocked so that setting index 0 does not run GroupDialCombxChange as
    // well as the direct ShowGroup.
    const QSignalBlocker block(GroupDialCombx);
    GroupDialCombx->setCurrentIndex(0);
    ShowGroup(0);
  }
}

void TPhBkForm::SetOneTouchRow(int k) {
  QTreeWidgetItem* row = ListView1->topLevelItem(k);
  if (row == nullptr) return;
  const flash::PhoneBookItem& item = Book.oneTouch[k];
  // A key that stands for a group shows "Group" with the key's 1-based number and no phone number.
  // Key 2 shows "Group3".
  if (IsGroupKey(item.code)) {
    row->setText(1, QString("Group%1").arg(k + 1));
    row->setText(2, {});
  } else if (item.code == flash::kCodeEmpty) {
    row->setText(1, {});
    row->setText(2, {});
  } else {
    row->setText(1, FromAnsi(item.name));
    row->setText(2, FromAnsi(item.number));
  }
}

void TPhBkForm::SetSpeedDialRow(int k) {
  QTreeWidgetItem* row = ListView2->topLevelItem(k);
  if (row == nullptr) return;
  const flash::PhoneBookItem& item = Book.speedDial[k];
  const bool empty = item.code == flash::kCodeEmpty;
  row->setText(1, empty ? QString() : FromAnsi(item.name));
  row->setText(2, empty ? QString() : FromAnsi(item.number));
}

// File mode writes Book to file+".epf" and shows a box only for a nonzero answer. Device mode
// shows the answer unless a box is already open.
void TPhBkForm::UploadPhoneBook(const std::string& file) {
  try {
    if (FFileMode) {
      const int answer = flash::ExportPhoneBook(file + ".epf", Table(), Book);
      if (answer != 0) ShowResult(answer);
      return;
    }
    flash::UploadHooks hooks;
    // The transfer code calls begin and end around the write, so the busy window and the disabled
    // controls last exactly as long as the write.
    hooks.begin = [this] { ShowBusyWindow(); };
    hooks.end = [this] { CloseBusyWindow(); };
    const int answer = flash::UploadPhoneBook(Engine(), Table(), Book, FWriteSize, hooks);
    if (!FMessageShowing) ShowResult(answer);
  } catch (const std::exception&) {
    // CloseBusyWindow returns at once when no busy window exists, so it can be called here whether
    // or not the exception came during the write.
    CloseBusyWindow();
    ShowResult(flash::kTextUploadFailed);
  }
}

void TPhBkForm::ShowBusyWindow() {
  // The phone book tab is hidden and the transfer controls are disabled while the device is
  // written, so Book cannot be changed in the meantime.
  PageControl1->setTabVisible(PageControl1->indexOf(PhoneBookSheet), false);
  DownPHBKBtn->setEnabled(false);
  UploadBtn->setEnabled(false);
  GroupDialCombx->setEnabled(false);
  // The new progress window becomes the process's job window (JobWindow) with its caption,
  // the application title; only its status line shows.
  busy_ = std::make_unique<TStatusForm>();
  busy_->ProgressBar1->hide();
  busy_->CancelLbl->hide();
  busy_->StatusLabel->setText(Text(text::kWritingToDevice));
  busy_->StatusLabel->show();
  busy_->SetStayOnTop(true);
  busy_->ShowPainted();
}

// Closes the busy window and re-enables every control disabled for the write, and the lists,
// upload and export too.
void TPhBkForm::CloseBusyWindow() {
  if (!busy_) return;
  busy_->close();
  busy_.reset();
  PageControl1->setTabVisible(PageControl1->indexOf(PhoneBookSheet), true);
  DownPHBKBtn->setEnabled(true);
  GroupDialCombx->setEnabled(true);
  UploadBtn->setEnabled(true);
  ListView1->setEnabled(true);
  ListView2->setEnabled(true);
  ListView3->setEnabled(true);
  Exporttofile1->setEnabled(true);
}

// With FMenusEnabled false, right-clicks on the lists do nothing. Otherwise the click handler for
// that list sets the visibility of the menu's actions from the selected row before the menu pops
// up.
void TPhBkForm::ShowListMenu(QTreeWidget* list, QMenu* menu, const QPoint& at) {
  if (!FMenusEnabled) return;
  if (list == ListView1) ListView1Click();
  if (list == ListView2) ListView2Click();
  if (list == ListView3) PopupMenu2Popup();
  menu->popup(list->viewport()->mapToGlobal(at));
}

void TPhBkForm::ListView1Click() {
  try {
    QTreeWidgetItem* row = ListView1->currentItem();
    if (row == nullptr || !row->isSelected()) return;
    FSelectedIndex = ListView1->indexOfTopLevelItem(row);
    const int code = Book.oneTouch[FSelectedIndex].code;
    // Modify shows for a key with a code below kCodeGroupBase or for an empty key. Delete shows
    // only below kCodeGroupBase, so a group key offers neither action.
    Edit1->setVisible(code < flash::kCodeGroupBase || code == flash::kCodeEmpty);
    Delete1->setVisible(code < flash::kCodeGroupBase);
    if (edit_ != nullptr) edit_->setWindowTitle(Text(text::kEditOneTouch));
    Edit1->setText(Text(text::kModify));
  } catch (const std::exception&) {
  }
}

void TPhBkForm::ListView2Click() {
  try {
    QTreeWidgetItem* row = ListView2->currentItem();
    if (row == nullptr || !row->isSelected()) return;
    FSelectedIndex = ListView2->indexOfTopLevelItem(row);
    // Delete shows only for a speed dial that holds an entry. Modify always shows.
    MenuItem2->setVisible(Book.speedDial[FSelectedIndex].code != flash::kCodeEmpty);
    MenuItem1->setVisible(true);
    if (edit_ != nullptr) edit_->setWindowTitle(Text(text::kEditSpeedDial));
    MenuItem1->setText(Text(text::kModify));
  } catch (const std::exception&) {
  }
}

// Records the key and the one-touch kind in FSelectedIndex and FEditingOneTouch before the edit
// form runs. A group key clears the edit fields and then returns without opening the form.
void TPhBkForm::ListView1DblClick() {
  try {
    QTreeWidgetItem* row = ListView1->currentItem();
    if (row == nullptr || !row->isSelected() || edit_ == nullptr) return;
    const int k = ListView1->indexOfTopLevelItem(row);
    edit_->NameEdt->clear();
    edit_->NumberEdt->clear();
    FSelectedIndex = k;
    FEditingOneTouch = true;
    if (IsGroupKey(Book.oneTouch[k].code)) return;
    edit_->TouchLbl->setText(Text(text::kOneTouchShort));
    edit_->NoEdt->setText(QString::number(k + 1));
    edit_->NameEdt->setText(FromAnsi(TrimTrailingSpaces(Book.oneTouch[k].name)));
    edit_->NumberEdt->setText(FromAnsi(TrimTrailingSpaces(Book.oneTouch[k].number)));
    if (dialogs_.runModal) dialogs_.runModal(edit_);
  } catch (const std::exception&) {
  }
}

void TPhBkForm::ListView2DblClick() {
  try {
    if (edit_ == nullptr) return;
    // FSelectedIndex is reset first, so it is 0 whenever no row is selected.
    FSelectedIndex = 0;
    QTreeWidgetItem* row = ListView2->currentItem();
    if (row != nullptr && row->isSelected()) {
      FSelectedIndex = ListView2->indexOfTopLevelItem(row);
      FEditingOneTouch = false;
    } else {
      return;  // nothing to edit without a row of the list
    }
    const int k = FSelectedIndex;
    edit_->TouchLbl->setText(Text(text::kSpeedDial));
    // The number field gets the caption without its "#", so speed dial 5 shows as "05".
    edit_->NoEdt->setText(SpeedDialCaption(k).mid(1));
    edit_->NameEdt->setText(FromAnsi(TrimTrailingSpaces(Book.speedDial[k].name)));
    edit_->NumberEdt->setText(FromAnsi(TrimTrailingSpaces(Book.speedDial[k].number)));
    edit_->setWindowTitle(Text(text::kEditSpeedDial));
    if (dialogs_.runModal) dialogs_.runModal(edit_);
  } catch (const std::exception&) {
  }
}

// Only the name and number columns are cleared. The key caption in column 0 stays.
void TPhBkForm::ClearRow(QTreeWidget* list, int row) {
  if (QTreeWidgetItem* item = list->topLevelItem(row)) {
    item->setText(1, {});
    item->setText(2, {});
  }
}

void TPhBkForm::EmptyItem(flash::PhoneBookItem& item) {
  item.name.clear();
  item.number.clear();
  // kCodeEmpty marks the entry as unused for the row painters, ShowGroup and AddCandidates.
  item.code = flash::kCodeEmpty;
}

// Used after an entry is deleted, so that no group keeps a member that points at an empty key.
void TPhBkForm::RemoveMemberEverywhere(int code) {
  for (flash::PhoneBookGroup& group : Book.groups) {
    for (BYTE& slot : group.members) {
      if (slot == code) slot = flash::kCodeEmpty;
    }
  }
}

// Group g belongs to one-touch key g. Each group is drawn in turn, and a group left with no
// members frees key g when that key holds a group code. This step needs the redraw, so ListView3
// briefly shows every group, and the form ends on group 0 with the combo's signals blocked.
void TPhBkForm::GroupSweep() {
  for (int g = 0; g < flash::kGroups; ++g) {
    ShowGroup(g);
    if (ListView3->topLevelItemCount() == 0 && Book.oneTouch[g].code >= flash::kCodeGroupBase) {
      EmptyItem(Book.oneTouch[g]);
      ClearRow(ListView1, g);
    }
  }
  const QSignalBlocker block(GroupDialCombx);
  GroupDialCombx->setCurrentIndex(0);
  ShowGroup(0);
}

// Group keys in a one-touch selection are skipped. As a member, one-touch key k has code
// kCodeOneTouchBase+k and speed dial k has code k. The entry's code is removed from every group,
// then GroupSweep frees any group key left empty.
void TPhBkForm::DeleteRows(bool oneTouch) {
  QTreeWidget* list = oneTouch ? ListView1 : ListView2;
  for (QTreeWidgetItem* row : list->selectedItems()) {
    const int k = list->indexOfTopLevelItem(row);
    flash::PhoneBookItem& item = oneTouch ? Book.oneTouch[k] : Book.speedDial[k];
    if (oneTouch && item.code >= flash::kCodeGroupBase) continue;
    ClearRow(list, k);
    EmptyItem(item);
    RemoveMemberEverywhere(oneTouch ? flash::kCodeOneTouchBase + k : k);
  }
  GroupSweep();
}

void TPhBkForm::Delete1Click() {
  try {
    DeleteRows(true);
  } catch (const std::exception&) {
  }
}

void TPhBkForm::MenuItem2Click() {
  try {
    DeleteRows(false);
  } catch (const std::exception&) {
  }
}

// ChosenGroup gives the group index the combo shows. ShowGroup ignores an index outside
// 0..kGroups−1.
void TPhBkForm::GroupDialCombxChange() {
  try {
    ShowGroup(ChosenGroup());
  } catch (const std::exception&) {
  }
}

void TPhBkForm::ShowGroup(int g) {
  // Nothing is drawn while a result box is open or for an index out of range.
  if (FMessageShowing || g < 0 || g >= flash::kGroups) return;
  tmpList->clear();
  // tmpList gets the speed-dial names first and then the one-touch names. Row m of it is then read
  // as the name of member code m, cut to 21 characters.
  for (const flash::PhoneBookItem& item : Book.speedDial) tmpList->addItem(FromAnsi(item.name));
  for (const flash::PhoneBookItem& item : Book.oneTouch) tmpList->addItem(FromAnsi(item.name));
  ListView3->clear();
  for (int s = 0; s < flash::kGroupSlots; ++s) {
    const int m = Book.groups[g].members[s];
    // Codes 112 and above never stand for a member (the image reader frees them too).
    if (m >= flash::kCodeGroupBase) continue;
    auto* row = new QTreeWidgetItem({MemberCaption(m), tmpList->item(m)->text().left(21)});
    // Delete2Click reads this slot back to know which slot of the group to empty.
    row->setData(0, Qt::UserRole, s);  // the slot the row came from
    ListView3->addTopLevelItem(row);
  }
}

// The entries that can join group g are offered in order, speed dials first and then one-touch
// keys. An entry is left out if it is empty, is already a member, or has a blank name. A one-touch
// key is also left out if it holds a group, or if it is key g, the group's own key. Names are cut
// to 21 characters.
std::vector<TPhBkForm::Candidate> TPhBkForm::AddCandidates(int g) const {
  std::vector<Candidate> out;
  auto member = [&](int code) {
    for (BYTE slot : Book.groups[g].members) {
      if (slot == code) return true;
    }
    return false;
  };
  for (int k = 0; k < flash::kSpeedDials; ++k) {
    const flash::PhoneBookItem& item = Book.speedDial[k];
    if (item.code == flash::kCodeEmpty || member(k) || IsBlank(item.name)) continue;
    out.push_back({SpeedDialCaption(k), FromAnsi(flash::CutAnsiText(item.name, 21)), k});
  }
  for (int k = 0; k < flash::kOneTouchKeys; ++k) {
    const flash::PhoneBookItem& item = Book.oneTouch[k];
    const int code = flash::kCodeOneTouchBase + k;
    if (item.code >= flash::kCodeGroupBase || k == g || member(code) || IsBlank(item.name)) {
      continue;
    }
    out.push_back({OneTouchCaption(k), FromAnsi(flash::CutAnsiText(item.name, 21)), code});
  }
  return out;
}

void TPhBkForm::PopupMenu2Popup() {
  try {
    const int g = ChosenGroup();
    FGroupIndex = g;
    // Delete and Delete All show only when key g holds a group code. Add shows only when
    // AddCandidates has an entry to offer.
    const bool groupKey = IsGroupKey(Book.oneTouch[g].code);
    Delete2->setVisible(groupKey);
    DeleteAll2->setVisible(groupKey);
    Add1->setVisible(!AddCandidates(g).empty());
    Add1->setText(Text(text::kAdd));
  } catch (const std::exception&) {
  }
}

void TPhBkForm::ListView3DblClick() {
  try {
    if (add_ == nullptr) return;
    add_->ColListView->clear();
    const int g = ChosenGroup();
    FGroupIndex = g;
    // A group whose list already has kGroupSlots rows is full, so the add form stays closed and
    // its list stays empty.
    if (ListView3->topLevelItemCount() >= flash::kGroupSlots) return;
    for (const Candidate& c : AddCandidates(g)) {
      auto* row = new QTreeWidgetItem({c.caption, c.name});
      // Each offered row keeps its member code under kMemberCodeRole for the add form.
      row->setData(0, kMemberCodeRole, c.code);
      add_->ColListView->addTopLevelItem(row);
    }
    if (dialogs_.runModal) dialogs_.runModal(add_);
    // The add form changes Book, so the group is drawn again after the form closes.
    ShowGroup(g);
  } catch (const std::exception&) {
  }
}

void TPhBkForm::Delete2Click() {
  try {
    const int g = ChosenGroup();
    const QList<QTreeWidgetItem*> rows = ListView3->selectedItems();
    if (rows.isEmpty()) return;
    for (QTreeWidgetItem* row : rows) {
      // The slot comes from ShowGroup's UserRole data. A row without a valid slot is only blanked.
      const int s = row->data(0, Qt::UserRole).toInt();
      if (s >= 0 && s < flash::kGroupSlots) Book.groups[g].members[s] = flash::kCodeEmpty;
      row->setText(0, {});
      row->setText(1, {});
    }
    ShowGroup(g);
    // When the group is left with no members, one-touch key g is cleared in the list and its code
    // is set to kCodeEmpty.
    if (ListView3->topLevelItemCount() == 0) {
      ClearRow(ListView1, g);
      Book.oneTouch[g].code = flash::kCodeEmpty;
    }
  } catch (const std::exception&) {
  }
}

void TPhBkForm::DeleteAll2Click() {
  try {
    const int g = ChosenGroup();
    // Without a yes/no hook, or when the answer is No, the group stays as it is. A Yes empties
    // every slot and frees key g.
    if (!dialogs_.askYesNo || !dialogs_.askYesNo(this, Text(text::kRemoveGroupMembersQuestion),
                                                 Text(text::kApplicationTitle)))
      return;
    ListView3->clear();
    for (BYTE& slot : Book.groups[g].members) slot = flash::kCodeEmpty;
    EmptyItem(Book.oneTouch[g]);
    ClearRow(ListView1, g);
  } catch (const std::exception&) {
  }
}

// A cancelled folder dialog returns an empty string and leaves the field as it was.
void TPhBkForm::BrowseBtnClick() {
  if (!dialogs_.browseFolder) return;
  const std::string folder = dialogs_.browseFolder(this, Text(text::kChooseFolder));
  if (folder.empty()) return;
  // A folder the ini cannot keep is refused where it was picked.
  if (KeptPath(QString::fromStdString(folder))) {
    FaxPathEdt->setText(QString::fromStdString(folder));
  } else {
    ShowDeviceMessage(this, DeviceCode{0}, TextId{text::kNameNotKept}, false, MessageKind::Warning,
                      ShownName(QString::fromStdString(folder)));
  }
}

void TPhBkForm::FileNameEdtChange() {
  RefreshPreview();
}

// The preview is the Faxin folder, then the prefix, then the local time as YYYYMMDD-hhmmss
// followed by a dot, then the format name. Each field is reduced modulo its width, so the stamp
// always fits in its 32 bytes.
void TPhBkForm::RefreshPreview() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04u%02u%02u-%02u%02u%02u.", unsigned(now.wYear) % 10000u,
                unsigned(now.wMonth) % 100u, unsigned(now.wDay) % 100u, unsigned(now.wHour) % 100u,
                unsigned(now.wMinute) % 100u, unsigned(now.wSecond) % 100u);
  const std::string folder = FaxPathEdt->text().toStdString();
  ViewLbl->setText(QString::fromStdString(Joined(folder, "Faxin")) + FileNameEdt->text() +
                   QString::fromLatin1(stamp) + FormatComboBx->currentText());
}

// An invalid prefix stops here, before anything is stored, and the focus goes back to the prefix
// field.
void TPhBkForm::OkBtnClick() {
  // The prefix is kept in the ini as every value is; one it cannot keep is refused, naming it.
  const std::optional<std::string> prefix = KeptText(FileNameEdt->text());
  if (!prefix) {
    ShowDeviceMessage(this, DeviceCode{0}, TextId{text::kNameNotKept}, false, MessageKind::Warning,
                      ShownName(FileNameEdt->text()));
    FileNameEdt->setFocus();
    return;
  }
  if (logo_ != nullptr) {
    logo_->FFaxNotify = FaxShowCheckBx->isChecked() ? 1 : 0;
    logo_->FFaxFormat = FormatComboBx->currentIndex();
    // The option index is stored as 0 when no option is selected. The ini value below does the
    // same with std::max.
    logo_->FFaxFileOption =
        FileOptionCombx->currentIndex() < 0 ? 0 : FileOptionCombx->currentIndex();
    logo_->FFaxPrefix = *prefix;
    logo_->FFaxPath = StoredPath(FaxPathEdt->text());
  }
  const std::string folder = StoredPath(FaxPathEdt->text());
  // One level each: a folder whose parent is missing is not created, and not reported.
  if (!folder.empty()) {
    if (!FolderExists(folder)) CreateDirectoryA(folder.c_str(), nullptr);
    // Faxout and Faxin are created inside the chosen folder when they are missing. A failure here
    // is not reported, and the settings are still saved.
    for (const char* sub : {"Faxout", "Faxin"}) {
      const std::string path = platform::JoinPath(folder, sub);
      if (!FolderExists(path)) CreateDirectoryA(path.c_str(), nullptr);
    }
  }
  const std::string ini = ProgramIniPath();
  // The ini gets the same values just put on the resident window: the stored folder, the notice
  // flag as 1 or 0, the format index, the option index and the prefix.
  WritePrivateProfileStringA("Fax", "Path", folder.c_str(), ini.c_str());
  WritePrivateProfileStringA("Fax", "ShowMsg", FaxShowCheckBx->isChecked() ? "1" : "0",
                             ini.c_str());
  WritePrivateProfileStringA("Fax", "Format", std::to_string(FormatComboBx->currentIndex()).c_str(),
                             ini.c_str());
  WritePrivateProfileStringA("Fax", "FileOption",
                             std::to_string(std::max(0, FileOptionCombx->currentIndex())).c_str(),
                             ini.c_str());
  WritePrivateProfileStringA("Fax", "Custom", prefix->c_str(), ini.c_str());
  accept();
}

void TPhBkForm::CancelBtnClick() {
  reject();
}

void TPhBkForm::ImportFromWindowsAddressBook1Click() {
  if (wab_ != nullptr && dialogs_.runModal) dialogs_.runModal(wab_);
}

}  // namespace mervo
