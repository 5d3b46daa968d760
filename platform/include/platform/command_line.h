// Windows command lines as argument vectors, and programs started by them.
#pragma once

#include <string>
#include <vector>

#include "win/types.h"

namespace platform {

// Splits a command line as Windows does for a program's arguments: blanks separate words,
// double quotes group, 2n backslashes before a quote give n and open or close the group, 2n+1
// give n and a literal quote.
std::vector<std::string> SplitCommandLine(const std::string& line);

// Starts the program as WinExec does (win/process.h) and answers a handle to its process, as
// CreateProcess hands one out: signalled once the process has ended (WaitForSingleObject);
// CloseHandle lets go of it and the process runs on. Null with the last error set
// (ERROR_FILE_NOT_FOUND, ERROR_BAD_FORMAT) when it did not start.
HANDLE StartProgram(const std::string& commandLine);

}  // namespace platform
