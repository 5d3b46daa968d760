// The module's load: what the process-attach notification does.
#include "monitor/language_monitor.h"

namespace {

__attribute__((constructor)) void OnLoad() {
  lm::ProcessAttach();
}

}  // namespace
