// The polling thread against the simulated MFP: the scanner engine MARLO loaded by path reaches
// the device through its socket, the panel is an in-process HID device; the clock runs 10
// times fast, which leaves every device exchange (a 5 s open probe, a 30 s transfer time-out)
// at least half a second of real time on a busy machine.
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <fstream>

#include "devsim/catalogue.h"
#include "devsim/hid_panel.h"
#include "devsim/memory.h"
#include "devsim/served.h"
#include "logo_form.h"
#include "settings_form.h"
#include "platform/hid.h"
#include "platform/shell.h"
#include "platform/usbscan.h"
#include "polling_thread.h"
#include "program_entry.h"
#include "shell_fixture.h"
#include "win/profile.h"

namespace {

using namespace mervo;
using mervo_test::SetMachineText;

// Runs the event loop until `done` holds; fails after a generous real-time guard.
template <class F>
bool WaitFor(F done) {
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > guard) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

std::string Hex4(std::uint16_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", v);
  return text;
}

class PollingTest : public mervo_test::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // The engine stays mapped for the test program's life, so that what it keeps in statics
    // is still reachable for the leak checker after Mervo unloads it.
    static HMODULE pinned = LoadLibraryA(MARLO_PATH);
    ASSERT_NE(pinned, nullptr);
    platform::SetClockScale(10);
    // A scan-to job hands its pages to a program: recorded here, never started.
    platform::shell::SetLaunchRecorder(
        [](const std::vector<std::string>&, const std::string&) { return 0; });
    trace_ = scratch_ + "/trace.txt";
    setenv("MERVO_TRACE", trace_.c_str(), 1);
    device_ = devsim::MakeCatalogueDevice(devsim::CatalogueProducts().front());
    server_ = std::make_unique<platform::usbscan::SocketServer>(0, device_);
    ASSERT_TRUE(server_->Start());
    panel_ = std::make_shared<devsim::HidPanel>(device_);
    platform::hid::SetBackend(platform::hid::Backend::Devsim);
    const auto id = panel_->DeviceIdentity();
    SetMachineText("DLLPATH", MARLO_PATH);
    SetMachineText("VID", Hex4(id.vendorId));
    SetMachineText("PID", Hex4(id.productId));
    const std::string ini = ProgramIniPath();
    WritePrivateProfileStringA("ApInfo", "ApNumber", "4", ini.c_str());
    WritePrivateProfileStringA("0", "FName", "To File|0", ini.c_str());
    WritePrivateProfileStringA("1", "FName", "Email|1", ini.c_str());
    WritePrivateProfileStringA("2", "FName", "Paint|2", ini.c_str());
    WritePrivateProfileStringA("3", "FName", "Scrivane|3", ini.c_str());
    // The ini keeps the list only for its user: name the user of this run.
    char user[UNLEN + 1];
    DWORD size = sizeof user;
    GetUserNameA(user, &size);
    WritePrivateProfileStringA("Name", "UserName", user, ini.c_str());
  }
  void TearDown() override {
    if (forms_) {
      forms_->logo->Exit1Click();
      forms_.reset();
    }
    platform::hid::DetachAllDevices();
    platform::shell::SetLaunchRecorder(nullptr);
    server_->Stop();
    unsetenv("MERVO_TRACE");
    unsetenv("MERVO_ANSWER");
    ShellTest::TearDown();
  }
  TLogoForm* Start(int hidNumber = 0) {
    platform::hid::AttachDevice(hidNumber, panel_);
    forms_ = CreateForms({});
    forms_->logo->show();
    return forms_->logo.get();
  }
  bool Online() {
    return forms_->logo->FConnected.load() == 1 &&
           forms_->logo->ConnectText().toStdString() == "Scanner Online";
  }
  int TraceCount(const std::string& line) {
    std::ifstream in(trace_);
    int n = 0;
    for (std::string l; std::getline(in, l);) n += l == line ? 1 : 0;
    return n;
  }
  bool SentCommand(std::uint8_t dataType, std::uint16_t qualifier) {
    for (const auto& c : device_->CommandLog()) {
      if (c.cdb[0] == 0x2A && c.cdb[2] == dataType && ((c.cdb[4] << 8) | c.cdb[5]) == qualifier &&
          c.status == 0) {
        return true;
      }
    }
    return false;
  }

  std::string trace_;
  std::shared_ptr<devsim::Device> device_;
  std::unique_ptr<platform::usbscan::SocketServer> server_;
  std::shared_ptr<devsim::HidPanel> panel_;
  std::unique_ptr<Forms> forms_;
};

TEST_F(PollingTest, ReportsListUnplugAndReplug) {
  TLogoForm* logo = Start();
  ASSERT_TRUE(WaitFor([&] { return Online(); }));
  TPollingThread* thread = logo->PollingThread();
  ASSERT_TRUE(WaitFor([&] { return thread->FLcdInfo.EntrySize == 8; }));
  EXPECT_EQ(thread->FLcdInfo.MaxEntries, 12);

  // The checksum request: devsim holds no list, so its panel asks for the list, and the record
  // that arrives must carry a checksum devsim agrees with.
  panel_->Report(0x02, 0x00);
  ASSERT_TRUE(WaitFor([&] { return !devsim::LcdListLines(*device_).empty(); }));
  const std::vector<std::string> lines = {"Scrivane", "To File ", "Email   ", "Paint   "};
  EXPECT_EQ(devsim::LcdListLines(*device_), lines);
  EXPECT_EQ(TraceCount("list sent 4 entries checksum " +
                       [&] {
                         char c[8];
                         std::snprintf(c, sizeof c, "%04X", thread->FListChecksum);
                         return std::string(c);
                       }()),
            1);
  // Asked again with the list current: no further list request.
  panel_->Report(0x02, 0x00);
  ASSERT_TRUE(WaitFor([&] { return TraceCount("report 02 00") == 2 && panel_->Pending() == 0; }));
  // The thread found the device the start had connected: it did not open it a second time.
  EXPECT_EQ(TraceCount("connected"), 1);
  EXPECT_EQ(TraceCount("disconnected"), 0);

  // Line 1 with the document application listed first is entry 0; then cancel; then line 10,
  // which has no entry behind it and still goes to the settings form as entry 10.
  setenv("MERVO_ANSWER", "no", 1);
  panel_->Report(0x00, 0x21);
  panel_->Report(0x04, 0x00);
  panel_->Report(0x00, 0x2A);
  ASSERT_TRUE(WaitFor([&] { return forms_->main->JobCalls.size() == 3; }));
  EXPECT_EQ(forms_->main->JobCalls[0], "scan-to 0");
  // The cancel and line 10 arrive while the job scans, or after it ended.
  EXPECT_TRUE(forms_->main->JobCalls[1] == "cancel" ||
              forms_->main->JobCalls[1] == "cancel without job")
      << forms_->main->JobCalls[1];
  EXPECT_TRUE(forms_->main->JobCalls[2] == "refused scan-to 10" ||
              forms_->main->JobCalls[2] == "scan-to -1")
      << forms_->main->JobCalls[2];
  EXPECT_EQ(logo->FLcdChoice, 10);

  // Unplugged during the blocking read: offline, not connected; plugged in again: online.
  panel_->Unplug();
  ASSERT_TRUE(WaitFor([&] {
    return logo->FConnected.load() == 0 && logo->ConnectText().toStdString() == "Scanner Offline";
  }));
  panel_->Replug();
  ASSERT_TRUE(WaitFor([&] { return Online(); }));
  EXPECT_EQ(TraceCount("connected"), 2);
  EXPECT_EQ(TraceCount("disconnected"), 1);

  // Closing the window hides it and leaves the list key in the device.
  logo->close();
  EXPECT_TRUE(SentCommand(0xC1, 2));

  // Exit while the thread blocks in its read ends in bounded time, the engine unloaded.
  const auto before = std::chrono::steady_clock::now();
  logo->Exit1Click();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  EXPECT_EQ(logo->FDriverModule.load(), nullptr);
  EXPECT_EQ(logo->FThreadRunning.load(), 0);
}

TEST_F(PollingTest, TheMfpSecondOfTwoHidDevicesIsOpenedTwoSecondsLater) {
  auto other = std::make_shared<devsim::HidPanel>(
      devsim::MakeCatalogueDevice(devsim::CatalogueProducts().back()));
  platform::hid::AttachDevice(0, other);
  // One pause of 2 s lies between the two opens, not two: the upper bound is a second pause,
  // which leaves a loaded machine (sanitizers, two cores) two seconds of real time for what the
  // thread does between the opens.
  platform::SetClockScale(1);
  TLogoForm* logo = Start(1);
  ASSERT_TRUE(WaitFor([&] { return logo->PollingThread()->OpenTicksCopy().size() >= 2; }));
  const auto ticks = logo->PollingThread()->OpenTicksCopy();
  ASSERT_GE(ticks.size(), 2u);
  EXPECT_GE(ticks[1] - ticks[0], 2000u);
  EXPECT_LT(ticks[1] - ticks[0], 4000u);
}

TEST_F(PollingTest, NoReloadWhileAJobRuns) {
  TLogoForm* logo = Start();
  ASSERT_TRUE(WaitFor([&] { return Online(); }));
  const int connects = TraceCount("connected");
  logo->FJobRunning = 1;
  // The job's reconnect below must come while the thread waits out its pause after the pass that
  // found the device gone (2 s of platform time): a pass that ran meanwhile, with no device,
  // would mark it disconnected after the job connected, and with a job running the thread does
  // not connect again. At real speed that pause is 2 s of real time.
  platform::SetClockScale(1);
  panel_->Unplug();
  ASSERT_TRUE(WaitFor([&] { return logo->FConnected.load() == 0; }));
  // The job reconnects by itself; the thread finds the device and reads on without reloading.
  ASSERT_EQ(logo->ConnectScanner(false), 0);  // still unplugged
  panel_->Replug();
  ASSERT_EQ(logo->ConnectScanner(false), 1);
  const int afterJob = TraceCount("connected");
  ASSERT_TRUE(WaitFor([&] { return logo->ConnectText().toStdString() == "Scanner Online"; }));
  panel_->Report(0x04, 0x00);
  ASSERT_TRUE(WaitFor([&] { return !forms_->main->JobCalls.empty(); }));
  EXPECT_EQ(TraceCount("connected"), afterJob);
  EXPECT_EQ(afterJob, connects + 1);
}

// A presenter whose box stays open (a nested event loop) until it is closed; the person
// chooses Exit while it is open.
class ExitDuringBox : public MessagePresenter {
 public:
  void Present(QWidget*, const MessageBoxText& box) override {
    text = box.text;
    QEventLoop loop;
    loop_ = &loop;
    QTimer::singleShot(0, [] { LogoForm()->Exit1Click(); });
    loop.exec();
    loop_ = nullptr;
    closed = true;
  }
  void CloseAll() override {
    if (loop_) loop_->quit();
  }
  std::string text;
  bool closed = false;

 private:
  QEventLoop* loop_ = nullptr;
};

TEST_F(PollingTest, ExitDuringABoxRaisedByAReport) {
  auto presenter = std::make_unique<ExitDuringBox>();
  ExitDuringBox* box = presenter.get();
  SetPresenter(std::move(presenter));
  TLogoForm* logo = Start();
  ASSERT_TRUE(WaitFor([&] { return Online(); }));
  logo->FMailBusy = 1;
  panel_->Report(0x00, 0x21);
  ASSERT_TRUE(WaitFor([&] { return logo->ExitRequested(); }));
  EXPECT_TRUE(box->closed);
  EXPECT_EQ(box->text, "Please finish the e-mail first.");
  EXPECT_EQ(logo->FDriverModule.load(), nullptr);
  EXPECT_TRUE(forms_->main->JobCalls.empty());
}

}  // namespace
