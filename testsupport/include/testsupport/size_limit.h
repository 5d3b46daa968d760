// A file-size limit, as a person's `ulimit -f` or `prlimit --fsize` sets one, with the file-size
// signal ignored as the programs ignore it (FailWritesPastSizeLimit), so that a write past the
// limit fails with its reason instead of ending the process. Either a step in a forked child
// under the limit, or a scope of the test's own process that puts the limit and the signal's
// disposition back when it ends:
//
//   const int answer = RunUnderFileSizeLimit(4096, [&] { return Write() == -1 ? 0 : 3; });
//   EXPECT_EQ(answer, 0);
//
//   {
//     FileSizeLimit limit(size - 1);  // this process, until the end of the scope
//     EXPECT_FALSE(Save());
//   }
//
// A limit that must wait for a size known only later (the size a file has reached) is set by
// `Set` on a scope made without one: `FileSizeLimit limit; ... limit.Set(Size(file) + 100);`.
// `SizeSignal::kDefault` leaves the signal as a program that never ignored it has it (a module's
// host program), for a test that the code refuses a growth past the limit before it writes.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "platform/system.h"

// The file-size signal under a limit: ignored, as the programs of the suite have it, or its
// default, which ends the process.
enum class SizeSignal { kIgnored, kDefault };

// The file-size limit of this process for a scope: the signal's disposition from the start, the
// limit (the soft one; the hard one stays) from the constructor or `Set` on. The destructor, or
// `Lift` before it, puts the limit back; the destructor puts the signal's disposition back too.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(SizeSignal signal = SizeSignal::kIgnored) {
    saved_ = ::getrlimit(RLIMIT_FSIZE, &limit_) == 0;
    struct sigaction disposition {};
    disposition.sa_handler = signal == SizeSignal::kIgnored ? SIG_IGN : SIG_DFL;
    sigemptyset(&disposition.sa_mask);
    ::sigaction(SIGXFSZ, &disposition, &signal_);
  }
  explicit FileSizeLimit(rlim_t bytes, SizeSignal signal = SizeSignal::kIgnored)
      : FileSizeLimit(signal) {
    Set(bytes);
  }
  ~FileSizeLimit() {
    Lift();
    ::sigaction(SIGXFSZ, &signal_, nullptr);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  // Files of this process may grow to `bytes` and no further; false when the limit could not
  // be set (the one before could not be read, or `bytes` is past the hard limit).
  bool Set(rlim_t bytes) {
    if (!saved_) return false;
    struct rlimit limit = limit_;
    limit.rlim_cur = bytes;
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  // The limit from before the scope, back now.
  bool Lift() { return saved_ && ::setrlimit(RLIMIT_FSIZE, &limit_) == 0; }

 private:
  bool saved_ = false;
  struct rlimit limit_ {};
  struct sigaction signal_ {};
};

// Runs `step` in a forked child that holds a FileSizeLimit with no limit set yet, for a step
// that sets it when it knows the size; answers the child's exit status (what `step` answered),
// or -1 when the child could not be made or did not exit.
inline int RunWithFileSizeLimit(const std::function<int(FileSizeLimit&)>& step,
                                SizeSignal signal = SizeSignal::kIgnored) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (signal == SizeSignal::kIgnored) platform::FailWritesPastSizeLimit();  // as main does
    FileSizeLimit limit(signal);
    _exit(step(limit));
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Runs `step` in a forked child with a file-size limit of `bytes`; answers the child's exit
// status (what `step` answered, 250 when the limit could not be set), or -1 when the child
// could not be made or did not exit.
inline int RunUnderFileSizeLimit(rlim_t bytes, const std::function<int()>& step,
                                 SizeSignal signal = SizeSignal::kIgnored) {
  return RunWithFileSizeLimit([&](FileSizeLimit& limit) { return limit.Set(bytes) ? step() : 250; },
                              signal);
}
