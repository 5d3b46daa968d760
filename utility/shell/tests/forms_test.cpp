// The resident window's buttons and menus, the button bar, the application list editor and the
// Preferences dialog, driven through the forms the program creates.
#include <QTest>
#include <filesystem>
#include <fstream>
#include <random>

#include "logo_form.h"
#include "main_form.h"
#include "modal_show.h"
#include "platform/root.h"
#include "platform/system.h"
#include "program_entry.h"
#include "shell_fixture.h"
#include "win/profile.h"

namespace {

using namespace mervo;
using mervo_test::SetMachineText;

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
      for (int id : {10246, 61039, 61064, 61183, 61217, kReservedNameText}) {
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
      EXPECT_EQ(main_->FuncCombox->itemText(r).toStdString(), Ini(e, "FName")) << r;
      EXPECT_EQ(Ini(e, "FName"), CaptionOf(Ini(e, "FName")) + "|" + e);
      EXPECT_EQ(editor_->ApListView->topLevelItem(r)->text(0).toStdString(), Ini(e, "Name"));
      if (r >= 2) {
        EXPECT_EQ(editor_->PathList[r - 2].toStdString(), Ini(e, "Path")) << r;
        EXPECT_EQ(editor_->NameList[r - 2].toStdString(), CaptionOf(Ini(e, "FName"))) << r;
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
  struct State {
    int origin, config, copy;
    bool listVisible, listEnabled;
    int item;
    bool pages, apTab, copyTab, copyLabels;
    std::string caption;
  };
  struct Case {
    QAction* TLogoForm::*item;
    State want;
  };
  const std::string fileCaption = LoadUiString(61001), appCaption = LoadUiString(61070);
  const Case cases[] = {
      {&TLogoForm::ScanConfiguration,
       {9, 1, 9, true, false, 0, true, true, false, false, LoadUiString(61043)}},
      {&TLogoForm::EmailConfiguration,
       {9, 2, 9, true, false, 1, false, false, false, false, LoadUiString(61042)}},
      {&TLogoForm::FileConfiguration,
       {9, 3, 9, true, true, 0, true, true, false, false, fileCaption}},
      {&TLogoForm::pdfConfiguration,
       {1, 4, 9, true, true, 0, true, true, false, false, appCaption}},
      {&TLogoForm::ApConfiguration, {1, 5, 9, true, true, 0, true, true, false, false, appCaption}},
      {&TLogoForm::Ap2Configuration,
       {1, 6, 9, true, true, 2, true, true, false, false, appCaption}},
      {&TLogoForm::Print1Configuration,
       {1, 7, 1, false, true, 0, true, false, true, true, LoadUiString(61041)}},
      {&TLogoForm::Print2Configuration,
       {1, 7, 2, false, true, 0, true, false, true, true, LoadUiString(61041)}},
      {&TLogoForm::Print3Configuration,
       {1, 7, 4, false, true, 0, true, false, true, true, LoadUiString(61041)}},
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
    const State got{logo_->FLaunchOrigin,
                    logo_->FConfigMode,
                    logo_->FCopyMode,
                    !main_->FuncCombox->isHidden(),
                    main_->FuncCombox->isEnabled(),
                    main_->FuncCombox->currentIndex(),
                    !pages->isHidden(),
                    pages->isTabVisible(pages->indexOf(main_->ApTabSheet)),
                    pages->isTabVisible(pages->indexOf(main_->CopyTabSheet)),
                    !main_->Copylbl->isHidden() && !main_->Scalelbl->isHidden(),
                    main_->windowTitle().toStdString()};
    const State& w = c.want;
    const std::string name = (logo_->*c.item)->objectName().toStdString();
    EXPECT_EQ(got.origin, w.origin) << got.caption;
    EXPECT_EQ(got.config, w.config) << got.caption;
    EXPECT_EQ(got.copy, w.copy) << got.caption;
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
  }
  // The settings picture's menu and the picture itself open the list editor instead.
  shown_.clear();
  logo_->SetupConfiguration->trigger();
  logo_->FLaunchOrigin = 2;
  logo_->FCopyMode = 4;
  QTest::mouseClick(logo_->ScanToImgB, Qt::LeftButton);
  EXPECT_EQ(shown_, (std::vector<QDialog*>{editor_, editor_}));
  EXPECT_EQ(logo_->FLaunchOrigin, 0);
  EXPECT_EQ(logo_->FCopyMode, 0);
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
    EXPECT_EQ(logo_->FLaunchOrigin, 2);
    EXPECT_EQ(logo_->FCopyMode, 0);
    EXPECT_EQ(main_->FPreview, 1);
  }
  // The e-mail button while a mail is being sent: the warning and no job.
  main_->JobCalls.clear();
  logo_->FMailBusy = 1;
  QTest::mouseClick(logo_->BtnImg1, Qt::LeftButton);
  EXPECT_TRUE(main_->JobCalls.empty());
  EXPECT_EQ(BoxTexts(), std::vector<int>{10246});
  // Copy buttons: layout, list hidden, the job.
  main_->JobCalls.clear();
  for (QLabel* TLogoForm::*control :
       {&TLogoForm::CTo1Img, &TLogoForm::CTo2Img, &TLogoForm::CTo3Img, &TLogoForm::CTo3ImgB}) {
    main_->FuncCombox->show();
    logo_->FLaunchOrigin = 2;
    QTest::mouseClick(logo_->*control, Qt::LeftButton);
    EXPECT_TRUE(main_->FuncCombox->isHidden());
    EXPECT_EQ(logo_->FLaunchOrigin, 0);
  }
  EXPECT_EQ(main_->JobCalls, (std::vector<std::string>{"copy 1", "copy 2", "copy 4", "copy 4"}));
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
  const Step steps[] = {
      {&TLogoForm::CTo2Img, ".+..+......"}, {&TLogoForm::BkImage, "....+......"},
      {&TLogoForm::CTo1Img, ".+.+......."}, {&TLogoForm::ScanToImgB, "+..+......."},
      {&TLogoForm::BtnImg5, "..++.....+."}, {&TLogoForm::BtnImg1B, "..++..+...."},
      {&TLogoForm::BtnImg6, "..++......+"}, {&TLogoForm::CTo3Img, ".+...+....+"},
      {&TLogoForm::BtnImg2, "..+..+.+..."}, {&TLogoForm::BkImage, ".....+.+..."},
  };
  for (const Step& s : steps) {
    QLabel* control = logo_->*s.control;
    QMouseEvent move(QEvent::MouseMove, QPointF(2, 2), control->mapToGlobal(QPointF(2, 2)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(control, &move);
    EXPECT_EQ(visible(), s.want) << control->geometry().x() << "," << control->geometry().y();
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

}  // namespace
