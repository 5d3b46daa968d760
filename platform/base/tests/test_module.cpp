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
