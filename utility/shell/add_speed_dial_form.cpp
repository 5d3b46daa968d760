/*
 * Builds a pick dialog of candidate members and, on Add, puts each selected row's member code into
 * the first free member slot of the phone-book form's current dial group. It also turns that
 * group's one-touch key into the key that dials the group. The constructor builds the list and
 * buttons, wires them, and lets FormCreate set texts and fonts. Each programmatic show records how
 * many rows the list holds, and AddBtnClick walks no more than that many rows. The dialog changes
 * the phone-book form's Book data and its key list directly; it keeps no copy of its own.
 */
#include "add_speed_dial_form.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QShowEvent>
#include <QVBoxLayout>
#include <exception>

#include "layout_steps.h"
#include "phbk_form.h"
#include "ui_texts.h"
#include "text_ids.h"

namespace mervo {

namespace {
QString Text(int id) {
  return QString::fromStdString(LoadUiString(id));
}
}  // namespace

TAddSpeedDialForm::TAddSpeedDialForm(TPhBkForm* book) : book_(book) {
  setObjectName("AddSpeedDialForm");
  resize(340, 360);
  // BuildPickDialog fills AddBtn and CancelBtn through its out-parameters, so it has to run before
  // the connects below dereference them.
  ColListView = BuildPickDialog(this, 140, &AddBtn, &CancelBtn);
  connect(AddBtn, &QPushButton::clicked, this, [this] { AddBtnClick(); });
  connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtnClick(); });
  // FormCreate sets texts on the list and buttons, so it can only run once they exist.
  FormCreate();
}

void TAddSpeedDialForm::FormCreate() {
  DrawFormSeparator(this);
  ApplyStandardFont(this);
  ScaleFormToScreen(this);
  setWindowTitle(Text(text::kAddGroup));
  // The first column holds either kind of code (speed dial or one-touch key), so its title joins
  // both texts with a backslash.
  ColListView->setHeaderLabels(
      {Text(text::kSpeedDialColumn) + "\\" + Text(text::kOneTouchShort), Text(text::kName)});
  AddBtn->setText(Text(text::kAdd));
  CancelBtn->setText(Text(text::kCancel));
  ColListView->setFont(PhoneBookFont(ColListView->font(), false));
}

void TAddSpeedDialForm::showEvent(QShowEvent* event) {
  // Only a show the program asks for re-reads the row count; a show the window system sends on its
  // own, such as a restore, keeps the count taken before.
  if (!event->spontaneous()) FormShow();
  QDialog::showEvent(event);
}

void TAddSpeedDialForm::FormShow() {
  FRowCount = ColListView->topLevelItemCount();
}

void TAddSpeedDialForm::AddBtnClick() {
  // Any std::exception thrown during the update ends the click without a message and leaves the
  // dialog open; slots and keys already changed stay changed.
  try {
    // With no selection, a list that was empty when shown, or no phone-book form, the click does
    // nothing and the dialog stays open.
    if (ColListView->selectedItems().isEmpty() || FRowCount == 0 || book_ == nullptr) return;
    const int g = book_->FGroupIndex;
    if (g < 0 || g >= flash::kGroups) return;
    flash::PhoneBook& pb = book_->Book;
    // Bounded by both counts: rows removed since the show are not touched, and rows added since
    // then are ignored.
    const int rows = std::min(FRowCount, ColListView->topLevelItemCount());
    for (int r = 0; r < rows; ++r) {
      QTreeWidgetItem* row = ColListView->topLevelItem(r);
      if (!row->isSelected()) continue;
      BYTE* free = nullptr;
      // Takes the first kCodeEmpty slot; when the group has none, this row is skipped and the
      // remaining rows still get their turn.
      for (BYTE& slot : pb.groups[g].members) {
        if (slot == flash::kCodeEmpty) {
          free = &slot;
          break;
        }
      }
      if (free == nullptr) continue;
      *free = static_cast<BYTE>(row->data(0, kMemberCodeRole).toInt());
      // Kept before the key is overwritten, so the entry the key used to dial can be removed from
      // every group afterwards.
      const int was = pb.oneTouch[g].code;
      // The key now dials the group: for group 2 its code becomes kCodeGroupBase + 2, and its
      // first two fields are cleared.
      pb.oneTouch[g] = {{}, {}, flash::kCodeGroupBase + g};
      // Row g of the phone-book key list is relabelled, e.g. g = 0 shows "Group1" with an empty
      // third column; this is skipped when the list has no row g.
      if (QTreeWidgetItem* key = book_->ListView1->topLevelItem(g)) {
        key->setText(1, QString("Group%1").arg(g + 1));
        key->setText(2, {});
      }
      // A key that was an ordinary entry leaves every group when it starts dialing one.
      if (was != flash::kCodeEmpty) book_->RemoveMemberEverywhere(was);
    }
    // Accepts even when no selected row found a free slot.
    accept();
  } catch (const std::exception&) {
  }
}

}  // namespace mervo
