// The SIGBUS guard over a handler the program had before it: a SIGBUS that is not the guard's
// reaches that handler as the system would have called it (its mask, SA_NODEFER,
// SA_RESETHAND), and the guard still covers a page of a guarded file cut short.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/mapping_guard.h"
#include "testsupport/fresh_root.h"

namespace {

// What the program's own handler saw at its last call.
volatile sig_atomic_t g_calls = 0;
volatile sig_atomic_t g_usr1Blocked = 0;
volatile sig_atomic_t g_busBlocked = 0;
volatile sig_atomic_t g_infoSignal = 0;

void Note() {
  sigset_t now;
  pthread_sigmask(SIG_SETMASK, nullptr, &now);
  g_usr1Blocked = sigismember(&now, SIGUSR1);
  g_busBlocked = sigismember(&now, SIGBUS);
  g_calls = g_calls + 1;
}
void PlainHandler(int) {
  Note();
}
void InfoHandler(int, siginfo_t* info, void*) {
  Note();
  g_infoSignal = info ? info->si_signo : -1;
}

bool Blocked(int sig) {
  sigset_t now;
  pthread_sigmask(SIG_SETMASK, nullptr, &now);
  return sigismember(&now, sig) == 1;
}

// In a child of its own (the guard's handler is installed once per process, over the case's):
// 0 when every step behaved, else the number of the step that did not. A one-shot handler ends
// the child with the default action at the second SIGBUS.
int RunCase(int flags, const std::string& file) {
  const struct rlimit noCore { 0, 0 };
  setrlimit(RLIMIT_CORE, &noCore);  // the default action ends the one-shot case
  struct sigaction own {};
  if (flags & SA_SIGINFO)
    own.sa_sigaction = InfoHandler;
  else
    own.sa_handler = PlainHandler;
  own.sa_flags = flags;
  sigemptyset(&own.sa_mask);
  sigaddset(&own.sa_mask, SIGUSR1);
  if (sigaction(SIGBUS, &own, nullptr) != 0) return 100;

  const long page = sysconf(_SC_PAGESIZE);
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ftruncate(fd, 2 * page) != 0) return 101;
  auto* map = static_cast<volatile unsigned char*>(
      mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  if (map == MAP_FAILED) return 102;
  const int guard = platform::GuardMapping(const_cast<unsigned char*>(map), 2 * page);
  if (guard < 0) return 103;
  struct sigaction now {};
  sigaction(SIGBUS, nullptr, &now);
  // Nothing else in this program guards a mapping: the guard's handler went in over the case's.
  if (now.sa_handler == own.sa_handler) return 104;

  // A SIGBUS sent to the process is not the guard's.
  raise(SIGBUS);
  if (g_calls != 1) return 1;
  if (!g_usr1Blocked) return 2;                                  // the handler's mask
  if (g_busBlocked != ((flags & SA_NODEFER) ? 0 : 1)) return 3;  // SA_NODEFER
  if ((flags & SA_SIGINFO) && g_infoSignal != SIGBUS) return 4;
  if (Blocked(SIGUSR1) || Blocked(SIGBUS)) return 5;  // the mask is the program's again

  // The guard still covers its own mapping: the page past the cut holds private zeros.
  map[page] = 7;
  if (ftruncate(fd, page) != 0) return 105;
  if (map[page] != 0 || !platform::MappingLost(guard)) return 6;
  map[page] = 9;
  if (map[page] != 9 || g_calls != 1) return 7;

  // A second SIGBUS: the handler again, or the default action after a one-shot handler.
  raise(SIGBUS);
  if (g_calls != 2) return 8;
  platform::UnguardMapping(guard);
  munmap(const_cast<unsigned char*>(map), 2 * page);
  ::close(fd);
  return 0;
}

TEST(MappingGuard, SignalsNotItsOwnReachTheProgramsHandlerAsTheSystemWouldCallIt) {
  const std::string scratch = NewScratchFolder("mapping-guard-");
  ASSERT_FALSE(scratch.empty());
  struct Case {
    const char* what;
    unsigned flags;  // SA_RESETHAND is the sign bit
  };
  const Case cases[] = {
      {"plain handler", 0},
      {"handler with signal information", SA_SIGINFO},
      {"handler that lets SIGBUS in while it runs", SA_SIGINFO | SA_NODEFER},
      {"one-shot handler", SA_RESETHAND},
      {"one-shot handler with signal information", SA_SIGINFO | SA_RESETHAND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = scratch + "/" + std::to_string(&c - cases);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(RunCase(static_cast<int>(c.flags), file));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (c.flags & SA_RESETHAND) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS)
          << (WIFEXITED(status) ? "failed at step " + std::to_string(WEXITSTATUS(status))
                                : "signal " + std::to_string(WTERMSIG(status)));
    } else {
      EXPECT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
      EXPECT_EQ(WEXITSTATUS(status), 0) << "the step that failed";
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
}

}  // namespace
