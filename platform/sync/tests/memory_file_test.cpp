// The memory files behind named objects: a full disk refuses a new object with its reason, and
// a file cut short beneath the processes that map it ends none of them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "../named_object.h"
#include "sync_fixture.h"
#include "testsupport/private_mounts.h"
#include "testsupport/size_limit.h"
#include "win/base.h"
#include "win/sync.h"

namespace {

using platform::SharedSection;
using platform::syncimpl::Kind;
using MemoryFileTest = SyncTest;

std::string MemPath(Kind kind, const char* name) {
  std::string stem;
  EXPECT_EQ(platform::syncimpl::MakeStem(kind, platform::syncimpl::WidenName(name), &stem),
            static_cast<DWORD>(ERROR_SUCCESS));
  return platform::RuntimePath("sync") + "/" + stem + ".mem";
}

TEST_F(MemoryFileTest, FullDiskRefusesWithItsReason) {
  if (const std::string why = PrivateMountsUnavailable(); !why.empty()) GTEST_SKIP() << why;
  PrivateMounts mounts;
  mounts.fullDisk = scratch_ + "/full";
  const ChildEnd end = RunWithPrivateMounts(mounts, [&] {
    platform::SetRoot(mounts.fullDisk + "/root");
    SetLastError(0);
    if (CreateMutexA(nullptr, FALSE, "mfp_driver_qir") != nullptr) return 1;
    if (GetLastError() != ERROR_DISK_FULL) return 2;
    SharedSection section("mfp_driver_shared", 32);
    if (section.data() != nullptr) return 3;
    if (GetLastError() != ERROR_DISK_FULL) return 4;
    // Nothing is left behind that a later attach would take for a made object.
    if (access(MemPath(Kind::kMutex, "mfp_driver_qir").c_str(), F_OK) == 0) return 5;
    return 0;
  });
  EXPECT_EQ(end.signal, 0) << end.err;
  EXPECT_EQ(end.exitCode, 0) << end.err;
  // One line, naming the folder and the reason.
  const std::string line = "mfp: " + mounts.fullDisk +
                           "/root/run/sync: the disk is full; the programs' shared objects "
                           "cannot be made there\n";
  EXPECT_EQ(end.err, line);
}

TEST_F(MemoryFileTest, FileSizeLimitRefusesWithoutSignal) {
  // A limit below one page, with the signal's default: growing the file would end the child.
  const int answer = RunUnderFileSizeLimit(
      1024,
      [] {
        SetLastError(0);
        if (CreateMutexA(nullptr, FALSE, "limited") != nullptr) return 1;
        return GetLastError() == ERROR_FILE_TOO_LARGE ? 0 : 2;
      },
      SizeSignal::kDefault);
  EXPECT_EQ(answer, 0);  // -1 when a signal ended it
}

TEST_F(MemoryFileTest, CutFileEndsNoProcessAndItsMutexIsRefused) {
  // Three pages of section: the file is cut after the first, and then to nothing.
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t size = 3 * page;
  HANDLE mutex = CreateMutexA(nullptr, FALSE, "cut_mutex");
  ASSERT_NE(mutex, nullptr);
  SharedSection section("cut_section", size);
  ASSERT_NE(section.data(), nullptr);
  auto* bytes = static_cast<volatile unsigned char*>(section.data());
  bytes[0] = 7;
  bytes[size - 1] = 9;
  const std::string mutexFile = MemPath(Kind::kMutex, "cut_mutex");
  const std::string sectionFile = MemPath(Kind::kSection, "cut_section");

  // Another process holds the mutex and maps the section when the files are cut.
  Gate held, cut;
  pid_t holder = Spawn([&] {
    if (WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0) return 1;
    held.Open();
    if (!cut.Pass()) return 2;
    if (bytes[0] != 7) return 3;         // still shared below the cut
    if (bytes[size - 1] != 0) return 4;  // gone: private zeros now
    bytes[size - 1] = 5;                 // and written without a fault
    ReleaseMutex(mutex);
    SetLastError(0);
    if (WaitForSingleObject(mutex, 0) != WAIT_FAILED) return 5;
    return GetLastError() == ERROR_INVALID_HANDLE ? 0 : 6;
  });
  ASSERT_TRUE(held.Pass());
  ASSERT_EQ(truncate(sectionFile.c_str(), static_cast<off_t>(page)), 0);
  ASSERT_EQ(truncate(mutexFile.c_str(), 0), 0);
  cut.Open();
  EXPECT_EQ(Reap(holder), 0);  // -1 when a signal ended it

  // This process too: every page of both blocks can be read and written, and the mutex is
  // refused at every wait (its memory is no longer shared with anyone).
  EXPECT_EQ(bytes[size - 1], 0);
  bytes[page] = 1;
  ASSERT_EQ(truncate(sectionFile.c_str(), 0), 0);
  EXPECT_EQ(bytes[0], 0);
  bytes[0] = 3;
  EXPECT_EQ(bytes[0], 3);
  SetLastError(0);
  EXPECT_EQ(WaitForSingleObject(mutex, 100), static_cast<DWORD>(WAIT_FAILED));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(mutex);

  // Once every user has let go, the name makes a whole object again.
  HANDLE again = CreateMutexA(nullptr, FALSE, "cut_mutex");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(WaitForSingleObject(again, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_TRUE(ReleaseMutex(again));
  CloseHandle(again);
}

}  // namespace
