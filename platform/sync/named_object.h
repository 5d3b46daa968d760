// Named objects shared between the processes of one user: a memory file per object,
// mapped shared, plus a lock file that serialises creation and teardown and tells
// whether any process is still attached. Both live in the root's <runtime>/sync,
// a folder of the user's own (mode 0700) that no other user can make names in,
// hold names in or remove names from.
//
// Protocol. Each object has a lock file under <runtime>/sync. Byte 0 of that file
// is the guard: a process holds it (open-file-description lock, exclusive) only
// while it attaches or detaches. Byte 1 is presence: every attached process holds
// a shared lock on it for as long as it stays attached. The kernel drops both
// locks when the process dies, so a dead attacher never counts.
//  - Attach: take the guard; if nobody holds presence, the object is new: remove
//    any stale memory file left by a process that died as the last one, create
//    it afresh (zero-filled) and initialise it; otherwise open and validate the
//    existing one. Take presence, drop the guard.
//  - Detach: take the guard, drop presence; if nobody holds presence any more,
//    remove the memory file and the lock file. Drop the guard.
// A process attaches each object once; further users in the same process share
// that attachment (and its mapping, which matters for the robust mutexes, whose
// owner list in the kernel holds the address they were locked at).
//
// Object names derive from the user id, a hash of the root folder (so that each
// root, e.g. each test's fresh root, is a namespace of its own within a process)
// and the object's name. Memory and lock files are created with mode 0600 and must
// belong to the user when opened.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "win/types.h"

namespace platform::syncimpl {

enum class Kind : char { kMutex = 'm', kSection = 's' };

struct Attachment {
  std::string stem;      // the object's file name without its suffix
  std::string lockPath;  // empty for an unnamed (process-private) object
  std::string memPath;   // the memory file; empty for an unnamed object
  int lockFd = -1;
  int memFd = -1;  // the memory file, kept open to see whether it is still whole
  int guard = -1;  // the mapping's SIGBUS guard (platform/mapping_guard.h)
  void* map = nullptr;
  std::size_t mapSize = 0;
  void* payload = nullptr;
  std::size_t payloadSize = 0;
  // Locks of a robust mutex in this block that this process may still hold; while
  // nonzero the block stays mapped after detaching.
  std::atomic<int> held{0};
};

struct AttachResult {
  std::shared_ptr<Attachment> attachment;
  bool existed = false;  // the object was there already (this or another process)
  bool created = false;  // this call created it
  DWORD error = ERROR_SUCCESS;
};

// Whether a block of `size` bytes mapped from another process holds a header of an
// object of `kind` with a payload of at least `payloadSize` bytes inside the block.
bool BlockHeaderFits(const void* block, std::size_t size, Kind kind, std::size_t payloadSize);

// Whether the block is still whole: its memory file was not cut short beneath the mapping
// (any process of the same user could do that). A cut block reads as zeros where its file is
// gone and is no longer shared; the mapping's guard keeps every touch of it from ending the
// process, and a mutex in it refuses to be taken (checked at each wait, before and after).
// Tells the cut once (platform::TellRefusal) when it finds one.
bool BlockIntact(const Attachment& a);

// Builds the object stem for a name given in UTF-16 ("Local\" is the default
// namespace, "Global\" a namespace of its own; no other backslash). Answers
// ERROR_SUCCESS or the error for a bad name.
DWORD MakeStem(Kind kind, std::u16string_view name, std::string* stem);

// Attaches the named object; `init` runs on the zeroed payload of a new object.
// `openOnly` fails with ERROR_FILE_NOT_FOUND when the object does not exist.
// An existing object must be of the same kind with at least `payloadSize` bytes.
// A new object's memory is reserved on the disk before it is mapped: on a full disk the attach
// fails with ERROR_DISK_FULL (ERROR_FILE_TOO_LARGE under a file-size limit below its size),
// never with a fault later. A folder of the root that refuses the object and a full disk are
// told once on stderr, naming the folder (platform::TellRefusal).
AttachResult Attach(Kind kind, std::u16string_view name, std::size_t payloadSize, bool openOnly,
                    const std::function<void(void*)>& init);

// A process-private block (for unnamed objects), initialised by `init`.
std::shared_ptr<Attachment> AttachPrivate(std::size_t payloadSize,
                                          const std::function<void(void*)>& init);

// Converts a name given in the ANSI code page.
std::u16string WidenName(const char* name);

}  // namespace platform::syncimpl
