// Shell calls: opening a program, a document or a folder, and the short form of a file name.
//
// ShellExecuteA("open", file, parameters, directory) starts `file` when it is a program (an
// executable binary, or a script with its "#!" line): posix_spawn runs it with `parameters`, when
// not empty, as its one argument (never split, never seen by a shell; a drive path is handed
// over as the host path it stands for, platform/root.h) and `directory` as its working folder. Any
// other file, and a folder, is opened by the desktop's opener, `xdg-open <file>`, which picks the
// program the user chose for that kind of file. "explore" opens a folder the same way (an empty
// path opens the user's home folder, as Explorer opens a default place). Windows paths are mapped
// under the root (platform/root.h). The call does not wait: each child is reaped when it ends.
//
// Every start goes through one launcher (platform/shell.h), which a test or the demo can tell
// to record the argument vectors instead of running them (MFP_LAUNCH_RECORD=<file>).
#pragma once

#include "win/types.h"

#ifndef SW_HIDE
#define SW_HIDE 0
#endif
#ifndef SW_SHOWNORMAL
#define SW_SHOWNORMAL 1
#endif
#ifndef SW_SHOW
#define SW_SHOW 5
#endif

#ifndef ERROR_NO_ASSOCIATION
#define ERROR_NO_ASSOCIATION 1155L
#endif

// ShellExecute's failures (answers of 32 or less).
#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_NOASSOC 31

// Answers a value above 32 when the program or opener was started, else one of the SE_ERR_
// codes (cast to HINSTANCE), with the last error set. `owner` and `show` are not used: the
// started program places its own window.
HINSTANCE ShellExecuteA(HWND owner, LPCSTR operation, LPCSTR file, LPCSTR parameters,
                        LPCSTR directory, INT show);
// The same with UTF-16 texts; "open" of a web address (http:// or https://) hands it to the
// desktop's opener, and no other scheme is opened as an address.
HINSTANCE ShellExecuteW(HWND owner, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters,
                        LPCWSTR directory, INT show);

// There are no short (8.3) names here: the answer is the long name itself, for an existing file
// or folder. Answers its length without the zero, or, when `size` is too small, the size needed
// with the zero (nothing copied); 0 with the last error set when the name names nothing.
DWORD GetShortPathNameA(LPCSTR longPath, LPSTR shortPath, DWORD size);

// Shell folders: only the user's documents folder (CSIDL_PERSONAL) is known here, as
// "C:\Users\<user>\Documents" (mapped under the root like every Windows path). With `create`
// the folder is made when missing. TRUE with the Windows path in `path` (at least MAX_PATH
// bytes); FALSE and an empty `path` for any other folder or when the user has no name.
#ifndef CSIDL_PERSONAL
#define CSIDL_PERSONAL 0x0005
#endif
BOOL SHGetSpecialFolderPathA(HWND owner, LPSTR path, int csidl, BOOL create);
// The wide form knows the documents folder and the user's pictures folder (CSIDL_MYPICTURES,
// "C:\Users\<user>\Pictures"); with `create` each folder it makes is private to the user
// (0700).
#ifndef CSIDL_MYPICTURES
#define CSIDL_MYPICTURES 0x0027
#endif
BOOL SHGetSpecialFolderPathW(HWND owner, LPWSTR path, int csidl, BOOL create);
