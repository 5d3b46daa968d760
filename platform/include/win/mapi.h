// Simple MAPI's one call here: a new mail message with files attached.
//
// MAPISendDocuments splits `filePaths` at the first character of `delimiter`, checks that each
// name (a Windows path, mapped under the root) is an existing file, and runs the desktop's mail
// composer with them attached, `xdg-email --attach <file> --attach <file> …`, through the
// shell's launcher (platform/shell.h: an argument vector, never a shell, and recorded instead of
// run when a test or MFP_LAUNCH_RECORD asks). It waits until xdg-email has ended, which is when
// the user's mail program has taken the message over. With no names it opens an empty message.
//
// The library is also built as the loadable module `mapi32` (libmapi32.so), which exports this
// call alone, for callers that load "mapi32.dll" and look the call up by name.
#pragma once

#include "win/types.h"

#define SUCCESS_SUCCESS 0
#define MAPI_E_USER_ABORT 1
#define MAPI_E_FAILURE 2
#define MAPI_E_ATTACHMENT_NOT_FOUND 11

typedef ULONG (*LPMAPISENDDOCUMENTS)(ULONG_PTR uiParam, LPSTR delimiter, LPSTR filePaths,
                                     LPSTR fileNames, ULONG reserved);

// Answers SUCCESS_SUCCESS when the composer ran and ended well; MAPI_E_ATTACHMENT_NOT_FOUND for
// a name that is not an existing file (nothing is started); MAPI_E_FAILURE when names come
// without a delimiter, or the composer could not start or failed. `uiParam`, `fileNames` (the
// names the attachments show) and `reserved` are not used.
extern "C" MFP_EXPORT ULONG MAPISendDocuments(ULONG_PTR uiParam, LPSTR delimiter, LPSTR filePaths,
                                              LPSTR fileNames, ULONG reserved);
