// The spooler's own module: the calls a driver makes to step out of and back into the identity
// of the client it serves. A process here runs as one user throughout, so neither changes who
// the process is; the token only pairs the two calls.
#include "win/base.h"

#define SPOOLSS_API extern "C" __attribute__((visibility("default")))

namespace {
int g_token;  // the address stands for the client's identity
}  // namespace

SPOOLSS_API HANDLE RevertToPrinterSelf() {
  return &g_token;
}

SPOOLSS_API BOOL ImpersonatePrinterClient(HANDLE token) {
  if (token != &g_token) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
