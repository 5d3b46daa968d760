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
// lock is not taken for dead). Where the file system takes no lock the pid and start time
// decide alone; a temporary of another boot without a lock to ask is kept.
//
//   platform::WriterTemp temp;
//   if (!temp.Create(finalPath)) ...;            // errno says why
//   write(temp.Descriptor(), ...);               // or fdopen(dup(temp.Descriptor()), "wb")
//   if (!temp.Replace(finalPath)) ...;           // or TakeFreeName(finalPath, ...)
//   temp.Close();                                // the lock ends with the descriptor
//
//   platform::RemoveDeadWriterTemps(folder, "Mervo.INI");   // before a writer starts
#pragma once

#include <sys/types.h>

#include <string>

namespace platform {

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
  // 0600, never through a link, through the platform's regular-file path, and locked. Discards
  // a temporary this object held. False with errno set (EINVAL for a path without a file name).
  bool Create(const std::string& finalPath);

  bool IsOpen() const { return fd_ >= 0; }
  // The temporary's descriptor (read and write); -1 when none is open. A duplicate shares the
  // lock: the lock ends when the last of them is closed.
  int Descriptor() const { return fd_; }
  // The temporary's host path; after a publish, the path the file took.
  const std::string& Path() const { return path_; }

  // Gives the temporary the name `finalPath` (in the same folder), replacing a file there as
  // rename(2) does (a link at the name is replaced, not followed). False with errno set; the
  // temporary stays.
  bool Replace(const std::string& finalPath);

  // Closes the descriptor (and with it the lock). An unpublished temporary stays on disk.
  void Close();
  // Removes the temporary when it is still this writer's file (a file that took its name
  // meanwhile stays) and closes it. Nothing is removed after a publish.
  void Discard();

 private:
  // Whether the file at path_ is still the one this writer created.
  bool StillOurs() const;

  int fd_ = -1;
  std::string path_;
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
// and a temporary of a live writer stays. Answers how many were removed.
int RemoveDeadWriterTemps(const std::string& folder, const std::string& finalPrefix = {});

}  // namespace platform
