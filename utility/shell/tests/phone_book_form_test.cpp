// The phone-book forms against the simulated fax MFP: download, the editing rules of the lists
// and the group menu, the entry editor's filters, the add dialog, upload, .epf files and the
// Fax Info page. Dialogs a person answers are replaced; message boxes are recorded.
#include <QTest>
#include <fstream>

#include "add_speed_dial_form.h"
#include "edit_form.h"
#include "logo_form.h"
#include "settings_form.h"
#include "phbk_form.h"
#include "platform/system.h"
#include "status_form.h"
#include "ui_texts.h"
#include "fax_device_fixture.h"
#include "wab_form.h"
#include "win/profile.h"
#include "text_ids.h"

namespace {

using mervo::TAddSpeedDialForm;
using mervo::TEditForm;
using mervo::TPhBkForm;

// The busy window as each device write found it.
TPhBkForm* gForm = nullptr;
// One entry per device write during the watched upload, in call order; the test clears it before
// the upload and expects one entry for the data and one for the checksum.
std::vector<bool> gBusyAtWrite;
// Stands in for the engine's write call: it records whether the whole busy state held at that
// moment, then passes the write on. It reads gForm without a check, so gForm must be set before
// this is installed.
BOOL WriteWatchingTheBusyWindow(LPBYTE buffer, DWORD length, FlashRamType type) {
  // May be null when no busy window is up; the && chain below tests that before using it.
  const mervo::TStatusForm* busy = gForm->BusyWindow();
  // True only if all of these hold: the busy window is shown, is the program's job window, and
  // reads the writing-to-device text; its progress bar and cancel label are hidden; the form's
  // first tab is hidden and its download button is disabled.
  gBusyAtWrite.push_back(busy != nullptr && busy->isVisible() && busy == mervo::JobWindow() &&
                         busy->StatusLabel->text().toStdString() ==
                             mervo::LoadUiString(mervo::text::kWritingToDevice) &&
                         !busy->ProgressBar1->isVisible() && !busy->CancelLbl->isVisible() &&
                         !gForm->PageControl1->isTabVisible(0) && !gForm->DownPHBKBtn->isEnabled());
  // The write still reaches the simulated device, and its result goes back to the form's upload
  // code.
  return ::WriteFlashRAMData(buffer, length, type);
}

// Builds a table over printable ASCII, 0x20 to 0x7E inclusive, which is 95 characters. Each
// character gets two keys: four hex digits mapped to its decimal code, and two hex digits mapped
// to the character itself. For 'A' (0x41) that is "0041" to "65" and "41" to "A".
flash::CharacterTable AsciiTable() {
  flash::CharacterTable table;
  // Eight bytes hold the longest key, four hex digits plus the terminator.
  char key[8], value[8];
  for (int c = 0x20; c <= 0x7E; ++c) {
    std::snprintf(key, sizeof key, "%04X", c);
    table.Set(key, std::to_string(c));
    std::snprintf(key, sizeof key, "%02X", c);
    std::snprintf(value, sizeof value, "%c", c);
    table.Set(key, value);
  }
  return table;
}

// Wires the phone-book form to its owner, its three editor forms, the recording engine and the
// ASCII table. It replaces each dialog a person would answer with a lambda that reads the
// fixture's fields at the moment it is called.
class PhoneBookFormTest : public mervo_test::FaxDeviceTest {
 protected:
  void SetUp() override {
    FaxDeviceTest::SetUp();

    // The logo form is made first, because the phone-book form takes its pointer. The tests switch
    // FConnected to 0 to make the form act as offline.
    logo_ = std::make_unique<mervo::TLogoForm>();
    logo_->FConnected = 1;
    logo_->FFaxModel = 1;
    form_ = std::make_unique<TPhBkForm>(logo_.get());
    edit_ = std::make_unique<TEditForm>(form_.get());
    add_ = std::make_unique<TAddSpeedDialForm>(form_.get());
    wab_ = std::make_unique<mervo::TWabForm>(form_.get());
    form_->SetEditors(edit_.get(), add_.get(), wab_.get());
    form_->SetEngine(mervo_test::EngineCalls());
    form_->SetCharacterTable(AsciiTable());
    // The lambdas capture this, so a test can change chosenFile_, answerYes_ or driveModal_ after
    // SetUp and the next dialog picks the change up.
    mervo::PhoneBookDialogs d;
    d.openFile = [this](QWidget*, const std::string&) { return chosenFile_; };
    d.saveFile = [this](QWidget*, const std::string&) { return chosenFile_; };
    d.browseFolder = [this](QWidget*, const QString&) { return chosenFile_; };
    d.askYesNo = [this](QWidget*, const QString&, const QString&) { return answerYes_; };
    // Does not block. The dialog is recorded and shown, driveModal_ acts on it synchronously, and
    // then its result is returned. With no driveModal_ set, whatever result the dialog already
    // holds is returned.
    d.runModal = [this](QDialog* dialog) {
      modal_.push_back(dialog);
      dialog->show();
      if (driveModal_) driveModal_(dialog);
      const int result = dialog->result();
      dialog->hide();
      return result;
    };
    form_->SetDialogs(d);
    form_->show();
  }
  // Releases the forms and their owner before the base fixture's own teardown runs.
  void TearDown() override {
    form_.reset();
    edit_.reset();
    add_.reset();
    wab_.reset();
    logo_.reset();
    FaxDeviceTest::TearDown();
  }

  // The simulated device's book fills 12 one-touch rows and 100 speed-dial rows. Tests that need a
  // downloaded book call this first.
  void Download() {
    form_->DownPHBKBtnClick();
    ASSERT_EQ(form_->ListView1->topLevelItemCount(), 12);
    ASSERT_EQ(form_->ListView2->topLevelItemCount(), 100);
  }
  // Sets both the current item and the selection, so click handlers that read either one see the
  // same row.
  void Select(QTreeWidget* list, int row) {
    list->clearSelection();
    list->setCurrentItem(list->topLevelItem(row));
    list->topLevelItem(row)->setSelected(true);
  }
  // Group g's members in slot order. The 255 entries are skipped; the tests treat 255 as a free
  // slot, as in a deleted entry's code.
  std::vector<int> Members(int g) {
    std::vector<int> out;
    for (BYTE m : form_->Book.groups[g].members) {
      if (m != 255) out.push_back(m);
    }
    return out;
  }
  QString Cell(QTreeWidget* list, int row, int column) {
    return list->topLevelItem(row)->text(column);
  }
  // Groups are counted from 0 in the combo box, so ChooseGroup(1) shows the members of group 2.
  void ChooseGroup(int g) { form_->GroupDialCombx->setCurrentIndex(g); }

  std::unique_ptr<mervo::TLogoForm> logo_;
  std::unique_ptr<TPhBkForm> form_;
  std::unique_ptr<TEditForm> edit_;
  std::unique_ptr<TAddSpeedDialForm> add_;
  std::unique_ptr<mervo::TWabForm> wab_;
  // Returned by the open, save and browse lambdas alike.
  std::string chosenFile_;
  bool answerYes_ = false;
  // Every dialog passed to runModal, in order. A test checks it is empty to prove that no editor
  // opened.
  std::vector<QDialog*> modal_;
  std::function<void(QDialog*)> driveModal_;
};

// Member codes seen here: 0 to 99 are speed dials and 100 upward are one-touch keys. Key 1 is 100,
// so group 2 holds speed dials 00 and 05 plus key 1.
TEST_F(PhoneBookFormTest, EditAndAddComeBackFromTheDevice) {
  EXPECT_FALSE(form_->UploadBtn->isEnabled());
  EXPECT_FALSE(form_->ListView1->isEnabled());
  Download();
  EXPECT_TRUE(form_->UploadBtn->isEnabled());
  EXPECT_TRUE(form_->Exporttofile1->isEnabled());
  EXPECT_TRUE(form_->FMenusEnabled);
  EXPECT_EQ(Cell(form_->ListView1, 0, 0), "*1");
  EXPECT_EQ(Cell(form_->ListView1, 0, 1), "Head Office");
  EXPECT_EQ(Cell(form_->ListView1, 1, 1), "Group2");
  EXPECT_EQ(Cell(form_->ListView2, 7, 0), "#07");
  EXPECT_EQ(Cell(form_->ListView2, 12, 0), "#12");
  EXPECT_EQ(Cell(form_->ListView2, 8, 1), "");
  EXPECT_EQ(form_->ListView3->topLevelItemCount(), 0);  // group 1 has no members
  ChooseGroup(1);
  ASSERT_EQ(form_->ListView3->topLevelItemCount(), 3);
  EXPECT_EQ(Cell(form_->ListView3, 0, 0), "#00");
  EXPECT_EQ(Cell(form_->ListView3, 1, 1), "Carol Chen");
  EXPECT_EQ(Cell(form_->ListView3, 2, 0), "*1");

  // Speed dial 07 edited through the editor (trailing spaces are not shown to it).
  Select(form_->ListView2, 7);
  // The single click comes first, so the form knows the chosen row before the double click opens
  // the editor.
  form_->ListView2Click();
  // Runs inside runModal while the editor is shown. The speed-dial number appears as two digits,
  // "07".
  driveModal_ = [this](QDialog* d) {
    ASSERT_EQ(d, edit_.get());
    EXPECT_EQ(edit_->NoEdt->text(), "07");
    EXPECT_EQ(edit_->NameEdt->text(), "Dan Diaz");
    EXPECT_EQ(edit_->windowTitle().toStdString(), mervo::LoadUiString(mervo::text::kEditSpeedDial));
    edit_->NameEdt->setText("Dan Diaz Jr");
    edit_->NumberEdt->setText("555-0199");
    edit_->OkBtnClick();
  };
  form_->ListView2DblClick();
  EXPECT_EQ(Cell(form_->ListView2, 7, 1), "Dan Diaz Jr");

  // ... and added to group 2 with the add dialog.
  driveModal_ = [this](QDialog* d) {
    ASSERT_EQ(d, add_.get());
    for (int r = 0; r < add_->ColListView->topLevelItemCount(); ++r) {
      QTreeWidgetItem* row = add_->ColListView->topLevelItem(r);
      // Each row carries its member code under kMemberCodeRole, so only the row for speed dial 07
      // is selected and added.
      row->setSelected(row->data(0, mervo::kMemberCodeRole).toInt() == 7);
    }
    add_->AddBtnClick();
  };
  form_->ListView3DblClick();
  // Speed dial 07 takes a free slot that lies before key 1's, so it sits ahead of 100 in slot
  // order.
  EXPECT_EQ(Members(1), (std::vector<int>{0, 5, 7, 100}));
  EXPECT_EQ(form_->ListView3->topLevelItemCount(), 4);

  // gForm is set before the hook is installed, because the hook dereferences it on every write.
  gForm = form_.get();
  gBusyAtWrite.clear();
  // A copy of the recording engine with only the write call swapped, so the reads and the other
  // calls stay the same.
  flash::FlashEngineCalls watched = mervo_test::EngineCalls();
  watched.WriteFlashRAMData = &WriteWatchingTheBusyWindow;
  form_->SetEngine(watched);
  form_->UploadBtnClick();
  EXPECT_EQ(Boxes(),
            (std::vector<std::string>{mervo::LoadUiString(mervo::text::kDataWrittenToDevice)}));
  EXPECT_EQ(gBusyAtWrite, (std::vector<bool>{true, true}));  // data, then the checksum
  // After the upload the busy window is gone, and the download button and the first tab are
  // restored.
  EXPECT_EQ(form_->BusyWindow(), nullptr);
  EXPECT_TRUE(form_->DownPHBKBtn->isEnabled());
  EXPECT_TRUE(form_->PageControl1->isTabVisible(0));

  // A fresh download proves that the edit and the new member reached the simulated device; a
  // download shows no box.
  form_->DownPHBKBtnClick();
  EXPECT_EQ(form_->Book.speedDial[7].name, "Dan Diaz Jr");
  EXPECT_EQ(form_->Book.speedDial[7].number, "555-0199");
  EXPECT_EQ(Members(1), (std::vector<int>{0, 5, 7, 100}));
  EXPECT_TRUE(Boxes().empty());
}

// A showing message blocks both download and import, and being offline blocks download and upload.
// The command log is cleared first, so any command the upload sent would show up in it.
TEST_F(PhoneBookFormTest, NothingHappensWhileAMessageShowsOrOffline) {
  form_->FMessageShowing = true;
  form_->DownPHBKBtnClick();
  EXPECT_EQ(form_->ListView1->topLevelItemCount(), 0);
  chosenFile_ = scratch_ + "/any.epf";
  form_->ImporttofileClick();
  EXPECT_EQ(form_->ListView1->topLevelItemCount(), 0);
  form_->FMessageShowing = false;
  logo_->FConnected = 0;
  form_->DownPHBKBtnClick();
  EXPECT_EQ(form_->ListView1->topLevelItemCount(), 0);
  logo_->FConnected = 1;
  Download();
  device_->ClearCommandLog();
  logo_->FConnected = 0;
  form_->UploadBtnClick();
  EXPECT_TRUE(device_->CommandLog().empty());
  EXPECT_TRUE(Boxes().empty());
}

// Row 0 is an ordinary key, with both Edit and Delete. Row 1 is the group key for group 2 and
// offers neither. Row 3 offers Edit without Delete.
TEST_F(PhoneBookFormTest, MenusFollowTheCodes) {
  // Before a download the menus stay closed.
  emit form_->ListView1->customContextMenuRequested(QPoint(2, 2));
  EXPECT_FALSE(form_->PhbkMenu->isVisible());
  Download();
  struct Case {
    int row;
    bool edit, del;
  } keys[] = {{0, true, true}, {1, false, false}, {3, true, false}};
  for (const Case& c : keys) {
    SCOPED_TRACE(c.row);
    Select(form_->ListView1, c.row);
    form_->ListView1Click();
    EXPECT_EQ(form_->Edit1->isVisible(), c.edit);
    EXPECT_EQ(form_->Delete1->isVisible(), c.del);
    EXPECT_EQ(form_->FSelectedIndex, c.row);
  }
  EXPECT_FALSE(form_->DeleteAll1->isVisible());
  // Speed dial 07 holds an entry and 08 is blank, so only 07 offers Delete; MenuItem1 shows for
  // both.
  for (auto [row, del] : {std::pair{7, true}, std::pair{8, false}}) {
    Select(form_->ListView2, row);
    form_->ListView2Click();
    EXPECT_EQ(form_->MenuItem2->isVisible(), del);
    EXPECT_TRUE(form_->MenuItem1->isVisible());
  }
  // A group key opens no editor; an ordinary key does.
  Select(form_->ListView1, 1);
  form_->ListView1DblClick();
  EXPECT_TRUE(modal_.empty());
  Select(form_->ListView1, 2);
  form_->ListView1DblClick();
  ASSERT_EQ(modal_.size(), 1u);
  // A one-touch key's number is shown without a leading zero, unlike "07" for a speed dial.
  EXPECT_EQ(edit_->NoEdt->text(), "3");
  EXPECT_EQ(edit_->NameEdt->text(), "Sales Desk");
}

TEST_F(PhoneBookFormTest, DeletesSweepTheGroups) {
  Download();
  // Speed dials 00 and 05 leave group 2; key 1 keeps it alive.
  for (int k : {0, 5}) {
    Select(form_->ListView2, k);
    form_->MenuItem2Click();
  }
  // Only key 1 (code 100) remains, so key 2 keeps its group code, 113.
  EXPECT_EQ(Members(1), (std::vector<int>{100}));
  EXPECT_EQ(form_->Book.speedDial[5].code, 255);
  EXPECT_EQ(Cell(form_->ListView2, 5, 1), "");
  EXPECT_EQ(form_->Book.oneTouch[1].code, 113);
  // Deleting key 1 empties group 2, which empties key 2.
  Select(form_->ListView1, 0);
  form_->Delete1Click();
  EXPECT_TRUE(Members(1).empty());
  EXPECT_EQ(form_->Book.oneTouch[1].code, 255);
  EXPECT_EQ(Cell(form_->ListView1, 1, 1), "");
  // Emptying group 2 clears key 2's row and sets the chosen group back to the first one.
  EXPECT_EQ(form_->ChosenGroup(), 0);
  // A group key is not deleted through the key list.
  form_->Book.oneTouch[2].code = 114;
  form_->Book.groups[2].members[0] = 7;
  Select(form_->ListView1, 2);
  form_->Delete1Click();
  EXPECT_EQ(form_->Book.oneTouch[2].code, 114);
}

TEST_F(PhoneBookFormTest, GroupMenuAndMembers) {
  Download();
  // Candidate codes in the order AddCandidates gives them.
  auto codes = [this](int g) {
    std::vector<int> out;
    for (const auto& c : form_->AddCandidates(g)) out.push_back(c.code);
    return out;
  };
  // Key g is never offered to group g; members and blank names are not offered.
  EXPECT_EQ(codes(0), (std::vector<int>{0, 1, 5, 7, 12, 102}));
  EXPECT_EQ(codes(1), (std::vector<int>{1, 7, 12, 102}));
  EXPECT_EQ(codes(2), (std::vector<int>{0, 1, 5, 7, 12, 100}));
  // A name of spaces only counts as blank, so speed dial 12 drops out of the candidates.
  form_->Book.speedDial[12].name = "    ";
  EXPECT_EQ(codes(1), (std::vector<int>{1, 7, 102}));

  ChooseGroup(1);
  form_->PopupMenu2Popup();
  EXPECT_EQ(form_->FGroupIndex, 1);
  EXPECT_TRUE(form_->Add1->isVisible());
  EXPECT_TRUE(form_->Delete2->isVisible());
  EXPECT_TRUE(form_->DeleteAll2->isVisible());
  // Group 4 holding every candidate: no Add, and no Delete without its group key.
  for (int i = 0; int m : {0, 1, 5, 7, 12, 100, 102}) form_->Book.groups[3].members[i++] = m;
  ChooseGroup(3);
  form_->PopupMenu2Popup();
  EXPECT_FALSE(form_->Add1->isVisible());
  EXPECT_FALSE(form_->Delete2->isVisible());
  // A group of 50 members opens no add dialog.
  for (BYTE& m : form_->Book.groups[4].members) m = 1;
  ChooseGroup(4);
  form_->ListView3DblClick();
  EXPECT_TRUE(modal_.empty());

  // Adding two speed dials to group 4 (index 3) after emptying it: first free slots, key 4 dials.
  for (BYTE& m : form_->Book.groups[3].members) m = 255;
  form_->Book.groups[3].members[0] = 12;
  form_->Book.oneTouch[3] = {"Key Four", "123", 103};
  form_->Book.groups[1].members[10] = 103;
  form_->SetOneTouchRow(3);
  ChooseGroup(3);
  driveModal_ = [this](QDialog*) {
    for (int r = 0; r < add_->ColListView->topLevelItemCount(); ++r) {
      const int code = add_->ColListView->topLevelItem(r)->data(0, mervo::kMemberCodeRole).toInt();
      add_->ColListView->topLevelItem(r)->setSelected(code == 1 || code == 7);
    }
    add_->AddBtnClick();
  };
  form_->ListView3DblClick();
  // Codes 1 and 7 fill the first free slots, 1 and 2, after 12.
  EXPECT_EQ(Members(3), (std::vector<int>{12, 1, 7}));
  // Key 4 becomes group 4's key: 112 plus index 3 gives 115.
  EXPECT_EQ(form_->Book.oneTouch[3].code, 115);
  EXPECT_EQ(Cell(form_->ListView1, 3, 1), "Group4");
  // 50 is the size of the members array.
  EXPECT_EQ(std::count(form_->Book.groups[1].members, form_->Book.groups[1].members + 50, 103), 0);

  // Removing the last members of group 2 empties key 2.
  ChooseGroup(1);
  form_->ListView3->selectAll();
  form_->Delete2Click();
  EXPECT_TRUE(Members(1).empty());
  EXPECT_EQ(form_->Book.oneTouch[1].code, 255);
  // Delete All asks first.
  ChooseGroup(3);
  answerYes_ = false;
  // With answerYes_ false the confirmation is declined and the three members stay.
  form_->DeleteAll2Click();
  EXPECT_EQ(Members(3).size(), 3u);
  answerYes_ = true;
  form_->DeleteAll2Click();
  EXPECT_TRUE(Members(3).empty());
  EXPECT_EQ(form_->Book.oneTouch[3].code, 255);
  EXPECT_EQ(form_->ListView3->topLevelItemCount(), 0);
}

// Each read of Boxes() yields only the boxes recorded since the previous read, as the expected
// list below shows no repeats.
TEST_F(PhoneBookFormTest, EditorFiltersKeysAndPastedText) {
  Download();
  Select(form_->ListView1, 0);
  form_->ListView1Click();
  std::vector<std::string> seen;
  driveModal_ = [&](QDialog*) {
    QLineEdit* number = edit_->NumberEdt;
    EXPECT_EQ(number->text(), "0312345678");
    number->setFocus();
    number->end(false);
    QTest::keyClick(number, Qt::Key_A);
    EXPECT_EQ(number->text(), "0312345678");
    QTest::keyClick(number, Qt::Key_5);
    EXPECT_EQ(number->text(), "03123456785");
    // Left puts the cursor before the typed 5, Delete removes that 5, and Backspace removes the 8:
    // "03123456785" becomes "031234567".
    for (Qt::Key k : {Qt::Key_Left, Qt::Key_Delete, Qt::Key_Backspace}) QTest::keyClick(number, k);
    EXPECT_EQ(number->text(), "031234567");
    for (const auto& b : Boxes()) seen.push_back(b);
    // A full number takes no 41st character; Backspace still works.
    number->setText(QString(40, '1'));
    // The editor's last-accepted text is set to match, so the refused keystroke is undone back to
    // these 40 digits.
    edit_->FLastNumber = number->text();
    number->end(false);
    QTest::keyClick(number, Qt::Key_2);
    EXPECT_EQ(number->text(), QString(40, '1'));
    QTest::keyClick(number, Qt::Key_Backspace);
    EXPECT_EQ(number->text().size(), 39);
    for (const auto& b : Boxes()) seen.push_back(b);
    // A 21st character of the name is taken back.
    edit_->NameEdt->setText(QString(20, 'n'));
    edit_->FLastName = edit_->NameEdt->text();
    edit_->NameEdt->end(false);
    QTest::keyClick(edit_->NameEdt, Qt::Key_X);
    EXPECT_EQ(edit_->NameEdt->text(), QString(20, 'n'));
    for (const auto& b : Boxes()) seen.push_back(b);
    // Pasted texts: only letters is refused, the rest is filtered.
    number->setText("abc");
    edit_->OkBtnClick();
    EXPECT_TRUE(edit_->isVisible());
    // The number filters to "12-3 #", but the 21-character name is refused, so the editor stays
    // open.
    number->setText("12a-3 #");
    edit_->NameEdt->setText(QString(21, 'n'));
    edit_->OkBtnClick();
    EXPECT_TRUE(edit_->isVisible());
    // A name of three spaces is accepted, and OK closes the editor.
    edit_->NameEdt->setText("   ");
    edit_->OkBtnClick();
    for (const auto& b : Boxes()) seen.push_back(b);
  };
  // Group 1 is given a member first, so the check after the edit shows that the edit emptied it.
  form_->Book.groups[0].members[0] = 5;
  form_->ListView1DblClick();
  using mervo::LoadUiString;
  EXPECT_EQ(seen, (std::vector<std::string>{LoadUiString(mervo::text::kPhoneNumberCharacters),
                                            LoadUiString(mervo::text::kPhoneNumberTooLong),
                                            LoadUiString(mervo::text::kNameNumberTooLong),
                                            LoadUiString(mervo::text::kPhoneNumberBlank),
                                            LoadUiString(mervo::text::kNameNumberTooLong)}));
  EXPECT_EQ(form_->Book.oneTouch[0].number, "12-3 #");
  EXPECT_EQ(form_->Book.oneTouch[0].name, "   ");
  // Key 1 keeps its own code, 100 plus index 0.
  EXPECT_EQ(form_->Book.oneTouch[0].code, 100);
  EXPECT_EQ(Cell(form_->ListView1, 0, 1), "   ");
  EXPECT_TRUE(Members(0).empty());  // key 1 stopped dialing group 1

  // Key 8 changes no group.
  const std::vector<int> before = Members(1);
  Select(form_->ListView1, 7);
  driveModal_ = [this](QDialog*) {
    edit_->NameEdt->setText("Night Line");
    edit_->NumberEdt->setText("777");
    edit_->OkBtnClick();
  };
  form_->ListView1DblClick();
  // 100 plus index 7 gives 107.
  EXPECT_EQ(form_->Book.oneTouch[7].code, 107);
  EXPECT_EQ(Members(1), before);
}

TEST_F(PhoneBookFormTest, EpfFilesRoundTripAndRefusedFilesChangeNothing) {
  Download();
  const std::string path = scratch_ + "/book.epf";
  chosenFile_ = path;
  form_->Exporttofile1Click();
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(path + ".epf"));
  // The file is written at exactly the chosen path, with no second extension, and is 32888 bytes.
  EXPECT_EQ(std::filesystem::file_size(path), 32888u);
  EXPECT_TRUE(form_->FFileMode);

  // One copy is cut to 4000 bytes and one has its first byte changed. Each one shows the
  // read-failed box and leaves the downloaded book as it was.
  for (const char* bad : {"short", "magic"}) {
    SCOPED_TRACE(bad);
    std::vector<char> bytes(32888);
    std::ifstream(path, std::ios::binary).read(bytes.data(), 32888);
    if (std::string(bad) == "short") bytes.resize(4000);
    if (std::string(bad) == "magic") bytes[0] = 'X';
    const std::string badPath = scratch_ + "/" + bad + ".epf";
    std::ofstream(badPath, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    chosenFile_ = badPath;
    form_->ImporttofileClick();
    EXPECT_EQ(
        Boxes(),
        (std::vector<std::string>{mervo::LoadUiString(mervo::text::kReadingPhoneBookFailed)}));
    EXPECT_EQ(Cell(form_->ListView1, 0, 1), "Head Office");
    EXPECT_EQ(form_->Book.speedDial[7].name, "Dan Diaz");
  }

  // The in-memory name is changed first, so the restored "Dan Diaz" can only have come from the
  // file.
  form_->Book.speedDial[7].name = "Changed";
  chosenFile_ = path;
  form_->ImporttofileClick();
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(form_->Book.speedDial[7].name, "Dan Diaz");
  EXPECT_EQ(Cell(form_->ListView2, 7, 1), "Dan Diaz");
  EXPECT_EQ(Members(1), (std::vector<int>{0, 5, 100}));
}

TEST_F(PhoneBookFormTest, FaxInfoPreviewAndSettings) {
  // The clock is pinned so the timestamp in the preview name is fixed: four-digit year, then month
  // and day, a hyphen, then hour, minute and second, two digits each.
  SYSTEMTIME pinned{};
  pinned.wYear = 2026;
  pinned.wMonth = 3;
  pinned.wDay = 7;
  pinned.wHour = 9;
  pinned.wMinute = 5;
  pinned.wSecond = 2;
  platform::SetLocalTime(&pinned);
  const std::string folder = scratch_ + "/fax";
  chosenFile_ = folder;
  form_->BrowseBtnClick();
  // Format index 1 gives the ".BMP" extension shown in the preview.
  form_->FormatComboBx->setCurrentIndex(1);
  form_->FileNameEdt->setText("KZFax");
  EXPECT_EQ(form_->ViewLbl->text().toStdString(), folder + "/Faxin/KZFax20260307-090502.BMP");
  form_->FaxShowCheckBx->setChecked(false);
  form_->OkBtnClick();
  // The real clock is restored before any check that could stop the test.
  platform::SetLocalTime(nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(folder + "/Faxin"));
  EXPECT_TRUE(std::filesystem::is_directory(folder + "/Faxout"));
  // The picked host folder is kept as the drive path that names it.
  EXPECT_EQ(logo_->FFaxPath, platform::WindowsPath(folder));
  EXPECT_EQ(platform::HostPath(logo_->FFaxPath), folder);
  EXPECT_EQ(logo_->FFaxFormat, 1);
  EXPECT_EQ(logo_->FFaxNotify, 0);
  const std::string ini = mervo::ProgramIniPath();
  char value[256];
  GetPrivateProfileStringA("Fax", "Path", "", value, sizeof value, ini.c_str());
  EXPECT_EQ(std::string(value), platform::WindowsPath(folder));
  // The default of 9 keeps a missing key from passing as 0 or 1.
  EXPECT_EQ(GetPrivateProfileIntA("Fax", "Format", 9, ini.c_str()), 1u);
  EXPECT_EQ(GetPrivateProfileIntA("Fax", "ShowMsg", 9, ini.c_str()), 0u);

  // A folder whose parent is missing: the settings are written, no folder is made.
  const std::string deep = scratch_ + "/missing/fax";
  // The form is shown again before the next OK, because the earlier OK left it hidden.
  form_->show();
  form_->FaxPathEdt->setText(QString::fromStdString(deep));
  form_->FileNameEdt->setText("Pfx");
  form_->OkBtnClick();
  EXPECT_FALSE(std::filesystem::exists(scratch_ + "/missing"));
  GetPrivateProfileStringA("Fax", "Custom", "", value, sizeof value, ini.c_str());
  EXPECT_EQ(std::string(value), "Pfx");

  // The prefix is kept in the ANSI code page as every value; one it cannot hold is refused with
  // a box naming it, and nothing is written.
  form_->FileNameEdt->setText("R\xC3\xA9sum\xC3\xA9");
  form_->OkBtnClick();
  GetPrivateProfileStringA("Fax", "Custom", "", value, sizeof value, ini.c_str());
  EXPECT_EQ(std::string(value), "R\xE9sum\xE9");
  EXPECT_EQ(logo_->FFaxPrefix, "R\xE9sum\xE9");
  EXPECT_TRUE(Boxes().empty());
  form_->show();
  // A prefix the ANSI code page cannot hold: the box gives the message followed by the name, the
  // form stays open and the earlier prefix is kept.
  form_->FileNameEdt->setText("\xD0\xA4\xD0\xB0\xD0\xBA\xD1\x81");
  form_->OkBtnClick();
  EXPECT_EQ(Boxes(), std::vector<std::string>{mervo::LoadUiString(mervo::text::kNameNotKept) +
                                              " \xD0\xA4\xD0\xB0\xD0\xBA\xD1\x81"});
  EXPECT_TRUE(form_->isVisible());
  GetPrivateProfileStringA("Fax", "Custom", "", value, sizeof value, ini.c_str());
  EXPECT_EQ(std::string(value), "R\xE9sum\xE9");
  EXPECT_EQ(logo_->FFaxPrefix, "R\xE9sum\xE9");
}

}  // namespace
