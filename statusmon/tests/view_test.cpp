// Dialog 102 on screen (offscreen platform): the text a person reads, Continue only where it
// helps, and a click on the Continue widget is what the language monitor's gate reads.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "statusmon/monitor.h"
#include "test_root.h"
#include "view.h"

namespace {

class Dialog102 : public DriverRoot {
 protected:
  void SetUp() override {
    DriverRoot::SetUp();
    monitor_ = std::make_unique<sm::Monitor>();
    view_ = std::make_unique<platform::user::qt::View>();
  }
  void TearDown() override {
    // The dialog goes before the view that shows it.
    monitor_->CloseSM(0, true);
    view_->Pump(0);
    view_.reset();
    monitor_.reset();
    DriverRoot::TearDown();
  }
  void Report(long lastMsg, int status) {
    const char* ini = monitor_->SharedIniPath().c_str();
    WritePrivateProfileStringA("Printer Information", "Message", "1027", ini);
    WritePrivateProfileStringA("Printer Information", "LastMsg", std::to_string(lastMsg).c_str(),
                               ini);
    WritePrivateProfileStringA("Printer Information", "Status", std::to_string(status).c_str(),
                               ini);
    monitor_->Tick();
    view_->Pump(0);
  }
  template <typename W>
  W* Widget(int id) {
    return qobject_cast<W*>(view_->ControlWidget(monitor_->Dialog(), id));
  }
  std::unique_ptr<sm::Monitor> monitor_;
  std::unique_ptr<platform::user::qt::View> view_;
};

TEST_F(Dialog102, ContinueIsOnScreenOnlyForMismatchAndManualDuplex) {
  struct Row {
    int status;
    const char* text;
    bool canContinue;
  } rows[] = {{32, "Paper Empty.", false},
              {33, "Paper Jam.", false},
              {35, "Paper Mismatch.", true},
              {80, "Manual duplex middle.", true}};
  long last = 1;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.status);
    Report(++last, r.status);
    ASSERT_NE(monitor_->Dialog(), nullptr);
    QWidget* window = view_->WidgetOf(monitor_->Dialog());
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    auto* text = Widget<QLabel>(sm::kIdText);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text().toStdString(), r.text);
    auto* cont = Widget<QPushButton>(sm::kIdContinue);
    auto* del = Widget<QPushButton>(sm::kIdDelete);
    ASSERT_NE(cont, nullptr);
    ASSERT_NE(del, nullptr);
    EXPECT_TRUE(del->isVisible());
    EXPECT_EQ(cont->isVisible(), r.canContinue);
  }
  // The person presses Continue: the key the gate reads is set and the dialog goes.
  QTest::mouseClick(Widget<QPushButton>(sm::kIdContinue), Qt::LeftButton);
  view_->Pump(0);
  EXPECT_EQ(GetPrivateProfileIntA("Printer Information", "ContinuePrint", 0,
                                  monitor_->SharedIniPath().c_str()),
            1u);
  EXPECT_EQ(monitor_->Dialog(), nullptr);
}

// A status text is shown as written, also one of the texts file that looks like markup: a
// static control never reads its text as markup.
TEST_F(Dialog102, AStatusTextIsShownAsWritten) {
  char ini[MAX_PATH];
  ASSERT_TRUE(kzGetPathName(ini, sizeof ini, KZ_DIR_KEEP | KZ_DIR_SYSTEM | KZ_FILE_SM_INI));
  const std::string text = "<b>Tray 1</b> & <i>tray 2</i> are empty.";
  ASSERT_TRUE(WritePrivateProfileStringA("string", "msg008", text.c_str(), ini));
  monitor_ = std::make_unique<sm::Monitor>();  // reads the texts file where it is made
  Report(2, 32);
  auto* label = Widget<QLabel>(sm::kIdText);
  ASSERT_NE(label, nullptr);
  ASSERT_EQ(label->text().toStdString(), text);
  // What it shows, by Qt's rule: a text that looks like markup is read as markup unless the
  // label shows plain text.
  const bool markup = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
  EXPECT_FALSE(markup);
}

// Return presses the button the status focuses: Continue wherever it is offered, whether the
// dialog is new or already showed another status (the button was hidden until then), Delete
// everywhere else. Continue writes the key the gate reads; Delete leaves it alone.
TEST_F(Dialog102, ReturnPressesTheButtonTheStatusFocuses) {
  struct Row {
    std::vector<int> statuses;
    int focused;
  } rows[] = {{{80}, sm::kIdContinue},     {{32, 80}, sm::kIdContinue}, {{35}, sm::kIdContinue},
              {{33, 35}, sm::kIdContinue}, {{80, 35}, sm::kIdContinue}, {{32}, sm::kIdDelete},
              {{80, 32}, sm::kIdDelete},   {{35, 33}, sm::kIdDelete}};
  const char* ini = monitor_->SharedIniPath().c_str();
  long last = 1;
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r.statuses));
    WritePrivateProfileStringA("Printer Information", "ContinuePrint", "0", ini);
    for (int status : r.statuses) Report(++last, status);
    ASSERT_NE(monitor_->Dialog(), nullptr);
    QWidget* window = view_->WidgetOf(monitor_->Dialog());
    ASSERT_NE(window, nullptr);
    auto* expected = Widget<QPushButton>(r.focused);
    ASSERT_NE(expected, nullptr);
    QWidget* focus = window->focusWidget();
    ASSERT_EQ(focus, expected) << (focus ? focus->objectName().toStdString() : "no focus");
    ASSERT_TRUE(focus->isVisible());
    QTest::keyClick(focus, Qt::Key_Return);
    view_->Pump(0);
    EXPECT_EQ(GetPrivateProfileIntA("Printer Information", "ContinuePrint", 0, ini),
              r.focused == sm::kIdContinue ? 1u : 0u);
    EXPECT_EQ(monitor_->Dialog(), nullptr);
    monitor_->CloseSM(0, true);  // forgets the pair Continue leaves shown
    view_->Pump(0);
  }
}

// The monitor's loop waits in Pump between its ticks. When the process runs late, the wait's
// time can be over before the wait itself began (here an event handled inside it waits longer
// than it); the loop must still come back.
TEST_F(Dialog102, WaitComesBackWhenItsTimeWasOverBeforeItBegan) {
  bool handled = false;
  QTimer::singleShot(0, [&] {
    view_->Pump(60);
    handled = true;
  });
  // A wait that never comes back would hang the test instead of failing it.
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [] {
    std::fprintf(stderr, "Pump did not come back\n");
    std::_Exit(1);
  });
  watchdog.start(30000);
  const std::uint64_t before = platform::NowMs();
  view_->Pump(10);
  watchdog.stop();
  EXPECT_TRUE(handled);
  EXPECT_GE(platform::NowMs() - before, 60u);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 8));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
