// Another local user and the named objects of this one: names it cannot make first,
// hold or remove, and folders it planted refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <vector>

#include "../named_object.h"
#include "sync_fixture.h"
#include "testsupport/private_mounts.h"
#include "testsupport/skipped_part.h"
#include "win/base.h"
#include "win/sync.h"

namespace {

using platform::SharedSection;
using platform::syncimpl::Kind;
using OtherUserTest = SyncTest;

constexpr uid_t kNobody = 65534;
constexpr uid_t kOwner = 4242;  // a user without privileges, as a person is

// Runs `body` as the user nobody in a forked child; its answer becomes the exit status.
pid_t SpawnAsNobody(const std::function<int()>& body) {
  return Spawn([&] {
    if (setresuid(0, 0, 0) != 0 || setgroups(0, nullptr) != 0 ||
        setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0)
      return 100;
    return body();
  });
}

// This process acts as `uid` (effective ids only) while the guard lives.
class ActAs {
 public:
  explicit ActAs(uid_t uid) { ok_ = setresgid(-1, uid, -1) == 0 && setresuid(-1, uid, -1) == 0; }
  ~ActAs() {
    if (setresuid(-1, 0, -1) != 0 || setresgid(-1, 0, -1) != 0) std::abort();
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// The objects the scanner engine and the language monitor share between processes.
struct Name {
  Kind kind;
  const char* name;
};
constexpr Name kNames[] = {{Kind::kMutex, "mfp_driver_qir"},
                           {Kind::kSection, "mfp_driver_shared"},
                           {Kind::kSection, "qv390blm.busy"}};

struct Places {
  std::string shm;   // where a name in the system's shared-memory namespace would be
  std::string lock;  // the object's files in the root
  std::string mem;
};

std::vector<Places> PlacesOfNames() {
  std::vector<Places> out;
  const std::string sync = platform::RuntimePath("sync");
  for (const Name& n : kNames) {
    std::string stem;
    EXPECT_EQ(platform::syncimpl::MakeStem(n.kind, platform::syncimpl::WidenName(n.name), &stem),
              static_cast<DWORD>(ERROR_SUCCESS));
    out.push_back({"/" + stem, sync + "/" + stem + ".lock", sync + "/" + stem + ".mem"});
  }
  return out;
}

TEST_F(OtherUserTest, AnotherUserCannotMakeHoldOrRemoveTheNames) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two other users";
  // The owner is a person without privileges, with a root as their own mkdir makes it:
  // others may look in, not write.
  for (const auto& e : std::filesystem::recursive_directory_iterator(scratch_))
    ASSERT_EQ(lchown(e.path().c_str(), kOwner, kOwner), 0);
  ASSERT_EQ(chown(scratch_.c_str(), kOwner, kOwner), 0);
  ASSERT_EQ(chmod(scratch_.c_str(), 0755), 0);
  ASSERT_EQ(chmod((scratch_ + "/root").c_str(), 0755), 0);
  std::vector<Places> places;
  struct Sweep {  // runs after the owner's guard: as root again
    std::vector<Places>& places;
    ~Sweep() {
      for (const Places& p : places) shm_unlink(p.shm.c_str());
    }
  } sweep{places};
  ActAs owner(kOwner);
  ASSERT_TRUE(owner.ok());
  places = PlacesOfNames();
  const std::string sync = platform::RuntimePath("sync");

  // The other user comes first and takes every name it can reach.
  pid_t squatter = SpawnAsNobody([&] {
    if (access((scratch_ + "/root").c_str(), X_OK) != 0) return 101;  // the test needs a way in
    int made = mkdir(sync.c_str(), 0777) == 0 ? 1 : 0;
    for (const Places& p : places) {
      int fd = shm_open(p.shm.c_str(), O_RDWR | O_CREAT, 0666);
      if (fd >= 0) close(fd);  // a squat where the names once lived: it must not matter
      for (const std::string& file : {p.lock, p.mem}) {
        fd = open(file.c_str(), O_RDWR | O_CREAT, 0666);
        if (fd >= 0) ++made, close(fd);
      }
    }
    return made;
  });
  EXPECT_EQ(Reap(squatter), 0);

  // The owner makes every object, and its own processes share them.
  HANDLE mutex = CreateMutexA(nullptr, FALSE, kNames[0].name);
  ASSERT_NE(mutex, nullptr) << GetLastError();
  SharedSection shared(kNames[1].name, sizeof(std::uint32_t));
  SharedSection busy(kNames[2].name, sizeof(std::uint32_t));
  ASSERT_NE(shared.data(), nullptr);
  ASSERT_NE(busy.data(), nullptr);
  *static_cast<std::uint32_t*>(busy.data()) = 0x1234;
  ASSERT_EQ(WaitForSingleObject(mutex, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  pid_t own = Spawn([&] {
    // Not inherited: opened by name, as another program of the owner does.
    HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, kNames[0].name);
    SharedSection b(kNames[2].name, sizeof(std::uint32_t));
    if (!m || !b.data()) return 1;
    if (*static_cast<std::uint32_t*>(b.data()) != 0x1234) return 2;
    return WaitForSingleObject(m, 0) == WAIT_TIMEOUT ? 0 : 3;  // held by the parent
  });
  EXPECT_EQ(Reap(own), 0);

  // The other user can neither open, replace nor remove what the owner made.
  pid_t intruder = SpawnAsNobody([&] {
    int done = 0;
    for (const Places& p : places) {
      for (const std::string& file : {p.lock, p.mem}) {
        int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd >= 0) ++done, close(fd);
        if (unlink(file.c_str()) == 0) ++done;
        if (rename(file.c_str(), (file + ".x").c_str()) == 0) ++done;
      }
    }
    return done;
  });
  EXPECT_EQ(Reap(intruder), 0);
  EXPECT_EQ(*static_cast<std::uint32_t*>(busy.data()), 0x1234u);
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(mutex);
}

TEST_F(OtherUserTest, FolderOfTheNamesNotPrivateIsRefused) {
  // The root's folder of names, planted or opened up before the owner's first object.
  const std::string sync = platform::RuntimePath("sync");
  struct Case {
    const char* what;
    mode_t mode;
    uid_t owner;  // 0: this user
    gid_t group;  // 0: the user's own group
  };
  // (A group that only holds the user, the private group of many systems, is the user's own:
  // platform/base's tests try it against a group database of their own.)
  const Case cases[] = {{"writable by all", 0777, 0, 0},
                        {"readable by all", 0705, 0, 0},
                        {"readable by a group with others in it", 0750, 0, kNobody},
                        {"another user's", 0700, kNobody, kNobody}};
  for (const Case& c : cases) {
    if ((c.owner != 0 || c.group != 0) && geteuid() != 0) {
      SkipPart(c.what, "needs root to give a folder away");
      continue;
    }
    ASSERT_EQ(mkdir(sync.c_str(), 0700), 0) << c.what;
    ASSERT_EQ(chmod(sync.c_str(), c.mode), 0) << c.what;
    if (c.owner != 0 || c.group != 0) {
      ASSERT_EQ(chown(sync.c_str(), c.owner != 0 ? c.owner : geteuid(), c.group), 0) << c.what;
    }
    SetLastError(0);
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, "mfp_driver_qir"), nullptr) << c.what;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << c.what;
    SharedSection section("mfp_driver_shared", 64);
    EXPECT_EQ(section.data(), nullptr) << c.what;
    ASSERT_EQ(rmdir(sync.c_str()), 0) << c.what;
  }
  HANDLE m = CreateMutexA(nullptr, FALSE, "mfp_driver_qir");  // a folder of its own again
  EXPECT_NE(m, nullptr);
  CloseHandle(m);
}

TEST_F(OtherUserTest, FolderOfTheNamesOpenOnlyToTheUsersPrivateGroupIsUsed) {
  if (const std::string why = PrivateMountsUnavailable(); !why.empty()) GTEST_SKIP() << why;
  // A person whose umask is 002 and whose group is theirs alone: the root, run/ and run/sync
  // are open to that group.
  const char kOwnerLine[] = "mfpann:x:4242:4242::/nonexistent:/bin/false\n";
  struct Case {
    const char* what;
    const char* group;
    bool used;
  };
  const Case cases[] = {{"the group is the user's alone", "mfpann:x:4242:\n", true},
                        {"the group has another member", "mfpann:x:4242:mfpbob\n", false}};
  ASSERT_EQ(chmod(scratch_.c_str(), 0755), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = scratch_ + "/" + std::to_string(&c - cases);
    const std::string root = folder + "/root";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    for (const std::string& dir : {root, root + "/run", root + "/run/sync"}) {
      ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
      ASSERT_EQ(chown(dir.c_str(), kOwner, kOwner), 0);
    }
    // The root itself is closed to the group: the folders of the names alone decide.
    ASSERT_EQ(chmod((root + "/run").c_str(), 0770), 0);
    ASSERT_EQ(chmod((root + "/run/sync").c_str(), 0770), 0);
    PrivateMounts mounts;
    ASSERT_TRUE(UseUserDatabase(mounts, folder, kOwnerLine, c.group));
    const ChildEnd end = RunWithPrivateMounts(mounts, [&] {
      if (!BecomeUser(kOwner, kOwner)) return 100;
      platform::SetRoot(root);
      HANDLE m = CreateMutexA(nullptr, FALSE, "mfp_driver_qir");
      SharedSection section("mfp_driver_shared", 64);
      if ((m != nullptr) != c.used || (section.data() != nullptr) != c.used) return 1;
      if (!c.used && GetLastError() != ERROR_ACCESS_DENIED) return 2;
      if (m) CloseHandle(m);
      return 0;
    });
    EXPECT_EQ(end.exitCode, 0) << end.err;
    EXPECT_EQ(end.err, c.used ? std::string()
                              : "mfp: " + root +
                                    "/run: is open to its group, which is not this "
                                    "user's own private group; the programs' shared "
                                    "objects are not made there\n");
  }
}

}  // namespace
