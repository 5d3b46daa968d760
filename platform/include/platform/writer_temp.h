// A writer's temporary file: where a file a person keeps (a scan, a settings file) is written
// until it is whole, so that a killed writer never leaves half a file under a finished name, and
// whatever a killed writer did leave is found and removed by the next writer.
//
// The temporary lives beside its final file, in the same folder (a rename within one file
// system is what makes the finished file appear at once). Its name is hidden, says what it
// becomes and whose it is, and never ends with a finished file's extension:
//
//   .<final name>.<pid>-<start>-<boot>.<random>.part
//   .20260103-090005.pdf.4242-18734411-3f2a9c1b.k3Jx9Q.part
//
// <pid> is the writer's process id, <start> its start time in clock ticks since boot (field 22
// of /proc/<pid>/stat), <boot> the first eight hex digits of the kernel's boot id, <random> six
// letters or digits. A final name too long to fit a file name with the rest is cut (at a
// character boundary).
//
// The writer holds an exclusive flock on the temporary from its creation until the file is
// renamed or removed. A temporary's writer is gone when nobody holds that lock, and, for a
// temporary of this boot, no process with its pid and start time runs (so a pid used again by
// another process does not keep a dead writer's file, and a writer between its create and its
// lock is not taken for dead; a sweep does not even open the file of such a running writer). A
// writer waits for its lock (a sweeper holds it only while it looks) and never writes without it
// where the file system takes locks. Where the file system takes no lock the pid and start time
// decide alone; a temporary of another boot without a lock to ask is kept. A finished file that
// could be given no name at all is kept by its writer where it is (Keep): its path goes on the list
// of kept temporaries in the root, which every sweep reads, and it is made read-only (no writer
// makes a live temporary so); no sweep removes it, writable again or not.
//
// A publish (Replace, TakeFreeName, Keep) flushes the file to the disk and checks the answer
// before the file gets its name, and flushes the folder after it, so that a finished file
// outlives a power cut.
//
// A file is published from the descriptor its writer holds, never by a name looked at before or
// after, and by one rename: other programs take, move or replace files in a person's folder at
// any moment (a folder's consumer moves each finished file out as it appears, a cleaner deletes
// "*.part", someone plants a link at a temporary's name), and a folder's watcher (inotify:
// IN_CLOSE_WRITE | IN_MOVED_TO, as document archivers and scripts listen) acts on the rename
// that announces a finished file. The writer learns which way a file system takes from the
// answers of its calls, one way a file:
//
// Through the writer's own folder, where the file system links a descriptor's file and keeps
// modes. The file, by its descriptor (linkat of /proc/self/fd/N), is linked into a folder of
// the writer's own beside the final name (named by the scheme below, 0700, locked while held,
// the file put in it at once and the folder made again when a cleaner took it empty), and
// renamed from there to the final name: over what is there (Replace), or with the no-replace
// rename (TakeFreeName), a name taken (EEXIST) meaning the next free one. Nothing another program
// puts in the person's folder is ever what is renamed; a watcher is told of the file once,
// whole (IN_MOVED_TO), never of its making. Then the temporary's name goes, only when it still
// holds the writer's file; nothing looks at the final name afterwards.
//
// By the temporary's own name, where there is no link from a descriptor or no private folder,
// or where the own folder cannot be made for this file (a disk full to its last block, where a
// folder needs a block and a rename none). The temporary, once checked to hold the writer's
// file (written anew beside the final name when not), is renamed to the final name: over what
// is there (Replace), or with the no-replace rename (TakeFreeName). The descriptor is made a
// reader's first, so that no close of a written file under the final name is told to a watcher.
//
// A placeholder, for TakeFreeName where the file system has no no-replace rename (either way
// above): an empty file made at the name exclusively, for reading only, which the rename then
// replaces. A watcher is told of an empty new file (IN_CREATE), then of the finished one
// (IN_MOVED_TO). A program that puts its own file in the placeholder's place at that very
// moment can lose it to the rename. No name is given by a hard link, which a watcher hears of
// as a new file only (IN_CREATE), never as a finished one.
//
// A temporary whose name was taken from its folder (a cleaner) is written anew from the
// descriptor: into an unnamed file (O_TMPFILE), which nobody can delete while it is written, and
// that one is linked; where the file system has no O_TMPFILE, into the writer's own folder; where
// neither serves, into a new temporary beside the final name.
//
// The file systems and the way each gets:
//   - ext4, btrfs, xfs, tmpfs: the own folder; on a disk full to its last block, by name.
//   - a network file system with links from a descriptor but no no-replace rename: the own
//     folder, a placeholder for TakeFreeName.
//   - NTFS through FUSE (links, no link from a descriptor, no no-replace rename, no private
//     folder): by name, a placeholder for TakeFreeName.
//   - exFAT, FAT through FUSE (no links, no no-replace rename, no O_TMPFILE, FAT no modes): by
//     name, a placeholder for TakeFreeName; the file keeps the mode the file system gives.
// A file system where the own folder serves for nothing is known after its first publish there,
// and no such folder is made there again. A writer's own folder of a writer that is gone is
// removed by the sweep with the file in it; a kept file is never in one.
//
//   platform::WriterTemp temp;
//   if (!temp.Create(finalPath)) ...;            // errno says why
//   write(temp.Descriptor(), ...);               // or fdopen(dup(temp.Descriptor()), "wb")
//   if (!temp.Replace(finalPath)) ...;           // or TakeFreeName(finalPath, &placement)
//   if (!temp.Close()) ...;                      // the lock ends with the descriptor
//
//   platform::RemoveDeadWriterTempsOf(finalPath);         // before a writer starts
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace platform {

// Where a writer's finished file went.
enum class Placement {
  None,      // nowhere: nothing was kept
  AsAsked,   // under the name asked for
  FreeName,  // that name was taken: under the first free "<name> (<n>).<ext>" beside it
  Kept,      // no name could be given: the file stayed where it was written
};

class WriterTemp {
 public:
  WriterTemp() = default;
  // Discards an unpublished temporary.
  ~WriterTemp();
  WriterTemp(WriterTemp&& other) noexcept;
  WriterTemp& operator=(WriterTemp&& other) noexcept;
  WriterTemp(const WriterTemp&) = delete;
  WriterTemp& operator=(const WriterTemp&) = delete;

  // Makes the temporary of `finalPath` (a host path): in its folder, created exclusively, mode
  // 0600, never through a link, through the platform's regular-file path, and locked: a lock a
  // sweeper holds for a moment is waited for, at most 5 s on the platform clock, after which
  // another temporary is made (ETIMEDOUT after three), and no temporary is written without its
  // lock where the file system takes locks.
  // Discards a temporary this object held. False with errno set (EINVAL for a path without a
  // file name).
  bool Create(const std::string& finalPath);

  bool IsOpen() const { return s_.fd >= 0; }
  // The temporary's descriptor (read and write until a publish, which may make it a reader's);
  // -1 when none is open. A duplicate shares the lock: the lock ends when the last of them is
  // closed. Duplicates are closed before the publish.
  int Descriptor() const { return s_.fd; }
  // The temporary's host path; after a publish, the path the file took.
  const std::string& Path() const { return s_.path; }

  // Gives the writer's file the name `finalPath` (in the same folder), replacing a file there as
  // rename(2) does (a link at the name is replaced, not followed); flushed before and after.
  // False with errno set; the temporary stays unless the name was given (a failed flush of the
  // folder after it: IsPublished, and Path() the final name).
  bool Replace(const std::string& finalPath);

  // Gives the writer's file the name `finalPath` without ever replacing a file or a link there:
  // when that name is taken, the first free "<stem> (<n>)<extension>" beside it (n from 1, as a
  // desktop names a second download of a file). Flushed as Replace is. True with `placement`
  // AsAsked or FreeName and Path() the name the file was given; false with errno set and the
  // file not published, or, when only the folder's flush failed, published (IsPublished;
  // `placement` and Path() say where).
  bool TakeFreeName(const std::string& finalPath, Placement* placement);

  // Whether the temporary's name still holds the writer's file (no other program took it from
  // the folder or put another file in its place).
  bool NameHoldsFile() const { return StillOurs(); }

  // Writes the content of the writer's file, from its start, to `fd` (at that descriptor's
  // offset): the whole file, or its first `length` bytes (fewer where the file is shorter); also
  // once the file's name was taken from its folder. 0 or the errno.
  int CopyContentTo(int fd, std::uint64_t length = UINT64_MAX) const;

  // Whether the file got its final name (Path() then is it): true after a publish whose only
  // failure was the folder's flush after the name was given (the file is there under its name,
  // but the disk reported an error, so its name may not outlive a power cut).
  bool IsPublished() const { return s_.published; }

  // Gives the temporary `mode` (permission bits). A mode without the owner's write (a
  // read-only settings file's) is given with it until the file has its final name, and then as
  // asked: no live temporary is read-only, which marks a kept one. True on a file system that
  // keeps no modes (the file has the mode that file system gives every file); false with errno
  // set otherwise.
  bool GiveMode(mode_t mode);
  // Gives the temporary the mode every new file of the user gets (0666 less the umask) in place
  // of its 0600, for a file that others may read once it is finished (as GiveMode).
  bool GiveNewFileMode();

  // Closes the descriptor (and with it the lock). An unpublished temporary stays on disk. False
  // with errno set when the close reported a failure (a file system that writes at the close).
  bool Close();
  // Keeps an unpublished temporary for good, where it is (Path()), and closes it: flushed (and
  // given a new temporary's name in the person's folder first when its own was taken, the folder
  // flushed after it), put on the root's list of kept temporaries (by host path; entries whose
  // file is gone are dropped as one is added), made read-only. For a whole file that no name could
  // be given. True when Path() was checked to hold the file just before the close and one of the
  // marks took (errno then says a step that still failed, such as the flush, else 0); false with
  // errno set otherwise, and Path() is then not to be told as the file's place. A published file is
  // not kept: false with errno EALREADY (IsPublished and Path() tell where it is).
  bool Keep();
  // Removes the temporary when it is still this writer's file (a file that took its name
  // meanwhile stays) and closes it. Nothing is removed after a publish.
  void Discard();

 private:
  struct State {
    int fd = -1;
    std::string path;
    std::string final;  // the final path the temporary was made for
    dev_t device = 0;
    ino_t inode = 0;
    bool published = false;
    bool flushed = false;
    bool readOnly = false;  // the descriptor was made a reader's before the file's own name went
    int writtenAnew = 0;    // how often the file was written anew after its name was taken
    // A mode without the owner's write, given once the file has its name (GiveMode).
    std::optional<mode_t> modeAtName;
    // The writer's own folder beside the final name (0700, locked while held), and whether the
    // writer's file is in it.
    int ownFd = -1;
    std::string own;
    bool ownHoldsFile = false;
  };

  // What making the writer's own folder came to: made with the file in it; not made for this
  // file (a mkdir that failed, every folder taken by a cleaner); made but not opened (the
  // folder went again); not private (the file system keeps no modes); the file not put in it.
  struct OwnFolderMade {
    enum Step { Done, NotMade, Taken, NotOpened, NotPrivate, NotFilled } step;
    int error;  // the errno of the step that failed
  };

  bool Publish(const std::string& finalPath, bool replace, Placement* placement);
  // The way through the writer's own folder: nothing when it is not to be had here.
  std::optional<bool> PublishThroughOwnFolder(const std::string& finalPath, bool replace,
                                              Placement* placement);
  bool PublishByName(const std::string& finalPath, bool replace, Placement* placement);
  // Gives `name` to `from` (in folder `fromAt`) without the no-replace rename: by a placeholder
  // file that the rename replaces. 0 or the errno.
  int TakeByPlaceholder(int fromAt, const std::string& from, const std::string& name);
  // After the file got `finalPath`: notes it, flushes the folder and gives a mode kept for then.
  bool Published(const std::string& finalPath);

  // Whether the file at path is still the one this writer holds (in the person's folder).
  bool StillOurs() const;
  // Whether a link of the file by its descriptor failed with `error` because the file's name
  // was taken from its folder (it can be linked only once written anew).
  bool NameTaken(int error) const;
  bool InOwnFolder() const;
  // Writes the whole content anew (the file's names were taken from its folder) and holds the
  // new file in its place, flushed: an unnamed file where `unnamed` and the file system has
  // them, else one in the writer's own folder; a named temporary beside the final name where
  // neither serves. Counted: false with ENOENT past a few.
  bool WriteAnew(bool unnamed);
  // Gives the file held a new temporary's name in the person's folder (Keep).
  bool NameAnew();
  // Makes the writer's own folder beside `finalPath` and puts a file in it at once by `fill`
  // (its errno, or 0). A folder that is not Done goes again.
  OwnFolderMade MakeOwnFolder(const std::string& finalPath,
                              const std::function<int(int folder)>& fill);
  // Removes the writer's own folder and the writer's file in it.
  void DropOwnFolder();
  // Removes the temporary's name in the person's folder when it still holds the writer's file.
  void DropTempName();
  // A new descriptor of the writer's file for reading, checked to be that file: -1 when none
  // can be had.
  int OpenReader() const;
  // Re-opens the descriptor for reading only, before the writer's own name becomes the final
  // one: a watcher of the folder is then never told of a written file's close under that name.
  bool ReadOnlyFromNowOn();
  // Flushes the file's data once (again after it was written anew).
  bool Flush();

  State s_;
};

// Whether `name` (a file name, no folder) is a writer's temporary of this scheme; with
// `finalName`, set to the final name it carries.
bool IsWriterTempName(const std::string& name, std::string* finalName = nullptr);

// Removes, in `folder` (a host path), the writers' temporaries whose writer is gone: those of
// the file `finalName` (a file name: the temporaries that carry it, whole or cut to fit), or all
// of them when it is empty. Only regular files of this user that carry a name of the scheme are
// touched; links are never followed nor removed, and a temporary of a live writer, one on the
// list of kept temporaries, or one read-only, stays. Answers how many were removed.
int RemoveDeadWriterTemps(const std::string& folder, const std::string& finalName = {});
// The same for the temporaries of one file (a host path).
int RemoveDeadWriterTempsOf(const std::string& finalPath);

// Writes a whole file into `folder` (a host path) under the file name of `nameOf` (a path), as a
// file kept elsewhere when it could get no name where it was written: through a writer's
// temporary there, which `write` fills (0 or its errno), given that name or the first free one
// beside a taken one (TakeFreeName). The temporaries that dead writers left in `folder` are
// removed first (RemoveDeadWriterTemps). The host path it got (also when only the folder's flush
// after the name failed: `sure`, when given, says whether that flush went); empty, with nothing
// of it left there, when it got none.
std::string WriteFileWithFreeName(const std::string& folder, const std::string& nameOf,
                                  const std::function<int(int fd)>& write, bool* sure = nullptr);

// "<stem> (<n>)<extension>" of a file name or path: "a/scan.pdf", 2 gives "a/scan (2).pdf"; a
// name without an extension (or only a leading dot) gets the number at its end. A stem too long
// for the number in a file name is cut (at a character boundary).
std::string NumberedName(const std::string& path, int n);

// Tests: the file system a publish meets, at one place. Each field makes one kind of call
// answer as a file system without it, or a failing one, does.
struct SimulatedFileSystem {
  bool noLinkFromDescriptor = false;  // no link of a descriptor's file (EPERM)
  bool noUnnamedFiles = false;        // no O_TMPFILE (EOPNOTSUPP)
  bool noReplaceRename = false;       // no no-replace rename (EINVAL)
  bool noHardLinks = false;           // no hard links, and so no link from a descriptor (EPERM)
  int nameError = 0;                  // every call that gives a name fails with this errno
  int flushError = 0;                 // every flush of a file's data fails with this errno
  int folderFlushError = 0;           // every flush of a folder after a name fails so
};
// A default SimulatedFileSystem restores the real calls.
void SimulateFileSystem(const SimulatedFileSystem& fs = {});

}  // namespace platform
