// A change of the program ini that was refused, shown to the person: why (no room on the disk,
// a file-size limit, another program holding the file past the time limit, the list changed
// while a form showed it) and, for a refusal of the file, the settings file's host path.
#pragma once

#include "win/types.h"

class QWidget;

namespace mervo {

// Shows the refusal `error` (the last error of an application-list change, app_list.h) in the
// utility's message box; nothing for ERROR_SUCCESS. A settings file without a name (its folder
// refused by the platform) is told by the platform's refusals, which name the folder and why.
void ShowSettingsRefusal(QWidget* owner, DWORD error);

}  // namespace mervo
