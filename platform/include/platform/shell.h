// The launcher behind the shell and mail stand-ins (win/shellapi.h, win/mapi.h): every program
// they start goes through Launch, with an argument vector and never through a shell.
//
// Instead of running, Launch records the vector when a test has set a recorder
// (SetLaunchRecorder), or when MFP_LAUNCH_RECORD names a file: it then appends one line per
// launch, each argument in double quotes with '\' and '"' escaped by a backslash and control
// bytes as \xHH, separated by one blank:
//
//   "xdg-open" "/home/ann/.local/share/mfp/c/Scans/20260105-090005.pdf"
//   "xdg-email" "--attach" "/home/ann/.local/share/mfp/c/Scans/a b.tif"
//
// A recorded launch counts as started, and as ended with exit status 0 when the caller waits.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform::shell {

struct LaunchResult {
  bool started = false;
  int error = 0;        // errno of a start that failed
  int exitStatus = -1;  // with `wait`: the program's exit status (-1: it ended by a signal)
};

// Starts argv[0] (a host path, or a bare name looked up on PATH) with `argv`, its standard input
// on /dev/null, in `workingDirectory` (a host folder; empty: this process's). With `wait` it
// returns when the program has ended; otherwise at once, and the child is reaped when it ends.
LaunchResult Launch(const std::vector<std::string>& argv, const std::string& workingDirectory,
                    bool wait);

// A test's recorder: receives each vector and its working folder instead of a start, and
// answers the exit status. An empty function runs programs again.
using LaunchRecorder =
    std::function<int(const std::vector<std::string>& argv, const std::string& workingDirectory)>;
void SetLaunchRecorder(LaunchRecorder recorder);

// One recorded line for `argv` (the form above, without the line end).
std::string RecordLine(const std::vector<std::string>& argv);

// Waits until every child started without `wait` has ended and been reaped.
void WaitForChildren();

// The host path of a program: `name` itself when it is an absolute path, else the first
// executable file of that name in a folder of PATH. Empty when there is none.
std::string FindProgram(const std::string& name);

// The desktop's program for files of `mimeType` ("image/tiff"), as a host path: the program
// of the desktop entry that `xdg-mime query default <type>` names (looked up in the
// applications folders of $XDG_DATA_HOME and $XDG_DATA_DIRS), when its Exec line is that
// program with at most its file field codes (%f, %F, %u, %U). Otherwise, and when no entry is
// set, the desktop's opener xdg-open, which opens the file with whatever the desktop chose.
// Empty when not even xdg-open is found.
std::string DefaultApplication(const std::string& mimeType);

}  // namespace platform::shell
