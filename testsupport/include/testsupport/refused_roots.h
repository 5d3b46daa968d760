// The ways a person meets a root folder that the programs refuse, for the tests that check each
// program tells it: a root others can write, a root whose group has another member (a person
// with the umask 002 of private-group systems, on a system where the group is shared), run/ a
// link out of the root, run/sync open to others, and a full disk. Each case makes its root in a
// folder of its own and knows the one line a program writes on stderr for it.
//
//   for (const RefusedRoot& c : RefusedRoots(scratch_, WriteHive)) {
//     const ChildEnd end = RunOnRefusedRoot(c, {program}, {"QT_QPA_PLATFORM=offscreen"});
//     EXPECT_EQ(end.err, c.line);
//   }
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testsupport/private_mounts.h"

extern char** environ;

struct RefusedRoot {
  std::string what;
  std::string root;      // MFP_ROOT of the program
  std::string line;      // what it writes on stderr: "mfp: ", the refusal, a line end
  PrivateMounts mounts;  // none for the cases any user can make
  uid_t uid = 0;         // the user the program runs as (0: the test's own)
  gid_t gid = 0;
};

// The cases this process can make (those that need root are left out for other users), each
// root filled by `prepare(root)` before it is spoilt (on the full disk: before it filled). The
// roots are made in `scratch`, which is opened to all (0755) so that a test's user reaches
// them: a folder of the test's own (its parents must let others through, as /tmp does).
inline std::vector<RefusedRoot> RefusedRoots(
    const std::string& scratch, const std::function<void(const std::string& root)>& prepare) {
  namespace fs = std::filesystem;
  std::vector<RefusedRoot> cases;
  const auto folder = [&](const std::string& name) {
    const std::string path = scratch + "/" + name;
    fs::create_directories(path);
    ::chmod(path.c_str(), 0755);  // a test's user finds its root in it
    return path;
  };
  const auto made = [&](const std::string& root) {
    fs::create_directories(root);
    ::chmod(root.c_str(), 0700);
    if (prepare) prepare(root);
    return root;
  };
  const auto named = [](const std::string& what, const std::string& root) {
    RefusedRoot c;
    c.what = what;
    c.root = root;
    return c;
  };
  ::chmod(scratch.c_str(), 0755);
  {
    RefusedRoot c = named("a root all can write", made(folder("all") + "/root"));
    ::chmod(c.root.c_str(), 0777);
    c.line = "mfp: " + c.root +
             ": the root folder can be written by other users; nothing in it "
             "is used\n";
    cases.push_back(c);
  }
  {
    RefusedRoot c = named("run/ a link out of the root", made(folder("link") + "/root"));
    fs::remove_all(c.root + "/run");
    fs::create_directories(scratch + "/link/elsewhere");
    fs::create_directory_symlink(scratch + "/link/elsewhere", c.root + "/run");
    c.line = "mfp: " + c.root +
             "/run: a link leading out of the root folder; nothing in it is "
             "used\n";
    cases.push_back(c);
  }
  {
    RefusedRoot c = named("run/sync open to others", made(folder("sync") + "/root"));
    ::mkdir((c.root + "/run").c_str(), 0700);
    ::mkdir((c.root + "/run/sync").c_str(), 0700);
    ::chmod((c.root + "/run/sync").c_str(), 0777);
    c.line = "mfp: " + c.root +
             "/run/sync: is open to other users; the programs' shared objects "
             "are not made there\n";
    cases.push_back(c);
  }
  if (!PrivateMountsUnavailable().empty()) return cases;
  {
    // A person with umask 002 whose group has another member.
    RefusedRoot c = named("a group-writable root whose group has another member",
                          made(folder("group") + "/root"));
    c.uid = 4242;
    c.gid = 4242;
    for (const auto& e : fs::recursive_directory_iterator(c.root))
      ::lchown(e.path().c_str(), c.uid, c.gid);
    ::chown(c.root.c_str(), c.uid, c.gid);
    ::chmod(c.root.c_str(), 0775);
    UseUserDatabase(c.mounts, scratch + "/group", "mfpann:x:4242:4242::/nonexistent:/bin/false\n",
                    "mfpann:x:4242:mfpbob\n");
    c.line = "mfp: " + c.root +
             ": the root folder can be written by its group, which is not "
             "this user's own private group; nothing in it is used\n";
    cases.push_back(c);
  }
  {
    RefusedRoot c = named("a full disk", folder("full") + "/root");
    c.mounts.fullDisk = scratch + "/full";
    c.mounts.beforeFull = [prepare, root = c.root] {
      std::filesystem::create_directories(root);
      ::chmod(root.c_str(), 0700);
      if (prepare) prepare(root);
    };
    c.line = "mfp: " + c.root +
             "/run/sync: the disk is full; the programs' shared objects cannot "
             "be made there\n";
    cases.push_back(c);
  }
  return cases;
}

// Starts `args[0]` (a path) with `args` on the case's root, as its user, in its mounts, with
// this process's environment and `environment` ("NAME=value") over it. See
// RunWithPrivateMounts for `until`.
inline ChildEnd RunOnRefusedRoot(const RefusedRoot& c, const std::vector<std::string>& args,
                                 std::vector<std::string> environment,
                                 const std::function<bool(const std::string&)>& until = nullptr) {
  environment.push_back("MFP_ROOT=" + c.root);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    const std::size_t n = eq ? static_cast<std::size_t>(eq - *e) + 1 : std::strlen(*e);
    bool replaced = false;
    for (const std::string& added : environment)
      replaced = replaced || added.compare(0, n, *e, n) == 0;
    if (!replaced) env.emplace_back(*e);
  }
  env.insert(env.end(), environment.begin(), environment.end());
  return RunWithPrivateMounts(
      c.mounts,
      [&] {
        if (c.uid != 0 && !BecomeUser(c.uid, c.gid)) return 100;
        return Exec(args, env);
      },
      until);
}
