// The spooler's store shared by several processes at once: forms, the printer status and the
// job list, each changed from forked processes; a job whose process died; files in the store
// replaced by FIFOs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "testsupport/fresh_root.h"
#include "platform/clock.h"
#include "platform/root.h"
#include "win/base.h"
#include "win/printer_info.h"
#include "win/spooler.h"

namespace {

namespace fs = std::filesystem;

class StoreProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = NewScratchFolder("spoolproc");
    ASSERT_FALSE(root_.empty());
    platform::SetRoot(root_);
    platform::SetClockScale(1000);
    ASSERT_TRUE(platform::InstallPrinter(u"MFP"));
    ASSERT_TRUE(platform::SetPrinterPort(u"MFP", u"FILE:c:\\job.prn"));
    fs::create_directories(root_ + "/c");
    printer_ = Open(PRINTER_ACCESS_USE);
    ASSERT_NE(printer_, nullptr);
  }
  void TearDown() override {
    if (printer_) {
      EXPECT_TRUE(ClosePrinter(printer_));
    }
    platform::SetClockScale(1);
    fs::remove_all(root_);
  }
  static HANDLE Open(DWORD access) {
    std::u16string name = u"MFP";
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, access};
    HANDLE h = nullptr;
    return OpenPrinterW(name.data(), &h, &defaults) ? h : nullptr;
  }
  // Runs `body` in a forked process; its answer is the process's exit code.
  static pid_t Spawn(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    return pid;
  }
  static int ExitCode(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  static DWORD StartDoc(HANDLE printer, const char16_t* doc) {
    std::u16string name = doc;
    DOC_INFO_1W info{name.data(), nullptr, nullptr};
    return StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&info));
  }
  std::set<std::u16string> UserForms() {
    DWORD needed = 0, returned = 0;
    EnumFormsW(printer_, 1, nullptr, 0, &needed, &returned);
    std::vector<BYTE> block(needed);
    EXPECT_TRUE(EnumFormsW(printer_, 1, block.data(), needed, &needed, &returned));
    std::set<std::u16string> names;
    for (DWORD i = 0; i < returned; ++i) {
      FORM_INFO_1W form;
      std::memcpy(&form, block.data() + i * sizeof form, sizeof form);
      if (!(form.Flags & FORM_BUILTIN)) names.insert(form.pName);
    }
    return names;
  }
  std::vector<DWORD> ListedJobs() {
    DWORD needed = 0, returned = 0;
    if (EnumJobsA(printer_, 0, 100, 1, nullptr, 0, &needed, &returned)) return {};
    std::vector<BYTE> block(needed);
    EXPECT_TRUE(EnumJobsA(printer_, 0, 100, 1, block.data(), needed, &needed, &returned));
    std::vector<DWORD> ids;
    for (DWORD i = 0; i < returned; ++i) {
      JOB_INFO_1A job;
      std::memcpy(&job, block.data() + i * sizeof job, sizeof job);
      ids.push_back(job.JobId);
    }
    return ids;
  }
  std::string root_;
  HANDLE printer_ = nullptr;
};

std::u16string FormName(int writer, int n) {
  std::string name = std::to_string(writer);
  name.insert(name.begin(), 'W');
  name += '-';
  name += std::to_string(n);
  return std::u16string(name.begin(), name.end());
}

// Six processes add 40 forms each, delete every other form they added and set the printer
// status 100 times, all at once: every call answers TRUE, and every change is there afterwards.
TEST_F(StoreProcesses, ChangesFromSeveralProcessesAreNeverLost) {
  constexpr int kWriters = 6, kForms = 40, kStatusSets = 100;
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.push_back(Spawn([w] {
      HANDLE printer = Open(PRINTER_ALL_ACCESS);
      if (!printer) return 100;
      int failed = 0;
      for (int n = 0; n < kForms; ++n) {
        std::u16string name = FormName(w, n);
        FORM_INFO_1W form{FORM_USER, name.data(), SIZEL{100000, 150000}, RECTL{0, 0, 100, 150}};
        if (!AddFormW(printer, 1, reinterpret_cast<LPBYTE>(&form))) ++failed;
        if (n % 2 == 0 && !DeleteFormW(printer, name.data())) ++failed;
        for (int s = 0; s < kStatusSets / kForms + 1; ++s) {
          DWORD status = PRINTER_STATUS_OFFLINE | static_cast<DWORD>(w) << 16;
          if (!SetPrinterA(printer, 0, reinterpret_cast<LPBYTE>(&status),
                           PRINTER_CONTROL_SET_STATUS))
            ++failed;
        }
      }
      ClosePrinter(printer);
      return failed > 99 ? 99 : failed;
    }));
  }
  for (pid_t pid : writers) EXPECT_EQ(ExitCode(pid), 0) << "calls that failed in a writer";

  std::set<std::u16string> expected;
  for (int w = 0; w < kWriters; ++w)
    for (int n = 1; n < kForms; n += 2) expected.insert(FormName(w, n));
  EXPECT_EQ(UserForms(), expected);
  // The status is one that a writer set.
  DWORD needed = 0;
  GetPrinterW(printer_, 2, nullptr, 0, &needed);
  std::vector<BYTE> block(needed);
  ASSERT_TRUE(GetPrinterW(printer_, 2, block.data(), needed, &needed));
  PRINTER_INFO_2W info;
  std::memcpy(&info, block.data(), sizeof info);
  EXPECT_EQ(info.Status & 0xFFFF, static_cast<DWORD>(PRINTER_STATUS_OFFLINE));
  EXPECT_LT(info.Status >> 16, static_cast<DWORD>(kWriters));
  // No writer left a temporary file behind.
  for (const auto& entry : fs::recursive_directory_iterator(root_ + "/spool"))
    EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
}

// A printing process that was killed leaves no job ahead of the others: the next process that
// lists the jobs takes it off, so the status monitor's Cancel (the first listed job) reaches
// the job that still runs. A job of a process that is alive stays listed.
TEST_F(StoreProcesses, JobOfAKilledProcessIsTakenOffTheList) {
  int killedReady[2], aliveReady[2], aliveGo[2];
  ASSERT_EQ(::pipe(killedReady), 0);
  ASSERT_EQ(::pipe(aliveReady), 0);
  ASSERT_EQ(::pipe(aliveGo), 0);
  auto printing = [](int ready, int go) {
    HANDLE printer = Open(PRINTER_ACCESS_USE);
    DWORD id = printer ? StartDoc(printer, u"child") : 0;
    DWORD written = 0;
    if (!id || !WritePrinter(printer, const_cast<char*>("page"), 4, &written)) return 100;
    if (::write(ready, &id, sizeof id) != sizeof id) return 101;
    char go_ = 0;
    if (::read(go, &go_, 1) != 1) return 102;  // the killed one never gets past this
    SetLastError(0);
    const bool wrote = WritePrinter(printer, const_cast<char*>("more"), 4, &written);
    return !wrote && GetLastError() == ERROR_PRINT_CANCELLED ? 0 : 103;
  };
  const pid_t killed = Spawn([&] { return printing(killedReady[1], aliveGo[0]); });
  DWORD killedJob = 0, aliveJob = 0;
  ASSERT_EQ(::read(killedReady[0], &killedJob, sizeof killedJob), ssize_t(sizeof killedJob));
  const pid_t alive = Spawn([&] { return printing(aliveReady[1], aliveGo[0]); });
  ASSERT_EQ(::read(aliveReady[0], &aliveJob, sizeof aliveJob), ssize_t(sizeof aliveJob));
  const DWORD ownJob = StartDoc(printer_, u"parent");
  ASSERT_NE(ownJob, 0u);
  EXPECT_EQ(ListedJobs(), (std::vector<DWORD>{killedJob, aliveJob, ownJob}));

  ASSERT_EQ(::kill(killed, SIGKILL), 0);
  EXPECT_EQ(ExitCode(killed), 128 + SIGKILL);
  const std::vector<DWORD> listed = ListedJobs();
  EXPECT_EQ(listed, (std::vector<DWORD>{aliveJob, ownJob}));
  EXPECT_FALSE(SetJobA(printer_, killedJob, 0, nullptr, JOB_CONTROL_RESTART) &&
               fs::exists(root_ + "/spool/printers/004d00460050/jobs/" + std::to_string(killedJob) +
                          ".restart"))
      << "no control is left for a job that is gone";
  // The status monitor cancels the first listed job: the live child's, which sees it.
  ASSERT_FALSE(listed.empty());
  EXPECT_TRUE(SetJobA(printer_, listed.front(), 0, nullptr, JOB_CONTROL_CANCEL));
  ASSERT_EQ(::write(aliveGo[1], "g", 1), 1);
  EXPECT_EQ(ExitCode(alive), 0) << "the live child's job was cancelled";
  // Its process ended without ending the document: its job goes too. The parent's goes on.
  EXPECT_EQ(ListedJobs(), std::vector<DWORD>{ownJob});
  DWORD written = 0;
  EXPECT_TRUE(WritePrinter(printer_, const_cast<char*>("x"), 1, &written));
  EXPECT_TRUE(EndDocPrinter(printer_));
  EXPECT_TRUE(ListedJobs().empty());
  for (const auto& entry : fs::directory_iterator(root_ + "/spool/printers/004d00460050/jobs"))
    ADD_FAILURE() << "left in the job list: " << entry.path();
  for (int fd :
       {killedReady[0], killedReady[1], aliveReady[0], aliveReady[1], aliveGo[0], aliveGo[1]})
    ::close(fd);
}

// FIFOs in place of the store's files are read as missing files, without waiting for a writer:
// the forms (read by every job's start), the printer's status, port and settings record, the
// default printer and a named port.
TEST_F(StoreProcesses, FifosInTheStoreNeverBlock) {
  const std::string printerDir = root_ + "/spool/printers/004d00460050";
  fs::create_directories(root_ + "/spool/ports");
  ASSERT_TRUE(platform::AddPort(u"USB001", u"FILE:c:\\usb.prn"));
  ASSERT_TRUE(SetDefaultPrinterW(u"MFP"));
  for (const std::string& file :
       {root_ + "/spool/forms", printerDir + "/status", printerDir + "/devmode",
        printerDir + "/driver", root_ + "/spool/default", root_ + "/spool/ports/USB001"}) {
    fs::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0) << file;
  }
  // A hang here would never end: the calls run in a child that an alarm ends.
  const pid_t child = Spawn([this] {
    ::alarm(20);
    if (!UserForms().empty()) return 1;
    DWORD needed = 0;
    GetPrinterW(printer_, 2, nullptr, 0, &needed);
    std::vector<BYTE> block(needed ? needed : 1);
    if (!GetPrinterW(printer_, 2, block.data(), needed, &needed)) return 2;
    PRINTER_INFO_2W info;
    std::memcpy(&info, block.data(), sizeof info);
    if (info.Status != 0 || info.pDevMode != nullptr) return 3;
    DWORD returned = 9;
    needed = 0;
    EnumPrintersW(PRINTER_ENUM_DEFAULT, nullptr, 5, nullptr, 0, &needed, &returned);
    if (needed != 0) return 4;  // no default printer read
    if (!platform::SetPrinterPort(u"MFP", u"USB001")) return 5;
    if (StartDoc(printer_, u"doc") != 0) return 6;  // the named port cannot be read
    // A form added replaces the FIFO.
    std::u16string added = u"Added";
    FORM_INFO_1W form{FORM_USER, added.data(), SIZEL{1000, 1000}, RECTL{0, 0, 1000, 1000}};
    if (!AddFormW(printer_, 1, reinterpret_cast<LPBYTE>(&form))) return 7;
    return UserForms() == std::set<std::u16string>{u"Added"} ? 0 : 8;
  });
  EXPECT_EQ(ExitCode(child), 0);
}

}  // namespace
