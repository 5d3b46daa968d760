/*
 * Tests platform::Guarded, which runs a body and turns any exception that escapes it into a
 * failure value plus a last error: bad_alloc and bad_array_new_length give
 * ERROR_NOT_ENOUGH_MEMORY, and other exceptions, including a thrown int, give
 * ERROR_INTERNAL_ERROR. A body that returns keeps its answer and leaves the last error as it was.
 * Two test controls inject faults. ThrowInNextGuardedCall replaces the next guarded body on the
 * arming thread. ThrowAtFaultPoint arms a named FaultPoint to throw once, on whichever thread
 * passes it first. DisarmFaultPoints counts the armed points that were never passed.
 */
#include "platform/export_guard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "platform/system.h"
#include "win/base.h"

namespace {

// One kind of thrown value, and the last error Guarded must leave after catching it.
struct Fault {
  const char* name;
  std::exception_ptr fault;
  DWORD error;
};

const Fault kFaults[] = {
    {"out of memory", std::make_exception_ptr(std::bad_alloc()), ERROR_NOT_ENOUGH_MEMORY},
    {"array too long", std::make_exception_ptr(std::bad_array_new_length()),
     ERROR_NOT_ENOUGH_MEMORY},
    {"library error", std::make_exception_ptr(std::out_of_range("index")), ERROR_INTERNAL_ERROR},
    {"no exception class", std::make_exception_ptr(42), ERROR_INTERNAL_ERROR},
};

TEST(ExportGuard, ThrowAnswersTheFailureValueWithTheLastError) {
  for (const Fault& f : kFaults) {
    SCOPED_TRACE(f.name);
    SetLastError(ERROR_SUCCESS);
    bool ran = false;
    // The first argument is the failure value that Guarded returns on a throw. ran proves the body
    // did run, so the error came from its throw.
    const LONG value = platform::Guarded(LONG(-1), [&]() -> LONG {
      ran = true;
      std::rethrow_exception(f.fault);
    });
    EXPECT_TRUE(ran);
    EXPECT_EQ(value, -1);
    EXPECT_EQ(GetLastError(), f.error);

    SetLastError(ERROR_SUCCESS);
    bool before = false, after = false;
    // The void form has no answer. after staying false shows that the body stops at the throw.
    platform::Guarded([&] {
      before = true;
      std::rethrow_exception(f.fault);
      after = true;
    });
    EXPECT_TRUE(before);
    EXPECT_FALSE(after);
    EXPECT_EQ(GetLastError(), f.error);
  }
}

TEST(ExportGuard, BodyThatReturnsKeepsItsAnswerAndLastError) {
  SetLastError(ERROR_FILE_NOT_FOUND);
  // ERROR_FILE_NOT_FOUND, set before, survives a body that returns, so Guarded does not clear the
  // last error on success.
  EXPECT_EQ(platform::Guarded(FALSE, [] { return TRUE; }), TRUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  int dummy = 0;
  EXPECT_EQ(platform::Guarded<int*>(nullptr, [&] { return &dummy; }), &dummy);
  int calls = 0;
  platform::Guarded([&] { ++calls; });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST(ExportGuard, ArmedFaultFiresOnceOnTheArmingThreadInsteadOfTheBody) {
  platform::ThrowInNextGuardedCall(std::make_exception_ptr(std::bad_alloc()));
  // Another thread's guarded call is not the one armed.
  std::thread([] { EXPECT_EQ(platform::Guarded(0, [] { return 1; }), 1); }).join();
  SetLastError(ERROR_SUCCESS);
  int calls = 0;
  // The armed fault replaces the body: calls stays 0 and the failure value 0 comes back. The next
  // call runs, answering 1, so the fault fired once.
  EXPECT_EQ(platform::Guarded(0, [&] { return ++calls; }), 0);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(platform::Guarded(0, [&] { return ++calls; }), 1);

  platform::ThrowInNextGuardedCall(std::make_exception_ptr(std::logic_error("x")));
  platform::Guarded([&] { ++calls; });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INTERNAL_ERROR));
}

TEST(ExportGuard, FaultPointThrowsOnceOnWhicheverThreadPassesItFirst) {
  platform::FaultPoint("test.point");  // unarmed: passes
  platform::ThrowAtFaultPoint("test.point", std::make_exception_ptr(std::bad_alloc()));
  platform::FaultPoint("test.other");  // another point is not the one armed
  bool thrown = false;
  std::thread([&] {
    try {
      platform::FaultPoint("test.point");
    } catch (const std::bad_alloc&) {
      thrown = true;
    }
  }).join();
  EXPECT_TRUE(thrown);
  // Passing the point again here must not throw; a second bad_alloc would escape the test
  // uncaught.
  platform::FaultPoint("test.point");  // once only
  // Inside a guarded body, the guard answers for it.
  platform::ThrowAtFaultPoint("test.point", std::make_exception_ptr(42));
  SetLastError(ERROR_SUCCESS);
  bool after = false;
  // The guard answers with the failure value 1; the body's 0 is never reached.
  EXPECT_EQ(platform::Guarded(1,
                              [&] {
                                platform::FaultPoint("test.point");
                                after = true;
                                return 0;
                              }),
            1);
  EXPECT_FALSE(after);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INTERNAL_ERROR));
  // A point armed and never passed is disarmed and counted.
  platform::ThrowAtFaultPoint("test.never", std::make_exception_ptr(1));
  EXPECT_EQ(platform::DisarmFaultPoints(), 1u);
  platform::FaultPoint("test.never");
  EXPECT_EQ(platform::DisarmFaultPoints(), 0u);
}

// A throw inside a module loaded at run time stops at that module's export.
TEST(ExportGuard, ThrowInsideALoadedModuleStopsAtItsExport) {
  // The search folder is set only around the load and reset to empty afterwards.
  platform::SetModuleSearchDir(MFP_TEST_MODULE_DIR);
  HMODULE m = LoadLibraryA("mfptestmod");
  platform::SetModuleSearchDir("");
  ASSERT_NE(m, nullptr);
  // The cast goes through void(*)() to turn the looked-up address into the function's real type.
  auto guarded = reinterpret_cast<int (*)(int)>(
      reinterpret_cast<void (*)()>(GetProcAddress(m, "MfpTestGuarded")));
  ASSERT_NE(guarded, nullptr);
  const struct {
    int kind;
    int answer;
    DWORD error;
  } cases[] = {{0, 7, ERROR_SUCCESS},
               {1, -1, ERROR_NOT_ENOUGH_MEMORY},
               {2, -1, ERROR_INTERNAL_ERROR},
               {3, -1, ERROR_INTERNAL_ERROR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(guarded(c.kind), c.answer);
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_TRUE(FreeLibrary(m));
}

}  // namespace
