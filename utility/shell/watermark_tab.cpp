/*
 * Moves images between QImage and the imaging toolkit's bitmaps, lays out the watermark page's
 * controls and runs their buttons. Browsing puts a file name in the read-only path field;
 * uploading checks that file, fills the flash engine from the logo form's functions and hands
 * flash::UploadWatermark a callback, MakePbm, that writes the work files. MakePbm loads the
 * picture, greys or lightens it, shrinks it to the page, centres it on a white page, saves the
 * page as BMP and 1-bit PBM and paints a preview into the image control.
 */
#include "watermark_tab.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <exception>

#include "flash/halftone.h"
#include "logo_form.h"
#include "message_presenter.h"
#include "platform/root.h"
#include "ui_texts.h"
#include "win/base.h"
#include "win/imagekit.h"
#include "win/profile.h"
#include "text_ids.h"

namespace mervo {

namespace {

// The page is painted centred on the sheet: (1648 - 1165) / 2 = 241 pixels in and (2339 - 552) / 2
// = 893 pixels down.
constexpr int kPreviewSheetWidth = 1648;
constexpr int kPreviewSheetHeight = 2339;
constexpr int kPreviewPageWidth = 1165;
constexpr int kPreviewPageHeight = 552;

QString Text(int id) {
  return QString::fromStdString(LoadUiString(id));
}

void Tell(QWidget* owner, int textId, MessageKind kind) {
  ShowDeviceMessage(owner, DeviceCode{0}, TextId{textId}, false, kind);
}

// A toolkit bitmap freed when it goes.
struct Bitmap {
  // Zero-initialised, and the destructor frees it on every return path of the helpers that own
  // one.
  IMGBITMAP b{};
  Bitmap() = default;
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;
  ~Bitmap() { ImgFreeBitmap(&b); }
};

bool IsGrey(const QImage& image) {
  return image.format() == QImage::Format_Grayscale8;
}

// An 8-bit grey or 24-bit colour image as a toolkit bitmap (blue, green, red).
bool FromImage(const QImage& image, Bitmap* out) {
  const bool grey = IsGrey(image);
  // Any format other than Grayscale8 is converted to RGB888, so an alpha channel is dropped.
  const QImage rgb = grey ? image : image.convertToFormat(QImage::Format_RGB888);
  if (ImgCreateBitmap(&out->b, IMG_MEMORY_CONVENTIONAL, rgb.width(), rgb.height(), grey ? 8 : 24,
                      IMG_ORDER_BGR, nullptr, 0, 0) != IMG_SUCCESS)
    return false;
  for (int y = 0; y < rgb.height(); ++y) {
    const uchar* src = rgb.constScanLine(y);
    // Rows are addressed by the bitmap's own BytesPerLine, which may be larger than the pixel
    // bytes of a row.
    BYTE* dst = out->b.Data + std::size_t(y) * std::size_t(out->b.BytesPerLine);
    if (grey) {
      std::copy(src, src + rgb.width(), dst);
    } else {
      for (int x = 0; x < rgb.width(); ++x) {
        // RGB888 stores red first and the bitmap stores blue first, so bytes 0 and 2 of each pixel
        // swap.
        dst[3 * x] = src[3 * x + 2];
        dst[3 * x + 1] = src[3 * x + 1];
        dst[3 * x + 2] = src[3 * x];
      }
    }
  }
  return true;
}

// An 8-bit grey-levels or 24-bit bitmap as an image of the same kind.
QImage ToImage(const IMGBITMAP& b) {
  // Any depth other than 8 is read as 24-bit blue-green-red, undoing the swap FromImage makes.
  const bool grey = b.BitsPerPixel == 8;
  QImage image(int(b.Width), int(b.Height),
               grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
  for (LONG y = 0; y < b.Height; ++y) {
    const BYTE* src = b.Data + std::size_t(y) * std::size_t(b.BytesPerLine);
    uchar* dst = image.scanLine(int(y));
    if (grey) {
      std::copy(src, src + b.Width, dst);
    } else {
      for (LONG x = 0; x < b.Width; ++x) {
        dst[3 * x] = src[3 * x + 2];
        dst[3 * x + 1] = src[3 * x + 1];
        dst[3 * x + 2] = src[3 * x];
      }
    }
  }
  return image;
}

// Whether an 8-bit bitmap's palette holds only greys.
bool GreyEntries(const IMGBITMAP& b) {
  // All 256 palette entries are read; one entry whose three channels differ makes the palette
  // colour.
  for (UINT i = 0; i < 256; ++i) {
    const RGBQUAD& e = b.Palette[i];
    if (e.rgbRed != e.rgbGreen || e.rgbGreen != e.rgbBlue) return false;
  }
  return true;
}

}  // namespace

void LightenImage(QImage* image, int value) {
  Bitmap b;
  // On any failure the image is left as it was.
  if (!FromImage(*image, &b) || ImgLightenBitmap(&b.b, value) != IMG_SUCCESS) return;
  *image = ToImage(b.b);
}

QImage ToGrey8(const QImage& image) {
  Bitmap b;
  // A null image means the conversion or the greying failed.
  if (!FromImage(image, &b) || ImgGreyBitmap(&b.b) != IMG_SUCCESS) return {};
  return ToImage(b.b);
}

std::vector<unsigned char> DiffuseToBits(const QImage& grey) {
  // The portable bitmap the toolkit saves holds exactly these rows after its header.
  Bitmap b;
  if (!FromImage(grey, &b)) return {};
  HGLOBAL memory = nullptr;
  std::size_t size = 0;
  if (ImgSaveMemory(&memory, &size, &b.b, IMG_FILE_PBM, 1, 0, nullptr) != IMG_SUCCESS) return {};
  const auto* file = static_cast<const unsigned char*>(GlobalLock(memory));
  // Each PBM row is padded to whole bytes, so a 10 by 3 image takes 2 * 3 = 6 bytes, copied from
  // the end of the saved file to skip its header.
  const std::size_t rows = std::size_t(grey.width() + 7) / 8 * std::size_t(grey.height());
  std::vector<unsigned char> packed(file + (size - rows), file + size);
  GlobalUnlock(memory);
  GlobalFree(memory);
  return packed;
}

WatermarkControls BuildWatermarkControls(QWidget* page) {
  WatermarkControls c;
  // The preview spans rows 0 to 3 in column 3; row 3 stretches to keep the other rows at the top,
  // and column 1 stretches to widen the path field.
  auto* grid = new QGridLayout(page);
  c.PathEdt = new QLineEdit(page);
  c.PathEdt->setReadOnly(true);
  c.PathEdt->setFrame(false);
  c.PathEdt->setMinimumWidth(200);
  c.BrowsefoBtn = new QPushButton(Text(text::kBrowse), page);
  c.DenSpinEdit1 = new QSpinBox(page);
  c.DenSpinEdit1->setRange(1, 7);
  c.DenSpinEdit1->setValue(1);
  c.WaterBtn = new QPushButton(Text(text::kUploadWatermark), page);
  c.PreviewImage = new QLabel(page);
  c.PreviewImage->setFixedSize(113, 137);
  c.PreviewImage->setFrameShape(QFrame::Box);
  c.PreviewImage->setScaledContents(true);
  auto* filePath = new QLabel(Text(text::kWatermarkPicture), page);
  filePath->setObjectName("FilePath");
  auto* denLbl = new QLabel(Text(text::kDensity), page);
  denLbl->setObjectName("DenLbl");
  grid->addWidget(filePath, 0, 0);
  grid->addWidget(c.PathEdt, 0, 1);
  grid->addWidget(c.BrowsefoBtn, 0, 2);
  grid->addWidget(denLbl, 1, 0);
  grid->addWidget(c.DenSpinEdit1, 1, 1, Qt::AlignLeft);
  grid->addWidget(c.WaterBtn, 2, 2);
  grid->addWidget(c.PreviewImage, 0, 3, 4, 1);
  grid->setRowStretch(3, 1);
  grid->setColumnStretch(1, 1);
  return c;
}

WatermarkTab::WatermarkTab(QWidget* owner, const WatermarkControls& controls, TLogoForm* logo)
    : Controls(controls), owner_(owner), logo_(logo) {
  // BrowsefoBtnClick calls whatever openPicture holds and does nothing when it is empty.
  openPicture = [](QWidget* o, const std::string& filter) {
    return QFileDialog::getOpenFileName(o, {}, {}, QString::fromStdString(filter)).toStdString();
  };
  // With owner_ as context, both connections go when the owner is destroyed.
  QObject::connect(Controls.BrowsefoBtn, &QPushButton::clicked, owner_,
                   [this] { BrowsefoBtnClick(); });
  QObject::connect(Controls.WaterBtn, &QPushButton::clicked, owner_, [this] { WaterBtnClick(); });
}

void WatermarkTab::LoadCopySettings(const std::string& iniPath) {
  // A missing key gives density 3; the spin box clamps any stored value to its range of 1 to 7.
  const int density = int(GetPrivateProfileIntA("copy", "Density", 3, iniPath.c_str()));
  Controls.DenSpinEdit1->setValue(density);
  char path[1024];
  GetPrivateProfileStringA("copy", "Path", "", path, sizeof path, iniPath.c_str());
  Controls.PathEdt->setText(QString::fromLocal8Bit(path));
}

void WatermarkTab::BrowsefoBtnClick() {
  if (!openPicture) return;
  const std::string name = openPicture(owner_, "JPEG Image File (*.jpg);;Bitmaps (*.bmp)");
  if (!name.empty()) {
    Controls.PathEdt->setText(QString::fromStdString(name));
    // Showing from the first character keeps the start of a long path in view.
    Controls.PathEdt->setCursorPosition(0);
  }
}

void WatermarkTab::WaterBtnClick() {
  const std::string picture = platform::HostPath(Controls.PathEdt->text().toStdString());
  // An empty mapped path or one that is not an existing file ends here with an error message.
  if (picture.empty() || !QFileInfo(QString::fromStdString(picture)).isFile()) {
    Tell(owner_, text::kPictureFileMissing, MessageKind::Error);
    return;
  }
  // Unless engineSet_ is true, the engine takes the logo form's flash read and write functions on
  // every click.
  if (!engineSet_ && logo_ != nullptr) {
    engine_.ReadFlashRAMInfo = logo_->Api.pReadFlashRAMInfo;
    engine_.ReadFlashRAMData = logo_->Api.pReadFlashRAMData;
    engine_.WriteFlashRAMData = logo_->Api.pWriteFlashRAMData;
  }
  const int density = Controls.DenSpinEdit1->value();
  // The density is read once at the click and captured by the callback that builds the work files.
  const flash::WatermarkResult result = flash::UploadWatermark(
      engine_,
      [&](const flash::WatermarkWorkFiles& files) { return MakePbm(picture, density, files); });
  // Only the upload-done message is shown as information; every other result text is shown as an
  // error.
  LastJbgLength = result.jbgLength;
  Tell(owner_, result.message,
       result.message == flash::kTextUploadDone ? MessageKind::Information : MessageKind::Error);
}

bool WatermarkTab::MakePbm(const std::string& picturePath, int density,
                           const flash::WatermarkWorkFiles& files) {
  // 2. The picture at its own depth; a 1-bit one is taken at 8 bits and lightened.
  Bitmap picture;
  // Depth 0 loads the picture at its own depth, so a 1-bit file stays 1-bit here.
  if (ImgLoadFile(picturePath.c_str(), &picture.b, 0, IMG_ORDER_BGR, nullptr) != IMG_SUCCESS)
    return false;
  // Taken before greying, which changes the bit count.
  const bool biLevel = picture.b.BitsPerPixel == 1;
  // An 8-bit picture with a colour palette is reloaded as 24-bit colour; any other depth that is
  // not 24 is greyed.
  if (picture.b.BitsPerPixel == 8 && !GreyEntries(picture.b)) {
    if (ImgLoadFile(picturePath.c_str(), &picture.b, 24, IMG_ORDER_BGR, nullptr) != IMG_SUCCESS)
      return false;
  } else if (picture.b.BitsPerPixel != 24 && ImgGreyBitmap(&picture.b) != IMG_SUCCESS) {
    return false;
  }
  if (biLevel && ImgLightenBitmap(&picture.b, flash::DensityLightening(density)) != IMG_SUCCESS)
    return false;

  // 3. Never larger than the page.
  const flash::PageSize size{picture.b.Width, picture.b.Height};
  // A picture too large for the page is reported, lightened, then resized to the size ShrinkToPage
  // gives.
  if (flash::NeedsShrink(size)) {
    Tell(owner_, text::kPictureLargerThanPage, MessageKind::Information);
    const flash::PageSize to = flash::ShrinkToPage(size);
    if (ImgLightenBitmap(&picture.b, flash::kShrinkLightening) != IMG_SUCCESS ||
        ImgResizeBitmap(&picture.b, to.width, to.height, 0) != IMG_SUCCESS)
      return false;
  }
  // Cleared before the page is built, so any later failure leaves the preview empty.
  Controls.PreviewImage->clear();

  // 5. A white page of the picture's kind, the picture replacing its middle.
  Bitmap page;
  // The page has the picture's bit count, matching the picture that ImgCombineBitmap copies into
  // it.
  if (ImgCreateBitmap(&page.b, IMG_MEMORY_CONVENTIONAL, flash::kPageWidth, flash::kPageHeight,
                      picture.b.BitsPerPixel, IMG_ORDER_BGR, nullptr, 0, 0) != IMG_SUCCESS)
    return false;
  ImgSetResolution(&page.b, flash::kWatermarkDpi, flash::kWatermarkDpi);
  ImgFillBitmap(&page.b, RGB(255, 255, 255));
  // The returned width and height are used as the picture's left and top offsets on the page.
  const flash::PageSize at = flash::PlaceOnPage({picture.b.Width, picture.b.Height});
  if (ImgCombineBitmap(&page.b, at.width, at.height, picture.b.Width, picture.b.Height, &picture.b,
                       0, 0, IMG_COMBINE_REPLACE) != IMG_SUCCESS)
    return false;

  // 6-8. The page as BMP; a picture that is not bi-level is halftoned and lightened by the
  // density. The 1-bit portable bitmap (P4) is the toolkit's diffused save of those levels.
  if (biLevel) {
    // A bi-level picture is saved straight to the bi-level page file and to the PBM, without
    // halftoning.
    if (ImgSaveFile(files.BiLevelPage().c_str(), &page.b, IMG_FILE_BMP, 0, 0, 0, nullptr, nullptr,
                    nullptr) != IMG_SUCCESS ||
        ImgSaveFile(files.Pbm().c_str(), &page.b, IMG_FILE_PBM, 1, 0, 0, nullptr, nullptr,
                    nullptr) != IMG_SUCCESS)
      return false;
  } else {
    if (ImgSaveFile(files.PlacedPage().c_str(), &page.b, IMG_FILE_BMP, 0, 0, 0, nullptr, nullptr,
                    nullptr) != IMG_SUCCESS)
      return false;
    // The conversion reports success with 1; any other value ends the build.
    if (flash::ConvertBmpToHalftone(files.PlacedPage(), files.BiLevelPage(), flash::kPageWidth,
                                    flash::kPageHeight, flash::kWatermarkDpi,
                                    flash::kWatermarkLevel, flash::kWatermarkLevels) != 1) {
      return false;
    }
    Bitmap halftone;
    // The halftoned page is reloaded at 8 bits so that the density lightening can be applied
    // before the PBM save.
    if (ImgLoadFile(files.BiLevelPage().c_str(), &halftone.b, 8, IMG_ORDER_BGR, nullptr) !=
            IMG_SUCCESS ||
        ImgLightenBitmap(&halftone.b, flash::DensityLightening(density)) != IMG_SUCCESS ||
        ImgSaveFile(files.Pbm().c_str(), &halftone.b, IMG_FILE_PBM, 1, 0, 0, nullptr, nullptr,
                    nullptr) != IMG_SUCCESS)
      return false;
  }

  // 9. The preview: the page in grey on a white sheet, painted into the image control.
  QImage sheet(kPreviewSheetWidth, kPreviewSheetHeight, QImage::Format_Grayscale8);
  sheet.fill(Qt::white);
  // The page is greyed only after every file is written, so the saved files keep its earlier
  // depth.
  if (ImgGreyBitmap(&page.b) != IMG_SUCCESS ||
      ImgPaintBitmap(&sheet, (kPreviewSheetWidth - kPreviewPageWidth) / 2,
                     (kPreviewSheetHeight - kPreviewPageHeight) / 2, kPreviewPageWidth,
                     kPreviewPageHeight, &page.b) != IMG_SUCCESS)
    return false;
  // LastPreview keeps the full-size sheet; the label gets a smooth copy stretched to its fixed
  // size, the aspect ratio not kept.
  LastPreview = sheet;
  QLabel* preview = Controls.PreviewImage;
  preview->setPixmap(QPixmap::fromImage(sheet.scaled(
      preview->width(), preview->height(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
  preview->show();
  // Repainted at once rather than at the next pass of the event loop.
  preview->repaint();
  return true;
}

}  // namespace mervo
