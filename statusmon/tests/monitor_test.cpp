// The status monitor reading the language monitor's reports and its dialog.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "monitor/language_monitor.h"
#include "platform/dialogs.h"
#include "statusmon/monitor.h"
#include "test_root.h"
#include "win/printer_info.h"
#include "win/spooler.h"
#include "win/windlg.h"

namespace {

class StatusMonitorRun : public DriverRoot {
 protected:
  void SetUp() override {
    DriverRoot::SetUp();
    monitor_ = std::make_unique<sm::Monitor>();
  }
  void TearDown() override {
    monitor_.reset();
    DriverRoot::TearDown();
  }
  void Report(long lastMsg, int status, int detail, long message = sm::kMsgStatus) {
    const char* ini = monitor_->SharedIniPath().c_str();
    ASSERT_TRUE(WritePrivateProfileStringA("Printer Information", "Message",
                                           std::to_string(message).c_str(), ini));
    ASSERT_TRUE(WritePrivateProfileStringA("Printer Information", "LastMsg",
                                           std::to_string(lastMsg).c_str(), ini));
    const unsigned long pair = unsigned(status) | unsigned(detail) << 16;
    ASSERT_TRUE(WritePrivateProfileStringA("Printer Information", "Status",
                                           std::to_string(pair).c_str(), ini));
  }
  std::u16string Control(int id, bool* shown = nullptr) {
    bool found = false;
    const auto c = platform::user::ReadControl(monitor_->Dialog(), id, &found);
    EXPECT_TRUE(found) << id;
    if (shown) *shown = c.shown;
    return c.text;
  }
  std::unique_ptr<sm::Monitor> monitor_;
};

TEST_F(StatusMonitorRun, DialogShowsTheTextAndContinueOnlyWhereItHelps) {
  struct Row {
    int status, detail;
    const char16_t* text;  // null: no dialog
    bool canContinue;
  } rows[] = {
      {32, 0, u"Paper Empty.", false},
      {35, 0, u"Paper Mismatch.", true},
      {80, 0, u"Manual duplex middle.", true},
      {64, 135, u"Toner low.", false},
      {64, 131, nullptr, false},
  };
  long last = 1;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.status);
    monitor_->CloseSM(0, true);
    Report(++last, r.status, r.detail);
    monitor_->Tick();
    EXPECT_EQ(monitor_->Shown(), std::make_pair(r.status, r.detail));
    if (!r.text) {
      EXPECT_EQ(monitor_->Dialog(), nullptr);
      continue;
    }
    ASSERT_NE(monitor_->Dialog(), nullptr);
    EXPECT_EQ(platform::user::FindDialog(sm::kDialogId), monitor_->Dialog());
    bool shown = false;
    EXPECT_EQ(Control(sm::kIdText), r.text);
    EXPECT_EQ(Control(sm::kIdGroup), u"Status Message");
    EXPECT_EQ(Control(sm::kIdDelete), u"Delete");
    EXPECT_EQ(Control(sm::kIdContinue, &shown), u"Continue");
    EXPECT_EQ(shown, r.canContinue);
  }
}

TEST_F(StatusMonitorRun, DialogCarriesTheLogoBesideTheButtons) {
  Report(2, 32, 0);
  monitor_->Tick();
  ASSERT_NE(monitor_->Dialog(), nullptr);
  int w = 0, h = 0;
  const std::vector<std::uint32_t> logo =
      platform::user::ReadPixels(GetDlgItem(monitor_->Dialog(), sm::kIdLogo), &w, &h);
  ASSERT_EQ(logo.size(), std::size_t(w) * std::size_t(h));
  ASSERT_GT(w, h);  // 81 x 22 dialog units
  // Black and white drawn left of where Continue stands (from dialog unit 71 - 7 = 64 of 81
  // on); the rest is the dialog's face.
  const int continueAt = w * 64 / 81;
  std::ptrdiff_t black = 0, white = 0, drawnUnderContinue = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint32_t pixel = logo[std::size_t(y) * std::size_t(w) + std::size_t(x)];
      const bool drawn = pixel == 0u || pixel == 0xFFFFFFu;
      black += pixel == 0u;
      white += pixel == 0xFFFFFFu;
      if (x >= continueAt) drawnUnderContinue += drawn;
    }
  EXPECT_GT(black, std::ptrdiff_t(logo.size() / 10));
  EXPECT_GT(white, std::ptrdiff_t(logo.size() / 50));
  EXPECT_EQ(drawnUnderContinue, 0);
}

TEST_F(StatusMonitorRun, OnlyANewLastMsgIsActedOn) {
  Report(7, 32, 0);
  monitor_->Tick();
  ASSERT_NE(monitor_->Dialog(), nullptr);
  // The same LastMsg with another status: nothing changes.
  Report(7, 33, 0);
  monitor_->Tick();
  EXPECT_EQ(monitor_->Shown(), std::make_pair(32, 0));
  EXPECT_EQ(Control(sm::kIdText), u"Paper Empty.");
  Report(8, 33, 0);
  monitor_->Tick();
  EXPECT_EQ(Control(sm::kIdText), u"Paper Jam.");
  // 1026 closes the dialog and forgets the pair.
  Report(8, 33, 0, sm::kMsgExit);
  monitor_->Tick();
  EXPECT_EQ(monitor_->Dialog(), nullptr);
  EXPECT_EQ(monitor_->Shown(), std::make_pair(0, 0));
}

TEST_F(StatusMonitorRun, ContinueSetsTheKeyAndKeepsThePair) {
  Report(3, 80, 0);
  monitor_->Tick();
  ASSERT_TRUE(platform::user::Click(monitor_->Dialog(), sm::kIdContinue));
  EXPECT_EQ(GetPrivateProfileIntA("Printer Information", "ContinuePrint", 0,
                                  monitor_->SharedIniPath().c_str()),
            1u);
  EXPECT_EQ(monitor_->Dialog(), nullptr);
  EXPECT_EQ(monitor_->Shown(), std::make_pair(80, 0));
  // Windows 10's code (128) is below Vista's: the program ends, and the language monitor
  // starts it again for its next report.
  EXPECT_FALSE(monitor_->Running());
}

// A printer the language monitor has named in RQ77Mx.ini, with documents open on it.
class StatusMonitorPrinter : public StatusMonitorRun {
 protected:
  void SetUp() override {
    StatusMonitorRun::SetUp();
    ASSERT_TRUE(platform::InstallPrinter(printer_));
    ASSERT_TRUE(platform::SetPrinterPort(printer_, u"FILE:c:\\out.prn"));
    Name(printer_);
  }
  // Names the printer in the record, coded as the language monitor codes it on NT.
  void Name(const std::u16string& printer) {
    std::string coded;
    for (char16_t c : printer) {
      char group[8];
      std::snprintf(group, sizeof group, "%04X-", unsigned(c));
      coded += group;
    }
    coded += "0000";
    ASSERT_TRUE(WritePrivateProfileStringA("Printer Information", "PrinterName", coded.c_str(),
                                           monitor_->SharedIniPath().c_str()));
  }
  void TearDown() override {
    for (HANDLE h : handles_) ClosePrinter(h);
    platform::RemovePrinter(printer_);
    StatusMonitorRun::TearDown();
  }
  DWORD StartJob() {
    HANDLE h = nullptr;
    EXPECT_TRUE(OpenPrinterW(printer_.data(), &h, nullptr));
    handles_.push_back(h);
    DOC_INFO_1W doc{printer_.data(), nullptr, nullptr};
    return StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc));
  }
  void ReportJob(DWORD job) {
    ASSERT_TRUE(WritePrivateProfileStringA("Job Information", "JobID", std::to_string(job).c_str(),
                                           monitor_->SharedIniPath().c_str()));
  }
  DWORD SpoolerStatus() { return SpoolerStatus(printer_); }
  DWORD SpoolerStatus(std::u16string printer) {
    HANDLE h = nullptr;
    EXPECT_TRUE(OpenPrinterW(printer.data(), &h, nullptr));
    std::vector<BYTE> block(4096);
    DWORD needed = 0;
    EXPECT_TRUE(GetPrinterW(h, 2, block.data(), DWORD(block.size()), &needed));
    ClosePrinter(h);
    PRINTER_INFO_2W info;
    std::memcpy(&info, block.data(), sizeof info);
    return info.Status;
  }
  std::u16string printer_ = u"MFP Test";
  std::vector<HANDLE> handles_;
};

TEST_F(StatusMonitorPrinter, DeviceCancelAndDeleteActOnTheReportedJob) {
  const DWORD first = StartJob(), second = StartJob();
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  // 117: the reported (second) job is deleted on an NT-family system, with no dialog; the
  // first job of the queue is left alone.
  ReportJob(second);
  Report(4, 117, 0);
  monitor_->Tick();
  EXPECT_EQ(monitor_->Dialog(), nullptr);
  EXPECT_EQ(platform::JobControls(printer_, second), std::vector<DWORD>{JOB_CONTROL_DELETE});
  EXPECT_TRUE(platform::JobControls(printer_, first).empty());
  // Delete in the dialog acts on the job then reported, and clears the spooler status.
  ReportJob(first);
  Report(5, 33, 0);
  monitor_->Tick();
  EXPECT_EQ(SpoolerStatus(), PRINTER_STATUS_PAPER_JAM);
  ASSERT_TRUE(platform::user::Click(monitor_->Dialog(), sm::kIdDelete));
  EXPECT_EQ(platform::JobControls(printer_, first), std::vector<DWORD>{JOB_CONTROL_DELETE});
  EXPECT_EQ(monitor_->Dialog(), nullptr);
  EXPECT_EQ(monitor_->Shown(), std::make_pair(0, 0));
  EXPECT_EQ(SpoolerStatus(), 0u);
  // No job reported, or one the printer does not list: nothing is done.
  for (const char* job : {"0", "999"}) {
    ASSERT_TRUE(WritePrivateProfileStringA("Job Information", "JobID", job,
                                           monitor_->SharedIniPath().c_str()));
    EXPECT_FALSE(monitor_->SetPrinterJob(JOB_CONTROL_CANCEL)) << job;
    EXPECT_TRUE(platform::JobControls(printer_, 999).empty());
  }
}

TEST_F(StatusMonitorPrinter, ReportsSetTheSpoolerStatus) {
  struct Row {
    int status, detail;
    DWORD spooler;  // after the report
  };
  const Row rows[] = {
      {32, 0, PRINTER_STATUS_PAPER_OUT},
      {64, 135, PRINTER_STATUS_TONER_LOW},
      {64, 133, PRINTER_STATUS_TONER_LOW},  // no status of its own: left as it is
      {80, 0, PRINTER_STATUS_WAITING},
      {65535, 0, PRINTER_STATUS_WAITING},
      {64, 131, 0},
      {126, 0, PRINTER_STATUS_OFFLINE},
  };
  long lastMsg = 10;
  for (const Row& r : rows) {
    Report(++lastMsg, r.status, r.detail);
    monitor_->Tick();
    EXPECT_EQ(SpoolerStatus(), r.spooler) << r.status << "/" << r.detail;
  }
  // A printer whose changes are denied keeps its status; the next report tries again.
  platform::DenyPrinterChanges(printer_, true);
  Report(++lastMsg, 33, 0);
  monitor_->Tick();
  EXPECT_EQ(SpoolerStatus(), PRINTER_STATUS_OFFLINE);
  platform::DenyPrinterChanges(printer_, false);
  Report(++lastMsg, 32, 0);
  monitor_->Tick();
  EXPECT_EQ(SpoolerStatus(), PRINTER_STATUS_PAPER_OUT);
  // Message 1026 closes the dialog and clears the status.
  Report(++lastMsg, 0, 0, sm::kMsgExit);
  monitor_->Tick();
  EXPECT_EQ(SpoolerStatus(), 0u);
  EXPECT_EQ(monitor_->SpoolerStatusSet(), -1);
}

TEST_F(StatusMonitorPrinter, StatusStaysWithThePrinterItWasSetOn) {
  // The next job, on another printer, has named its printer before the status monitor saw the
  // close of the first job: the close still clears the printer the status was set on.
  const std::u16string other = u"MFP Other";
  ASSERT_TRUE(platform::InstallPrinter(other));
  Report(20, 32, 0);
  monitor_->Tick();
  ASSERT_EQ(SpoolerStatus(), PRINTER_STATUS_PAPER_OUT);
  Name(other);
  Report(21, 0, 0, sm::kMsgExit);
  monitor_->Tick();
  EXPECT_EQ(SpoolerStatus(), 0u);
  EXPECT_EQ(SpoolerStatus(other), 0u);
  // Paper out on the first printer and then, its close unseen, a jam on the other: each
  // printer ends with its own state.
  Name(printer_);
  Report(22, 32, 0);
  monitor_->Tick();
  Name(other);
  Report(23, 33, 0);
  monitor_->Tick();
  EXPECT_EQ(SpoolerStatus(), 0u);
  EXPECT_EQ(SpoolerStatus(other), PRINTER_STATUS_PAPER_JAM);
  platform::RemovePrinter(other);
}

}  // namespace

namespace {

// The language monitor and the status monitor talk through one RQ77Mx.ini: a report of the
// one reaches the other's dialog, and Continue there is what the other's gate takes.
TEST_F(StatusMonitorRun, LanguageMonitorReportsReachTheDialogAndContinueComesBack) {
  lm::ResetForTest();
  lm::LM_Initialize();
  EXPECT_EQ(std::string(lm::State().iniPath), monitor_->SharedIniPath());
  lm::LM_ReportStatus(35, 0);
  monitor_->Tick();
  EXPECT_EQ(monitor_->Shown(), std::make_pair(35, 0));
  ASSERT_NE(monitor_->Dialog(), nullptr);
  EXPECT_EQ(Control(sm::kIdText), u"Paper Mismatch.");
  EXPECT_FALSE(lm::LM_NeedContinueJob());
  ASSERT_TRUE(platform::user::Click(monitor_->Dialog(), sm::kIdContinue));
  EXPECT_TRUE(lm::LM_NeedContinueJob());
  EXPECT_FALSE(lm::LM_NeedContinueJob());  // taken once
  // The end of the job closes the dialog.
  lm::LM_ReportStatus(33, 0);
  monitor_->Tick();
  ASSERT_NE(monitor_->Dialog(), nullptr);
  lm::LM_CloseSM(0);
  monitor_->Tick();
  EXPECT_EQ(monitor_->Dialog(), nullptr);
  lm::ResetForTest();
}

}  // namespace
