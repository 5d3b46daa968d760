// Load and unload of the shared library: process attach and detach.
#include "scanner/export_layer.h"

namespace {

__attribute__((constructor)) void MarloLoad() {
  marlo::ProcessAttach();
}
__attribute__((destructor)) void MarloUnload() {
  marlo::ProcessDetach();
}

}  // namespace
