// The job's windows as a person sees them: Qt on an X display of the test's own with a real
// window manager (XSession), a scan-to job against the simulated MFP, and the window manager's
// own answers read from outside: the stacking order, the window with the focus, the owner of a
// box, and the pixels of the progress window while the job waits on the device.
#include <QAbstractButton>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QPointer>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "button_report.h"
#include "devsim/catalogue.h"
#include "devsim/memory.h"
#include "devsim/scan_commands.h"
#include "logo_form.h"
#include "platform/clock.h"
#include "platform/root.h"
#include "platform/shell.h"
#include "platform/system.h"
#include "platform/usbscan.h"
#include "program_entry.h"
#include "settings_form.h"
#include "shell_fixture.h"
#include "status_form.h"
#include "testsupport/run_program.h"
#include "text_ids.h"
#include "win/profile.h"
#include "win/winuser.h"
#include "x_session.h"

namespace {

using namespace mervo;
using mervo_test::SetMachineText;
using mervo_test::XSession;

XSession* gX = nullptr;

// Where the pictures of the screen go, for a person to look at ("" none).
std::string PictureFolder() {
  const char* tmp = std::getenv("MFP_TEST_TMP");
  if (!tmp) return {};
  const std::string folder = std::string(tmp) + "/window-stack";
  std::filesystem::create_directories(folder);
  return folder;
}

// What the window manager said while a box was up.
struct BoxSeen {
  std::string text;
  std::uint32_t box = 0;
  std::uint32_t progress = 0;  // the progress window (0: none exists)
  bool progressViewable = false;
  std::vector<std::uint32_t> stacking;
  std::uint32_t active = 0;
  std::uint32_t owner = 0;  // the window the box is transient for
  long Index(std::uint32_t window) const {
    const auto at = std::find(stacking.begin(), stacking.end(), window);
    return at == stacking.end() ? -1 : static_cast<long>(at - stacking.begin());
  }
};

// One frame of the progress window grabbed from the screen while the job waited on the device.
struct FrameSeen {
  std::string command;
  bool viewable = false;
  QImage image;
};

// Watches the job's windows: every message box that opens is looked at once the window manager
// has it in its stack with the focus (or after a time limit), then answered; the progress
// window shown is remembered for the device's side.
class WindowWatch : public QObject {
 public:
  explicit WindowWatch(std::vector<QMessageBox::StandardButton> answers)
      : answers_(std::move(answers)) {}
  std::vector<BoxSeen> boxes;
  std::atomic<std::uint32_t> progress{0};
  // Done with a box once it is looked at, in place of pressing its answer.
  std::function<void(QMessageBox*)> instead;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show) return false;
    if (watched == JobWindow()) {
      progress = static_cast<std::uint32_t>(JobWindow()->winId());
    } else if (auto* box = qobject_cast<QMessageBox*>(watched)) {
      QPointer<QMessageBox> open(box);
      const platform::Deadline deadline = platform::Deadline::After(kSettleMs);
      auto* poll = new QTimer(box);
      QObject::connect(poll, &QTimer::timeout, box, [this, open, deadline, poll] {
        if (!open) return;
        const auto id = static_cast<std::uint32_t>(open->winId());
        const auto stacking = gX->Stacking();
        const bool managed = std::find(stacking.begin(), stacking.end(), id) != stacking.end();
        if (!(managed && gX->ActiveWindow() == id) && !deadline.Passed()) return;
        poll->stop();
        Look(open);
      });
      poll->start(10);
    }
    return false;
  }

 private:
  static constexpr std::uint64_t kSettleMs = 40000;

  void Look(QMessageBox* box) {
    BoxSeen seen;
    seen.text = box->text().toStdString();
    seen.box = static_cast<std::uint32_t>(box->winId());
    if (TStatusForm* status = JobWindow()) {
      seen.progress = static_cast<std::uint32_t>(status->winId());
      seen.progressViewable = gX->Viewable(seen.progress);
    }
    seen.stacking = gX->Stacking();
    seen.active = gX->ActiveWindow();
    seen.owner = gX->TransientFor(seen.box);
    if (const std::string folder = PictureFolder(); !folder.empty()) {
      gX->Screen().save(QString::fromStdString(folder + "/box-" + std::to_string(boxes.size()) +
                                               "-" + std::to_string(seen.box) + ".png"));
    }
    boxes.push_back(seen);
    if (instead) {
      instead(box);
      return;
    }
    const QMessageBox::StandardButton answer =
        answers_.empty() ? QMessageBox::Ok : answers_.front();
    if (!answers_.empty()) answers_.erase(answers_.begin());
    // Pressed as a person would: the question asks the box which button was clicked.
    if (QAbstractButton* button = box->button(answer)) {
      button->click();
    } else {
      box->done(answer);
    }
  }

  std::vector<QMessageBox::StandardButton> answers_;
};

class WindowStackTest : public mervo_test::ShellTest {
 protected:
  static void SetUpTestSuite() {
    gX = new XSession;
    if (!gX->Start()) return;
    // Qt draws on that display: the application is made here, before the fixture's.
    MakeApplicationOn(*gX, "mervo_window_tests");
  }
  static void TearDownTestSuite() {
    delete qApp;
    delete gX;
    gX = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(qApp && QGuiApplication::platformName() == "xcb") << gX->Error();
    ShellTest::SetUp();
    // The real boxes, answered by the watch.
    SetPresenter(nullptr);
    unsetenv("MERVO_ANSWER");
    static HMODULE pinned = LoadLibraryA(MARLO_PATH);
    ASSERT_NE(pinned, nullptr);
    platform::SetClockScale(4);
    platform::shell::SetLaunchRecorder(
        [](const std::vector<std::string>&, const std::string&) { return 0; });
    // A product with a document feeder, left empty: each page comes from the flatbed and is
    // followed by the question.
    for (std::uint16_t id : devsim::CatalogueProducts()) {
      device_ = devsim::MakeCatalogueDevice(id);
      if (device_->State().inquiry[62] & 0x74) break;
    }
    {
      auto lock = device_->Lock();
      device_->Extension<devsim::MemoryState>().accessories[0] = 1;
      devsim::ScanStateOf(*device_).sheets = 0;
    }
    server_ = std::make_unique<platform::usbscan::SocketServer>(0, device_);
    ASSERT_TRUE(server_->Start());
    SetMachineText("DLLPATH", MARLO_PATH);
    forms_ = CreateForms({});
    logo_ = forms_->logo.get();
    main_ = forms_->main.get();
    ASSERT_EQ(logo_->FConnected.load(), 1);
    logo_->FConnectPending = 0;
    logo_->show();
    logo_->HideToTray();
    main_->FormShow();
    // Entry 0: a small grey page saved as BMP.
    const std::string ini = ProgramIniPath();
    WritePrivateProfileStringA("0", "DName", "Target0", ini.c_str());
    for (const auto& [key, value] : std::map<std::string, std::string>{
             {"ImageType", "1"}, {"ScanSize", "4"}, {"Resolution", "0"}, {"File", "1"}})
      WritePrivateProfileStringA("Target0", key.c_str(), value.c_str(), ini.c_str());
  }
  void TearDown() override {
    platform::ResetDiskFreeSpace();
    platform::shell::SetLaunchRecorder(nullptr);
    if (forms_) {
      forms_->logo->Exit1Click();
      forms_.reset();
    }
    if (server_) server_->Stop();
    ShellTest::TearDown();
  }
  void Run(WindowWatch& watch) {
    qApp->installEventFilter(&watch);
    main_->FuncCombox->setCurrentIndex(0);
    main_->RunScanToJob();
    qApp->removeEventFilter(&watch);
  }
  std::shared_ptr<devsim::Device> device_;
  std::unique_ptr<platform::usbscan::SocketServer> server_;
  std::unique_ptr<Forms> forms_;
  TLogoForm* logo_ = nullptr;
  TMainForm* main_ = nullptr;
};

TEST_F(WindowStackTest, EveryBoxOfAJobIsAboveTheProgressWindowWithTheFocus) {
  enum class Cause { NoPaper, DiskFull, ReadFault, Cancel };
  struct Case {
    const char* name;
    Cause cause;
    std::string text;  // the box's text, or its start
  } const cases[] = {
      // The progress window is closed before the question (and shown again for a next page).
      {"the question: no paper in the feeder", Cause::NoPaper,
       LoadUiString(text::kNoPaperContinueFromFlatbed)},
      // The progress window is still kept on top.
      {"not enough disk space", Cause::DiskFull, LoadUiString(text::kNotEnoughDiskSpace)},
      {"a scan error mid-page", Cause::ReadFault, LoadUiString(text::kErrorCode) + ":"},
      {"cancelled from the device", Cause::Cancel, LoadUiString(text::kCancelledByUser)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.cause == Cause::DiskFull) platform::SetDiskFreeSpace(64 * 1024);
    if (c.cause == Cause::ReadFault) {
      auto lock = device_->Lock();
      devsim::ScanStateOf(*device_).pageFaults.push_back(devsim::PageFault{40});
    }
    if (c.cause == Cause::Cancel) PostMessageA(main_->Handle(), WM_DEVICE_COMMAND, 0, dcCancelJob);
    WindowWatch watch({QMessageBox::No});
    Run(watch);
    platform::ResetDiskFreeSpace();
    ASSERT_EQ(watch.boxes.size(), 1u);
    const BoxSeen& seen = watch.boxes[0];
    EXPECT_EQ(seen.text.rfind(c.text, 0), 0u) << seen.text;
    ASSERT_NE(seen.Index(seen.box), -1) << "the box is not in the window manager's stack";
    EXPECT_EQ(seen.active, seen.box) << "the box has not the focus";
    if (c.cause == Cause::NoPaper) {
      EXPECT_FALSE(seen.progressViewable);
      EXPECT_EQ(seen.Index(seen.box), static_cast<long>(seen.stacking.size()) - 1);
    } else {
      ASSERT_NE(seen.progress, 0u);
      EXPECT_TRUE(seen.progressViewable);
      ASSERT_NE(seen.Index(seen.progress), -1);
      EXPECT_GT(seen.Index(seen.box), seen.Index(seen.progress)) << "the box is under it";
      EXPECT_EQ(seen.owner, seen.progress) << "the box is not the progress window's";
    }
  }
}

// Exit from the tray menu while a box of the job is open: the menu answers although the job
// holds the resident window, the box is answered (the question No, a message OK) and the
// program ends once the job has.
struct ExitSeen {
  std::vector<BoxSeen> boxes;
  bool menuUsable = false;
  bool boxBroughtForward = false;  // the tray's Show brought the box, not the window
  bool answered = false;
};

ExitSeen ExitFromTheTrayMenuDuringTheBox(TLogoForm* logo, std::function<void()> runJob) {
  ExitSeen seen;
  WindowWatch watch({});
  watch.instead = [&](QMessageBox* box) {
    QPointer<QMessageBox> open(box);
    logo->ShowWindow1->trigger();
    seen.boxBroughtForward = !logo->isVisible() && open && open->isVisible();
    QMenu* menu = logo->TrayiconPopupMenu;
    seen.menuUsable = menu->isEnabled() && logo->Exit1->isEnabled();
    menu->popup(QPoint(40, 40));
    const platform::Deadline shown = platform::Deadline::After(20000);
    while (!(menu->windowHandle() && menu->windowHandle()->isExposed()) && !shown.Passed())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // A click as the window system delivers it (a window a box blocks takes none).
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(logo->Exit1).center());
    const platform::Deadline answered = platform::Deadline::After(20000);
    while (open && open->isVisible() && !answered.Passed())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    seen.answered = !(open && open->isVisible());
    menu->hide();
    if (!seen.answered) open->done(QMessageBox::No);  // the case fails; the job ends
  };
  qApp->installEventFilter(&watch);
  runJob();
  qApp->removeEventFilter(&watch);
  QCoreApplication::processEvents();  // the exit queued for when the job's window is gone
  seen.boxes = watch.boxes;
  return seen;
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& f : std::filesystem::directory_iterator(folder, ec)) files.push_back(f.path());
  return files;
}

TEST_F(WindowStackTest, TheTrayMenusExitDuringTheQuestionSavesThePagesAsNo) {
  const std::string ini = ProgramIniPath();
  WritePrivateProfileStringA("Target0", "File", "0", ini.c_str());
  WritePrivateProfileStringA("Target0", "FilePath", "c:\\Scans", ini.c_str());
  const ExitSeen seen = ExitFromTheTrayMenuDuringTheBox(logo_, [this] {
    main_->FuncCombox->setCurrentIndex(0);
    main_->RunScanToJob();
  });
  ASSERT_EQ(seen.boxes.size(), 1u);
  EXPECT_EQ(seen.boxes[0].text, LoadUiString(text::kNoPaperContinueFromFlatbed));
  EXPECT_TRUE(seen.menuUsable) << "the tray menu is disabled while the job asks";
  EXPECT_TRUE(seen.boxBroughtForward);
  EXPECT_TRUE(seen.answered) << "the question stayed open after Exit";
  EXPECT_TRUE(logo_->ExitRequested());
  const std::vector<std::string> files = FilesIn(platform::HostPath("c:\\Scans"));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(std::filesystem::path(files[0]).extension(), ".pdf");
  EXPECT_EQ(RunProgram({"qpdf", "--check", files[0]}).status, 0);
  EXPECT_EQ(RunProgram({"qpdf", "--show-npages", files[0]}).out, "1\n");
}

TEST_F(WindowStackTest, TheTrayMenusExitDuringAJobsMessageAnswersIt) {
  platform::SetDiskFreeSpace(64 * 1024);
  const ExitSeen seen = ExitFromTheTrayMenuDuringTheBox(logo_, [this] {
    main_->FuncCombox->setCurrentIndex(0);
    main_->RunScanToJob();
  });
  ASSERT_EQ(seen.boxes.size(), 1u);
  // The box names the scan folder (a host path) below its text.
  EXPECT_EQ(seen.boxes[0].text.rfind(LoadUiString(text::kNotEnoughDiskSpace) + "\n" +
                                         LoadUiString(text::kTheScanFolder) + " /",
                                     0),
            0u)
      << seen.boxes[0].text;
  EXPECT_TRUE(seen.answered) << "the box stayed open after Exit";
  EXPECT_TRUE(logo_->ExitRequested());
}

// Dark pixels (text) in `rect` of the frame.
int DarkPixels(const QImage& image, const QRect& rect) {
  int n = 0;
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    for (int x = rect.left(); x <= rect.right(); ++x) n += qGray(image.pixel(x, y)) < 96;
  }
  return n;
}

// Whether every pixel of `rect` is one light colour (a drawn, empty part of the panel).
bool PlainLight(const QImage& image, const QRect& rect) {
  const QRgb first = image.pixel(rect.topLeft());
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    for (int x = rect.left(); x <= rect.right(); ++x) {
      if (image.pixel(x, y) != first) return false;
    }
  }
  return qGray(first) > 160;
}

TEST_F(WindowStackTest, TheProgressWindowIsDrawnWhileTheJobWaitsOnTheDevice) {
  WindowWatch watch({QMessageBox::Yes, QMessageBox::No});
  // The job's waits on the device: the feeder's state (the first of every page) and the scan
  // window. Each grabs the progress window's frame from the screen before the device answers.
  std::mutex framesMutex;
  std::vector<FrameSeen> frames;
  const auto grabAt = [&](std::uint8_t opcode, const char* command) {
    devsim::Cdb cdb{};
    cdb[0] = opcode;
    auto lock = device_->Lock();
    devsim::CommandHandler handler = *device_->Registry().Find(cdb);
    handler.run = [&, run = handler.run, command](devsim::Device& d, devsim::Exchange& x) {
      if (const std::uint32_t window = watch.progress.load()) {
        FrameSeen frame{command, gX->Viewable(window), {}};
        if (frame.viewable) frame.image = gX->Frame(window, 272, 174);
        std::lock_guard framesLock(framesMutex);
        frames.push_back(frame);
      }
      run(d, x);
    };
    device_->Registry().Register(opcode, handler);
  };
  grabAt(devsim::kOpRead6, "feeder state");
  grabAt(devsim::kOpSetWindow, "scan window");
  Run(watch);
  ASSERT_EQ(watch.boxes.size(), 2u);  // the question after each of the two pages

  std::lock_guard framesLock(framesMutex);
  ASSERT_FALSE(frames.empty());
  // The job's first wait on the device finds the window on the screen (and drawn, below); it
  // is closed while the question is asked; each page's scan window finds it with its lines.
  EXPECT_TRUE(frames.front().viewable) << "the progress window is not on the screen";
  int closed = 0, windows = 0;
  for (const FrameSeen& frame : frames) {
    closed += !frame.viewable;
    windows += frame.command == "scan window" && frame.viewable;
  }
  EXPECT_GE(closed, 1);
  EXPECT_EQ(windows, 2);
  const std::string folder = PictureFolder();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const FrameSeen& frame = frames[i];
    if (!frame.viewable) continue;
    SCOPED_TRACE(frame.command + " " + std::to_string(i));
    ASSERT_FALSE(frame.image.isNull());
    if (!folder.empty())
      frame.image.save(QString::fromStdString(folder + "/frame-" + std::to_string(i) + ".png"));
    // The panel is drawn: the band between the bar and the hint is one light colour.
    EXPECT_TRUE(PlainLight(frame.image, QRect(10, 114, 70, 12)));
    // "Press ESC to cancel." is there from the start.
    EXPECT_GT(DarkPixels(frame.image, QRect(88, 128, 129, 21)), 20);
    // At the scan window the status line ("Scanning image...Page1") too.
    if (frame.command == "scan window") {
      EXPECT_GT(DarkPixels(frame.image, QRect(10, 40, 250, 33)), 20);
    }
  }
}

// A box whose text holds a long path (a scan folder's name of 240 characters) stays inside the
// screen (1024x768, a window manager's frame and all) and shows every character of the text,
// wrapped where it must be, in a view that fits it whole and that a person can select the path
// from; a box of short text keeps its label.
TEST_F(WindowStackTest, ABoxWithALongPathStaysOnTheScreenWithTheWholeText) {
  std::string name;
  while (name.size() < 240) name += "Scans" + std::to_string(name.size() / 10 % 10) + "abcd";
  name.resize(240);
  const std::string folder = platform::HostPath("c:\\Users\\tester\\Documents\\" + name);
  const std::string temp = platform::HostPath(platform::TempDirectory());
  struct Seen {
    QRect frame;
    QRect screen;
    bool view = false;  // the text is in the view of its own
    bool labelShown = false;
    std::string shown;  // the text the view holds
    bool fits = false;  // the view shows all of it without scrolling
    bool selectable = false;
  };
  const auto present = [&](const std::string& text) {
    Seen seen;
    WindowWatch watch({});
    watch.instead = [&](QMessageBox* box) {
      seen.frame = box->frameGeometry();
      seen.screen = box->screen()->geometry();
      auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
      seen.labelShown = label && label->isVisible();
      if (auto* view = box->findChild<QTextEdit*>()) {
        seen.view = view->isVisible();
        seen.shown = view->toPlainText().toStdString();
        const QSizeF size = view->document()->size();
        seen.fits = size.width() <= view->viewport()->width() &&
                    size.height() <= view->viewport()->height();
        seen.selectable = view->textInteractionFlags() & Qt::TextSelectableByMouse;
      }
      box->done(QMessageBox::Ok);
    };
    qApp->installEventFilter(&watch);
    MessageBoxText box;
    box.text = text;
    box.caption = "Mervo";
    box.style = kStyleError;
    Presenter().Present(logo_, box);
    qApp->removeEventFilter(&watch);
    EXPECT_EQ(watch.boxes.size(), 1u);
    return seen;
  };

  const std::string text = LoadUiString(text::kScanFolderNoLongerWritable) + " " + folder + "\n" +
                           LoadUiString(text::kPageKeptInTempFolder) + " " + temp + "/" + name +
                           ".tif";
  const Seen long_ = present(text);
  EXPECT_TRUE(long_.screen.contains(long_.frame))
      << "box " << long_.frame.x() << "," << long_.frame.y() << " " << long_.frame.width() << "x"
      << long_.frame.height();
  EXPECT_TRUE(long_.view);
  EXPECT_FALSE(long_.labelShown);
  EXPECT_EQ(long_.shown, text);
  EXPECT_TRUE(long_.fits);
  EXPECT_TRUE(long_.selectable);

  const Seen short_ = present(LoadUiString(text::kNotEnoughDiskSpace));
  EXPECT_TRUE(short_.screen.contains(short_.frame));
  EXPECT_FALSE(short_.view);
  EXPECT_TRUE(short_.labelShown);
}

}  // namespace
