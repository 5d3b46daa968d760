// The resident window's buttons and menus, the button bar, the application list editor and the
// Preferences dialog, driven through the forms the program creates.
#include <QDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <random>

#include "ansi_text.h"
#include "app_list_record.h"
#include "logo_form.h"
#include "edit_ap_form.h"
#include "settings_form.h"
#include "setup_form.h"
#include "modal_show.h"
#include "phbk_form.h"
#include "platform/root.h"
#include "platform/system.h"
#include "program_entry.h"
#include "shell_fixture.h"
#include "testsupport/small_disk.h"
#include "win/base.h"
#include "win/profile.h"
#include "text_ids.h"

namespace {

using namespace mervo;
using mervo_test::SetMachineText;

// An ini text as the forms show it (the ini is in the ANSI code page).
std::string Shown(const std::string& ansi) {
  if (ansi.empty()) return {};
  const int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), int(ansi.size()), nullptr, 0);
  std::u16string wide(std::size_t(n), u'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi.data(), int(ansi.size()),
                      reinterpret_cast<LPWSTR>(wide.data()), n);
  return QString::fromStdU16String(wide).toStdString();
}

std::string Ini(const std::string& section, const char* key) {
  char buffer[512];
  GetPrivateProfileStringA(section.c_str(), key, "<missing>", buffer, sizeof buffer,
                           ProgramIniPath().c_str());
  return buffer;
}

void SetIni(const std::string& section, const char* key, const std::string& value) {
  WritePrivateProfileStringA(section.c_str(), key, value.c_str(), ProgramIniPath().c_str());
}

class FormsTest : public mervo_test::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    SetMachineText("DLLPATH", MERVO_ENGINE_FULL);
    // Paint installed: the default list holds three entries.
    paint_ = MakeProgram("C:\\Windows\\System32\\mspaint.exe");
    SetModalHook([this](QDialog* form) {
      shown_.push_back(form);
      if (onShow_) {
        form->show();
        onShow_(form);
        form->hide();
      }
      return int(QDialog::Rejected);
    });
    SetFileDialogHook([this](const FileDialogRequest& request) {
      requests_.push_back(request);
      return answer_;
    });
    forms_ = CreateForms({});
    logo_ = forms_->logo.get();
    main_ = forms_->main.get();
    editor_ = static_cast<TEditApForm*>(logo_->EditApForm);
    setup_ = static_cast<TSetupForm*>(logo_->SetupForm);
    main_->FormShow();
    boxes_.clear();
  }
  void TearDown() override {
    forms_.reset();
    SetModalHook(nullptr);
    SetFileDialogHook(nullptr);
    ShellTest::TearDown();
  }
  // A program file under the root (Windows path), executable unless told.
  static std::string MakeProgram(const std::string& windowsPath, bool executable = true) {
    const std::string host = platform::HostPath(windowsPath);
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    std::ofstream(host) << "program";
    std::filesystem::permissions(host, executable ? std::filesystem::perms::owner_all
                                                  : std::filesystem::perms::owner_read |
                                                        std::filesystem::perms::owner_write);
    return windowsPath;
  }
  std::vector<int> BoxTexts() const {
    std::vector<int> ids;
    for (const auto& box : boxes_) {
      for (int id :
           {text::kFinishTheEmailFirst, text::kDeviceNameTooLong, text::kFillEveryField,
            text::kResolutionHigherThanNeeded, text::kProgramFileNotValid, text::kNameReserved}) {
        if (box.text == LoadUiStringA(id)) ids.push_back(id);
      }
    }
    return ids;
  }
  // Opens the Preferences dialog in `mode` (entry `entry` for mode 1) and runs `act` in it.
  void InSetup(int mode, int entry, const std::function<void()>& act) {
    main_->FSetupMode = mode;
    editor_->FEditIndex = entry;
    onShow_ = [&](QDialog*) { act(); };
    ShowModal(setup_);
    onShow_ = nullptr;
  }
  // Adds an entry through the Preferences dialog; false when Apply refused it.
  void AddEntry(const QString& lcd, const std::string& program, const QString& name = "Tool") {
    InSetup(0, editor_->FEditIndex, [&] {
      setup_->PathEdit->setText(QString::fromStdString(program));
      setup_->NameEdit->setText(name);
      setup_->DeviceEdit->setText(lcd);
      setup_->ApplyButtonClick();
    });
  }
  // The mirrors agree with the file.
  void ExpectMirrors() {
    const std::string ini = ProgramIniPath();
    const int n = ReadApNumber(ini);
    ASSERT_EQ(editor_->ApListView->topLevelItemCount(), n);
    ASSERT_EQ(main_->FuncCombox->count(), n);
    ASSERT_EQ(main_->ImageList1.Count(), n);
    ASSERT_EQ(editor_->PathList.size(), std::max(0, n - 2));
    for (int r = 0; r < n; ++r) {
      const std::string e = std::to_string(r);
      EXPECT_EQ(TEditApForm::RowImage(editor_->ApListView->topLevelItem(r)), r);
      EXPECT_EQ(main_->FuncCombox->itemText(r).toStdString(), Shown(Ini(e, "FName"))) << r;
      EXPECT_EQ(Ini(e, "FName"), CaptionOf(Ini(e, "FName")) + "|" + e);
      EXPECT_EQ(editor_->ApListView->topLevelItem(r)->text(0).toStdString(), Shown(Ini(e, "Name")));
      if (r >= 2) {
        EXPECT_EQ(editor_->PathList[r - 2].toStdString(), Shown(Ini(e, "Path"))) << r;
        EXPECT_EQ(editor_->NameList[r - 2].toStdString(), Shown(CaptionOf(Ini(e, "FName")))) << r;
      }
    }
    for (const char* key : {"4", "5", "6"}) {
      const std::string v = Ini("BtnNo", key);
      if (v != "<missing>") {
        EXPECT_LT(std::stoi(v), n) << key;
      }
    }
  }

  std::unique_ptr<Forms> forms_;
  TLogoForm* logo_ = nullptr;
  TMainForm* main_ = nullptr;
  TEditApForm* editor_ = nullptr;
  TSetupForm* setup_ = nullptr;
  std::string paint_;
  std::vector<QDialog*> shown_;
  std::function<void(QDialog*)> onShow_;
  std::vector<FileDialogRequest> requests_;
  std::optional<std::string> answer_;
};

TEST_F(FormsTest, ConfigurationMenusPrepareTheSettingsDialog) {
  SetIni("BtnNo", "6", "2");
  // What the dialog shows, and what its OK keeps: the entry of the button (`config`, [BtnNo])
  // on the application face, the style of the copy layout (`copy`, [copy]) on the copy face.
  struct State {
    bool listVisible, listEnabled;
    int item;
    bool pages, apTab, copyTab, copyLabels;
    std::string caption;
  };
  struct Case {
    QAction* TLogoForm::*item;
    int config, copy;
    State want;
  };
  const std::string fileCaption = LoadUiString(text::kScan),
                    appCaption = LoadUiString(text::kApplication);
  const Case cases[] = {
      {&TLogoForm::ScanConfiguration,
       1,
       9,
       {true, false, 0, true, true, false, false, LoadUiString(text::kScanToFile)}},
      {&TLogoForm::EmailConfiguration,
       2,
       9,
       {true, false, 1, false, false, false, false, LoadUiString(text::kEmail)}},
      {&TLogoForm::FileConfiguration, 3, 9, {true, true, 0, true, true, false, false, fileCaption}},
      {&TLogoForm::pdfConfiguration, 4, 9, {true, true, 0, true, true, false, false, appCaption}},
      {&TLogoForm::ApConfiguration, 5, 9, {true, true, 0, true, true, false, false, appCaption}},
      {&TLogoForm::Ap2Configuration, 6, 9, {true, true, 2, true, true, false, false, appCaption}},
      {&TLogoForm::Print1Configuration,
       7,
       1,
       {false, true, 0, true, false, true, true, LoadUiString(text::kPrint)}},
      {&TLogoForm::Print2Configuration,
       7,
       2,
       {false, true, 0, true, false, true, true, LoadUiString(text::kPrint)}},
      {&TLogoForm::Print3Configuration,
       7,
       4,
       {false, true, 0, true, false, true, true, LoadUiString(text::kPrint)}},
  };
  for (const Case& c : cases) {
    logo_->FLaunchOrigin = 9;
    logo_->FCopyMode = 9;
    main_->FuncCombox->setEnabled(true);
    main_->FuncCombox->setCurrentIndex(0);
    shown_.clear();
    (logo_->*c.item)->trigger();
    ASSERT_EQ(shown_, std::vector<QDialog*>{main_});
    QTabWidget* pages = main_->SettingPageControl;
    const State got{!main_->FuncCombox->isHidden(),
                    main_->FuncCombox->isEnabled(),
                    main_->FuncCombox->currentIndex(),
                    !pages->isHidden(),
                    pages->isTabVisible(pages->indexOf(main_->ApTabSheet)),
                    pages->isTabVisible(pages->indexOf(main_->CopyTabSheet)),
                    main_->Copylbl->isVisibleTo(main_) && main_->Scalelbl->isVisibleTo(main_),
                    main_->windowTitle().toStdString()};
    const State& w = c.want;
    const std::string name = (logo_->*c.item)->objectName().toStdString();
    EXPECT_EQ(got.listVisible, w.listVisible) << got.caption;
    EXPECT_EQ(got.listEnabled, w.listEnabled) << got.caption;
    EXPECT_EQ(got.item, w.item) << got.caption;
    EXPECT_EQ(got.pages, w.pages) << got.caption;
    if (w.pages) {
      EXPECT_EQ(got.apTab, w.apTab) << got.caption;
      EXPECT_EQ(got.copyTab, w.copyTab) << got.caption;
    }
    EXPECT_EQ(got.copyLabels, w.copyLabels) << got.caption;
    EXPECT_EQ(got.caption, w.caption);
    // OK keeps the choice for the button or layout the menu belongs to, and starts no job.
    main_->JobCalls.clear();
    main_->OkBtnClick();
    EXPECT_TRUE(main_->JobCalls.empty()) << got.caption;
    if (w.listVisible) {
      EXPECT_EQ(Ini("BtnNo", std::to_string(c.config).c_str()), std::to_string(w.item))
          << got.caption;
    } else {
      EXPECT_EQ(Ini("copy", std::to_string(c.copy).c_str()),
                std::to_string(main_->CopyCombox->currentIndex()))
          << got.caption;
    }
  }
  // The settings picture's menu and the picture itself open the list editor instead.
  shown_.clear();
  logo_->SetupConfiguration->trigger();
  logo_->FLaunchOrigin = 2;
  logo_->FCopyMode = 4;
  QTest::mouseClick(logo_->ScanToImgB, Qt::LeftButton);
  EXPECT_EQ(shown_, (std::vector<QDialog*>{editor_, editor_}));
  // The device's launch is forgotten: an OK on the settings dialog now starts no job.
  main_->JobCalls.clear();
  main_->OkBtnClick();
  EXPECT_TRUE(main_->JobCalls.empty());
  // The fax picture opens the phone book only while connected.
  shown_.clear();
  logo_->FConnected = 0;
  logo_->FaxImageClick(nullptr);
  logo_->FConnected = 1;
  logo_->FaxImageClick(nullptr);
  EXPECT_EQ(shown_, std::vector<QDialog*>{logo_->PhBkForm});
  // A stored entry outside the list selects item 0.
  SetIni("BtnNo", "6", "7");
  logo_->Ap2Configuration->trigger();
  EXPECT_EQ(main_->FuncCombox->currentIndex(), 0);
}

TEST_F(FormsTest, ScanAndCopyButtonsStartTheirJobs) {
  ASSERT_EQ(main_->FuncCombox->count(), 3);
  // As after start-up: the resident window was shown once and went to the tray; a job brings
  // it back at its end.
  logo_->FConnectPending = 0;
  logo_->show();
  logo_->HideToTray();
  SetIni("Setup", "Preview", "1");
  struct Case {
    QLabel* TLogoForm::*control;
    std::string btnNo4;  // [BtnNo] 4 before the click ("" = missing)
    int config;
    std::string job;
  };
  const Case cases[] = {
      {&TLogoForm::BtnImg2, "", 2, "scan-to 0"},   {&TLogoForm::Image1, "", 2, "scan-to 0"},
      {&TLogoForm::BtnImg1, "", 1, "scan-to 1"},   {&TLogoForm::Image3, "", 1, "scan-to 1"},
      {&TLogoForm::BtnImg4, "2", 4, "scan-to 2"},  // count - 1: the last item
      {&TLogoForm::BtnImg4, "3", 4, "scan-to 0"},  // count: item 0
      {&TLogoForm::BtnImg4, "-1", 4, "scan-to 0"}, {&TLogoForm::BtnImg4, "x", 4, "scan-to 0"},
      {&TLogoForm::UserLbl1, "2", 4, "scan-to 2"}, {&TLogoForm::BtnImg5, "", 5, "scan-to 0"},
      {&TLogoForm::UserLbl2, "", 5, "scan-to 0"},  {&TLogoForm::UserLbl3, "", 6, "scan-to 0"},
  };
  for (const Case& c : cases) {
    if (c.btnNo4.empty()) {
      WritePrivateProfileStringA("BtnNo", nullptr, nullptr, ProgramIniPath().c_str());
    } else {
      SetIni("BtnNo", "4", c.btnNo4);
    }
    main_->JobCalls.clear();
    main_->FPreview = 0;
    logo_->FLaunchOrigin = 0;
    logo_->FCopyMode = 4;
    QTest::mouseClick(logo_->*c.control, Qt::LeftButton);
    EXPECT_EQ(main_->JobCalls, std::vector<std::string>{c.job}) << c.btnNo4;
    EXPECT_EQ(logo_->FConfigMode, c.config);
    // The button starts the job with origin 2; the job puts it back to 0 at its end, except
    // for the mail entry, whose window stays.
    EXPECT_EQ(logo_->FLaunchOrigin, c.job == "scan-to 1" ? 2 : 0) << c.job;
    EXPECT_EQ(logo_->FCopyMode, 0);
    EXPECT_EQ(main_->FPreview, 1);
  }
  // The e-mail button while a mail is being sent: the warning and no job.
  main_->JobCalls.clear();
  logo_->FMailBusy = 1;
  QTest::mouseClick(logo_->BtnImg1, Qt::LeftButton);
  EXPECT_TRUE(main_->JobCalls.empty());
  EXPECT_EQ(BoxTexts(), std::vector<int>{text::kFinishTheEmailFirst});
  // Copy buttons: layout, list hidden, the job.
  main_->JobCalls.clear();
  for (QLabel* TLogoForm::*control :
       {&TLogoForm::CTo1Img, &TLogoForm::CTo2Img, &TLogoForm::CTo3Img, &TLogoForm::CTo3ImgB}) {
    main_->FuncCombox->show();
    logo_->FLaunchOrigin = 2;
    QTest::mouseClick(logo_->*control, Qt::LeftButton);
    EXPECT_TRUE(main_->FuncCombox->isHidden());
  }
  // The copy buttons forget the device's launch: an OK afterwards starts no scan-to job.
  main_->OkBtnClick();
  EXPECT_EQ(main_->JobCalls, (std::vector<std::string>{"copy 1", "copy 2", "copy 4", "copy 4"}));
}

// On a refused root nothing in it can be used, the scanner's engine named in the registry
// included. A scan or copy asked for then is told by the refusal of the root, the one box that
// names it and why, and not as a scanner that has not started: the device is fine.
TEST_F(FormsTest, AJobOnARefusedRootTellsTheRefusal) {
  logo_->FConnectPending = 0;
  const std::string root = scratch_ + "/root";
  ASSERT_EQ(::chmod(root.c_str(), 0777), 0);
  const std::string refusal =
      root + ": the root folder can be written by other users; nothing in it is used";
  for (QLabel* TLogoForm::*control :
       {&TLogoForm::BtnImg2, &TLogoForm::BtnImg1, &TLogoForm::CTo1Img}) {
    logo_->UnloadEngine();
    boxes_.clear();
    QTest::mouseClick(logo_->*control, Qt::LeftButton);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_NE(boxes_[0].text.find(refusal), std::string::npos) << boxes_[0].text;
    EXPECT_EQ(boxes_[0].text.find(LoadUiString(text::kScannerNotStarted)), std::string::npos);
    EXPECT_EQ(boxes_[0].style, kStyleError);
    EXPECT_FALSE(logo_->FConnected.load());
  }
  // Put right, the same click finds the engine again, and the refusal is not told.
  ASSERT_EQ(::chmod(root.c_str(), 0700), 0);
  logo_->UnloadEngine();
  boxes_.clear();
  QTest::mouseClick(logo_->BtnImg2, Qt::LeftButton);
  EXPECT_TRUE(logo_->FConnected.load());
  for (const auto& box : boxes_) EXPECT_EQ(box.text.find(refusal), std::string::npos) << box.text;
}

TEST_F(FormsTest, HoverMarkersFollowTheMouse) {
  const auto visible = [this] {
    std::string on;
    for (QLabel* l : {logo_->MBtnImgW, logo_->CBtnImgW, logo_->SBtnImgW, logo_->CTo1ImgB,
                      logo_->CTo2ImgB, logo_->CTo3ImgB, logo_->BtnImg1B, logo_->BtnImg2B,
                      logo_->BtnImg4B, logo_->BtnImg5B, logo_->BtnImg6B})
      on += l->isHidden() ? '.' : '+';
    return on;
  };
  struct Step {
    QLabel* TLogoForm::*control;
    std::string want;  // M C S, copy 1-3, scan rows 1 2 4 5 6
  };
  // A row's marker puts out the other markers of its own section only: a copy row's and a scan
  // row's marker show together; the background and the settings picture put out only the
  // title lights.
  const Step steps[] = {
      {&TLogoForm::CTo1Img, ".+.+......."},    {&TLogoForm::BtnImg1, "..++..+...."},
      {&TLogoForm::BkImage, "...+..+...."},    {&TLogoForm::CTo2Img, ".+..+.+...."},
      {&TLogoForm::ScanToImgB, "+...+.+...."}, {&TLogoForm::BtnImg5, "..+.+....+."},
      {&TLogoForm::BtnImg1B, "..+.+.+...."},   {&TLogoForm::BtnImg6, "..+.+.....+"},
      {&TLogoForm::CTo3Img, ".+...+....+"},    {&TLogoForm::BtnImg2, "..+..+.+..."},
      {&TLogoForm::BkImage, ".....+.+..."},
  };
  for (const Step& s : steps) {
    QLabel* control = logo_->*s.control;
    QMouseEvent move(QEvent::MouseMove, QPointF(2, 2), control->mapToGlobal(QPointF(2, 2)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(control, &move);
    EXPECT_EQ(visible(), s.want) << control->geometry().x() << "," << control->geometry().y();
  }
}

// The resident window at its design's size, the user rows and their titles and markers at the
// design's places; the entry's name shown right of the row's icon on the title's line, inside
// the row, a long one cut with its whole text as the tool tip.
TEST_F(FormsTest, ResidentWindowKeepsTheDesignsPlaces) {
  SetIni("2", "FName", "A rather long application name for the panel|2");
  SetIni("BtnNo", "5", "2");
  logo_->RefreshButtonBar();
  EXPECT_EQ(logo_->size(), QSize(577, 441));
  EXPECT_TRUE(logo_->lbl5->text().endsWith(QChar(0x2026))) << logo_->lbl5->text().toStdString();
  EXPECT_EQ(logo_->lbl5->toolTip().toStdString(), "A rather long application name for the panel");
  EXPECT_EQ(logo_->lbl4->toolTip(), QString());  // a whole name needs none
  const struct {
    QLabel *row, *marker, *title, *icon, *name;
    QRect rowAt;
    QPoint titleAt, markerAt;
  } rows[] = {
      {logo_->BtnImg4, logo_->BtnImg4B, logo_->UserLbl1, logo_->Image11, logo_->lbl4,
       QRect(368, 249, 209, 38), QPoint(400, 261), QPoint(379, 257)},
      {logo_->BtnImg5, logo_->BtnImg5B, logo_->UserLbl2, logo_->Image12, logo_->lbl5,
       QRect(368, 289, 209, 33), QPoint(400, 297), QPoint(379, 293)},
      {logo_->BtnImg6, logo_->BtnImg6B, logo_->UserLbl3, logo_->Image14, logo_->lbl6,
       QRect(368, 321, 209, 33), QPoint(400, 329), QPoint(379, 326)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.row->y());
    EXPECT_EQ(r.row->geometry(), r.rowAt);
    EXPECT_EQ(r.title->pos(), r.titleAt);
    EXPECT_EQ(r.marker->geometry(), QRect(r.markerAt, QSize(18, 18)));
    EXPECT_EQ(r.icon->x(), 481);
    EXPECT_TRUE(r.rowAt.contains(r.icon->geometry()));
    EXPECT_EQ(r.name->y(), r.titleAt.y());
    for (QLabel* caption : {r.title, r.name}) {
      EXPECT_FALSE(caption->text().isEmpty());
      EXPECT_TRUE(r.rowAt.contains(caption->geometry())) << caption->text().toStdString();
      EXPECT_FALSE(caption->geometry().intersects(r.icon->geometry()))
          << caption->text().toStdString();
    }
  }
}

TEST_F(FormsTest, ButtonBarFollowsTheStoredEntries) {
  ASSERT_EQ(main_->FuncCombox->count(), 3);
  struct Case {
    std::string b4, b5, b6;  // "" = missing
    int e4, e5, e6;
  };
  const Case cases[] = {
      {"", "", "", 0, 0, 0},      // defaults 3, 4, 5 lie beyond three entries
      {"0", "1", "2", 0, 1, 2},   // the three entries
      {"3", "-2", "x", 0, 0, 0},  // the count, a negative, no number
      {"2", "2", "1", 2, 2, 1},
  };
  for (const Case& c : cases) {
    WritePrivateProfileStringA("BtnNo", nullptr, nullptr, ProgramIniPath().c_str());
    for (const auto& [key, value] : {std::pair{"4", c.b4}, {"5", c.b5}, {"6", c.b6}})
      if (!value.empty()) SetIni("BtnNo", key, value);
    logo_->RefreshButtonBar();
    const int want[] = {c.e4, c.e5, c.e6};
    QLabel* shown[] = {logo_->Image11, logo_->Image12, logo_->Image14};
    QLabel* design[] = {logo_->Image5, logo_->Image6, logo_->Image7};
    QLabel* caption[] = {logo_->lbl4, logo_->lbl5, logo_->lbl6};
    for (int b = 0; b < 3; ++b) {
      const std::string e = std::to_string(want[b]);
      EXPECT_EQ(Ini("BtnNo", std::to_string(b + 4).c_str()), e) << b;
      EXPECT_EQ(caption[b]->text().toStdString(), CaptionOf(Ini(e, "FName")));
      EXPECT_TRUE(design[b]->isHidden());
      EXPECT_FALSE(shown[b]->isHidden());
      const QImage got = shown[b]->pixmap().toImage();
      if (want[b] == 0) {
        EXPECT_EQ(got, logo_->Image1->pixmap().toImage());
      } else if (want[b] == 1) {
        EXPECT_EQ(got, logo_->Image3->pixmap().toImage());
      } else {
        EXPECT_FALSE(got.isNull());  // Paint's program icon
      }
    }
    EXPECT_EQ(logo_->FConfigMode, 6);
    EXPECT_EQ(main_->FuncCombox->currentIndex(), c.e6);
  }
}

TEST_F(FormsTest, FileFormatListsByImageTypeAndFormat) {
  struct Case {
    int imageType, format;
    QStringList list;
    std::vector<int> codes;
  };
  const Case cases[] = {
      {2, 1, {"PDF", "BMP", "TIFF", "JPEG"}, {0, 1, 2, 3}},
      {1, 0, {"PDF"}, {0}},
      {1, 2, {"BMP", "TIFF", "JPEG"}, {1, 2, 3}},
      {0, 1, {"PDF", "BMP", "TIFF"}, {0, 1, 2}},
      {0, 0, {"PDF"}, {0}},
      {0, -1, {"BMP", "TIFF"}, {1, 2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TSetupForm::FileFormats(c.imageType, c.format), c.list) << c.imageType << c.format;
    for (int i = 0; i < int(c.codes.size()); ++i)
      EXPECT_EQ(TSetupForm::FormatCode(c.imageType, c.format, i), c.codes[i]);
  }
  // The chosen format across a change of image type: JPEG gone becomes BMP (with PDF first) or
  // TIFF (pictures only); the others keep their place; switching back keeps the index.
  struct Carry {
    int format, chosen, textIndex;
  };
  const Carry carries[] = {{1, 3, 1}, {1, 2, 2}, {1, 0, 0}, {2, 2, 1}, {2, 1, 1}, {2, 0, 0}};
  InSetup(0, 0, [&] {
    for (const Carry& c : carries) {
      setup_->FFormat = c.format;
      setup_->FuncImgTypeComboBox->setCurrentIndex(2);
      setup_->FuncImgTypeComboBoxChange();
      setup_->FuncFileFormatComboBox->setCurrentIndex(c.chosen);
      setup_->FuncImgTypeComboBox->setCurrentIndex(0);
      setup_->FuncImgTypeComboBoxChange();
      EXPECT_EQ(setup_->FuncFileFormatComboBox->currentIndex(), c.textIndex)
          << c.format << c.chosen;
      EXPECT_FALSE(setup_->FuncContrastTrackBar->isEnabled());
      setup_->FuncImgTypeComboBox->setCurrentIndex(1);
      setup_->FuncImgTypeComboBoxChange();
      EXPECT_EQ(setup_->FuncFileFormatComboBox->currentIndex(), c.textIndex);
      EXPECT_TRUE(setup_->FuncContrastTrackBar->isEnabled());
    }
  });
}

TEST_F(FormsTest, ResolutionListsAndTheHighResolutionWarning) {
  InSetup(1, 1, [&] {  // the e-mail entry: low resolutions for picture formats
    EXPECT_EQ(setup_->FLowResolution, 1);
    setup_->FuncImgTypeComboBox->setCurrentIndex(2);
    setup_->FuncImgTypeComboBoxChange();
    setup_->FuncFileFormatComboBox->setCurrentIndex(0);  // PDF: the full list, single page box
    setup_->FuncFileFormatComboBoxChange();
    EXPECT_EQ(setup_->FuncResComboBox->count(), 10);
    EXPECT_EQ(setup_->FuncResComboBox->itemText(9).toStdString(), "600 dpi");
    EXPECT_FALSE(setup_->SingleCheckBx->isHidden());
    setup_->FuncResComboBox->setCurrentIndex(1);
    setup_->FuncFileFormatComboBox->setCurrentIndex(1);  // BMP: 100 to 200 dpi
    setup_->FuncFileFormatComboBoxChange();
    EXPECT_EQ(setup_->FuncResComboBox->count(), 3);
    EXPECT_EQ(setup_->FuncResComboBox->currentIndex(), 1);
    EXPECT_TRUE(setup_->SingleCheckBx->isHidden());  // not for the e-mail entry
    setup_->FuncFileFormatComboBox->setCurrentIndex(0);
    setup_->FuncFileFormatComboBoxChange();
    setup_->FuncResComboBox->setCurrentIndex(6);  // 400 dpi, then back to a picture format
    setup_->FuncFileFormatComboBox->setCurrentIndex(2);
    setup_->FuncFileFormatComboBoxChange();
    EXPECT_EQ(setup_->FuncResComboBox->currentIndex(), -1);
    // Above 300 dpi warns and keeps the choice; Apply stays as it was.
    setup_->FuncFileFormatComboBox->setCurrentIndex(0);
    setup_->FuncFileFormatComboBoxChange();
    for (int index : {4, 5, 9}) {
      setup_->ApplyButton->setEnabled(false);
      setup_->FuncResComboBox->setCurrentIndex(index);
      setup_->FuncResComboBoxChange();
      EXPECT_EQ(setup_->FuncResComboBox->currentIndex(), index);
      EXPECT_FALSE(setup_->ApplyButton->isEnabled());
    }
  });
  EXPECT_EQ(BoxTexts(), (std::vector<int>{text::kResolutionHigherThanNeeded,
                                          text::kResolutionHigherThanNeeded}));
}

TEST_F(FormsTest, NewEntryThroughThePreferencesDialog) {
  editor_->FormShow();
  const std::string tool = MakeProgram("C:\\Tools\\scanview");
  answer_ = platform::HostPath("C:\\Scans");
  InSetup(0, 1, [&] {
    // A new entry starts as text, TIFF, 200 dpi, size 0, 0 and 0, the product's folder.
    EXPECT_EQ(setup_->FuncImgTypeComboBox->currentIndex(), 0);
    EXPECT_EQ(setup_->FuncFileFormatComboBox->currentText().toStdString(), "TIFF");
    EXPECT_EQ(setup_->FuncResComboBox->currentText().toStdString(), "200 dpi");
    EXPECT_EQ(setup_->FuncSizeComboBox->currentIndex(), 0);
    EXPECT_EQ(setup_->FuncSizeComboBox->count(), 5);
    EXPECT_EQ(setup_->FuncBrightTrackBar->value(), 0);
    // Shown as the host folder it stands for.
    EXPECT_EQ(setup_->PathEdt->text().toStdString(), platform::HostPath("c:\\Mervo"));
    EXPECT_FALSE(setup_->SingleCheckBx->isChecked());
    EXPECT_TRUE(setup_->ApplyButton->isEnabled());
    EXPECT_TRUE(setup_->PathEdit->isEnabled());
    answer_ = platform::HostPath(tool);  // a file dialog answers host paths
    QTest::mouseClick(setup_->BrowseBtn, Qt::LeftButton);
    answer_ = "/srv/scans";
    QTest::mouseClick(setup_->BrowsefoBtn, Qt::LeftButton);
    setup_->NameEdit->setText("Scan viewer");
    setup_->DeviceEdit->setText("VIEW");
    setup_->FuncImgTypeComboBox->setCurrentIndex(2);
    setup_->FuncImgTypeComboBoxChange();
    setup_->FuncFileFormatComboBox->setCurrentIndex(3);  // JPEG
    setup_->FuncFileFormatComboBoxChange();
    setup_->FuncBrightTrackBar->setValue(-4);
    setup_->ApplyButtonClick();
    EXPECT_FALSE(setup_->ApplyButton->isEnabled());
    // A second Apply in the same showing rewrites the entry just made.
    setup_->NameEdit->setText("Viewer");
    setup_->ApplyButtonClick();
  });
  ASSERT_EQ(requests_.size(), 2u);
  EXPECT_EQ(requests_[0].kind, FileDialogKind::OpenProgram);
  EXPECT_EQ(requests_[1].kind, FileDialogKind::ChooseFolder);
  EXPECT_EQ(ReadApNumber(ProgramIniPath()), 4);
  const std::pair<std::string, std::string> want[] = {{"FName", "VIEW|3"}, {"DName", "VIEW"},
                                                      {"Name", "Viewer"},  {"Path", tool},
                                                      {"Office", "-1"},    {"Format", "1"}};
  for (const auto& [key, value] : want) EXPECT_EQ(Ini("3", key.c_str()), value) << key;
  const std::pair<std::string, std::string> target[] = {
      {"ImageType", "2"},  {"File Format", "3"}, {"File", "3"},
      {"Resolution", "2"}, {"ScanSize", "0"},    {"Brightness", "-4"},
      {"Contrast", "0"},   {"Single", "0"},      {"FilePath", "Z:\\srv\\scans"}};
  for (const auto& [key, value] : target) EXPECT_EQ(Ini("VIEW", key.c_str()), value) << key;
  EXPECT_EQ(main_->FSetupMode, 1);
  EXPECT_EQ(editor_->FEditIndex, 3);
  ExpectMirrors();
  const QTreeWidgetItem* row = editor_->ApListView->topLevelItem(3);
  EXPECT_EQ(row->text(2).toStdString(), LoadUiString(text::kPhoto));
  EXPECT_EQ(row->text(4).toStdString(), "200 ");
}

// The folder field shows a long path with its start and its end, elided in the middle, within
// its width; the whole path is its tool tip; a short one is shown whole.
TEST_F(FormsTest, TheFolderFieldElidesALongPathInItsMiddle) {
  editor_->FormShow();
  const std::string longPath = platform::HostPath("c:\\Users\\tester\\Documents") +
                               "/Scanned pages of the year/January/Invoices to keep";
  const std::string shortPath = "/srv/a";
  for (const std::string& path : {longPath, shortPath}) {
    SCOPED_TRACE(path);
    answer_ = path;
    InSetup(1, 0, [&] {
      QTest::mouseClick(setup_->BrowsefoBtn, Qt::LeftButton);
      const QString shown = setup_->PathEdt->ShownText();
      EXPECT_EQ(setup_->PathEdt->text().toStdString(), path);
      EXPECT_EQ(setup_->PathEdt->toolTip().toStdString(), path);
      EXPECT_LE(setup_->PathEdt->fontMetrics().horizontalAdvance(shown), setup_->PathEdt->width());
      if (path == shortPath) {
        EXPECT_EQ(shown.toStdString(), path);
        return;
      }
      const qsizetype mark = shown.indexOf(QChar(0x2026));
      ASSERT_GT(mark, 4);
      ASSERT_LT(mark, shown.size() - 5);
      EXPECT_TRUE(QString::fromStdString(path).startsWith(shown.left(mark)));
      EXPECT_TRUE(QString::fromStdString(path).endsWith(shown.mid(mark + 1)));
      EXPECT_TRUE(shown.endsWith("to keep"));
      EXPECT_TRUE(shown.startsWith(QString::fromStdString(path.substr(0, 5))));
    });
  }
}

TEST_F(FormsTest, ApplyRefusesWhatTheListCannotTake) {
  editor_->FormShow();
  const std::string tool = MakeProgram("C:\\Tools\\viewer");
  const std::string plain = MakeProgram("C:\\Tools\\notes.txt", false);
  struct Case {
    std::string lcd;  // UTF-8
    std::string program;
    std::string name;
    int box;  // 0: accepted
    UINT codePage = 1252;
  };
  const Case cases[] = {
      {"ABCDEFGH", tool, "Eight", 0},
      {"ABCDEFGHI", tool, "Nine", text::kDeviceNameTooLong},
      {"\xE6\x89\xAB\xE7\x9E\x84\xE8\x87\xB3\xE6\xB5\x8B\xE8\xAF\x95", tool, "Five",
       text::kDeviceNameTooLong, 936},
      {"\xE6\x89\xAB\xE7\x9E\x84\xE8\x87\xB3\xE6\xB5\x8B", tool, "Four", 0, 936},
      {"MISSING", "C:\\Tools\\gone", "Gone", text::kProgramFileNotValid},
      {"TEXT", plain, "Plain", text::kProgramFileNotValid},
      {"EMPTY", tool, "", text::kFillEveryField},
      {"Fax", tool, "Fax", 0},
      {"CopyDesk", tool, "Desk", 0},
      {"2024", tool, "Year", 0},
      {"copy12", tool, "Reserved", text::kNameReserved},
      {"5", tool, "Number", text::kNameReserved},
      {"A|7", tool, "Bar", text::kNameReserved},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(platform::SetAnsiCodePage(c.codePage));
    const int before = ReadApNumber(ProgramIniPath());
    boxes_.clear();
    AddEntry(QString::fromUtf8(c.lcd.c_str()), c.program, QString::fromStdString(c.name));
    EXPECT_EQ(ReadApNumber(ProgramIniPath()), before + (c.box == 0 ? 1 : 0)) << c.name;
    EXPECT_EQ(BoxTexts(), c.box ? std::vector<int>{c.box} : std::vector<int>{}) << c.name;
  }
  ASSERT_TRUE(platform::SetAnsiCodePage(936));  // the list holds a GBK name
  ExpectMirrors();
  ASSERT_TRUE(platform::SetAnsiCodePage(1252));
  // OK after a refused Apply saves nothing and keeps the dialog open with what was typed, under
  // the box; OK once it is put right saves and closes.
  const int before = ReadApNumber(ProgramIniPath());
  InSetup(0, 0, [&] {
    setup_->PathEdit->setText(QString::fromStdString(tool));
    setup_->NameEdit->setText("Long");
    setup_->DeviceEdit->setText("TOOLONGNAME");
    setup_->setResult(QDialog::Rejected);
    boxes_.clear();
    setup_->OKButtonClick();
    EXPECT_EQ(BoxTexts(), std::vector<int>{text::kDeviceNameTooLong});
    EXPECT_TRUE(setup_->isVisible());
    EXPECT_EQ(setup_->result(), QDialog::Rejected);
    EXPECT_EQ(setup_->DeviceEdit->text(), "TOOLONGNAME");
    EXPECT_EQ(setup_->NameEdit->text(), "Long");
    EXPECT_EQ(ReadApNumber(ProgramIniPath()), before);
    setup_->DeviceEdit->setText("TOOLONG");
    setup_->OKButtonClick();
    EXPECT_FALSE(setup_->isVisible());
    EXPECT_EQ(setup_->result(), QDialog::Accepted);
  });
  EXPECT_EQ(ReadApNumber(ProgramIniPath()), before + 1);
}

// A typed program name or LCD name the ini cannot keep is refused with a box naming it (the
// first such field), and nothing is written; in code page 936 the same Chinese name is kept.
TEST_F(FormsTest, ApplyRefusesNamesTheIniCannotKeep) {
  editor_->FormShow();
  const std::string tool = MakeProgram("C:\\Tools\\viewer");
  const std::string chinese = "\xE6\x89\xAB\xE6\x8F\x8F";
  const struct {
    std::string lcd, name, named;  // UTF-8; `named`: the name the box names, empty: kept
    UINT codePage = 1252;
  } cases[] = {
      {"OK", "Viewer \xD0\x9F", "Viewer \xD0\x9F"},
      {"EMOJI\xF0\x9F\x93\x84", "Emoji", "EMOJI\xF0\x9F\x93\x84"},
      {"TWO\nLINES", "Two", "TWO\xE2\x90\xA4LINES"},
      {chinese, chinese, chinese},
      {chinese, chinese, "", 936},
      {"CAF\xC3\x89", "Caf\xC3\xA9 ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(platform::SetAnsiCodePage(c.codePage));
    const int before = ReadApNumber(ProgramIniPath());
    boxes_.clear();
    AddEntry(QString::fromStdString(c.lcd), tool, QString::fromStdString(c.name));
    if (c.named.empty()) {
      EXPECT_TRUE(boxes_.empty());
      ASSERT_EQ(ReadApNumber(ProgramIniPath()), before + 1);
      EXPECT_EQ(FromAnsi(Ini(std::to_string(before), "Name")).toStdString(), c.name);
      EXPECT_EQ(FromAnsi(Ini(std::to_string(before), "DName")).toStdString(), c.lcd);
    } else {
      EXPECT_EQ(ReadApNumber(ProgramIniPath()), before);
      ASSERT_EQ(boxes_.size(), 1u);
      EXPECT_EQ(boxes_[0].text, LoadUiString(text::kNameNotKept) + " " + c.named);
    }
  }
  ASSERT_TRUE(platform::SetAnsiCodePage(1252));
}

TEST_F(FormsTest, EditingEntriesKeepsBuiltInPrograms) {
  editor_->FormShow();
  const std::string path0 = Ini("0", "Path");
  // Entry 0: "Default" shown and kept, no program test; its folder becomes the file button's
  // hint.
  InSetup(1, 0, [&] {
    EXPECT_EQ(setup_->PathEdit->text().toStdString(), "Default");
    EXPECT_FALSE(setup_->PathEdit->isEnabled());
    EXPECT_FALSE(setup_->BrowseBtn->isEnabled());
    setup_->PathEdt->setText("/srv/files");
    setup_->ApplyButtonClick();
  });
  const auto stored = [](const std::string& v) { return v == "<missing>" ? "" : v; };
  EXPECT_EQ(stored(Ini("0", "Path")), stored(path0));
  EXPECT_EQ(logo_->BtnImg2->toolTip().toStdString(), "/srv/files");
  // Entry 2 (Paint, its program shown): PDF only choice disabled; a new LCD name writes its own
  // target section and leaves the old one.
  const std::string old = Ini("2", "DName");
  InSetup(1, 2, [&] {
    EXPECT_EQ(setup_->PathEdit->text().toStdString(), platform::HostPath(paint_));
    EXPECT_FALSE(setup_->FuncFileFormatComboBox->isEnabled());
    EXPECT_EQ(setup_->FuncFileFormatComboBox->currentIndex(), 0);
    setup_->DeviceEdit->setText("PAINTER");
    setup_->ApplyButtonClick();
  });
  EXPECT_EQ(Ini("2", "FName"), "PAINTER|2");
  EXPECT_EQ(Ini("2", "Path"), paint_);
  EXPECT_NE(Ini("PAINTER", "Resolution"), "<missing>");
  EXPECT_NE(Ini(old, "FilePath"), "<missing>");
  ExpectMirrors();
  // With the document application registered, entry 2 is a built-in one and saves.
  SetIni("Scrv", "Find", "0");
  boxes_.clear();
  InSetup(1, 2, [&] {
    EXPECT_EQ(setup_->PathEdit->text().toStdString(), "Default");
    setup_->NameEdit->setText("Paint");
    setup_->ApplyButtonClick();
  });
  EXPECT_TRUE(BoxTexts().empty());
  EXPECT_EQ(Ini("2", "Path"), paint_);
  EXPECT_EQ(Ini("2", "Name"), "Paint");
}

TEST_F(FormsTest, CopySettingsOfALayoutAndStyle) {
  logo_->FCopyMode = 2;
  main_->CopyCombox->setCurrentIndex(1);
  SetIni("copy21", "Resolution", "4");
  InSetup(2, 0, [&] {
    EXPECT_EQ(setup_->FuncSizeComboBox->count(), 4);  // no business card while copying 2 in 1
    EXPECT_EQ(setup_->FuncImgTypeComboBox->currentIndex(), 1);
    EXPECT_FALSE(setup_->FuncImgTypeComboBox->isEnabled());
    EXPECT_TRUE(setup_->FuncFileFormatComboBox->isHidden());
    EXPECT_EQ(setup_->FuncResComboBox->currentIndex(), 4);
    setup_->FuncSizeComboBox->setCurrentIndex(3);
    setup_->FuncBrightTrackBar->setValue(5);
    setup_->DeviceEdit->setText("ANY LONG NAME");  // no name test in copy mode
    setup_->ApplyButtonClick();
  });
  const std::pair<const char*, const char*> want[] = {{"ImageType", "1"},
                                                      {"Resolution", "4"},
                                                      {"ScanSize", "3"},
                                                      {"Brightness", "5"},
                                                      {"Contrast", "0"}};
  for (const auto& [key, value] : want) EXPECT_EQ(Ini("copy21", key), value) << key;
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(FormsTest, EditorRowsDeleteAndItsButtons) {
  editor_->FormShow();
  for (int i = 0; i < 4; ++i) {
    AddEntry(QString("APP%1").arg(i), MakeProgram("C:\\Tools\\app" + std::to_string(i)));
  }
  ASSERT_EQ(ReadApNumber(ProgramIniPath()), 7);
  ExpectMirrors();
  // A row whose target section is missing shows text, A4 and 200 dpi; "Acrobat" a photo.
  editor_->FillAppListRow(99);
  EXPECT_EQ(editor_->FImageTypeText.toStdString(), LoadUiString(text::kText));
  EXPECT_EQ(editor_->FScanSizeText.toStdString(), "A4");
  EXPECT_EQ(editor_->FResolutionText.toStdString(), "200 ");
  SetIni("98", "DName", "Acrobat");
  editor_->FillAppListRow(98);
  EXPECT_EQ(editor_->FImageTypeText.toStdString(), LoadUiString(text::kPhoto));
  // Delete is offered from the first user entry on.
  const auto click = [this](int row) {
    editor_->ApListView->setCurrentItem(editor_->ApListView->topLevelItem(row));
    editor_->ApListViewClick();
    return std::pair{editor_->RenameBtn->isEnabled(), editor_->DelBtn->isEnabled()};
  };
  EXPECT_EQ(click(2), std::pair(true, false));
  EXPECT_EQ(click(3), std::pair(true, true));
  // No, then Yes, on entry 4 of 7.
  SetIni("BtnNo", "4", "4");
  SetIni("BtnNo", "5", "5");
  SetIni("BtnNo", "6", "6");
  std::vector<std::string> asked;
  bool answer = false;
  editor_->AskDelete = [&](QWidget*, const QString& q) {
    asked.push_back(q.toStdString());
    return answer;
  };
  click(4);
  editor_->DelBtnClick();
  EXPECT_EQ(ReadApNumber(ProgramIniPath()), 7);
  EXPECT_FALSE(editor_->DelBtn->isEnabled());
  answer = true;
  main_->FuncCombox->setCurrentIndex(5);
  click(4);
  editor_->DelBtnClick();
  EXPECT_EQ(asked, std::vector<std::string>(2, LoadUiString(text::kDeleteApplicationQuestion)));
  EXPECT_EQ(ReadApNumber(ProgramIniPath()), 6);
  EXPECT_EQ(Ini("4", "FName"), "APP2|4");
  EXPECT_EQ(Ini("5", "FName"), "APP3|5");
  EXPECT_EQ(Ini("BtnNo", "4"), "4");
  EXPECT_EQ(Ini("BtnNo", "5"), "4");
  EXPECT_EQ(Ini("BtnNo", "6"), "5");
  EXPECT_EQ(main_->FuncCombox->currentIndex(), 0);
  ExpectMirrors();
  // Closing while a user button was being configured refreshes the bar and selects its entry.
  logo_->FConfigMode = 5;
  editor_->FormClose();
  EXPECT_EQ(logo_->FConfigMode, 5);
  EXPECT_EQ(main_->FuncCombox->currentIndex(), 4);
  EXPECT_EQ(logo_->lbl5->text().toStdString(), "APP2");
}

// Apply and Delete change only the entry the form showed, and a change the settings file cannot
// take is refused: each refusal is told (why, and for the file its host path), the ini as it
// was.
TEST_F(FormsTest, ApplyAndDeleteTellWhyTheListWasNotChanged) {
  editor_->FormShow();
  editor_->AskDelete = [](QWidget*, const QString&) { return true; };
  for (int i = 0; i < 3; ++i)
    AddEntry(QString("APP%1").arg(i), MakeProgram("C:\\Tools\\app" + std::to_string(i)));
  const std::string ini = ProgramIniPath();
  const auto bytes = [&ini] {
    std::ifstream in(ini, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const auto deleteRow = [this](int row) {
    editor_->ApListView->setCurrentItem(editor_->ApListView->topLevelItem(row));
    editor_->ApListViewClick();
    editor_->DelBtnClick();
  };
  boxes_.clear();
  // Preferences shows APP1 in row 4; another program deletes APP0, and APP2 moves into row 4.
  std::string kept;
  InSetup(1, 4, [&] {
    ASSERT_TRUE(DeleteAppEntry(ini, 3, "APP0"));
    kept = bytes();
    setup_->NameEdit->setText("Renamed");
    setup_->ApplyButtonClick();
    EXPECT_TRUE(setup_->ApplyButton->isEnabled());
  });
  EXPECT_EQ(bytes(), kept);
  EXPECT_EQ(Ini("4", "FName"), "APP2|4");
  // The editor still shows APP1 in row 4: its Delete leaves APP2 there.
  deleteRow(4);
  EXPECT_EQ(bytes(), kept);
  ASSERT_EQ(boxes_.size(), 2u);
  for (const auto& box : boxes_) {
    EXPECT_EQ(box.text, LoadUiString(text::kListChangedMeanwhile));
    EXPECT_EQ(box.style, kStyleWarning);
  }

  // Update shows the list as it is now; then a full disk under the settings file.
  editor_->UpdateBtnClick();
  ExpectMirrors();
  kept = bytes();
  std::string why;
  if (!SmallDisk::CanMount(&why)) GTEST_SKIP() << why;
  SmallDisk disk(std::filesystem::path(ini).parent_path().string(), 64 * 1024);
  ASSERT_TRUE(disk.Mounted());
  std::ofstream(ini, std::ios::binary) << kept;
  disk.LeaveFree(0);
  boxes_.clear();
  InSetup(1, 3, [&] {
    setup_->NameEdit->setText("Renamed");
    setup_->ApplyButtonClick();
  });
  deleteRow(3);
  AddEntry("APP9", MakeProgram("C:\\Tools\\app9"));
  editor_->UpdateBtnClick();
  EXPECT_EQ(bytes(), kept);
  ASSERT_EQ(boxes_.size(), 4u);
  for (const auto& box : boxes_) {
    EXPECT_EQ(box.text, LoadUiString(text::kSettingsDiskFull) + " " + ini);
    EXPECT_EQ(box.style, kStyleError);
  }
  ExpectMirrors();
  // With room again the same changes are made.
  disk.LeaveFree(32 * 1024);
  boxes_.clear();
  InSetup(1, 3, [&] {
    setup_->NameEdit->setText("Renamed");
    setup_->ApplyButtonClick();
  });
  EXPECT_EQ(Ini("3", "Name"), "Renamed");
  deleteRow(3);
  EXPECT_EQ(Ini("3", "FName"), "APP2|3");
  EXPECT_TRUE(boxes_.empty());
  ExpectMirrors();
}

// Opened again with a row still chosen, the editor's Modify and Delete follow that row, as
// they do for a row chosen with the keyboard.
TEST_F(FormsTest, EditorButtonsFollowTheChosenRowWhenItOpens) {
  editor_->FormShow();
  AddEntry("APP0", MakeProgram("C:\\Tools\\app0"));
  ASSERT_EQ(editor_->ApListView->topLevelItemCount(), 4);
  const struct {
    int row;  // -1: none chosen
    bool modify, remove;
  } cases[] = {{3, true, true}, {1, true, false}, {-1, false, false}, {3, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    editor_->hide();
    if (c.row < 0) {
      editor_->ApListView->clearSelection();
    } else {
      editor_->ApListView->setCurrentItem(editor_->ApListView->topLevelItem(c.row));
    }
    editor_->show();
    EXPECT_EQ(editor_->RenameBtn->isEnabled(), c.modify);
    EXPECT_EQ(editor_->DelBtn->isEnabled(), c.remove);
  }
  // Shown: a row chosen with the keyboard.
  editor_->ApListView->setCurrentItem(editor_->ApListView->topLevelItem(0));
  EXPECT_TRUE(editor_->RenameBtn->isEnabled());
  EXPECT_FALSE(editor_->DelBtn->isEnabled());
  editor_->hide();
}

// The Preferences dialog's Browse buttons open where the entry's folder or program is, as a
// host path; for a folder that is not there yet, the nearest one above it that is.
TEST_F(FormsTest, BrowseOpensInTheEntrysFolder) {
  const std::string scans = platform::HostPath("c:\\Scans");
  std::filesystem::create_directories(scans);
  const std::string tool = platform::HostPath(MakeProgram("C:\\Tools\\scanview"));
  const std::string home = QDir::homePath().toStdString();
  const struct {
    const char* name;
    std::string shown;
    bool program;
    std::string want;
  } cases[] = {
      {"the folder", scans, false, scans},
      {"a folder not made yet", scans + "/2026/January", false, scans},
      {"the program's folder", tool, true, std::filesystem::path(tool).parent_path().string()},
      {"no path", "Default", true, home},
      {"nothing above but /", "/no-such-folder/here", false, home},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DialogStartFolder(c.shown, c.program), c.want);
  }
  // Through the dialog: each Browse asks for its field's folder.
  answer_ = std::nullopt;
  InSetup(0, 1, [&] {
    setup_->PathEdt->setText(QString::fromStdString(scans + "/new"));
    setup_->PathEdit->setText(QString::fromStdString(tool));
    QTest::mouseClick(setup_->BrowsefoBtn, Qt::LeftButton);
    QTest::mouseClick(setup_->BrowseBtn, Qt::LeftButton);
  });
  ASSERT_EQ(requests_.size(), 2u);
  EXPECT_EQ(requests_[0].kind, FileDialogKind::ChooseFolder);
  EXPECT_EQ(requests_[0].startFolder, scans);
  EXPECT_EQ(requests_[1].kind, FileDialogKind::OpenProgram);
  EXPECT_EQ(requests_[1].startFolder, std::filesystem::path(tool).parent_path().string());
}

TEST_F(FormsTest, RandomEditsKeepTheMirrorsInStep) {
  editor_->FormShow();
  editor_->AskDelete = [](QWidget*, const QString&) { return true; };
  std::vector<std::string> programs;
  for (int i = 0; i < 6; ++i) programs.push_back(MakeProgram("C:\\Tools\\p" + std::to_string(i)));
  for (unsigned seed : {1u, 2u}) {
    std::mt19937 random(seed);
    for (int step = 0; step < 30; ++step) {
      const int n = ReadApNumber(ProgramIniPath());
      switch (random() % 5) {
        case 0:
        case 1:
          if (n < kMaxAddedAppEntries) {
            AddEntry(QString("N%1").arg(step), programs[random() % programs.size()]);
          }
          break;
        case 2: {
          const int row = int(random() % n);
          editor_->ApListView->setCurrentItem(editor_->ApListView->topLevelItem(row));
          main_->FSetupMode = 1;
          editor_->FEditIndex = row;
          onShow_ = [&](QDialog*) {
            setup_->DeviceEdit->setText(QString("M%1").arg(step));
            setup_->ApplyButtonClick();
          };
          editor_->RenameBtnClick();
          onShow_ = nullptr;
          break;
        }
        case 3: {
          const int row = int(random() % n);
          editor_->ApListView->setCurrentItem(editor_->ApListView->topLevelItem(row));
          editor_->ApListViewClick();
          editor_->DelBtnClick();
          break;
        }
        default:
          if (step % 3 == 0) {
            std::filesystem::remove(platform::HostPath(programs[random() % programs.size()]));
          }
          editor_->UpdateBtnClick();
          break;
      }
      SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
      ExpectMirrors();
      EXPECT_EQ(BuildLcdAppList(ProgramIniPath(), {16, 8}, 0).count,
                std::uint32_t(ReadApNumber(ProgramIniPath())));
      if (HasFailure()) return;
    }
  }
}

// A folder or a name a person gave that looks like markup is shown as written wherever the
// forms show it: the Preferences dialog's folder field's tip, the resident window's file row's
// tip (the folder its scans go to), a row's entry name (cut, with its whole name as the tip),
// and the phone book's preview of a received fax's file name.
TEST_F(FormsTest, NamesThatLookLikeMarkupAreShownAsWritten) {
  using mervo_test::AsShown;
  using mervo_test::ToolTipShown;
  const QString folder = "/home/tester/<b>bold</b> &amp; <i>scans</i>";
  InSetup(1, 0, [&] {
    setup_->PathEdt->setText(folder);
    EXPECT_EQ(ToolTipShown(setup_->PathEdt).toStdString(), folder.toStdString());
    setup_->ApplyButtonClick();
  });
  EXPECT_EQ(ToolTipShown(logo_->BtnImg2).toStdString(), folder.toStdString());

  const QString name = "<b>A rather long application name</b> for the panel";
  SetIni("2", "FName", name.toStdString() + "|2");
  SetIni("BtnNo", "5", "2");
  logo_->RefreshButtonBar();
  EXPECT_TRUE(logo_->lbl5->text().startsWith("<b>A")) << logo_->lbl5->text().toStdString();
  EXPECT_EQ(AsShown(logo_->lbl5).toStdString(), logo_->lbl5->text().toStdString());
  EXPECT_EQ(ToolTipShown(logo_->lbl5).toStdString(), name.toStdString());

  auto* book = static_cast<TPhBkForm*>(logo_->PhBkForm);
  book->FaxPathEdt->setText(folder);
  EXPECT_TRUE(book->ViewLbl->text().startsWith(folder + "/Faxin/"))
      << book->ViewLbl->text().toStdString();
  EXPECT_EQ(AsShown(book->ViewLbl).toStdString(), book->ViewLbl->text().toStdString());
}

}  // namespace
