// TEditApForm: the modal "Edit Application list" dialog. It shows the application list of the
// program ini (app_list.h) as a table and adds, changes (through TSetupForm), deletes and
// rebuilds entries, keeping its mirrors in step with the file: row r is entry r with picture
// r, TMainForm's FuncCombox item r is entry r's FName, ImageList1 picture r is its picture,
// and item k of the three hidden lists belongs to entry k + 2.
#pragma once

#include <QDialog>
#include <QPushButton>
#include <QStringList>
#include <QTreeWidget>
#include <functional>
#include <string>

namespace mervo {

class TEditApForm : public QDialog {
 public:
  TEditApForm();

  void FormCreate();
  void FormShow();
  void FormClose();
  void AddBtnClick();
  void RenameBtnClick();
  void DelBtnClick();
  void OkBtnClick();
  void UpdateBtnClick();
  void ApListViewClick();
  void ApListViewDblClick();
  void FillAppList();
  void FillAppListRow(int entry);

  // Row helpers the Preferences dialog uses: appends a row, sets a row's picture number.
  QTreeWidgetItem* AddRow(const QString& caption, int imageIndex);
  void SetRowImage(QTreeWidgetItem* row, int imageIndex);
  static int RowImage(const QTreeWidgetItem* row);
  // Caption, then the sub-items in order.
  void SetRowTexts(QTreeWidgetItem* row, const QString& caption, const QStringList& cells);

  QTreeWidget* ApListView = nullptr;
  QPushButton* AddBtn = nullptr;
  QPushButton* RenameBtn = nullptr;
  QPushButton* DelBtn = nullptr;
  QPushButton* UpdateBtn = nullptr;
  QPushButton* OkBtn = nullptr;
  // Hidden lists: entries 2 onward's Path, caption and Office.
  QStringList PathList;
  QStringList NameList;
  QStringList FlagList;

  int FEditIndex = 0;
  QString FImageTypeText;
  QString FScanSizeText;
  QString FResolutionText;

  // Answers the deletion question (Yes = true); tests replace it.
  std::function<bool(QWidget*, const QString&)> AskDelete;

 protected:
  void showEvent(QShowEvent* event) override;
  // Every way of closing the dialog runs FormClose.
  void done(int result) override;

 private:
  int SelectedRow() const;
  bool shot_ = false;
};

}  // namespace mervo
