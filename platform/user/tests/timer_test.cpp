// Timers of the dialog model on the platform clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/clock.h"
#include "platform/dialogs.h"

namespace ui = platform::user;

namespace {

// A single OK button; both dialogs in the test use this template.
constexpr ui::ControlTemplate kTimerControls[] = {
    {ui::ControlKind::PushButton, IDOK, 10, 10, 50, 14, u"OK", 0},
};
constexpr ui::DialogTemplate kTimerDialog{900, u"Timer",       100, 40, u"MS Shell Dlg",
                                          8,   kTimerControls, 1};
// The handle value is only the key that the template is registered under.
HMODULE const kTimerModule = reinterpret_cast<HMODULE>(0x900);

// One record per tick: the window, the timer id and the time on the platform clock.
struct Seen {
  HWND window;
  WPARAM id;
  std::uint64_t at;
};
std::vector<Seen> g_seen;
HWND g_other = nullptr;  // a second dialog, destroyed by the first tick of the first

INT_PTR OtherDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) {
    // Due within the test's run, long after the first tick of the other dialog.
    EXPECT_EQ(SetTimer(dialog, 7, 600, nullptr), 7u);
    return TRUE;
  }
  // Ticks of the second dialog are recorded only so that the test can check that none came.
  if (message == WM_TIMER) g_seen.push_back({dialog, wParam, platform::NowMs()});
  return FALSE;
}

INT_PTR TimedDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) {
    EXPECT_EQ(SetTimer(dialog, 7, 250, nullptr), 7u);
    EXPECT_EQ(SetTimer(dialog, 8, 1000, nullptr), 8u);
    // Setting an existing id again returns that id and replaces its elapse, so timer 8 is now due
    // at 100 ms, before timer 7 at 250 ms.
    EXPECT_EQ(SetTimer(dialog, 8, 100, nullptr), 8u) << "started again with the new elapse";
    return TRUE;
  }
  if (message != WM_TIMER) return FALSE;
  g_seen.push_back({dialog, wParam, platform::NowMs()});
  // At the first tick of timer 8 it is killed, so it ticks only once, and the second dialog is
  // destroyed before its own 600 ms timer is due.
  if (wParam == 8) {
    EXPECT_TRUE(KillTimer(dialog, 8));
    EXPECT_FALSE(KillTimer(dialog, 8)) << "killed once";
    if (g_other) DestroyWindow(g_other);  // its timer goes with it
    g_other = nullptr;
  }
  // The single tick of timer 8 plus three ticks of timer 7 make four records, so the dialog ends
  // at the third tick of timer 7.
  if (wParam == 7 && g_seen.size() >= 4) EndDialog(dialog, IDOK);
  return TRUE;
}

class Timers : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::RegisterDialogTemplate(kTimerModule, &kTimerDialog);
    // The platform clock runs ten times fast: a 250 ms elapse passes in about 25 ms of real time.
    platform::SetClockScale(10);
    g_seen.clear();
  }
  void TearDown() override {
    // The hook captures a local of a test that has ended, so it is cleared before the next test.
    ui::SetModalIdleHook(nullptr);
    ui::UnregisterResources(kTimerModule);
    platform::SetClockScale(1);
  }
};

TEST_F(Timers, TicksComeOnThePlatformClockUntilKilledOrTheWindowGoes) {
  g_other = CreateDialogParamW(kTimerModule, MAKEINTRESOURCEW(900), nullptr, OtherDialog, 0);
  ASSERT_NE(g_other, nullptr);
  HWND other = g_other;
  int idle = 0;
  // Counts the calls that the modal loop makes while it waits, so the test can check that it idles
  // between ticks.
  ui::SetModalIdleHook([&](HWND) { ++idle; });
  const std::uint64_t start = platform::NowMs();
  EXPECT_EQ(DialogBoxParamW(kTimerModule, MAKEINTRESOURCEW(900), nullptr, TimedDialog, 0), IDOK);
  EXPECT_GT(idle, 0);
  ASSERT_GE(g_seen.size(), 4u);
  // The short timer ticked first, once; the other dialog's timers died with it.
  EXPECT_EQ(g_seen[0].id, 8u);
  std::vector<std::uint64_t> ticks;
  for (const Seen& s : g_seen) {
    EXPECT_NE(s.window, other);
    if (s.id == 7) ticks.push_back(s.at);
  }
  EXPECT_EQ(std::count_if(g_seen.begin(), g_seen.end(), [](const Seen& s) { return s.id == 8; }),
            1);
  ASSERT_EQ(ticks.size(), 3u);
  // Times are read on the platform clock, so the bounds are in its milliseconds, not real ones.
  EXPECT_GE(ticks[0] - start, 250u) << "never before it is due";
  for (size_t i = 1; i < ticks.size(); ++i) EXPECT_GE(ticks[i] - ticks[i - 1], 250u);
  EXPECT_FALSE(KillTimer(other, 7)) << "the destroyed window's timers are gone";
}

void TimerProcedure(HWND window, UINT message, UINT_PTR id, DWORD) {
  EXPECT_EQ(message, WM_TIMER);
  g_seen.push_back({window, id, platform::NowMs()});
}

TEST_F(Timers, ATimerWithoutAWindowCallsItsProcedure) {
  const std::uint64_t start = platform::NowMs();
  // With no window, id 0 is passed; the returned id is the one to pass to KillTimer.
  const UINT_PTR id = SetTimer(nullptr, 0, 0, TimerProcedure);
  ASSERT_NE(id, 0u);
  // Spins on the platform clock (10 times fast) until the tick comes.
  while (g_seen.empty()) ui::DeliverDueTimers();
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_GE(g_seen[0].at - start, USER_TIMER_MINIMUM) << "an elapse of 0 is the minimum";
  EXPECT_EQ(g_seen[0].window, nullptr);
  EXPECT_EQ(g_seen[0].id, id);
  EXPECT_TRUE(KillTimer(nullptr, id));
  // A handle that names no window makes SetTimer fail with 0.
  EXPECT_EQ(SetTimer(reinterpret_cast<HWND>(0x1234), 1, 100, nullptr), 0u) << "no such window";
}

}  // namespace
