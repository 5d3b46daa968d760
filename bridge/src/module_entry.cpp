// The module's entry at load, the process attach: the debug settings of component DLL32. The
// thunk's connection to the 16-bit side has nothing to connect on this system (no 16-bit part
// is built), so it never refuses the load.
#include "drvcommon/debug.h"

namespace {

__attribute__((constructor)) void OnLoad() {
  Dbg_ReadDebugLevel(DBG_COMPONENT_DLL32);
}

}  // namespace
