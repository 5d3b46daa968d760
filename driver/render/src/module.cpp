// The graphics driver module: its exports come from the driver's code linked whole; the
// module's load reads the debug level as the module entry does.
#include "drvcommon/debug.h"

namespace {
struct ModuleEntry {
  ModuleEntry() { Dbg_ReadDebugLevel(); }
} g_moduleEntry;
}  // namespace
