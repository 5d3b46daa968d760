// WinExec: a program started with an argument vector, never a shell.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/command_line.h"
#include "platform/root.h"
#include "win/base.h"
#include "win/process.h"

extern char** environ;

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

UINT WinExec(LPCSTR commandLine, UINT show) {
  (void)show;  // every program here starts without a window of its own to show
  if (!commandLine || !*commandLine) return ERROR_FILE_NOT_FOUND;
  std::vector<std::string> args = platform::SplitCommandLine(commandLine);
  if (args.empty()) return ERROR_FILE_NOT_FOUND;
  const std::string program = platform::HostPathA(args[0]);
  struct stat info {};
  if (program.empty() || stat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return ERROR_FILE_NOT_FOUND;
  if (access(program.c_str(), X_OK) != 0) return ERROR_BAD_FORMAT;
  args[0] = program;
  // A drive path among the arguments reaches the program as the host path it stands for.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (!platform::IsDrivePath(args[i])) continue;
    args[i] = platform::HostPathA(args[i]);
    if (args[i].empty()) return ERROR_FILE_NOT_FOUND;  // leads out of the root
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return ERROR_BAD_FORMAT;
  // Nobody waits for the program: a helper collects it when it ends.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return 33;
}
