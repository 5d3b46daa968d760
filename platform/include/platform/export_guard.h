// The catch at a module's C boundary. A module's exports, and the functions it hands out in
// a table (the graphics driver's hooks, the language monitor's port functions), are called by
// a host or another module that cannot catch a C++ exception: each runs its body through
// Guarded, which stops whatever the body throws and answers the function's failure value
// with the thread's last error telling why:
//
//   BOOL LampOn() { return platform::Guarded(FALSE, [&] { ...the body... }); }
//   DHPDEV DrvEnablePDEV(...) { return platform::Guarded<DHPDEV>(nullptr, [&] { ... }); }
//   void DoCancel() { platform::Guarded([&] { ... }); }
//
// std::bad_alloc sets ERROR_NOT_ENOUGH_MEMORY; anything else (another std::exception, or a
// throw of any other type) sets ERROR_INTERNAL_ERROR. A body that answers a failure without
// throwing keeps its own answer and last error.
//
// Tests make the next guarded body on their thread throw with ThrowInNextGuardedCall, then
// call an export as its host does and read its answer and GetLastError. A throw deeper in a
// body, after it has taken something that the throw must give back (a lock, a word of a shared
// section, memory), comes from a fault point: the body marks the place with FaultPoint, and a
// test arms it with ThrowAtFaultPoint, also for a thread that no guard covers (a worker).
#pragma once

#include <cstddef>
#include <exception>
#include <new>

#include "win/base.h"

#ifndef ERROR_INTERNAL_ERROR
#define ERROR_INTERNAL_ERROR 1359L
#endif

namespace platform {

// Test seam: the next guarded body entered on the calling thread throws `fault` instead of
// running. Nothing else arms it.
void ThrowInNextGuardedCall(std::exception_ptr fault);

// Test seam: the next pass through the fault point `point`, on any thread, throws `fault`
// instead of going on. Nothing else arms it.
void ThrowAtFaultPoint(const char* point, std::exception_ptr fault);

// Disarms every fault point armed and not yet passed; answers how many there were.
std::size_t DisarmFaultPoints();

// A fault point: throws the fault armed for `point`, once; nothing when none is armed, which
// costs one atomic load.
void FaultPoint(const char* point);

namespace detail {
// Throws the fault armed on the calling thread, once; nothing when none is armed.
void RaiseArmedFault();
}  // namespace detail

template <class T, class Body>
T Guarded(T failure, Body&& body) noexcept {
  try {
    detail::RaiseArmedFault();
    return body();
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  } catch (...) {
    SetLastError(ERROR_INTERNAL_ERROR);
  }
  return failure;
}

template <class Body>
void Guarded(Body&& body) noexcept {
  try {
    detail::RaiseArmedFault();
    body();
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  } catch (...) {
    SetLastError(ERROR_INTERNAL_ERROR);
  }
}

}  // namespace platform
