// Last-error codes from the host system's answers.
#pragma once

#include <string>

#include "win/types.h"

namespace platform {

// The last-error code of an errno value, the platform's one map: ENOSPC and EDQUOT
// ERROR_DISK_FULL, EFBIG (a file-size limit) ERROR_FILE_TOO_LARGE, ENOMEM, EMFILE and ENFILE
// ERROR_NOT_ENOUGH_MEMORY, ENOENT ERROR_FILE_NOT_FOUND, EACCES and EROFS ERROR_ACCESS_DENIED,
// ETIMEDOUT ERROR_TIMEOUT, EXDEV (a rename across file systems) ERROR_NOT_SAME_DEVICE, ...
// (ERROR_GEN_FAILURE for what has no closer code).
DWORD ErrorFromErrno(int err);

// The same map for a step of writing a file (a write, a flush, a close, the rename that
// publishes it): what has no closer code (and 0, a write that took nothing) is
// ERROR_WRITE_FAULT. With `path` (the file written), ENOENT of a missing folder is
// ERROR_PATH_NOT_FOUND.
DWORD WriteErrorFromErrno(int err, const std::string& path = std::string());

// Whether a last-error code says the system refused the room a result needs: a full disk
// (ERROR_DISK_FULL), a file-size limit (ERROR_FILE_TOO_LARGE) or memory that is short
// (ERROR_NOT_ENOUGH_MEMORY, ERROR_OUTOFMEMORY). Work whose result could not be made for such a
// reason fails with it; it does not go on as if the result were not wanted.
bool IsOutOfRoom(DWORD error);

}  // namespace platform
