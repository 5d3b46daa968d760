// The progress window on a desktop of two monitors side by side, as a desktop with two outputs
// shows them to programs (RandR): a 1024x768 one at the left, the primary, and a 1280x1024 one
// right of it, with a real window manager (openbox). Where the window opens the first time, and
// where it is shown again for the next page.
#include <QCursor>
#include <QScreen>
#include <QTest>
#include <memory>

#include "message_presenter.h"
#include "platform/clock.h"
#include "shell_fixture.h"
#include "status_form.h"
#include "x_session.h"

namespace {

using namespace mervo;
using mervo_test::XSession;

XSession* gX = nullptr;
const QRect kLeft(0, 0, 1024, 768);
const QRect kRight(1024, 0, 1280, 1024);

std::string Text(const QRect& r) {
  return std::to_string(r.width()) + "x" + std::to_string(r.height()) + " at " +
         std::to_string(r.x()) + "," + std::to_string(r.y());
}

class ProgressPlacementTest : public mervo_test::ShellTest {
 protected:
  static void SetUpTestSuite() {
    gX = new XSession;
    if (!gX->Start(true, {kLeft, kRight})) return;
    MakeApplicationOn(*gX, "mervo_monitor_tests");
    WatchShownWindows();  // as the program does once its application object is made
  }
  static void TearDownTestSuite() {
    delete qApp;
    delete gX;
    gX = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(qApp && QGuiApplication::platformName() == "xcb") << gX->Error();
    ShellTest::SetUp();
  }
  // Runs the events until `done` holds (or a generous time has passed); whether it holds.
  static bool Until(const std::function<bool()>& done) {
    const platform::Deadline deadline = platform::Deadline::After(20000);
    while (!done() && !deadline.Passed())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
  }
  // Shows `window` and waits until the window manager has framed it where it is; its frame.
  static QRect Shown(QWidget& window) {
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window))
        << window.windowTitle().toStdString() << " viewable "
        << gX->Viewable(static_cast<std::uint32_t>(window.winId())) << " "
        << Text(gX->FrameOnScreen(static_cast<std::uint32_t>(window.winId()))) << " exposed "
        << window.windowHandle()->isExposed() << " visible " << window.isVisible();
    return Framed(window);
  }
  // Waits until the window manager has framed the shown `window` where it is; its frame.
  static QRect Framed(QWidget& window) {
    const auto id = static_cast<std::uint32_t>(window.winId());
    QRect frame;
    Until([&] {
      const QRect now = gX->FrameOnScreen(id);
      const bool settled = gX->Viewable(id) && now.isValid() && now != QRect(0, 0, 0, 0) &&
                           now == frame && now.size() != window.size();
      frame = now;
      return settled;
    });
    return frame;
  }
};

// The program's window the person was last in is on the right monitor; the progress window's
// owner, the settings form, was shown once on the left one and is hidden (as in the program,
// which shows and closes it at its start), and the pointer rests on the left monitor. The
// progress window opens on the right monitor, centred on the program's window, not centred on
// its hidden owner. Moved by the person (through the window manager) and hidden between pages,
// it is shown again where it was moved.
TEST_F(ProgressPlacementTest, OpensOnTheMonitorOfTheWindowLastInAndStaysWhereMoved) {
  ASSERT_EQ(QGuiApplication::screens().size(), 2);
  ASSERT_EQ(QGuiApplication::screenAt(QPoint(1500, 300))->geometry(), kRight);
  QWidget owner;
  owner.setWindowTitle("Settings");
  owner.setGeometry(100, 100, 400, 300);
  Shown(owner);
  owner.hide();
  QWidget program;
  program.setWindowTitle("Mervo");
  program.setGeometry(1500, 300, 577, 441);
  const QRect programFrame = Shown(program);
  ASSERT_TRUE(kRight.contains(programFrame)) << Text(programFrame);
  QCursor::setPos(200, 200);

  TStatusForm status(&owner);
  const QRect opened = Shown(status);
  EXPECT_TRUE(kRight.contains(opened)) << Text(opened);
  EXPECT_LE((opened.center() - programFrame.center()).manhattanLength(), 4)
      << Text(opened) << ", the program's window " << Text(programFrame);

  const QPoint moved(1100, 620);
  const auto id = static_cast<std::uint32_t>(status.winId());
  gX->MoveFrame(id, moved);
  ASSERT_TRUE(Until([&] { return gX->FrameOnScreen(id).topLeft() == moved; }))
      << Text(gX->FrameOnScreen(id));
  Until([&] { return status.frameGeometry().topLeft() == moved; });
  status.hide();
  QCoreApplication::processEvents();
  status.ShowPainted();
  const QRect again = Framed(status);
  EXPECT_EQ(again.topLeft(), moved) << Text(again);
}

}  // namespace
