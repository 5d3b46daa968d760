// TEditForm: edits one one-touch key or one speed dial of the phone-book form (its name and its
// number). A name holds at most 20 characters, a number at most 40 of 0-9, space, "*", "#" and
// "-". Keys typed into the number are filtered (a refused key leaves the number as it was and
// tells why when it is released); Ok filters what was pasted and refuses what is still wrong.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <string>

namespace mervo {

class TPhBkForm;

class TEditForm : public QDialog {
 public:
  explicit TEditForm(TPhBkForm* book);

  void FormCreate();
  void FormShow();
  // Each answers whether the key was taken (Enter runs Ok; a refused key is swallowed).
  bool NameEdtKeyPress(int key);
  void NameEdtKeyUp();
  bool NumberEdtKeyPress(int key, const QString& text);
  void NumberEdtKeyUp(int key);
  void OkBtnClick();
  void CancelBtnClick() { reject(); }

  bool FKeyAccepted = true;
  int FRejectReason = 0;  // 0 none, 1 a character a number may not hold, 2 already 40 long
  QString FLastName;
  QString FLastNumber;

  QLabel* TouchLbl = nullptr;
  QLineEdit* NoEdt = nullptr;
  QLabel* NameLbl = nullptr;
  QLineEdit* NameEdt = nullptr;
  QLabel* NumberLbl = nullptr;
  QLineEdit* NumberEdt = nullptr;
  QPushButton* OkBtn = nullptr;
  QPushButton* CancelBtn = nullptr;

  // The characters a number keeps, in order.
  static std::string KeepNumberCharacters(const std::string& number);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  TPhBkForm* book_;
};

}  // namespace mervo
