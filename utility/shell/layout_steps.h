// The three layout steps every form of the utility runs when it is shown.
#pragma once

class QWidget;

namespace mervo {

// A line from the client area's top-left to its bottom-right corner, drawn before the window
// is painted (so nothing of it stays visible); kept as a step that forms call.
void DrawFormSeparator(QWidget* form);
// The form's font: 96 pixels per inch, 11 pixels high.
void ApplyStandardFont(QWidget* form);
// Scales by screen width / screen width: a factor of one, so the form keeps its size.
void ScaleFormToScreen(QWidget* form);

}  // namespace mervo
