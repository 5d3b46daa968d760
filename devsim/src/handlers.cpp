// The command groups of the simulated MFP. Each group lives in its own file and registers its
// handlers here; adding a group adds one line to this list.
#include "devsim/device.h"

namespace devsim {

void InstallCoreCommands(CommandRegistry& registry);
void InstallMemoryCommands(CommandRegistry& registry);
void InstallScanCommands(CommandRegistry& registry);

void InstallStandardHandlers(CommandRegistry& registry) {
  InstallCoreCommands(registry);
  InstallMemoryCommands(registry);
  InstallScanCommands(registry);
}

}  // namespace devsim
