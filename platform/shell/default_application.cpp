// The desktop's program for a kind of file: xdg-mime names a desktop entry, whose Exec line
// names the program.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/regular_file.h"
#include "platform/shell.h"
#include "platform/spawn.h"

namespace platform::shell {

namespace {

constexpr int kQueryMs = 5000;               // xdg-mime is a short script
constexpr std::size_t kMaxEntry = 64 << 10;  // a desktop entry is a few lines

bool IsExecutable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// What `xdg-mime query default <type>` prints, without its line end; empty on any failure.
std::string QueryDefault(const std::string& mimeType) {
  const std::string program = FindProgram("xdg-mime");
  if (program.empty()) return {};
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc =
      platform::SpawnProgram({program, "query", "default", mimeType}, &pid, {.actions = &actions});
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  if (rc == 0) {
    char buffer[512];
    struct pollfd p = {out[0], POLLIN, 0};
    while (text.size() < 4096 && ::poll(&p, 1, kQueryMs) > 0) {
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    // A query that has not ended by now is not waited for further.
    if (::waitpid(pid, nullptr, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  ::close(out[0]);
  const std::size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  return text;
}

// The text of a desktop entry with this id in the applications folders, in the desktop's search
// order (XDG_DATA_HOME, then XDG_DATA_DIRS); empty when none is found.
std::string ReadDesktopEntry(const std::string& id) {
  if (id.empty() || id.find('/') != std::string::npos || id[0] == '.') return {};
  std::vector<std::string> dirs;
  const char* home = std::getenv("XDG_DATA_HOME");
  if (home && *home == '/') {
    dirs.push_back(home);
  } else if (const char* h = std::getenv("HOME"); h && *h == '/') {
    dirs.push_back(std::string(h) + "/.local/share");
  }
  const char* data = std::getenv("XDG_DATA_DIRS");
  std::string list = data && *data ? data : "/usr/local/share:/usr/share";
  for (std::size_t pos = 0; pos <= list.size();) {
    std::size_t end = list.find(':', pos);
    if (end == std::string::npos) end = list.size();
    if (end > pos && list[pos] == '/') dirs.push_back(list.substr(pos, end - pos));
    pos = end + 1;
  }
  for (const std::string& dir : dirs) {
    const std::string file = dir + "/applications/" + id;
    // Only a regular file of entry size.
    const int fd = platform::OpenRegularFile(file, O_RDONLY);
    if (fd < 0) continue;
    struct stat st;
    std::string text;
    if (::fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) <= kMaxEntry) {
      text.resize(static_cast<std::size_t>(st.st_size));
      const ssize_t n = ::read(fd, text.data(), text.size());
      text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    ::close(fd);
    if (!text.empty()) return text;
  }
  return {};
}

// The program of the entry's Exec line when the rest of the line is only field codes (the
// files or addresses the program opens); empty otherwise, so that xdg-open, which knows the
// whole line, opens the file instead.
std::string ExecProgram(const std::string& entry) {
  bool inMain = false;
  std::size_t pos = 0;
  while (pos < entry.size()) {
    std::size_t end = entry.find('\n', pos);
    if (end == std::string::npos) end = entry.size();
    std::string line = entry.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      inMain = line == "[Desktop Entry]";
      continue;
    }
    if (!inMain || line.rfind("Exec", 0) != 0) continue;
    std::size_t eq = line.find('=');
    if (eq == std::string::npos || line.find_first_not_of(' ', 4) != eq) continue;
    std::vector<std::string> words;
    std::size_t w = eq + 1;
    while (w < line.size()) {
      while (w < line.size() && line[w] == ' ') ++w;
      if (w >= line.size()) break;
      if (line[w] == '"') return {};  // quoted words: left to xdg-open
      std::size_t e = line.find(' ', w);
      if (e == std::string::npos) e = line.size();
      words.push_back(line.substr(w, e - w));
      w = e;
    }
    if (words.empty()) return {};
    for (std::size_t i = 1; i < words.size(); ++i) {
      const std::string& word = words[i];
      if (word != "%f" && word != "%F" && word != "%u" && word != "%U") return {};
    }
    if (words[0].find('%') != std::string::npos || words[0].find('=') != std::string::npos)
      return {};
    return words[0];
  }
  return {};
}

}  // namespace

std::string FindProgram(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos)
    return name[0] == '/' && IsExecutable(name) ? name : std::string();
  const char* path = std::getenv("PATH");
  const std::string list = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  for (std::size_t pos = 0; pos <= list.size();) {
    std::size_t end = list.find(':', pos);
    if (end == std::string::npos) end = list.size();
    const std::string dir = list.substr(pos, end - pos);
    pos = end + 1;
    if (dir.empty() || dir[0] != '/') continue;  // only absolute folders name a program
    const std::string candidate = dir + "/" + name;
    if (IsExecutable(candidate)) return candidate;
  }
  return {};
}

std::string DefaultApplication(const std::string& mimeType) {
  const std::string program = FindProgram(ExecProgram(ReadDesktopEntry(QueryDefault(mimeType))));
  return program.empty() ? FindProgram("xdg-open") : program;
}

}  // namespace platform::shell
