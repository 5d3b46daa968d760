// Linux-only controls of the base facility: what the system reports about
// itself (Windows version, ANSI code page) and where modules are loaded from.
#pragma once

#include <cstdint>
#include <string>

#include "win/types.h"

namespace platform {

// What GetVersionExA/W answer (default: 10.0 build 19045, VER_PLATFORM_WIN32_NT).
void SetWindowsVersion(DWORD major, DWORD minor, DWORD build, DWORD platformId);

// The code page behind CP_ACP (default 1252; also 936, 950 or CP_UTF8). Answers
// false and keeps the old one for a code page that is not supported.
bool SetAnsiCodePage(UINT codePage);

// The folder where LoadLibrary looks for a module given without a folder
// (default: the folder of the running program). An empty string restores the
// default.
void SetModuleSearchDir(const std::string& hostDir);

// Test control: GetDiskFreeSpaceExA answers `freeBytes` (free to the caller, free in all and
// the total) for every path that exists; a negative value makes it fail with ERROR_NOT_READY,
// as for a drive that cannot be asked. ResetDiskFreeSpace() returns to the file system's figures.
void SetDiskFreeSpace(std::int64_t freeBytes);
void ResetDiskFreeSpace();

// Test control: GetLocalTime answers `time` until it is pinned again or, with null, returns to
// the wall clock.
void SetLocalTime(const SYSTEMTIME* time);

// The image name GetModuleFileNameA/W(NULL) answer in place of the program's path (a
// Windows path, as a process started from it would see); empty restores the default.
void SetProcessImageName(const std::string& windowsPath);

// A write that would grow a file past the process's file-size limit (RLIMIT_FSIZE, `prlimit
// --fsize`) fails with EFBIG, the last error ERROR_FILE_TOO_LARGE, like any write that finds no
// room, instead of ending the program with SIGXFSZ: the writer then keeps what it has, removes
// its temporary and says why. Each program of the suite that writes a person's files calls it
// first thing in main. The disposition is the process's: a module loaded into another program
// never calls it, and a program started from here (platform::SpawnProgram) gets the default
// disposition back and sets its own; it inherits the limit.
void FailWritesPastSizeLimit();

}  // namespace platform
