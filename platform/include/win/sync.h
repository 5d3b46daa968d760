// Named synchronisation objects shared across processes, and a data section
// shared by every process that attaches it. Both are private to the user.
#pragma once

#include <cstddef>

#include "win/types.h"

#ifndef ERROR_BAD_PATHNAME
#define ERROR_BAD_PATHNAME 161L
#endif
#ifndef ERROR_FILENAME_EXCED_RANGE
#define ERROR_FILENAME_EXCED_RANGE 206L
#endif

// Object names: at most MAX_PATH characters, case-sensitive, no backslash except
// after a "Local\" (the default namespace) or "Global\" prefix. Objects are private
// to the user and to the root folder (platform/root.h): processes that share both
// share the objects. A named object lives while some process has it open; the
// next one to open the name after that gets a new object; a process that ends
// leaves its objects as if it had closed them. A child made by fork shares its
// parent's open objects, as with inherited handles, and keeps them open until it
// closes them or ends.

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name);
#define SYNCHRONIZE 0x00100000u
#define MUTEX_ALL_ACCESS 0x1F0001u
HANDLE OpenMutexA(DWORD access, BOOL inheritHandle, LPCSTR name);
BOOL ReleaseMutex(HANDLE mutex);
// CloseHandle and WaitForSingleObject (platform/base) work on mutex handles: a wait
// answers WAIT_ABANDONED, with the caller then owning the mutex, when the previous
// owner thread or its process ended while holding it.

namespace platform {

// A named block of memory shared by every process that attaches it (the stand-in
// for a module's shared data section). It starts zeroed when the first process
// attaches and is reset when the last one detaches (or dies).
//
// Each attached process holds a shared lock on the section's lock file for as long
// as it stays attached; the kernel drops it when the process dies, so a process
// that died attached does not keep the old contents alive. Within one process all
// attachments of a name share one mapping. The contents are the caller's: use
// atomics (std::atomic_ref or the Interlocked calls) for fields that several
// processes change. A field that must not outlive its writer can hold the writer's
// process id (GetCurrentProcessId) beside it, to be checked with ProcessAlive.
class SharedSection {
 public:
  // Attaches `size` bytes (1 byte to 64 MiB) under `name`; data() is null when that
  // failed, also when the section exists with fewer bytes than asked for.
  SharedSection(const char* name, std::size_t size);
  ~SharedSection();
  SharedSection(const SharedSection&) = delete;
  SharedSection& operator=(const SharedSection&) = delete;
  void* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
  void* impl_ = nullptr;
};

// Whether a process with this id is running (a zombie that has ended but not been
// reaped counts as ended).
bool ProcessAlive(DWORD pid);

}  // namespace platform
