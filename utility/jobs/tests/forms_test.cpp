// The settings dialog's two faces and handlers, the progress window, and the device commands'
// refusals, driven with QTest on the offscreen platform.
#include <QPainter>
#include <QSignalSpy>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <filesystem>
#include <fstream>

#include "button_report.h"
#include "logo_form.h"
#include "settings_form.h"
#include "status_form.h"
#include "picture_combo_box.h"
#include "message_presenter.h"
#include "program_entry.h"
#include "shell_fixture.h"
#include "win/imagekit.h"
#include "win/profile.h"
#include "ui_texts.h"
#include "watermark_tab.h"
#include "win/registry.h"
#include "win/spooler.h"
#include "win/winuser.h"
#include "text_ids.h"

namespace {

using namespace mervo;
using mervo_test::SetMachineText;

class FormsTest : public mervo_test::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    SetMachineText("DLLPATH", MERVO_ENGINE_FULL);
    forms_ = CreateForms({});
    logo_ = forms_->logo.get();
    main_ = forms_->main.get();
    // As after start-up: the resident window was shown once and went to the tray.
    logo_->FConnectPending = 0;
    logo_->show();
    logo_->HideToTray();
  }
  void TearDown() override {
    forms_.reset();
    ShellTest::TearDown();
  }
  std::string Ini(const char* section, const char* key) {
    char buffer[128] = {};
    GetPrivateProfileStringA(section, key, "<none>", buffer, sizeof buffer,
                             ProgramIniPath().c_str());
    return buffer;
  }
  void SetIni(const char* section, const char* key, const char* value) {
    WritePrivateProfileStringA(section, key, value, ProgramIniPath().c_str());
  }
  std::unique_ptr<Forms> forms_;
  TLogoForm* logo_ = nullptr;
  TMainForm* main_ = nullptr;
};

TEST_F(FormsTest, ProgressWindowEscSetsBothFlagsAndStaysOpen) {
  TStatusForm status(main_);
  status.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&status));
  EXPECT_EQ(status.size(), QSize(272, 174));
  EXPECT_EQ(status.CancelLbl->text().toStdString(), LoadUiString(text::kPressEscToCancel));
  EXPECT_NE(FindWindowA("TStatusForm", "Mervo"), nullptr);  // the job window test
  QTest::keyClick(&status, Qt::Key_A);
  EXPECT_EQ(status.FCancelled, 0);
  EXPECT_EQ(main_->FJobAborted, 0);
  QTest::keyClick(&status, Qt::Key_Escape);
  EXPECT_EQ(status.FCancelled, 1);
  EXPECT_EQ(main_->FJobAborted, 1);
  EXPECT_TRUE(status.isVisible());
  EXPECT_EQ(JobWindow(), &status);
}

// The rows of `widget` as painted that hold text (pixels darker than the background).
std::pair<int, int> InkRows(QWidget* widget) {
  const QImage image = widget->grab().toImage();
  int first = -1, last = -1;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qGray(image.pixel(x, y)) < 128) {
        if (first < 0) first = y;
        last = y;
        break;
      }
    }
  }
  return {first, last};
}

// The folder line shows a folder that fits as a label does (wrapped at its spaces); a long one
// on one line, inside the label, with the start and the end of the path and "…" between them,
// and the whole line as its tool tip, in lines that keep the tip inside the screen: a folder of
// 1,000 characters, one of 240, one name of 255 characters without a slash, and one whose
// names look like markup, shown as written.
TEST_F(FormsTest, TheProgressWindowsFolderLineElidesALongFolderInItsMiddle) {
  TStatusForm status(main_);
  status.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&status));
  const auto folder = [](std::size_t length) {
    std::string name;
    while (name.size() < length) name += "Scans" + std::to_string(name.size() / 10 % 10) + "abcd";
    name.resize(length);
    return name;
  };
  const auto folderLine = [](const std::string& path) {
    return QString::fromStdString(LoadUiString(text::kDisplayName) + " " + path);
  };
  const QString shortLine = folderLine("/srv/a");
  const QString lines[] = {shortLine, folderLine("/home/tester/Documents/" + folder(1000) + "/end"),
                           folderLine("/home/tester/" + folder(240) + "/end"),
                           folderLine("/home/tester/" + std::string(255, 'x') + "/end"),
                           folderLine("/home/<b>my scans</b>/" + folder(240) + "/end")};
  const QRect screen = status.screen()->geometry();
  for (const QString& line : lines) {
    SCOPED_TRACE(line.toStdString());
    ElidedPathLabel* label = status.PathLbl;
    label->setText(line);
    EXPECT_EQ(label->text(), line);
    const QString shown = label->ShownText();
    const auto [top, bottom] = InkRows(label);
    ASSERT_GE(top, 0) << "nothing drawn";
    // Inside the label: no line cut at its top or its bottom.
    EXPECT_GT(top, 0);
    EXPECT_LT(bottom, label->height() - 1);
    QHelpEvent hover(QEvent::ToolTip, QPoint(5, 5), label->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(label, &hover);
    if (line == shortLine) {
      EXPECT_EQ(shown, line);
      EXPECT_FALSE(label->Elided());
      continue;
    }
    EXPECT_TRUE(label->Elided());
    EXPECT_LE(bottom - top, label->fontMetrics().height()) << "more than one line";
    EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width());
    const qsizetype mark = shown.indexOf(QChar(0x2026));
    ASSERT_GT(mark, 0) << shown.toStdString();
    EXPECT_TRUE(line.startsWith(shown.left(mark)));
    EXPECT_TRUE(line.endsWith(shown.mid(mark + 1)));
    EXPECT_TRUE(shown.startsWith(QString::fromStdString(LoadUiString(text::kDisplayName)) + " /ho"))
        << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("/end"));
    // The tip holds the whole line, broken into lines only, as it shows it (read as markup where
    // Qt takes it for markup).
    QTextDocument tipText;
    if (Qt::mightBeRichText(QToolTip::text()))
      tipText.setHtml(QToolTip::text());
    else
      tipText.setPlainText(QToolTip::text());
    EXPECT_EQ(tipText.toPlainText().remove(u'\n'), line);
    const QWidget* tip = nullptr;
    for (const QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "qtooltip_label" && w->isVisible()) tip = w;
    ASSERT_NE(tip, nullptr);
    EXPECT_TRUE(screen.contains(tip->frameGeometry()))
        << tip->width() << "x" << tip->height() << " at " << tip->x() << "," << tip->y();
    QToolTip::hideText();
  }
}

// The progress window hidden between pages is shown again where it was, also where the person
// moved it (a move by the window manager, which Qt only hears of), not centred on its owner
// again: the boxes of the job open on it.
TEST_F(FormsTest, TheProgressWindowShownAgainStaysWhereItWasMoved) {
  TStatusForm status(main_);
  status.ShowPainted();
  const QPoint moved = status.pos() + QPoint(37, 23);
  // As a move Qt did not ask for: the window's own "moved" mark stays as it was.
  const bool marked = status.testAttribute(Qt::WA_Moved);
  status.move(moved);
  status.setAttribute(Qt::WA_Moved, marked);
  status.hide();
  status.ShowPainted();
  EXPECT_EQ(status.pos(), moved);
}

TEST_F(FormsTest, SaveAndProgressCallbacksMoveTheBar) {
  TStatusForm status(main_);
  IMGBITMAP bm{};
  ASSERT_EQ(
      ImgCreateBitmap(&bm, IMG_MEMORY_CONVENTIONAL, 16, 100, 8, IMG_ORDER_BGR, nullptr, 256, 0),
      IMG_SUCCESS);
  std::vector<BYTE> rows(static_cast<std::size_t>(bm.BytesPerLine) * 100);
  std::int32_t record[2] = {1, 1};  // the save starts the counter at 1
  EXPECT_EQ(main_->SaveRowCallback(&bm, rows.data(), 0, 1, record), 1);
  EXPECT_EQ(status.ProgressBar1->value(), 2);
  EXPECT_EQ(main_->SaveRowCallback(&bm, rows.data(), 1, 99, record), 1);
  EXPECT_EQ(record[0], 101);
  EXPECT_EQ(status.ProgressBar1->value(), 100);
  EXPECT_EQ(main_->SaveRowCallback(&bm, rows.data(), 99, 2, record), 0);  // row 100 is short
  ImgFreeBitmap(&bm);

  EXPECT_EQ(main_->ProgressCallback(40), 1);
  EXPECT_EQ(status.ProgressBar1->value(), 40);
  status.FCancelled = 1;
  EXPECT_EQ(main_->ProgressCallback(70), 0);
  EXPECT_EQ(status.ProgressBar1->value(), 40);
}

TEST_F(FormsTest, FacesHaveTheirLayout) {
  // Copy face: FuncCombox hidden, opened from the resident window's copy button.
  logo_->FLaunchOrigin = 0;
  logo_->FCopyMode = 1;
  main_->FuncCombox->hide();
  main_->show();
  EXPECT_EQ(main_->size(), QSize(434, 471));
  EXPECT_TRUE(main_->ScanPageControl->isVisible());
  EXPECT_TRUE(main_->CopyCombox->isVisible());
  EXPECT_EQ(main_->SettingPageControl->y(), main_->ScanPageControl->height() + 13);
  EXPECT_TRUE(main_->CollateCheck->isEnabled());
  EXPECT_EQ(main_->CopyCombox->count(), 3);
  main_->close();
  // 2-in-1: collation and scale are for the 1-to-1 layout only.
  logo_->FCopyMode = 2;
  main_->show();
  EXPECT_FALSE(main_->CollateCheck->isEnabled());
  EXPECT_FALSE(main_->ScaleCSpinEdt->isEnabled());
  main_->close();
  // Application face.
  main_->FuncCombox->show();
  logo_->FConfigMode = 0;
  main_->show();
  EXPECT_EQ(main_->height(),
            main_->SettingPageControl->height() + main_->OkBtn->height() + 20 + 48);
  EXPECT_FALSE(main_->ScanPageControl->isVisible());
  EXPECT_EQ(main_->windowTitle().toStdString(), LoadUiString(text::kApplication));
  EXPECT_EQ(main_->OkBtn->y(), main_->SettingPageControl->height() + 13);
  main_->close();
}

// The copy face lists the device's printer: the registry's name on a usb port, last match only;
// shown again without the name, the list is empty.
TEST_F(FormsTest, CopyFaceListsTheMfpPrinter) {
  ASSERT_TRUE(platform::InstallPrinter(u"Office"));
  ASSERT_TRUE(platform::SetPrinterPort(u"Office", u"LPT1:"));
  ASSERT_TRUE(platform::InstallPrinter(u"MFP"));
  ASSERT_TRUE(platform::SetPrinterPort(u"MFP", u"USB001"));
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Pellomar\\TWAIN", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, "PRINTER_NAME", 0, REG_SZ, reinterpret_cast<const BYTE*>("mfp"), 4);
  logo_->FLaunchOrigin = 0;
  logo_->FCopyMode = 1;
  main_->FuncCombox->hide();
  main_->show();
  ASSERT_EQ(main_->cbPrinters->count(), 1);
  EXPECT_EQ(main_->cbPrinters->currentText().toStdString(), "MFP");
  main_->close();
  RegDeleteValueA(key, "PRINTER_NAME");
  RegCloseKey(key);
  main_->show();
  EXPECT_EQ(main_->cbPrinters->count(), 0);
  EXPECT_TRUE(main_->cbPrinters->currentText().isEmpty());
  main_->close();
}

TEST_F(FormsTest, ApplicationFaceSelection) {
  SetIni("ApInfo", "ApNumber", "7");
  for (int n = 2; n < 7; ++n)
    SetIni(std::to_string(n).c_str(), "FName", ("Entry " + std::to_string(n) + "|0").c_str());
  struct Case {
    const char* name;
    int configMode;
    const char* btnNo;  // [BtnNo] key configMode, null for none
    int entry;
    bool listEnabled;
    const char* caption;  // null: any
  } const cases[] = {
      {"e-mail settings", 2, nullptr, 1, false, "Outlook Express"},
      {"file settings", 3, nullptr, 1, false, "Outlook Express"},
      {"button 5 without its key", 5, nullptr, 5, true, nullptr},
      {"button 4 with its key", 4, "6", 6, true, nullptr},
      {"key beyond the list", 6, "40", 0, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logo_->FConfigMode = c.configMode;
    WritePrivateProfileStringA("BtnNo", std::to_string(c.configMode).c_str(), c.btnNo,
                               ProgramIniPath().c_str());
    main_->FuncCombox->show();
    main_->show();
    EXPECT_EQ(main_->FuncCombox->count(), 7);
    EXPECT_EQ(main_->FuncCombox->currentIndex(), c.entry);
    EXPECT_EQ(main_->FuncCombox->isEnabled(), c.listEnabled);
    if (c.caption) {
      EXPECT_EQ(main_->windowTitle().toStdString(), c.caption);
    }
    main_->close();
  }
}

// The target list is drawn on white, closed and in its drop-down rows, with the caption in the
// control's own text colour.
TEST_F(FormsTest, TargetListIsDrawnOnWhite) {
  main_->FuncCombox->show();
  main_->show();
  TPictureComboBox* list = main_->FuncCombox;
  ASSERT_GE(list->count(), 2);
  const QColor white(255, 255, 255);
  // A drop-down row: its right half holds no picture and, for a short caption, no text.
  QImage row(list->width(), list->ItemHeight(), QImage::Format_RGB32);
  row.fill(Qt::black);
  {
    QPainter painter(&row);
    list->DrawPictureItem(painter, 1, row.rect());
  }
  EXPECT_EQ(row.pixelColor(row.width() - 4, row.height() / 2), white);
  EXPECT_EQ(row.pixelColor(row.width() / 2, 1), white);
  // The closed list: the field left of the arrow button.
  const QImage closed = list->grab().toImage();
  QStyleOptionComboBox option;
  option.initFrom(list);
  const QRect field = list->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                    QStyle::SC_ComboBoxEditField, list);
  EXPECT_EQ(closed.pixelColor(field.right() - 2, field.center().y()), white);
  main_->close();
}

// An engine whose ability bytes 111 and 112 differ: a line-art page is aligned to byte 111.
TEST_F(FormsTest, LineArtAlignsToAbilityByte111) {
  const std::string log = scratch_ + "/engine.log";
  setenv("MERVO_TEST_ENGINE_LOG", log.c_str(), 1);
  setenv("MERVO_TEST_ENGINE_ALIGN", "8,16,32", 1);
  ASSERT_TRUE(logo_->Api.GetScannerAbilityEx(&logo_->FAbility));
  main_->FImageType = 0;
  main_->FScanSizeIndex = 4;  // 400 hundredths wide: 600 pixels at 150 dpi
  main_->FScanDpi = 150;
  main_->FFileFormat = 1;
  TStatusForm status(main_);
  IMGBITMAP page{};
  const int result = main_->ScanOnePage(&page);
  unsetenv("MERVO_TEST_ENGINE_ALIGN");
  unsetenv("MERVO_TEST_ENGINE_LOG");
  ASSERT_EQ(result, 1) << (boxes_.empty() ? "" : boxes_[0].text);
  EXPECT_EQ(page.Width, 592);  // aligned to 16; byte 112 would give 576, byte 108 600
  EXPECT_EQ(page.BytesPerLine, 74);
  ImgFreeBitmap(&page);
  std::ifstream in(log);
  std::vector<std::string> sent;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("SetScanParameter ", 0) == 0) sent.push_back(line);
  }
  EXPECT_EQ(sent, std::vector<std::string>{"SetScanParameter 592"});
}

TEST_F(FormsTest, SpinEditsAreKeptInRangeWhenLeft) {
  struct Case {
    QSpinBox* box;
    const char* typed;
    int kept;
  } const cases[] = {
      {main_->CopyCSpinEdt, "0", 1},      {main_->CopyCSpinEdt, "12", 12},
      {main_->ScaleCSpinEdt, "20", 25},   {main_->ScaleCSpinEdt, "500", 400},
      {main_->ScaleCSpinEdt, "250", 250},
  };
  logo_->FCopyMode = 1;
  main_->FuncCombox->hide();
  main_->show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    c.box->setFocus();
    c.box->selectAll();
    QTest::keyClicks(c.box, c.typed);
    // The field is left: its exit handler runs.
    if (c.box == main_->CopyCSpinEdt) {
      main_->CopyCSpinEdtExit();
    } else {
      main_->ScaleCSpinEdtExit();
    }
    EXPECT_EQ(c.box->value(), c.kept);
  }
  main_->close();
}

TEST_F(FormsTest, WatermarkPageRunsItsHandlers) {
  // The page's own buttons reach the tab: the browse button fills the path, the store button
  // refuses a picture that is not there before anything reaches the device.
  const std::string missing = ProgramFolder() + "/no-such-picture.jpg";
  main_->Watermark->openPicture = [&](QWidget*, const std::string&) { return missing; };
  main_->BrowsefoBtn->click();
  EXPECT_EQ(main_->PathEdt->text().toStdString(), missing);
  main_->WaterBtn->click();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, LoadUiString(text::kPictureFileMissing));
}

TEST_F(FormsTest, UnattendedRunTakesOkBoxesAsRead) {
  // With MERVO_ANSWER set the window-system presenter shows no box (it would wait for a
  // person) and traces its text instead.
  const std::string trace = ProgramFolder() + "/unattended.trace";
  setenv("MERVO_TRACE", trace.c_str(), 1);
  setenv("MERVO_ANSWER", "no", 1);
  SetPresenter(nullptr);
  ShowDeviceMessage(main_, DeviceCode{0}, TextId{text::kFinishTheEmailFirst}, false,
                    MessageKind::Warning);
  SetPresenter(std::make_unique<mervo_test::RecordingPresenter>(&boxes_));
  unsetenv("MERVO_ANSWER");
  unsetenv("MERVO_TRACE");
  std::ifstream in(trace);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("box " + LoadUiString(text::kFinishTheEmailFirst) + "\n"), std::string::npos)
      << text;
}

TEST_F(FormsTest, OkWritesTheFaceItShows) {
  // Copy face, 2-in-1 layout, style 1: section copy21.
  logo_->FCopyMode = 2;
  logo_->FLaunchOrigin = 0;
  main_->FuncCombox->hide();
  main_->show();
  main_->CopyCombox->setCurrentIndex(1);
  main_->CopyCSpinEdt->setValue(3);
  main_->DenSpinEdit1->setValue(5);
  QTest::mouseClick(main_->OkBtn, Qt::LeftButton);
  EXPECT_FALSE(main_->isVisible());
  EXPECT_EQ(Ini("copy", "2"), "1");
  EXPECT_EQ(Ini("copy21", "CopyPage"), "3");
  EXPECT_EQ(Ini("copy21", "Scale"), "100");
  EXPECT_EQ(Ini("copy21", "Collate"), "0");
  EXPECT_EQ(Ini("copy21", "Printer"), "-1");
  EXPECT_EQ(Ini("copy", "Density"), "5");
  EXPECT_TRUE(main_->JobCalls.empty());

  // Opened from the device while a job window exists: saved, no scan.
  main_->FuncCombox->show();
  logo_->FLaunchOrigin = 2;
  logo_->FConfigMode = 1;
  main_->show();
  main_->FuncCombox->setCurrentIndex(1);
  {
    TStatusForm job(main_);
    QTest::mouseClick(main_->OkBtn, Qt::LeftButton);
  }
  EXPECT_EQ(Ini("BtnNo", "1"), "1");
  EXPECT_TRUE(main_->JobCalls.empty());
  // Without one the scan-to job runs for the chosen entry.
  main_->show();
  main_->FuncCombox->setCurrentIndex(0);
  QTest::mouseClick(main_->OkBtn, Qt::LeftButton);
  EXPECT_EQ(main_->JobCalls, std::vector<std::string>{"scan-to 0"});
}

TEST_F(FormsTest, DeviceCommandsAndTheirRefusals) {
  WritePrivateProfileStringA("ApInfo", "ApNumber", "2", ProgramIniPath().c_str());
  main_->FormShow();
  ASSERT_EQ(main_->FuncCombox->count(), 2);
  main_->HandleDeviceCommand(7, dcScanToEntry);  // beyond the list: no entry selected
  main_->HandleDeviceCommand(0, dcCancelJob);    // no job: nothing
  main_->HandleDeviceCommand(0, 99);             // unknown command
  main_->HandleDeviceCommand(1, dcScanToEntry);
  {
    TStatusForm job(main_);
    main_->HandleDeviceCommand(0, dcScanToEntry);
    main_->HandleDeviceCommand(0, dcShowConfiguration);
    main_->HandleDeviceCommand(0, dcCancelJob);
    EXPECT_EQ(job.FCancelled, 1);
  }
  const std::vector<std::string> want = {"scan-to -1",        "cancel without job",    "scan-to 1",
                                         "refused scan-to 0", "refused configuration", "cancel"};
  EXPECT_EQ(main_->JobCalls, want);
  EXPECT_EQ(main_->FuncCombox->currentIndex(), 1);

  // The list editor, the entry settings dialog or the form itself open: no scan, no second
  // configuration.
  main_->JobCalls.clear();
  for (QDialog* open : {logo_->EditApForm, logo_->SetupForm}) {
    ASSERT_NE(open, nullptr);
    open->show();
    main_->HandleDeviceCommand(0, dcScanToEntry);
    open->hide();
  }
  main_->show();
  main_->HandleDeviceCommand(0, dcShowConfiguration);
  main_->HandleDeviceCommand(0, dcScanToEntry);
  main_->hide();
  EXPECT_EQ(main_->JobCalls,
            (std::vector<std::string>{"refused scan-to 0", "refused scan-to 0",
                                      "refused configuration", "refused scan-to 0"}));

  // Fax notices show their balloon only while notices are on.
  logo_->FFaxNotify = 0;
  main_->HandleDeviceCommand(1, dcFaxSentNotice);
  EXPECT_EQ(logo_->CoolTrayIcon1->LastBalloonText().toStdString(), "");
  logo_->FFaxNotify = 1;
  main_->HandleDeviceCommand(1, dcFaxReceivedNotice);
  EXPECT_EQ(logo_->CoolTrayIcon1->LastBalloonText().toStdString(),
            LoadUiString(text::kFaxPagesReceived));
}

}  // namespace
