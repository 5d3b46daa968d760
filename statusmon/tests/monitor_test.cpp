// The status monitor reading the language monitor's reports and its dialog.
#include <gtest/gtest.h>

#include <string>

#include "monitor/language_monitor.h"
#include "platform/dialogs.h"
#include "statusmon/monitor.h"
#include "test_root.h"
#include "win/spooler.h"
#include "win/windlg.h"

namespace {

class StatusMonitorRun : public FreshRoot {
 protected:
  void SetUp() override {
    FreshRoot::SetUp();
    monitor_ = std::make_unique<sm::Monitor>();
  }
  void TearDown() override {
    monitor_.reset();
    FreshRoot::TearDown();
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
  EXPECT_TRUE(monitor_->Running());  // Windows 10: the program stays
}

TEST_F(StatusMonitorRun, DeviceCancelAndDeleteActOnTheReportedJob) {
  const std::u16string printer = u"MFP Test";
  ASSERT_TRUE(platform::InstallPrinter(printer));
  const char* ini = monitor_->SharedIniPath().c_str();
  // "MFP Test" coded as the language monitor codes it on NT.
  std::string coded;
  for (char16_t c : printer) {
    char group[8];
    std::snprintf(group, sizeof group, "%04X-", unsigned(c));
    coded += group;
  }
  coded += "0000";
  ASSERT_TRUE(WritePrivateProfileStringA("Printer Information", "PrinterName", coded.c_str(), ini));
  ASSERT_TRUE(WritePrivateProfileStringA("Job Information", "JobID", "12", ini));
  // 117: deleted on an NT-family system, with no dialog.
  Report(4, 117, 0);
  monitor_->Tick();
  EXPECT_EQ(monitor_->Dialog(), nullptr);
  EXPECT_EQ(platform::JobControls(printer, 12), std::vector<DWORD>{JOB_CONTROL_DELETE});
  // Delete in the dialog acts on the job then reported.
  ASSERT_TRUE(WritePrivateProfileStringA("Job Information", "JobID", "13", ini));
  Report(5, 33, 0);
  monitor_->Tick();
  ASSERT_TRUE(platform::user::Click(monitor_->Dialog(), sm::kIdDelete));
  EXPECT_EQ(platform::JobControls(printer, 13), std::vector<DWORD>{JOB_CONTROL_DELETE});
  EXPECT_EQ(monitor_->Dialog(), nullptr);
  EXPECT_EQ(monitor_->Shown(), std::make_pair(0, 0));
  // No job reported: nothing is done.
  ASSERT_TRUE(WritePrivateProfileStringA("Job Information", "JobID", "0", ini));
  EXPECT_FALSE(monitor_->SetPrinterJob(JOB_CONTROL_CANCEL));
  platform::RemovePrinter(printer);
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
