// mervo-shots <folder>: writes PNG pictures of the settings dialog's two faces (and its watermark
// page) and of the progress window as a person sees them (run from the program's folder, where
// rc.ini and the pictures lie; with QT_QPA_PLATFORM=offscreen no display is needed).
#include <QApplication>
#include <QDir>
#include <cstdio>

#include "logo_form.h"
#include "platform/system.h"
#include "settings_form.h"
#include "status_form.h"
#include "program_entry.h"
#include "shown_path.h"
#include "ui_texts.h"
#include "text_ids.h"

namespace {

void Save(QWidget* form, const QString& folder, const char* name) {
  const QString file = folder + "/" + name + ".png";
  if (!form->grab().save(file))
    std::fprintf(stderr, "mervo-shots: cannot write %s\n", qPrintable(file));
  else
    std::printf("%s\n", qPrintable(file));
}

}  // namespace

int main(int argc, char** argv) {
  platform::FailWritesPastSizeLimit();  // a write past a file-size limit fails with its reason
  if (argc != 2) {
    std::fprintf(stderr, "usage: mervo-shots <folder>\n");
    return 2;
  }
  QApplication app(argc, argv);
  const QString folder = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(folder);
  mervo::SetProgramFolder(QCoreApplication::applicationDirPath().toStdString());
  auto forms = mervo::CreateForms({});
  mervo::TMainForm* main = forms->main.get();
  mervo::TLogoForm* logo = forms->logo.get();

  // Application face, as the device's configuration command opens it.
  logo->FConfigMode = 1;
  logo->FLaunchOrigin = 2;
  main->FuncCombox->show();
  main->FuncComboxChange(nullptr);
  main->show();
  QApplication::processEvents();
  Save(main, folder, "TMainForm-application");
  main->hide();

  // Copy face of the 1-to-1 layout: the copy and watermark pages, as the copy menu shows them.
  logo->FCopyMode = 1;
  logo->FLaunchOrigin = 0;
  main->FuncCombox->hide();
  QTabWidget* pages = main->SettingPageControl;
  pages->setTabVisible(pages->indexOf(main->ApTabSheet), false);
  pages->setTabVisible(pages->indexOf(main->CopyTabSheet), true);
  pages->setTabVisible(pages->indexOf(main->WaterTabSheet), true);
  pages->setCurrentWidget(main->CopyTabSheet);
  main->show();
  QApplication::processEvents();
  Save(main, folder, "TMainForm-copy");
  pages->setCurrentWidget(main->WaterTabSheet);
  QApplication::processEvents();
  Save(main, folder, "TMainForm-watermark");
  main->hide();

  // The progress window as a job shows it.
  mervo::TStatusForm status(main);
  status.StatusLabel->setText(
      QString::fromUtf8(mervo::LoadUiString(mervo::text::kScanningImage).c_str()) + "...Page1");
  status.PathLbl->setText(
      QString::fromUtf8(mervo::LoadUiString(mervo::text::kDisplayName).c_str()) + " " +
      mervo::ShownPath("c:\\Mervo"));
  status.ProgressBar1->setValue(40);
  status.show();
  QApplication::processEvents();
  Save(&status, folder, "TStatusForm");
  status.hide();
  logo->Exit1Click();
  return 0;
}
