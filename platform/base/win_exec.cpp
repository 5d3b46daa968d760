// WinExec: a program started with an argument vector, never a shell.
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal.h"
#include "platform/clock.h"
#include "platform/command_line.h"
#include "platform/kobject.h"
#include "platform/root.h"
#include "platform/spawn.h"
#include "win/base.h"
#include "win/process.h"

namespace platform {

std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  const size_t n = line.size();
  while (i < n) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == n) break;
    std::string word;
    bool quoted = false;
    while (i < n && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      size_t slashes = 0;
      while (i < n && line[i] == '\\') ++slashes, ++i;
      if (i < n && line[i] == '"') {
        word.append(slashes / 2, '\\');
        if (slashes % 2) {
          word.push_back('"');
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        word.append(slashes, '\\');
        if (i < n && (quoted || (line[i] != ' ' && line[i] != '\t'))) word.push_back(line[i++]);
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}

}  // namespace platform

namespace {

// A started program's process: signalled once it has ended and been collected.
class ProcessObject : public platform::KernelObject {
 public:
  DWORD Wait(DWORD ms) override {
    std::unique_lock<std::mutex> lock(mutex_);
    return platform::detail::WaitFor(ended_, lock, ms, [this] { return done_; }) ? WAIT_OBJECT_0
                                                                                 : WAIT_TIMEOUT;
  }
  int Peek() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return done_ ? 1 : 0;
  }
  void Ended() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    ended_.notify_all();
    platform::NotifyWaiters();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
};

// Starts the program of `commandLine`; its process object, or null with the error to answer.
std::shared_ptr<ProcessObject> Start(LPCSTR commandLine, DWORD* error) {
  *error = ERROR_FILE_NOT_FOUND;
  if (!commandLine || !*commandLine) return nullptr;
  std::vector<std::string> args = platform::SplitCommandLine(commandLine);
  if (args.empty()) return nullptr;
  const std::string program = platform::HostPathA(args[0]);
  struct stat info {};
  if (program.empty() || stat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return nullptr;
  *error = ERROR_BAD_FORMAT;
  if (access(program.c_str(), X_OK) != 0) return nullptr;
  args[0] = program;
  // A drive path among the arguments reaches the program as the host path it stands for.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (!platform::IsDrivePath(args[i])) continue;
    args[i] = platform::HostPathA(args[i]);
    if (args[i].empty()) {  // leads out of the root
      *error = ERROR_FILE_NOT_FOUND;
      return nullptr;
    }
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int rc = platform::SpawnProgram(args, &pid, {.actions = &actions});
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return nullptr;
  // Nobody need wait for the program: a helper collects it when it ends.
  auto process = std::make_shared<ProcessObject>();
  std::thread([pid, process] {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    process->Ended();
  }).detach();
  return process;
}

}  // namespace

namespace platform {

HANDLE StartProgram(const std::string& commandLine) {
  DWORD error = 0;
  std::shared_ptr<ProcessObject> process = Start(commandLine.c_str(), &error);
  if (!process) {
    SetLastError(error);
    return nullptr;
  }
  return NewHandle(process);
}

}  // namespace platform

UINT WinExec(LPCSTR commandLine, UINT show) {
  (void)show;  // every program here starts without a window of its own to show
  DWORD error = 0;
  return Start(commandLine, &error) ? 33 : static_cast<UINT>(error);
}
