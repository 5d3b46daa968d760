// Whole jobs of the graphics module through the spooler, the language monitor and the
// simulated device while the device reports a state other than ready, with the status
// monitor reading the reports as it would in its own process.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "ddi_fixture.h"
#include "platform/dialogs.h"
#include "platform/display_list.h"
#include "platform/print_host.h"
#include "monitor/language_monitor.h"
#include "render/pdev.h"
#include "statusmon/monitor.h"
#include "statusmon/status_texts.h"
#include "testsupport/patience.h"
#include "win/printer_info.h"
#include "win/spooler.h"
#include "win/windlg.h"

extern char** environ;

namespace {

using Bytes = std::vector<std::uint8_t>;

platform::PageList NumberedPage(LONG w, LONG h, LONG n) {
  platform::PageList page;
  page.Rect({0, 0, w, 6}, 0);
  for (LONG i = 0; i < n; ++i) page.Rect({100 + 150 * i, 200, 200 + 150 * i, 600}, 0);
  page.Rect({w / 2, h / 2, w - 100, h - 100}, 0x808080);
  return page;
}

// What the status monitor showed and set while a job ran.
// Pages a device printed, as their numbers of bars.
std::vector<int> PrintedNumbersOf(const devsim::PrinterPort& device) {
  std::vector<int> numbers;
  for (const devsim::PrintedPage& page : device.Pages()) {
    EXPECT_TRUE(page.decoded);
    int bars = 0;
    bool black = false;
    for (std::uint32_t x = 0; x < std::min<std::uint32_t>(page.width, 1200); ++x) {
      const bool dot = page.Dot(x, 400);
      if (dot && !black) ++bars;
      black = dot;
    }
    numbers.push_back(bars);
  }
  return numbers;
}

std::string IniPath() {
  char path[MAX_PATH] = {};
  kzGetPathName(path, sizeof path, KZ_FILE_SHARED_INI);
  return path;
}

// The jobs a printer lists.
std::vector<DWORD> ListedJobs(std::u16string printer) {
  std::vector<DWORD> ids;
  HANDLE h = nullptr;
  if (!OpenPrinterW(printer.data(), &h, nullptr)) return ids;
  std::vector<BYTE> block(8192);
  DWORD needed = 0, count = 0;
  if (EnumJobsA(h, 0, 16, 1, block.data(), DWORD(block.size()), &needed, &count))
    for (DWORD i = 0; i < count; ++i) {
      JOB_INFO_1A info;
      std::memcpy(&info, block.data() + i * sizeof info, sizeof info);
      ids.push_back(info.JobId);
    }
  ClosePrinter(h);
  return ids;
}

struct Seen {
  DWORD job = 0;                           // the job the monitor reported
  std::vector<std::pair<int, int>> shown;  // each pair shown, in order
  std::vector<DWORD> spooler;              // each spooler status read while a pair was shown
  std::vector<std::u16string> texts;       // the dialog's text for each pair shown
};

class Episode : public DdiTest {
 protected:
  void SetUp() override {
    DdiTest::SetUp();
    dm_.dm.dmPrintQuality = 300;
    device_->SetWakeUps(true);
    ASSERT_TRUE(platform::AddPort(u"USB001", u"DEVSIM:mfp"));
    ASSERT_TRUE(platform::SetPrinterPort(u"MFP", u"USB001"));
    ASSERT_TRUE(platform::SetPrinterMonitor(u"MFP", MFP_QV390BLM));
    platform::SetClockScale(200);
  }
  void TearDown() override {
    // A test that stopped half-way may leave a job with the monitor (held by the device, say):
    // it is deleted and waited for, so that it holds neither the monitor nor the port in the
    // tests after this one.
    HANDLE printer = nullptr;
    char16_t name[] = u"MFP";
    if (OpenPrinterW(name, &printer, nullptr)) {
      for (DWORD id : ListedJobs(u"MFP")) SetJobA(printer, id, 0, nullptr, JOB_CONTROL_DELETE);
      ClosePrinter(printer);
    }
    EXPECT_TRUE(platform::WaitForPrinterIdle(u"MFP", PatienceMs()));
    platform::SetPrinterMonitor(u"MFP", "");
    DdiTest::TearDown();
  }

  void Script(const std::string& text) {
    std::vector<devsim::StatusEpisode> episodes;
    ASSERT_TRUE(devsim::ParseStatusScript(text, &episodes)) << text;
    server_->Status()->SetScript(std::move(episodes));
  }

  DWORD SpoolerStatus() {
    HANDLE h = nullptr;
    char16_t name[] = u"MFP";
    EXPECT_TRUE(OpenPrinterW(name, &h, nullptr));
    std::vector<BYTE> block(8192);
    DWORD needed = 0;
    EXPECT_TRUE(GetPrinterW(h, 2, block.data(), DWORD(block.size()), &needed));
    ClosePrinter(h);
    PRINTER_INFO_2W info;
    std::memcpy(&info, block.data(), sizeof info);
    return info.Status;
  }

  // Prints `pages` numbered pages through the monitor and, until the job is done, lets the
  // status monitor tick; `act` sees every pair shown (and may press the dialog's buttons).
  // `script`, when given, is the device's status script from the job on (set after the
  // probe that learns the page size).
  Seen Print(int pages, bool manualDuplex,
             const std::function<void(sm::Monitor&, std::pair<int, int>)>& act = nullptr,
             const char* script = nullptr) {
    Seen seen;
    sm::Monitor monitor;
    dm_.priv.DuplexMode = manualDuplex ? MANUAL_DUPLEX : 0;
    platform::PrintHostJob job;
    job.modulePath = MFP_RQ77M0DR;
    job.printerName = u"MFP";
    job.devmode = &dm_.dm;
    job.pages = {};
    EXPECT_TRUE(platform::PrintThroughDriver(job)) << GetLastError();  // learns the page size
    const LONG w = static_cast<LONG>(job.gdiInfo.ulHorzRes);
    const LONG h = static_cast<LONG>(job.gdiInfo.ulVertRes);
    std::vector<platform::PageList> lists;
    for (int n = 1; n <= pages; ++n) lists.push_back(NumberedPage(w, h, n));
    for (const auto& list : lists) job.pages.push_back(&list);
    EXPECT_TRUE(platform::WaitForPrinterIdle(u"MFP", PatienceMs()));
    if (script) Script(script);
    const BOOL printed = platform::PrintThroughDriver(job);
    EXPECT_TRUE(printed) << GetLastError();
    std::pair<int, int> last{0, 0};
    const platform::Deadline end = platform::Deadline::After(PatienceMs());
    while (!platform::WaitForPrinterIdle(u"MFP", 100) && !end.Passed()) {
      // Read before the tick: a tick that deletes the job lets the monitor end it and clear
      // the record at once.
      if (!seen.job)
        seen.job = GetPrivateProfileIntA("Job Information", "JobID", 0, IniPath().c_str());
      monitor.Tick();
      if (monitor.Shown() != last && monitor.Dialog()) {
        last = monitor.Shown();
        seen.shown.push_back(last);
        seen.spooler.push_back(SpoolerStatus());
        bool found = false;
        seen.texts.push_back(
            platform::user::ReadControl(monitor.Dialog(), sm::kIdText, &found).text);
        if (act) act(monitor, last);
      }
    }
    EXPECT_TRUE(platform::WaitForPrinterIdle(u"MFP", 0));
    for (int i = 0; i < 8; ++i) monitor.Tick();  // the last report: display closed
    EXPECT_EQ(monitor.Dialog(), nullptr);
    EXPECT_EQ(SpoolerStatus(), 0u);
    return seen;
  }

  std::vector<int> PrintedNumbers() { return PrintedNumbersOf(*device_); }

  void PressContinue(sm::Monitor& monitor) {
    bool found = false;
    EXPECT_TRUE(platform::user::ReadControl(monitor.Dialog(), sm::kIdContinue, &found).shown);
    ASSERT_TRUE(platform::user::Click(monitor.Dialog(), sm::kIdContinue));
  }
};

TEST_F(Episode, PaperEmptyAndJamHoldThePageUntilTheDeviceIsReady) {
  struct Row {
    const char* script;
    std::pair<int, int> pair;
    DWORD spooler;
    const char16_t* text;
  };
  // The device says so until the test, having seen the dialog, loads paper or clears the jam.
  for (const Row& r : {Row{"41000@1/999999", {32, 0}, PRINTER_STATUS_PAPER_OUT, u"Paper Empty."},
                       Row{"40022@2/999999", {33, 0}, PRINTER_STATUS_PAPER_JAM, u"Paper Jam."}}) {
    SCOPED_TRACE(r.script);
    device_->Clear();
    Script(r.script);
    const Seen seen = Print(2, false, [&](sm::Monitor& monitor, std::pair<int, int>) {
      // Only Delete is offered.
      bool found = false;
      EXPECT_FALSE(platform::user::ReadControl(monitor.Dialog(), sm::kIdContinue, &found).shown);
      EXPECT_TRUE(device_->Pages().empty());
      server_->Status()->SetScript({});
    });
    ExpectNoDeviceErrors();
    EXPECT_EQ(seen.shown, (std::vector<std::pair<int, int>>{r.pair}));
    EXPECT_EQ(seen.spooler, std::vector<DWORD>{r.spooler});
    EXPECT_EQ(seen.texts, std::vector<std::u16string>{r.text});
    ASSERT_EQ(device_->Jobs().size(), 1u);
    EXPECT_TRUE(device_->Jobs()[0].complete);
    EXPECT_EQ(PrintedNumbers(), (std::vector<int>{1, 2}));
  }
}

TEST_F(Episode, DeviceCancelEndsTheJobThroughTheStatusMonitor) {
  // The device cancels the job at page 1 and says so until the job is gone.
  Script("10007@1/100000");
  const Seen seen = Print(2, false);
  EXPECT_TRUE(seen.shown.empty());  // 117 has no text: no dialog
  ExpectNoDeviceErrors();
  ASSERT_EQ(device_->Jobs().size(), 1u);
  EXPECT_TRUE(device_->Jobs()[0].cancelled);
  EXPECT_FALSE(device_->Jobs()[0].complete);
  EXPECT_TRUE(device_->Pages().empty());
  // The status monitor deleted the job the monitor reported.
  ASSERT_NE(seen.job, 0u);
  const std::vector<DWORD> controls = platform::JobControls(u"MFP", seen.job);
  EXPECT_NE(std::find(controls.begin(), controls.end(), DWORD{JOB_CONTROL_DELETE}), controls.end());
  EXPECT_EQ(GetPrivateProfileIntA("Job Information", "JobCancel", 9, IniPath().c_str()), 0u);
}

TEST_F(Episode, DeleteOrRestartWhileHeld) {
  // Delete in the dialog: the job is cut off where it was held, and the device keeps it as
  // aborted.
  Script("41000@1/999999");
  Seen seen = Print(2, false, [&](sm::Monitor& monitor, std::pair<int, int>) {
    ASSERT_TRUE(platform::user::Click(monitor.Dialog(), sm::kIdDelete));
  });
  ExpectNoDeviceErrors();
  EXPECT_EQ(seen.shown, (std::vector<std::pair<int, int>>{{32, 0}}));
  ASSERT_EQ(device_->Jobs().size(), 1u);
  EXPECT_TRUE(device_->Jobs()[0].aborted);
  EXPECT_TRUE(device_->Pages().empty());
  EXPECT_EQ(GetPrivateProfileIntA("Job Information", "JobCancel", 9, IniPath().c_str()), 1u);

  // A restart (as another process would ask it) ends the held document at the device and
  // hands the job to the monitor again from its first byte.
  device_->Clear();
  Script("41000@2/999999");
  seen = Print(2, false, [&](sm::Monitor&, std::pair<int, int>) {
    HANDLE printer = nullptr;
    char16_t name[] = u"MFP";
    ASSERT_TRUE(OpenPrinterW(name, &printer, nullptr));
    const DWORD job = GetPrivateProfileIntA("Job Information", "JobID", 0, IniPath().c_str());
    EXPECT_TRUE(SetJobA(printer, job, 0, nullptr, JOB_CONTROL_RESTART));
    ClosePrinter(printer);
    server_->Status()->SetScript({});
  });
  ExpectNoDeviceErrors();
  ASSERT_EQ(device_->Jobs().size(), 2u);
  EXPECT_TRUE(device_->Jobs()[0].aborted);
  EXPECT_TRUE(device_->Jobs()[1].complete);
  EXPECT_EQ(PrintedNumbers(), (std::vector<int>{1, 1, 2}));
}

TEST_F(Episode, JobsOnOnePortGoOneAfterTheOther) {
  // Three documents spooled at once (the first held by the device for a while): each waits
  // for the one before it, and none is lost.
  Script("41000@1/20");
  platform::PrintHostJob job;
  job.modulePath = MFP_RQ77M0DR;
  job.printerName = u"MFP";
  job.devmode = &dm_.dm;
  ASSERT_TRUE(platform::PrintThroughDriver(job));  // learns the page size
  ASSERT_TRUE(platform::WaitForPrinterIdle(u"MFP", PatienceMs()));
  std::vector<platform::PageList> lists;
  for (int n = 1; n <= 3; ++n)
    lists.push_back(NumberedPage(LONG(job.gdiInfo.ulHorzRes), LONG(job.gdiInfo.ulVertRes), n));
  for (const auto& list : lists) {
    job.pages = {&list};
    EXPECT_TRUE(platform::PrintThroughDriver(job)) << GetLastError();
  }
  ASSERT_TRUE(platform::WaitForPrinterIdle(u"MFP", PatienceMs()));
  ExpectNoDeviceErrors();
  ASSERT_EQ(device_->Jobs().size(), 3u);
  for (const devsim::PrintedJob& j : device_->Jobs()) EXPECT_TRUE(j.complete);
  EXPECT_EQ(PrintedNumbers(), (std::vector<int>{1, 2, 3}));
}

TEST_F(Episode, MismatchIsReportedAfterFourRequestsAndContinueGoesOn) {
  Script("30094@2/CONTINUE");
  int presses = 0;
  const Seen seen = Print(3, false, [&](sm::Monitor& monitor, std::pair<int, int> pair) {
    if (pair.first == 35) {
      ++presses;
      PressContinue(monitor);
    }
  });
  ExpectNoDeviceErrors();
  EXPECT_EQ(seen.shown, (std::vector<std::pair<int, int>>{{35, 0}}));
  EXPECT_EQ(seen.spooler, std::vector<DWORD>{PRINTER_STATUS_PAPER_PROBLEM});
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(server_->Status()->Continues(), 1);
  EXPECT_EQ(server_->Status()->EpisodesLeft(), 0u);
  ASSERT_EQ(device_->Jobs().size(), 1u);
  EXPECT_TRUE(device_->Jobs()[0].complete);
  EXPECT_EQ(PrintedNumbers(), (std::vector<int>{1, 2, 3}));
}

TEST_F(Episode, MismatchBeforeTheJobsFirstByteGoesOnAtContinue) {
  // The device reports paper mismatch before any byte of the job has passed, until the
  // continue record reaches it; the job's first write is where the gate sends it.
  const Seen seen = Print(
      2, false,
      [&](sm::Monitor& monitor, std::pair<int, int> pair) {
        if (pair.first != 35) return;
        EXPECT_TRUE(device_->Jobs().empty());
        PressContinue(monitor);
      },
      "30094@0/CONTINUE");
  ExpectNoDeviceErrors();
  EXPECT_EQ(seen.shown, (std::vector<std::pair<int, int>>{{35, 0}}));
  EXPECT_EQ(server_->Status()->Continues(), 1);
  EXPECT_EQ(server_->Status()->EpisodesLeft(), 0u);
  ASSERT_EQ(device_->Jobs().size(), 1u);
  EXPECT_TRUE(device_->Jobs()[0].complete);
  EXPECT_EQ(PrintedNumbers(), (std::vector<int>{1, 2}));
}

TEST_F(Episode, ManualDuplexWaitsForContinueBetweenItsParts) {
  int presses = 0;
  const Seen seen = Print(5, true, [&](sm::Monitor& monitor, std::pair<int, int> pair) {
    if (pair.first != 80) return;
    ++presses;
    PressContinue(monitor);
  });
  ExpectNoDeviceErrors();
  EXPECT_EQ(seen.shown, (std::vector<std::pair<int, int>>{{80, 0}}));
  EXPECT_EQ(seen.spooler, std::vector<DWORD>{PRINTER_STATUS_WAITING});
  EXPECT_EQ(seen.texts, std::vector<std::u16string>{u"Manual duplex middle."});
  EXPECT_EQ(presses, 1);
  ASSERT_EQ(device_->Jobs().size(), 2u);
  EXPECT_TRUE(device_->Jobs()[0].complete);
  EXPECT_TRUE(device_->Jobs()[1].complete);
  // Even pages backwards (with a blank back for page 5), then the odd pages.
  EXPECT_EQ(PrintedNumbers(), (std::vector<int>{0, 4, 2, 1, 3, 5}));
  const std::string ini = IniPath();
  EXPECT_EQ(GetPrivateProfileIntA("Printer Information", "ManulDuplex", 9, ini.c_str()), 0u);
}

// The spooler's status of a printer.
DWORD SpoolerStatusOf(std::u16string printer) {
  HANDLE h = nullptr;
  if (!OpenPrinterW(printer.data(), &h, nullptr)) return 0xFFFFFFFF;
  std::vector<BYTE> block(8192);
  DWORD needed = 0;
  PRINTER_INFO_2W info{};
  if (GetPrinterW(h, 2, block.data(), DWORD(block.size()), &needed))
    std::memcpy(&info, block.data(), sizeof info);
  ClosePrinter(h);
  return info.Status;
}

// Who the status record speaks of: the printer's name and the job.
std::pair<std::string, DWORD> Reported() {
  const std::string ini = IniPath();
  char coded[256] = {};
  GetPrivateProfileStringA("Printer Information", "PrinterName", "", coded, sizeof coded,
                           ini.c_str());
  return {sm::DecodePrinterName(coded, true),
          GetPrivateProfileIntA("Job Information", "JobID", 0, ini.c_str())};
}

TEST_F(Episode, TwoPrintersInTwoProcessesTakeTurnsAndEachReportNamesItsOwn) {
  // Printer "MFP B" on a device of its own that reports paper empty from its first page; its
  // job is printed by a second process through its own copy of the monitor.
  auto deviceB = std::make_shared<devsim::PrinterPort>();
  deviceB->SetWakeUps(true);
  devsim::PrinterPortServer serverB("mfpb", deviceB);
  ASSERT_TRUE(serverB.Start());
  ASSERT_TRUE(platform::InstallPrinter(u"MFP B"));
  const std::string streamB = root_ + "/b.prn";
  ASSERT_TRUE(platform::SetPrinterPort(u"MFP B",
                                       u"FILE:" + std::u16string(streamB.begin(), streamB.end())));
  platform::PrintHostJob job;
  job.modulePath = MFP_RQ77M0DR;
  job.printerName = u"MFP B";
  job.devmode = &dm_.dm;
  ASSERT_TRUE(platform::PrintThroughDriver(job));  // learns the page size
  const LONG w = LONG(job.gdiInfo.ulHorzRes), h = LONG(job.gdiInfo.ulVertRes);
  const platform::PageList pageB = NumberedPage(w, h, 7);
  job.pages = {&pageB};
  ASSERT_TRUE(platform::PrintThroughDriver(job));
  ASSERT_TRUE(platform::WaitForPrinterIdle(u"MFP B", PatienceMs()));
  ASSERT_TRUE(platform::AddPort(u"USB002", u"DEVSIM:mfpb"));
  ASSERT_TRUE(platform::SetPrinterPort(u"MFP B", u"USB002"));
  std::vector<devsim::StatusEpisode> paperOut;
  ASSERT_TRUE(devsim::ParseStatusScript("41000@1/999999", &paperOut));
  serverB.Status()->SetScript(paperOut);

  // This process prints a manual-duplex job on "MFP".
  sm::Monitor monitor;
  dm_.priv.DuplexMode = MANUAL_DUPLEX;
  job.printerName = u"MFP";
  std::vector<platform::PageList> lists;
  for (int n = 1; n <= 3; ++n) lists.push_back(NumberedPage(w, h, n));
  job.pages = {};
  for (const auto& list : lists) job.pages.push_back(&list);
  ASSERT_TRUE(platform::PrintThroughDriver(job)) << GetLastError();

  pid_t second = -1;
  int out[2] = {-1, -1};
  DWORD jobB = 0;
  std::vector<std::pair<int, int>> shown;
  std::vector<std::pair<std::string, DWORD>> named;  // by the record when each was shown
  std::vector<DWORD> spoolerA, spoolerB;
  std::pair<int, int> last{0, 0};
  bool secondDone = false;
  int secondCode = -1;
  const platform::Deadline end = platform::Deadline::After(PatienceMs());
  while (!end.Passed()) {
    const bool idleA = platform::WaitForPrinterIdle(u"MFP", 100);
    if (second > 0 && !secondDone) {
      int status = 0;
      if (waitpid(second, &status, WNOHANG) == second) {
        secondDone = true;
        secondCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
    }
    if (idleA && secondDone) break;
    if (idleA) Sleep(100);  // the second process's job goes on: wait for it, not in a spin
    monitor.Tick();
    if (monitor.Shown() == last || !monitor.Dialog()) continue;
    last = monitor.Shown();
    shown.push_back(last);
    named.push_back(Reported());
    spoolerA.push_back(SpoolerStatusOf(u"MFP"));
    spoolerB.push_back(SpoolerStatusOf(u"MFP B"));
    if (last.first == 80) {
      // The second process prints while this job is paused: its job is spooled and listed,
      // and waits for this one; the record still speaks of this job.
      ASSERT_EQ(pipe(out), 0);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
      posix_spawn_file_actions_addclose(&actions, out[0]);
      std::string program = LM_PRINT_FILE, printer = "MFP B", module = MFP_QV390BLM;
      std::string file = streamB;
      char* argv[] = {program.data(), printer.data(), module.data(), file.data(), nullptr};
      ASSERT_EQ(posix_spawn(&second, LM_PRINT_FILE, &actions, nullptr, argv, environ), 0);
      posix_spawn_file_actions_destroy(&actions);
      close(out[1]);
      char text[32] = {};
      ASSERT_GT(read(out[0], text, sizeof text - 1), 0);  // spooled: the job id
      close(out[0]);
      jobB = DWORD(std::strtoul(text, nullptr, 10));
      ASSERT_NE(jobB, 0u);
      for (int tick = 0; tick < 40; ++tick) {
        EXPECT_FALSE(platform::WaitForPrinterIdle(u"MFP", 100));
        monitor.Tick();
      }
      EXPECT_EQ(ListedJobs(u"MFP B"), std::vector<DWORD>{jobB});
      EXPECT_EQ(Reported(), named.back());
      EXPECT_EQ(monitor.Shown(), std::make_pair(80, 0));
      PressContinue(monitor);
    }
    if (last.first == 32) serverB.Status()->SetScript({});  // paper loaded
  }
  for (int i = 0; i < 8; ++i) monitor.Tick();  // the last report: display closed
  if (second > 0 && !secondDone) {
    kill(second, SIGKILL);
    waitpid(second, nullptr, 0);
  }
  EXPECT_EQ(secondCode, 0);
  ExpectNoDeviceErrors();
  for (const devsim::PrintError& e : deviceB->Errors())
    ADD_FAILURE() << "MFP B: " << e.name << " at " << e.offset << ": " << e.detail;

  // Each job was shown in turn, named by its own printer and job, and set its own printer's
  // status; both printers end ready.
  ASSERT_EQ(shown, (std::vector<std::pair<int, int>>{{80, 0}, {32, 0}}));
  EXPECT_EQ(named[0].first, "MFP");
  EXPECT_NE(named[0].second, 0u);
  EXPECT_NE(named[0].second, jobB);
  EXPECT_EQ(named[1], std::make_pair(std::string("MFP B"), jobB));
  EXPECT_EQ(spoolerA, (std::vector<DWORD>{PRINTER_STATUS_WAITING, 0}));
  EXPECT_EQ(spoolerB, (std::vector<DWORD>{0, PRINTER_STATUS_PAPER_OUT}));
  EXPECT_EQ(SpoolerStatusOf(u"MFP"), 0u);
  EXPECT_EQ(SpoolerStatusOf(u"MFP B"), 0u);
  ASSERT_EQ(device_->Jobs().size(), 2u);
  EXPECT_TRUE(device_->Jobs()[0].complete && device_->Jobs()[1].complete);
  EXPECT_EQ(PrintedNumbers(), (std::vector<int>{0, 2, 1, 3}));
  ASSERT_EQ(deviceB->Jobs().size(), 1u);
  EXPECT_TRUE(deviceB->Jobs()[0].complete);
  EXPECT_EQ(PrintedNumbersOf(*deviceB), std::vector<int>{7});
  serverB.Stop();
}

TEST_F(Episode, DeviceThatDoesNotAnswerGetsAWakeUpAfterSixteenQueries) {
  // The queries after a page's HOST_USE_1 go unanswered: every 16th failure sends a block of
  // 32 zeros, which the device passes over there; the job goes on once it answers again.
  struct Row {
    const char* script;
    std::size_t wakeUps;
  };
  for (const Row& r : {Row{"NONE@1/15", 0}, Row{"NONE@1/16", 1}, Row{"NONE@1/16,NONE@2/17", 2}}) {
    SCOPED_TRACE(r.script);
    device_->Clear();
    const std::size_t before = device_->WakeUps();
    Script(r.script);
    Print(2, false);
    ExpectNoDeviceErrors();
    EXPECT_EQ(server_->Status()->EpisodesLeft(), 0u);
    EXPECT_EQ(device_->WakeUps() - before, r.wakeUps);
    ASSERT_EQ(device_->Jobs().size(), 1u);
    EXPECT_TRUE(device_->Jobs()[0].complete);
    EXPECT_EQ(PrintedNumbers(), (std::vector<int>{1, 2}));
  }
}

TEST(StatusScript, Episodes) {
  std::vector<devsim::StatusEpisode> episodes;
  ASSERT_TRUE(devsim::ParseStatusScript("41000@1/3,30094@2/CONTINUE", &episodes));
  ASSERT_EQ(episodes.size(), 2u);
  EXPECT_EQ(episodes[0].code, 41000);
  EXPECT_EQ(episodes[0].fromPage, 1u);
  EXPECT_EQ(episodes[0].requests, 3u);
  EXPECT_EQ(episodes[1].code, 30094);
  EXPECT_EQ(episodes[1].requests, 0u);
  ASSERT_TRUE(devsim::ParseStatusScript("30094@0/CONTINUE", &episodes));
  ASSERT_EQ(episodes.size(), 1u);
  EXPECT_EQ(episodes[0].fromPage, 0u);  // from before the first page
  ASSERT_TRUE(devsim::ParseStatusScript("NONE@2/16", &episodes));
  ASSERT_EQ(episodes.size(), 1u);
  EXPECT_EQ(episodes[0].code, devsim::kNoAnswer);
  EXPECT_EQ(episodes[0].fromPage, 2u);
  EXPECT_EQ(episodes[0].requests, 16u);
  for (const char* bad : {"", "41000", "41000@1/0", "41000@1/", "41000@1/x", "123456@1/3", "-1@1/3",
                          "41000@1/3,", "41000@1/continue", "41000@1/3 ", "41000@1/1000000",
                          "NONE@1/CONTINUE", "none@1/3", "41000/1@3", "+1@1/3", "41000@+1/3"}) {
    EXPECT_FALSE(devsim::ParseStatusScript(bad, &episodes)) << bad;
    EXPECT_EQ(episodes.size(), 1u) << bad;  // nothing taken
  }
}

// The device's reading of what the monitor adds to the stream.
class DeviceReading : public Episode {
 protected:
  Bytes Stream() {
    const std::string path = root_ + "/stream.prn";
    EXPECT_TRUE(
        platform::SetPrinterPort(u"MFP", u"FILE:" + std::u16string(path.begin(), path.end())));
    platform::SetPrinterMonitor(u"MFP", "");
    platform::PrintHostJob job;
    job.modulePath = MFP_RQ77M0DR;
    job.printerName = u"MFP";
    job.devmode = &dm_.dm;
    EXPECT_TRUE(platform::PrintThroughDriver(job));
    const platform::PageList page =
        NumberedPage(LONG(job.gdiInfo.ulHorzRes), LONG(job.gdiInfo.ulVertRes), 2);
    job.pages = {&page};
    EXPECT_TRUE(platform::PrintThroughDriver(job));
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static std::size_t After(const Bytes& s, BYTE code) {
    for (const devsim::StreamRecord& r : devsim::ReadRecords(s.data(), s.size()))
      if (r.code == code) return r.offset + (code == 0x0C ? r.length : 32);
    ADD_FAILURE() << "no record " << int(code);
    return 0;
  }
  static Bytes Insert(Bytes s, std::size_t at, const Bytes& block) {
    s.insert(s.begin() + static_cast<long>(at), block.begin(), block.end());
    return s;
  }
};

TEST_F(DeviceReading, WhatTheMonitorAddsIsReadOnlyWhereItMayStand) {
  const Bytes s = Stream();
  Bytes wakeUp(32, 0), cont(32, 0);
  std::copy(std::begin(lm::kContinueJobCmd), std::end(lm::kContinueJobCmd), cont.begin());
  const std::size_t hostUse1 = After(s, 0x32), raster = After(s, 0x0C), hostUse2 = After(s, 0x33);
  const Bytes twoWakeUps = Insert(Insert(s, hostUse1, wakeUp), hostUse1, wakeUp);
  struct Case {
    const char* name;
    Bytes stream;
    bool wakeUps;
    const char* fault;  // nullptr: read without a fault
  };
  const Case cases[] = {
      {"wake-ups taken", Insert(Insert(Insert(s, hostUse2, wakeUp), hostUse1, wakeUp), 0, wakeUp),
       true, nullptr},
      {"wake-up refused by a strict reader", Insert(s, hostUse1, wakeUp), false,
       devsim::print_error::kZeroBlock},
      {"two blocks are no wake-up", twoWakeUps, true, devsim::print_error::kZeroBlock},
      {"continue between records", Insert(s, hostUse1, cont), false, nullptr},
      {"continue before the job", Insert(s, 0, cont), false, nullptr},
      {"continue inside the raster", Insert(s, raster, cont), true, devsim::print_error::kDecode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    devsim::PrinterPort port;
    port.SetWakeUps(c.wakeUps);
    const bool ok = port.TakeDocument(c.stream.data(), c.stream.size());
    if (!c.fault) {
      EXPECT_TRUE(ok) << (port.Errors().empty() ? "" : port.Errors()[0].name);
      ASSERT_EQ(port.Pages().size(), 1u);
      EXPECT_EQ(PrintedNumbersOf(port), std::vector<int>{2});
    } else {
      EXPECT_FALSE(ok);
      EXPECT_TRUE(port.HasError(c.fault)) << (port.Errors().empty() ? "" : port.Errors()[0].name);
    }
  }
  // Cut off 1000 bytes into the first block: the filler must make the block as long as its
  // header announced, no byte more or less.
  std::size_t header = 0;
  for (const devsim::StreamRecord& r : devsim::ReadRecords(s.data(), s.size()))
    if (r.code == 0x0C && !header) header = r.offset;
  const std::uint32_t firstBlock = s[header + 13] | s[header + 14] << 8 | s[header + 15] << 16 |
                                   std::uint32_t(s[header + 16]) << 24;
  ASSERT_GT(firstBlock, 1000u);
  for (long off : {0L, -1L, 1L}) {
    SCOPED_TRACE(off);
    Bytes cut(s.begin(), s.begin() + static_cast<long>(raster) + 1000);
    cut.resize(cut.size() + static_cast<std::size_t>(long(firstBlock) - 1000 + off), 0);
    Bytes end(64, 0);
    std::copy(std::begin(lm::kRasterEnd), std::end(lm::kRasterEnd), end.begin());
    end.resize(96, 0);
    std::copy(std::begin(lm::kAbortJobCmd), std::end(lm::kAbortJobCmd), end.begin() + 64);
    end.insert(end.end(), std::begin(lm::kPjlTrailer), std::end(lm::kPjlTrailer));
    cut.insert(cut.end(), end.begin(), end.end());
    devsim::PrinterPort device;
    const bool ok = device.TakeDocument(cut.data(), cut.size());
    EXPECT_EQ(ok, off == 0);
    EXPECT_EQ(device.HasError(devsim::print_error::kFirstBlock), off != 0);
    ASSERT_EQ(device.Jobs().size(), 1u);
    EXPECT_EQ(device.Jobs()[0].aborted, off == 0);
  }

  devsim::PrinterPort port;
  port.SetWakeUps(true);
  const Bytes three = cases[0].stream;
  ASSERT_TRUE(port.TakeDocument(three.data(), three.size()));
  EXPECT_EQ(port.WakeUps(), 3u);
}

}  // namespace
