// The watermark tab of the settings form: choose a picture, set the density, store it in the
// device's flash as its watermark, and show a preview of the placed page.
//
// The tab's controls belong to the form that hosts the tab (its WaterTabSheet); WatermarkTab
// takes them and binds the handlers. BuildWatermarkControls lays them out on a page for a host
// that has none of its own.
//
// WaterBtnClick's imaging steps (load, lighten, shrink, place on a white 3296 x 1800 page,
// halftone, 1-bit save, portable bitmap) write into the upload's private work folder; the steps
// from the portable bitmap to the device are flash::UploadWatermark's. The toolkit operations the
// steps need are done here on QImage:
//   - lightening by a value v (what the toolkit's operation 105 stands for): each 8-bit sample g
//     becomes g + (255 - g) * v / 1000;
//   - a save at 1 bit per pixel: Floyd-Steinberg error diffusion, threshold 128, weights 7, 3, 5
//     and 1 sixteenths, rows left to right;
//   - grey of a colour pixel: (30 R + 53 G + 17 B) / 100.
#pragma once

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <functional>
#include <string>

#include "flash/flash_upload.h"
#include "flash/watermark_upload.h"

namespace mervo {

class TLogoForm;

struct WatermarkControls {
  QLineEdit* PathEdt = nullptr;
  QPushButton* BrowsefoBtn = nullptr;
  QSpinBox* DenSpinEdit1 = nullptr;
  QPushButton* WaterBtn = nullptr;
  QLabel* PreviewImage = nullptr;  // 113 x 137
};

// Creates the tab's controls on `page` (captions by id).
WatermarkControls BuildWatermarkControls(QWidget* page);

// The toolkit operations named in the header comment.
void LightenImage(QImage* image, int value);
QImage ToGrey8(const QImage& image);
// Packed 1-bit rows ((width + 7) / 8 bytes, 1 = black) of an 8-bit grey image, by error
// diffusion; a 1-bit picture (all samples 0 or 255) keeps its pixels.
std::vector<unsigned char> DiffuseToBits(const QImage& grey);

class WatermarkTab {
 public:
  WatermarkTab(QWidget* owner, const WatermarkControls& controls, TLogoForm* logo);

  void BrowsefoBtnClick();
  void WaterBtnClick();
  // The copy settings the tab shows: [copy] Density (3 when missing) and Path.
  void LoadCopySettings(const std::string& iniPath);

  // The picture dialog (a file name, "" when cancelled); Qt's open dialog unless replaced.
  std::function<std::string(QWidget* owner, const std::string& filter)> openPicture;
  void SetEngine(const flash::FlashEngineCalls& engine) {
    engine_ = engine;
    engineSet_ = true;
  }

  WatermarkControls Controls;
  long LastJbgLength = 0;
  QImage LastPreview;  // the 1648 x 2339 sheet of the last upload

 private:
  bool MakePbm(const std::string& picture, int density, const flash::WatermarkWorkFiles& files);

  QWidget* owner_;
  TLogoForm* logo_;
  flash::FlashEngineCalls engine_;
  bool engineSet_ = false;
};

}  // namespace mervo
