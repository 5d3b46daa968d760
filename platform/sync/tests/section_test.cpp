#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "sync_fixture.h"
#include "win/base.h"
#include "win/sync.h"

namespace {

using platform::SharedSection;
using SectionTest = SyncTest;

struct Shared {
  LONG attachCount;
  LONG scanRunning;
  DWORD ownerPid;
  std::uint32_t counter;  // changed only under the mutex
  char bytes[4096];
};

bool AllZero(const void* p, std::size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i)
    if (b[i]) return false;
  return true;
}

TEST_F(SectionTest, SharedBetweenProcessesAndZeroAfterTheLastLeaves) {
  // The child starts before this process attaches, so that it attaches on its own.
  Gate ready, written, checked;
  pid_t child = Spawn([&] {
    if (!ready.Pass()) return 1;
    SharedSection mine("scanner_shared", sizeof(Shared));
    auto* c = static_cast<Shared*>(mine.data());
    if (!c) return 2;
    if (InterlockedIncrement(&c->attachCount) != 2) return 3;
    if (c->bytes[4095] != 0x5a) return 4;
    c->scanRunning = 1;
    written.Open();
    checked.Pass();
    return 0;
  });
  {
    SharedSection section("scanner_shared", sizeof(Shared));
    ASSERT_NE(section.data(), nullptr);
    ASSERT_EQ(section.size(), sizeof(Shared));
    auto* s = static_cast<Shared*>(section.data());
    ASSERT_TRUE(AllZero(s, sizeof(Shared)));
    InterlockedIncrement(&s->attachCount);
    std::memset(s->bytes, 0x5a, sizeof s->bytes);
    ready.Open();
    ASSERT_TRUE(written.Pass());
    EXPECT_EQ(s->attachCount, 2);
    EXPECT_EQ(s->scanRunning, 1);

    // A second attachment in this process sees the same memory.
    SharedSection same("scanner_shared", sizeof(Shared));
    ASSERT_NE(same.data(), nullptr);
    EXPECT_EQ(static_cast<Shared*>(same.data())->scanRunning, 1);
    checked.Open();
    EXPECT_EQ(Reap(child), 0);
    // The child left; this process is still attached, so the data stays.
    EXPECT_EQ(s->scanRunning, 1);
  }
  SharedSection fresh("scanner_shared", sizeof(Shared));
  ASSERT_NE(fresh.data(), nullptr);
  EXPECT_TRUE(AllZero(fresh.data(), sizeof(Shared)));
}

TEST_F(SectionTest, ResetWhenTheLastAttacherDied) {
  Gate set;
  pid_t child = Spawn([&] {
    SharedSection mine("scanner_shared", sizeof(Shared));
    auto* c = static_cast<Shared*>(mine.data());
    if (!c) return 1;
    c->scanRunning = 1;
    c->ownerPid = GetCurrentProcessId();
    set.Open();
    for (;;) pause();
  });
  ASSERT_TRUE(set.Pass());
  {
    // While the child lives its data is there, and its pid reads as alive.
    SharedSection seen("scanner_shared", sizeof(Shared));
    auto* s = static_cast<Shared*>(seen.data());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->scanRunning, 1);
    EXPECT_EQ(s->ownerPid, static_cast<DWORD>(child));
    EXPECT_TRUE(platform::ProcessAlive(s->ownerPid));
  }
  kill(child, SIGKILL);
  int status = 0;
  // Not collected yet: a zombie counts as ended.
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(platform::ProcessAlive(static_cast<DWORD>(child)));
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_FALSE(platform::ProcessAlive(static_cast<DWORD>(child)));
  EXPECT_TRUE(platform::ProcessAlive(GetCurrentProcessId()));
  EXPECT_FALSE(platform::ProcessAlive(0));

  SharedSection after("scanner_shared", sizeof(Shared));
  ASSERT_NE(after.data(), nullptr);
  EXPECT_TRUE(AllZero(after.data(), sizeof(Shared)));
}

TEST_F(SectionTest, MutexAndSectionSerialiseProcesses) {
  // Each process adds to a plain counter under the named mutex; a lost update
  // would show in the total. All attach first (on their own: the children start
  // before this process attaches), then all count at once.
  constexpr int kProcesses = 3;
  constexpr int kRounds = 2000;
  Gate attached, go;
  auto work = [&](bool child) {
    SharedSection section("counter", sizeof(Shared));
    HANDLE m = CreateMutexA(nullptr, FALSE, "counter");
    auto* s = static_cast<Shared*>(section.data());
    if (!s || !m) return 1;
    if (child) {
      attached.Open();
      if (!go.Pass()) return 4;
    }
    for (int i = 0; i < kRounds; ++i) {
      if (WaitForSingleObject(m, 20000) != WAIT_OBJECT_0) return 2;
      std::uint32_t v = s->counter;
      if (i % 64 == 0) sched_yield();
      s->counter = v + 1;
      if (!ReleaseMutex(m)) return 3;
    }
    CloseHandle(m);
    return 0;
  };
  std::vector<pid_t> kids;
  for (int i = 0; i < kProcesses - 1; ++i) kids.push_back(Spawn([&] { return work(true); }));
  SharedSection section("counter", sizeof(Shared));
  ASSERT_NE(section.data(), nullptr);
  for (int i = 0; i < kProcesses - 1; ++i) ASSERT_TRUE(attached.Pass());
  for (int i = 0; i < kProcesses - 1; ++i) go.Open();
  EXPECT_EQ(work(false), 0);
  for (pid_t pid : kids) EXPECT_EQ(Reap(pid), 0);
  EXPECT_EQ(static_cast<Shared*>(section.data())->counter,
            static_cast<std::uint32_t>(kProcesses * kRounds));
}

// A name no other run has used, so that leftovers of a crashed run cannot count.
std::string UniqueName(const char* base) {
  return std::string(base) + "_" + std::to_string(getpid()) + "_" +
         std::to_string(platform::NowMs());
}

// Files of the root's named objects (memory or lock file) for the object `name`.
int ObjectFilesNamed(const std::string& name) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(platform::RuntimePath("sync"), ec)) {
    const std::string f = e.path().filename().string();
    for (const std::string suffix : {".mem", ".lock"}) {
      const std::string tail = "." + name + suffix;
      if (f.size() > tail.size() && f.compare(f.size() - tail.size(), tail.size(), tail) == 0) ++n;
    }
  }
  return n;
}

TEST_F(SectionTest, ForkedChildIsAnAttacherOfItsOwn) {
  const std::string name = UniqueName("inherited");
  Gate childDone;
  Gate parentLeft;
  auto* section = new SharedSection(name.c_str(), sizeof(Shared));
  ASSERT_NE(section->data(), nullptr);
  EXPECT_EQ(ObjectFilesNamed(name), 2);  // its memory and its lock file
  static_cast<Shared*>(section->data())->counter = 7;
  pid_t child = Spawn([&] {
    // Uses the section it inherited, and outlives the parent's attachment.
    auto* s = static_cast<Shared*>(section->data());
    s->counter += 1;
    childDone.Open();
    if (!parentLeft.Pass()) return 1;
    SharedSection again(name.c_str(), sizeof(Shared));
    if (static_cast<Shared*>(again.data())->counter != 8) return 2;
    std::exit(0);  // ends without detaching
  });
  ASSERT_TRUE(childDone.Pass());
  delete section;  // the child still has it open
  {
    SharedSection back(name.c_str(), sizeof(Shared));
    ASSERT_NE(back.data(), nullptr);
    EXPECT_EQ(static_cast<Shared*>(back.data())->counter, 8u);
    parentLeft.Open();
    EXPECT_EQ(Reap(child), 0);
  }
  // Both left (the child by ending): the object is gone, memory and all.
  EXPECT_EQ(ObjectFilesNamed(name), 0);
  SharedSection fresh(name.c_str(), sizeof(Shared));
  EXPECT_EQ(static_cast<Shared*>(fresh.data())->counter, 0u);
}

TEST_F(SectionTest, EndingProcessLeavesItsObjects) {
  const std::string name = UniqueName("left_open");
  pid_t child = Spawn([&] {
    // Kept open until the process ends, as a loaded module does.
    static SharedSection* section = new SharedSection(name.c_str(), sizeof(Shared));
    HANDLE m = CreateMutexA(nullptr, TRUE, name.c_str());
    if (!section->data() || !m) return 1;
    std::exit(0);
  });
  EXPECT_EQ(Reap(child), 0);
  EXPECT_EQ(ObjectFilesNamed(name), 0);
  SetLastError(0);
  EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(SectionTest, RefusesBadRequests) {
  SharedSection small("sized", 64);
  ASSERT_NE(small.data(), nullptr);
  SharedSection smaller("sized", 16);  // a prefix of the existing block is fine
  EXPECT_EQ(smaller.data(), small.data());
  SharedSection larger("sized", 65);
  EXPECT_EQ(larger.data(), nullptr);
  EXPECT_EQ(larger.size(), 0u);

  // A mutex name is not a section and the other way round; sizes and names are checked.
  HANDLE m = CreateMutexA(nullptr, FALSE, "kinds");
  ASSERT_NE(m, nullptr);
  SharedSection sameName("kinds", 64);
  EXPECT_NE(sameName.data(), nullptr);  // separate namespaces per kind
  CloseHandle(m);
  for (auto [name, size] : {std::pair<const char*, std::size_t>{"zero", 0},
                            {"huge", std::size_t{1} << 40},
                            {"a\\b", 64},
                            {"", 64}}) {
    SharedSection bad(name, size);
    EXPECT_EQ(bad.data(), nullptr) << name;
  }
}

}  // namespace
