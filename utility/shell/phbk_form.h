// TPhBkForm: the fax phone book and the fax settings of the resident window.
//
// Two pages are built: Phone Book (one-touch keys, speed dials and dial groups, each a report
// list, with Download and Upload above them) and Fax Info (where received fax pages go). The
// Menu Setting and Fax Setting pages are never shown and nothing reads them; they are not built.
// The phone book itself (items, groups, device records) is a flash::PhoneBook; the form keeps
// its rows in step with it. Editing rules:
//   - deleting one-touch keys or speed dials empties them, takes them out of every group, and a
//     group left without members empties its one-touch key (the group sweep);
//   - the group menu offers Add only while a candidate exists, Delete and Delete All only for a
//     group whose one-touch key dials it; key g is never offered to group g;
//   - the editors (TEditForm, TAddSpeedDialForm) store into the book through this form.
// Dialogs a person answers (file, folder, yes/no) and the modal run go through PhoneBookDialogs,
// which tests replace.
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <string>

#include "ansi_text.h"  // the phone book's texts are in the ANSI code page
#include "flash/character_table.h"
#include "flash/flash_upload.h"
#include "flash/phone_book.h"

namespace mervo {

class TLogoForm;
class TEditForm;
class TAddSpeedDialForm;
class TWabForm;
class TStatusForm;

// The text up to and with its last character that is not a space ("" for spaces only).
std::string TrimTrailingSpaces(const std::string& text);
// The font rule of the phone-book dialogs: "MS Sans Serif" for the listed languages (text 1).
QFont PhoneBookFont(const QFont& base, bool eightLanguages);

// The layout of the two pick dialogs: a two-column multi-select list above Add and Cancel.
QTreeWidget* BuildPickDialog(QDialog* dialog, int firstColumnWidth, QPushButton** add,
                             QPushButton** cancel);

struct PhoneBookDialogs {
  // A file to open or to save ("" when cancelled); `filter` in the "*.epf|*.epf" form.
  std::function<std::string(QWidget* owner, const std::string& filter)> openFile;
  std::function<std::string(QWidget* owner, const std::string& filter)> saveFile;
  // A folder ("" when cancelled).
  std::function<std::string(QWidget* owner, const QString& title)> browseFolder;
  // A Yes/No question with the warning icon; true for Yes.
  std::function<bool(QWidget* owner, const QString& text, const QString& caption)> askYesNo;
  // Runs a dialog modally; its result.
  std::function<int(QDialog* dialog)> runModal;
};
// The dialogs on screen (Qt's file, folder and message dialogs; exec()).
PhoneBookDialogs ScreenDialogs();

class TPhBkForm : public QDialog {
 public:
  explicit TPhBkForm(TLogoForm* logo);
  ~TPhBkForm() override;

  // The editors, created after this form at start-up.
  void SetEditors(TEditForm* edit, TAddSpeedDialForm* add, TWabForm* wab);
  void SetDialogs(PhoneBookDialogs dialogs) { dialogs_ = std::move(dialogs); }
  PhoneBookDialogs& Dialogs() { return dialogs_; }
  // The engine's flash calls (the shell's bound exports unless a caller sets others).
  void SetEngine(const flash::FlashEngineCalls& engine) {
    engine_ = engine;
    engineSet_ = true;
  }
  // table.ini beside the program, loaded at the first use unless set.
  void SetCharacterTable(flash::CharacterTable table);

  // Handlers.
  void FormCreate();
  void FormShow();
  void FormClose();
  void DownPHBKBtnClick();
  void UploadBtnClick();
  void ImporttofileClick();
  void Exporttofile1Click();
  void ListView1Click();
  void ListView2Click();
  void ListView1DblClick();
  void ListView2DblClick();
  void Delete1Click();
  void MenuItem2Click();
  void GroupDialCombxChange();
  void PopupMenu2Popup();
  void ListView3DblClick();
  void Delete2Click();
  void DeleteAll2Click();
  void ListView3Click() {}
  void BrowseBtnClick();
  void FileNameEdtChange();
  void OkBtnClick();
  void CancelBtnClick();
  void ImportFromWindowsAddressBook1Click();

  // The phone-book state: FOneTouch, FSpeedDial, FGroups and the device records.
  flash::PhoneBook Book;
  DWORD FWriteSize = 0;
  bool FFileMode = false;
  bool FMessageShowing = false;
  int FSelectedIndex = 0;
  bool FEditingOneTouch = false;
  int FGroupIndex = 0;
  // Whether the three list menus pop up on a right click (after a successful download).
  bool FMenusEnabled = false;

  // Rows of the lists, as the download and the editors set them.
  void SetOneTouchRow(int k);
  void SetSpeedDialRow(int k);
  // Shows group g (0 to 5) in ListView3 (nothing while a message shows).
  void ShowGroup(int g);
  int ChosenGroup() const {
    return GroupDialCombx->currentIndex() < 0 ? 0 : GroupDialCombx->currentIndex();
  }
  // Add candidates of group g, as rows (caption, name, member code).
  struct Candidate {
    QString caption;
    QString name;
    int code;
  };
  std::vector<Candidate> AddCandidates(int g) const;
  // The busy window around the device writes.
  void ShowBusyWindow();
  void CloseBusyWindow();
  TStatusForm* BusyWindow() const { return busy_.get(); }
  // The Fax Info preview (the local time of now).
  void RefreshPreview();

  // Controls.
  QPushButton* DownPHBKBtn = nullptr;
  QPushButton* UploadBtn = nullptr;
  QTabWidget* PageControl1 = nullptr;
  QWidget* PhoneBookSheet = nullptr;
  QWidget* FaxInfoSheet = nullptr;
  QTabWidget* PhoneBookPages = nullptr;
  QTreeWidget* ListView1 = nullptr;
  QTreeWidget* ListView2 = nullptr;
  QTreeWidget* ListView3 = nullptr;
  QListWidget* tmpList = nullptr;
  QLabel* GroupLbl = nullptr;
  QComboBox* GroupDialCombx = nullptr;
  QMenu* PhbkMenu = nullptr;
  QAction* Edit1 = nullptr;
  QAction* Delete1 = nullptr;
  QAction* DeleteAll1 = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QAction* MenuItem1 = nullptr;
  QAction* MenuItem2 = nullptr;
  QAction* MenuItem3 = nullptr;
  QAction* ImportFromWindowsAddressBook1 = nullptr;
  QMenu* PopupMenu2 = nullptr;
  QAction* Add1 = nullptr;
  QAction* Delete2 = nullptr;
  QAction* DeleteAll2 = nullptr;
  QMenu* LocalPopupMenu = nullptr;
  QAction* Importtofile = nullptr;
  QAction* Exporttofile1 = nullptr;
  QLabel* FaxPathLbl = nullptr;
  QLineEdit* FaxPathEdt = nullptr;
  QPushButton* BrowseBtn = nullptr;
  QCheckBox* FaxShowCheckBx = nullptr;
  QLabel* FormatLbl = nullptr;
  QComboBox* FormatComboBx = nullptr;
  QLabel* PrefixLbl = nullptr;
  QLineEdit* FileNameEdt = nullptr;
  QLabel* OptionLbl = nullptr;
  QComboBox* FileOptionCombx = nullptr;
  QLabel* ViewLbl = nullptr;
  QPushButton* OkBtn = nullptr;
  QPushButton* CancelBtn = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private:
  friend class TEditForm;
  friend class TAddSpeedDialForm;
  friend class TWabForm;
  void BuildDesign();
  void ApplyTexts();
  const flash::CharacterTable& Table();
  const flash::FlashEngineCalls& Engine();
  bool Connected() const;
  void DownloadPhoneBook(const std::string& file);
  void UploadPhoneBook(const std::string& file);
  void FillRowsFromBook(const flash::ImageReading& reading);
  void ClearRow(QTreeWidget* list, int row);
  void EmptyItem(flash::PhoneBookItem& item);
  void RemoveMemberEverywhere(int code);
  void GroupSweep();
  void DeleteRows(bool oneTouch);
  void ShowListMenu(QTreeWidget* list, QMenu* menu, const QPoint& at);
  void ShowResult(int textId);

  TLogoForm* logo_;
  TEditForm* edit_ = nullptr;
  TAddSpeedDialForm* add_ = nullptr;
  TWabForm* wab_ = nullptr;
  PhoneBookDialogs dialogs_;
  flash::FlashEngineCalls engine_;
  bool engineSet_ = false;
  std::unique_ptr<flash::CharacterTable> table_;
  std::unique_ptr<TStatusForm> busy_;
};

}  // namespace mervo
