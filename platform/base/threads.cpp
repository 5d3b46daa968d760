/*
 * Emulates Win32 thread-level calls on POSIX threads: a per-thread last-error slot, events and
 * threads as handle-wrapped kernel objects, critical sections as recursive mutexes built inside
 * caller-owned storage, and interlocked operations on GCC atomic builtins. Event and thread
 * objects guard their state with a mutex and condition variable; Wait blocks through WaitFor until
 * a predicate holds or the timeout passes, and Peek reads it without blocking. Named events are
 * shared through one process-wide map of weak pointers, so a name finds its event only while some
 * handle keeps it alive.
 */
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <unistd.h>
#include <sys/syscall.h>
#include <unordered_map>

#include "internal.h"
#include "platform/clock.h"
#include "platform/kobject.h"
#include "win/base.h"

namespace {

using platform::detail::WaitFor;

// Each thread sees only its own last error, which starts at 0.
thread_local DWORD t_lastError = 0;

class EventObject : public platform::KernelObject {
 public:
  EventObject(bool manual, bool initial) : manual_(manual), signaled_(initial) {}

  DWORD Wait(DWORD ms) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!WaitFor(cv_, lock, ms, [this] { return signaled_; })) return WAIT_TIMEOUT;
    // An auto-reset event is consumed by the one waiter that wakes, so a second waiter blocks
    // until the next Set.
    if (!manual_) signaled_ = false;
    return WAIT_OBJECT_0;
  }

  int Peek() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return signaled_ ? 1 : 0;
  }

  void Set() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      signaled_ = true;
    }
    // The manual event stays signalled and can release every waiter; an auto-reset one is consumed
    // by a single waiter, so one is woken.
    if (manual_)
      cv_.notify_all();
    else
      cv_.notify_one();
    platform::NotifyWaiters();
  }

  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    signaled_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  const bool manual_;
  bool signaled_;
};

// Named events live in this process only (cross-process objects are the
// named mutexes of the sync facility).
struct NamedEvents {
  std::mutex mutex;
  std::unordered_map<std::string, std::weak_ptr<EventObject>> byName;
};

NamedEvents& Named() {
  // Allocated once and never deleted, so the map stays usable even during static destruction.
  static NamedEvents* named = new NamedEvents();
  return *named;
}

HANDLE CreateEventImpl(bool manual, bool initial, const std::string* name) {
  if (!name) {
    SetLastError(ERROR_SUCCESS);
    return platform::NewHandle(std::make_shared<EventObject>(manual, initial));
  }
  NamedEvents& n = Named();
  std::lock_guard<std::mutex> lock(n.mutex);
  auto it = n.byName.find(*name);
  if (it != n.byName.end()) {
    // An expired entry is not reused: control falls through and the name is bound to a fresh event
    // below.
    if (auto existing = it->second.lock()) {
      HANDLE h = platform::NewHandle(existing);
      // The existing event keeps its own mode and state; the manual and initial arguments are
      // ignored here.
      SetLastError(ERROR_ALREADY_EXISTS);
      return h;
    }
  }
  auto event = std::make_shared<EventObject>(manual, initial);
  n.byName[*name] = event;
  SetLastError(ERROR_SUCCESS);
  return platform::NewHandle(event);
}

class ThreadObject : public platform::KernelObject {
 public:
  DWORD Wait(DWORD ms) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!WaitFor(cv_, lock, ms, [this] { return done_; })) return WAIT_TIMEOUT;
    return WAIT_OBJECT_0;
  }

  int Peek() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return done_ ? 1 : 0;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  bool started_ = false;
  bool suspended_ = false;
  bool done_ = false;
  DWORD exitCode_ = STILL_ACTIVE;
  DWORD id_ = 0;
};

DWORD CurrentTid() {
  return static_cast<DWORD>(::syscall(SYS_gettid));
}

}  // namespace

DWORD GetLastError() {
  return t_lastError;
}
void SetLastError(DWORD code) {
  t_lastError = code;
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
  std::string n = name ? std::string(name) : std::string();
  // A null name stays null rather than becoming an empty string, so an unnamed event never shares
  // the entry of a name "".
  return CreateEventImpl(manualReset != FALSE, initialState != FALSE, name ? &n : nullptr);
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  std::string n = name ? platform::detail::Narrow(name) : std::string();
  return CreateEventImpl(manualReset != FALSE, initialState != FALSE, name ? &n : nullptr);
}

BOOL SetEvent(HANDLE event) {
  auto e = platform::LookupHandleAs<EventObject>(event);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  e->Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  auto e = platform::LookupHandleAs<EventObject>(event);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  e->Reset();
  return TRUE;
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD flags, LPDWORD threadId) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto t = std::make_shared<ThreadObject>();
  // Set before the thread starts, so the new thread sees it when it checks at its start.
  t->suspended_ = (flags & CREATE_SUSPENDED) != 0;
  try {
    std::thread([t, start, parameter] {
      {
        std::unique_lock<std::mutex> lock(t->mutex_);
        t->id_ = CurrentTid();
        t->started_ = true;
        // Wakes CreateThread, which waits for started_ so it can return the kernel thread id.
        t->cv_.notify_all();
        // A suspended thread parks here until ResumeThread clears suspended_; start has not run
        // yet.
        t->cv_.wait(lock, [&] { return !t->suspended_; });
      }
      DWORD code = start(parameter);
      {
        std::lock_guard<std::mutex> lock(t->mutex_);
        t->exitCode_ = code;
        t->done_ = true;
      }
      t->cv_.notify_all();
      platform::NotifyWaiters();
    }).detach();
  } catch (const std::exception&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  DWORD id;
  {
    std::unique_lock<std::mutex> lock(t->mutex_);
    t->cv_.wait(lock, [&] { return t->started_; });
    id = t->id_;
  }
  if (threadId) *threadId = id;
  return platform::NewHandle(t);
}

DWORD ResumeThread(HANDLE thread) {
  auto t = platform::LookupHandleAs<ThreadObject>(thread);
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
  }
  std::lock_guard<std::mutex> lock(t->mutex_);
  // The suspend count is only ever 0 or 1: resuming a running thread returns 0 and changes
  // nothing.
  DWORD previous = t->suspended_ ? 1 : 0;
  t->suspended_ = false;
  t->cv_.notify_all();
  return previous;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
  auto t = platform::LookupHandleAs<ThreadObject>(thread);
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!exitCode) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(t->mutex_);
  *exitCode = t->done_ ? t->exitCode_ : STILL_ACTIVE;
  return TRUE;
}

DWORD GetCurrentThreadId() {
  return CurrentTid();
}
DWORD GetCurrentProcessId() {
  return static_cast<DWORD>(::getpid());
}

// ---- Critical sections --------------------------------------------------------

static_assert(sizeof(std::recursive_mutex) <= sizeof(CRITICAL_SECTION::opaque));
static_assert(alignof(std::recursive_mutex) <= 16);

static std::recursive_mutex* MutexOf(LPCRITICAL_SECTION section) {
  // std::launder is needed because the mutex was placement-constructed in the byte buffer, not
  // reached through its own pointer.
  return std::launder(reinterpret_cast<std::recursive_mutex*>(section->opaque));
}

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  new (section->opaque) std::recursive_mutex();
}
void DeleteCriticalSection(LPCRITICAL_SECTION section) {
  MutexOf(section)->~recursive_mutex();
}
void EnterCriticalSection(LPCRITICAL_SECTION section) {
  MutexOf(section)->lock();
}
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  return MutexOf(section)->try_lock() ? TRUE : FALSE;
}
void LeaveCriticalSection(LPCRITICAL_SECTION section) {
  MutexOf(section)->unlock();
}

// ---- Interlocked calls ------------------------------------------------------------

LONG InterlockedIncrement(volatile LONG* target) {
  // Returns the new value; InterlockedExchangeAdd below returns the old one (target 4, add 3:
  // returns 4, leaves 7).
  return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST);
}
LONG InterlockedDecrement(volatile LONG* target) {
  return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST);
}
LONG InterlockedExchange(volatile LONG* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
LONG InterlockedExchangeAdd(volatile LONG* target, LONG value) {
  return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}
LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand) {
  // On a mismatch comparand receives the current value; on a match it already equals it, so the
  // initial value is returned either way: target 5, comparand 3 gives no store and 5; comparand 5
  // stores exchange and gives 5.
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return comparand;
}
