/*
 * Loads numbered UI texts from rc.ini and builds the message box for a device code or a text
 * number. ProgramFolder decides where rc.ini is found, and SetProgramFolder can set that folder
 * under a mutex. A device code found in the table gets its own text and prefix flag. Any other
 * code takes its text from the data-source ini that DSLOC names. All texts are converted from the
 * ANSI code page to UTF-8.
 */
#include "ui_texts.h"

#include <mutex>
#include <string_view>

#include "twain_key.h"
#include "win/base.h"
#include "win/profile.h"
#include "win/registry.h"
#include "text_ids.h"

namespace mervo {

namespace {

// Guards gFolder, which SetProgramFolder and ProgramFolder may touch from different threads.
std::mutex gFolderMutex;
std::string gFolder;

struct CodeText {
  std::uint8_t code;
  int text;
  // Whether the text is preceded by "<kErrorCode text>:<code> ".
  bool prefix;
};
// Device codes with a text of their own.
constexpr CodeText kCodeTexts[] = {
    {107, text::kNoConversionToolFound, true},
    {123, text::kScannerNotStarted, true},
    {129, text::kScannerNotStarted, false},
    {150, text::kDriverBusy, true},
    {151, text::kParameterError, true},
    {152, text::kMemoryAllocationFailed, true},
    {155, text::kScannerConnectionFailed, true},
    {157, text::kImageReadError, true},
    {159, text::kCancelledByUser, false},
    {162, text::kScannerBusy, false},
    {172, text::kScannerInitialising, true},
    {173, text::kScannerInitialising, true},
    {174, text::kDriverInitialisationError, true},
    {175, text::kDriverInitialisationError, true},
    {177, text::kDriverInitialisationError2, true},
    {179, text::kScannerLockError, true},
    {200, text::kFixedPatternDataNotFound, true},
    {222, text::kSystemError, true},
    {250, text::kSystemError, true},
    {251, text::kSystemError, true},
};

// Converts through UTF-16, asking each API for the length first and then filling a buffer of that
// size.
std::string ToUtf8(const std::string& ansi) {
  if (ansi.empty()) return ansi;
  const int n =
      MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
  if (n <= 0) return {};
  std::u16string wide(static_cast<std::size_t>(n), u'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), wide.data(), n);
  const int m = WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(m), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, out.data(), m, nullptr, nullptr);
  return out;
}

// The error text of a code outside the table, from the data-source ini.
std::string DataSourceText(std::uint8_t code) {
  char dsloc[MAX_PATH] = {};
  // The data-source ini names its language section in [LANGUAGE] LANGUAGE. Code 42, for example,
  // is then looked up as key "Err42" in that section.
  if (!ReadMachineTwainText("DSLOC", dsloc, sizeof dsloc) || !dsloc[0]) return {};
  char section[128] = {};
  GetPrivateProfileStringA("LANGUAGE", "LANGUAGE", "", section, sizeof section, dsloc);
  char text[512] = {};
  const std::string key = "Err" + std::to_string(code);
  GetPrivateProfileStringA(section, key.c_str(), "", text, sizeof text, dsloc);
  return text;
}

}  // namespace

void SetProgramFolder(const std::string& hostFolder) {
  std::lock_guard lock(gFolderMutex);
  gFolder = hostFolder;
}

std::string ProgramFolder() {
  std::lock_guard lock(gFolderMutex);
  // A folder set by SetProgramFolder wins; otherwise the executable's folder is used.
  if (!gFolder.empty()) return gFolder;
  char path[MAX_PATH * 4] = {};
  GetModuleFileNameA(nullptr, path, sizeof path);
  std::string p = path;
  return p.substr(0, p.rfind('/'));
}

std::string LoadUiStringA(int id) {
  const std::string ini = ProgramFolder() + "/rc.ini";
  char text[1024] = {};
  GetPrivateProfileStringA("String", std::to_string(id).c_str(), "", text, sizeof text,
                           ini.c_str());
  return text;
}

std::string LoadUiString(int id) {
  return ToUtf8(LoadUiStringA(id));
}

bool HasDeviceText(DeviceCode code) {
  const auto value = static_cast<std::uint8_t>(code);
  for (const CodeText& c : kCodeTexts) {
    if (c.code == value) return true;
  }
  return false;
}

MessageBoxText ComposeDeviceMessage(DeviceCode code, TextId textId, bool isDeviceCode,
                                    MessageKind kind) {
  MessageBoxText box;
  box.caption = "Mervo";
  if (isDeviceCode) {
    const auto value = static_cast<std::uint8_t>(code);
    std::string message;
    bool prefix = true;
    bool known = false;
    // A matching entry supplies both the text number and whether the prefix is shown.
    for (const CodeText& c : kCodeTexts) {
      if (c.code == value) {
        message = LoadUiString(c.text);
        prefix = c.prefix;
        known = true;
      }
    }
    // Codes outside the table keep the prefix, so their ini text, even when empty, follows
    // "<kErrorCode text>:<code> ".
    if (!known) message = ToUtf8(DataSourceText(value));
    // For example, code 150 gives "<kErrorCode text>:150 <kDriverBusy text>", while code 159 gives
    // only its cancelled text.
    box.text = prefix ? LoadUiString(text::kErrorCode) + ":" + std::to_string(value) + " " + message
                      : message;
  } else {
    box.text = LoadUiString(textId.value);
  }
  switch (kind) {
    case MessageKind::Error:
      box.style = kStyleError;
      break;
    case MessageKind::Warning:
      box.style = kStyleWarning;
      break;
    case MessageKind::Information:
      box.style = kStyleInformation;
      break;
    // A kind outside the three returns the text with style 0 and `shown` false.
    default:
      return box;
  }
  box.shown = true;
  return box;
}

}  // namespace mervo
