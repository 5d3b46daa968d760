// The SIGBUS guard of shared file mappings (see platform/mapping_guard.h).
#include "platform/mapping_guard.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

namespace platform {
namespace {

// The table the handler reads: plain atomics only, so that it is safe in a signal handler.
// A slot is in use while `end` is nonzero.
struct Slot {
  std::atomic<std::uintptr_t> start{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> lost{false};
};
constexpr int kSlots = 1024;
Slot g_slots[kSlots];
// Handlers running now; UnguardMapping waits for them to finish before the caller unmaps.
std::atomic<int> g_inHandler{0};

std::mutex g_slotsMutex;  // taken by GuardMapping and UnguardMapping, never by the handler
// The handler that was there before the guard's, as the handler hands a SIGBUS on to it. Set
// once before the guard's handler is installed; only a previous handler that asked to be reset
// after one signal (SA_RESETHAND) changes it afterwards, in the handler.
struct sigaction g_previous {};
std::once_flag g_installed;
// The page size, known before the handler can run (the handler calls nothing that is not
// async-signal-safe).
std::atomic<std::uintptr_t> g_pageSize{4096};

// Puts private zeros in place of the page at `address` when it lies in a guarded mapping.
bool CoverLostPage(void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  const std::uintptr_t pageSize = g_pageSize.load();
  g_inHandler.fetch_add(1);
  bool covered = false;
  for (Slot& slot : g_slots) {
    const std::uintptr_t end = slot.end.load();
    if (end == 0 || at >= end || at < slot.start.load()) continue;
    const std::uintptr_t page = at & ~(pageSize - 1);
    covered =
        mmap(reinterpret_cast<void*>(page), static_cast<std::size_t>(pageSize),
             PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED;
    if (covered) slot.lost.store(true);
    break;
  }
  g_inHandler.fetch_sub(1);
  return covered;
}

// Hands a SIGBUS that is not ours to whatever would have taken it without the guard, as the
// system would have called it: with the signals of its mask blocked too, SIGBUS itself
// unblocked when it asked for SA_NODEFER, and its disposition back to the default action after
// this call when it asked for SA_RESETHAND (the guard's handler itself stays).
void Forward(int sig, siginfo_t* info, void* context) {
  const struct sigaction previous = g_previous;
  // SIG_DFL and SIG_IGN are answered in the handler's place whatever the flags say.
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    if (previous.sa_flags & SA_RESETHAND) {
      g_previous.sa_handler = SIG_DFL;  // first: a handler reading meanwhile takes the default
      g_previous.sa_flags = 0;
    }
    sigset_t saved;
    pthread_sigmask(SIG_BLOCK, &previous.sa_mask, &saved);  // SIGBUS is blocked already
    if (previous.sa_flags & SA_NODEFER) {
      sigset_t bus;
      sigemptyset(&bus);
      sigaddset(&bus, SIGBUS);
      pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
    }
    if (previous.sa_flags & SA_SIGINFO)
      previous.sa_sigaction(sig, info, context);
    else
      previous.sa_handler(sig);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return;
  }
  // The default action. A fault cannot be ignored: returning would only repeat it.
  const bool fault = info && info->si_code > 0;
  if (!fault && previous.sa_handler == SIG_IGN) return;
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGBUS, &dfl, nullptr);
  // A fault repeats when the handler returns and then takes the default action; a SIGBUS sent
  // by kill is sent again (it stays pending until the handler returns).
  if (!fault) raise(SIGBUS);
}

void OnBus(int sig, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  const bool ours = info && info->si_code == BUS_ADRERR && CoverLostPage(info->si_addr);
  if (!ours) Forward(sig, info, context);
  errno = savedErrno;
}

void Install() {
  const long page = sysconf(_SC_PAGESIZE);
  if (page > 0) g_pageSize.store(static_cast<std::uintptr_t>(page));
  struct sigaction action {};
  action.sa_sigaction = OnBus;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &g_previous);
}

}  // namespace

int GuardMapping(void* start, std::size_t size) {
  if (!start || size == 0) return -1;
  std::call_once(g_installed, Install);
  std::lock_guard<std::mutex> lock(g_slotsMutex);
  for (int i = 0; i < kSlots; ++i) {
    Slot& slot = g_slots[i];
    if (slot.end.load() != 0) continue;
    slot.lost.store(false);
    slot.start.store(reinterpret_cast<std::uintptr_t>(start));
    slot.end.store(reinterpret_cast<std::uintptr_t>(start) + size);
    return i;
  }
  return -1;
}

void UnguardMapping(int guard) {
  if (guard < 0 || guard >= kSlots) return;
  std::lock_guard<std::mutex> lock(g_slotsMutex);
  g_slots[guard].end.store(0);
  // A handler that saw the slot before it was cleared may still be putting a page in place.
  while (g_inHandler.load() != 0) sched_yield();
  g_slots[guard].start.store(0);
}

bool MappingLost(int guard) {
  return guard >= 0 && guard < kSlots && g_slots[guard].lost.load();
}

}  // namespace platform
