#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <string>
#include <thread>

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

// A bounded wait never ends before its deadline on the platform clock, whatever rounding the
// real-time wait behind it does: at a fast clock one real millisecond is hundreds of virtual
// ones, so a wait rounded down or woken early would show at once over many short waits.
TEST_F(ClockTest, BoundedWaitsNeverEndEarly) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  struct Wait {
    const char* what;
    void (*run)(HANDLE event, DWORD ms);
  };
  const Wait waits[] = {
      {"Sleep", [](HANDLE, DWORD ms) { Sleep(ms); }},
      {"WaitForSingleObject",
       [](HANDLE e, DWORD ms) { EXPECT_EQ(WaitForSingleObject(e, ms), WAIT_TIMEOUT); }},
      {"WaitForMultipleObjects",
       [](HANDLE e, DWORD ms) {
         EXPECT_EQ(WaitForMultipleObjects(1, &e, FALSE, ms), static_cast<DWORD>(WAIT_TIMEOUT));
       }},
      {"Deadline",
       [](HANDLE, DWORD ms) {
         const platform::Deadline d = platform::Deadline::After(ms);
         while (!d.Passed()) std::this_thread::sleep_until(d.RealPoint());
         EXPECT_EQ(d.LeftMs(), 0u);
         EXPECT_EQ(d.PollTimeoutMs(), 0);
       }},
  };
  for (double scale : {1.0, 333.0, 1000.0}) {
    platform::SetClockScale(scale);
    for (const Wait& w : waits) {
      for (DWORD ms : {1u, 7u, 250u, 1999u}) {
        if (scale == 1 && ms > 7) continue;
        const std::uint64_t start = platform::NowMs();
        w.run(event, ms);
        EXPECT_GE(platform::NowMs() - start, ms) << w.what << " " << ms << " ms at x" << scale;
      }
    }
  }
  CloseHandle(event);
}

TEST_F(ClockTest, DeadlineAnswers) {
  platform::SetClockScale(100);
  const platform::Deadline never = platform::Deadline::Never();
  EXPECT_TRUE(never.Infinite());
  EXPECT_FALSE(never.Passed());
  EXPECT_EQ(never.PollTimeoutMs(), -1);
  EXPECT_EQ(never.RealPoint(), std::chrono::steady_clock::time_point::max());
  const platform::Deadline d = platform::Deadline::After(60000);
  EXPECT_FALSE(d.Infinite());
  EXPECT_FALSE(d.Passed());
  EXPECT_GT(d.LeftMs(), 59000u);
  EXPECT_LE(d.LeftMs(), 60000u);
  // 60 virtual seconds at x100 are 600 real milliseconds.
  EXPECT_GT(d.PollTimeoutMs(), 500);
  EXPECT_LE(d.PollTimeoutMs(), 601);
  EXPECT_TRUE(platform::Deadline::After(0).Passed());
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

// Runs only in a child process started by the next test (disabled in a run of its own).
TEST_F(ClockTest, DISABLED_ChildReadsScaleFromEnvironment) {
  const char* expected = std::getenv("MFP_EXPECT_CLOCK_SCALE");
  ASSERT_NE(expected, nullptr);
  EXPECT_DOUBLE_EQ(platform::ClockScale(), std::strtod(expected, nullptr));
}

TEST_F(ClockTest, EnvironmentScaleReachesChild) {
  platform::SetClockScale(250);
  ::setenv("MFP_EXPECT_CLOCK_SCALE", "250", 1);
  std::string filter = "--gtest_filter=ClockTest.DISABLED_ChildReadsScaleFromEnvironment";
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {const_cast<char*>("/proc/self/exe"), filter.data(), disabled.data(), nullptr};
  pid_t pid;
  ASSERT_EQ(::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, environ), 0);
  ::unsetenv("MFP_EXPECT_CLOCK_SCALE");
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
