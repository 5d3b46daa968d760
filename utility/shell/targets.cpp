// Where a scan-to job's pages go: the target folder in the file manager (entry 0), a new
// e-mail with the pages attached (entry 1), the paint program with the first page (entry 2),
// an office document showing the pages or the entry's own program (later entries). Programs
// start through ShellExecuteA, one argument each, never through a shell.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "ansi_text.h"
#include "logo_form.h"
#include "settings_form.h"
#include "platform/root.h"
#include "platform/writer_temp.h"
#include "shown_path.h"
#include "text_ids.h"
#include "ui_texts.h"
#include "win/base.h"
#include "win/mapi.h"
#include "win/profile.h"
#include "win/registry.h"
#include "win/shellapi.h"

namespace mervo {

namespace {

constexpr int kShow = 5;
// The files a box names at most (then an ellipsis).
constexpr std::size_t kNamedFiles = 10;

bool Exists(const std::string& name) {
  return !name.empty() && GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The default value of an App Paths key, empty when the key does not open.
std::string AppPath(const char* program) {
  const std::string key =
      std::string("Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + program;
  HKEY handle = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
    return {};
  char value[MAX_PATH] = {};
  DWORD size = sizeof value - 1;
  DWORD type = 0;
  const bool ok = RegQueryValueExA(handle, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value),
                                   &size) == ERROR_SUCCESS;
  RegCloseKey(handle);
  return ok ? std::string(value) : std::string();
}

std::string FileNameOnly(const std::string& full) {
  const auto cut = full.find_last_of("\\/");
  return cut == std::string::npos ? full : full.substr(cut + 1);
}

// The general float-to-text conversion: up to 15 significant digits, "." as separator.
std::string FloatText(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", v);
  return text;
}

}  // namespace

void TMainForm::SendByMapi(const std::string& files, char separator) {
  if (logo_) logo_->FMailBusy = 1;
  char delimiter[] = {separator, '\0'};
  std::string list = files;
  char names[] = "";
  const ULONG sent = MAPISendDocuments(0, delimiter, list.data(), names, 0);
  if (logo_) {
    logo_->FConnectPending = 0;
    logo_->FMailBusy = 0;
  }
  if (sent == SUCCESS_SUCCESS || sent == MAPI_E_USER_ABORT) return;
  // No mail program took the message (none set up, or it failed): the person learns it, and
  // where the pages are.
  MessageBoxText box = ComposeDeviceMessage(DeviceCode{0}, TextId{text::kMailNotHandedOver}, false,
                                            MessageKind::Warning);
  std::vector<std::string> saved;
  for (std::size_t begin = 0; begin < files.size();) {
    const std::size_t end = std::min(files.find(separator, begin), files.size());
    if (end > begin) saved.push_back(files.substr(begin, end - begin));
    begin = end + 1;
  }
  if (!saved.empty()) {
    box.text.append("\n\n").append(LoadUiString(text::kPagesSavedAs));
    for (std::size_t i = 0; i < saved.size() && i < kNamedFiles; ++i)
      box.text.append("\n").append(ShownPath(saved[i]).toStdString());
    if (saved.size() > kNamedFiles) box.text.append("\n\u2026");
  }
  host_->Present(box);
}

void TMainForm::HandOffPages(const std::string& firstFile, bool single) {
  const int entry = FuncCombox->currentIndex();
  const std::string section = std::to_string(entry);
  if (entry == 0) {
    ShellExecuteA(nullptr, "explore", FTargetFolder.c_str(), nullptr, nullptr, kShow);
    return;
  }
  if (entry == 1) {
    std::vector<std::string> names;
    for (int i = 0; i < AttachList->count(); ++i)
      names.push_back(ToAnsi(AttachList->item(i)->text()));
    // ";" joins the names unless one holds it: then a character that none holds.
    char delimiter = ';';
    for (char candidate : {';', '|', '\x1F'}) {
      delimiter = candidate;
      if (std::none_of(names.begin(), names.end(), [&](const std::string& n) {
            return n.find(candidate) != std::string::npos;
          }))
        break;
    }
    std::string joined;
    for (std::size_t i = 0; i < names.size(); ++i)
      joined += (i ? std::string(1, delimiter) : "") + names[i];
    AttachList->clear();
    if (logo_) logo_->HideToTray();
    SendByMapi(joined, delimiter);
    return;
  }
  if (entry == 2) {
    FTargetFolder = ProgramIniString(section, "Path", "");
    char shortName[400] = {};
    GetShortPathNameA(firstFile.c_str(), shortName, sizeof shortName);
    if (!Exists(firstFile)) return;
    if (Exists(FTargetFolder)) {
      ShellExecuteA(nullptr, "open", FTargetFolder.c_str(), shortName, nullptr, kShow);
    } else if (const std::string paint = AppPath("mspaint.exe"); !paint.empty()) {
      ShellExecuteA(nullptr, "open", paint.c_str(), shortName, nullptr, kShow);
    } else {
      ShellExecuteA(nullptr, "explore", FTargetFolder.c_str(), shortName, nullptr, kShow);
    }
    return;
  }
  const int office = ProgramIniInt(section, "Office", -1);
  const int find = ProgramIniInt("Scrv", "Find", 1);
  if (office == -1) {
    FTargetFolder = ProgramIniString(section, "Path", "");
    if (!Exists(firstFile)) return;
    const bool documentApp = entry == 3 && find == 0;
    ShellExecuteA(nullptr, "open", FTargetFolder.c_str(), documentApp ? nullptr : firstFile.c_str(),
                  nullptr, kShow);
  } else if (office >= 0 && office <= 2) {
    InsertIntoOffice(office, single);
  }
}

void TMainForm::InsertIntoOffice(int kind, bool single) {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  static const char* const kExtensions[] = {".doc", ".xls", ".ppt"};
  const char* extension = kExtensions[kind];
  char stem[40];
  std::snprintf(stem, sizeof stem, "%u%02u%02u-%u%02u%02u", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond);
  const std::vector<std::string> header = {
      "<html>", "<head>", std::string("<title>") + "\xB7\x73\xBA\xF4\xAD\xB6\x31" + "</title>",
      "</head>"};
  const auto pageLines = [&](const std::string& file) {
    std::vector<std::string> lines = {"<body><p>"};
    IMGFILEINFO info{};
    if (ImgFileInfo(file.c_str(), &info) == IMG_SUCCESS && info.Width > 0 && info.Height > 0) {
      std::string w, h;
      if (kind == 0) {
        const float ratio = static_cast<float>(info.Height) / static_cast<float>(info.Width);
        w = "800";
        h = FloatText(800.0 * static_cast<double>(ratio));
      } else {
        w = std::to_string(info.Width);
        h = std::to_string(info.Height);
      }
      lines.push_back("<img border=0 src='" + FileNameOnly(file) + "' width=" + w + " height=" + h +
                      "></p>");
    }
    lines.push_back("</body>");
    return lines;
  };
  std::vector<std::string> files;
  for (int i = 0; i < AttachList->count(); ++i)
    files.push_back(ToAnsi(AttachList->item(i)->text()));
  std::vector<std::vector<std::string>> documents;
  if (!single) {
    std::vector<std::string> doc = header;
    for (const auto& f : files)
      for (auto& l : pageLines(f)) doc.push_back(l);
    doc.push_back("</html>");
    documents.push_back(doc);
    AttachList->clear();
  } else {
    for (const auto& f : files) {
      std::vector<std::string> doc = header;
      for (auto& l : pageLines(f)) doc.push_back(l);
      doc.push_back("</html>");
      documents.push_back(doc);
    }
  }
  std::string last;
  for (std::size_t i = 0; i < documents.size(); ++i) {
    Memo1->clear();
    std::string text;
    for (const auto& l : documents[i]) text += l + "\r\n";
    const std::string name =
        platform::JoinPath(FTargetFolder, stem + (single ? std::to_string(i) : "") + extension);
    // Written to a writer's temporary beside the document (platform/writer_temp.h) and renamed
    // over its name once whole and flushed; a document not written is neither named nor opened.
    const std::string path = platform::HostPathA(name);
    // What killed writers of the document left goes first.
    platform::RemoveDeadWriterTempsOf(path);
    platform::WriterTemp temp;
    if (!temp.Create(path)) continue;
    std::size_t put = 0;
    while (put < text.size()) {
      const ssize_t n = ::write(temp.Descriptor(), text.data() + put, text.size() - put);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      put += std::size_t(n);
    }
    if (put != text.size() || !temp.Replace(path) || !temp.Close()) continue;
    last = name;
  }
  if (Exists(last)) ShellExecuteA(nullptr, "open", last.c_str(), nullptr, nullptr, kShow);
}

void TMainForm::LaunchTargetApplication() {
  const int entry = FuncCombox->currentIndex();
  JobCalls.push_back("launch " + std::to_string(entry));
  const std::string section = std::to_string(entry);
  if (entry == 0) {
    ShellExecuteA(nullptr, "explore", "", nullptr, nullptr, kShow);
  } else if (entry == 1) {
    if (logo_) logo_->HideToTray();
    SendByMapi("");
  } else if (entry == 2) {
    char system[128] = {};
    GetSystemDirectoryA(system, sizeof system);
    const std::string paint = std::string(system) + "\\mspaint.exe";
    if (Exists(paint)) {
      ShellExecuteA(nullptr, "open", paint.c_str(), nullptr, system, kShow);
    } else if (const std::string app = AppPath("mspaint.exe"); !app.empty()) {
      ShellExecuteA(nullptr, "open", app.c_str(), nullptr, nullptr, kShow);
    } else if (const std::string slot = ProgramIniString(section, "Path", ""); Exists(slot)) {
      // Without Paint the slot holds the desktop's image program.
      ShellExecuteA(nullptr, "open", slot.c_str(), nullptr, nullptr, kShow);
    } else {
      ShellExecuteA(nullptr, "explore", paint.c_str(), nullptr, nullptr, kShow);
    }
  } else {
    const int office = ProgramIniInt(section, "Office", -1);
    static const char* const kPrograms[] = {"Winword.exe", "Excel.exe", "PowerPnt.exe"};
    if (office == -1) {
      ShellExecuteA(nullptr, "open", ProgramIniString(section, "Path", "").c_str(), nullptr,
                    nullptr, kShow);
    } else if (office >= 0 && office <= 2) {
      if (const std::string app = AppPath(kPrograms[office]); !app.empty())
        ShellExecuteA(nullptr, "open", app.c_str(), nullptr, nullptr, kShow);
    }
  }
}

}  // namespace mervo
