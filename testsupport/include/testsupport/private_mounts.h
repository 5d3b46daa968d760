// A child process with mounts of its own, for the tests that need a full disk or a user and
// group database of their own: the child enters a mount namespace of its own (root only), where
// a small tmpfs can be made full and files can be bound over system files, and runs the test's
// body (which may start a program). Nothing of it is seen outside the child, and the mounts go
// with it.
//
//   if (const std::string why = PrivateMountsUnavailable(); !why.empty()) GTEST_SKIP() << why;
//   PrivateMounts mounts;
//   mounts.fullDisk = scratch_ + "/full";                 // a tmpfs there, filled to the last byte
//   mounts.beforeFull = [&] { WriteHive(root); };          // what was there before the disk filled
//   mounts.binds = {{passwdFile, "/etc/passwd"}, {groupFile, "/etc/group"}};
//   const ChildEnd end = RunWithPrivateMounts(mounts, [&] { return Exec({program}, env); });
//   EXPECT_EQ(end.signal, 0) << end.err;
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"

struct PrivateMounts {
  std::string fullDisk;              // a 256 KiB tmpfs mounted on this folder, then filled
  std::function<void()> beforeFull;  // runs on the empty tmpfs before it is filled
  std::vector<std::pair<std::string, std::string>> binds;  // {file, over}: `file` bound over `over`
};

struct ChildEnd {
  int exitCode = -1;      // the child's exit status when it exited
  int signal = 0;         // the signal that ended it, when one did (and the test did not send it)
  bool stopped = false;   // the test ended it once `until` held
  bool timedOut = false;  // it had not ended after the time allowed (and was killed)
  std::string err;        // what it wrote on its standard error
};

namespace private_mounts_detail {

// Exit codes of a child whose set-up failed before the body ran.
constexpr int kNoNamespace = 125;
constexpr int kNoMount = 124;

inline bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Fills the file system of `folder` until no byte is left.
inline void Fill(const std::string& folder) {
  const int fd = ::open((folder + "/.filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  static const char kBlock[4096] = {};
  while (WriteAll(fd, kBlock, sizeof kBlock)) {
  }
  while (WriteAll(fd, kBlock, 1)) {
  }
  ::close(fd);
}

// In the child: the mount namespace and the mounts; false when they cannot be made.
inline int Enter(const PrivateMounts& mounts) {
  if (mounts.fullDisk.empty() && mounts.binds.empty()) return 0;  // nothing to mount
  if (::unshare(CLONE_NEWNS) != 0) return kNoNamespace;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kNoNamespace;
  if (!mounts.fullDisk.empty()) {
    ::mkdir(mounts.fullDisk.c_str(), 0755);
    if (::mount("tmpfs", mounts.fullDisk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                "size=256k,mode=0755") != 0)
      return kNoMount;
    if (mounts.beforeFull) mounts.beforeFull();
    Fill(mounts.fullDisk);
  }
  for (const auto& [file, over] : mounts.binds)
    if (::mount(file.c_str(), over.c_str(), nullptr, MS_BIND, nullptr) != 0) return kNoMount;
  return 0;
}

}  // namespace private_mounts_detail

// Replaces the calling process (a child of RunWithPrivateMounts) with `args[0]`, its arguments
// `args` and the environment `environment` ("NAME=value" each, the whole environment).
// Answers 127 when it cannot start.
inline int Exec(const std::vector<std::string>& args, const std::vector<std::string>& environment) {
  std::vector<std::string> a = args, e = environment;
  std::vector<char*> argv, envp;
  for (std::string& s : a) argv.push_back(s.data());
  for (std::string& s : e) envp.push_back(s.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  ::execve(argv[0], argv.data(), envp.data());
  return 127;
}

// Runs `body` in a child in mounts of its own (none when `mounts` asks for none: then root is
// not needed); its answer is the child's exit status. `until`
// (asked every few milliseconds with what the child wrote on stderr so far) ends the child
// once it holds; the child is killed after `patienceMs` in any case.
inline ChildEnd RunWithPrivateMounts(
    const PrivateMounts& mounts, const std::function<int()>& body,
    const std::function<bool(const std::string& err)>& until = nullptr,
    std::uint64_t patienceMs = 60000) {
  ChildEnd end;
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) return end;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(err[1], 2);
    const int setUp = private_mounts_detail::Enter(mounts);
    ::_exit(setUp != 0 ? setUp : body());
  }
  ::close(err[1]);
  if (pid < 0) {
    ::close(err[0]);
    return end;
  }
  const platform::Deadline deadline = platform::Deadline::After(patienceMs);
  int status = 0;
  bool open = true;
  bool killed = false;
  for (;;) {
    if (open) {
      pollfd p{err[0], POLLIN, 0};
      if (::poll(&p, 1, 10) > 0) {
        char buffer[4096];
        const ssize_t n = ::read(err[0], buffer, sizeof buffer);
        if (n > 0)
          end.err.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0)
          open = false;
      }
    } else {
      ::usleep(5000);
    }
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
    if (killed) continue;
    if (until && until(end.err)) {
      end.stopped = killed = true;
      ::kill(pid, SIGKILL);
    } else if (deadline.Passed()) {
      end.timedOut = killed = true;
      ::kill(pid, SIGKILL);
    }
  }
  // What is left in the pipe (a program's own children may still hold it: not waited for).
  for (;;) {
    pollfd p{err[0], POLLIN, 0};
    char buffer[4096];
    if (::poll(&p, 1, 0) <= 0) break;
    const ssize_t n = ::read(err[0], buffer, sizeof buffer);
    if (n <= 0) break;
    end.err.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(err[0]);
  if (WIFEXITED(status)) end.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status) && !killed) end.signal = WTERMSIG(status);
  return end;
}

// A user and group database of the test's own: root's entries and then `passwd` and `group`
// (lines in the files' formats), written into `folder` and bound over /etc/passwd and
// /etc/group in the child, with a name service that reads those files (`nsswitch`, the text of
// /etc/nsswitch.conf, bound over it). False when the files cannot be written.
inline bool UseUserDatabase(PrivateMounts& mounts, const std::string& folder,
                            const std::string& passwd, const std::string& group,
                            const std::string& nsswitch = "passwd: files\ngroup: files\n") {
  const std::pair<std::string, std::string> files[] = {
      {folder + "/passwd", "root:x:0:0:root:/root:/bin/sh\n" + passwd},
      {folder + "/group", "root:x:0:\n" + group},
      {folder + "/nsswitch.conf", nsswitch}};
  for (const auto& [path, text] : files) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = private_mounts_detail::WriteAll(fd, text.data(), text.size());
    ::close(fd);
    if (!written) return false;
  }
  mounts.binds.push_back({folder + "/passwd", "/etc/passwd"});
  mounts.binds.push_back({folder + "/group", "/etc/group"});
  mounts.binds.push_back({folder + "/nsswitch.conf", "/etc/nsswitch.conf"});
  return true;
}

// The calling process (a child of RunWithPrivateMounts) becomes the user `uid` with the group
// `gid` and no other; false when it cannot.
inline bool BecomeUser(uid_t uid, gid_t gid) {
  return ::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 &&
         ::setresuid(uid, uid, uid) == 0;
}

// Why a test cannot have private mounts here ("" when it can): they need root, and a system
// that lets root make mount namespaces and tmpfs mounts.
inline std::string PrivateMountsUnavailable() {
  if (::geteuid() != 0) return "needs root to make a mount namespace of its own";
  static const std::string why = [] {
    PrivateMounts probe;
    char folder[] = "/tmp/mfp-mounts-XXXXXX";
    if (!::mkdtemp(folder)) return std::string("no temporary folder");
    probe.fullDisk = folder;
    const ChildEnd end = RunWithPrivateMounts(probe, [] { return 0; });
    ::rmdir(folder);
    if (end.exitCode == private_mounts_detail::kNoNamespace)
      return std::string("this system refuses a mount namespace");
    if (end.exitCode != 0) return std::string("this system refuses a tmpfs mount");
    return std::string();
  }();
  return why;
}
