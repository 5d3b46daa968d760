#include "watermark_tab.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QPainter>
#include <exception>

#include "flash/bmp_writer.h"
#include "flash/halftone.h"
#include "flash/pbm.h"
#include "logo_form.h"
#include "message_presenter.h"
#include "platform/root.h"
#include "ui_texts.h"
#include "win/profile.h"

namespace mervo {

namespace {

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

// A page as the toolkit keeps it: 8-bit grey or 24-bit colour.
bool IsGrey(const QImage& image) {
  return image.format() == QImage::Format_Grayscale8;
}

// Writes an 8-bit grey or 24-bit colour image as a BMP of its own depth.
bool SaveBmp(const QImage& image, const std::string& path) {
  const int bits = IsGrey(image) ? 8 : 24;
  const LONG w = image.width();
  const LONG h = image.height();
  const DWORD stride = flash::BmpStride(bits, w);
  std::vector<BYTE> pixels(std::size_t(stride) * std::size_t(h), 0);
  for (LONG y = 0; y < h; ++y) {
    const uchar* src = image.constScanLine(int(y));
    BYTE* dst = pixels.data() + std::size_t(h - 1 - y) * stride;
    if (bits == 8) {
      std::copy(src, src + w, dst);
    } else {
      for (LONG x = 0; x < w; ++x) {  // RGB888 to blue, green, red
        dst[3 * x] = src[3 * x + 2];
        dst[3 * x + 1] = src[3 * x + 1];
        dst[3 * x + 2] = src[3 * x];
      }
    }
  }
  return flash::WriteBmpFile(path, bits, flash::kWatermarkDpi, w, h, pixels.data()) ==
         flash::kBmpOk;
}

// Writes packed rows (1 = black) as a 1-bit BMP (palette 0 black, 1 white).
bool SaveBmp1(const std::vector<unsigned char>& packed, int w, int h, const std::string& path) {
  const DWORD stride = flash::BmpStride(1, w);
  const std::size_t rowBytes = std::size_t(w + 7) / 8;
  std::vector<BYTE> pixels(std::size_t(stride) * std::size_t(h), 0);
  for (int y = 0; y < h; ++y) {
    BYTE* dst = pixels.data() + std::size_t(h - 1 - y) * stride;
    const unsigned char* src = packed.data() + std::size_t(y) * rowBytes;
    for (std::size_t i = 0; i < rowBytes; ++i) dst[i] = static_cast<BYTE>(~src[i]);
    if (w % 8 != 0) dst[rowBytes - 1] &= static_cast<BYTE>(0xFF << (8 - w % 8));
  }
  return flash::WriteBmpFile(path, 1, flash::kWatermarkDpi, w, h, pixels.data()) == flash::kBmpOk;
}

// Loads a picture file as the toolkit would at 8 bits per pixel.
QImage LoadGrey8(const std::string& path) {
  QImage image(QString::fromStdString(path));
  return image.isNull() ? image : ToGrey8(image);
}

}  // namespace

void LightenImage(QImage* image, int value) {
  for (int y = 0; y < image->height(); ++y) {
    uchar* row = image->scanLine(y);
    const int bytes = image->width() * (IsGrey(*image) ? 1 : 3);
    for (int i = 0; i < bytes; ++i) row[i] = uchar(row[i] + (255 - row[i]) * value / 1000);
  }
}

QImage ToGrey8(const QImage& image) {
  if (IsGrey(image)) return image;
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  QImage grey(rgb.width(), rgb.height(), QImage::Format_Grayscale8);
  for (int y = 0; y < rgb.height(); ++y) {
    const uchar* src = rgb.constScanLine(y);
    uchar* dst = grey.scanLine(y);
    for (int x = 0; x < rgb.width(); ++x) {
      dst[x] = uchar((30 * src[3 * x] + 53 * src[3 * x + 1] + 17 * src[3 * x + 2]) / 100);
    }
  }
  return grey;
}

std::vector<unsigned char> DiffuseToBits(const QImage& grey) {
  const int w = grey.width();
  const int h = grey.height();
  const std::size_t rowBytes = std::size_t(w + 7) / 8;
  std::vector<unsigned char> packed(rowBytes * std::size_t(h), 0);
  std::vector<int> current(std::size_t(w) + 2, 0), next(std::size_t(w) + 2, 0);
  for (int y = 0; y < h; ++y) {
    const uchar* src = grey.constScanLine(y);
    std::swap(current, next);
    std::fill(next.begin(), next.end(), 0);
    for (int x = 0; x < w; ++x) {
      const int value = src[x] * 16 + current[std::size_t(x) + 1];
      const bool white = value >= 128 * 16;
      const int error = value - (white ? 255 * 16 : 0);
      if (!white) packed[std::size_t(y) * rowBytes + std::size_t(x) / 8] |= 0x80 >> (x % 8);
      current[std::size_t(x) + 2] += error * 7 / 16;
      next[std::size_t(x)] += error * 3 / 16;
      next[std::size_t(x) + 1] += error * 5 / 16;
      next[std::size_t(x) + 2] += error / 16;
    }
  }
  return packed;
}

WatermarkControls BuildWatermarkControls(QWidget* page) {
  WatermarkControls c;
  auto* grid = new QGridLayout(page);
  c.PathEdt = new QLineEdit(page);
  c.PathEdt->setReadOnly(true);
  c.PathEdt->setFrame(false);
  c.PathEdt->setMinimumWidth(200);
  c.BrowsefoBtn = new QPushButton(Text(61020), page);
  c.DenSpinEdit1 = new QSpinBox(page);
  c.DenSpinEdit1->setRange(1, 7);
  c.DenSpinEdit1->setValue(1);
  c.WaterBtn = new QPushButton(Text(61202), page);
  c.PreviewImage = new QLabel(page);
  c.PreviewImage->setFixedSize(113, 137);
  c.PreviewImage->setFrameShape(QFrame::Box);
  c.PreviewImage->setScaledContents(true);
  auto* filePath = new QLabel(Text(61209), page);
  filePath->setObjectName("FilePath");
  auto* denLbl = new QLabel(Text(61208), page);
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
  openPicture = [](QWidget* o, const std::string& filter) {
    return QFileDialog::getOpenFileName(o, {}, {}, QString::fromStdString(filter)).toStdString();
  };
  QObject::connect(Controls.BrowsefoBtn, &QPushButton::clicked, owner_,
                   [this] { BrowsefoBtnClick(); });
  QObject::connect(Controls.WaterBtn, &QPushButton::clicked, owner_, [this] { WaterBtnClick(); });
}

void WatermarkTab::LoadCopySettings(const std::string& iniPath) {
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
    Controls.PathEdt->setCursorPosition(0);
  }
}

void WatermarkTab::WaterBtnClick() {
  const std::string picture = platform::HostPath(Controls.PathEdt->text().toStdString());
  if (picture.empty() || !QFileInfo(QString::fromStdString(picture)).isFile()) {
    Tell(owner_, 61210, MessageKind::Error);
    return;
  }
  if (!engineSet_ && logo_ != nullptr) {
    engine_.ReadFlashRAMInfo = logo_->Api.pReadFlashRAMInfo;
    engine_.ReadFlashRAMData = logo_->Api.pReadFlashRAMData;
    engine_.WriteFlashRAMData = logo_->Api.pWriteFlashRAMData;
  }
  const int density = Controls.DenSpinEdit1->value();
  const flash::WatermarkResult result = flash::UploadWatermark(
      engine_,
      [&](const flash::WatermarkWorkFiles& files) { return MakePbm(picture, density, files); });
  LastJbgLength = result.jbgLength;
  Tell(owner_, result.message,
       result.message == flash::kTextUploadDone ? MessageKind::Information : MessageKind::Error);
}

bool WatermarkTab::MakePbm(const std::string& picturePath, int density,
                           const flash::WatermarkWorkFiles& files) {
  // 2. The picture at its own depth; a 1-bit one is taken at 8 bits and lightened.
  QImage loaded(QString::fromStdString(picturePath));
  if (loaded.isNull()) return false;
  const bool biLevel = loaded.depth() == 1;
  QImage picture;
  if (biLevel || loaded.isGrayscale()) {
    picture = ToGrey8(loaded);
  } else {
    picture = loaded.convertToFormat(QImage::Format_RGB888);
  }
  if (biLevel) LightenImage(&picture, flash::DensityLightening(density));

  // 3. Never larger than the page.
  const flash::PageSize size{picture.width(), picture.height()};
  if (flash::NeedsShrink(size)) {
    Tell(owner_, 61201, MessageKind::Information);
    const flash::PageSize to = flash::ShrinkToPage(size);
    LightenImage(&picture, flash::kShrinkLightening);
    picture = picture.scaled(int(to.width), int(to.height), Qt::IgnoreAspectRatio,
                             Qt::SmoothTransformation);
  }
  Controls.PreviewImage->clear();

  // 5. A white page of the picture's kind, the picture replacing its middle.
  QImage page(int(flash::kPageWidth), int(flash::kPageHeight), picture.format());
  page.fill(Qt::white);
  {
    const flash::PageSize at = flash::PlaceOnPage({picture.width(), picture.height()});
    QPainter painter(&page);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(int(at.width), int(at.height), picture);
  }

  // 6-7. The page as BMP; a picture that is not bi-level is halftoned, lightened by the density
  // and saved at 1 bit per pixel.
  if (biLevel) {
    if (!SaveBmp(page, files.BiLevelPage())) return false;
  } else {
    if (!SaveBmp(page, files.PlacedPage())) return false;
    if (flash::ConvertBmpToHalftone(files.PlacedPage(), files.BiLevelPage(), flash::kPageWidth,
                                    flash::kPageHeight, flash::kWatermarkDpi,
                                    flash::kWatermarkLevel, flash::kWatermarkLevels) != 1) {
      return false;
    }
    QImage halftone = LoadGrey8(files.BiLevelPage());
    if (halftone.isNull()) return false;
    LightenImage(&halftone, flash::DensityLightening(density));
    std::remove(files.BiLevelPage().c_str());
    if (!SaveBmp1(DiffuseToBits(halftone), halftone.width(), halftone.height(),
                  files.BiLevelPage())) {
      return false;
    }
  }

  // 8. The 1-bit page as a portable bitmap (P4).
  const QImage bits = LoadGrey8(files.BiLevelPage());
  if (bits.isNull()) return false;
  const std::vector<unsigned char> packed = DiffuseToBits(bits);
  if (!flash::WritePbm(files.Pbm(), bits.width(), bits.height(), packed.data())) return false;

  // 9. The preview: the page in grey on a white sheet, painted into the image control.
  QImage sheet(kPreviewSheetWidth, kPreviewSheetHeight, QImage::Format_Grayscale8);
  sheet.fill(Qt::white);
  {
    const QImage small = ToGrey8(page).scaled(kPreviewPageWidth, kPreviewPageHeight,
                                              Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QPainter painter(&sheet);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage((kPreviewSheetWidth - kPreviewPageWidth) / 2,
                      (kPreviewSheetHeight - kPreviewPageHeight) / 2, small);
  }
  LastPreview = sheet;
  QLabel* preview = Controls.PreviewImage;
  preview->setPixmap(QPixmap::fromImage(sheet.scaled(
      preview->width(), preview->height(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
  preview->show();
  preview->repaint();
  return true;
}

}  // namespace mervo
