#include "app_list.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <type_traits>
#include <utility>

#include "platform/profile.h"
#include "platform/root.h"
#include "platform/shell.h"
#include "platform/utf8.h"
#include "win/base.h"
#include "win/profile.h"
#include "win/registry.h"
#include "win/shellapi.h"

namespace mervo {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAppPaths = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
constexpr int kCopyLayouts[] = {1, 2, 4};

// One ini file, key by key.
class Ini {
 public:
  explicit Ini(std::string path) : path_(std::move(path)) {}
  // The whole value, however long.
  std::string Text(const std::string& section, const std::string& key,
                   const std::string& fallback = "") const {
    std::vector<char> buffer(1024);
    for (;;) {
      const DWORD n =
          GetPrivateProfileStringA(section.c_str(), key.c_str(), fallback.c_str(), buffer.data(),
                                   static_cast<DWORD>(buffer.size()), path_.c_str());
      if (n + 1 < buffer.size()) return std::string(buffer.data(), n);
      buffer.resize(buffer.size() * 2);
    }
  }
  std::optional<std::string> Find(const std::string& section, const std::string& key) const {
    // Two different fallbacks tell a missing key from a stored one.
    const std::string a = Text(section, key, "\x01");
    if (a != "\x01") return a;
    const std::string b = Text(section, key, "\x02");
    if (b != "\x02") return b;
    return std::nullopt;
  }
  int Int(const std::string& section, const std::string& key, int fallback) const {
    return static_cast<int>(
        GetPrivateProfileIntA(section.c_str(), key.c_str(), fallback, path_.c_str()));
  }
  void Write(const std::string& section, const std::string& key, const std::string& value) const {
    WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), path_.c_str());
  }
  void Write(const std::string& section, const std::string& key, int value) const {
    Write(section, key, std::to_string(value));
  }
  void Remove(const std::string& section, const std::string& key) const {
    WritePrivateProfileStringA(section.c_str(), key.c_str(), nullptr, path_.c_str());
  }
  void RemoveSection(const std::string& section) const {
    WritePrivateProfileStringA(section.c_str(), nullptr, nullptr, path_.c_str());
  }
  // Every key of a section with its value, in file order.
  std::vector<std::pair<std::string, std::string>> Section(const std::string& section) const {
    std::vector<char> buffer(32768);
    const DWORD n = GetPrivateProfileSectionA(section.c_str(), buffer.data(),
                                              static_cast<DWORD>(buffer.size()), path_.c_str());
    std::vector<std::pair<std::string, std::string>> pairs;
    for (DWORD at = 0; at < n && buffer[at] != '\0';) {
      const std::string line(&buffer[at]);
      at += static_cast<DWORD>(line.size() + 1);
      const auto eq = line.find('=');
      if (eq == std::string::npos || eq == 0) continue;
      pairs.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    return pairs;
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Runs `write` on this process's own copy of the ini (an empty one with `fresh`) under the
// ini's writers' lock, and renames the copy over the ini at the end (platform/profile.h):
// what `write` reads of the copy, or of the ini itself, no other process changes meanwhile.
// `write` answers whether to keep the copy (a void `write` always keeps it); one that answers
// false sets the last error it means: ERROR_SUCCESS when there is nothing to change, which
// answers true. False, with the ini as it was and the last error set, when the change was
// refused: a write to the copy that failed refuses the whole change, whatever `write` made of
// it.
template <class Write>
bool Rewrite(const std::string& ini, bool fresh, Write&& write) {
  const bool renamed =
      platform::RewriteProfile(platform::HostPath(ini), fresh, [&](const std::string& copy) {
        if constexpr (std::is_void_v<decltype(write(Ini(copy)))>) {
          write(Ini(copy));
          return true;
        } else {
          return static_cast<bool>(write(Ini(copy)));
        }
      });
  return renamed || GetLastError() == ERROR_SUCCESS;
}

std::string Section(int n) {
  return std::to_string(n);
}

// Whether entry `row` is still the entry the caller showed: its caption is `caption` (any
// entry when none is given). Another process may have deleted or moved entries since.
bool RowHolds(const Ini& file, int row, const std::optional<std::string>& caption) {
  return !caption || CaptionOf(file.Text(Section(row), "FName")) == *caption;
}

bool IsFile(const std::string& windowsPath) {
  if (windowsPath.empty()) return false;
  const DWORD attributes = GetFileAttributesA(windowsPath.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A value of an opened key; nullopt when the key does not open, "" when the value is missing.
std::optional<std::string> RegistryText(HKEY root, const std::string& subKey, const char* value) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  char data[1024] = {};
  DWORD size = sizeof data - 1;
  DWORD type = 0;
  std::string text;
  if (RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<LPBYTE>(data), &size) ==
          ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ)) {
    data[std::min<DWORD>(size, sizeof data - 1)] = '\0';
    text = data;
  }
  RegCloseKey(key);
  return text;
}

// The path of a program's App Paths key when the key opens; nullopt when it does not.
std::optional<std::string> AppPath(const char* program) {
  return RegistryText(HKEY_LOCAL_MACHINE, std::string(kAppPaths) + program, nullptr);
}

// The document application's program file in its folder `AppPath`, in the folder's own form
// (a drive path, or a host path a setup program wrote); "\\Ovalpane.exe" without a folder.
std::string DocumentProgram(const std::string& appPath) {
  return appPath.empty() ? "\\Ovalpane.exe" : platform::JoinPath(appPath, "Ovalpane.exe");
}

void WriteEntryKeys(const Ini& ini, int n, const AppEntry& e) {
  const std::string s = Section(n);
  ini.RemoveSection(s);
  ini.Write(s, "FName", e.caption + "|" + std::to_string(n));
  ini.Write(s, "DName", e.dName);
  ini.Write(s, "Name", e.name);
  ini.Write(s, "Path", e.path);
  ini.Write(s, "Office", e.office);
  ini.Write(s, "Format", e.format);
  if (!e.apName.empty()) ini.Write(s, "ApName", e.apName);
}

void WriteTargetKeys(const Ini& ini, const std::string& dName, const TargetSettings& t) {
  ini.Write(dName, "FilePath", t.filePath);
  ini.Write(dName, "File Format", t.fileFormat);
  ini.Write(dName, "File", t.file);
  ini.Write(dName, "ImageType", t.imageType);
  ini.Write(dName, "Resolution", t.resolution);
  ini.Write(dName, "ScanSize", t.scanSize);
  ini.Write(dName, "Brightness", t.brightness);
  ini.Write(dName, "Contrast", t.contrast);
  ini.Write(dName, "Single", t.single);
}

// Moves every key of entry section `from` to section `to` (rewritten whole), renumbering FName.
void MoveEntrySection(const Ini& ini, int from, int to) {
  const auto pairs = ini.Section(Section(from));
  const std::string s = Section(to);
  ini.RemoveSection(s);
  for (const auto& [key, value] : pairs) {
    if (key == "FName") {
      ini.Write(s, key, CaptionOf(value) + "|" + std::to_string(to));
    } else {
      ini.Write(s, key, value);
    }
  }
}

void BuildDefaults(const Ini& ini, const AppListSetup& setup) {
  // 1. The folders.
  std::string scanFolder;
  if (setup.ntFamily) {
    char documents[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathA(nullptr, documents, CSIDL_PERSONAL, TRUE)) documents[0] = '\0';
    scanFolder = std::string(documents[0] ? documents : "c:") + "\\" + setup.productName;
  } else {
    scanFolder = "c:\\" + setup.productName;
  }
  CreateDirectoryA(scanFolder.c_str(), nullptr);
  const std::string paintFolder = "c:\\" + setup.productName;
  CreateDirectoryA(paintFolder.c_str(), nullptr);

  // 2. and 3. The entries that are present, in table order.
  int n = 0;
  auto put = [&](const std::string& caption, const std::string& name,
                 const std::optional<std::string>& path, int office, int format,
                 const std::string& filePath, int fileFormat, int file) {
    const std::string s = Section(n);
    ini.Write(s, "FName", caption + "|" + std::to_string(n));
    ini.Write(s, "DName", caption);
    ini.Write(s, "Name", name);
    ini.Write(s, "Office", office);
    if (path) ini.Write(s, "Path", *path);
    ini.Write(s, "Format", format);
    if (caption == "Acrobat") ini.Write(s, "ApName", "Acrobat");
    ini.Write(caption, "FilePath", filePath);
    ini.Write(caption, "File Format", fileFormat);
    ini.Write(caption, "File", file);
    ++n;
  };
  // A program named by one App Paths key, or by the second only when the first does not open.
  auto installed = [](const char* first, const char* second) -> std::optional<std::string> {
    std::optional<std::string> path = AppPath(first);
    if (!path && second) path = AppPath(second);
    if (path && IsFile(*path)) return path;
    return std::nullopt;
  };

  put("To File", setup.toFileName, std::nullopt, -1, 1, scanFolder, 0, 0);
  put("Email", "Outlook Express", std::nullopt, -1, 1, scanFolder, 0, 0);
  std::optional<std::string> paint;
  char system[MAX_PATH] = {};
  if (GetSystemDirectoryA(system, sizeof system) > 0 &&
      IsFile(std::string(system) + "\\mspaint.exe")) {
    paint = std::string(system) + "\\mspaint.exe";
  } else {
    paint = installed("mspaint.exe", nullptr);
  }
  if (!paint) {
    // No Paint here: the desktop's program for scanned pages takes its slot, with its rules.
    // The ini keeps it in the ANSI code page as every value; a program whose path has no form
    // there is left out, as a missing Paint is.
    const std::string desktop = platform::shell::DefaultApplication("image/tiff");
    if (!desktop.empty()) paint = platform::AnsiFromUtf8(platform::WindowsPath(desktop));
    if (paint && paint->empty()) paint.reset();
  }
  if (paint) put("Paint", "Microsoft Paint", paint, -1, -1, paintFolder, 1, 1);
  const std::optional<std::string> appPath =
      RegistryText(HKEY_LOCAL_MACHINE, kDocumentAppKey, "AppPath");
  ini.Write("Scrv", "Find", appPath ? 0 : 1);
  if (appPath) {
    const std::string folder =
        RegistryText(HKEY_CURRENT_USER, kDocumentAppKey, "Folder").value_or("");
    put(kDocumentAppCaption, kDocumentAppCaption, DocumentProgram(*appPath), -1, 1, folder, 2, 2);
  }
  if (auto p = installed("kodakimg.exe", nullptr))
    put("Imaging", "Kodak Imaging", p, -1, -1, scanFolder, 1, 2);
  if (auto p = installed("AcroRd32.exe", "Acrobat.exe"))
    put("Acrobat", "Acrobat Reader", p, -1, 0, scanFolder, 0, 0);
  if (auto p = installed("Photoshop.exe", "Photoshp.exe"))
    put("Photoshp", "Adobe Photoshop", p, -1, 1, scanFolder, 2, 2);
  if (auto p = installed("Winword.exe", nullptr))
    put("Word", "Microsoft Word", p, 0, -1, scanFolder, 1, 2);
  if (auto p = installed("Excel.exe", nullptr))
    put("Excel", "Microsoft Excel", p, 1, -1, scanFolder, 1, 2);
  if (auto p = installed("PowerPnt.exe", nullptr))
    put("PPoint", "Microsoft PowerPoint", p, 2, -1, scanFolder, 1, 2);

  // 4. Fax.
  ini.Write("Fax", "Path", scanFolder);
  ini.Write("Fax", "Format", 0);
  ini.Write("Fax", "FileOption", 1);
  ini.Write("Fax", "Custom", "KZFax");
  CreateDirectoryA(platform::JoinPath(scanFolder, "Faxout").c_str(), nullptr);
  CreateDirectoryA(platform::JoinPath(scanFolder, "Faxin").c_str(), nullptr);
  ini.Write("Fax", "ShowMsg", 1);

  // 5. and 6.
  ini.Write("ApInfo", "ApNumber", n);
  ini.Write("ApInfo", "DefaultNumber", n);
  ini.Write("copy", "1", 0);
  ini.Write("copy", "2", 0);
  ini.Write("copy", "4", 0);
  ini.Write("copy", "Density", 3);
  ini.Write("copy", "Path", "");
  for (int style = 0; style < 3; ++style) {
    for (int layout : kCopyLayouts) {
      const std::string s = "copy" + std::to_string(layout) + std::to_string(style);
      ini.Write(s, "CopyPage", 1);
      ini.Write(s, "Scale", 100);
      ini.Write(s, "ImageType", 1);
      ini.Write(s, "Collate", 0);
      ini.Write(s, "Resolution", 0);
      ini.Write(s, "ScanSize", 0);
      ini.Write(s, "Brightness", 0);
      ini.Write(s, "Contrast", 0);
    }
  }
}

int ClampedApNumber(const Ini& ini) {
  return std::clamp(ini.Int("ApInfo", "ApNumber", 3), 0, kMaxAppEntries);
}

void RegisterDocument(const Ini& ini) {
  const int n = ClampedApNumber(ini);
  const std::optional<std::string> appPath =
      RegistryText(HKEY_LOCAL_MACHINE, kDocumentAppKey, "AppPath");
  // A full list cannot take it: the search goes on at the next start.
  if (!appPath || n >= kMaxAppEntries) {
    ini.Write("Scrv", "Find", 1);
    return;
  }
  ini.Write("Scrv", "Find", 0);
  // On a list shorter than three the document application is appended, leaving no gap.
  const int at = std::min(n, 3);
  for (int k = n; k > at; --k) MoveEntrySection(ini, k - 1, k);
  AppEntry document;
  document.caption = document.dName = document.name = kDocumentAppCaption;
  document.path = DocumentProgram(*appPath);
  document.office = -1;
  document.format = 1;
  WriteEntryKeys(ini, at, document);
  ini.Write(kDocumentAppCaption, "FilePath",
            RegistryText(HKEY_CURRENT_USER, kDocumentAppKey, "Folder").value_or(""));
  ini.Write(kDocumentAppCaption, "File Format", 2);
  ini.Write(kDocumentAppCaption, "File", 2);
  ini.Write("ApInfo", "ApNumber", n + 1);
  ini.Write("ApInfo", "DefaultNumber", ini.Int("ApInfo", "DefaultNumber", 3) + 1);
  for (const char* key : {"4", "5", "6"}) {
    const int v = ini.Int("BtnNo", key, 0);
    if (v > at) ini.Write("BtnNo", key, v + 1);
  }
}

// The rebuild of UpdateAppList: the old list read from `old`, the new one written to `file`.
void UpdateFrom(const Ini& old, const Ini& file, const AppListSetup& setup,
                const std::string& userName) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Saved {
    Pairs entry;
    Pairs target;
    std::string caption;
    std::optional<std::string> path;
  };
  const int n0 = ClampedApNumber(old);
  const int d = std::clamp(old.Int("ApInfo", "DefaultNumber", 3), 2, std::max(2, n0));
  std::vector<Saved> saved(static_cast<std::size_t>(n0));
  for (int i = 0; i < n0; ++i) {
    Saved& s = saved[static_cast<std::size_t>(i)];
    s.entry = old.Section(Section(i));
    const auto dName = old.Find(Section(i), "DName");
    s.caption = dName ? *dName : CaptionOf(old.Text(Section(i), "FName"));
    if (!s.caption.empty()) s.target = old.Section(s.caption);
    s.path = old.Find(Section(i), "Path");
  }
  std::map<std::string, Pairs> carried;
  for (const char* section : {"Fax", "copy"}) carried[section] = old.Section(section);
  for (int style = 0; style < 3; ++style) {
    for (int layout : kCopyLayouts) {
      const std::string s = "copy" + std::to_string(layout) + std::to_string(style);
      carried[s] = old.Section(s);
    }
  }
  std::vector<std::optional<int>> buttons;
  for (int key = 1; key <= 7; ++key) {
    const auto stored = old.Find("BtnNo", std::to_string(key));
    buttons.push_back(stored ? std::optional<int>(old.Int("BtnNo", std::to_string(key), 0))
                             : std::nullopt);
  }

  BuildDefaults(file, setup);
  if (file.Int("Scrv", "Find", 1) != 0) RegisterDocument(file);
  const int n1 = ClampedApNumber(file);
  std::vector<int> newIndex(static_cast<std::size_t>(n0), -1);
  auto put = [&](const Saved& s, int e) {
    const std::string section = Section(e);
    for (const auto& [key, value] : s.entry) {
      if (key == "FName") continue;
      file.Write(section, key, value);
    }
    file.Write(section, "FName", s.caption + "|" + std::to_string(e));
    // A target section named like one of the file's own sections is not carried.
    if (IsReservedLcdName(s.caption)) return;
    for (const auto& [key, value] : s.target) file.Write(s.caption, key, value);
  };
  for (int e = 0; e < n1; ++e) {
    if (e < 2) {
      if (e < n0) {
        put(saved[static_cast<std::size_t>(e)], e);
        newIndex[static_cast<std::size_t>(e)] = e;
      }
      continue;
    }
    const std::string path = file.Text(Section(e), "Path");
    for (int j = 2; j < n0; ++j) {
      const Saved& s = saved[static_cast<std::size_t>(j)];
      if (newIndex[static_cast<std::size_t>(j)] < 0 && s.path && *s.path == path) {
        put(s, e);
        newIndex[static_cast<std::size_t>(j)] = e;
        break;
      }
    }
  }
  int n = n1;
  for (int j = d; j < n0 && n < kMaxAppEntries; ++j) {
    const Saved& s = saved[static_cast<std::size_t>(j)];
    if (newIndex[static_cast<std::size_t>(j)] >= 0 || !s.path || !IsFile(*s.path)) continue;
    file.RemoveSection(Section(n));
    put(s, n);
    newIndex[static_cast<std::size_t>(j)] = n;
    ++n;
  }
  for (int key = 1; key <= 7; ++key) {
    const auto& v = buttons[static_cast<std::size_t>(key - 1)];
    if (!v) continue;
    const int moved = *v >= 0 && *v < n0 ? newIndex[static_cast<std::size_t>(*v)] : -1;
    file.Write("BtnNo", std::to_string(key), std::max(moved, 0));
  }
  for (const auto& [section, pairs] : carried) {
    for (const auto& [key, value] : pairs) file.Write(section, key, value);
  }
  file.Write("ApInfo", "ApNumber", n);
  file.Write("Name", "UserName", userName);
}

}  // namespace

std::string CaptionOf(const std::string& fname) {
  return fname.substr(0, fname.find('|'));
}

int ReadApNumber(const std::string& ini) {
  return ClampedApNumber(Ini(ini));
}

int ReadDefaultNumber(const std::string& ini) {
  const Ini file(ini);
  return std::clamp(file.Int("ApInfo", "DefaultNumber", 3), 0, ClampedApNumber(file));
}

AppEntry ReadAppEntry(const std::string& ini, int n) {
  const Ini file(ini);
  const std::string s = Section(n);
  AppEntry e;
  e.caption = CaptionOf(file.Text(s, "FName"));
  e.dName = file.Text(s, "DName");
  e.name = file.Text(s, "Name");
  e.path = file.Text(s, "Path");
  e.office = file.Int(s, "Office", -1);
  e.format = file.Int(s, "Format", -1);
  e.apName = file.Text(s, "ApName");
  return e;
}

TargetSettings ReadTargetSettings(const std::string& ini, const std::string& dName) {
  const Ini file(ini);
  TargetSettings t;
  t.filePath = file.Text(dName, "FilePath");
  t.fileFormat = file.Int(dName, "File Format", 0);
  t.file = file.Int(dName, "File", 0);
  t.imageType = file.Int(dName, "ImageType", dName == "Acrobat" ? 2 : 0);
  t.resolution = file.Int(dName, "Resolution", 2);
  t.scanSize = file.Int(dName, "ScanSize", 0);
  t.brightness = file.Int(dName, "Brightness", 0);
  t.contrast = file.Int(dName, "Contrast", 0);
  t.single = file.Int(dName, "Single", 0);
  return t;
}

bool BuildDefaultAppList(const std::string& ini, const AppListSetup& setup) {
  return Rewrite(ini, false, [&](const Ini& file) { BuildDefaults(file, setup); });
}

bool RebuildAppList(const std::string& ini, const AppListSetup& setup,
                    const std::string& userName) {
  return Rewrite(ini, true, [&](const Ini& file) {
    BuildDefaults(file, setup);
    file.Write("Name", "UserName", userName);
  });
}

bool RegisterDocumentApp(const std::string& ini) {
  // Once: a process that finds the application already put in by another leaves the list.
  return Rewrite(ini, false, [](const Ini& file) {
    if (file.Int("Scrv", "Find", 1) == 0) {
      SetLastError(ERROR_SUCCESS);
      return false;
    }
    RegisterDocument(file);
    return true;
  });
}

bool RebuildOtherUsersAppList(const std::string& ini, const AppListSetup& setup,
                              const std::string& userName) {
  // Decided under the lock: a list another process made for this user meanwhile is kept.
  return Rewrite(ini, true, [&](const Ini& file) {
    if (Ini(ini).Text("Name", "UserName") == userName) {
      SetLastError(ERROR_SUCCESS);
      return false;
    }
    BuildDefaults(file, setup);
    file.Write("Name", "UserName", userName);
    return true;
  });
}

bool IsReservedLcdName(const std::string& caption) {
  if (caption.find('|') != std::string::npos) return true;
  std::string lower;
  for (char c : caption) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Section names are matched without the blanks around them.
  const auto first = lower.find_first_not_of(" \t");
  if (first == std::string::npos) return false;
  lower = lower.substr(first, lower.find_last_not_of(" \t") - first + 1);
  // A copy section: its ImageType, Resolution, ScanSize, Brightness and Contrast are the
  // target keys too.
  for (int layout : kCopyLayouts) {
    for (int style = 0; style < 3; ++style) {
      if (lower == "copy" + std::to_string(layout) + std::to_string(style)) return true;
    }
  }
  // An entry's own section: deleting or rebuilding entries moves and removes it whole.
  for (int n = 0; n < kMaxAppEntries; ++n) {
    if (lower == std::to_string(n)) return true;
  }
  return false;
}

bool WriteAppEntry(const std::string& ini, int n, const AppEntry& entry,
                   const TargetSettings& target, const std::optional<std::string>& caption) {
  return Rewrite(ini, false, [&](const Ini& file) {
    if (!RowHolds(file, n, caption)) {
      SetLastError(kListChanged);
      return false;
    }
    WriteEntryKeys(file, n, entry);
    WriteTargetKeys(file, entry.dName, target);
    return true;
  });
}

int AddAppEntry(const std::string& ini, const AppEntry& entry, const TargetSettings& target) {
  int n = -1;
  const bool added = Rewrite(ini, false, [&](const Ini& file) {
    n = ClampedApNumber(file);
    if (n >= kMaxAddedAppEntries) {
      SetLastError(kListChanged);
      return false;
    }
    WriteEntryKeys(file, n, entry);
    WriteTargetKeys(file, entry.dName, target);
    file.Write("ApInfo", "ApNumber", n + 1);
    return true;
  });
  return added ? n : -1;
}

bool CanDeleteAppEntry(const std::string& ini, int row) {
  return row > 2 && row >= ReadDefaultNumber(ini) && row < ReadApNumber(ini);
}

bool DeleteAppEntry(const std::string& ini, int i, const std::optional<std::string>& caption) {
  return Rewrite(ini, false, [&](const Ini& file) {
    if (!CanDeleteAppEntry(file.Path(), i) || !RowHolds(file, i, caption)) {
      SetLastError(kListChanged);
      return false;
    }
    const int n = ClampedApNumber(file);
    for (int k = i; k < n - 1; ++k) MoveEntrySection(file, k + 1, k);
    file.RemoveSection(Section(n - 1));
    file.Write("ApInfo", "ApNumber", n - 1);
    for (const char* key : {"4", "5", "6"}) {
      const auto stored = file.Find("BtnNo", key);
      if (!stored) continue;
      const int v = file.Int("BtnNo", key, 0);
      // A button on the deleted last entry falls back to entry 0.
      if (v > i) {
        file.Write("BtnNo", key, v - 1);
      } else if (v == i && i == n - 1) {
        file.Write("BtnNo", key, 0);
      }
    }
    return true;
  });
}

bool UpdateAppList(const std::string& ini, const AppListSetup& setup, const std::string& userName) {
  // The old list is read under the same lock that the fresh one is written under.
  return Rewrite(ini, true, [&](const Ini& file) { UpdateFrom(Ini(ini), file, setup, userName); });
}

}  // namespace mervo
