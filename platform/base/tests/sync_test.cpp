/*
 * Exercises the Win32-style calls of win/base.h: events in both reset modes, named events, single
 * and multiple waits, threads with their exit codes and suspension, the per-thread last error,
 * critical sections, interlocked arithmetic, and handles to platform::KernelObject objects. Every
 * test runs under the fixture, which sets platform::SetClockScale(100) before it and 1 after it.
 * Each test makes, checks and closes its own handles. Where a thread is handed a struct on the
 * test's stack, the test waits on that thread before the struct goes out of scope.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/clock.h"
#include "platform/kobject.h"
#include "win/base.h"

namespace {

class SyncTest : public ::testing::Test {
 protected:
  // TearDown puts the scale back to 1, so the setting does not carry into tests outside this
  // fixture.
  void SetUp() override { platform::SetClockScale(100); }
  void TearDown() override { platform::SetClockScale(1); }
};

TEST_F(SyncTest, EventWaitsFollowResetMode) {
  struct Case {
    const char* name;
    BOOL manual;
    BOOL initial;
    DWORD first, second;  // two zero-time waits in a row
  };
  // An auto-reset event is cleared by the wait it satisfies, so a set event answers the first
  // zero-time wait and times out on the second; a manual-reset event answers both.
  const Case cases[] = {
      {"auto, set", FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},
      {"manual, set", TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},
      {"auto, clear", FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {"manual, clear", TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HANDLE e = CreateEventA(nullptr, c.manual, c.initial, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(WaitForSingleObject(e, 0), c.first);
    EXPECT_EQ(WaitForSingleObject(e, 0), c.second);
    // Whatever the mode, SetEvent makes the next wait succeed, and after ResetEvent a 50 ms wait
    // times out.
    ASSERT_TRUE(SetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(ResetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 50), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(e));
  }
}

TEST_F(SyncTest, StaleAndForeignHandlesFail) {
  HANDLE e = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ASSERT_TRUE(CloseHandle(e));
  HANDLE other = CreateEventW(nullptr, TRUE, TRUE, nullptr);  // never reuses the value
  EXPECT_NE(other, e);
  int local = 0;
  // These are a closed handle, null, INVALID_HANDLE_VALUE and a stack address that was never a
  // handle; each call must fail with ERROR_INVALID_HANDLE.
  const HANDLE bad[] = {e, nullptr, INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(&local)};
  for (HANDLE h : bad) {
    // The last error is cleared before each call, so the check shows that the call itself set it.
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(0);
    EXPECT_FALSE(SetEvent(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
  // A handle of another kind is not an event.
  HANDLE thread = CreateThread(
      nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, 0, nullptr);
  EXPECT_FALSE(SetEvent(thread));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // Waiting on the thread shows that its handle is waitable even though SetEvent refused it.
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  CloseHandle(thread);
  CloseHandle(other);
}

TEST_F(SyncTest, NamedEventIsSharedAndReportsExisting) {
  HANDLE a = CreateEventA(nullptr, TRUE, FALSE, "mfp-test-event");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  // The second create of the same name gives a different handle and sets ERROR_ALREADY_EXISTS;
  // both handles reach one event, so setting it through a shows through b.
  HANDLE b = CreateEventA(nullptr, TRUE, FALSE, "mfp-test-event");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  ASSERT_NE(a, b);
  SetEvent(a);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
  CloseHandle(a);
  CloseHandle(b);
}

TEST_F(SyncTest, WaitTimesOutInVirtualTime) {
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  DWORD t0 = GetTickCount();
  EXPECT_EQ(WaitForSingleObject(e, 2000), WAIT_TIMEOUT);
  // GetTickCount is a DWORD, so the unsigned difference stays right across a wrap; the wait must
  // have lasted at least its timeout.
  EXPECT_GE(GetTickCount() - t0, 2000u);
  // The same handle twice in one wait-any list is accepted and still times out.
  HANDLE both[] = {e, e};
  t0 = GetTickCount();
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 1000), WAIT_TIMEOUT);
  EXPECT_GE(GetTickCount() - t0, 1000u);
  CloseHandle(e);
}

TEST_F(SyncTest, SetEventWakesWaitingThread) {
  struct Shared {
    HANDLE go;
    HANDLE done;
  } s{CreateEventA(nullptr, FALSE, FALSE, nullptr), CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  HANDLE t = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* s = static_cast<Shared*>(p);
        // The thread answers 1 on a failed wait, so a wait that does not end normally shows as a
        // wrong exit code instead of the expected 7.
        if (WaitForSingleObject(s->go, INFINITE) != WAIT_OBJECT_0) return 1;
        SetEvent(s->done);
        return 7;
      },
      &s, 0, nullptr);
  ASSERT_NE(t, nullptr);
  // done is still clear here because the thread blocks on go until the main thread sets it.
  EXPECT_EQ(WaitForSingleObject(s.done, 0), WAIT_TIMEOUT);
  SetEvent(s.go);
  EXPECT_EQ(WaitForSingleObject(s.done, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 7u);
  CloseHandle(t);
  CloseHandle(s.go);
  CloseHandle(s.done);
}

TEST_F(SyncTest, WaitForMultipleAnyAndAll) {
  HANDLE a = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE b = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE hs[] = {a, b};
  EXPECT_EQ(WaitForMultipleObjects(2, hs, FALSE, 0), WAIT_TIMEOUT);
  SetEvent(b);
  // WAIT_OBJECT_0 + 1 names index 1, the handle b.
  EXPECT_EQ(WaitForMultipleObjects(2, hs, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(2, hs, FALSE, 0), WAIT_TIMEOUT);  // auto reset consumed
  SetEvent(a);
  SetEvent(b);
  EXPECT_EQ(WaitForMultipleObjects(2, hs, FALSE, 0), WAIT_OBJECT_0);  // lowest index first
  // The wait-any that answered a took nothing from b, so the wait-all succeeds here and takes b's
  // auto-reset signal.
  EXPECT_EQ(WaitForMultipleObjects(2, hs, TRUE, 0), WAIT_OBJECT_0);
  ResetEvent(a);
  SetEvent(b);
  // a is clear, so the wait-all times out even though b is set.
  EXPECT_EQ(WaitForMultipleObjects(2, hs, TRUE, 100), WAIT_TIMEOUT);

  // A wait-all that times out takes nothing from the objects that were set.
  HANDLE autoSet = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  HANDLE autoClear = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE pair[] = {autoSet, autoClear};
  EXPECT_EQ(WaitForMultipleObjects(2, pair, TRUE, 100), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(autoSet, 0), WAIT_OBJECT_0);
  SetEvent(autoSet);
  SetEvent(autoClear);
  EXPECT_EQ(WaitForMultipleObjects(2, pair, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 0), WAIT_TIMEOUT);  // both taken
  CloseHandle(autoSet);
  CloseHandle(autoClear);

  // A thread that signals later wakes a wait-all.
  struct Args {
    HANDLE a;
  } args{a};
  HANDLE t = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        // The delay sets a after the main thread has set b, so the wait-all is satisfied only once
        // both are set.
        Sleep(500);
        SetEvent(static_cast<Args*>(p)->a);
        return 0;
      },
      &args, 0, nullptr);
  SetEvent(b);
  EXPECT_EQ(WaitForMultipleObjects(2, hs, TRUE, INFINITE), WAIT_OBJECT_0);
  WaitForSingleObject(t, INFINITE);

  // Errors.
  SetLastError(0);
  EXPECT_EQ(WaitForMultipleObjects(0, hs, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  std::vector<HANDLE> many(65, a);
  // 65 handles is one more than the Win32 limit of 64 handles.
  EXPECT_EQ(WaitForMultipleObjects(65, many.data(), FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  CloseHandle(t);
  // t was closed just above: one stale entry fails the whole wait even though a is still a live
  // handle.
  HANDLE stale[] = {a, t};
  EXPECT_EQ(WaitForMultipleObjects(2, stale, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(a);
  CloseHandle(b);
}

TEST_F(SyncTest, ThreadStartsSuspendedUntilResumed) {
  static std::atomic<int> ran{0};
  // ran is static so the captureless thread routine can reach it, and it is reset because a static
  // keeps its value across repeated runs.
  ran = 0;
  DWORD id = 0;
  HANDLE t = CreateThread(
      nullptr, 0,
      [](LPVOID) -> DWORD {
        ran = 1;
        return GetCurrentThreadId();
      },
      nullptr, CREATE_SUSPENDED, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  // While suspended the thread does not run: the wait times out, ran stays 0 and the exit code
  // reads STILL_ACTIVE.
  EXPECT_EQ(WaitForSingleObject(t, 100), WAIT_TIMEOUT);
  EXPECT_EQ(ran.load(), 0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  // ResumeThread answers the previous suspend count: 1 on the first resume, 0 once the thread is
  // no longer suspended.
  EXPECT_EQ(ResumeThread(t), 1u);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(ResumeThread(t), 0u);
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, id);  // the id the thread saw is the one reported
  EXPECT_EQ(ran.load(), 1);
  CloseHandle(t);
  // After CloseHandle the handle is stale, so ResumeThread answers (DWORD)-1 and GetExitCodeThread
  // fails.
  EXPECT_EQ(ResumeThread(t), static_cast<DWORD>(-1));
  EXPECT_FALSE(GetExitCodeThread(t, &code));
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(SyncTest, LastErrorIsPerThread) {
  SetLastError(1234);
  HANDLE t = CreateThread(
      nullptr, 0,
      [](LPVOID) -> DWORD {
        // A new thread starts with last error 0 rather than its creator's 1234, and its
        // SetLastError(99) leaves the creator's value as it was.
        DWORD initial = GetLastError();
        SetLastError(99);
        return initial;
      },
      nullptr, 0, nullptr);
  WaitForSingleObject(t, INFINITE);
  // code starts at 1, so a GetExitCodeThread that wrote nothing would fail the check for 0.
  DWORD code = 1;
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(GetLastError(), 1234u);
  CloseHandle(t);
}

TEST_F(SyncTest, CriticalSectionIsRecursiveAndExcludesOthers) {
  // Static so the captureless thread routine inside tryFromOther can name it.
  static CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);
  // A TryEnter by the owner succeeds and counts as a third entry, so three leaves are needed
  // before another thread can enter.
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  auto tryFromOther = [] {
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID) -> DWORD {
          // The thread answers 0 when another thread holds the section and 1 when it could enter
          // and leave; the caller's starting value of 2 would show an exit code that was never
          // read.
          if (!TryEnterCriticalSection(&cs)) return 0;
          LeaveCriticalSection(&cs);
          return 1;
        },
        nullptr, 0, nullptr);
    WaitForSingleObject(t, INFINITE);
    DWORD code = 2;
    GetExitCodeThread(t, &code);
    CloseHandle(t);
    return code;
  };
  EXPECT_EQ(tryFromOther(), 0u);
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  EXPECT_EQ(tryFromOther(), 0u);  // still held once
  LeaveCriticalSection(&cs);
  EXPECT_EQ(tryFromOther(), 1u);
  DeleteCriticalSection(&cs);
}

TEST_F(SyncTest, InterlockedCallsAnswerAsDocumented) {
  volatile LONG v = 5;
  EXPECT_EQ(InterlockedIncrement(&v), 6);  // the new value
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 10), 5);  // the old value
  EXPECT_EQ(InterlockedExchangeAdd(&v, -3), 10);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 99), 7);  // no match: unchanged
  EXPECT_EQ(v, 7);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 7), 7);
  EXPECT_EQ(v, 1);

  // Many threads, no lost updates.
  static volatile LONG counter = 0;
  // Eight threads of 10000 increments each must total exactly 80000; a lost update would leave
  // fewer.
  counter = 0;
  std::vector<HANDLE> threads;
  for (int i = 0; i < 8; ++i)
    threads.push_back(CreateThread(
        nullptr, 0,
        [](LPVOID) -> DWORD {
          for (int k = 0; k < 10000; ++k) InterlockedIncrement(&counter);
          return 0;
        },
        nullptr, 0, nullptr));
  for (HANDLE t : threads) {
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
  }
  EXPECT_EQ(counter, 80000);
}

// A custom kernel object closes once, when its last handle goes.
TEST_F(SyncTest, OnCloseRunsWhenLastHandleCloses) {
  // OnClose counts its calls through a pointer to a local, so the test can see when, and how
  // often, the object closed.
  struct Counted : platform::KernelObject {
    int* closes;
    explicit Counted(int* c) : closes(c) {}
    void OnClose() override { ++*closes; }
  };
  int closes = 0;
  auto object = std::make_shared<Counted>(&closes);
  HANDLE h1 = platform::NewHandle(object);
  HANDLE h2 = platform::NewHandle(object);
  // LookupHandle answers the same shared object the handle was made from.
  EXPECT_EQ(platform::LookupHandle(h1), object);
  EXPECT_EQ(WaitForSingleObject(h1, 0), WAIT_FAILED);  // not waitable
  // Closing one of the two handles must not run OnClose; closing the last runs it once, and the
  // closed handle then looks up nothing.
  CloseHandle(h1);
  EXPECT_EQ(closes, 0);
  CloseHandle(h2);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(platform::LookupHandle(h2), nullptr);
}

}  // namespace
