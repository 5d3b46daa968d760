// Paths of the driver family's files by selector, the OS version code and program
// start.
#pragma once

#include "drvcommon/kzapi.h"
#include "win/types.h"

// Selector high byte: the directory; low byte: the file.
#define KZ_DIR_WINTEMP 0x0100
#define KZ_DIR_SYSTEM 0x0200
#define KZ_DIR_WINDOWS 0x0400
#define KZ_DIR_CURRENT 0x0800
#define KZ_DIR_KEEP 0x1000
#define KZ_FILE_DIR 0
#define KZ_FILE_WATERMARK_LIST 1
#define KZ_FILE_SM_INI 2
#define KZ_FILE_SM_EXE 3
#define KZ_FILE_SHARED_INI 4
#define KZ_FILE_TEMP 5

// Builds: the graphics and user-interface modules use the defaults; the status
// monitor builds with MFP_KZ_ANSI (8-bit kzGetDirectory and kzGetFilePath); the
// 32-bit modules (language monitor, bridge) build with MFP_KZ_32BIT, which also
// keeps the selector's directory byte on every system, has no Common Documents
// step and gives Windows 6.x and later the code 1024.
#if defined(MFP_KZ_32BIT) && !defined(MFP_KZ_ANSI)
#define MFP_KZ_ANSI 1
#endif

KZ_API int kzGetPathName(LPSTR path, int size, WORD selector);
#ifdef MFP_KZ_ANSI
KZ_API int kzGetDirectory(LPSTR path, int size, WORD selector);
KZ_API int kzGetFilePath(LPSTR path, LPCSTR fullName);
#else
KZ_API int kzGetDirectory(LPWSTR path, int size, WORD selector);
KZ_API int kzGetFilePath(LPWSTR path, LPCWSTR fullName);
#endif
KZ_API DWORD kzSleep(DWORD milliseconds);

// Starts the program hidden with the parameters (split into an argument vector as
// a Windows command line is) and waits for it at most 7000 ms. 1 when it finished
// (`exitCode`, when given, then receives its exit code if it exited rather than being
// ended by a signal), 0 when the wait timed out or it could not be started.
int kzShellExecute(LPCSTR file, LPCSTR parameters, DWORD* exitCode = nullptr);

// 1 unreadable, 2 Win32s, 4/8/16 Windows 9x, 32.. NT family; Vista or later counts
// at least 1024.
int GetOSVersionCode();
bool IsNTFamily(int osCode);

int MISC_AddBackslash(LPSTR path);
int MISC_DirExists(LPCSTR path);
int MISC_DirExistsW(LPCWSTR path);
int MISC_GetBaseDir(LPSTR path, int size, WORD selector);
int MISC_Rename(LPCSTR source, LPCSTR target);

// Forgets the cached Common Documents folder (a new root in tests).
void MISC_ResetPathCache();
