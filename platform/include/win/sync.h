// Named synchronisation objects shared across processes, and a data section
// shared by every process that attaches it. Both are private to the user.
#pragma once

#include "win/types.h"

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name);
#define SYNCHRONIZE 0x00100000u
#define MUTEX_ALL_ACCESS 0x1F0001u
HANDLE OpenMutexA(DWORD access, BOOL inheritHandle, LPCSTR name);
BOOL ReleaseMutex(HANDLE mutex);

namespace platform {

// A named block of memory shared by every process that attaches it (the stand-in
// for a module's shared data section). It starts zeroed when the first process
// attaches and is reset when the last one detaches (or dies).
class SharedSection {
 public:
  // Attaches `size` bytes under `name`; data() is null when that failed.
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

}  // namespace platform
