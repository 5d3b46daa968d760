// A change of the program ini that was refused, shown to the person: why (no room on the disk,
// a file-size limit, another program holding the file past the time limit, the list changed
// while a form showed it) and, for a refusal of the file, the settings file's host path. And the
// box of what the platform refused of the root, which every action that needs the root shows.
#pragma once

#include "win/types.h"

class QWidget;

namespace mervo {

// Shows the refusal `error` (the last error of an application-list change, app_list.h) in the
// utility's message box; nothing for ERROR_SUCCESS. A settings file without a name (its folder
// refused by the platform) is told by the platform's refusals, which name the folder and why.
void ShowSettingsRefusal(QWidget* owner, DWORD error);

// The one box of what the platform refused of the root and its folders (a folder other users
// can write, a link out of the root, a full disk): one line each, naming the folder and why.
// Shown at the start and by every action that finds what it needs refused, so that the person
// meets the same text whatever they did. False, and nothing shown, when nothing was refused.
bool ShowPlatformRefusals(QWidget* owner);

// Whether the root itself is refused: nothing in it can be used, neither the scanner's engine
// named in the registry nor the settings nor the drives.
bool RootRefused();

}  // namespace mervo
