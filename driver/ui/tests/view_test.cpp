// The pages on screen: what a person does to the Qt widgets reaches the working record.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>

#include "platform/dialogs.h"
#include "platform/root.h"
#include "platform/system.h"
#include "ui/context.h"
#include "ui/controls.h"
#include "ui/sheets.h"
#include "ui_fixture.h"
#include "view.h"

namespace ui = platform::user;

namespace {

// Driver calls open modal sheets; the idle hook set up in SetUp drives them by running one queued
// step per idle callback. When no step is left and the sheet is still open, it reports a failure
// and cancels the sheet, so the driver call returns instead of waiting forever.
class View : public UiPrinter {
 protected:
  void SetUp() override {
    UiPrinter::SetUp();
    platform::SetModuleSearchDir(MFP_MODULE_DIR);
    UI_RegisterResources(nullptr);
    ui::SetModalIdleHook([this](HWND sheet) {
      // Pumps the Qt view before each step runs.
      view_.Pump(0);
      if (steps_.empty()) {
        ADD_FAILURE() << "the sheet is still open after the last step";
        SendMessageW(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
        return;
      }
      // The step is taken off the queue before it runs, so idle callbacks that the step itself
      // causes see only the steps after it.
      auto step = std::move(steps_.front());
      steps_.pop_front();
      step(sheet);
    });
  }
  void TearDown() override {
    // Cleared before the base teardown, because the hook captures this and reads view_ and steps_.
    ui::SetModalIdleHook(nullptr);
    platform::SetModuleSearchDir("");
    UiPrinter::TearDown();
  }
  static HWND Page(HWND sheet) {
    return reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
  }
  // The page keeps a UiContext pointer in DWLP_USER; working is the record that the widgets edit
  // and that OK hands back.
  static PrinterDevMode& Working(HWND sheet) {
    return reinterpret_cast<UiContext*>(GetWindowLongPtrW(Page(sheet), DWLP_USER))->working;
  }
  template <typename W>
  W* Widget(HWND sheet, int id) {
    // Null when the control has no widget or it is of another type; the failure names the id, so
    // callers assert before using it.
    auto* widget = qobject_cast<W*>(view_.ControlWidget(Page(sheet), id));
    EXPECT_NE(widget, nullptr) << "control " << id;
    return widget;
  }

  ui::qt::View view_;
  // Run in order, one per idle callback, on whatever sheet is open.
  std::deque<std::function<void(HWND)>> steps_;
};

// The first step edits the first page and switches pages by tab; the second step changes pages per
// sheet and presses OK. DM_COPY then brings the working record back to out.
TEST_F(View, TypingAndChoosingOnTheWidgetsChangeTheRecord) {
  PrinterDevMode out{};
  steps_ = {
      [&](HWND sheet) {
        QLineEdit* copies = Widget<QLineEdit>(sheet, kBasicCopies);
        ASSERT_NE(copies, nullptr);
        ASSERT_TRUE(copies->isVisible());
        copies->setFocus();
        // Selecting all first makes the typed "3" replace the old count, whatever it was.
        copies->selectAll();
        QTest::keyClicks(copies, "3");
        EXPECT_EQ(Working(sheet).dm.dmCopies, 3);
        QWidget* landscape = Widget<QWidget>(sheet, kBasicLandscape);
        QTest::mouseClick(landscape, Qt::LeftButton, {}, QPoint(8, landscape->height() / 2));
        EXPECT_EQ(Working(sheet).dm.dmOrientation, DMORIENT_LANDSCAPE);
        // Another page through its tab.
        auto* tabs = view_.WidgetOf(sheet)->findChild<QTabBar*>();
        ASSERT_NE(tabs, nullptr);
        ASSERT_EQ(tabs->count(), 4);
        // The third tab, index 2, is expected to show the page from template 102.
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(2).center());
        EXPECT_EQ(ui::DialogTemplateId(Page(sheet)), 102);
      },
      [&](HWND sheet) {
        QScrollBar* scale = Widget<QScrollBar>(sheet, kLayoutScaleBar);
        ASSERT_NE(scale, nullptr);
        EXPECT_TRUE(scale->isEnabled());
        QComboBox* perSheet = Widget<QComboBox>(sheet, kLayoutPagesPerSheet);
        ASSERT_NE(perSheet, nullptr);
        perSheet->setFocus();
        // One step down the list is expected to select 2 pages per sheet.
        QTest::keyClick(perSheet, Qt::Key_Down);
        EXPECT_EQ(Working(sheet).priv.NUp, 2);
        EXPECT_FALSE(scale->isEnabled()) << "2 per sheet disables scaling";
        EXPECT_FALSE(Widget<QLineEdit>(sheet, kLayoutScale)->isEnabled());
        EXPECT_EQ(Widget<QLineEdit>(sheet, kLayoutScale)->text(), "100");
        // OK belongs to the sheet, not the page, so its widget is found through the sheet's IDOK
        // child.
        auto* ok = view_.WidgetOf(GetDlgItem(sheet, IDOK));
        ASSERT_NE(ok, nullptr);
        QTest::mouseClick(ok, Qt::LeftButton);
      },
  };
  // DM_PROMPT shows the sheet that the steps drive; it returns IDOK because the last step clicks
  // OK.
  EXPECT_EQ(
      DrvDocumentProperties(nullptr, printer_, name_.data(), &out.dm, nullptr, DM_PROMPT | DM_COPY),
      IDOK);
  EXPECT_EQ(out.dm.dmCopies, 3);
  EXPECT_EQ(out.dm.dmOrientation, DMORIENT_LANDSCAPE);
  EXPECT_EQ(out.priv.NUp, 2);
}

// Each label's pixmap must match the model's pixels exactly, and must hold more than 20 pixels of
// its ink, so a blank image cannot pass.
TEST_F(View, OwnerDrawnControlsShowTheModelsPixels) {
  steps_ = {[&](HWND sheet) {
    HWND page = Page(sheet);
    // The product's name in black, the link in blue.
    for (const auto& [id, ink] :
         {std::pair<int, std::uint32_t>{kDeviceProduct, 0x000000u}, {kDeviceWebLink, 0x0000FFu}}) {
      auto* label = qobject_cast<QLabel*>(view_.ControlWidget(page, id));
      ASSERT_NE(label, nullptr);
      int w = 0, h = 0;
      const auto pixels = ui::ReadPixels(GetDlgItem(page, id), &w, &h);
      const QImage shown = label->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
      ASSERT_EQ(shown.width(), w);
      ASSERT_EQ(shown.height(), h);
      int inked = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const std::uint32_t model = pixels[static_cast<std::size_t>(y * w + x)];
          // RGB32 pixels carry 0xFF in the top byte, so only the red, green and blue bytes are
          // compared.
          ASSERT_EQ(shown.pixel(x, y) & 0xFFFFFFu, model) << id << ": " << x << "," << y;
          inked += model == ink;
        }
      EXPECT_GT(inked, 20) << id;
    }
    SendMessageW(sheet, PSM_PRESSBUTTON, PSBTN_OK, 0);
  }};
  // The return value is not checked; the step's assertions and its OK press decide the test.
  PrinterProperties(nullptr, printer_);
}

// The open-file dialog on screen: the model's filters, its folder as a host folder, and the
// file the person chose.
TEST_F(View, TheFileDialogShowsTheModelsFiltersAndGivesTheChosenFile) {
  std::filesystem::create_directories(platform::HostPath("c:\\pictures"));
  const std::string folder = platform::HostPath("c:\\pictures");
  std::ofstream(folder + "/logo.bmp") << "BM";
  QStringList filters;
  QString directory;
  // GetOpenFileNameW blocks in the dialog's own event loop, so this zero-delay timer runs once the
  // dialog is the active modal widget.
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    filters = dialog->nameFilters();
    directory = dialog->directory().absolutePath();
    dialog->selectFile(QString::fromStdString(folder + "/logo.bmp"));
    static_cast<QDialog*>(dialog)->accept();
  });
  WCHAR path[260] = {};
  OPENFILENAMEW request{};
  request.lStructSize = sizeof request;
  // Pairs of description and pattern separated by nulls; the expected Qt filters show semicolons
  // becoming spaces.
  request.lpstrFilter = u"Image Files\0*.bmp;*.jpg\0BMP Files\0*.bmp\0";
  request.nFilterIndex = 1;
  request.lpstrFile = path;
  request.nMaxFile = 260;
  // Given as a Windows path; the dialog is expected to open the matching host folder.
  request.lpstrInitialDir = u"c:\\pictures";
  request.Flags = OFN_FILEMUSTEXIST;
  ASSERT_TRUE(GetOpenFileNameW(&request));
  EXPECT_EQ(filters, (QStringList{"Image Files (*.bmp *.jpg)", "BMP Files (*.bmp)"}));
  EXPECT_EQ(directory.toStdString(), folder);
  EXPECT_EQ(QString::fromUtf16(path).toStdString(), folder + "/logo.bmp");
}

}  // namespace

int main(int argc, char** argv) {
  // Set before QApplication is built, so the tests need no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
