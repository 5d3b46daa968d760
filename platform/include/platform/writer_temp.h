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
// could be given no name at all is kept by its writer where it is (Keep): its name goes on the list
// of kept temporaries in the root, which every sweep reads, and it is made read-only; no sweep
// removes it, writable again or not.
//
// A publish (Replace, TakeFreeName, Keep) flushes the temporary to the disk and checks the
// answer before the rename, and flushes the folder after it, so that a finished file outlives a
// power cut. A temporary taken from its folder meanwhile (a cleaner, a sweep on another machine)
// or replaced there is written anew beside the final name from the descriptor the writer holds,
// and that one is published: the writer's data is never lost with its temporary's name.
//
//   platform::WriterTemp temp;
//   if (!temp.Create(finalPath)) ...;            // errno says why
//   write(temp.Descriptor(), ...);               // or fdopen(dup(temp.Descriptor()), "wb")
//   if (!temp.Replace(finalPath)) ...;           // or TakeFreeName(finalPath, &placement)
//   if (!temp.Close()) ...;                      // the lock ends with the descriptor
//
//   platform::RemoveDeadWriterTemps(folder, "Mervo.INI");   // before a writer starts
#pragma once

#include <sys/types.h>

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

  bool IsOpen() const { return fd_ >= 0; }
  // The temporary's descriptor (read and write); -1 when none is open. A duplicate shares the
  // lock: the lock ends when the last of them is closed.
  int Descriptor() const { return fd_; }
  // The temporary's host path; after a publish, the path the file took.
  const std::string& Path() const { return path_; }

  // Gives the temporary the name `finalPath` (in the same folder), replacing a file there as
  // rename(2) does (a link at the name is replaced, not followed); flushed before and after.
  // False with errno set; the temporary stays unless the rename was done (a failed flush of the
  // folder after it), which leaves Path() the final name.
  bool Replace(const std::string& finalPath);

  // Gives the temporary the name `finalPath` without ever replacing a file or a link there:
  // when that name is taken, the first free "<stem> (<n>)<extension>" beside it (n from 1, as a
  // desktop names a second download of a file). The name is taken by the no-replace rename;
  // where the file system has none, by a hard link; where it has neither, by an empty file made
  // exclusively at the name, which the rename then replaces. Flushed as Replace is. True with
  // `placement` AsAsked or FreeName and Path() the file's path, checked to hold it; false with
  // errno set and the temporary left unnamed, or, when only the folder's flush failed, named
  // (`placement` and Path() say where).
  bool TakeFreeName(const std::string& finalPath, Placement* placement);

  // Whether the file got its final name (Path() then is it): true after a publish whose only
  // failure was the folder's flush after the name was given (the file is there under its name,
  // but the disk reported an error, so its name may not outlive a power cut).
  bool IsPublished() const { return published_; }

  // Gives the temporary the mode every new file of the user gets (0666 less the umask) in place
  // of its 0600, for a file that others may read once it is finished.
  bool GiveNewFileMode();

  // Closes the descriptor (and with it the lock). An unpublished temporary stays on disk. False
  // with errno set when the close reported a failure (a file system that writes at the close).
  bool Close();
  // Keeps an unpublished temporary for good, where it is (Path()), and closes it: flushed (and
  // written anew first when it was taken from its folder), put on the root's list of kept
  // temporaries, made read-only. For a whole file that no name could be given. True when Path()
  // was checked to hold the file just before the close and one of the marks took (errno then
  // says a step that still failed, such as the flush, else 0); false with errno set otherwise,
  // and Path() is then not to be told as the file's place. A published file is not kept: false
  // with errno EALREADY (IsPublished and Path() tell where it is).
  bool Keep();
  // Removes the temporary when it is still this writer's file (a file that took its name
  // meanwhile stays) and closes it. Nothing is removed after a publish.
  void Discard();

 private:
  // Whether the file at path_ is still the one this writer created.
  bool StillOurs() const;
  // Makes a new temporary beside the final name with the whole content of the one held (taken
  // from its folder or replaced there) and holds that one in its place.
  bool Reinstate();
  // Before a rename: the temporary is this writer's (written anew when not, at most a few times
  // in one publish, counted in `reinstated`) and flushed (once, unless written anew: `flushed`).
  bool ReadyToPublish(int* reinstated, bool* flushed);
  // After the rename to `finalPath`: notes it and flushes the folder.
  bool Published(const std::string& finalPath);

  int fd_ = -1;
  std::string path_;
  std::string final_;  // the final path the temporary was made for
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool published_ = false;
};

// Whether `name` (a file name, no folder) is a writer's temporary of this scheme; with
// `finalName`, set to the final name it carries.
bool IsWriterTempName(const std::string& name, std::string* finalName = nullptr);

// Removes, in `folder` (a host path), the writers' temporaries whose final name starts with
// `finalPrefix` (all of them when it is empty) and whose writer is gone. Only regular files of
// this user that carry a name of the scheme are touched; links are never followed nor removed,
// and a temporary of a live writer, one on the list of kept temporaries, or one read-only,
// stays. Answers how many were removed.
int RemoveDeadWriterTemps(const std::string& folder, const std::string& finalPrefix = {});
// The same for the temporaries of one file (a host path): those in its folder whose final name is
// that file's.
int RemoveDeadWriterTempsOf(const std::string& finalPath);

// "<stem> (<n>)<extension>" of a file name or path: "a/scan.pdf", 2 gives "a/scan (2).pdf"; a
// name without an extension (or only a leading dot) gets the number at its end. A stem too long
// for the number in a file name is cut (at a character boundary).
std::string NumberedName(const std::string& path, int n);

// Tests: TakeFreeName meets a file system without the no-replace rename (it answers EINVAL)
// and, with `noHardLinks`, without hard links (EPERM), as some network and FAT file systems do;
// with `renameError`, its last rename fails with that errno as a failing file system's does.
// (false, false, 0) restores the real calls.
void SimulateNameTakingLimits(bool noReplaceRename, bool noHardLinks, int renameError = 0);

}  // namespace platform
