// A read-only path field that shows a long path elided in its middle, so that both where the
// path starts and the folder it ends in stay in view; the whole path is its tool tip. It
// holds the whole text as any line edit does (text() and setText()), only the painting is
// shortened.
#pragma once

#include <QLineEdit>

namespace mervo {

class ElidedPathEdit : public QLineEdit {
 public:
  explicit ElidedPathEdit(QWidget* parent = nullptr);
  // What the field shows at its present width: the text, or its start and end around "…".
  QString ShownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRect TextRect() const;
};

}  // namespace mervo
