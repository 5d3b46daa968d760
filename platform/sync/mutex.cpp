// Named and unnamed mutexes: a robust, recursive pthread mutex in a block of
// shared memory (process-shared for named ones). Ownership is per thread, as on
// Windows; a thread or process that ends while owning it leaves it abandoned,
// which the next waiter learns from EOWNERDEAD.
#include <cerrno>
#include <chrono>
#include <ctime>
#include <pthread.h>

#include "named_object.h"
#include "platform/clock.h"
#include "platform/kobject.h"
#include "win/base.h"
#include "win/sync.h"

// ThreadSanitizer's runtime intercepts pthread_mutex_timedlock but not pthread_mutex_clocklock:
// a lock taken by the timed wait below would be unknown to it, its release reported as the unlock
// of an unlocked mutex, and what the lock orders between threads reported as races. Its build
// tells it of that lock with the runtime's own annotations, around the very call every build
// makes, so the wait keeps the platform clock's deadline on the monotonic clock.
#if defined(__SANITIZE_THREAD__)
#define MFP_TSAN_ANNOTATE 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MFP_TSAN_ANNOTATE 1
#endif
#endif
#ifdef MFP_TSAN_ANNOTATE
#include <sanitizer/tsan_interface.h>
#endif

namespace platform {
namespace {

using syncimpl::Attachment;

struct MutexBlock {
  pthread_mutex_t mutex;
};

void InitMutex(void* payload, bool shared) {
  auto* b = static_cast<MutexBlock*>(payload);
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  if (shared) pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutex_init(&b->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

timespec ToMonotonic(std::chrono::steady_clock::time_point deadline) {
  // steady_clock is CLOCK_MONOTONIC on Linux.
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch());
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ns.count() / 1000000000);
  ts.tv_nsec = static_cast<long>(ns.count() % 1000000000);
  return ts;
}

// One timed wait for the lock until `deadline`; pthread_mutex_clocklock's answer.
int ClockLock(pthread_mutex_t* mutex, std::chrono::steady_clock::time_point deadline) {
  const timespec ts = ToMonotonic(deadline);
#ifdef MFP_TSAN_ANNOTATE
  // A try lock to the runtime (it may fail), on a recursive mutex.
  const unsigned flags = __tsan_mutex_try_lock | __tsan_mutex_write_reentrant;
  __tsan_mutex_pre_lock(mutex, flags);
  const int rc = pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &ts);
  const bool owned = rc == 0 || rc == EOWNERDEAD;
  __tsan_mutex_post_lock(mutex, owned ? flags : flags | __tsan_mutex_try_lock_failed, 0);
  return rc;
#else
  return pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &ts);
#endif
}

class MutexObject : public KernelObject {
 public:
  explicit MutexObject(std::shared_ptr<Attachment> block) : block_(std::move(block)) {}

  pthread_mutex_t* Native() const { return &static_cast<MutexBlock*>(block_->payload)->mutex; }

  DWORD Wait(DWORD ms) override {
    // A mutex whose memory file was cut beneath it no longer excludes anyone: refused.
    if (!syncimpl::BlockIntact(*block_)) return Broken();
    int rc;
    if (ms == 0) {
      rc = pthread_mutex_trylock(Native());
    } else if (ms == INFINITE) {
      rc = pthread_mutex_lock(Native());
    } else {
      const Deadline deadline = Deadline::After(ms);
      do {
        rc = ClockLock(Native(), deadline.RealPoint());
      } while (rc == ETIMEDOUT && !deadline.Passed());
    }
    if ((rc == 0 || rc == EOWNERDEAD) && !syncimpl::BlockIntact(*block_)) {
      pthread_mutex_unlock(Native());
      return Broken();  // cut while this thread waited
    }
    switch (rc) {
      case 0:
        block_->held.fetch_add(1);
        return WAIT_OBJECT_0;
      case EOWNERDEAD:
        pthread_mutex_consistent(Native());
        block_->held.fetch_add(1);
        return WAIT_ABANDONED;
      case EBUSY:
      case ETIMEDOUT:
        return WAIT_TIMEOUT;
      case EAGAIN:  // recursion limit
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return WAIT_FAILED;
      default:
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
  }

  BOOL Release() {
    if (pthread_mutex_unlock(Native()) != 0) {
      SetLastError(ERROR_NOT_OWNER);
      return FALSE;
    }
    block_->held.fetch_sub(1);
    NotifyWaiters();
    return TRUE;
  }

 private:
  static DWORD Broken() {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }

  std::shared_ptr<Attachment> block_;
};

HANDLE CreateMutexImpl(BOOL initialOwner, const std::u16string& name, bool named) {
  std::shared_ptr<Attachment> block;
  bool created = true;
  bool existed = false;
  if (!named) {
    block = syncimpl::AttachPrivate(sizeof(MutexBlock), [](void* p) { InitMutex(p, false); });
    if (!block) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  } else {
    syncimpl::AttachResult r = syncimpl::Attach(syncimpl::Kind::kMutex, name, sizeof(MutexBlock),
                                                false, [](void* p) { InitMutex(p, true); });
    if (!r.attachment) {
      SetLastError(r.error);
      return nullptr;
    }
    block = std::move(r.attachment);
    created = r.created;
    existed = r.existed;
  }
  auto object = std::make_shared<MutexObject>(std::move(block));
  // Only the creator gets initial ownership; opening an existing mutex never does.
  if (initialOwner && created) object->Wait(0);
  HANDLE h = NewHandle(object);
  if (!h) return nullptr;
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

}  // namespace
}  // namespace platform

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
  bool named = name && *name;
  return platform::CreateMutexImpl(initialOwner, platform::syncimpl::WidenName(name), named);
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
  bool named = name && *name;
  return platform::CreateMutexImpl(initialOwner, named ? std::u16string(name) : std::u16string(),
                                   named);
}

HANDLE OpenMutexA(DWORD, BOOL, LPCSTR name) {
  using namespace platform;
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  syncimpl::AttachResult r = syncimpl::Attach(syncimpl::Kind::kMutex, syncimpl::WidenName(name),
                                              sizeof(MutexBlock), true, nullptr);
  if (!r.attachment) {
    SetLastError(r.error);
    return nullptr;
  }
  return NewHandle(std::make_shared<MutexObject>(std::move(r.attachment)));
}

BOOL ReleaseMutex(HANDLE mutex) {
  auto object = platform::LookupHandleAs<platform::MutexObject>(mutex);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return object->Release();
}
