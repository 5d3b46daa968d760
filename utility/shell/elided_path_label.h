// A label for a line that names a path, as the progress window's folder line: a line that fits
// its label (wrapped at its spaces where the label has room for more lines) is shown as any
// label shows it; a longer one is shown on one line, elided in its middle, so that where the
// path starts and the folder it ends in stay readable, and its tool tip shows the whole line,
// broken into lines that fit the screen it opens on. The label holds the whole text (text() and
// setText()); only the painting is shortened.
#pragma once

#include <QLabel>

namespace mervo {

// `text` broken into lines no wider than `width` pixels in `font` (each line ends in "\n" but the
// last): at its spaces, and anywhere within a run too long for a line (a path). Taking the "\n"
// added out gives `text` back.
QString WrapToWidth(const QString& text, const QFont& font, int width);

// The widest a tool tip's line may be on a screen whose free area is `area`.
int ToolTipWidth(const QRect& area);

class ElidedPathLabel : public QLabel {
 public:
  explicit ElidedPathLabel(QWidget* parent = nullptr);
  // Whether the text is too long for the label as it is now.
  bool Elided() const;
  // What the label shows: the text, or its start and end around "…" on one line.
  QString ShownText() const;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace mervo
