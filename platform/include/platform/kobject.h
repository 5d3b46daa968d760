// Kernel objects behind HANDLE values. Every facility that hands out a HANDLE
// (events, threads, files, mutexes, device files) registers an object here, so
// that CloseHandle and the wait calls work on all of them and a stale or foreign
// handle value fails with ERROR_INVALID_HANDLE instead of being dereferenced.
#pragma once

#include <memory>

#include "win/types.h"

namespace platform {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // Waits up to `ms` virtual milliseconds (INFINITE allowed). Answers
  // WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_TIMEOUT or WAIT_FAILED (with last error
  // set). The default: not waitable.
  virtual DWORD Wait(DWORD ms);
  // Whether a zero-time wait would succeed now, without changing the object:
  // 1 yes, 0 no, -1 cannot tell (the default). WaitForMultipleObjects with
  // waitAll takes nothing from objects that answer it until all are signalled.
  virtual int Peek() { return -1; }
  // Called once when the last handle to the object is closed.
  virtual void OnClose() {}
};

// Registers an object and answers a new handle value for it.
HANDLE NewHandle(std::shared_ptr<KernelObject> object);
// The object behind a handle, or null (last error ERROR_INVALID_HANDLE).
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

// Wakes every WaitForMultipleObjects caller so that it polls its objects again.
// An object whose state can change to signalled calls this after the change
// (waiters also poll by themselves every few milliseconds).
void NotifyWaiters();

// Device namespace for CreateFile: names that begin with `prefix`
// (case-insensitive, e.g. "\\\\.\\usbscan" or "\\\\?\\hid#") are opened by `opener`, which answers
// a handle or INVALID_HANDLE_VALUE with last error set.
using DeviceOpener = HANDLE (*)(const char* name, DWORD access);
void RegisterDeviceNamespace(const char* prefix, DeviceOpener opener);

// File-like objects answer ReadFile/WriteFile through these.
class FileLikeObject : public KernelObject {
 public:
  virtual BOOL Read(void* buffer, DWORD toRead, DWORD* read) = 0;
  virtual BOOL Write(const void* buffer, DWORD toWrite, DWORD* written) = 0;
  // CancelIoEx: ends the reads waiting on this object. The default: none ever waits.
  virtual BOOL Cancel();
};

}  // namespace platform
