#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <string>

#include "platform/clock.h"
#include "win/base.h"

extern char** environ;

namespace {

class ClockTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::SetClockScale(1); }
};

TEST_F(ClockTest, ScaledSleepAdvancesVirtualTimeFast) {
  platform::SetClockScale(1000);
  auto realStart = std::chrono::steady_clock::now();
  DWORD t0 = GetTickCount();
  ULONGLONG t64 = GetTickCount64();
  Sleep(3000);
  DWORD elapsed = GetTickCount() - t0;
  auto realMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - realStart)
                    .count();
  EXPECT_GE(elapsed, 3000u);
  EXPECT_GE(GetTickCount64() - t64, 3000u);
  // Three virtual seconds cost about 3 ms; anything near 3 s means no scaling.
  EXPECT_LT(realMs, 1500);
}

// Slowing the clock down after fast virtual time has passed must not turn it
// back: the virtual time reached so far is kept as the new starting point.
TEST_F(ClockTest, ScaleChangeKeepsClockMonotonic) {
  platform::SetClockScale(1000);
  Sleep(2000);
  std::uint64_t a = platform::NowMs();
  platform::SetClockScale(1);
  std::uint64_t b = platform::NowMs();
  platform::SetClockScale(500);
  Sleep(1000);
  std::uint64_t c = platform::NowMs();
  EXPECT_LE(a, b);
  EXPECT_GE(c - b, 1000u);
  EXPECT_DOUBLE_EQ(platform::ClockScale(), 500);
  const char* env = std::getenv("MFP_CLOCK_SCALE");
  ASSERT_NE(env, nullptr);
  EXPECT_DOUBLE_EQ(std::strtod(env, nullptr), 500);
}

TEST_F(ClockTest, TickCountWrapsAt32Bits) {
  platform::SetClockScale(1000);
  platform::SetTickCount(0xFFFFFF00u);
  DWORD before = GetTickCount();
  EXPECT_GE(before, 0xFFFFFF00u);
  Sleep(0x200);
  DWORD after = GetTickCount();
  EXPECT_LT(after, before);  // wrapped
  EXPECT_GE(static_cast<DWORD>(after - before), 0x200u);
}

TEST_F(ClockTest, RealDeadlineIsScaled) {
  platform::SetClockScale(100);
  auto now = std::chrono::steady_clock::now();
  auto deadline = platform::RealDeadline(10000);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
  EXPECT_GE(ms, 99);
  EXPECT_LT(ms, 1000);  // unscaled it would be 10 s
}

// Another copy of the library in the process (a module links its own) sets the
// scale through the environment; this copy follows without a jump.
TEST_F(ClockTest, FollowsScaleSetByAnotherCopy) {
  platform::SetClockScale(1000);
  Sleep(2000);
  std::uint64_t before = platform::NowMs();
  ::setenv("MFP_CLOCK_SCALE", "1", 1);
  EXPECT_DOUBLE_EQ(platform::ClockScale(), 1);
  EXPECT_GE(platform::NowMs(), before);
  ::setenv("MFP_CLOCK_SCALE", "400", 1);
  EXPECT_DOUBLE_EQ(platform::ClockScale(), 400);
}

// Runs in a child process started by the next test.
TEST_F(ClockTest, ChildReadsScaleFromEnvironment) {
  const char* expected = std::getenv("MFP_EXPECT_CLOCK_SCALE");
  if (!expected) GTEST_SKIP() << "runs only as the child of EnvironmentScaleReachesChild";
  EXPECT_DOUBLE_EQ(platform::ClockScale(), std::strtod(expected, nullptr));
}

TEST_F(ClockTest, EnvironmentScaleReachesChild) {
  platform::SetClockScale(250);
  ::setenv("MFP_EXPECT_CLOCK_SCALE", "250", 1);
  std::string filter = "--gtest_filter=ClockTest.ChildReadsScaleFromEnvironment";
  char* argv[] = {const_cast<char*>("/proc/self/exe"), filter.data(), nullptr};
  pid_t pid;
  ASSERT_EQ(::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, environ), 0);
  ::unsetenv("MFP_EXPECT_CLOCK_SCALE");
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
