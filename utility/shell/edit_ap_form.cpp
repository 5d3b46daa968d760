/*
 * Shows the application entries stored in the program's ini file. Rows 0 and 1 are fixed entries,
 * and rows from 2 on are user entries. Row i matches picture i of the main form's ImageList1 and
 * item i of its FuncCombox, and user row i also matches index i - 2 of three parallel lists:
 * PathList, NameList and FlagList. Each programmatic show re-lays out the form and refills the
 * rows from the ini file. New and Modify open the setup form modally with FSetupMode 0 or 1.
 * Delete and Update change the ini file first and then bring the rows, pictures and combo items
 * back into line. Every close passes through done, which restores the main form's chosen entry for
 * config modes above 3.
 */
#include "edit_ap_form.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QApplication>
#include <QShowEvent>

#include "ansi_text.h"
#include "app_list.h"
#include "file_index_icon.h"
#include "layout_steps.h"
#include "logo_form.h"
#include "message_presenter.h"
#include "settings_form.h"
#include "shots.h"
#include "modal_show.h"
#include "settings_refusal.h"
#include "ui_texts.h"
#include "win/profile.h"
#include "text_ids.h"

namespace mervo {

namespace {

// UI strings are decoded as UTF-8.
QString Text(int id) {
  return QString::fromUtf8(LoadUiString(id).c_str());
}

// Null when there is no logo form or it has no main form, so every caller checks for it.
TMainForm* Main() {
  return LogoForm() ? LogoForm()->MainForm : nullptr;
}

}  // namespace

TEditApForm::TEditApForm() {
  setWindowTitle("Edit Application list");
  // Keeps the title bar, system menu and close button, with no minimise or maximise buttons.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  resize(512, 317);
  ApListView = new QTreeWidget(this);
  ApListView->setGeometry(4, 4, 497, 201);
  ApListView->setRootIsDecorated(false);
  ApListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  ApListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ApListView->setColumnCount(5);
  ApListView->setHeaderLabels(
      {"Display Name", "Application Name", "Image Type", "Scan Size", "Resolution"});
  // Wide enough for the column titles.
  const int widths[] = {125, 115, 90, 80, 80};
  for (int c = 0; c < 5; ++c) ApListView->setColumnWidth(c, widths[c]);
  ApListView->setIconSize(QSize(16, 16));
  // The two fixed rows exist from the start with pictures 0 and 1; FillAppList fills their texts
  // and adds user rows only while exactly these two exist.
  for (int r = 0; r < 2; ++r) AddRow(QString(), r);
  // Every button starts on one row at y 215; FormShow moves them under the list after scaling.
  const auto button = [this](const char* text, int x, int w) {
    auto* b = new QPushButton(text, this);
    b->setGeometry(x, 215, w, 25);
    return b;
  };
  AddBtn = button("New ", 4, 97);
  RenameBtn = button("Modify", 106, 97);
  DelBtn = button("Delete", 208, 97);
  UpdateBtn = button("Update", 310, 89);
  OkBtn = button("Ok", 412, 89);
  RenameBtn->setEnabled(false);
  DelBtn->setEnabled(false);
  connect(AddBtn, &QPushButton::clicked, this, [this] { AddBtnClick(); });
  connect(RenameBtn, &QPushButton::clicked, this, [this] { RenameBtnClick(); });
  connect(DelBtn, &QPushButton::clicked, this, [this] { DelBtnClick(); });
  connect(UpdateBtn, &QPushButton::clicked, this, [this] { UpdateBtnClick(); });
  connect(OkBtn, &QPushButton::clicked, this, [this] { OkBtnClick(); });
  connect(ApListView, &QTreeWidget::itemClicked, this, [this] { ApListViewClick(); });
  connect(ApListView, &QTreeWidget::itemDoubleClicked, this, [this] { ApListViewDblClick(); });
  // A row chosen with the keyboard counts as one clicked.
  connect(ApListView, &QTreeWidget::itemSelectionChanged, this, [this] {
    if (isVisible()) ApListViewClick();
  });
  // Returns true to go ahead with a delete; the warning question is titled with the application's
  // display name.
  AskDelete = [](QWidget* owner, const QString& question) {
    return AskWarningQuestion(owner, QApplication::applicationDisplayName().toStdString(),
                              question.toStdString());
  };
  // FormCreate sets texts on the widgets, so it runs after they exist.
  FormCreate();
}

void TEditApForm::FormCreate() {
  setWindowTitle(Text(text::kEditApplicationList));
  ApListView->setHeaderLabels({Text(text::kDisplayName), Text(text::kApplicationName),
                               Text(text::kImageType), Text(text::kScanSize),
                               Text(text::kResolution)});
  AddBtn->setText(Text(text::kNew));
  DelBtn->setText(Text(text::kDelete));
  RenameBtn->setText(Text(text::kModify));
  OkBtn->setText(Text(text::kOk));
  UpdateBtn->setText(Text(text::kUpdate));
}

QTreeWidgetItem* TEditApForm::AddRow(const QString& caption, int imageIndex) {
  auto* row = new QTreeWidgetItem(ApListView);
  row->setText(0, caption);
  SetRowImage(row, imageIndex);
  return row;
}

void TEditApForm::SetRowImage(QTreeWidgetItem* row, int imageIndex) {
  // The picture index is kept under Qt::UserRole in column 0, so RowImage can read it back later.
  row->setData(0, Qt::UserRole, imageIndex);
  const TMainForm* main = Main();
  const QPixmap* picture = main ? main->ImageList1.Picture(imageIndex) : nullptr;
  // With no main form or no picture at that index, the row gets an empty icon.
  row->setIcon(0, picture ? QIcon(*picture) : QIcon());
}

int TEditApForm::RowImage(const QTreeWidgetItem* row) {
  return row->data(0, Qt::UserRole).toInt();
}

void TEditApForm::SetRowTexts(QTreeWidgetItem* row, const QString& caption,
                              const QStringList& cells) {
  row->setText(0, caption);
  // The cells fill columns 1 to 4 in order; with only two cells, columns 3 and 4 are blanked.
  for (int c = 1; c < 5; ++c) row->setText(c, c - 1 < cells.size() ? cells[c - 1] : QString());
}

void TEditApForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Only programmatic shows refill the list; the screenshot is written once, at the first such
  // show.
  if (event->spontaneous()) return;
  FormShow();
  if (!shot_) {
    shot_ = true;
    WriteShot(this, "TEditApForm");
  }
}

void TEditApForm::done(int result) {
  // FormClose runs before the base class closes the dialog, for accept, reject and a close alike.
  FormClose();
  QDialog::done(result);
}

void TEditApForm::FormShow() {
  DrawFormSeparator(this);
  ApplyStandardFont(this);
  ScaleFormToScreen(this);
  // The width is the OK button's right edge plus 20: before scaling, 412 + 89 + 20 = 521. The
  // fixed size then stops the person resizing the form.
  const int width = OkBtn->x() + OkBtn->width() + 20;
  setFixedSize(width, ApListView->height() + AddBtn->height() + 40 + ApListView->y());
  ApListView->resize(width - 20, ApListView->height());
  for (QPushButton* b : {AddBtn, RenameBtn, DelBtn, OkBtn, UpdateBtn})
    b->move(b->x(), ApListView->y() + ApListView->height() + 10);
  if (LogoForm()) LogoForm()->FCopyMode = 0;
  FillAppList();
  // Modify and Delete follow the row still chosen from the last showing (none: both off).
  ApListViewClick();
}

void TEditApForm::FillAppList() {
  const std::string ini = ProgramIniPath();
  // The entry count read from the ini file includes the two fixed entries, so n = 5 means three
  // user entries.
  const int n = ReadApNumber(ini);
  TMainForm* main = Main();
  for (int r = 0; r < 2 && r < ApListView->topLevelItemCount(); ++r) {
    const std::string entry = std::to_string(r);
    // FillAppListRow sets the F*Text fields that SetRowTexts reads on the next line, so the two
    // calls must stay in this order.
    FillAppListRow(r);
    SetRowImage(ApListView->topLevelItem(r), r);
    SetRowTexts(ApListView->topLevelItem(r), FromAnsi(ProgramIniString(entry, "Name", "")),
                {FromAnsi(CaptionOf(ProgramIniString(entry, "FName", ""))), FImageTypeText,
                 FScanSizeText, FResolutionText});
  }
  // A second show, when user rows already exist, adds nothing; UpdateBtnClick trims the list to
  // two rows first so that the refill runs.
  if (n <= 2 || ApListView->topLevelItemCount() != 2) return;
  PathList.clear();
  NameList.clear();
  FlagList.clear();
  TFileIndexIcon icon;
  // Each entry is read from the ini section named by its number and goes to list index j - 2.
  for (int j = 2; j < n; ++j) {
    const std::string entry = std::to_string(j);
    const std::string fname = ProgramIniString(entry, "FName", "");
    PathList.append(FromAnsi(ProgramIniString(entry, "Path", "")));
    NameList.append(FromAnsi(CaptionOf(fname)));
    FlagList.append(QString::number(ProgramIniInt(entry, "Office", -1)));
    // Pictures and combo items are added only until the image list reaches n: with 2 pictures and
    // n = 5, entries 2, 3 and 4 each add one, and a later refill adds none.
    if (main && main->ImageList1.Count() != n) {
      icon.SetFileName(ProgramIniString(entry, "Path", ""));
      icon.SetIconIndex(0);
      main->ImageList1.Add(icon.Icon());
      main->FuncCombox->addItem(FromAnsi(fname));
    }
    QTreeWidgetItem* row =
        AddRow(FromAnsi(ProgramIniString(entry, "Name", "")), PathList.size() + 1);
    FillAppListRow(j);
    // User rows show DName in column 1, while the fixed rows show the caption of FName there.
    SetRowTexts(row, row->text(0),
                {FromAnsi(ProgramIniString(entry, "DName", "")), FImageTypeText, FScanSizeText,
                 FResolutionText});
  }
}

void TEditApForm::FillAppListRow(int entry) {
  const std::string d = ProgramIniString(std::to_string(entry), "DName", "");
  // The settings come from the ini section named by the entry's DName. The defaults are image type
  // 2 for "Acrobat" and 0 otherwise, resolution index 2 ("200 "), and scan size index 0 ("A4").
  const int imageType = ProgramIniInt(d, "ImageType", d == "Acrobat" ? 2 : 0);
  const int resolution = ProgramIniInt(d, "Resolution", 2);
  const int scanSize = ProgramIniInt(d, "ScanSize", 0);
  static const char* const kSizes[] = {"A4", "Letter ", "B5 ", "A5 ", "Business Card "};
  static const char* const kResolutions[] = {"100 ", "150 ", "200 ", "250 ", "300 ", "350 ",
                                             "400 ", "450 ", "500 ", "600 ", "1200 "};
  // A value outside the table leaves the text of the row filled before.
  if (imageType >= 0 && imageType <= 2) FImageTypeText = Text(text::kText + imageType);
  if (scanSize >= 0 && scanSize <= 4) FScanSizeText = kSizes[scanSize];
  if (resolution >= 0 && resolution <= 10) FResolutionText = kResolutions[resolution];
}

int TEditApForm::SelectedRow() const {
  const QList<QTreeWidgetItem*> selected = ApListView->selectedItems();
  // Uses the first selected item and returns -1 when nothing is selected.
  return selected.isEmpty() ? -1 : ApListView->indexOfTopLevelItem(selected.first());
}

void TEditApForm::AddBtnClick() {
  TMainForm* main = Main();
  if (main) {
    main->FSetupMode = 0;
    // The setup form opens only while the combo holds fewer than kMaxAddedAppEntries items. Either
    // way Modify and Delete are turned off, because the selection is not checked again afterwards.
    if (main->FuncCombox->count() < kMaxAddedAppEntries && LogoForm() && LogoForm()->SetupForm)
      ShowModal(LogoForm()->SetupForm, this);
  }
  DelBtn->setEnabled(false);
  RenameBtn->setEnabled(false);
}

void TEditApForm::RenameBtnClick() {
  const int row = SelectedRow();
  TMainForm* main = Main();
  if (row < 0 || !main) return;
  main->FSetupMode = 1;
  // Set before ShowModal so the setup form knows which row it is editing; afterwards Modify stays
  // on and Delete goes off.
  FEditIndex = row;
  if (LogoForm() && LogoForm()->SetupForm) ShowModal(LogoForm()->SetupForm, this);
  DelBtn->setEnabled(false);
  RenameBtn->setEnabled(true);
}

void TEditApForm::ApListViewDblClick() {
  // A double click on a row acts as Modify; a double click on empty space turns both buttons off.
  if (SelectedRow() >= 0) {
    RenameBtnClick();
    return;
  }
  RenameBtn->setEnabled(false);
  DelBtn->setEnabled(false);
}

void TEditApForm::ApListViewClick() {
  const int row = SelectedRow();
  if (row < 0) {
    RenameBtn->setEnabled(false);
    DelBtn->setEnabled(false);
    return;
  }
  RenameBtn->setEnabled(true);
  // User entries only: the document application counts among the defaults.
  DelBtn->setEnabled(CanDeleteAppEntry(ProgramIniPath(), row));
}

void TEditApForm::DelBtnClick() {
  const int i = SelectedRow();
  TMainForm* main = Main();
  const std::string ini = ProgramIniPath();
  // Rows 0 to 2 are never deleted from here. A refusal, a missing main form or a No answer turns
  // both buttons off.
  if (i <= 2 || !main || !CanDeleteAppEntry(ini, i) ||
      !AskDelete(this, Text(text::kDeleteApplicationQuestion))) {
    DelBtn->setEnabled(false);
    RenameBtn->setEnabled(false);
    return;
  }
  // The entry the person chose, not whatever another process has moved into its row.
  const std::optional<std::string> caption =
      i - 2 < NameList.size() ? std::optional<std::string>(ToAnsi(NameList[i - 2])) : std::nullopt;
  if (!DeleteAppEntry(ini, i, caption)) {
    // GetLastError is read straight after the failed delete so the refusal message shows its
    // cause.
    ShowSettingsRefusal(this, GetLastError());
    DelBtn->setEnabled(false);
    RenameBtn->setEnabled(false);
    return;
  }
  delete ApListView->takeTopLevelItem(i);
  if (i - 2 < PathList.size()) {
    PathList.removeAt(i - 2);
    NameList.removeAt(i - 2);
    FlagList.removeAt(i - 2);
  }
  // The picture and combo item are removed at the same index i, so row r still matches item r
  // after the shift.
  main->ImageList1.Delete(i);
  main->FuncCombox->removeItem(i);
  main->FuncCombox->setCurrentIndex(0);
  // Rows below the deleted one move up and take their new index: when row 3 of 5 is deleted, the
  // old row 4 becomes row 3 and shows picture 3.
  for (int r = 2; r < ApListView->topLevelItemCount(); ++r)
    SetRowImage(ApListView->topLevelItem(r), r);
  // Each combo item's text is read again from ini section m, so it shows what the file now holds
  // at that index.
  for (int m = 2; m < main->FuncCombox->count(); ++m)
    main->FuncCombox->setItemText(m, FromAnsi(ProgramIniString(std::to_string(m), "FName", "")));
  DelBtn->setEnabled(false);
  RenameBtn->setEnabled(false);
}

void TEditApForm::FormClose() {
  TLogoForm* logo = LogoForm();
  TMainForm* main = Main();
  if (!logo || !main) return;
  const int m = logo->FConfigMode;
  // Config modes up to 3 leave the main form's chosen entry alone.
  if (m <= 3) return;
  // The value is read from section "BtnNo" under key m, falling back to m itself.
  const int v = ProgramIniInt("BtnNo", std::to_string(m).c_str(), m);
  logo->RefreshButtonBar();
  // FConfigMode is set back to m after the button bar is rebuilt.
  logo->FConfigMode = m;
  // A stored value outside the combo's range selects entry 0, and FuncComboxChange then applies
  // the choice.
  main->FuncCombox->setCurrentIndex(v >= 0 && v < main->FuncCombox->count() ? v : 0);
  main->FuncComboxChange(this);
}

void TEditApForm::OkBtnClick() {
  // A close on a QDialog goes through reject and done, so FormClose still runs.
  close();
}

void TEditApForm::UpdateBtnClick() {
  TLogoForm* logo = LogoForm();
  TMainForm* main = Main();
  if (!logo || !main) return;
  // If the ini update fails, the refusal is shown and the rows, pictures and combo items stay as
  // they were.
  if (!UpdateAppList(ProgramIniPath(), logo->AppListTexts(), logo->FUserName)) {
    ShowSettingsRefusal(this, GetLastError());
    return;
  }
  // Pictures, items and rows of entries 2 onward go; FillAppList adds them again.
  while (main->ImageList1.Count() > 2) main->ImageList1.Delete(main->ImageList1.Count() - 1);
  while (main->FuncCombox->count() > 2) main->FuncCombox->removeItem(main->FuncCombox->count() - 1);
  while (ApListView->topLevelItemCount() > 2)
    delete ApListView->takeTopLevelItem(ApListView->topLevelItemCount() - 1);
  FillAppList();
}

}  // namespace mervo
