// Pictures of the forms for people reading about the utility (MERVO_SHOTS).
#pragma once

class QWidget;

namespace mervo {

// Writes a PNG of `form` into MERVO_SHOTS (once per name).
void WriteShot(QWidget* form, const char* name);

}  // namespace mervo
