/*
 * Tests Windows calls answered by the platform layer: the reported system version, global and
 * local memory blocks, the system and local time, and the account's user name. The version is
 * process-wide state set through platform::SetWindowsVersion, so the test that changes it sets it
 * back to the default values it first checked. Failures are checked through GetLastError, which
 * each case clears or presets beforehand so the code seen comes from the call under test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "platform/system.h"
#include "win/base.h"

namespace {

TEST(VersionTest, DefaultAndConfiguredVersion) {
  OSVERSIONINFOA a;
  // Filling every byte with 0x55 makes szCSDVersion and each number nonzero beforehand, so the
  // checks below show that GetVersionExA wrote each field.
  std::memset(&a, 0x55, sizeof a);
  a.dwOSVersionInfoSize = sizeof a;
  ASSERT_TRUE(GetVersionExA(&a));
  EXPECT_EQ(a.dwMajorVersion, 10u);
  EXPECT_EQ(a.dwMinorVersion, 0u);
  EXPECT_EQ(a.dwBuildNumber, 19045u);
  EXPECT_EQ(a.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  EXPECT_EQ(a.szCSDVersion[0], '\0');

  // After the wide call has been checked, the version is set back to the defaults so later tests
  // in this process see 10.0.19045.
  platform::SetWindowsVersion(4, 10, 2222, VER_PLATFORM_WIN32_WINDOWS);
  OSVERSIONINFOW w{};
  w.dwOSVersionInfoSize = sizeof w;
  ASSERT_TRUE(GetVersionExW(&w));
  EXPECT_EQ(w.dwMajorVersion, 4u);
  EXPECT_EQ(w.dwMinorVersion, 10u);
  EXPECT_EQ(w.dwBuildNumber, 2222u);
  EXPECT_EQ(w.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_WINDOWS));
  platform::SetWindowsVersion(10, 0, 19045, VER_PLATFORM_WIN32_NT);

  // The size field must name a version record.
  a.dwOSVersionInfoSize = sizeof a - 4;
  // Clearing the last error first shows that the refused call itself set
  // ERROR_INSUFFICIENT_BUFFER.
  SetLastError(0);
  EXPECT_FALSE(GetVersionExA(&a));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // Five DWORD fields take 20 bytes; 128 chars bring the A record to 148, and 128 two-byte WCHARs
  // bring the W record to 276.
  MFP_ASSERT_SIZE(OSVERSIONINFOA, 148);
  MFP_ASSERT_SIZE(OSVERSIONINFOW, 276);
}

TEST(MemoryTest, GlobalBlocks) {
  HGLOBAL g = GlobalAlloc(GHND, 100);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(GlobalSize(g), 100u);
  auto* p = static_cast<unsigned char*>(GlobalLock(g));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(p[i], 0) << i;  // zero-initialised
  std::memset(p, 0xAB, 100);
  // A second lock makes the count two. The first unlock returns TRUE because one lock remains.
  EXPECT_NE(GlobalLock(g), nullptr);
  EXPECT_TRUE(GlobalUnlock(g));  // still locked once
  // Presetting 77 shows that the unlock which brings the count to zero returns FALSE and sets
  // NO_ERROR, so it is not a failure.
  SetLastError(77);
  EXPECT_FALSE(GlobalUnlock(g));  // now unlocked
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
  EXPECT_FALSE(GlobalUnlock(g));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));
  EXPECT_EQ(GlobalFree(g), nullptr);
  // A freed or foreign block is refused, not freed again.
  EXPECT_EQ(GlobalFree(g), g);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // A freed handle reports size 0 and cannot be locked.
  EXPECT_EQ(GlobalSize(g), 0u);
  EXPECT_EQ(GlobalLock(g), nullptr);
  int local = 0;
  // The address of a stack variable was never returned by GlobalAlloc, so GlobalFree hands it back
  // unfreed.
  HGLOBAL foreign = reinterpret_cast<HGLOBAL>(&local);
  EXPECT_EQ(GlobalFree(foreign), foreign);
  EXPECT_EQ(GlobalFree(nullptr), nullptr);

  HLOCAL l = LocalAlloc(LPTR, 16);
  ASSERT_NE(l, nullptr);
  // With LPTR the handle is used directly as a pointer, and its last byte is zero.
  EXPECT_EQ(static_cast<unsigned char*>(static_cast<void*>(l))[15], 0);
  EXPECT_EQ(LocalFree(l), nullptr);
  EXPECT_EQ(LocalFree(l), l);
  // A zero-byte moveable block still gets a non-null handle.
  HGLOBAL empty = GlobalAlloc(GMEM_MOVEABLE, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(GlobalSize(empty), 0u);
  GlobalFree(empty);
}

TEST(TimeTest, SystemAndLocalTimeMatchTheCalendar) {
  SYSTEMTIME st;
  GetSystemTime(&st);
  std::time_t now = std::time(nullptr);
  struct tm utc;
  gmtime_r(&now, &utc);
  // The year and month are compared exactly; the remaining fields are checked only against their
  // ranges.
  EXPECT_EQ(st.wYear, utc.tm_year + 1900);
  EXPECT_EQ(st.wMonth, utc.tm_mon + 1);
  EXPECT_GE(st.wDay, 1);
  EXPECT_LE(st.wDay, 31);
  EXPECT_LE(st.wDayOfWeek, 6);
  EXPECT_LE(st.wHour, 23);
  EXPECT_LE(st.wMilliseconds, 999);
  SYSTEMTIME lt;
  GetLocalTime(&lt);
  struct tm local;
  localtime_r(&now, &local);
  // Comparing with localtime_r ties GetLocalTime to the host's time zone.
  EXPECT_EQ(lt.wYear, local.tm_year + 1900);
  EXPECT_EQ(lt.wDayOfWeek, local.tm_wday);
}

}  // namespace

namespace {

TEST(UserNameTest, NameOfTheAccountAndShortBuffer) {
  char name[UNLEN + 1];
  DWORD size = sizeof name;
  ASSERT_TRUE(GetUserNameA(name, &size));
  EXPECT_EQ(size, std::strlen(name) + 1);
  EXPECT_GT(std::strlen(name), 0u);

  // One byte short of the name plus its terminator: the call fails and writes back the size it
  // needs.
  DWORD small = size - 1;
  SetLastError(0);
  EXPECT_FALSE(GetUserNameA(name, &small));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(small, size);
}

}  // namespace
