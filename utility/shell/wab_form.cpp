/*
 * Builds the pick dialog with its hidden name and number lists and sets its captions once. Each
 * showing records how many rows the tree holds. Add then walks those rows and copies each selected
 * one's name and number, found at the same index in the two hidden lists, into the book's first
 * empty speed dial, telling the phone-book form to redraw that slot.
 */
#include "wab_form.h"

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

TWabForm::TWabForm(TPhBkForm* book) : book_(book) {
  setObjectName("WabForm");
  resize(340, 360);
  ColListView = BuildPickDialog(this, 160, &AddBtn, &CancelBtn);
  NameList = new QListWidget(this);
  NumberList = new QListWidget(this);
  NameList->hide();
  NumberList->hide();
  connect(AddBtn, &QPushButton::clicked, this, [this] { AddBtnClick(); });
  connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtnClick(); });
  FormCreate();
}

void TWabForm::FormCreate() {
  DrawFormSeparator(this);
  ApplyStandardFont(this);
  ScaleFormToScreen(this);
  setWindowTitle(Text(text::kFaxInfo));
  ColListView->setHeaderLabels({Text(text::kName), Text(text::kPhoneNum)});
  AddBtn->setText(Text(text::kAdd));
  CancelBtn->setText(Text(text::kCancel));
  ColListView->setFont(PhoneBookFont(ColListView->font(), false));
}

void TWabForm::showEvent(QShowEvent* event) {
  // Only shows the program itself asks for run FormShow; a spontaneous show from the window
  // system, such as a restore, keeps the earlier row count.
  if (!event->spontaneous()) FormShow();
  QDialog::showEvent(event);
}

void TWabForm::FormShow() {
  FRowCount = ColListView->topLevelItemCount();
}

void TWabForm::AddBtnClick() {
  try {
    if (book_ == nullptr) return;
    flash::PhoneBook& pb = book_->Book;
    // Rows added after the showing are ignored, and rows removed since are never read.
    const int rows = std::min(FRowCount, ColListView->topLevelItemCount());
    for (int r = 0; r < rows; ++r) {
      if (!ColListView->topLevelItem(r)->isSelected()) continue;
      if (r >= NameList->count() || r >= NumberList->count()) continue;
      // A selected row takes only the first empty slot; when none is empty the row is dropped
      // without notice.
      for (int k = 0; k < flash::kSpeedDials; ++k) {
        if (pb.speedDial[k].code != flash::kCodeEmpty) continue;
        pb.speedDial[k] = {flash::CutAnsiText(ToAnsi(NameList->item(r)->text()), 20),
                           flash::CutAnsiText(ToAnsi(NumberList->item(r)->text()), 40), k};
        book_->SetSpeedDialRow(k);
        break;
      }
    }
    // An exception skips this, so the dialog stays open while any slots already filled stay
    // filled.
    accept();
  } catch (const std::exception&) {
  }
}

}  // namespace mervo
