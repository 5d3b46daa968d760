// A write past the process's file-size limit (see platform/system.h).
#include <signal.h>

#include "platform/system.h"

namespace platform {

void FailWritesPastSizeLimit() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace platform
