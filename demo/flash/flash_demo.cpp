// flash-demo: the utility's phone-book forms and watermark tab against a fax MFP served by
// mfp-devsim, through the scanner engine module's flash exports.
//
//   flash-demo MARLO-LIBRARY RC-INI OUT-FOLDER [FLASH-DUMP-FOLDER]
//
// Downloads the device's phone book, edits speed dial 07 in the entry editor and adds it to
// group 2 with the add dialog, uploads, downloads again, exports an .epf file and imports it,
// then uploads a watermark made from a JPEG. Each form and page is written to OUT-FOLDER as a
// PNG; with the device's dump folder, its decoded watermark becomes device-watermark.png.
// Message boxes are printed instead of shown, so that the program runs without a person.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QThread>
#include <cstdio>
#include <memory>
#include <string>

#include "add_speed_dial_form.h"
#include "edit_form.h"
#include "logo_form.h"
#include "message_presenter.h"
#include "phbk_form.h"
#include "platform/regular_file.h"
#include "platform/system.h"
#include "ui_texts.h"
#include "wab_form.h"
#include "watermark_tab.h"
#include "win/base.h"
#include "text_ids.h"

namespace {

// Stands in for message boxes: each box's text is printed and flushed at once, so no dialog waits
// for a click and the output keeps its order with the other printed lines.
class PrintingPresenter : public mervo::MessagePresenter {
 public:
  void Present(QWidget*, const mervo::MessageBoxText& box) override {
    std::printf("  message: %s\n", box.text.c_str());
    std::fflush(stdout);
  }
};

// Looks up the export `name` and stores it as the function pointer type F; going through void(*)()
// keeps the cast function-to-function. Returns false, after printing the name, when the export is
// absent.
template <typename F>
bool Bind(HMODULE module, const char* name, F* out) {
  *out = reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
  if (*out == nullptr) std::fprintf(stderr, "flash-demo: %s is not exported\n", name);
  return *out != nullptr;
}

// Folder that every PNG and generated file goes to; main sets it before any Shot call.
std::string gOut;

// The widget is shown and events are processed before grab(), so it has laid out and painted; e.g.
// name "edit-form" gives OUT-FOLDER/edit-form.png.
void Shot(QWidget* w, const char* name) {
  w->show();
  QApplication::processEvents();
  const QString path = QString::fromStdString(gOut + "/" + name + ".png");
  w->grab().save(path);
  std::printf("  wrote %s\n", path.toLocal8Bit().constData());
}

// table.ini: printable ASCII both ways.
void WriteTable(const std::string& folder) {
  // When the file cannot be opened, no table is written and nothing is reported.
  FILE* f = platform::OpenRegularStream(folder + "/table.ini", "wb");
  if (f == nullptr) return;
  std::fprintf(f, "[Table]\r\n");
  // Each code gives two lines, e.g. 0x41 gives "0041=65" and "41=A".
  for (int c = 0x20; c <= 0x7E; ++c) std::fprintf(f, "%04X=%d\r\n%02X=%c\r\n", c, c, c, c);
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  platform::FailWritesPastSizeLimit();  // a write past a file-size limit fails with its reason
  if (argc < 4) {
    std::fprintf(stderr, "usage: flash-demo MARLO-LIBRARY RC-INI OUT-FOLDER [FLASH-DUMP]\n");
    return 2;
  }
  QApplication app(argc, argv);
  gOut = argv[3];
  // An empty dump means no fourth argument, and the device-watermark step at the end is skipped.
  const std::string dump = argc > 4 ? argv[4] : "";
  QDir().mkpath(QString::fromStdString(gOut));
  const std::string program = gOut + "/program";
  QDir().mkpath(QString::fromStdString(program));
  // QFile::copy does not overwrite an existing file, so the old rc.ini is removed first.
  QFile::remove(QString::fromStdString(program + "/rc.ini"));
  QFile::copy(argv[2], QString::fromStdString(program + "/rc.ini"));
  WriteTable(program);
  mervo::SetProgramFolder(program);
  mervo::SetPresenter(std::make_unique<PrintingPresenter>());

  HMODULE module = LoadLibraryA(argv[1]);
  if (module == nullptr) {
    std::fprintf(stderr, "flash-demo: cannot load %s\n", argv[1]);
    return 1;
  }
  BOOL (*initializeDriver)() = nullptr;
  BOOL (*initializeScanner)() = nullptr;
  BOOL (*terminateDriver)() = nullptr;
  flash::FlashEngineCalls engine;
  // The chain stops at the first missing export, so only that name is printed.
  if (!Bind(module, "InitializeDriver", &initializeDriver) ||
      !Bind(module, "InitializeScanner", &initializeScanner) ||
      !Bind(module, "TerminateDriver", &terminateDriver) ||
      !Bind(module, "ReadFlashRAMInfo", &engine.ReadFlashRAMInfo) ||
      !Bind(module, "ReadFlashRAMData", &engine.ReadFlashRAMData) ||
      !Bind(module, "WriteFlashRAMData", &engine.WriteFlashRAMData)) {
    return 1;
  }
  // Both calls must succeed before any flash call; the scanner is initialised only after the
  // driver.
  if (!initializeDriver() || !initializeScanner()) {
    std::fprintf(stderr, "flash-demo: no fax MFP answered\n");
    return 1;
  }

  auto logo = std::make_unique<mervo::TLogoForm>();
  logo->FConnected = 1;
  logo->FFaxModel = 1;
  logo->FFaxPath = gOut + "/fax";
  logo->FFaxPrefix = "KZFax";
  mervo::TPhBkForm form(logo.get());
  mervo::TEditForm edit(&form);
  mervo::TAddSpeedDialForm add(&form);
  mervo::TWabForm wab(&form);
  form.SetEditors(&edit, &add, &wab);
  form.SetEngine(engine);
  const std::string epf = gOut + "/phonebook.epf";
  std::function<void(QDialog*)> drive;
  mervo::PhoneBookDialogs dialogs = mervo::ScreenDialogs();
  dialogs.openFile = [&](QWidget*, const std::string&) { return epf; };
  dialogs.saveFile = [&](QWidget*, const std::string&) { return epf; };
  // Replaces a blocking modal run: the dialog is shown, `drive` fills it and presses its button,
  // and its result() is returned. When `drive` is empty, the dialog closes with whatever result it
  // already held.
  dialogs.runModal = [&](QDialog* d) {
    d->show();
    QApplication::processEvents();
    if (drive) drive(d);
    d->hide();
    return d->result();
  };
  form.SetDialogs(dialogs);
  form.show();

  std::printf("phone book: download\n");
  form.DownPHBKBtnClick();
  // Reads speed dial 07 from the form's in-memory book, so it shows what the last download or
  // import left there.
  auto speed7 = [&] { return form.Book.speedDial[7].name + " " + form.Book.speedDial[7].number; };
  std::printf("  speed dial 07: %s\n", speed7().c_str());
  form.PhoneBookPages->setCurrentIndex(0);
  Shot(&form, "phonebook-one-touch");
  form.PhoneBookPages->setCurrentIndex(1);
  Shot(&form, "phonebook-speed-dial");

  std::printf("phone book: edit speed dial 07\n");
  // Row 7 of the speed-dial list is taken to be speed dial 07; selecting it before the click and
  // double-click makes the editor open on that entry.
  QTreeWidgetItem* row = form.ListView2->topLevelItem(7);
  form.ListView2->setCurrentItem(row);
  row->setSelected(true);
  form.ListView2Click();
  drive = [&](QDialog*) {
    edit.NameEdt->setText("Dan Diaz Jr");
    edit.NumberEdt->setText("555-0199");
    Shot(&edit, "edit-form");
    edit.OkBtnClick();
  };
  form.ListView2DblClick();

  std::printf("phone book: add speed dial 07 to group 2\n");
  form.PhoneBookPages->setCurrentIndex(2);
  // Combo index 1 is the second group, which the printed text calls group 2.
  form.GroupDialCombx->setCurrentIndex(1);
  drive = [&](QDialog*) {
    for (int r = 0; r < add.ColListView->topLevelItemCount(); ++r) {
      QTreeWidgetItem* candidate = add.ColListView->topLevelItem(r);
      // Only the row whose member-code role is 7 stays selected, so AddBtnClick adds just speed
      // dial 07.
      candidate->setSelected(candidate->data(0, mervo::kMemberCodeRole).toInt() == 7);
    }
    Shot(&add, "add-speed-dial-form");
    add.AddBtnClick();
  };
  form.ListView3DblClick();
  // Cleared so that no later modal dialog runs the add dialog's steps.
  drive = nullptr;
  Shot(&form, "phonebook-group-dial");

  std::printf("phone book: upload\n");
  form.UploadBtnClick();
  std::printf("phone book: download again\n");
  form.DownPHBKBtnClick();
  std::printf("  speed dial 07: %s; group 2 holds", speed7().c_str());
  // groups[1] is the same second group; members equal to 255 are left out of the list.
  for (BYTE m : form.Book.groups[1].members) {
    if (m != 255) std::printf(" %d", m);
  }
  std::printf("\n");

  std::printf("phone book: export to %s and import it\n", epf.c_str());
  // Both the export and the import get the same .epf path from the dialogs set above, so the
  // import reads back the file the export has just written.
  form.Exporttofile1Click();
  form.ImporttofileClick();
  std::printf("  after the import, speed dial 07: %s\n", speed7().c_str());
  form.PageControl1->setCurrentIndex(1);
  Shot(&form, "phonebook-fax-info");
  Shot(&wab, "wab-form");
  form.hide();

  std::printf("watermark: upload from a JPEG\n");
  QImage picture(1200, 600, QImage::Format_RGB32);
  picture.fill(Qt::white);
  {
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(40, 40, 40));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRect(40, 40, 520, 520));
    QFont font = p.font();
    font.setPixelSize(170);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(90, 90, 90));
    p.drawText(QRect(560, 120, 640, 360), Qt::AlignCenter, "COPY");
  }
  const std::string jpeg = gOut + "/watermark.jpg";
  // The JPEG is saved at quality 95, and openPicture hands its path to BrowsefoBtnClick in place
  // of a file dialog.
  picture.save(QString::fromStdString(jpeg), "JPEG", 95);
  QWidget page;
  page.setWindowTitle(QString::fromStdString(mervo::LoadUiString(mervo::text::kWatermark)));
  page.resize(460, 180);
  mervo::WatermarkTab tab(&page, mervo::BuildWatermarkControls(&page), logo.get());
  tab.SetEngine(engine);
  tab.openPicture = [&](QWidget*, const std::string&) { return jpeg; };
  tab.BrowsefoBtnClick();
  tab.Controls.DenSpinEdit1->setValue(3);
  tab.WaterBtnClick();
  std::printf("  JBIG entity of %ld bytes\n", tab.LastJbgLength);
  Shot(&page, "watermark-tab");
  tab.LastPreview.save(QString::fromStdString(gOut + "/watermark-preview.png"));

  if (!dump.empty()) {
    // The device writes its watermark when it takes one; wait a little for the file.
    const QString pbm = QString::fromStdString(dump + "/watermark.pbm");
    // Waits at most 100 × 20 ms, about 2 seconds, for the device to write its file.
    for (int i = 0; i < 100 && !QFile::exists(pbm); ++i) QThread::msleep(20);
    QImage device(pbm);
    // A null image covers both a file that never appeared and one that could not be read.
    if (device.isNull()) {
      std::fprintf(stderr, "flash-demo: the device holds no watermark\n");
      return 1;
    }
    device.save(QString::fromStdString(gOut + "/device-watermark.png"));
    std::printf("  the device's watermark: %s/device-watermark.png (%dx%d)\n", gOut.c_str(),
                device.width(), device.height());
  }
  terminateDriver();
  return 0;
}
