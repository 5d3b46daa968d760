// What the shell's tests share: a QApplication on the offscreen platform, a fresh root, the
// program folder with rc.ini, a presenter that records the message boxes, registry helpers.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QTextDocument>
#include <QToolTip>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/fresh_root.h"
#include "cool_tray_icon.h"
#include "message_presenter.h"
#include "platform/clock.h"
#include "platform/root.h"
#include "ui_texts.h"
#include "win/imagekit.h"
#include "win/registry.h"

namespace mervo_test {

struct RecordedBox {
  std::string text;
  std::string caption;
  UINT style;
};

class RecordingPresenter : public mervo::MessagePresenter {
 public:
  explicit RecordingPresenter(std::vector<RecordedBox>* boxes) : boxes_(boxes) {}
  void Present(QWidget*, const mervo::MessageBoxText& box) override {
    boxes_->push_back({box.text, box.caption, box.style});
  }

 private:
  std::vector<RecordedBox>* boxes_;
};

inline QApplication* App() {
  static int argc = 1;
  static char name[] = "mervo_tests";
  static char* argv[] = {name, nullptr};
  if (!qApp) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
  }
  return qobject_cast<QApplication*>(qApp);
}

// What a text shows to a person, by Qt's own rule: as written when it is shown as plain text,
// else what its markup leaves (Qt::AutoText takes a text that looks like markup for markup).
inline QString AsShown(const QString& text, Qt::TextFormat format = Qt::AutoText) {
  if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text)))
    return text;
  QTextDocument document;
  document.setHtml(text);
  return document.toPlainText();
}
inline QString AsShown(const QLabel* label) {
  return AsShown(label->text(), label->textFormat());
}
// The tool tip `widget` shows when the pointer rests on it, as shown (a line too wide for the
// screen would be broken); empty when it shows none.
inline QString ToolTipShown(QWidget* widget) {
  QToolTip::hideText();
  const QPoint at(2, 2);
  QHelpEvent hover(QEvent::ToolTip, at, widget->mapToGlobal(at));
  QApplication::sendEvent(widget, &hover);
  const QString shown = QToolTip::isVisible() ? AsShown(QToolTip::text()) : QString();
  QToolTip::hideText();
  return shown;
}

inline void SetMachineText(const char* name, const std::string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Pellomar\\TWAIN", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>(value.size() + 1)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// A page bitmap freed when the case ends, whatever it asserted.
struct Page {
  IMGBITMAP bm{};
  ~Page() { ImgFreeBitmap(&bm); }
};

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    scratch_ = NewScratchFolder("mervo-");
    ASSERT_FALSE(scratch_.empty());
    platform::SetRoot(scratch_ + "/root");
    program_ = scratch_ + "/program";
    std::filesystem::create_directories(program_);
    std::filesystem::copy_file(MERVO_RC_INI, program_ + "/rc.ini");
    mervo::SetProgramFolder(program_);
    mervo::SetPresenter(std::make_unique<RecordingPresenter>(&boxes_));
    platform::SetMachineHiveReadOnly(false);
    // The desktop these tests stand for has a system tray (a case without one says so).
    mervo::SetSystemTrayForTests(true);
  }
  void TearDown() override {
    mervo::SetSystemTrayForTests(std::nullopt);
    mervo::SetPresenter(nullptr);
    platform::SetMachineHiveReadOnly(false);
    platform::SetClockScale(1);
    std::error_code ec;
    std::filesystem::remove_all(scratch_, ec);
  }
  std::string scratch_;
  std::string program_;
  std::vector<RecordedBox> boxes_;
};

}  // namespace mervo_test
