// Free disk space by file system, and the test controls for it and for the local time.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <ctime>

#include "testsupport/fresh_root.h"
#include "platform/system.h"
#include "win/base.h"

namespace {

class DiskSpaceTest : public FreshRoot {
 protected:
  // Clears any figure or failure a test set before the base teardown, so it cannot carry into the
  // next test.
  void TearDown() override {
    platform::ResetDiskFreeSpace();
    FreshRoot::TearDown();
  }
};

TEST_F(DiskSpaceTest, FiguresOfTheFileSystemHoldingTheFolder) {
  ASSERT_EQ(CreateDirectoryA("c:\\Scans", nullptr), TRUE);
  ULARGE_INTEGER free{}, total{}, totalFree{};
  ASSERT_EQ(GetDiskFreeSpaceExA("c:\\Scans", &free, &total, &totalFree), TRUE);
  struct statvfs fs;
  // The same folder seen from the host under root_; the reported total must equal the block count
  // times the fragment size.
  ASSERT_EQ(::statvfs((root_ + "/c/Scans").c_str(), &fs), 0);
  EXPECT_EQ(total.QuadPart, ULONGLONG(fs.f_blocks) * fs.f_frsize);
  EXPECT_GT(total.QuadPart, 0u);
  EXPECT_LE(free.QuadPart, totalFree.QuadPart);
  EXPECT_LE(totalFree.QuadPart, total.QuadPart);
  EXPECT_EQ(GetDiskFreeSpaceExA("c:\\Scans", &free, nullptr, nullptr), TRUE)
      << "outputs may be null";

  SetLastError(0);
  // Both folders on the way are missing, so the call gives path-not-found; clearing the last error
  // first makes the check see this call's own code.
  EXPECT_EQ(GetDiskFreeSpaceExA("c:\\Scans\\missing\\deeper", &free, nullptr, nullptr), FALSE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
}

TEST_F(DiskSpaceTest, TestControlSetsTheFigureOrAFailure) {
  ASSERT_EQ(CreateDirectoryA("c:\\Scans", nullptr), TRUE);
  const ULONGLONG fiveGiB = 5ull << 30;  // above 4 GiB, taken in full
  platform::SetDiskFreeSpace(std::int64_t(fiveGiB));
  ULARGE_INTEGER free{};
  ASSERT_EQ(GetDiskFreeSpaceExA("c:\\Scans", &free, nullptr, nullptr), TRUE);
  EXPECT_EQ(free.QuadPart, fiveGiB);
  // 5 << 30 is 5368709120, which is 2^32 + 2^30, so the high part is 1: the figure is not cut to
  // 32 bits.
  EXPECT_EQ(free.u.HighPart, 1u);
  EXPECT_EQ(GetDiskFreeSpaceExA("c:\\nowhere", &free, nullptr, nullptr), FALSE)
      << "a missing folder still fails";

  // A negative figure makes the call fail with ERROR_NOT_READY.
  platform::SetDiskFreeSpace(-1);
  SetLastError(0);
  EXPECT_EQ(GetDiskFreeSpaceExA("c:\\Scans", &free, nullptr, nullptr), FALSE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_READY));

  platform::ResetDiskFreeSpace();
  ASSERT_EQ(GetDiskFreeSpaceExA("c:\\Scans", &free, nullptr, nullptr), TRUE);
  EXPECT_NE(free.QuadPart, fiveGiB);
}

TEST(LocalTimeTest, PinnedTimeUntilReleased) {
  // Fields in order: year, month, day of week, day, hour, minute, second, milliseconds.
  SYSTEMTIME pinned{2026, 1, 1, 5, 9, 0, 5, 250};
  platform::SetLocalTime(&pinned);
  SYSTEMTIME got{};
  GetLocalTime(&got);
  EXPECT_EQ(got.wYear, 2026);
  EXPECT_EQ(got.wDay, 5);
  EXPECT_EQ(got.wHour, 9);
  EXPECT_EQ(got.wSecond, 5);
  EXPECT_EQ(got.wMilliseconds, 250);

  platform::SetLocalTime(nullptr);
  GetLocalTime(&got);
  // Once released, the time follows the clock; tm_year counts from 1900.
  std::time_t now = std::time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  EXPECT_EQ(got.wYear, local.tm_year + 1900);
  EXPECT_EQ(got.wDayOfWeek, local.tm_wday);
}

}  // namespace
