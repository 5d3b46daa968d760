// Load and unload of the shared library: process attach and detach.
//
// A static object rather than constructor/destructor functions: the statics that
// attach creates (the shared mapping among them) are registered for destruction
// during its constructor, so they are destroyed after its destructor has detached.
#include "scanner/export_layer.h"

namespace {

struct ModuleLifetime {
  ModuleLifetime() { marlo::ProcessAttach(); }
  ~ModuleLifetime() { marlo::ProcessDetach(); }
};

ModuleLifetime gModule;

}  // namespace
