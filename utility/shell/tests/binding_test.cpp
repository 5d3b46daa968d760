// The engine binding through the resident window, with test engines in their variants.
#include <QCoreApplication>
#include <QTimer>
#include <QWindow>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "button_report.h"
#include "logo_form.h"
#include "message_presenter.h"
#include "modal_show.h"
#include "settings_form.h"
#include "status_form.h"
#include "program_entry.h"
#include "shell_fixture.h"
#include "platform/user.h"
#include "win/shellapi.h"
#include "win/winuser.h"
#include "text_ids.h"

namespace {

using namespace mervo;
using mervo_test::SetMachineText;

class BindingTest : public mervo_test::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    log_ = scratch_ + "/engine.log";
    setenv("MERVO_TEST_ENGINE_LOG", log_.c_str(), 1);
    unsetenv("MERVO_TEST_ENGINE_FAIL");
    unsetenv("MERVO_TEST_ENGINE_FLAGS");
  }
  void TearDown() override {
    forms_.reset();
    unsetenv("MERVO_TEST_ENGINE_LOG");
    unsetenv("MERVO_TEST_ENGINE_FAIL");
    ShellTest::TearDown();
  }
  std::vector<std::string> Calls() {
    std::ifstream in(log_);
    std::vector<std::string> calls;
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    return calls;
  }
  TLogoForm* Start() {
    forms_ = CreateForms({});
    return forms_->logo.get();
  }
  std::string log_;
  std::unique_ptr<Forms> forms_;
};

TEST_F(BindingTest, VariantsConnectOrNot) {
  struct Case {
    const char* name;
    const char* engine;
    const char* fail;
    int connected;
    int bound;
    const char* tray;
    std::string box;  // shown when a job connects with errors to show
  } cases[] = {
      {"24 names", MERVO_ENGINE_FULL, nullptr, 1, 24, "Scanner Online", ""},
      {"no ReadFaxImage", MERVO_ENGINE_NOFAX, nullptr, 1, 23, "Scanner Online", ""},
      {"no InitializeScanner", MERVO_ENGINE_NOINIT, nullptr, 0, 0, "Scanner Offline", ""},
      {"unplugged: 129", MERVO_ENGINE_FULL, "129", 0, 0, "Scanner Offline",
       LoadUiString(text::kScannerNotStarted)},
      {"not started: 123", MERVO_ENGINE_FULL, "123", 0, 0, "Scanner Offline",
       "Error code:123 " + LoadUiString(text::kScannerNotStarted)},
      {"no engine", "/nonexistent/libnothing.so", nullptr, 0, 0, "Connect Scanner",
       LoadUiString(text::kScannerNotStarted)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetMachineText("DLLPATH", c.engine);
    if (c.fail)
      setenv("MERVO_TEST_ENGINE_FAIL", c.fail, 1);
    else
      unsetenv("MERVO_TEST_ENGINE_FAIL");
    boxes_.clear();
    TLogoForm* logo = Start();
    EXPECT_EQ(logo->FConnected.load(), c.connected);
    EXPECT_EQ(logo->Api.BoundCount(), c.bound);
    EXPECT_EQ(logo->ConnectText().toStdString(), c.tray);
    EXPECT_TRUE(boxes_.empty());  // start-up never shows a connect error
    EXPECT_EQ(logo->FConnectPending, 1);
    if (c.connected) {
      EXPECT_EQ(std::string(logo->FModelName), "MODEL-NAME-FILLS-24-BYTE");  // not 27
      EXPECT_EQ(logo->FFaxModel, 1);
      EXPECT_EQ(logo->FAbility.FlatbedMaxWidth, 2550);
      EXPECT_EQ(logo->FAbility.Reserved2 & 1u, 1u);
    }
    // A job connects with errors to show.
    logo->FReportConnectErrors = 1;
    EXPECT_EQ(logo->ConnectScanner(true), c.connected);
    if (c.box.empty()) {
      EXPECT_TRUE(boxes_.empty());
    } else {
      ASSERT_EQ(boxes_.size(), 1u);
      EXPECT_EQ(boxes_[0].text, c.box);
      EXPECT_EQ(boxes_[0].style, kStyleError);
    }
    forms_.reset();
  }
}

TEST_F(BindingTest, RootOfAnotherUserLoadsNoEngine) {
  // MFP_ROOT at a folder another user owns: their hive's DLLPATH must not pick the library
  // this user's utility runs.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the root away";
  SetMachineText("DLLPATH", MERVO_ENGINE_FULL);
  const std::string root = scratch_ + "/root";
  ASSERT_EQ(chown(root.c_str(), 65534, 65534), 0);
  testing::internal::CaptureStderr();
  TLogoForm* logo = Start();
  const std::string told = testing::internal::GetCapturedStderr();
  EXPECT_EQ(logo->FDriverModule.load(), nullptr);
  EXPECT_EQ(logo->FConnected.load(), 0);
  EXPECT_TRUE(Calls().empty());
  EXPECT_NE(told.find(root + ": the root folder belongs to another user"), std::string::npos)
      << told;
  forms_.reset();
  ASSERT_EQ(chown(root.c_str(), 0, 0), 0);  // the user's own again: the engine loads
  logo = Start();
  EXPECT_EQ(logo->FConnected.load(), 1);
}

TEST_F(BindingTest, TerminateDriverBeforeEveryUnload) {
  SetMachineText("DLLPATH", MERVO_ENGINE_FULL);
  setenv("MERVO_TEST_ENGINE_FLAGS", "0x1B", 1);
  TLogoForm* logo = Start();
  EXPECT_EQ(logo->FFaxModel, 0);  // only byte 1 = 0x1F has fax
  EXPECT_FALSE(logo->FaxImage->isVisibleTo(logo));
  ASSERT_EQ(logo->ConnectScanner(false), 1);  // connecting while connected unloads first
  // The system asks to change the hardware configuration: WM_DEVICECHANGE 0x17 is posted to the
  // resident window and unloads the engine.
  EXPECT_GE(platform::user::BroadcastDeviceChange(DBT_QUERYCHANGECONFIG, 0), 1);
  QCoreApplication::processEvents();
  EXPECT_EQ(logo->FConnected.load(), 0);
  EXPECT_EQ(logo->FDriverModule.load(), nullptr);
  logo->HandleShellMessage(WM_DEVICECHANGE, DBT_QUERYCHANGECONFIG, 0);  // nothing loaded: nothing
  const std::vector<std::string> want = {
      "InitializeDriver", "InitializeScanner", "TerminateDriver", "unload",
      "InitializeDriver", "InitializeScanner", "TerminateDriver", "unload"};
  EXPECT_EQ(Calls(), want);
  // After unloading no entry point is called: the wrappers answer 0.
  EXPECT_EQ(logo->Api.SendApplistKey(), 0);
}

TEST_F(BindingTest, ShellMessagesDuringDeviceWorkWaitForIt) {
  SetMachineText("DLLPATH", MERVO_ENGINE_FULL);
  TLogoForm* logo = Start();
  bool engineLoadedInside = false;
  logo->RunArrivingWork([&] {
    // 0x17 and Exit arrive while a report is being handled.
    logo->HandleShellMessage(WM_DEVICECHANGE, DBT_QUERYCHANGECONFIG, 0);
    logo->Exit1Click();
    engineLoadedInside = logo->FDriverModule.load() != nullptr;
    EXPECT_FALSE(logo->ExitRequested());
  });
  EXPECT_TRUE(engineLoadedInside);
  EXPECT_TRUE(logo->ExitRequested());
  EXPECT_EQ(logo->FDriverModule.load(), nullptr);
  // A device-change with a zero LParam does not end the program; device command 0 does.
  forms_.reset();
  SetMachineText("DLLPATH", MERVO_ENGINE_FULL);
  logo = Start();
  logo->HandleShellMessage(WM_DEVICECHANGE, 0x8000, 0);
  EXPECT_FALSE(logo->ExitRequested());
  logo->HandleShellMessage(0x0BD0, 0, 5);
  EXPECT_FALSE(logo->ExitRequested());
  logo->HandleShellMessage(0x0BD0, 0, 0);
  EXPECT_TRUE(logo->ExitRequested());
}

TEST_F(BindingTest, ShowAndCloseOfTheResidentWindow) {
  SetMachineText("DLLPATH", MERVO_ENGINE_FULL);
  TLogoForm* logo = Start();
  logo->show();  // the first show starts the thread and hides after a second
  EXPECT_EQ(logo->FConnectPending, 0);
  EXPECT_EQ(logo->FThreadRunning.load(), 1);
  EXPECT_EQ(logo->FFaxNotify, 1);
  // The default list's fax settings: prefix and the scan folder in the user's documents.
  EXPECT_EQ(logo->FFaxPrefix, "KZFax");
  char documents[MAX_PATH] = {};
  ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, documents, CSIDL_PERSONAL, FALSE));
  // Shown as the host folder it stands for.
  EXPECT_EQ(logo->BtnImg2->toolTip().toStdString(),
            platform::HostPath(std::string(documents) + "\\Mervo"));
  TPollingThread* thread = logo->PollingThread();
  // A job window keeps FJobRunning through a later show.
  logo->FJobRunning = 1;
  {
    TStatusForm job;
    logo->hide();
    logo->show();
    EXPECT_EQ(logo->FJobRunning.load(), 1);
  }
  logo->hide();
  logo->show();
  EXPECT_EQ(logo->FJobRunning.load(), 0);
  EXPECT_EQ(logo->PollingThread(), thread);  // no second thread
  // Closing hides to the tray and sends the list key.
  logo->close();
  EXPECT_FALSE(logo->isVisible());
  EXPECT_EQ(Calls().back(), "SendApplistKey");
  // Restoring the border icons keeps a visible window visible.
  logo->RestoreFromTray();
  logo->setWindowFlags(logo->windowFlags() | Qt::WindowMinimizeButtonHint);
  logo->show();
  ShowDeviceMessage(forms_->main.get(), DeviceCode{0}, TextId{text::kFinishTheEmailFirst}, false,
                    MessageKind::Warning);
  EXPECT_TRUE(logo->isVisible());
  EXPECT_EQ(logo->windowFlags(), logo->SavedBorderIcons);
  logo->Exit1Click();
  EXPECT_EQ(logo->FThreadRunning.load(), 0);
}

// A desktop without a system tray: nothing to hide to, so the window stays where the person
// sees it. Closing it minimises it, and the closed window stands for the tray: it is not
// iconic to a second start (`Mervo 0` ends the program), and a show command brings it back.
TEST_F(BindingTest, WithoutASystemTrayTheWindowStaysShown) {
  SetSystemTrayForTests(false);
  SetMachineText("DLLPATH", MERVO_ENGINE_FULL);
  TLogoForm* logo = Start();
  logo->show();
  logo->Timer1Timer();  // the hide a second after the first show
  EXPECT_TRUE(logo->isVisible());
  EXPECT_FALSE(logo->Timer1->isActive());
  logo->HideToTray();  // as a job's end does
  EXPECT_TRUE(logo->isVisible());
  logo->close();
  EXPECT_TRUE(logo->isMinimized());
  EXPECT_FALSE(IsIconic(logo->Handle()));
  EXPECT_FALSE(IsWindowVisible(logo->Handle()));
  EXPECT_EQ(Calls().back(), "SendApplistKey");
  // A second start's show brings the closed window back whole; a window the person minimised
  // is iconic and comes back the same way.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ShowWindow(logo->Handle(), SW_SHOW);
    QCoreApplication::processEvents();
    EXPECT_TRUE(logo->isVisible());
    EXPECT_FALSE(logo->isMinimized());
    EXPECT_FALSE(IsIconic(logo->Handle()));
    EXPECT_TRUE(IsWindowVisible(logo->Handle()));
    logo->showMinimized();
    EXPECT_TRUE(IsIconic(logo->Handle()));
  }
  // A tray that appears later is used.
  logo->RestoreFromTray();
  SetSystemTrayForTests(true);
  logo->close();
  EXPECT_FALSE(logo->isVisible());
  logo->Exit1Click();
}

// The hide a second after the start leaves the window shown while a job runs, and once a person
// showed it (the tray's Show, a second start).
TEST_F(BindingTest, TheStartsHideGivesWayToAJobAndToAShow) {
  SetMachineText("DLLPATH", MERVO_ENGINE_FULL);
  TLogoForm* logo = Start();
  logo->show();
  EXPECT_TRUE(logo->Timer1->isActive());
  {
    TStatusForm job;
    logo->Timer1Timer();
    EXPECT_TRUE(logo->isVisible());
    EXPECT_FALSE(logo->Timer1->isActive());
  }
  for (const auto& show : std::vector<std::function<void()>>{[&] { logo->ShowWindow1Click(); },
                                                             [&] {
                                                               ShowWindow(logo->Handle(), SW_SHOW);
                                                               QCoreApplication::processEvents();
                                                             }}) {
    logo->Timer1->start();
    show();
    EXPECT_FALSE(logo->Timer1->isActive());
    EXPECT_TRUE(logo->isVisible());
  }
  // With neither, it hides.
  logo->Timer1Timer();
  EXPECT_FALSE(logo->isVisible());
  logo->Exit1Click();
}

TEST_F(BindingTest, MainFormCommandsAndRefusals) {
  SetMachineText("DLLPATH", MERVO_ENGINE_FULL);
  // Paint installed: the default list holds three entries.
  const std::string paint = platform::HostPath("C:\\Windows\\System32\\mspaint.exe");
  std::filesystem::create_directories(std::filesystem::path(paint).parent_path());
  std::ofstream(paint) << "paint";
  TLogoForm* logo = Start();
  TMainForm* main = forms_->main.get();
  main->FormShow();  // fills the list
  ASSERT_EQ(main->FuncCombox->count(), 3);
  main->HandleDeviceCommand(2, dcScanToEntry);
  {
    TStatusForm job;
    main->HandleDeviceCommand(1, dcScanToEntry);
    main->HandleDeviceCommand(0, dcCancelJob);
    EXPECT_EQ(job.FCancelled, 1);
  }
  logo->FFaxNotify = 1;
  main->HandleDeviceCommand(1, dcFaxSentNotice);
  EXPECT_EQ(logo->CoolTrayIcon1->LastBalloonText().toStdString(), "Fax pages sent.");
  logo->FFaxNotify = 0;
  main->HandleDeviceCommand(1, dcFaxReceivedNotice);
  EXPECT_EQ(logo->CoolTrayIcon1->LastBalloonText().toStdString(), "Fax pages sent.");
  const std::vector<std::string> want = {"scan-to 2", "refused scan-to 1", "cancel"};
  EXPECT_EQ(main->JobCalls, want);
}

// A form shown modally is modal to the window that opened it, not to the whole program: the
// tray icon, a window of its own, keeps its menu (Show, Hide, Exit) while the list editor or
// Preferences is open.
TEST_F(BindingTest, FormsAreModalToTheWindowThatOpensThem) {
  SetMachineText("DLLPATH", MERVO_ENGINE_FULL);
  TLogoForm* logo = Start();
  logo->show();
  QDialog* editor = logo->EditApForm;
  QDialog* setup = logo->SetupForm;
  struct Seen {
    Qt::WindowModality modality = Qt::NonModal;
    QWindow* owner = nullptr;
  } seenEditor, seenSetup;
  const auto seen = [](QDialog* form) {
    return Seen{form->windowModality(), form->windowHandle()->transientParent()};
  };
  QTimer::singleShot(0, [&] {
    seenEditor = seen(editor);
    QTimer::singleShot(0, [&] {
      seenSetup = seen(setup);
      setup->reject();
    });
    ShowModal(setup);  // opened from the editor, the form shown modally then
    editor->reject();
  });
  ShowModal(editor);
  EXPECT_EQ(seenEditor.modality, Qt::WindowModal);
  EXPECT_EQ(seenEditor.owner, logo->windowHandle());
  EXPECT_EQ(seenSetup.modality, Qt::WindowModal);
  EXPECT_EQ(seenSetup.owner, editor->windowHandle());
  logo->Exit1Click();
}

// The trace keeps every box and question a person answers, not only those of an unattended run.
TEST_F(BindingTest, EveryBoxAPersonAnswersIsTraced) {
  const std::string trace = scratch_ + "/mervo.trace";
  setenv("MERVO_TRACE", trace.c_str(), 1);
  unsetenv("MERVO_ANSWER");
  SetPresenter(nullptr);  // the window system's boxes
  // The person answers each box as it opens (OK, and No to the question).
  QTimer::singleShot(0, [] { AnswerOpenBoxes(); });
  ShowDeviceMessage(nullptr, DeviceCode{0}, TextId{text::kFinishTheEmailFirst}, false,
                    MessageKind::Warning);
  QTimer::singleShot(0, [] { AnswerOpenBoxes(); });
  EXPECT_FALSE(AskWarningQuestion(nullptr, "Mervo", "Delete it?"));
  unsetenv("MERVO_TRACE");
  std::ifstream in(trace);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  EXPECT_EQ(lines, (std::vector<std::string>{"box Please finish the e-mail first.",
                                             "ask Delete it?", "answer Delete it? no"}));
}

TEST_F(BindingTest, ExceptionInAHandlerIsShownAndTheLoopGoesOn) {
  struct Thrower : QObject {
    bool event(QEvent*) override { throw std::runtime_error("handler failed"); }
  } thrower;
  QEvent event(QEvent::User);
  EXPECT_FALSE(
      DeliverShowingExceptions([&] { return QCoreApplication::sendEvent(&thrower, &event); }));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "handler failed");
  EXPECT_EQ(boxes_[0].style, kStyleError);
  EXPECT_TRUE(DeliverShowingExceptions([] { return true; }));
}

}  // namespace
