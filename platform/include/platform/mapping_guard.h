// Shared file mappings that another process may cut short.
//
// A page of a shared file mapping that lies beyond the end of its file faults with SIGBUS on
// the next touch, and the default action ends the process. Named objects (platform/sync) keep
// their memory in files of the user's own: no other user can cut them, but any process of the
// same user can (ftruncate, a tool run by mistake). A process that has such a file mapped must
// not die for it, and a check of the file's size before each touch would cost a system call on
// paths that are meant to cost an atomic operation, and could still be overtaken.
//
// So the fault itself is caught. Guard a mapping when it is made and unguard it before it is
// unmapped. When a guarded page faults because its file is gone beneath it, the handler puts a
// private page of zeros in its place and marks the mapping lost, and the access that faulted
// goes on there; the process keeps running, and its owner can see the loss (MappingLost) and
// refuse whatever the memory was for. A SIGBUS outside every guarded mapping goes on to the
// handler that was there before (or to the default action), as if no guard were installed.
//
//   const int guard = platform::GuardMapping(map, size);   // -1: no slot left, do not use map
//   ...
//   if (platform::MappingLost(guard)) refuse();
//   platform::UnguardMapping(guard);
//   munmap(map, size);
//
// The handler is installed once per process, on the first guard, and stays installed: it lives
// in the base library, which every program links and no module unloads.
#pragma once

#include <cstddef>

namespace platform {

// Guards [start, start + size) (page-aligned). Answers the guard's number, or -1 when every
// slot is in use (a process never holds that many mappings of named objects at once).
int GuardMapping(void* start, std::size_t size);

// Ends the guard; the caller unmaps afterwards. A handler that runs in another thread at that
// moment finishes first.
void UnguardMapping(int guard);

// Whether a page of the guarded mapping faulted because its file was cut short (the page now
// holds private zeros).
bool MappingLost(int guard);

}  // namespace platform
