// Starts the mfp-devsim program for a test and reads its ready line.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/spawn.h"

namespace devsim {

struct LaunchedProgram {
  bool piped = false;     // the pipe for its standard output was made
  bool spawned = false;   // the program was started
  std::string readyLine;  // its first line, empty when none came within 20 s
};

// Starts `program --root root args...` with its standard output on a pipe, stores its pid in
// `pid` and waits (bounded, in case it never comes) for the line it prints when ready.
inline LaunchedProgram LaunchProgram(const std::string& program, const std::string& root,
                                     const std::vector<std::string>& args, pid_t* pid) {
  LaunchedProgram result;
  int fds[2];
  result.piped = ::pipe2(fds, O_CLOEXEC) == 0;
  if (!result.piped) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  std::vector<std::string> all = {program, "--root", root};
  all.insert(all.end(), args.begin(), args.end());
  result.spawned = platform::SpawnProgram(all, pid, {.actions = &actions}) == 0;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  char c;
  pollfd p{fds[0], POLLIN, 0};
  while (::poll(&p, 1, 20000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n')
    result.readyLine += c;
  ::close(fds[0]);
  return result;
}

// Owns a started program: ends and reaps it when it goes out of scope, on every way out of a
// test (a failed assertion returns early), so that no program outlives its test and holds the
// test runner's output open. A program that does not end on SIGTERM within `graceMs` real
// milliseconds is killed.
class ProgramGuard {
 public:
  explicit ProgramGuard(pid_t pid = -1) : pid_(pid) {}
  ProgramGuard(const ProgramGuard&) = delete;
  ProgramGuard& operator=(const ProgramGuard&) = delete;
  ~ProgramGuard() { Stop(); }

  pid_t* Slot() { return &pid_; }

  // Ends the program (if still running) and returns its wait status; -1 when there was none.
  int Stop(int graceMs = 10000) {
    if (pid_ <= 0) return -1;
    const pid_t pid = pid_;
    pid_ = -1;
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int waited = 0; waited < graceMs; waited += 5) {
      if (::waitpid(pid, &status, WNOHANG) == pid) return status;
      const timespec pause{0, 5 * 1000 * 1000};
      ::nanosleep(&pause, nullptr);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return status;
  }

 private:
  pid_t pid_;
};

}  // namespace devsim
