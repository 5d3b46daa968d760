#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "sync_fixture.h"
#include "win/base.h"
#include "win/sync.h"

namespace {

using MutexTest = SyncTest;

// Waits on `h` from a thread of its own, as another owner would.
DWORD WaitFromOtherThread(HANDLE h, DWORD ms) {
  DWORD result = WAIT_FAILED;
  std::thread t([&] {
    result = WaitForSingleObject(h, ms);
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) ReleaseMutex(h);
  });
  t.join();
  return result;
}

TEST_F(MutexTest, CreateOpenAndNames) {
  SetLastError(12345);
  HANDLE a = CreateMutexA(nullptr, FALSE, "mfp_driver_qir");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));

  HANDLE again = CreateMutexA(nullptr, FALSE, "mfp_driver_qir");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  HANDLE wide = CreateMutexW(nullptr, FALSE, u"mfp_driver_qir");
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  HANDLE local = CreateMutexA(nullptr, FALSE, "Local\\mfp_driver_qir");
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  HANDLE opened = OpenMutexA(SYNCHRONIZE, FALSE, "mfp_driver_qir");
  ASSERT_NE(opened, nullptr);

  // Every handle names one object: owned through one, busy through the others.
  ASSERT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
  for (HANDLE h : {again, wide, local, opened}) EXPECT_EQ(WaitFromOtherThread(h, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(opened));  // same owner thread, any handle
  EXPECT_EQ(WaitFromOtherThread(a, 0), WAIT_OBJECT_0);

  // Names are case-sensitive; "Global\" is a namespace of its own.
  for (const char* other : {"MFP_DRIVER_QIR", "Global\\mfp_driver_qir", "mfp_driver_qir "}) {
    HANDLE h = CreateMutexA(nullptr, FALSE, other);
    ASSERT_NE(h, nullptr) << other;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << other;
    CloseHandle(h);
  }
  for (HANDLE h : {a, again, wide, local, opened}) EXPECT_TRUE(CloseHandle(h));

  // With every handle closed the object is gone.
  SetLastError(0);
  EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, "mfp_driver_qir"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(MutexTest, BadNamesAreRefused) {
  struct Case {
    std::string name;
    DWORD error;
  } cases[] = {
      {"a\\b", ERROR_BAD_PATHNAME},
      {"Local\\a\\b", ERROR_BAD_PATHNAME},
      {"Local\\", ERROR_INVALID_NAME},
      {std::string(MAX_PATH + 1, 'x'), ERROR_FILENAME_EXCED_RANGE},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, c.name.c_str()), nullptr) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  // Any other character is fine, also in a name that must be hashed to fit.
  for (std::string name : {std::string("a/b:c*?\"<>| .%"), std::string(MAX_PATH, '/')}) {
    HANDLE h = CreateMutexA(nullptr, FALSE, name.c_str());
    EXPECT_NE(h, nullptr) << name;
    HANDLE o = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
    EXPECT_NE(o, nullptr) << name;
    CloseHandle(o);
    CloseHandle(h);
  }
}

TEST_F(MutexTest, OwnershipIsRecursivePerThread) {
  HANDLE h = CreateMutexA(nullptr, FALSE, "recursive");
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
  ASSERT_EQ(WaitForSingleObject(h, 1000), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(h));
  EXPECT_EQ(WaitFromOtherThread(h, 0), WAIT_TIMEOUT);  // still owned once

  // A thread that does not own it cannot release it.
  BOOL released = TRUE;
  DWORD error = 0;
  std::thread([&] {
    released = ReleaseMutex(h);
    error = GetLastError();
  }).join();
  EXPECT_FALSE(released);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_OWNER));

  EXPECT_TRUE(ReleaseMutex(h));
  SetLastError(0);
  EXPECT_FALSE(ReleaseMutex(h));  // one release too many
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  EXPECT_EQ(WaitFromOtherThread(h, 0), WAIT_OBJECT_0);
  CloseHandle(h);

  SetLastError(0);
  EXPECT_FALSE(ReleaseMutex(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(MutexTest, InitialOwnerOnlyForTheCreator) {
  HANDLE h = CreateMutexA(nullptr, TRUE, "initial");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(WaitFromOtherThread(h, 0), WAIT_TIMEOUT);

  // Opening the existing mutex with initial ownership asked grants none.
  BOOL released = TRUE;
  DWORD error = 0;
  std::thread([&] {
    HANDLE again = CreateMutexA(nullptr, TRUE, "initial");
    released = ReleaseMutex(again);
    error = GetLastError();
    CloseHandle(again);
  }).join();
  EXPECT_FALSE(released);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_OWNER));
  EXPECT_TRUE(ReleaseMutex(h));
  CloseHandle(h);

  // An unnamed mutex works the same within the process.
  HANDLE anon = CreateMutexA(nullptr, TRUE, nullptr);
  ASSERT_NE(anon, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(WaitFromOtherThread(anon, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(anon));
  EXPECT_EQ(WaitFromOtherThread(anon, 0), WAIT_OBJECT_0);
  CloseHandle(anon);
}

TEST_F(MutexTest, ThreadEndingWhileOwningAbandonsIt) {
  HANDLE h = CreateMutexA(nullptr, FALSE, "abandon");
  ASSERT_NE(h, nullptr);
  for (bool named : {true, false}) {
    HANDLE m = named ? h : CreateMutexA(nullptr, FALSE, nullptr);
    DWORD got = WAIT_FAILED;
    std::thread([&] { got = WaitForSingleObject(m, 0); }).join();
    ASSERT_EQ(got, WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(m, 1000), WAIT_ABANDONED) << named;
    // The waiter owns it now, and it is a normal mutex again.
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
    if (!named) CloseHandle(m);
  }
  CloseHandle(h);
}

TEST_F(MutexTest, WaitTimesOutOnThePlatformClock) {
  platform::SetClockScale(1000);
  HANDLE h = CreateMutexA(nullptr, TRUE, "timeout");
  ASSERT_NE(h, nullptr);
  std::uint64_t start = platform::NowMs();
  EXPECT_EQ(WaitFromOtherThread(h, 15000), WAIT_TIMEOUT);
  EXPECT_GE(platform::NowMs() - start, 15000u);

  // A waiter blocked with a time-out gets the mutex when the owner lets go.
  std::atomic<DWORD> got{WAIT_FAILED};
  std::thread waiter([&] {
    got = WaitForSingleObject(h, 600000);
    if (got == WAIT_OBJECT_0) ReleaseMutex(h);
  });
  Sleep(100);
  EXPECT_TRUE(ReleaseMutex(h));
  waiter.join();
  EXPECT_EQ(got.load(), WAIT_OBJECT_0);
  CloseHandle(h);
}

TEST_F(MutexTest, ProcessesShareOneMutex) {
  // Children that create or open the name at the same moment all end on one
  // object: exactly one of them creates it.
  constexpr int kChildren = 6;
  Gate go, done[kChildren], hold;
  std::vector<pid_t> kids;
  for (int i = 0; i < kChildren; ++i) {
    kids.push_back(Spawn([&, i] {
      if (!go.Pass()) return 10;
      HANDLE h = CreateMutexA(nullptr, FALSE, "race");
      if (!h) return 11;
      int created = GetLastError() == ERROR_SUCCESS ? 1 : 0;
      done[i].Open();
      if (!hold.Pass()) return 12;  // stay attached until all have looked
      CloseHandle(h);
      return created;
    }));
  }
  for (int i = 0; i < kChildren; ++i) go.Open();
  for (Gate& d : done) ASSERT_TRUE(d.Pass());
  for (int i = 0; i < kChildren; ++i) hold.Open();
  int creators = 0;
  for (pid_t pid : kids) {
    int status = Reap(pid);
    ASSERT_TRUE(status == 0 || status == 1) << status;
    creators += status;
  }
  EXPECT_EQ(creators, 1);
}

TEST_F(MutexTest, ProcessDyingWhileOwningAbandonsIt) {
  // The child starts before this process has the mutex, so that it opens it on its own.
  Gate created, owned, finish;
  pid_t child = Spawn([&] {
    if (!created.Pass()) return 3;
    HANDLE m = CreateMutexA(nullptr, FALSE, "mfp_driver_qir");
    if (!m || GetLastError() != ERROR_ALREADY_EXISTS) return 1;
    if (WaitForSingleObject(m, 0) != WAIT_OBJECT_0) return 2;
    owned.Open();
    finish.Pass();
    return 0;  // ends owning it
  });
  HANDLE h = CreateMutexA(nullptr, FALSE, "mfp_driver_qir");
  ASSERT_NE(h, nullptr);
  created.Open();
  ASSERT_TRUE(owned.Pass());
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
  finish.Open();
  EXPECT_EQ(Reap(child), 0);
  EXPECT_EQ(WaitForSingleObject(h, 5000), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(h));
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(h));
  CloseHandle(h);
}

}  // namespace
