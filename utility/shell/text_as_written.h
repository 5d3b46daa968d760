// A person's text (a path, the name of a folder, an entry or a program) as it is written,
// wherever the program shows it.
//
// Qt takes a text that looks like markup ("<b>bold</b>") for markup in a label, a message box
// and a tool tip: the tags vanish, what they enclose is drawn bold, and line breaks become
// blanks. A label or a box that may show such a text is therefore set to plain text
// (setTextFormat(Qt::PlainText): ExecBox does so for every box). A tool tip has no such setting:
// a widget whose tool tip may hold such a text keeps the text as written in toolTip() and calls
// KeepToolTipAsWritten once; its tip is then shown as written, its line breaks kept and a line
// too wide for the screen (a long path) broken where it must be, as the progress window's folder
// line shows its tip. Texts of the program's own, in which nobody's text goes, may keep what
// markup they mean.
#pragma once

#include <QPoint>
#include <QString>

class QWidget;

namespace mervo {

// Shows `text` as written in a tool tip at `at` (global) for `widget`, in lines that fit the
// screen there.
void ShowToolTipAsWritten(const QPoint& at, const QString& text, QWidget* widget);

// From now on the widget's tool tip (toolTip()) is shown as written.
void KeepToolTipAsWritten(QWidget* widget);

}  // namespace mervo
