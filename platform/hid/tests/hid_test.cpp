/*
 * Tests drive the HID layer through its Windows-style calls (SetupDi enumeration, CreateFileA,
 * HidD_GetAttributes, ReadFile, WriteFile, CancelIoEx) with the Devsim backend selected for each
 * test. FakeDevice stands in for hardware: tests push reports and flip presence under a mutex, and
 * a condition variable wakes a reader blocked in ReadReport. One test attaches devices in-process,
 * one ends blocked reads by cancel and by unplug, and one reaches the device through a
 * SocketServer. The last test checks the report-id rule on hand-made descriptors without opening
 * any device.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/fresh_root.h"
#include "platform/hid.h"
#include "win/hid.h"

namespace {

// A report device that tests feed by hand.
class FakeDevice : public platform::hid::ReportDevice {
 public:
  // The version is fixed at 0x0100, which the attribute checks below expect.
  FakeDevice(std::uint16_t vid, std::uint16_t pid) : id_{vid, pid, 0x0100} {}
  void Push(std::vector<std::uint8_t> report) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(report));
    changed_.notify_all();
  }
  void SetPresent(bool present) {
    std::lock_guard lock(mutex_);
    present_ = present;
    changed_.notify_all();
  }
  platform::hid::Identity DeviceIdentity() override { return id_; }
  bool Present() override {
    std::lock_guard lock(mutex_);
    return present_;
  }
  platform::hid::ReadResult ReadReport(std::vector<std::uint8_t>* report,
                                       std::chrono::steady_clock::time_point deadline) override {
    std::unique_lock lock(mutex_);
    // The wait ends on unplug, on a queued report or at the deadline; presence is tested first, so
    // an unplugged device answers Detached even while reports are still queued.
    changed_.wait_until(lock, deadline, [&] { return !present_ || !queue_.empty(); });
    if (!present_) return platform::hid::ReadResult::Detached;
    if (queue_.empty()) return platform::hid::ReadResult::TimedOut;
    *report = queue_.front();
    queue_.pop_front();
    return platform::hid::ReadResult::Ok;
  }
  // Pushed to the front, so a report that could not be delivered is the next one read.
  void Unread(std::vector<std::uint8_t> report) override {
    std::lock_guard lock(mutex_);
    queue_.push_front(std::move(report));
  }
  // Only notifies; a waiter whose predicate is still false goes back to waiting until its
  // deadline.
  void WakeReaders() override { changed_.notify_all(); }

 private:
  platform::hid::Identity id_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<std::uint8_t>> queue_;
  bool present_ = true;
};

// The device paths of the present HID interfaces, walked as the polling thread walks them.
std::vector<std::string> Paths() {
  // Uses the two-call detail pattern: a size query with no buffer must fail with
  // ERROR_INSUFFICIENT_BUFFER and give the size, a buffer one byte short must fail, and only the
  // full size succeeds.
  GUID hid;
  HidD_GetHidGuid(&hid);
  HDEVINFO set =
      SetupDiGetClassDevsA(&hid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  EXPECT_NE(set, INVALID_HANDLE_VALUE);
  std::vector<std::string> paths;
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &hid, i, &data); ++i) {
    DWORD needed = 0;
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &needed, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<std::uint8_t> buffer(needed);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
    // cbSize is the fixed structure size, not the size of the buffer it sits in.
    detail->cbSize = sizeof *detail;
    EXPECT_FALSE(
        SetupDiGetDeviceInterfaceDetailA(set, &data, detail, needed - 1, nullptr, nullptr));
    EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, needed, nullptr, nullptr));
    paths.push_back(detail->DevicePath);
  }
  // The loop ends only when enumeration reports ERROR_NO_MORE_ITEMS; any other error would fail
  // here.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
  return paths;
}

class HidTest : public FreshRoot {
 protected:
  void SetUp() override {
    FreshRoot::SetUp();
    // Each test starts on the Devsim backend.
    platform::hid::SetBackend(platform::hid::Backend::Devsim);
  }
  void TearDown() override {
    // Detaching every device keeps one test's devices out of the next test's enumeration.
    platform::hid::DetachAllDevices();
    FreshRoot::TearDown();
  }
  HANDLE Open(const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  }
};

TEST_F(HidTest, EnumeratesOpensAndReadsInProcessDevices) {
  auto keyboard = std::make_shared<FakeDevice>(0x046d, 0xc31c);
  auto mfp = std::make_shared<FakeDevice>(0x04f9, 0x0201);
  auto unplugged = std::make_shared<FakeDevice>(0x1111, 0x2222);
  unplugged->SetPresent(false);
  platform::hid::AttachDevice(0, keyboard);
  platform::hid::AttachDevice(1, unplugged);
  // With number 1 unplugged, two paths remain; the attribute checks below confirm that paths[1] is
  // the device attached as number 2.
  platform::hid::AttachDevice(2, mfp);

  const auto paths = Paths();
  ASSERT_EQ(paths.size(), 2u);  // the unplugged one is not enumerated
  HANDLE h = Open(paths[1]);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  HIDD_ATTRIBUTES a{};
  a.Size = sizeof a;
  ASSERT_TRUE(HidD_GetAttributes(h, &a));
  EXPECT_EQ(a.VendorID, 0x04f9);
  EXPECT_EQ(a.ProductID, 0x0201);
  EXPECT_EQ(a.VersionNumber, 0x0100);

  // Two 3-byte reports are queued: the first read takes the first report (report[1] == 2), and the
  // 2-byte read below then meets the second.
  mfp->Push({0x00, 0x02, 0x00});
  mfp->Push({0x00, 0x00, 0x2A});
  std::uint8_t report[3];
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(h, report, 3, &got, nullptr));
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(report[1], 0x02);
  std::uint8_t small[2];
  EXPECT_FALSE(ReadFile(h, small, 2, &got, nullptr));  // a buffer shorter than the report
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));

  DWORD written = 0;
  EXPECT_FALSE(WriteFile(h, report, 3, &written, nullptr));
  // A null handle is refused rather than answered.
  EXPECT_FALSE(HidD_GetAttributes(nullptr, &a));
  EXPECT_TRUE(CloseHandle(h));
}

TEST_F(HidTest, UnplugAndCancelEndABlockedRead) {
  auto mfp = std::make_shared<FakeDevice>(0x04f9, 0x0201);
  platform::hid::AttachDevice(0, mfp);
  HANDLE h = Open(Paths().at(0));
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::uint8_t report[3];
  DWORD got = 0;
  // Cancel succeeds only while a read waits, so before any read it fails with ERROR_NOT_FOUND.
  EXPECT_FALSE(CancelIoEx(h, nullptr));  // nothing waits yet
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));

  DWORD error = 0;
  std::thread reader([&] {
    if (!ReadFile(h, report, 3, &got, nullptr)) error = GetLastError();
  });
  while (!CancelIoEx(h, nullptr)) std::this_thread::yield();
  reader.join();
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));

  std::thread reader2([&] {
    if (!ReadFile(h, report, 3, &got, nullptr)) error = GetLastError();
  });
  // Unplugging wakes the blocked reader, which fails with ERROR_DEVICE_NOT_CONNECTED; the device
  // also leaves enumeration.
  mfp->SetPresent(false);
  reader2.join();
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_TRUE(Paths().empty());
  CloseHandle(h);
}

TEST_F(HidTest, ServedDeviceReadsAcrossTheSocket) {
  auto mfp = std::make_shared<FakeDevice>(0x04f9, 0x0401);
  // The served device appears as the only interface and carries its ids in the path.
  platform::hid::SocketServer server(3, mfp);
  ASSERT_TRUE(server.Start());
  const auto paths = Paths();
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_NE(paths[0].find("vid_04f9&pid_0401"), std::string::npos);

  HANDLE enumeration = Open(paths[0]);  // opened only for its attributes: takes no report
  HANDLE h = Open(paths[0]);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  HIDD_ATTRIBUTES a{};
  ASSERT_TRUE(HidD_GetAttributes(enumeration, &a));
  EXPECT_EQ(a.ProductID, 0x0401);

  mfp->Push({0x00, 0x04, 0x00});
  std::uint8_t report[3] = {};
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(h, report, 3, &got, nullptr));
  EXPECT_EQ(report[1], 0x04);

  // A cancelled read keeps its request; the report that follows goes to the next read.
  DWORD error = 0;
  std::thread reader([&] {
    if (!ReadFile(h, report, 3, &got, nullptr)) error = GetLastError();
  });
  while (!CancelIoEx(h, nullptr)) std::this_thread::yield();
  reader.join();
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  // This report goes to the next read, not to the cancelled one.
  mfp->Push({0x00, 0x00, 0x21});
  ASSERT_TRUE(ReadFile(h, report, 3, &got, nullptr));
  EXPECT_EQ(report[2], 0x21);

  // After unplug the next read fails at once instead of blocking.
  mfp->SetPresent(false);
  EXPECT_FALSE(ReadFile(h, report, 3, &got, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_TRUE(Paths().empty());
  CloseHandle(h);
  CloseHandle(enumeration);
  server.Stop();
}

// The cases expect 0x85 to count only as an item prefix, not as data of another item or inside a
// long item; a cut or empty descriptor gives false.
TEST(ReportIdRule, FindsTheReportIdItemAndOnlyIt) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> descriptor;
    bool numbered;
  } cases[] = {
      {"none", {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x95, 0x02, 0x81, 0x02, 0xC0}, false},
      {"report id 1",
       {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01, 0x81, 0x02, 0xC0},
       true},
      {"0x85 as data of a usage", {0x09, 0x85, 0xA1, 0x01, 0xC0}, false},
      {"0x85 inside a long item", {0xFE, 0x02, 0x10, 0x85, 0x01, 0xC0}, false},
      {"cut item", {0x06, 0x85}, false},
      {"empty", {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::hid::DescriptorHasReportIds(c.descriptor.data(), c.descriptor.size()),
              c.numbered)
        << c.name;
  }
}

}  // namespace
