// Starting programs by a Windows command line.
#pragma once

#include "win/types.h"

// Starts the program a Windows command line names (its first word, or a quoted path) with the
// rest of the line split into arguments as Windows splits them; never through a shell. The
// program's path is a Windows path under the root; an argument that is a drive path reaches
// the program as the host path it stands for (platform/root.h). Does not wait. Answers more than 31
// when it started, ERROR_FILE_NOT_FOUND (2) or ERROR_BAD_FORMAT (11) otherwise.
UINT WinExec(LPCSTR commandLine, UINT show);
