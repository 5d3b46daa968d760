// Checks a module's boundary as its host meets it: each export or table entry, called with
// every argument zero after a throw has been armed for its guard, answers its failure value
// with the last error of that throw. The guard throws before the body runs, so no argument
// is ever looked at.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/export_guard.h"
#include "win/base.h"

namespace export_fault {

// Calls `entry` as a function of the type of `declared` with value-initialised arguments;
// the answer as an integer (0 for a function without one).
template <class R, class... A>
ULONG_PTR CallWithNothing(R (*declared)(A...), const void* entry) {
  (void)declared;
  auto fn = reinterpret_cast<R (*)(A...)>(const_cast<void*>(entry));
  if constexpr (std::is_void_v<R>) {
    fn(A{}...);
    return 0;
  } else if constexpr (std::is_pointer_v<R>) {
    return reinterpret_cast<ULONG_PTR>(fn(A{}...));
  } else {
    return static_cast<ULONG_PTR>(fn(A{}...));
  }
}

// One row: the entry's name, the call and the answer expected after a throw.
struct Entry {
  std::string name;
  const void* address;
  ULONG_PTR (*call)(const void* address);
  ULONG_PTR failure;
};

// A row of a table; `declared` gives only the type (a function or a pointer to one).
#define EXPORT_FAULT_ENTRY(name, declared, address, failure)                           \
  export_fault::Entry {                                                                \
    name, reinterpret_cast<const void*>(address),                                      \
        [](const void* a) {                                                            \
          return export_fault::CallWithNothing(std::decay_t<decltype(declared)>{}, a); \
        },                                                                             \
        static_cast<ULONG_PTR>(failure)                                                \
  }

// The three throws each entry is tried with, and the last error its guard answers for each:
// a failed allocation, a library exception and a throw of no exception class.
struct Fault {
  const char* name;
  std::exception_ptr fault;
  DWORD error;
};
inline std::vector<Fault> Faults() {
  return {
      {"bad_alloc", std::make_exception_ptr(std::bad_alloc()), ERROR_NOT_ENOUGH_MEMORY},
      {"runtime_error", std::make_exception_ptr(std::runtime_error("x")), ERROR_INTERNAL_ERROR},
      {"int", std::make_exception_ptr(5), ERROR_INTERNAL_ERROR},
  };
}

// Each entry, once for each fault: its failure value and the fault's last error.
inline void ExpectFailureAnswers(const std::vector<Entry>& entries) {
  for (const Entry& e : entries) {
    ASSERT_NE(e.address, nullptr) << e.name;
    for (const Fault& f : Faults()) {
      SCOPED_TRACE(e.name + " / " + f.name);
      SetLastError(ERROR_SUCCESS);
      platform::ThrowInNextGuardedCall(f.fault);
      EXPECT_EQ(e.call(e.address), e.failure);
      EXPECT_EQ(GetLastError(), f.error);
    }
  }
}

// A throw deeper in an entry, once for each fault: `call` runs the entry as its host does,
// with the fault armed at the fault point `point` that the entry passes after it has taken
// something (a lock, a shared word, memory); it answers `failure` with the fault's last error,
// and then `givenBack` checks that what was taken is free again.
template <class Call, class Check>
void ExpectThrowAtPointGivesBack(const char* point, ULONG_PTR failure, Call&& call,
                                 Check&& givenBack) {
  for (const Fault& f : Faults()) {
    SCOPED_TRACE(std::string(point) + " / " + f.name);
    SetLastError(ERROR_SUCCESS);
    platform::ThrowAtFaultPoint(point, f.fault);
    const auto answer = call();
    if constexpr (std::is_pointer_v<decltype(answer)>) {
      EXPECT_EQ(reinterpret_cast<ULONG_PTR>(answer), failure);
    } else {
      EXPECT_EQ(static_cast<ULONG_PTR>(answer), failure);
    }
    EXPECT_EQ(GetLastError(), f.error);
    EXPECT_EQ(platform::DisarmFaultPoints(), 0u) << "the entry never reached its fault point";
    givenBack();
  }
}

}  // namespace export_fault
