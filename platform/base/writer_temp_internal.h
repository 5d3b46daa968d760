// Shared between the parts of the writer temporary, each with one home: its name and whose it is
// (writer_temp_name.cpp), the list of kept files (writer_temp_kept.cpp), the sweep
// (writer_temp_sweep.cpp), the file system as a publish meets it (writer_temp_calls.cpp), small
// file helpers (writer_temp_files.cpp), and the publish itself (writer_temp.cpp).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/writer_temp.h"

namespace platform::writer_temp_detail {

// --- The temporary's name and whose it is (writer_temp_name.cpp) ---

constexpr std::size_t kNameMax = 255;
// What a writer's own folder holds: the writer's file, under this name.
constexpr const char* kOwnFile = "file";

struct TempName {
  std::string finalName;
  std::string pid, start, boot;
};
bool ParseTempName(std::string_view name, TempName* parts);
// The path of a new temporary (or own folder) of `finalPath`, with fresh random letters: empty
// with errno set for a path without a file name (EINVAL) or one that leaves none when cut
// (ENAMETOOLONG).
std::string TempPathFor(const std::string& finalPath);
// Whether the temporary `tempName` (parsed as `parts`) is one of the file `finalName`.
bool TempOf(const std::string& tempName, const TempName& parts, const std::string& finalName);
// Whether its writer is a process of this boot that runs now.
bool WriterRuns(const TempName& parts);
// Whether its writer is gone; `lock` 1 when its lock was free, 0 when held, -1 when the file
// system takes no lock.
bool WriterGone(const TempName& parts, int lock);

// --- The list of kept files (writer_temp_kept.cpp) ---

// The host paths (and bare names of earlier lists) on the root's list, read whole.
std::set<std::string> KeptEntries();
// Whether the file `relative` (its file name, or "<own folder>/file") is on that list.
bool IsKept(const std::set<std::string>& kept, const std::string& relative);
// Adds a kept file's host path to the list, flushed, dropping entries whose file is gone: 0, or
// the errno of the step that failed.
int NoteKept(const std::string& path);

// --- The file system as a publish meets it (writer_temp_calls.cpp) ---
// Every call that gives a name, makes an unnamed file or flushes goes through these, so that a
// test meets a file system without one of them, or a failing one, at this one place: each
// answers as such a file system does, 0 or the errno of the call. What the writer knows of a
// file system it learns from these answers alone.

SimulatedFileSystem CurrentFileSystem();
// Links the file of descriptor `fd` to `name` in folder `at` (AT_FDCWD for a path): through
// /proc, which names an unnamed (O_TMPFILE) file too and follows no link at `name`.
int LinkDescriptor(const SimulatedFileSystem& fs, int fd, int at, const std::string& name);
// Renames `from` in folder `fromAt` to `to` in folder `toAt`, replacing what is there.
int RenameOver(const SimulatedFileSystem& fs, int fromAt, const std::string& from, int toAt,
               const std::string& to);
// The same, failing with EEXIST where something is at `to`.
int RenameNoReplace(const SimulatedFileSystem& fs, int fromAt, const std::string& from, int toAt,
                    const std::string& to);
// An unnamed file in `folder` (O_TMPFILE, read and write), or -1 with errno set.
int OpenUnnamed(const SimulatedFileSystem& fs, const std::string& folder);
// Flushes a file's data.
int FlushData(const SimulatedFileSystem& fs, int fd);
// Flushes the folder of `path` after a name was given in it.
int FlushFolderOf(const SimulatedFileSystem& fs, const std::string& path);
// Whether this process's descriptors can be linked through /proc at all.
bool DescriptorsShown();

// The answers of a file system without the no-replace rename; without hard links (FAT answers
// EPERM), or without a link from a descriptor (a folder on another mount, a FUSE file system:
// EXDEV); without modes (FAT through FUSE answers ENOSYS to fchmod).
bool NoSuchRename(int error);
bool NoSuchLink(int error);
bool NoModes(int error);

// The file systems (by device and kind) where a writer's own folder serves for nothing: no link
// from a descriptor, or no folder that can be made private. Learnt at the first publish there,
// so that later ones make no folder to remove again; forgotten when a test changes the
// simulated file system.
bool NoOwnFolderOn(int fd);
void NoteNoOwnFolderOn(int fd);

// --- Small file helpers (writer_temp_files.cpp) ---

// A path's folder (with its closing slash, empty for a bare name) and file name.
struct SplitPath {
  std::string folder, name;
  explicit SplitPath(const std::string& path);
  // The folder to open: "." for a bare name's.
  std::string Folder() const;
};
// Whether `path` (never followed) is the file `device`/`inode`.
bool Holds(const std::string& path, dev_t device, ino_t inode);
// Takes flock `how` on `fd`, waiting at most 5 s on the platform clock: false when the lock was
// not had in time (or the file system takes no lock).
bool LockWithin(int fd, int how);
// Hands the content of file `fd` from its start (pread: the offset stays) to `take` a block at
// a time, until the end, a read error or `take` answers an errno: 0, or that errno.
int ReadEach(int fd, const std::function<int(const char* data, std::size_t size)>& take);
// The whole content of file `fd`, at most `limit` bytes.
std::string ReadWhole(int fd, std::size_t limit = std::string::npos);
// A small file (of /proc), whole; empty when it cannot be read.
std::string ReadSmallFile(const std::string& path);
// Flushes a file's data to the disk (not through the seam: the list's own flush).
int SyncData(int fd);
// Whether a folder's mode lets nobody but its owner in (a setgid bit the folder inherited aside).
bool PrivateMode(mode_t mode);

// The own folder of a writer that is gone (`name` in `parent`, stat `st`): removed with the
// writer's file in it, unless that file was kept. Whether the folder went.
bool RemoveOwnFolder(int parent, const std::string& name, const struct stat& st,
                     const std::set<std::string>& kept);

}  // namespace platform::writer_temp_detail
