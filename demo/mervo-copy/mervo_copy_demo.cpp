// mervo-copy-demo <driver module> <layout 1|2|4> <copies> <collate 0|1>
//                 [<image type 0|1|2> <resolution index 0..10>]: one copy job of the
// desktop utility, started as its copy button starts it, against the simulated MFP that
// mfp-devsim serves under MFP_ROOT (its scanner, and its printer port "mfp").
//
// The printer MFP is set on port USB001, which stands for the device's printer port, with the
// graphics module given; the scanner's registry values (DLLPATH, PRINTER_NAME, ...) are the
// caller's. The copy scans in grey (1-to-1) or line art (2-in-1, 4-in-1), A4 at 150 dpi, unless
// an image type (line art, grey, colour) and a resolution index (10: 1200 dpi) are given.
// Runs without a person: set MERVO_ANSWER=no (the continue question) and QT_QPA_PLATFORM=
// offscreen. Prints what the job did (its trace lines when MERVO_TRACE is set are the
// utility's own) and answers 0 when the job ran.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "logo_form.h"
#include "settings_form.h"
#include "platform/imaging.h"
#include "platform/system.h"
#include "program_entry.h"
#include "ui_texts.h"
#include "win/profile.h"
#include "win/printer_info.h"
#include "win/spooler.h"

int main(int argc, char** argv) {
  platform::FailWritesPastSizeLimit();  // a write past a file-size limit fails with its reason
  if (argc != 5 && argc != 7) {
    std::fprintf(stderr,
                 "usage: %s <driver module> <layout 1|2|4> <copies> <collate 0|1>"
                 " [<image type 0|1|2> <resolution index 0..10>]\n",
                 argv[0]);
    return 2;
  }
  const std::string module = std::filesystem::absolute(argv[1]).string();
  const std::string layout = argv[2];
  if (layout != "1" && layout != "2" && layout != "4") {
    std::fprintf(stderr, "layout: 1, 2 or 4\n");
    return 2;
  }
  QApplication app(argc, argv);
  platform::imaging::UseGdiPrinter();
  mervo::SetProgramFolder(QCoreApplication::applicationDirPath().toStdString());

  platform::InstallPrinter(u"MFP");  // kept when it is there already
  if (!platform::AddPort(u"USB001", u"DEVSIM:mfp") ||
      !platform::SetPrinterPort(u"MFP", u"USB001") ||
      !platform::SetPrinterDriver(u"MFP", u"MFP driver",
                                  std::u16string(module.begin(), module.end()), u"")) {
    std::fprintf(stderr, "cannot set up the printer MFP on USB001\n");
    return 1;
  }
  auto forms = mervo::CreateForms({});
  mervo::TLogoForm* logo = forms->logo.get();
  if (!logo->FConnected.load()) {
    std::fprintf(stderr, "the scanner is not connected\n");
    return 1;
  }
  // The layout's settings, style 0.
  const std::string ini = mervo::ProgramIniPath();
  const std::string section = "copy" + layout + "0";
  WritePrivateProfileStringA("copy", layout.c_str(), "0", ini.c_str());
  const bool given = argc == 7;
  WritePrivateProfileStringA(section.c_str(), "ImageType",
                             given           ? argv[5]
                             : layout == "1" ? "1"
                                             : "0",
                             ini.c_str());
  WritePrivateProfileStringA(section.c_str(), "ScanSize", "0", ini.c_str());
  WritePrivateProfileStringA(section.c_str(), "Resolution", given ? argv[6] : "1", ini.c_str());
  WritePrivateProfileStringA(section.c_str(), "CopyPage", argv[3], ini.c_str());
  WritePrivateProfileStringA(section.c_str(), "Collate", argv[4], ini.c_str());

  if (layout == "1")
    logo->Image21Click(nullptr);
  else if (layout == "2")
    logo->Copy2BtnClick(nullptr);
  else
    logo->Copy4BtnClick(nullptr);
  std::printf("copy %s-in-1 done: job running %d\n", layout.c_str(), logo->FJobRunning.load());
  logo->Exit1Click();
  forms.reset();
  return 0;
}
