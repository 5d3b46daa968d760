// Where the Windows locations live on this machine: one root folder (MFP_ROOT,
// default ~/.local/share/mfp), private to the user (mode 0700).
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The root folder (host path, no trailing slash); created on first use.
std::string Root();
// Points the root elsewhere (tests make a fresh one each).
void SetRoot(const std::string& hostPath);

// Maps a Windows path ("c:\\temp\\twain32.ini", "C:/Windows/win.ini",
// "\\\\?\\c:\\x") to its host path under the root. A relative Windows path keeps
// its relation with '/' separators; a path that is already a host path (starts
// with '/') is returned as it is. Components are matched case-insensitively
// against what exists. A Windows path that leads through a link to a place outside
// the root maps to the empty string (no file can be opened or created there).
std::string HostPath(std::string_view windowsPath);

// Windows forms of the standard folders, without a trailing backslash:
// "C:\\Windows", "C:\\Windows\\System32", the temp folder and Common Documents.
std::string WindowsDirectory();
std::string SystemDirectory();
std::string TempDirectory();
std::string CommonDocumentsDirectory();

// Host folder for sockets and other runtime files (created 0700).
std::string RuntimeDirectory();

}  // namespace platform
