// ShellExecuteA and GetShortPathNameA over the launcher.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/regular_file.h"
#include "platform/root.h"
#include "platform/shell.h"
#include "platform/utf8.h"
#include "win/base.h"
#include "win/shellapi.h"

namespace {

HINSTANCE Answer(int code) {
  return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(code));
}

// What ShellExecute answers for a failure, with the matching last error.
HINSTANCE Failure(int code) {
  SetLastError(code == SE_ERR_NOASSOC ? DWORD(ERROR_NO_ASSOCIATION) : DWORD(code));
  return Answer(code);
}

int FailureFromErrno(int err) {
  switch (err) {
    case ENOENT:
      return SE_ERR_FNF;
    case ENOTDIR:
      return SE_ERR_PNF;
    case ENOMEM:
      return SE_ERR_OOM;
    case ENOEXEC:
      return ERROR_BAD_FORMAT;
    default:
      return SE_ERR_ACCESSDENIED;
  }
}

// A file name handed to another program as an argument never reads as one of its options.
std::string AsArgument(const std::string& hostPath) {
  return hostPath.empty() || hostPath[0] == '/' ? hostPath : "./" + hostPath;
}

// A program is an executable file the system can run: a binary or a script with its "#!" line.
// Anything else, executable bits or not (every file on some mounted disks has them), is a
// document.
bool IsProgram(const std::string& hostPath, const struct stat& st) {
  if (!S_ISREG(st.st_mode) || ::access(hostPath.c_str(), X_OK) != 0) return false;
  int fd = platform::OpenRegularFile(hostPath, O_RDONLY);
  if (fd < 0) return false;
  char head[4] = {};
  ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  return (n >= 2 && head[0] == '#' && head[1] == '!') || (n == 4 && std::memcmp(head,
                                                                                "\x7F"
                                                                                "ELF",
                                                                                4) == 0);
}

// Opens a document or folder with the desktop's opener.
HINSTANCE OpenWithDesktop(const std::string& hostPath) {
  platform::shell::LaunchResult r =
      platform::shell::Launch({"xdg-open", AsArgument(hostPath)}, std::string(), false);
  if (!r.started) return Failure(r.error == ENOENT ? SE_ERR_NOASSOC : FailureFromErrno(r.error));
  return Answer(42);
}

// ShellExecute with names in UTF-8, as host names are.
HINSTANCE Execute(LPCSTR operation, LPCSTR file, LPCSTR parameters, LPCSTR directory) {
  const bool explore = operation && strcasecmp(operation, "explore") == 0;
  if (operation && *operation && !explore && strcasecmp(operation, "open") != 0)
    return Failure(SE_ERR_NOASSOC);
  if (!file || !*file) {
    if (!explore) return Failure(SE_ERR_FNF);
    const char* home = std::getenv("HOME");
    return OpenWithDesktop(home && *home ? home : "/");
  }
  const std::string path = platform::HostPath(file);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Failure(FailureFromErrno(errno));
  if (S_ISDIR(st.st_mode)) return OpenWithDesktop(path);
  if (explore) return Failure(SE_ERR_FNF);  // not a folder
  if (!IsProgram(path, st)) return OpenWithDesktop(path);

  std::vector<std::string> argv = {path};
  if (parameters && *parameters) {
    // A drive path reaches the program as the host path it stands for.
    std::string argument = parameters;
    if (platform::IsDrivePath(argument)) {
      argument = platform::HostPath(argument);
      if (argument.empty()) return Failure(SE_ERR_ACCESSDENIED);  // leads out of the root
    }
    argv.push_back(argument);
  }
  std::string folder;
  if (directory && *directory) {
    folder = platform::HostPath(directory);
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Failure(SE_ERR_PNF);
  }
  platform::shell::LaunchResult r = platform::shell::Launch(argv, folder, false);
  if (!r.started) return Failure(FailureFromErrno(r.error));
  return Answer(42);
}

}  // namespace

HINSTANCE ShellExecuteA(HWND owner, LPCSTR operation, LPCSTR file, LPCSTR parameters,
                        LPCSTR directory, INT show) {
  (void)owner;
  (void)show;
  // The names are in the ANSI code page.
  const auto utf8 = [](LPCSTR text) {
    return text ? std::optional<std::string>(platform::Utf8FromAnsi(text)) : std::nullopt;
  };
  const auto f = utf8(file), p = utf8(parameters), d = utf8(directory);
  return Execute(operation, f ? f->c_str() : nullptr, p ? p->c_str() : nullptr,
                 d ? d->c_str() : nullptr);
}

namespace {

std::string Utf8(LPCWSTR text) {
  if (!text) return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(size - 1));
  return out;
}

bool IsWebAddress(const std::string& file) {
  return strncasecmp(file.c_str(), "http://", 7) == 0 ||
         strncasecmp(file.c_str(), "https://", 8) == 0;
}

}  // namespace

HINSTANCE ShellExecuteW(HWND owner, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters,
                        LPCWSTR directory, INT show) {
  const std::string verb = Utf8(operation);
  const std::string target = Utf8(file);
  if ((verb.empty() || strcasecmp(verb.c_str(), "open") == 0) && IsWebAddress(target)) {
    platform::shell::LaunchResult r =
        platform::shell::Launch({"xdg-open", target}, std::string(), false);
    if (!r.started) return Failure(r.error == ENOENT ? SE_ERR_NOASSOC : FailureFromErrno(r.error));
    return Answer(42);
  }
  const std::string args = Utf8(parameters);
  const std::string folder = Utf8(directory);
  (void)owner;
  (void)show;
  return Execute(operation ? verb.c_str() : nullptr, file ? target.c_str() : nullptr,
                 parameters ? args.c_str() : nullptr, directory ? folder.c_str() : nullptr);
}

DWORD GetShortPathNameA(LPCSTR longPath, LPSTR shortPath, DWORD size) {
  if (!longPath) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string path = platform::HostPathA(longPath);
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) {
    SetLastError(errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND);
    return 0;
  }
  const std::size_t length = std::strlen(longPath);
  if (!shortPath || size <= length) return DWORD(length + 1);
  std::memmove(shortPath, longPath, length + 1);
  return DWORD(length);
}
