#include "settings_refusal.h"

#include <string>

#include "app_list.h"
#include "message_presenter.h"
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
  std::string file = ProgramIniPath();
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
      file += " (error " + std::to_string(error) + ")";
      break;
  }
  ShowDeviceMessage(owner, DeviceCode{0}, TextId{id}, false, MessageKind::Error, file);
}

}  // namespace mervo
