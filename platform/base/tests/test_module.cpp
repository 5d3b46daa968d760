#include <new>
#include <stdexcept>

#include "platform/export_guard.h"
#include "win/base.h"

extern "C" MFP_EXPORT int MfpTestAnswer() {
  return 42;
}

// Fails as an export does: FALSE with the thread's last error set.
extern "C" MFP_EXPORT BOOL MfpTestFail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

extern "C" MFP_EXPORT HANDLE MfpTestMakeEvent() {
  return CreateEventA(nullptr, TRUE, TRUE, nullptr);
}

// An export whose body throws what `kind` names (1 out of memory, 2 a library error, 3 a
// value of no exception class) and answers 7 otherwise; its guard answers -1.
extern "C" MFP_EXPORT int MfpTestGuarded(int kind) {
  return platform::Guarded(-1, [&] {
    if (kind == 1) throw std::bad_alloc();
    if (kind == 2) throw std::runtime_error("library error");
    if (kind == 3) throw kind;
    return 7;
  });
}
