/*
 * Lets Windows-style calls use Linux-side objects through a handle table, a change counter that
 * waiters sleep on, and a list of device-name prefixes with their openers. NewHandle stores a
 * shared KernelObject under a fresh handle value. LookupHandle and the wait calls turn a value
 * back into a shared owner. CloseHandle drops one value and calls OnClose once no value points at
 * the object any more. Objects report state changes through NotifyWaiters, which wakes every
 * WaitForMultipleObjects sleeper so it polls again. Each registry is created on first use and has
 * its own mutex.
 */
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <strings.h>
#include <unordered_map>
#include <vector>

#include "internal.h"
#include "platform/clock.h"
#include "platform/kobject.h"
#include "win/base.h"

namespace platform {
namespace {

// One object may sit under several handle values. counts holds how many of them are live per
// object, so only the CloseHandle that removes the last one triggers OnClose.
struct HandleTable {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
  std::unordered_map<KernelObject*, int> counts;
  // Values are never reused, so a stale handle stays invalid.
  std::uintptr_t next = 0x1000;
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable();
  return *table;
}

// NotifyWaiters raises generation. A waiter reads it before polling and sleeps until it differs,
// so a change made between its poll and its sleep still ends the sleep.
struct WaiterState {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t generation = 0;
};

WaiterState& Waiters() {
  static WaiterState* state = new WaiterState();
  return *state;
}

struct DeviceEntry {
  std::string prefix;
  DeviceOpener opener;
};

struct DeviceRegistry {
  std::mutex mutex;
  std::vector<DeviceEntry> entries;
};

DeviceRegistry& Devices() {
  static DeviceRegistry* registry = new DeviceRegistry();
  return *registry;
}

}  // namespace

// Objects that cannot be waited on keep this default, so WaitForSingleObject on their handles
// returns WAIT_FAILED.
DWORD KernelObject::Wait(DWORD) {
  SetLastError(ERROR_INVALID_HANDLE);
  return WAIT_FAILED;
}

HANDLE NewHandle(std::shared_ptr<KernelObject> object) {
  if (!object) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  // Values go up by 4: the first handle is 0x1000, the second 0x1004.
  std::uintptr_t value = t.next;
  t.next += 4;
  // The map is keyed by raw pointer. The shared_ptr stored in objects keeps that pointer valid
  // while its count is above zero.
  t.counts[object.get()]++;
  t.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  HandleTable& t = Table();
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    // A copy of the shared_ptr is returned, so the object outlives a CloseHandle that runs while
    // the caller still uses it.
    if (it != t.objects.end()) return it->second;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

void NotifyWaiters() {
  WaiterState& w = Waiters();
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    // The counter is raised under the lock so that a waiter checking its predicate cannot miss the
    // change. Notifying after unlocking lets woken threads take the mutex at once.
    ++w.generation;
  }
  w.changed.notify_all();
}

void RegisterDeviceNamespace(const char* prefix, DeviceOpener opener) {
  // Null or empty prefixes are ignored.
  if (!prefix || !*prefix) return;
  DeviceRegistry& r = Devices();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (DeviceEntry& e : r.entries) {
    // A prefix that differs only in case replaces the earlier opener instead of adding a second
    // entry.
    if (strcasecmp(e.prefix.c_str(), prefix) == 0) {
      e.opener = opener;
      return;
    }
  }
  r.entries.push_back({prefix, opener});
}

namespace detail {

DeviceOpener FindDeviceOpener(std::string_view name) {
  DeviceRegistry& r = Devices();
  std::lock_guard<std::mutex> lock(r.mutex);
  // The longest matching prefix wins.
  const DeviceEntry* best = nullptr;
  // Entries with a null opener are skipped, so registering null turns a prefix off. With prefixes
  // "ab" and "abc", the name "ABCD" matches both, and "abc" wins.
  for (const DeviceEntry& e : r.entries) {
    if (e.opener && e.prefix.size() <= name.size() &&
        strncasecmp(e.prefix.data(), name.data(), e.prefix.size()) == 0 &&
        (!best || e.prefix.size() > best->prefix.size()))
      best = &e;
  }
  // The opener is returned by copy so it can be called after the registry lock is released.
  return best ? best->opener : nullptr;
}

}  // namespace detail
}  // namespace platform

BOOL CloseHandle(HANDLE handle) {
  using namespace platform;
  HandleTable& t = Table();
  std::shared_ptr<KernelObject> object;
  bool last = false;
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == t.objects.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // The object is moved out before the erase, so it stays alive until OnClose has run.
    object = std::move(it->second);
    t.objects.erase(it);
    auto c = t.counts.find(object.get());
    if (c != t.counts.end() && --c->second == 0) {
      t.counts.erase(c);
      last = true;
    }
  }
  // OnClose runs outside the table lock, so it may create or close handles itself.
  if (last) object->OnClose();
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  std::shared_ptr<platform::KernelObject> object = platform::LookupHandle(handle);
  // LookupHandle has already set ERROR_INVALID_HANDLE.
  if (!object) return WAIT_FAILED;
  return object->Wait(milliseconds);
}

#define MFP_MAXIMUM_WAIT_OBJECTS 64

// Polls the objects with zero-time waits and sleeps between rounds until one of
// them changes (NotifyWaiters) or a short poll interval passes. With waitAll,
// objects that can be peeked at are taken only once all of them are signalled;
// objects that cannot (none of this library's) stay taken while the others are
// awaited.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  using namespace platform;
  // A count of zero, more than 64, or a null array is refused.
  if (count == 0 || count > MFP_MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<KernelObject>> objects(count);
  for (DWORD i = 0; i < count; ++i) {
    objects[i] = LookupHandle(handles[i]);
    // One bad handle fails the whole call before any object is taken.
    if (!objects[i]) return WAIT_FAILED;
  }
  const Deadline deadline =
      milliseconds == INFINITE ? Deadline::Never() : Deadline::After(milliseconds);
  std::vector<bool> acquired(count, false);
  bool abandoned = false;
  WaiterState& w = Waiters();
  for (;;) {
    std::uint64_t generation;
    {
      std::lock_guard<std::mutex> lock(w.mutex);
      // Taking the snapshot before polling means a NotifyWaiters during the poll makes the sleep
      // below end at once.
      generation = w.generation;
    }
    DWORD done = 0;
    bool ready = true;
    if (waitAll) {
      for (DWORD i = 0; i < count && ready; ++i) {
        int peek = acquired[i] ? 1 : objects[i]->Peek();
        // Acquired objects count as ready. Any other Peek result lets this round go on to take
        // objects.
        if (peek == 0) ready = false;  // not yet: take nothing this round
      }
    }
    for (DWORD i = 0; i < count && ready; ++i) {
      if (acquired[i]) {
        ++done;
        continue;
      }
      DWORD r = objects[i]->Wait(0);
      if (r == WAIT_FAILED) return WAIT_FAILED;
      if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) {
        // With waitAny, the first object taken decides the result: if the third handle comes back
        // abandoned, the call returns WAIT_ABANDONED + 2.
        if (!waitAll) return (r == WAIT_ABANDONED ? WAIT_ABANDONED : WAIT_OBJECT_0) + i;
        acquired[i] = true;
        abandoned = abandoned || r == WAIT_ABANDONED;
        ++done;
      }
    }
    if (waitAll && done == count) return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
    // The deadline is checked after a poll, so a zero timeout still polls once.
    if (deadline.Passed()) return WAIT_TIMEOUT;
    // The sleep is capped at 5 ms, so objects that never call NotifyWaiters are still polled
    // again.
    auto until = std::min(deadline.RealPoint(),
                          std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
    std::unique_lock<std::mutex> lock(w.mutex);
    w.changed.wait_until(lock, until, [&] { return w.generation != generation; });
  }
}
