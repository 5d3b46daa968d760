// Where the Windows locations live on this machine: one root folder (MFP_ROOT,
// default ~/.local/share/mfp), private to the user (mode 0700).
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

struct stat;

namespace platform {

// The root folder (host path, no trailing slash); created on first use. A root that another
// user owns or can write is refused, as ssh refuses such a folder: nothing is made or found in
// it (RootPath and HostPath on its drives answer ""), and stderr names it once.
std::string Root();
// Points the root elsewhere (tests make a fresh one each).
void SetRoot(const std::string& hostPath);

// Why a file or folder that steers this user's processes (the root, a hive) may not be
// trusted: "belongs to another user", "can be written by other users" or "can be written by
// its group, …"; nullptr when it belongs to this user or to the administrator and nobody else
// can write it. Group write is nobody else's when the group is the user's private group.
const char* UntrustedBecause(const struct stat& st);

// Whether `gid` is the private group of the user this process runs as (its effective user):
// the group bears the user's name, is the user's primary group, lists no other member and is
// no other user's primary group. Asked of the system's user and group databases; false when
// they cannot show it (a name service that asks a directory service, a walk that fails).
bool UsersPrivateGroup(gid_t gid);

// Tells a refusal of the root or of a folder or file in it on stderr, one line ("mfp: " and
// `text`, which names the folder), once per text in the process, and keeps it: a program with
// windows shows Refusals() to the person at its start.
void TellRefusal(const std::string& text);
std::vector<std::string> Refusals();

// The one rule for paths at the host boundary, both ways:
//
//   drive path             host path
//   C:\Scans\a.tif         <root>/c/Scans/a.tif    (A: to Y: are folders of the root)
//   \\srv\share\x         <root>/unc/srv/share/x
//   Z:\srv\scans           /srv/scans              (Z: is the host's "/")
//
// Modules keep drive paths; every path that reaches a person or a host program is the host
// path, and a host folder a person picks comes back as the drive path that names it.

// Maps a Windows path ("c:\\temp\\twain32.ini", "C:/Windows/win.ini",
// "\\\\?\\c:\\x", "Z:\\srv\\scans") to its host path. A relative Windows path keeps
// its relation with '/' separators; a path that is already a host path (starts
// with '/') is returned as it is. Components are matched case-insensitively
// against what exists. A path on a drive of the root that leads through a link to a
// place outside the root maps to the empty string (no file can be opened or created
// there); Z: reaches the whole host file system by design.
std::string HostPath(std::string_view windowsPath);

// HostPath of a name an A-call takes: in the ANSI code page, as every A-call's name is
// (host names are UTF-8), so that every call reaches the same file for the same name.
std::string HostPathA(std::string_view ansiName);

// The drive path that names a host path: under the root's drive folders or shares their
// drive path, any other absolute host path on Z:. A drive path is returned as it is. Empty
// for a relative path and for a host path with a '\\' in a name (no drive path names it).
std::string WindowsPath(std::string_view hostPath);

// Whether `path` is a drive path ("X:\\…", "X:/…", "\\\\server\\…", "\\\\?\\…"), the
// form a Windows program writes.
bool IsDrivePath(std::string_view path);

// A file name in a folder, in the folder's own form: "c:\\Scans" and "a.tif" give
// "c:\\Scans\\a.tif", "/srv/scans" gives "/srv/scans/a.tif" (a folder stored as a host path
// by an older version still receives its files).
std::string JoinPath(std::string_view folder, std::string_view name);

// The checked host path of `relative` ("mervo/Mervo.INI", '/'-separated) below the root
// itself: every path under the root outside the drive folders is built here. Empty when a
// component on the way, the last one included, is a link leading out of the root (or the
// relative path climbs with "..").
std::string RootPath(std::string_view relative);

// Windows forms of the standard folders, without a trailing backslash:
// "C:\\Windows", "C:\\Windows\\System32", the temp folder and Common Documents.
std::string WindowsDirectory();
std::string SystemDirectory();
std::string TempDirectory();
std::string CommonDocumentsDirectory();

// Host folder for sockets and other runtime files (created 0700); empty when it is a link
// leading out of the root.
std::string RuntimeDirectory();
// The checked host path of `name` in that folder (RootPath of "run/<name>").
std::string RuntimePath(std::string_view name);

}  // namespace platform
