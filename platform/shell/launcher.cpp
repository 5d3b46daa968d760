// The one way the shell and mail stand-ins start programs: an argument vector to SpawnProgram,
// or a line in the launch record.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

#include "platform/shell.h"
#include "platform/spawn.h"

namespace platform::shell {

namespace {

// Never destroyed: reaper threads may still touch it while the process exits. It lives in
// static storage rather than on the heap, so that a module holding a copy of the launcher can
// be unloaded without leaving an unreachable block behind.
struct LauncherState {
  std::mutex mutex;
  std::condition_variable childEnded;
  int running = 0;  // children started without waiting, not yet reaped
  LaunchRecorder recorder;
};

LauncherState& State() {
  alignas(LauncherState) static unsigned char storage[sizeof(LauncherState)];
  static LauncherState* state = new (storage) LauncherState();
  return *state;
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Appends the line to the record file named by MFP_LAUNCH_RECORD, in one write.
bool AppendRecord(const char* file, const std::vector<std::string>& argv) {
  int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::string line = RecordLine(argv) + "\n";
  bool ok = ::write(fd, line.data(), line.size()) == ssize_t(line.size());
  ::close(fd);
  return ok;
}

}  // namespace

std::string RecordLine(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& arg : argv) {
    if (!line.empty()) line += ' ';
    line += '"';
    for (unsigned char c : arg) {
      if (c == '"' || c == '\\') {
        line += '\\';
        line += char(c);
      } else if (c < 0x20 || c == 0x7F) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        line += hex;
      } else {
        line += char(c);
      }
    }
    line += '"';
  }
  return line;
}

void SetLaunchRecorder(LaunchRecorder recorder) {
  LauncherState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.recorder = std::move(recorder);
}

LaunchResult Launch(const std::vector<std::string>& argv, const std::string& workingDirectory,
                    bool wait) {
  LaunchResult result;
  if (argv.empty() || argv[0].empty()) {
    result.error = EINVAL;
    return result;
  }
  LauncherState& s = State();
  LaunchRecorder recorder;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    recorder = s.recorder;
  }
  if (recorder) {
    result.started = true;
    int status = recorder(argv, workingDirectory);
    if (wait) result.exitStatus = status;
    return result;
  }
  const char* record = std::getenv("MFP_LAUNCH_RECORD");
  if (record && *record) {
    result.started = AppendRecord(record, argv);
    result.error = result.started ? 0 : errno;
    if (result.started && wait) result.exitStatus = 0;
    return result;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!workingDirectory.empty())
    posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
  pid_t pid = -1;
  // A name with a folder is run as it is; a bare name is looked up on PATH.
  const int rc = platform::SpawnProgram(
      argv, &pid, {.actions = &actions, .searchPath = argv[0].find('/') == std::string::npos});
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    result.error = rc;
    return result;
  }
  result.started = true;
  if (wait) {
    result.exitStatus = WaitFor(pid);
    return result;
  }
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.running;
  }
  std::thread([pid] {
    WaitFor(pid);
    LauncherState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    --state.running;
    state.childEnded.notify_all();
  }).detach();
  return result;
}

void WaitForChildren() {
  LauncherState& s = State();
  std::unique_lock<std::mutex> lock(s.mutex);
  s.childEnded.wait(lock, [&s] { return s.running == 0; });
}

}  // namespace platform::shell
