// A fresh root per test (named objects are private to their root) and helpers to
// run code in a child process.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testsupport/fresh_root.h"
#include "platform/clock.h"
#include "platform/root.h"

class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = NewScratchFolder("sync-");
    ASSERT_FALSE(scratch_.empty());
    platform::SetRoot(scratch_ + "/root");
  }
  void TearDown() override {
    platform::SetClockScale(1);
    std::error_code ec;
    std::filesystem::remove_all(scratch_, ec);
  }
  std::string scratch_;
};

// Runs `body` in a forked child; its answer becomes the exit status.
inline pid_t Spawn(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  return pid;
}

// The child's exit status, or -1 when it did not exit normally.
inline int Reap(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A one-shot signal between processes.
class Gate {
 public:
  Gate() {
    if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Gate() {
    close(fds_[0]);
    close(fds_[1]);
  }
  void Open() {
    char c = 1;
    if (write(fds_[1], &c, 1) != 1) std::abort();
  }
  // Waits until Open was called; false when that did not happen within a
  // generous guard time (a broken peer must fail the test, not hang it).
  bool Pass() {
    pollfd p{fds_[0], POLLIN, 0};
    if (poll(&p, 1, 20000) != 1) return false;
    char c = 0;
    return read(fds_[0], &c, 1) == 1;
  }

 private:
  int fds_[2];
};
