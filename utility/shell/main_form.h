// The forms of the start-up order. TMainForm (the settings dialog that runs the jobs) and
// TStatusForm (the progress window whose window tells that a job runs) live in utility/jobs;
// the other forms are empty until their Parts are built.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QTabWidget>
#include <memory>
#include <string>
#include <vector>

#include "settings_form.h"
#include "status_form.h"
#include "add_speed_dial_form.h"
#include "edit_form.h"
#include "phbk_form.h"
#include "wab_form.h"
#include "win/types.h"

namespace mervo {

// Forms of the start-up order whose Parts come later.

// Writes a PNG of `form` into MERVO_SHOTS (once per name).
void WriteShot(QWidget* form, const char* name);

}  // namespace mervo

// The application list editor and the Preferences dialog.
#include "edit_ap_form.h"  // IWYU pragma: export
#include "setup_form.h"    // IWYU pragma: export
