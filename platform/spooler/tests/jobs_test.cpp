/*
 * Tests documents and jobs on one printer, MFP, in a fresh root with the platform clock running
 * 1000 times faster, so port timeouts and retry waits pass in a few real milliseconds. The
 * fixture's StartDoc and Write wrap the document calls on its own handle. Each test sets up what
 * else it needs itself: other handles, file and device ports, a stalled socket peer, or a language
 * monitor. Later tests cover printer data, listing jobs and controlling them from a second handle,
 * and printer status set through an administrator handle. ListJobs copies the listed records out
 * and keeps their block alive beside them, because the records' text pointers point into it.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/root.h"
#include "win/base.h"
#include "win/registry.h"
#include "win/printer_info.h"
#include "win/spooler.h"
#include "testsupport/fresh_root.h"

namespace {

class SpoolerJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = NewRoot("spooljob");
    ASSERT_FALSE(root_.empty());
    platform::SetClockScale(1000);
    ASSERT_TRUE(platform::InstallPrinter(u"MFP"));
    std::u16string name = u"MFP";
    ASSERT_TRUE(OpenPrinterW(name.data(), &printer_, nullptr));
  }
  void TearDown() override {
    // Monitor and clock scale are reset here, so a test that changed them leaves the next test as
    // SetUp made it.
    platform::SetLanguageMonitor(u"MFP", nullptr);
    if (printer_) {
      EXPECT_TRUE(ClosePrinter(printer_));
    }
    platform::SetClockScale(1);
    std::filesystem::remove_all(root_);
  }
  DWORD StartDoc() {
    std::u16string doc = u"doc";
    DOC_INFO_1W info{doc.data(), nullptr, nullptr};
    return StartDocPrinterW(printer_, 1, reinterpret_cast<LPBYTE>(&info));
  }
  bool Write(const std::string& bytes) {
    DWORD written = 0;
    BOOL ok = WritePrinter(printer_, const_cast<char*>(bytes.data()),
                           static_cast<DWORD>(bytes.size()), &written);
    // A short write counts as failure even when the call itself reports success.
    return ok && written == bytes.size();
  }
  std::string root_;
  HANDLE printer_ = nullptr;
};

TEST_F(SpoolerJobs, FilePortTakesTheDocument) {
  ASSERT_TRUE(platform::SetPrinterPort(u"MFP", u"FILE:c:\\out\\job.prn"));
  EXPECT_EQ(platform::GetPrinterPort(u"mfp"), u"FILE:c:\\out\\job.prn");
  std::filesystem::create_directories(root_ + "/c/out");
  // HostPath gives the host file the port will write; its folder was made under root_ just before.
  const std::string path = platform::HostPath("c:\\out\\job.prn");

  // written starts at 9 so the check proves a refused write resets it to 0.
  DWORD written = 9;
  SetLastError(0);
  EXPECT_FALSE(WritePrinter(printer_, const_cast<char*>("x"), 1, &written));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SPL_NO_STARTDOC));
  EXPECT_EQ(written, 0u);

  ASSERT_NE(StartDoc(), 0u);
  // While a document is open on this handle, a second StartDoc returns 0 and the first document
  // stays open.
  EXPECT_EQ(StartDoc(), 0u) << "one document at a time";
  EXPECT_TRUE(StartPagePrinter(printer_));
  EXPECT_TRUE(Write("hello "));
  EXPECT_TRUE(Write("printer"));
  EXPECT_TRUE(EndPagePrinter(printer_));
  EXPECT_TRUE(EndDocPrinter(printer_));
  // A second EndDocPrinter fails because the document is already closed.
  EXPECT_FALSE(EndDocPrinter(printer_));
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "hello printer");
}

// A file port's name is the same host file the W file calls give the name, a surrogate without
// its partner included.
TEST_F(SpoolerJobs, FilePortWritesTheFileCreateFileOpens) {
  // \xD800 and \xDC01 are each half of a surrogate pair, and each stands without its partner
  // because a space and text separate them.
  const std::u16string path = u"c:\\out\\\xD800 job \xDC01.prn";
  ASSERT_TRUE(platform::SetPrinterPort(u"MFP", u"FILE:" + path));
  std::filesystem::create_directories(root_ + "/c/out");
  ASSERT_NE(StartDoc(), 0u);
  EXPECT_TRUE(Write("lone halves"));
  EXPECT_TRUE(EndDocPrinter(printer_));

  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  char buffer[32] = {};
  DWORD read = 0;
  EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(std::string(buffer, read), "lone halves");
  EXPECT_TRUE(CloseHandle(file));
}

TEST_F(SpoolerJobs, PortsThatCannotBeOpenedFailTheDocument) {
  SetLastError(0);
  // With no port set the printer has nowhere to send a document, so StartDoc returns 0.
  EXPECT_EQ(StartDoc(), 0u) << "no port set";
  // An unknown parallel port, a device name that climbs out of its folder, and a device with no
  // listening socket each fail at StartDoc.
  for (const std::u16string port : {u"LPT9:", u"DEVSIM:../x", u"DEVSIM:nobody"}) {
    ASSERT_TRUE(platform::SetPrinterPort(u"MFP", port));
    EXPECT_EQ(StartDoc(), 0u);
  }
  // A file port is not written through a symbolic link.
  std::filesystem::create_directories(root_ + "/c");
  std::filesystem::create_symlink(root_ + "/target", root_ + "/c/link.prn");
  ASSERT_TRUE(platform::SetPrinterPort(u"MFP", u"FILE:c:\\link.prn"));
  EXPECT_EQ(StartDoc(), 0u);
  // The link's target was never created, which shows the open did not follow the link.
  EXPECT_FALSE(std::filesystem::exists(root_ + "/target"));
}

// A device that stops answering fails the document on the platform clock, with a last
// error, and the job is over: nothing waits for ever in send or recv.
TEST_F(SpoolerJobs, DeviceThatStopsAnsweringFailsTheJob) {
  struct Stalled {
    int listenFd = -1;
    std::vector<int> accepted;
    ~Stalled() {
      for (int fd : accepted) ::close(fd);
      if (listenFd >= 0) ::close(listenFd);
    }
  };
  // Binds a listening socket at the path the DEVSIM port name maps to, without accepting on it;
  // returns whether both bind and listen succeeded.
  auto serve = [](const std::string& name, Stalled* device) {
    const std::string path = platform::PrinterPortSocketPath(name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    device->listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return ::bind(device->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
           ::listen(device->listenFd, 4) == 0;
  };
  platform::SetPortTimeout(5000);  // 5 ms of real time at this clock's speed

  // It takes the connection but reads nothing: the document's bytes stop moving.
  {
    Stalled device;
    ASSERT_TRUE(serve("stalled", &device));
    ASSERT_TRUE(platform::SetPrinterPort(u"MFP", u"DEVSIM:stalled"));
    ASSERT_NE(StartDoc(), 0u);
    // 16 MiB is more than a peer that never reads will buffer, so the write stalls and the timeout
    // ends it.
    const std::string document(16u << 20, 'x');
    DWORD written = 0;
    SetLastError(0);
    EXPECT_FALSE(WritePrinter(printer_, const_cast<char*>(document.data()),
                              static_cast<DWORD>(document.size()), &written));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
    // Some bytes may have entered the socket's buffers before the stall, but not all of them.
    EXPECT_LT(written, document.size());
    // The job is aborted: further writes and the end of the document fail.
    EXPECT_FALSE(Write("more"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRINT_CANCELLED));
    EXPECT_FALSE(EndDocPrinter(printer_));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRINT_CANCELLED));
  }
  // It reads the whole document but never answers its end.
  {
    Stalled device;
    ASSERT_TRUE(serve("silent", &device));
    ASSERT_TRUE(platform::SetPrinterPort(u"MFP", u"DEVSIM:silent"));
    ASSERT_NE(StartDoc(), 0u);
    // This peer accepts the connection, so the short document lands in its receive buffer and the
    // write succeeds; only the wait for the answer to the document's end times out.
    int fd = ::accept4(device.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(fd, 0);
    device.accepted.push_back(fd);
    EXPECT_TRUE(Write("document"));
    SetLastError(0);
    EXPECT_FALSE(EndDocPrinter(printer_));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
    // The printer takes a new document after it.
    ASSERT_TRUE(platform::SetPrinterPort(u"MFP", u"FILE:c:\\after.prn"));
    EXPECT_NE(StartDoc(), 0u);
    EXPECT_TRUE(EndDocPrinter(printer_));
  }
  // Set back so later tests start with the default timeout.
  platform::SetPortTimeout(platform::kDefaultPortTimeoutMs);
}

// A language monitor between the spooler and the port sees every byte; while it takes
// nothing (the device is busy) the spooler asks again on the platform clock.
TEST_F(SpoolerJobs, LanguageMonitorSitsBeforeThePort) {
  ASSERT_TRUE(platform::SetPrinterPort(u"MFP", u"FILE:c:\\job.prn"));
  std::filesystem::create_directories(root_ + "/c");
  struct Monitor : platform::PrintPort {
    std::unique_ptr<platform::PrintPort> port;
    // The first three writes take no bytes, as a busy device would, and each costs the spooler one
    // retry wait.
    int busy = 3;
    std::string seen;
    bool StartDoc(DWORD id, const std::u16string& doc) override { return port->StartDoc(id, doc); }
    bool Write(const BYTE* data, DWORD size, DWORD* written) override {
      if (busy > 0) {
        --busy;
        *written = 0;
        return true;
      }
      // After that each call takes half of what it is offered, or all of it when only one byte is
      // left: 8 bytes go as 4, 2, 1, 1, so the spooler must keep offering the rest.
      DWORD half = size > 1 ? size / 2 : size;
      seen.append(reinterpret_cast<const char*>(data), half);
      return port->Write(data, half, written);
    }
    bool EndDoc() override { return port->EndDoc(); }
  };
  Monitor* monitor = nullptr;
  // Registered under mfp and called with MFP, so the monitor is matched regardless of case and
  // given the printer's installed name.
  platform::SetLanguageMonitor(
      u"mfp", [&](const std::u16string& printer, std::unique_ptr<platform::PrintPort> port) {
        EXPECT_EQ(printer, u"MFP");
        auto m = std::make_unique<Monitor>();
        m->port = std::move(port);
        // A plain pointer kept for the checks; the spooler owns the monitor through the returned
        // unique_ptr.
        monitor = m.get();
        return std::unique_ptr<platform::PrintPort>(std::move(m));
      });
  ASSERT_NE(StartDoc(), 0u);
  const DWORD before = GetTickCount();
  EXPECT_TRUE(Write("abcdefgh"));
  // Each of the three busy answers waits one retry interval on the platform clock, so the write
  // takes at least three of them.
  EXPECT_GE(GetTickCount() - before, 3 * platform::kPortRetryMs);
  ASSERT_NE(monitor, nullptr);
  EXPECT_EQ(monitor->seen, "abcdefgh");
  EXPECT_TRUE(EndDocPrinter(printer_));
  std::ifstream in(platform::HostPath("c:\\job.prn"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "abcdefgh");
}

TEST_F(SpoolerJobs, PrinterDataKeepsTypeAndBytes) {
  std::u16string name = u"Permission";
  DWORD value = 0x12345678, type = 0, needed = 0;
  // Before anything is set the value is missing, which is reported as ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(GetPrinterDataW(printer_, name.data(), &type, nullptr, 0, &needed),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  ASSERT_EQ(SetPrinterDataW(printer_, name.data(), REG_DWORD, reinterpret_cast<LPBYTE>(&value), 4),
            static_cast<DWORD>(ERROR_SUCCESS));
  std::u16string other = u"PERMISSION";  // names match case-insensitively
  BYTE small[2];
  // Two bytes are too few for the four stored, so the call returns ERROR_MORE_DATA and needed
  // reports 4.
  EXPECT_EQ(GetPrinterDataW(printer_, other.data(), &type, small, sizeof small, &needed),
            static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(needed, 4u);
  DWORD got = 0;
  ASSERT_EQ(
      GetPrinterDataW(printer_, other.data(), &type, reinterpret_cast<LPBYTE>(&got), 4, &needed),
      static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(got, value);
  // A handle value the spooler never gave out is refused with ERROR_INVALID_HANDLE.
  EXPECT_EQ(SetPrinterDataW(reinterpret_cast<HANDLE>(0x4321), name.data(), REG_DWORD,
                            reinterpret_cast<LPBYTE>(&value), 4),
            static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace

namespace {

// The records with the block that holds their texts.
struct Listed {
  // Shared so that every copy of a Listed keeps the block, and the texts its records point to,
  // alive.
  std::shared_ptr<std::vector<BYTE>> block;
  std::vector<JOB_INFO_1A> jobs;
  std::size_t size() const { return jobs.size(); }
  bool empty() const { return jobs.empty(); }
  const JOB_INFO_1A& operator[](std::size_t i) const { return jobs[i]; }
};

Listed ListJobs(HANDLE printer, DWORD first = 0, DWORD count = 100) {
  DWORD needed = 0, returned = 0;
  // No jobs: nothing needed, and a null block will do.
  if (EnumJobsA(printer, first, count, 1, nullptr, 0, &needed, &returned)) {
    EXPECT_EQ(needed, 0u);
    EXPECT_EQ(returned, 0u);
    return {};
  }
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  Listed listed;
  listed.block = std::make_shared<std::vector<BYTE>>(needed);
  EXPECT_TRUE(
      EnumJobsA(printer, first, count, 1, listed.block->data(), needed, &needed, &returned));
  listed.jobs.resize(returned);
  // The records are copied out of the block, but their pDocument and pPrinterName still point into
  // it, which is why the block travels with them.
  if (returned)
    std::memcpy(listed.jobs.data(), listed.block->data(), returned * sizeof(JOB_INFO_1A));
  return listed;
}

TEST_F(SpoolerJobs, JobsAreListedWhileTheyExistAndControlledFromAnyHandle) {
  ASSERT_TRUE(platform::SetPrinterPort(u"MFP", u"FILE:c:\\job.prn"));
  EXPECT_TRUE(ListJobs(printer_).empty());
  const DWORD first = StartDoc();
  HANDLE other = nullptr;
  std::u16string name = u"MFP";
  ASSERT_TRUE(OpenPrinterW(name.data(), &other, nullptr));
  std::u16string doc = u"second";
  DOC_INFO_1W info{doc.data(), nullptr, nullptr};
  // A second handle can start its own document while the first is still open, and it gets a higher
  // id.
  const DWORD second = StartDocPrinterW(other, 1, reinterpret_cast<LPBYTE>(&info));
  ASSERT_NE(first, 0u);
  ASSERT_GT(second, first);

  auto jobs = ListJobs(printer_);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].JobId, first);
  EXPECT_STREQ(jobs[0].pDocument, "doc");
  EXPECT_STREQ(jobs[1].pDocument, "second");
  EXPECT_STREQ(jobs[1].pPrinterName, "MFP");
  // Positions count from 1, so the second queued job is at 2.
  EXPECT_EQ(jobs[1].Position, 2u);
  jobs = ListJobs(printer_, 1, 1);  // from the second, one job
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].JobId, second);

  // A cancel through another handle (as from another process) ends the first job at its next
  // write; the second goes on.
  EXPECT_TRUE(SetJobA(other, first, 0, nullptr, JOB_CONTROL_CANCEL));
  // The cancelled job fails its next write with ERROR_PRINT_CANCELLED, while the other handle's
  // job still takes bytes.
  EXPECT_FALSE(Write("x"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRINT_CANCELLED));
  DWORD written = 0;
  EXPECT_TRUE(WritePrinter(other, const_cast<char*>("y"), 1, &written));
  // Ending the cancelled document fails, yet that job still leaves the list along with the
  // finished one.
  EXPECT_FALSE(EndDocPrinter(printer_));
  EXPECT_TRUE(EndDocPrinter(other));
  EXPECT_TRUE(ClosePrinter(other));
  EXPECT_TRUE(ListJobs(printer_).empty());

  DWORD needed = 0, returned = 0;
  // Level 2 is refused for EnumJobsA with ERROR_INVALID_LEVEL.
  EXPECT_FALSE(EnumJobsA(printer_, 0, 1, 2, nullptr, 0, &needed, &returned));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
}

TEST_F(SpoolerJobs, StatusIsSetWithAdministerRightsAndReadBackByEveryHandle) {
  DWORD paperOut = PRINTER_STATUS_PAPER_OUT;
  // Opened for use only: refused.
  EXPECT_FALSE(
      SetPrinterA(printer_, 0, reinterpret_cast<LPBYTE>(&paperOut), PRINTER_CONTROL_SET_STATUS));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  HANDLE admin = nullptr;
  std::u16string name = u"MFP";
  PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
  // PRINTER_ALL_ACCESS gives this handle the right that the plain open lacked.
  ASSERT_TRUE(OpenPrinterW(name.data(), &admin, &all));
  struct Refused {
    DWORD level, value, command, error;
  };
  // A wrong level, a command other than SET_STATUS, and status values that include PAUSED or
  // PENDING_DELETION are each refused with the error listed.
  for (const Refused& r :
       {Refused{2, 0x10, PRINTER_CONTROL_SET_STATUS, ERROR_INVALID_LEVEL},
        Refused{0, 0x10, PRINTER_CONTROL_PAUSE, ERROR_INVALID_PARAMETER},
        Refused{0, PRINTER_STATUS_PAUSED, PRINTER_CONTROL_SET_STATUS, ERROR_INVALID_PARAMETER},
        Refused{0, PRINTER_STATUS_PENDING_DELETION | 0x10, PRINTER_CONTROL_SET_STATUS,
                ERROR_INVALID_PARAMETER}}) {
    DWORD value = r.value;
    EXPECT_FALSE(SetPrinterA(admin, r.level, reinterpret_cast<LPBYTE>(&value), r.command));
    EXPECT_EQ(GetLastError(), r.error) << r.level << " " << r.value << " " << r.command;
  }
  EXPECT_TRUE(
      SetPrinterA(admin, 0, reinterpret_cast<LPBYTE>(&paperOut), PRINTER_CONTROL_SET_STATUS));
  // Reads level 2 through the given handle and returns its Status and cJobs; the first call only
  // sizes the block.
  auto status = [&](HANDLE h) {
    DWORD needed = 0;
    GetPrinterW(h, 2, nullptr, 0, &needed);
    std::vector<BYTE> block(needed);
    EXPECT_TRUE(GetPrinterW(h, 2, block.data(), needed, &needed));
    PRINTER_INFO_2W info;
    std::memcpy(&info, block.data(), sizeof info);
    return std::pair{info.Status, info.cJobs};
  };
  ASSERT_TRUE(platform::SetPrinterPort(u"MFP", u"FILE:c:\\job.prn"));
  ASSERT_NE(StartDoc(), 0u);
  // The status set through the admin handle is seen through the use-only handle, together with the
  // one open job.
  EXPECT_EQ(status(printer_), std::pair(DWORD{PRINTER_STATUS_PAPER_OUT}, DWORD{1}));
  EXPECT_TRUE(EndDocPrinter(printer_));
  // While changes are denied, even the admin handle cannot clear the status.
  platform::DenyPrinterChanges(u"MFP", true);
  DWORD cleared = 0;
  EXPECT_FALSE(
      SetPrinterA(admin, 0, reinterpret_cast<LPBYTE>(&cleared), PRINTER_CONTROL_SET_STATUS));
  platform::DenyPrinterChanges(u"MFP", false);
  EXPECT_TRUE(
      SetPrinterA(admin, 0, reinterpret_cast<LPBYTE>(&cleared), PRINTER_CONTROL_SET_STATUS));
  // Once the status is cleared and the document has ended, level 2 shows neither a status nor a
  // job.
  EXPECT_EQ(status(admin), std::pair(DWORD{0}, DWORD{0}));
  EXPECT_TRUE(ClosePrinter(admin));
}

}  // namespace
