/*
 * Turns a refused change of the settings file into one message box for the person. The
 * list-changed code gets its own warning. A settings file with no name defers to the platform's
 * refusal box. Disk-full, too-large and timeout errors get their own texts, and any other code
 * appends its number to the file path that is shown.
 */
#include "settings_refusal.h"

#include <string>
#include <vector>

#include "app_list.h"
#include "message_presenter.h"
#include "platform/root.h"
#include "program_ini.h"
#include "text_ids.h"
#include "win/base.h"

namespace mervo {

void ShowSettingsRefusal(QWidget* owner, DWORD error) {
  if (error == ERROR_SUCCESS) return;
  if (error == kListChanged) {
    ShowDeviceMessage(owner, DeviceCode{0}, TextId{text::kListChangedMeanwhile}, false,
                      MessageKind::Warning);
    return;
  }
  // The path is read before the switch because it becomes the message's argument; an empty path
  // with no platform refusals still falls through to the generic text.
  std::string file = ProgramIniPath();
  // The settings file has no name: its folder (the root, or a link out of it) was refused, and
  // that refusal names the folder and why.
  if (file.empty() && ShowPlatformRefusals(owner)) return;
  int id = text::kSettingsNotSaved;
  switch (error) {
    case ERROR_DISK_FULL:
      id = text::kSettingsDiskFull;
      break;
    case ERROR_FILE_TOO_LARGE:
      id = text::kSettingsFileTooLarge;
      break;
    case ERROR_TIMEOUT:
      id = text::kSettingsBusy;
      break;
    default:
      // The error number goes after the path, so error 5 on a settings file shows the path
      // followed by " (error 5)".
      file += " (error " + std::to_string(error) + ")";
      break;
  }
  ShowDeviceMessage(owner, DeviceCode{0}, TextId{id}, false, MessageKind::Error, file);
}

bool ShowPlatformRefusals(QWidget* owner) {
  const std::vector<std::string> refusals = platform::Refusals();
  // Returning false lets ShowSettingsRefusal fall through to its own message when the platform has
  // nothing to report.
  if (refusals.empty()) return false;
  MessageBoxText box;
  box.caption = "Mervo";
  // The lines are joined with newlines but with no leading newline: three refusals give exactly
  // two line breaks.
  for (const std::string& line : refusals) box.text += (box.text.empty() ? "" : "\n") + line;
  box.style = kStyleError;
  box.shown = true;
  Presenter().Present(owner, box);
  return true;
}

bool RootRefused() {
  return platform::RootPath("").empty();
}

}  // namespace mervo
