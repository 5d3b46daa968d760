// The language monitor over a recording port monitor: the frame's rules, the status gate's
// table, the cut of a job's bytes, the abort sequence and the status monitor's channel.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "drvcommon/overlay.h"
#include "drvcommon/paths.h"
#include "testsupport/export_fault.h"
#include "testsupport/patience.h"
#include "monitor/language_monitor.h"
#include "platform/clock.h"
#include "platform/root.h"
#include "platform/system.h"
#include "stream_records.h"
#include "win/profile.h"
#include "win/spooler.h"
#include "win/winuser.h"
#include "testsupport/fresh_root.h"
#include "testsupport/private_mounts.h"
#include "testsupport/run_program.h"
#include "win/sync.h"

namespace {

using Bytes = std::vector<BYTE>;

// The device behind the port monitor: what was written, the status replies it gives.
struct FakeDevice {
  Bytes written;
  std::string reply = "@PJL INFO STATUS CODE=10001";
  DWORD replyReported = 0;  // when non-zero, the size the port claims it returned
  bool queryFails = false;
  bool refuseOpen = false;
  DWORD takeAtMost = 0xFFFFFFFF;  // per write
  int queries = 0;
  std::vector<std::string> calls;
  std::vector<Bytes> ioInputs;
};

FakeDevice* g_device = nullptr;
int g_portToken = 0;

BOOL FakeOpenPort(LPWSTR, PHANDLE handle) {
  g_device->calls.push_back("OpenPort");
  if (g_device->refuseOpen) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  *handle = &g_portToken;
  return TRUE;
}
BOOL FakeStartDoc(HANDLE, LPWSTR, DWORD, DWORD level, LPBYTE) {
  g_device->calls.push_back("StartDocPort " + std::to_string(level));
  return TRUE;
}
BOOL FakeWrite(HANDLE, LPBYTE buffer, DWORD size, LPDWORD written) {
  const DWORD n = std::min(size, g_device->takeAtMost);
  g_device->written.insert(g_device->written.end(), buffer, buffer + n);
  *written = n;
  return TRUE;
}
BOOL FakeRead(HANDLE, LPBYTE, DWORD, LPDWORD read) {
  *read = 0;
  return TRUE;
}
BOOL FakeEndDoc(HANDLE) {
  g_device->calls.push_back("EndDocPort");
  return TRUE;
}
BOOL FakeClose(HANDLE) {
  g_device->calls.push_back("ClosePort");
  return TRUE;
}
BOOL FakeData(HANDLE, DWORD code, LPWSTR valueName, LPWSTR in, DWORD inSize, LPWSTR out,
              DWORD outSize, LPDWORD returned) {
  FakeDevice& d = *g_device;
  const BYTE* input = reinterpret_cast<const BYTE*>(in);
  d.ioInputs.push_back(input ? Bytes(input, input + inSize) : Bytes{});
  if (code == 0 && valueName) {
    *returned = 0;
    return TRUE;  // a named value this port could answer
  }
  if (code == IOCTL_USBPRINT_VENDOR_SET_COMMAND) {
    d.calls.push_back("vendor write");
    *returned = 0;
    return TRUE;
  }
  if (code != IOCTL_USBPRINT_VENDOR_GET_COMMAND) return FALSE;
  ++d.queries;
  if (d.queryFails) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  const DWORD n = std::min<DWORD>(outSize, static_cast<DWORD>(d.reply.size()));
  std::memcpy(out, d.reply.data(), n);
  *returned = d.replyReported ? d.replyReported : n;
  return TRUE;
}

MONITOR PortMonitor() {
  MONITOR m{};
  m.pfnOpenPort = FakeOpenPort;
  m.pfnStartDocPort = FakeStartDoc;
  m.pfnWritePort = FakeWrite;
  m.pfnReadPort = FakeRead;
  m.pfnEndDocPort = FakeEndDoc;
  m.pfnClosePort = FakeClose;
  m.pfnGetPrinterDataFromPort = FakeData;
  return m;
}

using lm_test::Record;

Bytes RasterHeader(DWORD firstBlock) {
  return Record(lm::kRasterImageCmd, 18,
                {0, 0x30, 0, 0, 0, 0, 0, 0, 0, 0, BYTE(firstBlock), BYTE(firstBlock >> 8),
                 BYTE(firstBlock >> 16), BYTE(firstBlock >> 24)},
                false);
}

Bytes Padded(const BYTE* bytes, std::size_t n) {
  Bytes b((n + 31) / 32 * 32, 0);
  std::copy(bytes, bytes + n, b.begin());
  return b;
}

void Append(Bytes& to, const Bytes& more) {
  to.insert(to.end(), more.begin(), more.end());
}

class Monitor : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = NewRoot("lm");
    ASSERT_FALSE(root_.empty());
    platform::SetWindowsVersion(10, 0, 19045, VER_PLATFORM_WIN32_NT);
    platform::SetClockScale(50);
    MISC_ResetPathCache();
    lm::ResetForTest();
    g_device = &device_;
    char16_t rootKey[] = u"Monitors\\MFP";
    ASSERT_TRUE(InitializeMonitorEx(rootKey, &table_));
    lm::LM_Initialize();
    ini_ = lm::State().iniPath;
    ASSERT_FALSE(ini_.empty());
    portMonitor_ = PortMonitor();
  }
  void TearDown() override {
    for (HANDLE port : open_) table_.pfnClosePort(port);
    platform::SetClockScale(1);
    g_device = nullptr;
    std::filesystem::remove_all(root_);
  }

  // The built module loaded by path, and the table its entry point hands out. The spooler keeps
  // its language monitor for the life of the process: so does the test (the module's shared busy
  // word stays attached until the process ends).
  void LoadModule(MONITOR* loaded, void** moduleOut) {
    void* module = dlopen(MFP_QV390BLM, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(module, nullptr) << dlerror();
    auto init = reinterpret_cast<PFN_INITIALIZE_MONITOR_EX>(dlsym(module, "InitializeMonitorEx"));
    ASSERT_NE(init, nullptr);
    char16_t rootKey[] = u"Monitors\\MFP";
    ASSERT_TRUE(init(rootKey, loaded));
    *moduleOut = module;
  }

  HANDLE Open(std::u16string name) {
    HANDLE port = nullptr;
    if (!table_.pfnOpenPortEx(name.data(), printer_.data(), &port, &portMonitor_)) return nullptr;
    open_.push_back(port);
    return port;
  }
  void Close(HANDLE port) {
    std::erase(open_, port);
    EXPECT_TRUE(table_.pfnClosePort(port));
  }
  BOOL Start(HANDLE port, DWORD jobId = 7, DWORD level = 2) {
    DOC_INFO_1W doc{};
    return table_.pfnStartDocPort(port, printer_.data(), jobId, level,
                                  reinterpret_cast<LPBYTE>(&doc));
  }
  // Offers the bytes as the spooler does: the untaken rest again, until all went.
  void Offer(HANDLE port, const Bytes& bytes) {
    std::size_t at = 0;
    int idle = 0;
    while (at < bytes.size() && idle < 100) {
      DWORD written = 0;
      ASSERT_TRUE(table_.pfnWritePort(port, const_cast<BYTE*>(bytes.data()) + at,
                                      static_cast<DWORD>(bytes.size() - at), &written));
      at += written;
      idle = written ? 0 : idle + 1;
    }
    ASSERT_EQ(at, bytes.size());
  }
  std::string Ini(const char* section, const char* key) {
    char value[256] = {};
    GetPrivateProfileStringA(section, key, "", value, sizeof value, ini_.c_str());
    return value;
  }
  void SetIni(const char* key, const char* value) {
    WritePrivateProfileStringA("Printer Information", key, value, ini_.c_str());
  }

  std::string root_, ini_;
  FakeDevice device_;
  MONITOR table_{}, portMonitor_{};
  std::u16string printer_ = u"MFP Test";
  std::vector<HANDLE> open_;
};

lm::PortRecord* Record(HANDLE port) {
  return static_cast<lm::PortRecord*>(port);
}

TEST_F(Monitor, TableAndEntryPoint) {
  MONITOR m{};
  SetLastError(0);
  EXPECT_FALSE(InitializeMonitorEx(nullptr, &m));
  EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
  char16_t empty[] = u"";
  EXPECT_FALSE(InitializeMonitorEx(empty, &m));
  void* const* entries = reinterpret_cast<void* const*>(&table_);
  const bool offered[13] = {false, false, true,  true,  true, true, true,
                            true,  false, false, false, true, false};
  for (int i = 0; i < 13; ++i) EXPECT_EQ(entries[i] != nullptr, offered[i]) << "entry " << i;

  // The module loaded by path hands out a table of its own that runs a job.
  MONITOR loaded{};
  void* module = nullptr;
  ASSERT_NO_FATAL_FAILURE(LoadModule(&loaded, &module));
  HANDLE port = nullptr;
  char16_t name[] = u"LPT1";
  ASSERT_TRUE(loaded.pfnOpenPortEx(name, printer_.data(), &port, &portMonitor_));
  DOC_INFO_1W doc{};
  ASSERT_TRUE(loaded.pfnStartDocPort(port, printer_.data(), 3, 2, reinterpret_cast<LPBYTE>(&doc)));
  BYTE data[40] = {1, 2, 3};
  DWORD written = 0;
  EXPECT_TRUE(loaded.pfnWritePort(port, data, sizeof data, &written));
  EXPECT_EQ(written, sizeof data);
  EXPECT_TRUE(loaded.pfnEndDocPort(port));
  EXPECT_TRUE(loaded.pfnClosePort(port));
  EXPECT_EQ(device_.written, Bytes(data, data + sizeof data));
  // The common library's routines that every driver module exports: the path resolver names
  // the ini file the monitor writes its records to.
  for (const char* name : {"kzCreateOverlayBMP", "kzGetDirectory", "kzGetFilePath", "kzSleep"})
    EXPECT_NE(dlsym(module, name), nullptr) << name;
  auto pathName = reinterpret_cast<int (*)(char*, int, WORD)>(dlsym(module, "kzGetPathName"));
  ASSERT_NE(pathName, nullptr);
  char ini[MAX_PATH] = {};
  EXPECT_EQ(pathName(ini, sizeof ini, 4), 1);
  EXPECT_EQ(std::string(ini), ini_);
  dlclose(module);
}

TEST_F(Monitor, PortsOpenOncePerNameAndNeedAWholePortMonitor) {
  HANDLE first = Open(u"USB001");
  ASSERT_NE(first, nullptr);
  SetLastError(0);
  EXPECT_EQ(Open(u"usb001"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD{ERROR_BUSY});
  ASSERT_TRUE(Start(first));  // the first record is untouched
  ASSERT_TRUE(table_.pfnEndDocPort(first));

  MONITOR partial = PortMonitor();
  partial.pfnReadPort = nullptr;
  HANDLE port = nullptr;
  char16_t name[] = u"USB002";
  EXPECT_FALSE(table_.pfnOpenPortEx(name, printer_.data(), &port, &partial));
  EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PRINT_MONITOR});

  // A port the port monitor refused leaves no record: its name opens later.
  device_.refuseOpen = true;
  EXPECT_EQ(Open(u"USB003"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD{ERROR_ACCESS_DENIED});
  device_.refuseOpen = false;
  EXPECT_NE(Open(u"USB003"), nullptr);

  // Named values are not served, even where the port monitor could answer them.
  char16_t value[] = u"Status";
  BYTE out[16];
  DWORD returned = 0;
  EXPECT_FALSE(table_.pfnGetPrinterDataFromPort(first, 0, value, nullptr, 0,
                                                reinterpret_cast<LPWSTR>(out), 16, &returned));
  EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
  EXPECT_TRUE(table_.pfnGetPrinterDataFromPort(first, IOCTL_USBPRINT_VENDOR_GET_COMMAND, nullptr,
                                               nullptr, 0, reinterpret_cast<LPWSTR>(out), 16,
                                               &returned));
}

TEST_F(Monitor, OneJobAtATimeOnAnyPort) {
  HANDLE a = Open(u"USB001");
  HANDLE b = Open(u"LPT1");
  ASSERT_TRUE(a && b);
  SetLastError(0);
  EXPECT_FALSE(Start(a, 7, 1));
  EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_LEVEL});
  ASSERT_TRUE(Start(a, 7));

  std::atomic<bool> secondStarted{false};
  std::thread second([&] { secondStarted = Start(b, 8); });
  Sleep(3000);  // six polls of the waiting job
  EXPECT_FALSE(secondStarted);
  // A stray handle does not end the running job's hold.
  int bogus = 0;
  EXPECT_FALSE(table_.pfnEndDocPort(&bogus));
  EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
  Sleep(3000);
  EXPECT_FALSE(secondStarted);
  ASSERT_TRUE(table_.pfnEndDocPort(a));
  second.join();
  EXPECT_TRUE(secondStarted);

  // A port closed during its document lets the next job through.
  Close(b);
  std::thread third([&] { EXPECT_TRUE(Start(a, 9)); });
  third.join();
  EXPECT_TRUE(table_.pfnEndDocPort(a));
}

// A throw after a job took the one-job word gives back what it had taken: the port monitor's
// document ends, the job's records read no job, the port takes a document again, and the word
// is free, so that the next job, on any port, starts at once.
TEST_F(Monitor, ThrowAfterTheWordIsTakenGivesItBack) {
  HANDLE a = Open(u"USB001");
  HANDLE b = Open(u"LPT1");
  ASSERT_TRUE(a && b);
  export_fault::ExpectThrowAtPointGivesBack(
      "qv390blm.StartDocPort", FALSE, [&] { return Start(a, 7); },
      [&] {
        ASSERT_GE(device_.calls.size(), 2u);
        EXPECT_EQ(device_.calls[device_.calls.size() - 2], "StartDocPort 2");
        EXPECT_EQ(device_.calls.back(), "EndDocPort");
        EXPECT_EQ(Ini("Job Information", "LMRun"), "0");
        EXPECT_EQ(Ini("Job Information", "JobID"), "0");
        std::atomic<bool> started{false};
        std::thread next([&] { started = Start(b, 8); });
        // A kept word holds the next job for good: seconds of real time tell the two apart
        // however busy the machine.
        const platform::Deadline patience = platform::Deadline::After(PatienceMs(10));
        while (!started && !patience.Passed()) Sleep(100);
        EXPECT_TRUE(started) << "the word is still taken";
        if (!started) table_.pfnEndDocPort(a);  // what a kept word waits for
        next.join();
        EXPECT_TRUE(table_.pfnEndDocPort(b));
        ASSERT_TRUE(Start(a, 9)) << "the port takes a document again";
        EXPECT_TRUE(table_.pfnEndDocPort(a));
      });
}

TEST_F(Monitor, FinishedJobIsReportedThroughAPrinterHandleOfItsOwn) {
  ASSERT_TRUE(platform::InstallPrinter(printer_));
  HANDLE port = Open(u"LPT1");
  ASSERT_TRUE(Start(port, 41));
  EXPECT_TRUE(platform::JobControls(printer_, 41).empty());
  ASSERT_TRUE(table_.pfnEndDocPort(port));
  EXPECT_EQ(platform::JobControls(printer_, 41), std::vector<DWORD>{JOB_CONTROL_LAST_PAGE_EJECTED});
  platform::RemovePrinter(printer_);
}

// One gate: the state before it, the device's answer, and what it must do.
struct GateCase {
  const char* name;
  BYTE lastCommand;
  const char* reply;  // null: the query fails
  const char* manualDuplex;
  const char* continuePrint;
  WORD prevStatus, prevDetail;
  DWORD waitMs;
  bool asks;
  bool passes;
  const char* message;  // [Printer Information] Message afterwards ("0": nothing reported)
  const char* status;
  int continuePadding;  // zeros sent before the continue record; -1: no continue record
  const char* manualDuplexAfter;
};

constexpr WORD kReady = 64;
const GateCase kGates[] = {
    {"raster header", lm::kRasterImageCmd, "@ CODE=40022", "0", "0", 0, 0, 50, false, true, "1026",
     "0", -1, "0"},
    {"form feed", lm::kFormFeedCmd, "@ CODE=40022", "0", "0", 0, 0, 50, false, true, "1026", "0",
     -1, "0"},
    {"job start records", lm::kJobSpecCmd, "@ CODE=40022", "0", "0", 0, 0, 500, false, true, "1026",
     "0", -1, "0"},
    {"page start printing", lm::kHostUse1Cmd, "@ CODE=10051", "0", "0", 0, 0, 500, true, true,
     "1026", "0", -1, "0"},
    {"page start, same pair as before", lm::kHostUse1Cmd, "@ CODE=10001", "0", "0", kReady, 131,
     500, true, true, "0", "0", -1, "0"},
    {"page start, jam", lm::kHostUse1Cmd, "@ CODE=40022", "0", "0", 0, 0, 500, true, false, "1027",
     "33", -1, "0"},
    {"page end while printing", lm::kHostUse2Cmd, "@ CODE=10051", "0", "0", 0, 0, 500, true, false,
     "1027", "8650816", -1, "0"},
    {"trailer, manual duplex", lm::kEndJobCmd, "@ CODE=10001", "1", "0", 0, 0, 0, true, false,
     "1027", "80", -1, "1"},
    {"trailer, manual duplex continued", lm::kEndJobCmd, "@ CODE=10001", "1", "1", kReady, 80, 0,
     true, true, "1026", "0", -1, "0"},
    {"first write, sleeping", 0, "@ CODE=40000", "0", "0", 0, 0, 500, true, true, "1026", "0", -1,
     "0"},
    {"first write, warming up", 0, "@ CODE=10003", "0", "0", 0, 0, 500, true, false, "1027",
     "8519744", -1, "0"},
    {"first write, no '@'", 0, "PJL CODE=10001", "0", "0", kReady, 131, 500, true, false, "1027",
     "0", -1, "0"},
    {"query fails", 0, nullptr, "0", "0", 0, 0, 500, true, false, "1027", "8585216", -1, "0"},
    {"continue at a boundary", lm::kHostUse1Cmd, "@ CODE=10001", "0", "1", kReady, 131, 500, true,
     true, "0", "0", 28, "0"},
    {"continue at a job's first write", 0, "@ CODE=10001", "0", "1", 35, 0, 500, true, true, "1026",
     "0", 0, "0"},
    {"continue after the trailer", lm::kEndJobCmd, "@ CODE=10001", "0", "1", 35, 0, 0, true, true,
     "1026", "0", 0, "0"},
};

// With the root on a full disk the busy word shared between processes cannot be made: the
// monitor says so in one line naming the folder and runs the job with a word of its own,
// never ending the spooler's process with a fault.
TEST_F(Monitor, FullDiskJobRunsWithTheProcesssOwnBusyWord) {
  if (const std::string why = PrivateMountsUnavailable(); !why.empty()) GTEST_SKIP() << why;
  platform::SetClockScale(1);  // the job does not wait: the child's time limit is a real one
  PrivateMounts mounts;
  mounts.fullDisk = root_ + "/full";
  const ChildEnd end = RunWithPrivateMounts(mounts, [&] {
    platform::SetRoot(mounts.fullDisk + "/root");
    MISC_ResetPathCache();
    lm::ResetForTest();
    char16_t rootKey[] = u"Monitors\\MFP";
    if (!InitializeMonitorEx(rootKey, &table_)) return 1;
    HANDLE port = Open(u"LPT1");
    if (!port || !Start(port)) return 2;
    BYTE data[40] = {1, 2, 3};
    DWORD written = 0;
    if (!table_.pfnWritePort(port, data, sizeof data, &written) || written != sizeof data) return 3;
    if (!table_.pfnEndDocPort(port)) return 4;
    return device_.written == Bytes(data, data + sizeof data) ? 0 : 5;
  });
  EXPECT_EQ(end.signal, 0) << end.err;
  EXPECT_EQ(end.exitCode, 0) << end.err;
  const std::string line = "mfp: " + mounts.fullDisk +
                           "/root/run/sync: the disk is full; the programs' shared objects cannot "
                           "be made there\n";
  EXPECT_EQ(end.err, line);
}

TEST_F(Monitor, GateTable) {
  HANDLE port = Open(u"USB001");
  ASSERT_TRUE(Start(port));
  lm::PortRecord* record = Record(port);
  for (const GateCase& c : kGates) {
    SCOPED_TRACE(c.name);
    device_ = FakeDevice{};
    device_.reply = c.reply ? c.reply : "";
    device_.queryFails = c.reply == nullptr;
    SetIni("ManulDuplex", c.manualDuplex);
    SetIni("ContinuePrint", c.continuePrint);
    SetIni("Message", "0");
    SetIni("Status", "0");
    lm::State().stream.lastCommand = c.lastCommand;
    lm::State().prevStatus = c.prevStatus;
    lm::State().prevDetail = c.prevDetail;
    // A 50 ms wait is told from the 500 ms one on a clock at its own speed, where the ini file's
    // reads and writes on a loaded machine stay well under the 450 ms between them; the longer
    // waits run twice as fast.
    platform::SetClockScale(c.waitMs < 500 ? 1 : 2);
    const auto before = platform::NowMs();
    const int passes = lm::KZ_SetJobState(record);
    const auto waited = platform::NowMs() - before;
    EXPECT_EQ(passes != 0, c.passes);
    EXPECT_EQ(device_.queries, c.asks ? 1 : 0);
    EXPECT_GE(waited, c.waitMs);
    EXPECT_LT(waited, c.waitMs < 500 ? 500u : 100000u);
    EXPECT_EQ(Ini("Printer Information", "Message"), c.message);
    EXPECT_EQ(Ini("Printer Information", "Status"), c.status);
    EXPECT_EQ(Ini("Printer Information", "ContinuePrint"), "0");
    EXPECT_EQ(Ini("Printer Information", "ManulDuplex"), c.manualDuplexAfter);
    // The rest of the last record's 32 bytes, then the continue record.
    Bytes continueRecord(std::max(c.continuePadding, 0), 0);
    Append(continueRecord, Padded(lm::kContinueJobCmd, 4));
    EXPECT_EQ(device_.written, c.continuePadding >= 0 ? continueRecord : Bytes{});
    if (c.asks) {
      ASSERT_FALSE(device_.ioInputs.empty());
      EXPECT_EQ(device_.ioInputs.back(), (Bytes{0, 0, 0}));
    }
  }
}

TEST_F(Monitor, BusyRepliesAreReportedAfterTheThresholdAndContinueClearsThem) {
  HANDLE port = Open(u"USB001");
  ASSERT_TRUE(Start(port));
  lm::PortRecord* record = Record(port);
  lm::State().stream.lastCommand = lm::kHostUse1Cmd;  // threshold 4
  device_.reply = "@ CODE=30094";
  for (int gate = 1; gate <= 6; ++gate) {
    SetIni("Message", "0");
    EXPECT_EQ(lm::KZ_SetJobState(record), 0);
    EXPECT_EQ(Ini("Printer Information", "Message"), gate == 4 ? "1027" : "0") << gate;
    if (gate == 4) {
      EXPECT_EQ(Ini("Printer Information", "Status"), "35");
    }
  }
  // The user's Continue: the record goes out, the device clears, the display closes.
  SetIni("ContinuePrint", "1");
  device_.reply = "@ CODE=10001";
  EXPECT_EQ(lm::KZ_SetJobState(record), 1);
  // The rest of the page-start record's 32 bytes, then the continue record.
  Bytes expected(28, 0);
  Append(expected, Padded(lm::kContinueJobCmd, 4));
  EXPECT_EQ(device_.written, expected);
  EXPECT_EQ(Ini("Printer Information", "Message"), "1026");
}

TEST_F(Monitor, ContinueWaitsForARecordBoundary) {
  HANDLE port = Open(u"USB001");
  ASSERT_TRUE(Start(port));
  Bytes stream = Record(lm::kHostUse1Cmd, 4);
  Append(stream, RasterHeader(5000));
  Offer(port, stream);
  Bytes raster(3000, 0x5A);
  Offer(port, raster);  // inside the raster data now
  SetIni("ContinuePrint", "1");
  device_.written.clear();
  Offer(port, Bytes(1000, 0x5B));
  EXPECT_EQ(device_.written, Bytes(1000, 0x5B));
  EXPECT_EQ(Ini("Printer Information", "ContinuePrint"), "1");  // still pending
  Bytes end = Padded(lm::kRasterEnd, 9);
  Append(end, Record(lm::kFormFeedCmd, 4));
  device_.written.clear();
  Offer(port, end);
  // After the form feed record's 32 bytes: the monitor sends the rest of its padding before
  // the continue record and takes the stream's own padding off when it comes.
  Bytes expected = end;
  Append(expected, Padded(lm::kContinueJobCmd, 4));
  EXPECT_EQ(device_.written, expected);
  EXPECT_EQ(Ini("Printer Information", "ContinuePrint"), "0");
  // Nothing of the stream is lost: the next record follows whole.
  device_.written.clear();
  const Bytes next = Record(lm::kHostUse2Cmd, 4);
  Offer(port, next);
  EXPECT_EQ(device_.written, next);
}

TEST_F(Monitor, WritesAreCutAtPageBoundaries) {
  HANDLE port = Open(u"USB001");
  ASSERT_TRUE(Start(port));
  Bytes stream = Record(lm::kFormFeedCmd, 4);
  const std::size_t firstCut = 4;
  Append(stream, Record(lm::kPageSpecCmd, 18, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0}));
  Append(stream, Record(lm::kHostUse1Cmd, 4));
  const std::size_t secondCut = 64 + 4;
  DWORD written = 0;
  ASSERT_TRUE(
      table_.pfnWritePort(port, stream.data(), static_cast<DWORD>(stream.size()), &written));
  EXPECT_EQ(written, firstCut);
  EXPECT_EQ(lm::State().stream.lastCommand, lm::kFormFeedCmd);
  const auto before = platform::NowMs();
  ASSERT_TRUE(table_.pfnWritePort(port, stream.data() + written,
                                  static_cast<DWORD>(stream.size() - written), &written));
  EXPECT_GE(platform::NowMs() - before, 50u);
  EXPECT_EQ(written, secondCut - firstCut);
  EXPECT_EQ(Ini("Job Information", "PageNo"), "3");
  EXPECT_EQ(device_.queries, 1);  // the job's first write only
  EXPECT_EQ(device_.written, Bytes(stream.begin(), stream.begin() + secondCut));
}

TEST_F(Monitor, DeviceCancelSwallowsWritesAndReportsEverySixteenth) {
  HANDLE port = Open(u"USB001");
  ASSERT_TRUE(Start(port));
  device_.reply = "@ CODE=10007 CODE=10001";  // cancelled, yet ready
  lm::State().stream.lastCommand = lm::kHostUse1Cmd;
  Bytes data(40, 0x11);
  DWORD written = 1;
  ASSERT_TRUE(table_.pfnWritePort(port, data.data(), 40, &written));
  EXPECT_EQ(written, 0u);
  lm::State().stream.lastCommand = lm::kRasterImageCmd;  // writes pass the gate unasked
  int reports = 0;
  for (int i = 2; i <= 40; ++i) {
    SetIni("Message", "0");
    ASSERT_TRUE(table_.pfnWritePort(port, data.data(), 40, &written));
    EXPECT_EQ(written, 0u);
    if (Ini("Printer Information", "Message") == "1027") {
      ++reports;
      EXPECT_EQ(Ini("Printer Information", "Status"), "117");
      EXPECT_TRUE(i == 16 || i == 32) << i;
    }
  }
  EXPECT_EQ(reports, 2);
  EXPECT_TRUE(device_.written.empty());
  ASSERT_TRUE(table_.pfnEndDocPort(port));
  EXPECT_EQ(Ini("Job Information", "JobCancel"), "0");
}

TEST_F(Monitor, CutOffJobGetsTheAbortSequence) {
  for (DWORD passed : {0u, 1000u}) {
    SCOPED_TRACE(passed);
    HANDLE port = Open(u"USB001");
    ASSERT_TRUE(Start(port));
    Bytes stream = Record(lm::kJobSpecCmd, 6, {0, 0x10});
    Append(stream, Record(lm::kHostUse1Cmd, 4));
    Append(stream, RasterHeader(5000));
    Append(stream, Bytes(passed, 0x77));
    Offer(port, stream);
    device_.written.clear();
    ASSERT_TRUE(table_.pfnEndDocPort(port));
    Bytes expected(5000 - passed, 0);
    Append(expected, Padded(lm::kRasterEnd, 9));
    Append(expected, Bytes(32, 0));
    Append(expected, Padded(lm::kAbortJobCmd, 4));
    Append(expected, Bytes(lm::kPjlTrailer, lm::kPjlTrailer + 34));
    EXPECT_EQ(device_.written, expected);
    EXPECT_EQ(Ini("Job Information", "JobCancel"), "1");
    EXPECT_EQ(Ini("Job Information", "LMRun"), "0");
    Close(port);
    device_ = FakeDevice{};
  }
}

TEST_F(Monitor, FullReplyKeepsItsTerminatorInItsBuffer) {
  HANDLE port = Open(u"USB001");
  ASSERT_TRUE(Start(port));
  std::string reply = "@" + std::string(85, '.') + "CODE=40022";
  ASSERT_EQ(reply.size(), 96u);
  device_.reply = reply + "CODE=10001";
  device_.replyReported = 4000;  // a port that claims more than the buffer holds
  char out[lm::kStatusReplyMax + 1];
  DWORD length = 0;
  ASSERT_TRUE(lm::LM_QueryStatus(Record(port), out, &length));
  EXPECT_EQ(length, 96u);
  EXPECT_EQ(std::string(out), reply);
  EXPECT_EQ(lm::ParseStatusReply(out, length).status, 33);

  // Every 16th failure in a row wakes the device with 32 zero bytes.
  device_.queryFails = true;
  for (int i = 1; i <= 32; ++i) {
    EXPECT_FALSE(lm::LM_QueryStatus(Record(port), out, &length));
    EXPECT_EQ(device_.written.size(), i < 16 ? 0u : i < 32 ? 32u : 64u) << i;
  }
  EXPECT_EQ(device_.written, Bytes(64, 0));
}

TEST_F(Monitor, PrinterNameIsHexCoded) {
  char16_t abc[] = u"AB\u00e9";
  EXPECT_EQ(lm::EncodePrinterName(abc, 2048), "0041-0042-00E9-0000");
  EXPECT_EQ(lm::EncodePrinterName(abc, 8), "41-42-E9-00");
  char16_t none[] = u"";
  EXPECT_EQ(lm::EncodePrinterName(none, 2048), "0000");
  HANDLE port = Open(u"LPT1");
  ASSERT_TRUE(Start(port, 5));
  EXPECT_EQ(Ini("Printer Information", "PrinterName"),
            lm::EncodePrinterName(printer_.data(), lm::State().osCode));
  EXPECT_EQ(Ini("Job Information", "JobID"), "5");
  EXPECT_EQ(Ini("Job Information", "LMRun"), "1");
  EXPECT_EQ(device_.queries, 0);  // a parallel port is not asked
}

TEST_F(Monitor, BeforeVistaTheStatusMonitorIsStarted) {
  platform::SetWindowsVersion(5, 1, 2600, VER_PLATFORM_WIN32_NT);
  lm::ResetForTest();
  lm::LM_Initialize();
  const std::string exe = platform::HostPath(platform::SystemDirectory() + "\\RQ77MxSM.exe");
  std::filesystem::create_directories(platform::HostPath(platform::SystemDirectory()));
  std::filesystem::copy_file(SM_PROBE, exe);
  lm::LM_ReportStatus(32, 0);
  EXPECT_EQ(Ini("Printer Information", "Message"), "1027");
  EXPECT_EQ(Ini("Printer Information", "Status"), "32");
  // The program runs on its own; its record of its arguments appears when it is done.
  const std::string args = exe + ".args";
  platform::Deadline deadline = platform::Deadline::After(3000000);  // a minute of real time
  while (!std::filesystem::exists(args) && !deadline.Passed()) Sleep(100);
  std::ifstream in(args);
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, lm::kLaunchToken);

  // From Vista on (6.x) the ini record alone carries the report.
  std::filesystem::remove(args);
  platform::SetWindowsVersion(6, 1, 7601, VER_PLATFORM_WIN32_NT);
  lm::ResetForTest();
  lm::LM_Initialize();
  lm::LM_ReportStatus(33, 0);
  Sleep(5000);
  EXPECT_FALSE(std::filesystem::exists(args));
}

}  // namespace

namespace {

// The spooler's slot: a printer whose documents go through the monitor module.
class SpoolerSlot : public Monitor {
 protected:
  void SetUp() override {
    Monitor::SetUp();
    ASSERT_TRUE(platform::InstallPrinter(printer_));
    ASSERT_TRUE(platform::SetPrinterMonitor(printer_, MFP_QV390BLM));
  }
  void TearDown() override {
    platform::SetPrinterMonitor(printer_, "");
    platform::RemovePrinter(printer_);
    Monitor::TearDown();
  }
  // Prints `data` in writes of `chunk` bytes; answers the job id.
  DWORD Print(const Bytes& data, std::size_t chunk) {
    HANDLE printer = nullptr;
    EXPECT_TRUE(OpenPrinterW(printer_.data(), &printer, nullptr));
    char16_t docName[] = u"doc";
    DOC_INFO_1W doc{docName, nullptr, nullptr};
    const DWORD job = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc));
    EXPECT_NE(job, 0u);
    for (std::size_t at = 0; at < data.size(); at += chunk) {
      DWORD written = 0;
      const DWORD n = static_cast<DWORD>(std::min(chunk, data.size() - at));
      EXPECT_TRUE(WritePrinter(printer, const_cast<BYTE*>(data.data()) + at, n, &written));
      EXPECT_EQ(written, n);
    }
    EXPECT_TRUE(EndDocPrinter(printer));
    ClosePrinter(printer);
    return job;
  }
};

TEST_F(SpoolerSlot, NamedPortsNeedAPlainNameAndARealTarget) {
  EXPECT_FALSE(platform::AddPort(u"", u"FILE:c:\\out.prn"));
  EXPECT_FALSE(platform::AddPort(u"LPT 1", u"FILE:c:\\out.prn"));
  EXPECT_FALSE(platform::AddPort(u"..\\x", u"FILE:c:\\out.prn"));
  EXPECT_FALSE(platform::AddPort(u"USB001", u"USB002"));
  EXPECT_TRUE(platform::AddPort(u"USB001", u"DEVSIM:mfp"));
  EXPECT_FALSE(platform::SetPrinterMonitor(printer_, root_ + "/no-such-module.so"));
}

TEST_F(SpoolerSlot, DocumentPassesThroughTheMonitorToItsPort) {
  ASSERT_TRUE(platform::AddPort(u"LPT1", u"FILE:c:\\lpt1.prn"));
  ASSERT_TRUE(platform::SetPrinterPort(printer_, u"LPT1"));
  Bytes data(50000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 7 + i / 251);
  const DWORD job = Print(data, 1000);
  ASSERT_TRUE(platform::WaitForPrinterIdle(printer_, PatienceMs()));
  std::ifstream in(platform::HostPath("c:\\lpt1.prn"), std::ios::binary);
  Bytes out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(out, data);
  EXPECT_EQ(platform::JobControls(printer_, job),
            std::vector<DWORD>{JOB_CONTROL_LAST_PAGE_EJECTED});
}

// The listed status of a job (0 when it is not listed).
DWORD ListedStatus(const std::u16string& name, DWORD jobId) {
  HANDLE printer = nullptr;
  EXPECT_TRUE(OpenPrinterW(const_cast<LPWSTR>(name.c_str()), &printer, nullptr));
  std::vector<BYTE> block(4096);
  DWORD needed = 0, count = 0, status = 0;
  EXPECT_TRUE(EnumJobsA(printer, 0, 16, 1, block.data(), static_cast<DWORD>(block.size()), &needed,
                        &count));
  for (DWORD i = 0; i < count; ++i) {
    JOB_INFO_1A info;
    std::memcpy(&info, block.data() + i * sizeof info, sizeof info);
    if (info.JobId == jobId) status = info.Status;
  }
  ClosePrinter(printer);
  return status;
}

// Waits on the platform clock until the job's listed status is `status`.
bool ReachesStatus(const std::u16string& name, DWORD jobId, DWORD status) {
  const platform::Deadline deadline = platform::Deadline::After(PatienceMs());
  while (ListedStatus(name, jobId) != status)
    if (deadline.Passed() || platform::WaitForPrinterIdle(name, 100))
      return ListedStatus(name, jobId) == status;
  return true;
}

TEST_F(SpoolerSlot, RefusedDocumentStaysListedInErrorUntilRestartedOrDeleted) {
  // The port's file cannot be made until its folder exists: the monitor's StartDocPort fails
  // after the application's EndDocPrinter already answered.
  ASSERT_TRUE(platform::AddPort(u"LPT1", u"FILE:c:\\later\\lpt1.prn"));
  ASSERT_TRUE(platform::SetPrinterPort(printer_, u"LPT1"));
  Bytes data(9000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 13 + 5);
  const DWORD kept = Print(data, 3000);
  ASSERT_TRUE(ReachesStatus(printer_, kept, JOB_STATUS_ERROR));
  // A job behind it waits for the port, and is deleted there.
  const DWORD dropped = Print(Bytes(100, 0x33), 100);
  EXPECT_FALSE(platform::WaitForPrinterIdle(printer_, 2000));
  EXPECT_EQ(ListedStatus(printer_, kept), JOB_STATUS_ERROR);
  EXPECT_EQ(ListedStatus(printer_, dropped), JOB_STATUS_PRINTING);
  HANDLE printer = nullptr;
  ASSERT_TRUE(OpenPrinterW(printer_.data(), &printer, nullptr));
  ASSERT_TRUE(SetJobA(printer, dropped, 0, nullptr, JOB_CONTROL_DELETE));
  ASSERT_TRUE(ReachesStatus(printer_, dropped, 0));
  EXPECT_EQ(ListedStatus(printer_, kept), JOB_STATUS_ERROR);

  // Restarted once the port can be opened: the whole document, from its first byte.
  std::filesystem::create_directories(platform::HostPath("c:\\later"));
  ASSERT_TRUE(SetJobA(printer, kept, 0, nullptr, JOB_CONTROL_RESTART));
  ClosePrinter(printer);
  ASSERT_TRUE(platform::WaitForPrinterIdle(printer_, PatienceMs()));
  EXPECT_EQ(ListedStatus(printer_, kept), 0u);
  std::ifstream in(platform::HostPath("c:\\later\\lpt1.prn"), std::ios::binary);
  Bytes out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(out, data);
  EXPECT_EQ(platform::JobControls(printer_, kept),
            (std::vector<DWORD>{JOB_CONTROL_RESTART, JOB_CONTROL_LAST_PAGE_EJECTED}));
}

TEST_F(SpoolerSlot, HeldJobDoesNotBlockTheApplicationAndCancelEndsIt) {
  // A USB port whose device never answers the status query: the monitor holds the data.
  ASSERT_TRUE(platform::AddPort(u"USB001", u"FILE:c:\\usb001.prn"));
  ASSERT_TRUE(platform::SetPrinterPort(printer_, u"USB001"));
  Bytes data = Record(lm::kJobSpecCmd, 6, {0, 0x10});
  data.resize(20000, 0x42);
  const DWORD job = Print(data, 4000);  // returns once spooled
  EXPECT_FALSE(platform::WaitForPrinterIdle(printer_, 20000));
  HANDLE printer = nullptr;
  ASSERT_TRUE(OpenPrinterW(printer_.data(), &printer, nullptr));
  EXPECT_TRUE(SetJobA(printer, job, 0, nullptr, JOB_CONTROL_CANCEL));
  ClosePrinter(printer);
  ASSERT_TRUE(platform::WaitForPrinterIdle(printer_, PatienceMs()));
  // Nothing of the document reached the port: only wake-up blocks after failed queries.
  std::ifstream in(platform::HostPath("c:\\usb001.prn"), std::ios::binary);
  Bytes out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(out, Bytes(out.size(), 0));
  EXPECT_EQ(out.size() % 32, 0u);
  EXPECT_EQ(platform::JobControls(printer_, job),
            (std::vector<DWORD>{JOB_CONTROL_CANCEL, JOB_CONTROL_LAST_PAGE_EJECTED}));
}

}  // namespace

namespace {

// Windows 10 answers OS code 128, which is no "Vista or later": a job the device holds while no
// status monitor runs starts the status monitor installed under the root, and it shows the
// status dialog. A wrapper in the program's place only adds the option with which the program
// writes a PNG of each dialog it shows.
TEST_F(Monitor, AHeldJobStartsTheInstalledStatusMonitorWhichShowsTheDialog) {
  ASSERT_EQ(GetOSVersionCode(), 128);
  ASSERT_EQ(FindWindowA("KestraneMFPStatusMonitor", nullptr), nullptr);
  const std::string system = platform::HostPath(platform::SystemDirectory());
  const std::string shots = root_ + "/shots";
  std::filesystem::create_directories(shots);
  const std::string exe = system + "/RQ77MxSM.exe";
  std::ofstream(exe) << "#!/bin/sh\nQT_QPA_PLATFORM=offscreen exec '" << RQ77MXSM
                     << "' \"$@\" --snapshot-dir '" << shots << "'\n";
  std::filesystem::permissions(exe, std::filesystem::perms::owner_all);

  device_.reply = "@PJL INFO STATUS CODE=41000";  // paper empty
  HANDLE port = Open(u"USB001");
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(Start(port));
  Bytes job(64, 0);
  DWORD written = 1;
  ASSERT_TRUE(table_.pfnWritePort(port, job.data(), static_cast<DWORD>(job.size()), &written));
  EXPECT_EQ(written, 0u);  // held back
  EXPECT_EQ(Ini("Printer Information", "Status"), "32");

  const std::string png = shots + "/statusmon-dialog102-32.png";
  platform::Deadline deadline = platform::Deadline::After(3000000);  // a minute of real time
  while (!std::filesystem::exists(png) && !deadline.Passed()) Sleep(100);
  ASSERT_TRUE(std::filesystem::exists(png));
  EXPECT_NE(FindWindowA("KestraneMFPStatusMonitor", nullptr), nullptr);
  // Closing the display ends a status monitor of this code; the next report starts it again.
  lm::LM_CloseSM(0);
  while (FindWindowA("KestraneMFPStatusMonitor", nullptr) && !deadline.Passed()) Sleep(100);
  EXPECT_EQ(FindWindowA("KestraneMFPStatusMonitor", nullptr), nullptr);
}

// On that OS code the language monitor starts the status monitor for a report while its window
// is missing, and a status monitor waits a while before its window can be found. The installed
// program is rq77mxsm behind a wrapper that notes each start (the process it becomes).
class StatusMonitorStarts : public Monitor {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Monitor::SetUp());
    platform::SetClockScale(1);  // reports at the pace a job makes them
    const std::string system = platform::HostPath(platform::SystemDirectory());
    std::filesystem::create_directories(system);
    starts_ = root_ + "/starts";
    const std::string exe = system + "/RQ77MxSM.exe";
    std::ofstream(exe) << "#!/bin/sh\necho $$ >>'" << starts_
                       << "'\nQT_QPA_PLATFORM=offscreen exec '" << RQ77MXSM << "' \"$@\"\n";
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
  }
  void TearDown() override {
    Uninstall();
    Monitor::TearDown();
  }
  static int Uninstall() { return RunProgram({RQ77MXSM, "uninstall"}).status; }
  std::size_t Starts() const {
    std::ifstream in(starts_);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
  // Whether a status monitor of the root, starting or running, owns its mutex.
  static bool MonitorOfTheRoot() {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, lm::kSmWindowClass);
    if (!mutex) return true;
    const DWORD wait = WaitForSingleObject(mutex, 0);
    const bool free = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    if (free) ReleaseMutex(mutex);
    CloseHandle(mutex);
    return !free;
  }
  std::string starts_;
};

// Reports 50 to 100 ms apart, from before the first status monitor starts until after its
// window is found: exactly one process starts.
TEST_F(StatusMonitorStarts, ReportsWhileItStartsStartNoSecond) {
  ASSERT_EQ(GetOSVersionCode(), 128);
  const DWORD pauses[] = {50, 74, 90, 100, 62, 85};
  const platform::Deadline deadline = platform::Deadline::After(60000);
  int reports = 0, afterWindow = 0;
  for (; afterWindow < 3 && !deadline.Passed(); ++reports) {
    lm::LM_ReportStatus(32, 0);
    if (FindWindowA(lm::kSmWindowClass, nullptr)) ++afterWindow;
    Sleep(pauses[reports % 6]);
  }
  ASSERT_EQ(afterWindow, 3);
  EXPECT_GT(reports, afterWindow + 1);  // some came while it started
  EXPECT_EQ(Starts(), 1u);
  EXPECT_TRUE(MonitorOfTheRoot());
  // Uninstall ends it.
  EXPECT_EQ(Uninstall(), 1);
  EXPECT_FALSE(MonitorOfTheRoot());
  EXPECT_EQ(FindWindowA(lm::kSmWindowClass, nullptr), nullptr);
}

// Uninstall right after the language monitor started a status monitor waits for it to start
// and ends it: none is left.
TEST_F(StatusMonitorStarts, UninstallRightAfterAStartLeavesNone) {
  lm::LM_ReportStatus(32, 0);
  HANDLE started = lm::State().smStart;
  ASSERT_NE(started, nullptr);
  EXPECT_EQ(FindWindowA(lm::kSmWindowClass, nullptr), nullptr);  // still starting
  EXPECT_EQ(Uninstall(), 1);
  // It let go of its mutex last: its process ends right after.
  EXPECT_EQ(WaitForSingleObject(started, 5000), WAIT_OBJECT_0);
  EXPECT_FALSE(MonitorOfTheRoot());
  EXPECT_EQ(FindWindowA(lm::kSmWindowClass, nullptr), nullptr);
  EXPECT_EQ(Starts(), 1u);
}

// The loaded module's entry point, every entry of its table and its kz exports: a throw
// inside answers the entry's failure value with the last error set.
TEST_F(Monitor, ThrowInsideAnEntryAnswersItsFailureValue) {
  MONITOR loaded{};
  void* module = nullptr;
  ASSERT_NO_FATAL_FAILURE(LoadModule(&loaded, &module));
#define ENTRY(name) EXPORT_FAULT_ENTRY(#name, loaded.name, loaded.name, FALSE)
#define EXPORT(name, failure) EXPORT_FAULT_ENTRY(#name, name, dlsym(module, #name), failure)
  export_fault::ExpectFailureAnswers({
      EXPORT(InitializeMonitorEx, FALSE),
      ENTRY(pfnOpenPortEx),
      ENTRY(pfnStartDocPort),
      ENTRY(pfnWritePort),
      ENTRY(pfnReadPort),
      ENTRY(pfnEndDocPort),
      ENTRY(pfnClosePort),
      ENTRY(pfnGetPrinterDataFromPort),
      EXPORT(kzGetPathName, 0),
      EXPORT(kzGetDirectory, 0),
      EXPORT(kzGetFilePath, 0),
      EXPORT(kzCreateOverlayBMP, KZ_ERR_ALLOC),
  });
#undef ENTRY
#undef EXPORT
  dlclose(module);
}

}  // namespace
