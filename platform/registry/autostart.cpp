// Start at log-on the desktop's way: each value of a Run key is an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/<name>.desktop, written with the value and deleted with it.
#include "autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/command_line.h"
#include "platform/root.h"
#include "platform/utf8.h"

namespace platform::registry_detail {

namespace {

// The user's autostart folder (made 0700 when missing); empty when no home is known.
std::string AutostartFolder(bool create) {
  std::string config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    config = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    config = std::string(home) + "/.config";
  } else {
    return {};
  }
  const std::string folder = config + "/autostart";
  if (create) {
    ::mkdir(config.c_str(), 0700);
    ::mkdir(folder.c_str(), 0700);
  }
  return folder;
}

// The entry's file for a value name: one file in the folder, whatever the name holds.
std::string EntryFile(const std::u16string& valueName, bool create) {
  std::string name;
  for (char c : Utf8(valueName)) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F || (name.empty() && c == '.')) continue;
    name += c;
  }
  const std::string folder = AutostartFolder(create);
  if (name.empty() || folder.empty()) return {};
  return folder + "/" + name + ".desktop";
}

// One argument of an Exec line: quoted as desktop entries ask ('"', '`',
// '$' and '\' escaped inside the quotes, '%' doubled), then with the backslashes escaped once
// more for the string value the line is. False for a control character, which no Exec line
// can carry.
bool AppendQuoted(const std::string& arg, std::string* line) {
  std::string quoted = "\"";
  for (char c : arg) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  if (!line->empty()) *line += ' ';
  for (char c : quoted) {
    if (c == '\\') *line += '\\';
    *line += c;
  }
  return true;
}

}  // namespace

bool IsRunKey(const std::u16string& foldedPath) {
  return foldedPath == u"SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUN";
}

void WriteAutostart(const std::u16string& valueName, const std::u16string& commandLine) {
  std::vector<std::string> args = SplitCommandLine(Utf8(commandLine));
  if (args.empty()) return;
  // The program and every drive path among its arguments as the host paths they stand for.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0 && !IsDrivePath(args[i])) continue;
    args[i] = HostPath(args[i]);
    if (args[i].empty()) return;  // leads out of the root: nothing is started from there
  }
  if (args[0][0] != '/') return;  // only a program named by its path starts at log-on
  std::string exec;
  for (const std::string& arg : args)
    if (!AppendQuoted(arg, &exec)) return;
  std::string name;
  for (char c : Utf8(valueName))
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) name += c;

  const std::string file = EntryFile(valueName, true);
  if (file.empty()) return;
  const std::string text = "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec +
                           "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  // A new file beside the entry, renamed over it: a link in its place is replaced, not
  // followed.
  std::string temp = file + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!written || std::rename(temp.c_str(), file.c_str()) != 0) ::unlink(temp.c_str());
}

void RemoveAutostart(const std::u16string& valueName) {
  const std::string file = EntryFile(valueName, false);
  if (!file.empty()) ::unlink(file.c_str());
}

}  // namespace platform::registry_detail
