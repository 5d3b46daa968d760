// Two processes share the engine's lock and scan flag: the test process and a
// peer that links the engine or loads the built shared library.
#include <gtest/gtest.h>
#include <spawn.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <dlfcn.h>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devsim/catalogue.h"
#include "devsim/program_launch.h"
#include "devsim/scan_commands.h"
#include "product/mfp_ids.h"
#include "platform/served_connections.h"
#include "fake_scanner.h"
#include "scanner/export_layer.h"
#include "scanner/marlo.h"
#include "scanner/scan_records.h"
#include "scanner_test_support.h"
#include "testsupport/private_mounts.h"
#include "win/base.h"

extern char** environ;

namespace {

using scanner_test::EngineTest;
using scanner_test::FakeScanner;
using scanner_test::kFaxProduct;

class Peer {
 public:
  explicit Peer(const std::string& root, const std::vector<std::string>& extraEnv = {}) {
    // A peer that ended must fail the test, not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    int toChild[2], fromChild[2];
    EXPECT_EQ(pipe(toChild), 0);
    EXPECT_EQ(pipe(fromChild), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addclose(&actions, fromChild[0]);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "MFP_ROOT=", 9) != 0) env.emplace_back(*e);
    }
    env.push_back("MFP_ROOT=" + root);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(SCANNER_LOCK_PEER), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, SCANNER_LOCK_PEER, &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    in_ = fdopen(toChild[1], "w");
    out_ = fdopen(fromChild[0], "r");
  }
  ~Peer() { Quit(); }
  // Asks the peer to end and answers its exit status (-1 when it did not exit).
  int Quit() {
    if (in_) {
      if (!ended_) std::fputs("quit\n", in_);
      std::fclose(in_);
      in_ = nullptr;
    }
    if (out_) {
      std::fclose(out_);
      out_ = nullptr;
    }
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return -1;
  }
  // Sends one command and answers the peer's reply line ("" when it ended).
  std::string Ask(const std::string& command) {
    std::fputs((command + "\n").c_str(), in_);
    std::fflush(in_);
    char line[1024];
    if (std::fgets(line, sizeof(line), out_) == nullptr) return "";
    std::string reply(line);
    while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) reply.pop_back();
    return reply;
  }
  // Makes the peer end at once and waits until it has ended, leaving it unreaped.
  void Die() {
    std::fputs("die\n", in_);
    std::fflush(in_);
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT), 0);
    ended_ = true;
  }
  // Ends the peer with SIGKILL, wherever it is, and waits until it has ended (unreaped).
  void Kill() {
    ASSERT_EQ(kill(pid_, SIGKILL), 0);
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT), 0);
    ended_ = true;
  }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
  bool ended_ = false;
};

class CrossProcessTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    marlo::ProcessAttach();
    fake_ = new FakeScanner(TRUE, TRUE);
    marlo::InstallScanner(fake_, 0x0201);
  }
  void TearDown() override {
    marlo::InstallScanner(nullptr, 0);
    marlo::ProcessDetach();
    EngineTest::TearDown();
  }
  static DWORD StatusCode() {
    BYTE b[3];
    DWORD code = 0;
    GetScannerStatusEx(b, b + 1, b + 2, &code);
    return code;
  }
  FakeScanner* fake_ = nullptr;
};

TEST_F(CrossProcessTest, AnotherProcessesScanRefusesAtOnceAndDiesWithItsOwner) {
  Peer peer(root_);
  ASSERT_EQ(peer.Ask("attach"), "ok");
  ASSERT_EQ(peer.Ask("fake 1 1"), "ok");
  ASSERT_EQ(peer.Ask("start"), "1");

  const std::uint64_t before = platform::NowMs();
  EXPECT_FALSE(LampOn());
  EXPECT_EQ(StatusCode(), 2000u);
  EXPECT_TRUE(ReadPushButton(nullptr));
  EXPECT_LT(platform::NowMs() - before, 5000u);  // no wait for the mutex
  EXPECT_EQ(fake_->deviceCalls, 0);

  ASSERT_EQ(peer.Ask("stop"), "1");
  EXPECT_TRUE(LampOn());

  // The peer ends during its scan, holding the mutex and the flag.
  ASSERT_EQ(peer.Ask("start"), "1");
  EXPECT_TRUE(marlo::SharedScanRunning());
  peer.Die();
  EXPECT_FALSE(marlo::SharedScanRunning());
  EXPECT_FALSE(LampOn());  // the abandoned mutex answers busy once
  EXPECT_EQ(StatusCode(), 2000u);
  EXPECT_TRUE(LampOn());
  EXPECT_EQ(fake_->deviceCalls, 2);
}

TEST_F(CrossProcessTest, WaitForAMutexHeldElsewhereTimesOutAfter15000Ms) {
  platform::SetClockScale(1000);
  Peer peer(root_);
  ASSERT_EQ(peer.Ask("attach"), "ok");
  ASSERT_EQ(peer.Ask("fake 0 1"), "ok");
  ASSERT_EQ(peer.Ask("start"), "0");  // the mutex stays with the peer, no flag
  EXPECT_FALSE(marlo::SharedScanRunning());

  const std::uint64_t before = platform::NowMs();
  EXPECT_FALSE(LampOn());
  EXPECT_GE(platform::NowMs() - before, 15000u);
  EXPECT_EQ(StatusCode(), 2000u);

  ASSERT_EQ(peer.Ask("stop"), "1");
  EXPECT_TRUE(LampOn());
}

TEST_F(CrossProcessTest, TheSharedLibrarySharesTheLockWithAnotherProcess) {
  Peer scanning(root_);
  ASSERT_EQ(scanning.Ask("attach"), "ok");
  ASSERT_EQ(scanning.Ask("fake 1 1"), "ok");
  ASSERT_EQ(scanning.Ask("start"), "1");

  Peer library(root_);
  ASSERT_EQ(library.Ask(std::string("dlopen ") + MARLO_LIBRARY), "ok");
  EXPECT_EQ(library.Ask("init"), "0");  // no device for it
  EXPECT_EQ(library.Ask("status"), "129");
  EXPECT_EQ(library.Ask("lamp"), "0 2000");
  EXPECT_EQ(library.Ask("push"), "1");

  ASSERT_EQ(scanning.Ask("stop"), "1");
  // Not refused now: the no-device object answers its default and leaves no code.
  EXPECT_EQ(library.Ask("lamp"), "0 4294967295");
  EXPECT_EQ(library.Quit(), 0);  // unloading detaches cleanly
}

// A device served by the simulator program reaches the built shared library in one
// process and the engine in another, one command at a time.
TEST_F(CrossProcessTest, TheSharedLibraryTalksToADeviceOfTheSimulatorProgram) {
  int fromServer[2];
  ASSERT_EQ(pipe(fromServer), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fromServer[1], 1);
  posix_spawn_file_actions_addclose(&actions, fromServer[0]);
  const std::string product = "0x0401";
  char* argv[] = {const_cast<char*>(MFP_DEVSIM_PROGRAM), const_cast<char*>("--product"),
                  const_cast<char*>(product.c_str()),    const_cast<char*>("--root"),
                  const_cast<char*>(root_.c_str()),      nullptr};
  pid_t server = -1;
  ASSERT_EQ(posix_spawn(&server, MFP_DEVSIM_PROGRAM, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(fromServer[1]);
  FILE* ready = fdopen(fromServer[0], "r");
  char line[256] = {};
  ASSERT_NE(std::fgets(line, sizeof(line), ready), nullptr);  // "ready usbscan0=..."
  EXPECT_EQ(std::string(line).rfind("ready", 0), 0u) << line;

  devsim::DeviceConfig config;
  ASSERT_TRUE(devsim::CatalogueConfig(kFaxProduct, &config));
  {
    Peer library(root_);
    ASSERT_EQ(library.Ask(std::string("dlopen ") + MARLO_LIBRARY), "ok");
    EXPECT_EQ(library.Ask("init"), "1");
    EXPECT_EQ(library.Ask("initscanner"), "1");
    const std::string ability = library.Ask("abilityex");
    EXPECT_EQ(ability.rfind("1 " + std::to_string(config.inquiry.opticalRes) + " " +
                                std::to_string(config.inquiry.buttonCount) + " ",
                            0),
              0u)
        << ability;

    // This process finds the same device and serialises with the library's process.
    marlo::InstallScanner(nullptr, 0);
    EXPECT_TRUE(InitializeDriver());
    EXPECT_NE(dynamic_cast<FaxMfpScanner*>(marlo::CurrentScanner()), nullptr);
    EXPECT_TRUE(InitializeScanner());
    EXPECT_EQ(library.Ask("initscanner"), "1") << library.Ask("status");
    EXPECT_EQ(library.Quit(), 0);
  }
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  std::fclose(ready);
}

// ---- Whole pages on a simulated device shared by two processes -----------------------------

// The engine's time limits run on this clock too: an open's probe (5 s) and a transfer (30 s)
// keep more than a second of real time for the device server on a loaded machine, while the
// scan's own pauses (the lamp and the window settling) pass four times as fast.
constexpr double kPageClockScale = 4;
// Waits out the server's idle limit (90 s) in seconds of real time.
constexpr double kIdleClockScale = 20;

class SharedDeviceTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    platform::SetClockScale(kPageClockScale);
    marlo::ProcessAttach();
  }
  void TearDown() override {
    marlo::InstallScanner(nullptr, 0);
    marlo::ProcessDetach();
    if (server_ > 0) {
      kill(server_, SIGTERM);
      waitpid(server_, nullptr, 0);
    }
    EngineTest::TearDown();
  }
  // Serves a flatbed MFP (alignment 1) from the simulator program at \\.\usbscan0.
  void ServeFromProgram() {
    const devsim::LaunchedProgram p =
        devsim::LaunchProgram(MFP_DEVSIM_PROGRAM, root_, {"--product", "0x0101"}, &server_);
    ASSERT_EQ(p.readyLine.rfind("ready", 0), 0u) << p.readyLine;
  }
  Peer& StartPeer() {
    peer_ = std::make_unique<Peer>(
        root_, std::vector<std::string>{"MFP_CLOCK_SCALE=" + std::to_string(int(kPageClockScale))});
    EXPECT_EQ(peer_->Ask(std::string("dlopen ") + MARLO_LIBRARY), "ok");
    EXPECT_EQ(peer_->Ask("init"), "1");
    EXPECT_EQ(peer_->Ask("initscanner"), "1");
    return *peer_;
  }
  static DWORD StatusCode() {
    BYTE b[3];
    DWORD code = 0;
    GetScannerStatusEx(b, b + 1, b + 2, &code);
    return code;
  }
  // A locked export that may meet the mutex a killed process left behind: busy once, then
  // through.
  template <class Call>
  static BOOL AfterAnAbandonedMutex(Call call) {
    if (call()) return TRUE;
    EXPECT_EQ(StatusCode(), 2000u);
    return call();
  }
  // Scans one page through the exports, as the desktop utility does, and checks that every
  // line is the device's line of that number, in order, with `bytes` per pixel.
  static void ScanWholePage(BYTE mode, BYTE bits, WORD dpi, WORD width, WORD length) {
    ScanParameter r = scanner_test::Request(mode, bits, dpi, width, length);
    ASSERT_TRUE(AfterAnAbandonedMutex([&] { return SetScanParameter(&r); })) << StatusCode();
    ASSERT_TRUE(StartScan()) << StatusCode();
    const DWORD bytes = bits / 8;
    std::vector<BYTE> line(std::size_t{r.PixelNum} * bytes);
    for (DWORD y = 0; y < r.LineNum; ++y) {
      ASSERT_TRUE(ReadScan(nullptr, line.data(), static_cast<DWORD>(line.size())))
          << "line " << y << ", code " << StatusCode();
      DWORD n = 0;
      for (DWORD i = 0; i < 16; ++i) {
        const BYTE* p = line.data() + i * bytes;
        // Every sample of a numbered pixel carries the same value in colour.
        for (DWORD k = 1; k < bytes; ++k) ASSERT_EQ(p[k], p[0]) << "line " << y;
        n = (n << 1) | (p[0] < 128 ? 1 : 0);
      }
      ASSERT_EQ(n, y);
    }
    EXPECT_TRUE(StopScan()) << StatusCode();
  }

  pid_t server_ = -1;
  std::unique_ptr<Peer> peer_;
};

// The device keeps one window for everybody: a window that another process sends between a
// process's SetScanParameter and its StartScan must not make that process read the other's
// page as its own (the scan sends its own window again under its lock).
TEST_F(SharedDeviceTest, EachProcessScansWithItsOwnWindow) {
  ServeFromProgram();
  ASSERT_TRUE(InitializeDriver());
  ASSERT_TRUE(InitializeScanner());
  Peer& peer = StartPeer();

  ScanParameter colour{};
  colour.Width = colour.Length = 300;
  colour.PixelNum = colour.LineNum = 150;
  colour.ScanMode = 4;
  colour.BitsPerPixel = 24;
  colour.XRes = colour.YRes = 150;
  ASSERT_TRUE(SetScanParameter(&colour));
  EXPECT_EQ(peer.Ask("param 2 8 300 300 300"), "1 0");  // grey at 300 dpi
  ScanWholePage(4, 24, 150, 300, 300);                  // the colour page after all
  // And the other process's scan gets its grey page, not the colour window that replaced it.
  EXPECT_EQ(peer.Ask("start"), "1");
  EXPECT_EQ(peer.Ask("read 300"), "1 300 1");
  EXPECT_EQ(peer.Ask("stop"), "1");
}

// A process killed in the middle of its page leaves the unit reserved and scanning on the
// device; the next process that scans releases it and gets a whole page.
TEST_F(SharedDeviceTest, APageAfterAProcessKilledInTheMiddleOfItsOwn) {
  ServeFromProgram();
  Peer& peer = StartPeer();
  EXPECT_EQ(peer.Ask("param 2 8 150 300 600"), "1 0");
  EXPECT_EQ(peer.Ask("start"), "1");
  EXPECT_EQ(peer.Ask("read 100"), "1 100 1");
  peer.Kill();

  ASSERT_TRUE(InitializeDriver());
  ASSERT_TRUE(AfterAnAbandonedMutex([] { return InitializeScanner(); })) << StatusCode();
  ScanWholePage(2, 8, 150, 300, 600);
}

// The same when the device is unplugged in the middle of a page (the scanning process then
// stops and its final release fails) and plugged in again.
TEST_F(SharedDeviceTest, APageAfterAnUnplugInTheMiddleOfAnotherProcesssPage) {
  auto device = devsim::MakeCatalogueDevice(0x0101);
  platform::usbscan::SocketServer server(0, device);
  ASSERT_TRUE(server.Start());
  Peer& peer = StartPeer();
  EXPECT_EQ(peer.Ask("param 2 8 150 300 600"), "1 0");
  EXPECT_EQ(peer.Ask("start"), "1");
  EXPECT_EQ(peer.Ask("read 100"), "1 100 1");
  device->Unplug();
  EXPECT_EQ(peer.Ask("stop"), "0");  // the release does not reach the device
  device->Replug();
  EXPECT_EQ(peer.Quit(), 0);

  ASSERT_TRUE(InitializeDriver());
  ASSERT_TRUE(InitializeScanner());
  ScanWholePage(2, 8, 150, 300, 600);
  server.Stop();
}

// Connections that send nothing neither stay for ever nor keep clients out: beside idle
// connections that leave one place, a client that opens one connection per transfer is served;
// with every place taken by idle connections it still finds room; and an idle connection is
// closed once it has sent nothing for the idle limit, not before.
TEST_F(SharedDeviceTest, IdleConnectionsDoNotStarveClients) {
  // The test waits for the idle limit: the whole test on a fast clock (a wait started on a slow
  // clock would not see it speed up).
  platform::SetClockScale(kIdleClockScale);
  auto device = devsim::MakeCatalogueDevice(0x0101);
  platform::usbscan::SocketServer server(0, device);
  ASSERT_TRUE(server.Start());
  const std::uint64_t start = platform::NowMs();
  std::vector<int> idle;
  auto holdIdle = [&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, platform::usbscan::SocketPath(0).c_str(),
                 sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    idle.push_back(fd);
  };
  for (int i = 0; i < platform::kMaxConnections - 1; ++i) holdIdle();
  ASSERT_TRUE(InitializeDriver());
  EXPECT_TRUE(InitializeScanner()) << StatusCode();

  holdIdle();
  // Long enough for each to be idle for longer than a transfer's pause; far from the limit.
  Sleep(platform::kIdleLimitMs / 3);
  EXPECT_TRUE(InitializeScanner()) << StatusCode();
  ASSERT_LT(platform::NowMs() - start, platform::kIdleLimitMs);

  auto closed = [](int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;  // only the end can come: the server sends nothing
  };
  std::vector<int> stayed;
  for (int fd : idle) {
    if (closed(fd)) {
      ::close(fd);  // made room for the client
    } else {
      stayed.push_back(fd);
    }
  }
  EXPECT_GE(stayed.size(), 1u);
  EXPECT_LT(stayed.size(), idle.size());
  const platform::Deadline limit = platform::Deadline::After(2 * platform::kIdleLimitMs);
  for (int fd : stayed) {
    pollfd p{fd, POLLIN, 0};
    while (!limit.Passed() && ::poll(&p, 1, limit.PollTimeoutMs()) == 0) {
    }
    char byte;
    EXPECT_EQ(::recv(fd, &byte, 1, MSG_DONTWAIT), 0) << "an idle connection stays open";
    EXPECT_GE(platform::NowMs() - start, platform::kIdleLimitMs);
    ::close(fd);
  }
  server.Stop();
}

// ---- A scan whose process was killed, with no other process left to notice -----------------

// Where the scanning process is killed.
enum class KillPoint {
  kStarted,         // StartScan answered, nothing read
  kMidPage,         // 100 lines read
  kPageRead,        // every line read, no StopScan
  kBetweenPages,    // the page stopped, the next page's window set
  kFeederNextPage,  // the feeder's page loop: a page done, the next one 20 lines in
};

struct OrphanCase {
  const char* name;
  std::uint16_t product;
  KillPoint point;
  const char* param;  // the peer's "param" arguments of every page
  DWORD lines;        // lines of that page
  bool deviceWedged;  // the device still scans when the next process comes
};

class OrphanedScanTest : public EngineTest, public ::testing::WithParamInterface<OrphanCase> {
 protected:
  static constexpr double kScale = kPageClockScale;
  void SetUp() override {
    EngineTest::SetUp();
    platform::SetClockScale(kScale);
  }
  std::unique_ptr<Peer> NewPeer() {
    auto peer = std::make_unique<Peer>(
        root_, std::vector<std::string>{"MFP_CLOCK_SCALE=" + std::to_string(int(kScale))});
    EXPECT_EQ(peer->Ask(std::string("dlopen ") + MARLO_LIBRARY), "ok");
    EXPECT_EQ(peer->Ask("init"), "1");
    // A mutex its last holder abandoned answers busy once.
    std::string ready = peer->Ask("initscanner");
    if (ready != "1") {
      EXPECT_EQ(peer->Ask("status"), "2000");
      ready = peer->Ask("initscanner");
    }
    EXPECT_EQ(ready, "1");
    return peer;
  }
};

// The device keeps the killed process's scan running and refuses every window as out of
// sequence. The next process, alone with the device (the engine's shared state started anew),
// finds the refusal, ends the orphaned scan and gets a whole page.
TEST_P(OrphanedScanTest, TheNextProcessGetsAWholePage) {
  const OrphanCase& c = GetParam();
  auto device = devsim::MakeCatalogueDevice(c.product);
  {
    auto lock = device->Lock();
    devsim::ScanStateOf(*device).sheets = 3;
  }
  platform::usbscan::SocketServer server(0, device);
  ASSERT_TRUE(server.Start());
  const std::string param = std::string("param ") + c.param;
  const std::string page = std::to_string(c.lines);
  {
    auto dying = NewPeer();
    ASSERT_EQ(dying->Ask(param), "1 0");
    ASSERT_EQ(dying->Ask("start"), "1");
    switch (c.point) {
      case KillPoint::kStarted:
        break;
      case KillPoint::kMidPage:
        ASSERT_EQ(dying->Ask("read 100"), "1 100 1");
        break;
      case KillPoint::kPageRead:
        ASSERT_EQ(dying->Ask("read " + page), "1 " + page + " 1");
        break;
      case KillPoint::kBetweenPages:
        ASSERT_EQ(dying->Ask("read " + page), "1 " + page + " 1");
        ASSERT_EQ(dying->Ask("stop"), "1");
        ASSERT_EQ(dying->Ask(param), "1 0");
        break;
      case KillPoint::kFeederNextPage:
        ASSERT_EQ(dying->Ask("read " + page), "1 " + page + " 1");
        ASSERT_EQ(dying->Ask("stop"), "1");
        ASSERT_EQ(dying->Ask(param), "1 0");
        ASSERT_EQ(dying->Ask("start"), "1");
        ASSERT_EQ(dying->Ask("read 20"), "1 20 1");
        break;
    }
    dying->Kill();
  }
  {
    auto lock = device->Lock();
    ASSERT_EQ(devsim::ScanStateOf(*device).scanning, c.deviceWedged);
  }
  device->ClearCommandLog();

  auto next = NewPeer();
  EXPECT_EQ(next->Ask(param), "1 0");
  EXPECT_EQ(next->Ask("start"), "1");
  EXPECT_EQ(next->Ask("read " + page), "1 " + page + " 1");
  EXPECT_EQ(next->Ask("stop"), "1");

  // What the device saw before the page's reservation: the refused window, the end of the
  // orphaned scan and the window again; or, with nothing to end, the window alone.
  std::vector<std::string> seen;
  for (const devsim::LoggedCommand& command : device->CommandLog()) {
    if (command.cdb[0] == devsim::kOpReserveUnit) break;
    if (command.cdb[0] == devsim::kOpSetWindow) {
      seen.push_back(command.status == devsim::kStatusGood ? "window" : "window refused");
    } else if (command.cdb[0] == devsim::kOpReleaseUnit) {
      seen.push_back("release " + std::to_string(command.cdb[5]));
    }
  }
  std::vector<std::string> expected = {"window"};
  if (c.deviceWedged) {
    expected = {"window refused", "release 1", "release 0"};
    if (mfp::ids::IsFaxProduct(c.product)) expected.push_back("release 2");
    expected.push_back("window");
  }
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(next->Quit(), 0);
  server.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    KillPoints, OrphanedScanTest,
    ::testing::Values(
        OrphanCase{"ColourBeforeTheFirstRead", 0x0101, KillPoint::kStarted, "4 24 150 300 300", 150,
                   true},
        OrphanCase{"GreyMidPage", 0x0101, KillPoint::kMidPage, "2 8 150 300 600", 300, true},
        OrphanCase{"PageReadNotStopped", 0x0401, KillPoint::kPageRead, "2 8 150 300 300", 150,
                   true},
        OrphanCase{"BetweenPages", 0x0401, KillPoint::kBetweenPages, "2 8 150 300 300", 150, false},
        OrphanCase{"FeederNextPageOnAFaxMfp", 0x0401, KillPoint::kFeederNextPage,
                   "2 8 150 300 300 1", 150, true},
        OrphanCase{"FeederNextPage", 0x0102, KillPoint::kFeederNextPage, "4 24 150 320 300 1", 150,
                   true}),
    [](const ::testing::TestParamInfo<OrphanCase>& info) { return info.param.name; });

// The built library loaded with its root on a full disk: its mutex and shared flag cannot be
// made, which it says in one line naming the folder; its locked exports answer "no mutex", and
// no fault ends the process.
TEST(EngineOnAFullDisk, LoadsAndRefusesItsLockedExportsWithItsReason) {
  if (const std::string why = PrivateMountsUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const std::string scratch = NewScratchFolder("engine-full-");
  ASSERT_FALSE(scratch.empty());
  PrivateMounts mounts;
  mounts.fullDisk = scratch + "/full";
  const ChildEnd end = RunWithPrivateMounts(mounts, [&] {
    platform::SetRoot(mounts.fullDisk + "/root");
    void* engine = dlopen(MARLO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!engine) return 1;
    auto initialize = reinterpret_cast<BOOL (*)()>(dlsym(engine, "InitializeDriver"));
    auto lampOn = reinterpret_cast<BOOL (*)()>(dlsym(engine, "LampOn"));
    auto status = reinterpret_cast<BOOL (*)(BYTE*, BYTE*, BYTE*, DWORD*)>(
        dlsym(engine, "GetScannerStatusEx"));
    if (!initialize || !lampOn || !status) return 2;
    initialize();  // no device here: the object that answers for none
    if (lampOn()) return 3;
    BYTE sense[3] = {};
    DWORD code = 0;
    if (!status(sense, sense + 1, sense + 2, &code)) return 4;
    if (code != DRIVER_ERROR_NO_MUTEX) return 5;
    dlclose(engine);
    return 0;
  });
  EXPECT_EQ(end.signal, 0) << end.err;
  EXPECT_EQ(end.exitCode, 0) << end.err;
  EXPECT_EQ(end.err, "mfp: " + mounts.fullDisk +
                         "/root/run/sync: the disk is full; the programs' shared objects cannot "
                         "be made there\n");
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
}

}  // namespace
