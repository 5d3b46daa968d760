// TWabForm: an address-book pick list. Nothing fills it and the phone-book form's menu item
// that shows it is never made visible; it is created with its captions. Its Add copies the
// chosen rows into the first empty speed dials.
#pragma once

#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>

namespace mervo {

class TPhBkForm;

class TWabForm : public QDialog {
 public:
  explicit TWabForm(TPhBkForm* book);

  void FormCreate();
  void FormShow();
  void AddBtnClick();
  void CancelBtnClick() { reject(); }

  int FRowCount = 0;
  QTreeWidget* ColListView = nullptr;
  QListWidget* NameList = nullptr;
  QListWidget* NumberList = nullptr;
  QPushButton* AddBtn = nullptr;
  QPushButton* CancelBtn = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TPhBkForm* book_;
};

}  // namespace mervo
