/*
 * Edits one phone-book entry for the phone-book form and writes it back on Ok. Key presses and
 * releases in the name and number fields go through the event filter to the KeyPress and KeyUp
 * handlers. A press decides whether a number key is refused and records why in FRejectReason and
 * FKeyAccepted; the matching release reports the refusal and restores the number. FLastName and
 * FLastNumber hold the last good texts, taken when the dialog is shown. Ok stores into whichever
 * list and Book array the form's FEditingOneTouch selects, at its FSelectedIndex.
 */
#include "edit_form.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QShowEvent>
#include <exception>

#include "message_presenter.h"
#include "phbk_form.h"
#include "ui_texts.h"
#include "text_ids.h"

namespace mervo {

namespace {

// Compared with the size of the name's ToAnsi string, not with the QString's length.
constexpr std::size_t kNameLimit = 20;
// While typing, this is compared with the field's QString length; on Ok, with the filtered ANSI
// number.
constexpr int kNumberLimit = 40;

QString Text(int id) {
  return QString::fromStdString(LoadUiString(id));
}

bool NumberCharacter(char c) {
  return (c >= '0' && c <= '9') || c == ' ' || c == '*' || c == '#' || c == '-';
}

void Tell(QWidget* owner, int textId, MessageKind kind) {
  ShowDeviceMessage(owner, DeviceCode{0}, TextId{textId}, false, kind);
}

}  // namespace

// For example "12-34 (5)" keeps "12-34 5": the parentheses are dropped.
std::string TEditForm::KeepNumberCharacters(const std::string& number) {
  std::string kept;
  for (char c : number) {
    if (NumberCharacter(c)) kept += c;
  }
  return kept;
}

TEditForm::TEditForm(TPhBkForm* book) : book_(book) {
  setObjectName("EditForm");
  auto* grid = new QGridLayout(this);
  TouchLbl = new QLabel(this);
  NoEdt = new QLineEdit(this);
  NoEdt->setEnabled(false);
  NoEdt->setFrame(false);
  NoEdt->setMaximumWidth(60);
  NameLbl = new QLabel(this);
  NameEdt = new QLineEdit(this);
  NumberLbl = new QLabel(this);
  NumberEdt = new QLineEdit(this);
  NameEdt->setMinimumWidth(260);
  grid->addWidget(TouchLbl, 0, 0);
  grid->addWidget(NoEdt, 0, 1, Qt::AlignLeft);
  grid->addWidget(NameLbl, 1, 0);
  grid->addWidget(NameEdt, 1, 1);
  grid->addWidget(NumberLbl, 2, 0);
  grid->addWidget(NumberEdt, 2, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  OkBtn = new QPushButton(this);
  CancelBtn = new QPushButton(this);
  buttons->addWidget(OkBtn);
  buttons->addWidget(CancelBtn);
  grid->addLayout(buttons, 3, 0, 1, 2);
  // Enter in a field is left to the key handlers, which run Ok themselves, rather than pressing a
  // focused button.
  OkBtn->setAutoDefault(false);
  CancelBtn->setAutoDefault(false);
  // Both fields' key events reach eventFilter before the line edits see them.
  NameEdt->installEventFilter(this);
  NumberEdt->installEventFilter(this);
  connect(OkBtn, &QPushButton::clicked, this, [this] { OkBtnClick(); });
  connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtnClick(); });
  FormCreate();
}

void TEditForm::FormCreate() {
  FKeyAccepted = true;
  NameLbl->setText(Text(text::kName));
  NumberLbl->setText(Text(text::kPhoneNum));
  OkBtn->setText(Text(text::kOk));
  CancelBtn->setText(Text(text::kCancel));
  NameEdt->setFont(PhoneBookFont(NameEdt->font(), false));
}

void TEditForm::showEvent(QShowEvent* event) {
  // Only a show the program asks for resets the key state; a spontaneous show from the window
  // system keeps it.
  if (!event->spontaneous()) FormShow();
  QDialog::showEvent(event);
}

// The caller fills the fields before showing, so these snapshots are what a refused edit returns
// to.
void TEditForm::FormShow() {
  FKeyAccepted = true;
  FRejectReason = 0;
  FLastName = NameEdt->text();
  FLastNumber = NumberEdt->text();
}

bool TEditForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // The returned bool decides whether the key is swallowed before the field sees it.
    if (watched == NameEdt) return NameEdtKeyPress(key->key());
    if (watched == NumberEdt) return NumberEdtKeyPress(key->key(), key->text());
  } else if (event->type() == QEvent::KeyRelease) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (watched == NameEdt) NameEdtKeyUp();
    if (watched == NumberEdt) NumberEdtKeyUp(key->key());
  }
  // Reached for presses the handlers let through, for releases, and for every other event.
  return QDialog::eventFilter(watched, event);
}

bool TEditForm::NameEdtKeyPress(int key) {
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    OkBtnClick();
    return true;
  }
  return false;
}

void TEditForm::NameEdtKeyUp() {
  // Checked after the key took effect, so a 21st byte is undone on release and the last good name
  // comes back.
  if (ToAnsi(NameEdt->text()).size() > kNameLimit) {
    NameEdt->setText(FLastName);
    Tell(this, text::kNameNumberTooLong, MessageKind::Warning);
  } else {
    FLastName = NameEdt->text();
  }
}

bool TEditForm::NumberEdtKeyPress(int key, const QString& text) {
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    OkBtnClick();
    return true;
  }
  // Keys without a character (arrows, Delete) and shortcuts (paste) are not filtered here;
  // Ok keeps only the characters a number may hold.
  if (text.size() != 1) return false;
  const QChar c = text.at(0);
  if (c == QChar('\b')) {
    // Backspace always works, also on a full number.
    FKeyAccepted = true;
    FRejectReason = 0;
    return false;
  }
  if (c.unicode() < 0x20) return false;
  // At 40 characters any new character is refused (reason 2), unless a selection would be replaced
  // by it.
  if (NumberEdt->text().size() >= kNumberLimit && !NumberEdt->hasSelectedText()) {
    FRejectReason = 2;
  } else if (c.unicode() < 0x80 && NumberCharacter(static_cast<char>(c.unicode()))) {
    FRejectReason = 0;
  } else {
    FRejectReason = 1;
  }
  FKeyAccepted = FRejectReason == 0;
  if (FKeyAccepted) return false;
  // Returning true keeps the refused key from reaching the field.
  NumberEdt->setText(FLastNumber);
  return true;
}

void TEditForm::NumberEdtKeyUp(int key) {
  // Releasing an edit or cursor key never reports; it takes the field's present text as the last
  // good number.
  const bool quiet = key == Qt::Key_Delete || key == Qt::Key_Backspace || key == Qt::Key_Left ||
                     key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
  // A refusal is reported once, on release: the number is restored again, and reason 2 picks the
  // too-long text, otherwise the bad-character text.
  if (!FKeyAccepted && !quiet) {
    NumberEdt->setText(FLastNumber);
    FKeyAccepted = true;
    Tell(this, FRejectReason == 2 ? text::kPhoneNumberTooLong : text::kPhoneNumberCharacters,
         MessageKind::Error);
    FRejectReason = 0;
    return;
  }
  if (FKeyAccepted || quiet) FLastNumber = NumberEdt->text();
}

void TEditForm::OkBtnClick() {
  try {
    const std::string name = ToAnsi(NameEdt->text());
    const std::string number = KeepNumberCharacters(ToAnsi(NumberEdt->text()));
    // Checked after filtering, so a number made only of letters counts as blank.
    if (number.empty()) {
      Tell(this, text::kPhoneNumberBlank, MessageKind::Warning);
      return;
    }
    if (name.size() > kNameLimit || number.size() > std::size_t(kNumberLimit)) {
      Tell(this, text::kNameNumberTooLong, MessageKind::Warning);
      return;
    }
    // Without a book nothing is stored and the dialog stays open.
    if (book_ == nullptr) return;
    const int k = book_->FSelectedIndex;
    // Row k of the chosen list and entry k of the matching Book array are the same entry.
    QTreeWidget* list = book_->FEditingOneTouch ? book_->ListView1 : book_->ListView2;
    if (QTreeWidgetItem* row = list->topLevelItem(k)) {
      // Column 1 holds the name and column 2 the number; an empty or all-space name is shown as
      // three spaces.
      row->setText(1, TrimTrailingSpaces(name).empty() ? QString("   ") : FromAnsi(name));
      row->setText(2, FromAnsi(number));
    }
    if (book_->FEditingOneTouch) {
      // The row is already updated; an out-of-range k leaves Book untouched and the dialog open.
      if (k < 0 || k >= flash::kOneTouchKeys) return;
      flash::PhoneBookItem& item = book_->Book.oneTouch[k];
      // A one-touch entry's code is kCodeOneTouchBase + k.
      item = {name, number, flash::kCodeOneTouchBase + k};
      // A key that could dial a group stops dialing it.
      if (k < flash::kGroups) {
        // Group k is the one with the key's own index; all of its member slots are emptied.
        for (BYTE& slot : book_->Book.groups[k].members) slot = flash::kCodeEmpty;
      }
    } else {
      if (k < 0 || k >= flash::kSpeedDials) return;
      // A speed dial's code is its index k.
      book_->Book.speedDial[k] = {name, number, k};
    }
    // The shown group is redrawn before accept closes the dialog.
    book_->ShowGroup(book_->ChosenGroup());
    accept();
  } catch (const std::exception&) {
  }
}

}  // namespace mervo
