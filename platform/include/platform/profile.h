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
// over the file when `change` answers true. False, with the file left as it was, when the
// file is there but cannot be read, the copy cannot be made, `change` answers false or the
// copy is no regular file any more when it returns. The copy keeps the file's permission bits.
bool RewriteProfile(const std::string& hostPath, bool fresh,
                    const std::function<bool(const std::string& copy)>& change);

}  // namespace platform
