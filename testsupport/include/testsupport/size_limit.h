// A step run in a child process under a file-size limit, as a person's `ulimit -f` or
// `prlimit --fsize` sets one, with the file-size signal ignored through the programs' own call
// (FailWritesPastSizeLimit), so that a write past the limit fails with its reason instead of
// ending the process.
//
//   const int answer = RunUnderFileSizeLimit(4096, [&] { return Write() == -1 ? 0 : 3; });
//   EXPECT_EQ(answer, 0);
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "platform/system.h"

// Runs `step` in a forked child with a file-size limit of `bytes`; answers the child's exit
// status (what `step` answered, 250 when the limit could not be set), or -1 when the child
// could not be made or did not exit.
inline int RunUnderFileSizeLimit(rlim_t bytes, const std::function<int()>& step) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    platform::FailWritesPastSizeLimit();
    const struct rlimit limit = {bytes, bytes};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(250);
    _exit(step());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}
