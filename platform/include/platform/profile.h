// An ini file changed as one step among cooperating processes.
//
// Every private-profile write takes the writers' lock of its file, reads the file, changes it
// and renames a new copy over it. A change that spans many keys (a list rebuilt, entries moved)
// takes that same lock once around the whole change: RewriteProfile copies the file under the
// lock to a temporary file of this writer's own beside it, lets the caller read and write the
// copy through the private-profile calls, and renames the copy over the file before it lets
// the lock go. Another process's single writes wait for it, and its own changes wait for
// theirs, so no process's change is lost; a reader sees the old file or the new one.
#pragma once

#include <functional>
#include <string>

namespace platform {

// Runs `change` with the host path of the copy of the ini file `hostPath` (an empty copy with
// `fresh`, or when there is no file yet), under the file's writers' lock, and renames the copy
// over the file when `change` answers true. False, with the file left as it was and the last
// error saying why, when the lock is not had in time (ERROR_TIMEOUT), the file is there but
// cannot be read, the copy cannot be made, written or flushed whole (ERROR_DISK_FULL,
// ERROR_FILE_TOO_LARGE, ...), a write to the copy failed (that write's error), the copy is no
// longer a regular file of what its writes left, or `change` answers false (the last error it
// left: ERROR_SUCCESS when it chose to leave the file). The copy keeps the file's permission
// bits.
bool RewriteProfile(const std::string& hostPath, bool fresh,
                    const std::function<bool(const std::string& copy)>& change);

}  // namespace platform
