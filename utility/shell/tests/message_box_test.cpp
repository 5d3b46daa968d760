// The utility's message boxes as ExecBox shows them: where a box opens on the screen, and what
// Ctrl+C puts on the clipboard wherever the focus is in the box.
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <functional>
#include <string>

#include "box_placement.h"
#include "message_presenter.h"
#include "shell_fixture.h"

namespace {

using namespace mervo;

// A box's text naming a folder of `length` characters, as a job's box names a scan folder.
QString FolderText(int length) {
  QString name;
  while (name.size() < length) name += QStringLiteral("Scans%1abcd/").arg(name.size() / 11 % 10);
  name.truncate(length);
  return QStringLiteral("The scan folder can no longer be written: /home/tester/") + name +
         QStringLiteral("\nThe page was kept in the temporary folder: /tmp/mfp/") + name +
         QStringLiteral(".tif");
}

// Shows `box` through ExecBox and runs `look` once it is shown; `look` closes it.
void WhileShown(QMessageBox& box, const std::function<void(QMessageBox&)>& look) {
  QTimer::singleShot(0, &box, [&] {
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&box));
    look(box);
    if (box.isVisible()) box.done(QMessageBox::Ok);
  });
  ExecBox(box, QMessageBox::Ok);
}

class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mervo_test::App();
    WatchShownWindows();  // as the program does once its application object is made
  }
};

// Ctrl+C copies the box's whole text as a standard box does (caption, text, buttons), with the
// OK button focused, with the read-only view of a long text focused, and with nothing focused;
// a part of the text selected in the view is copied as it is.
TEST_F(MessageBoxTest, CtrlCCopiesTheWholeTextWhereverTheFocusIs) {
  enum class Focus { Button, View, None, Selection };
  struct Case {
    const char* name;
    int length;  // of the folder's name; 0: a short text
    Focus focus;
  } const cases[] = {
      {"long text, OK focused", 1000, Focus::Button},
      {"long text, the view focused", 1000, Focus::View},
      {"long text, nothing focused", 1000, Focus::None},
      {"long text, a part selected", 1000, Focus::Selection},
      {"short text, OK focused", 0, Focus::Button},
      {"short text, nothing focused", 0, Focus::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString text = c.length ? FolderText(c.length) : QStringLiteral("Not enough disk space.");
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Mervo"), text, QMessageBox::Ok);
    QApplication::clipboard()->setText(QStringLiteral("before"));
    QString selected;
    WhileShown(box, [&](QMessageBox& shown) {
      auto* view = shown.findChild<QTextEdit*>();
      ASSERT_EQ(view != nullptr, c.length != 0);
      QWidget* focus = QApplication::focusWidget();
      switch (c.focus) {
        case Focus::Button:
          ASSERT_EQ(focus, shown.button(QMessageBox::Ok));
          break;
        case Focus::View:
          view->setFocus(Qt::TabFocusReason);
          break;
        case Focus::None:
          if (focus) focus->clearFocus();
          break;
        case Focus::Selection: {
          view->setFocus(Qt::MouseFocusReason);
          QTextCursor cursor = view->textCursor();
          cursor.setPosition(10);
          cursor.setPosition(30, QTextCursor::KeepAnchor);
          view->setTextCursor(cursor);
          selected = cursor.selectedText();
          break;
        }
      }
      // As the window system delivers the keys: to the focus widget, else to the box.
      QTest::keyClick(shown.windowHandle(), Qt::Key_C, Qt::ControlModifier);
    });
    const QString copied = QApplication::clipboard()->text();
    if (c.focus == Focus::Selection) {
      EXPECT_EQ(copied, selected);
      continue;
    }
    EXPECT_TRUE(copied.contains(text)) << copied.toStdString();
    EXPECT_TRUE(copied.contains(QStringLiteral("Mervo"))) << copied.toStdString();
    EXPECT_TRUE(copied.contains(QStringLiteral("OK"))) << copied.toStdString();
  }
}

// A box opens centred on its owner's window when that is shown, else on the screen's free area,
// and wholly inside that area, its frame included: a tall box of a long folder over an owner at
// the top of the screen is kept below the screen's top edge.
TEST_F(MessageBoxTest, ABoxOpensCentredAndInsideTheScreensFreeArea) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  struct Case {
    const char* name;
    int length;
    bool owner;
    QPoint ownerAt;  // the owner window's frame position
  } const cases[] = {
      {"short text, no owner", 0, false, {}},
      {"long folder, no owner", 1000, false, {}},
      {"short text, an owner in the middle", 0, true, area.center() - QPoint(136, 87)},
      {"long folder, an owner in the middle", 1000, true, area.center() - QPoint(136, 87)},
      {"long folder, an owner at the top", 1000, true, area.topLeft() + QPoint(40, 0)},
      {"long folder, an owner at the bottom right", 1000, true,
       area.bottomRight() - QPoint(272, 174)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget owner;
    if (c.owner) {
      owner.setFixedSize(272, 174);
      owner.move(c.ownerAt);
      owner.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    }
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Mervo"),
                    c.length ? FolderText(c.length) : QStringLiteral("Not enough disk space."),
                    QMessageBox::Ok, c.owner ? &owner : nullptr);
    QRect frame;
    bool okFocused = false;
    WhileShown(box, [&](QMessageBox& shown) {
      frame = shown.frameGeometry();
      okFocused = QApplication::focusWidget() == shown.button(QMessageBox::Ok);
    });
    EXPECT_TRUE(okFocused);
    EXPECT_TRUE(area.contains(frame))
        << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    // Centred where the area leaves room for it.
    const QRect on = c.owner ? owner.frameGeometry() : area;
    QRect centred(QPoint(), frame.size());
    centred.moveCenter(on.center());
    const QPoint inside(std::clamp(centred.left(), area.left(), area.right() - frame.width() + 1),
                        std::clamp(centred.top(), area.top(), area.bottom() - frame.height() + 1));
    EXPECT_LE((frame.topLeft() - inside).manhattanLength(), 2)
        << frame.x() << "," << frame.y() << " expected " << inside.x() << "," << inside.y();
  }
}

// Where a box opens on a desktop of two monitors side by side: a 1024x768 one at the left with
// a panel of 28 pixels at its bottom, a 1280x1024 one right of it. A box 683x255 with its frame.
TEST(BoxPlacementTest, ABoxOpensOnTheMonitorOfItsWindowCentredOnItAndInsideItsFreeArea) {
  const std::vector<Monitor> desktop = {{{0, 0, 1024, 768}, {0, 0, 1024, 740}},
                                        {{1024, 0, 1280, 1024}, {1024, 0, 1280, 1024}}};
  const QSize box(683, 255);
  struct Case {
    const char* name;
    BoxAnchor anchor;
    QSize size;
    QPoint at;  // the frame's top left
  } const cases[] = {
      {"its window on the right monitor", {QRect(1500, 300, 578, 400), {}, {}}, box, {1447, 372}},
      // Centred on it would put the box across the monitors' edge: kept on the right one.
      {"its window across the edge, mostly right",
       {QRect(900, 200, 400, 300), {}, {}},
       box,
       {1024, 222}},
      {"its window at the left monitor's bottom right",
       {QRect(700, 500, 300, 250), {}, {}},
       box,
       {341, 485}},
      {"no window shown, the last one was on the right",
       {{}, QRect(1600, 100, 400, 300), {}},
       box,
       {1322, 384}},
      {"no window ever, the pointer on the right", {{}, {}, QPoint(2000, 900)}, box, {1322, 384}},
      {"no window ever, the pointer on the left", {{}, {}, QPoint(100, 100)}, box, {170, 242}},
      {"no window ever, the pointer off both", {{}, {}, QPoint(-50, 300)}, box, {170, 242}},
      {"a box taller than the right monitor",
       {QRect(1500, 300, 578, 400), {}, {}},
       QSize(683, 1100),
       {1447, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QRect placed = PlaceBoxFrame(c.size, desktop, c.anchor);
    EXPECT_EQ(placed, QRect(c.at, c.size))
        << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height();
  }
  EXPECT_TRUE(PlaceBoxFrame(box, {}, {QRect(0, 0, 10, 10), {}, {}}).isEmpty());
}

// A box whose owner is hidden (the settings form, which the resident window opens its jobs
// through) opens centred on the program's window the person was last in, not on the screen.
TEST_F(MessageBoxTest, ABoxWhoseOwnerIsHiddenOpensOnTheWindowLastShown) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  QWidget hiddenOwner;
  QWidget shown;
  shown.setFixedSize(300, 200);
  shown.move(area.topLeft() + QPoint(60, 50));
  shown.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Mervo"),
                  QStringLiteral("The root was refused."), QMessageBox::Ok, &hiddenOwner);
  QRect frame;
  WhileShown(box, [&](QMessageBox& open) { frame = open.frameGeometry(); });
  EXPECT_TRUE(area.contains(frame));
  QRect centred(QPoint(), frame.size());
  centred.moveCenter(shown.frameGeometry().center());
  const QPoint inside(std::clamp(centred.left(), area.left(), area.right() - frame.width() + 1),
                      std::clamp(centred.top(), area.top(), area.bottom() - frame.height() + 1));
  EXPECT_LE((frame.topLeft() - inside).manhattanLength(), 2)
      << frame.x() << "," << frame.y() << " expected " << inside.x() << "," << inside.y();
}

// A box shows its text as written, each line break too, where a folder's name in it looks like
// markup: in its label, and in the view of a text with a run too long for a label.
TEST_F(MessageBoxTest, AFolderNamedLikeMarkupIsShownAsWritten) {
  for (const int length : {0, 1000}) {
    SCOPED_TRACE(length);
    const QString text = QStringLiteral(
                             "The scan folder can no longer be written: /home/tester/"
                             "<b>bold</b>") +
                         QString(length, u'x') +
                         QStringLiteral(
                             "\nThe page was kept in the temporary folder: /tmp/mfp/"
                             "<b>bold</b>-1.tif");
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Mervo"), text, QMessageBox::Ok);
    QString shown;
    WhileShown(box, [&](QMessageBox& open) {
      auto* view = open.findChild<QTextEdit*>(QStringLiteral("mfp_msgbox_text"));
      auto* label = open.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
      ASSERT_EQ(view != nullptr, length != 0);
      ASSERT_NE(label, nullptr);
      if (view)
        shown = view->toPlainText();
      else if (label->isVisible())
        shown = mervo_test::AsShown(label);
    });
    EXPECT_EQ(shown.toStdString(), text.toStdString());
  }
}

}  // namespace
