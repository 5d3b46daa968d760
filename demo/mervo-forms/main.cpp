// Mervo's application list forms, offscreen, against the program ini of a running Mervo (same
// MFP_ROOT): shows the list editor, adds PROGRAM as a new entry named LCD-NAME through the
// Preferences dialog, shows the dialog for an existing entry and for the copy settings, and
// drops the target list down. With MERVO_SHOTS set each form is written there as a PNG.
//   mervo-forms MERVO_FOLDER PROGRAM LCD-NAME
#include <QAbstractItemView>
#include <QApplication>
#include <cstdio>

#include "app_list.h"
#include "logo_form.h"
#include "edit_ap_form.h"
#include "platform/system.h"
#include "settings_form.h"
#include "setup_form.h"
#include "shots.h"
#include "ui_texts.h"

int main(int argc, char** argv) {
  platform::FailWritesPastSizeLimit();  // a write past a file-size limit fails with its reason
  if (argc != 4) {
    std::fprintf(stderr, "usage: mervo-forms MERVO_FOLDER PROGRAM LCD-NAME\n");
    return 2;
  }
  QApplication app(argc, argv);
  mervo::SetProgramFolder(argv[1]);
  mervo::TLogoForm logo;
  mervo::TMainForm main(&logo);
  mervo::TEditApForm editor;
  mervo::TSetupForm setup;
  logo.MainForm = &main;
  logo.EditApForm = &editor;
  logo.SetupForm = &setup;
  main.FormShow();

  editor.show();
  main.FSetupMode = 0;
  setup.show();
  setup.PathEdit->setText(QString::fromLocal8Bit(argv[2]));
  setup.NameEdit->setText("Registry tool");
  setup.DeviceEdit->setText(QString::fromLocal8Bit(argv[3]));
  const int before = mervo::ReadApNumber(mervo::ProgramIniPath());
  setup.ApplyButtonClick();
  setup.hide();
  const int after = mervo::ReadApNumber(mervo::ProgramIniPath());
  if (after != before + 1) {
    std::fprintf(stderr, "mervo-forms: the entry was not added\n");
    return 1;
  }
  std::printf("added entry %d: %s\n", after - 1, argv[3]);
  mervo::WriteShot(&editor, "TEditApForm-added");
  editor.hide();

  editor.FEditIndex = after - 1;
  main.FSetupMode = 1;
  setup.show();
  setup.hide();
  logo.FCopyMode = 1;
  main.FSetupMode = 2;
  setup.show();
  setup.hide();

  main.show();
  main.FuncCombox->showPopup();
  QApplication::processEvents();
  mervo::WriteShot(main.FuncCombox->view()->window(), "FuncCombox");
  main.FuncCombox->hidePopup();
  main.hide();
  return 0;
}
