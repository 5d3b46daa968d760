// TAddSpeedDialForm: adds speed dials and one-touch keys to a dial group of the phone-book form,
// which makes the group's one-touch key the key that dials it. The phone-book form fills the
// list; each row carries the member code it stands for (0-99 a speed dial, 100-111 a key).
#pragma once

#include <QDialog>
#include <QPushButton>
#include <QTreeWidget>

namespace mervo {

class TPhBkForm;

// Where a row of an add list keeps its member code.
inline constexpr int kMemberCodeRole = Qt::UserRole + 1;

class TAddSpeedDialForm : public QDialog {
 public:
  explicit TAddSpeedDialForm(TPhBkForm* book);

  void FormCreate();
  void FormShow();
  void AddBtnClick();
  void CancelBtnClick() { reject(); }

  int FRowCount = 0;
  QTreeWidget* ColListView = nullptr;
  QPushButton* AddBtn = nullptr;
  QPushButton* CancelBtn = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TPhBkForm* book_;
};

}  // namespace mervo
