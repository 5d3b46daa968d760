// The status monitor for the main job: a text-watermark bitmap made from a request file
// (saved as PNG), and the status dialog for a paper-empty and a manual-duplex report
// (PNG of each).
// Usage: statusmon-demo <output folder>
#include <QApplication>
#include <QFont>
#include <QImage>
#include <QWidget>
#include <cstdio>
#include <string>

#include "drvcommon/paths.h"
#include "platform/root.h"
#include "platform/system.h"
#include "statusmon/monitor.h"
#include "statusmon/text_bmp.h"
#include "view.h"
#include "win/profile.h"

int main(int argc, char** argv) {
  platform::FailWritesPastSizeLimit();  // a write past a file-size limit fails with its reason
  if (argc != 2) {
    std::fprintf(stderr, "usage: statusmon-demo <output folder>\n");
    return 2;
  }
  const std::string out = argv[1];
  QApplication app(argc, argv);
  QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 8));

  // The request the graphics module writes for a 600 dpi A4 page at print density 4.
  char request[MAX_PATH], bmp[MAX_PATH];
  if (!kzGetPathName(request, sizeof request, KZ_FILE_TEMP + 3) ||
      !kzGetPathName(bmp, sizeof bmp, KZ_FILE_TEMP))
    return 1;
  const std::string param =
      std::string("||60|DejaVu Sans|72|1|45|4672|6752|1|4|7|16|16|100|0|") + bmp;
  WritePrivateProfileStringA("Watermarks", "Text", "CONFIDENTIAL", request);
  WritePrivateProfileStringA("Watermarks", "Param", param.c_str(), request);
  for (int j = 0; j < 16; ++j) {
    std::string row;
    for (int i = 0; i < 16; ++i) {
      row += '|';
      row += std::to_string((j * 16 + i) * 37 % 256);
    }
    WritePrivateProfileStringA("Watermarks", ("Table" + std::to_string(j)).c_str(), row.c_str(),
                               request);
  }
  const int rc = SM_CreateTextBMPUsingIni(request);
  std::printf("CreateTextBMP: %d\n", rc);
  QImage picture(QString::fromStdString(platform::HostPath(bmp)), "BMP");
  if (rc != 1 || picture.isNull() ||
      !picture.save(QString::fromStdString(out + "/statusmon-textbmp.png")))
    return 1;

  sm::Monitor monitor;
  platform::user::qt::View view;
  const char* ini = monitor.SharedIniPath().c_str();
  long last = 100;
  for (int status : {32, 80}) {
    WritePrivateProfileStringA("Printer Information", "Message", "1027", ini);
    WritePrivateProfileStringA("Printer Information", "LastMsg", std::to_string(++last).c_str(),
                               ini);
    WritePrivateProfileStringA("Printer Information", "Status", std::to_string(status).c_str(),
                               ini);
    monitor.Tick();
    view.Pump(20);
    QWidget* widget = monitor.Dialog() ? view.WidgetOf(monitor.Dialog()) : nullptr;
    const std::string png = out + "/statusmon-dialog102-" + std::to_string(status) + ".png";
    if (!widget || !widget->grab().save(QString::fromStdString(png))) return 1;
    std::printf("status %d: %s\n", status, png.c_str());
  }
  // The dialog goes before the view that shows it.
  monitor.CloseSM(0, true);
  view.Pump(20);
  return 0;
}
