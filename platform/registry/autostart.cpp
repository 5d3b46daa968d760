// Start at log-on the desktop's way: each string value of a Run key is an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/mfp-<hive>-<name>.desktop, written with the value and deleted with
// it, or when the value stops naming a program to start.
#include "autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/regular_file.h"
#include "platform/root.h"
#include "platform/utf8.h"
#include "platform/writer_temp.h"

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

// The entry's file for a value of the machine's or the user's Run key: one file in the folder
// per value, whatever the name holds. The name is folded as the registry folds it (one value,
// one entry, whatever case it is given in); letters, digits, '-' and '_' stay, every other unit
// becomes %XXXX. A name too long for a file is cut and carries a hash of the whole. The
// prefix keeps the entries apart from the desktop's own and the two hives' apart from each
// other.
std::string EntryFile(bool machine, const std::u16string& foldedName, bool create) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string name = machine ? "mfp-HKLM-" : "mfp-HKCU-";
  const std::size_t start = name.size();
  for (char16_t c : foldedName) {
    if ((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
        c == u'-' || c == u'_') {
      name += static_cast<char>(c);
    } else {
      name += '%';
      for (int shift = 12; shift >= 0; shift -= 4) name += kHex[(c >> shift) & 0xf];
    }
  }
  constexpr std::size_t kLongest = 200;  // below NAME_MAX with ".desktop" and the temporary's tail
  if (name.size() > kLongest) {
    std::uint64_t hash = 14695981039346656037u;  // FNV-1a over the name's units
    for (char16_t c : foldedName) {
      hash = (hash ^ (c & 0xff)) * 1099511628211u;
      hash = (hash ^ (c >> 8)) * 1099511628211u;
    }
    name.resize(kLongest - 17);
    while (name.size() > start && name.find('%', name.size() - 4) != std::string::npos)
      name.pop_back();  // no escape cut in half
    name += '~';
    for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(hash >> shift) & 0xf];
  }
  const std::string folder = AutostartFolder(create);
  if (folder.empty()) return {};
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

// Writes the entry; false when the value names no program to start or the entry cannot be
// written.
bool WriteEntry(bool machine, const std::u16string& valueName, const std::u16string& foldedName,
                const std::u16string& commandLine) {
  std::vector<std::string> args = SplitCommandLine(Utf8(commandLine));
  if (args.empty()) return false;
  // The program and every drive path among its arguments as the host paths they stand for.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0 && !IsDrivePath(args[i])) continue;
    args[i] = HostPath(args[i]);
    if (args[i].empty()) return false;  // leads out of the root: nothing is started from there
  }
  if (args[0][0] != '/') return false;  // only a program named by its path starts at log-on
  std::string exec;
  for (const std::string& arg : args)
    if (!AppendQuoted(arg, &exec)) return false;
  std::string name;
  for (char c : Utf8(valueName)) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) continue;
    if (c == '\\') name += '\\';  // a string value's escape
    name += c;
  }
  if (name.empty()) return false;  // the key's unnamed value names no entry

  const std::string file = EntryFile(machine, foldedName, true);
  if (file.empty()) return false;
  const std::string text = "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec +
                           "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  // A writer's temporary beside the entry, flushed and renamed over it (a link in its place is
  // replaced, not followed); one that fails goes with `temp`.
  platform::WriterTemp temp;
  if (!temp.Create(file)) return false;
  return platform::WriteAll(temp.Descriptor(), text.data(), text.size()) == 0 &&
         temp.Replace(file) && temp.Close();
}

}  // namespace

bool IsRunKey(const std::u16string& foldedPath) {
  return foldedPath == u"SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUN";
}

void WriteAutostart(bool machine, const std::u16string& valueName, const std::u16string& foldedName,
                    const std::u16string& commandLine) {
  // Whatever the value says now, the entry no longer starts what it started: an entry that
  // cannot be written in its place is removed.
  if (!WriteEntry(machine, valueName, foldedName, commandLine))
    RemoveAutostart(machine, foldedName);
}

void RemoveAutostart(bool machine, const std::u16string& foldedName) {
  const std::string file = EntryFile(machine, foldedName, false);
  if (!file.empty()) ::unlink(file.c_str());
}

}  // namespace platform::registry_detail
