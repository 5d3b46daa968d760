// The watermark tab against the simulated fax MFP: the device decodes what was sent, and its
// page shows the picture placed, shrunk and lightened as the density says.
#include <QImage>
#include <QWidget>

#include "fax_device_fixture.h"
#include "watermark_tab.h"
#include "win/profile.h"
#include "text_ids.h"

namespace {

// The table fits lightened = grey + (255 − grey) × value / 1000, truncated: grey 100 at 300 gives
// 100 + 155 × 300 / 1000 = 146.5, so 146; white stays 255 at any value.
TEST(WatermarkSteps, LighteningAndTheOneBitSave) {
  struct Case {
    int grey, value, lightened;
  } cases[] = {{0, 900, 229}, {0, 300, 76}, {100, 300, 146}, {255, 900, 255}, {0, 200, 51}};
  for (const Case& c : cases) {
    QImage image(1, 1, QImage::Format_Grayscale8);
    image.scanLine(0)[0] = uchar(c.grey);
    mervo::LightenImage(&image, c.value);
    EXPECT_EQ(image.scanLine(0)[0], c.lightened) << c.grey << " by " << c.value;
  }
  // Error diffusion keeps the mean: grey 229 (density 1 on black) leaves about 10 % black dots,
  // 76 (density 7) about 70 %; 128 and above alone is white, below alone black.
  for (auto [grey, black] :
       {std::pair{229, 0.10}, std::pair{76, 0.70}, std::pair{255, 0.0}, std::pair{0, 1.0}}) {
    // A flat grey of 200 × 100 pixels gives the dithered black share about 1 − grey / 255 (229
    // gives 0.102), counted as set bits of the packed rows.
    QImage image(200, 100, QImage::Format_Grayscale8);
    image.fill(QColor(grey, grey, grey));
    const std::vector<unsigned char> bits = mervo::DiffuseToBits(image);
    long set = 0;
    for (unsigned char b : bits) set += __builtin_popcount(b);
    EXPECT_NEAR(double(set) / (200.0 * 100.0), black, 0.01) << grey;
  }
  // The first pixel is the top bit 0x80 of the first byte; 128 must leave it clear (white), while
  // 127 beside it would be black.
  QImage pair(2, 1, QImage::Format_Grayscale8);
  pair.scanLine(0)[0] = 128;
  pair.scanLine(0)[1] = 127;
  EXPECT_EQ(mervo::DiffuseToBits(pair)[0] & 0x80, 0);
  EXPECT_EQ(mervo::ToGrey8(
                QImage(QSize(1, 1), QImage::Format_RGB32).convertToFormat(QImage::Format_RGB888))
                .format(),
            QImage::Format_Grayscale8);
  QImage colour(1, 1, QImage::Format_RGB888);
  colour.setPixelColor(0, 0, QColor(200, 100, 50));
  // The weights are 30, 53 and 17 percent in integer arithmetic: (6000 + 5300 + 850) / 100 = 121.
  EXPECT_EQ(mervo::ToGrey8(colour).scanLine(0)[0], (30 * 200 + 53 * 100 + 17 * 50) / 100);
}

class WatermarkTabTest : public mervo_test::FaxDeviceTest {
 protected:
  void SetUp() override {
    // The base fixture's setup comes first so the simulated device exists before the tab is given
    // its engine.
    FaxDeviceTest::SetUp();
    page_ = std::make_unique<QWidget>();
    tab_ = std::make_unique<mervo::WatermarkTab>(
        page_.get(), mervo::BuildWatermarkControls(page_.get()), nullptr);
    tab_->SetEngine(mervo_test::EngineCalls());
  }
  void TearDown() override {
    // The tab holds a pointer to page_, so it goes before the page, and both before the device's
    // teardown.
    tab_.reset();
    page_.reset();
    FaxDeviceTest::TearDown();
  }
  // A uniform picture of `colour`, saved under scratch_ at quality 95; its name holds only the
  // width and format, so two calls with both the same overwrite one file.
  std::string Picture(int w, int h, QColor colour, const char* format) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    const std::string path = scratch_ + "/picture-" + std::to_string(w) + "." + format;
    EXPECT_TRUE(image.save(QString::fromStdString(path), format, 95));
    return path;
  }
  // The black share of a rectangle of the device's watermark.
  double Black(int x0, int y0, int x1, int y1) {
    auto lock = device_->Lock();
    const auto& m = device_->Extension<devsim::MemoryState>();
    EXPECT_EQ(m.watermarkWidth, 3296u);
    EXPECT_EQ(m.watermarkHeight, 1800u);
    if (m.watermark.empty()) return -1;
    const std::size_t row = (m.watermarkWidth + 7) / 8;
    long set = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) set += (m.watermark[y * row + x / 8] >> (7 - x % 8)) & 1;
    }
    return double(set) / double((x1 - x0) * (y1 - y0));
  }
  std::unique_ptr<QWidget> page_;
  std::unique_ptr<mervo::WatermarkTab> tab_;
};

TEST_F(WatermarkTabTest, DensityDecidesTheDotsTheDeviceKeeps) {
  const std::string jpeg = Picture(1000, 500, Qt::black, "jpg");
  // Replacing the picture dialog lets the browse button fill the path field without a person.
  tab_->openPicture = [&](QWidget*, const std::string&) { return jpeg; };
  tab_->BrowsefoBtnClick();
  EXPECT_EQ(tab_->Controls.PathEdt->text().toStdString(), jpeg);
  for (auto [density, black] : {std::pair{1, 0.10}, std::pair{7, 0.70}}) {
    SCOPED_TRACE(density);
    tab_->Controls.DenSpinEdit1->setValue(density);
    tab_->WaterBtnClick();
    EXPECT_EQ(Boxes(),
              (std::vector<std::string>{mervo::LoadUiString(mervo::text::kDataWrittenToDevice)}));
    // Placed at (1148, 650), 1000 x 500; the rest of the page stays white.
    EXPECT_NEAR(Black(1160, 660, 2130, 1140), black, 0.03);
    EXPECT_EQ(Black(0, 0, 3296, 640), 0.0);
    EXPECT_EQ(Black(0, 1160, 3296, 1800), 0.0);
    EXPECT_EQ(Black(0, 650, 1140, 1150), 0.0);
    EXPECT_GT(tab_->LastJbgLength, 0);
  }
  // Its width is half the device page's 3296.
  EXPECT_EQ(tab_->LastPreview.size(), QSize(1648, 2339));
  EXPECT_FALSE(tab_->Controls.PreviewImage->pixmap().isNull());
}

// A 1-bit picture skips the halftone: its black, lightened by the density, is diffused.
TEST_F(WatermarkTabTest, LineArtPictureKeepsTheDensityShareOfItsBlack) {
  QImage art(1000, 500, QImage::Format_Mono);
  art.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
  // Index 1 of the colour table is black, so every pixel is black.
  art.fill(1);  // black
  const std::string path = scratch_ + "/art.bmp";
  ASSERT_TRUE(art.save(QString::fromStdString(path), "BMP"));
  tab_->Controls.PathEdt->setText(QString::fromStdString(path));
  for (auto [density, black] : {std::pair{2, 0.20}, std::pair{5, 0.50}}) {
    SCOPED_TRACE(density);
    tab_->Controls.DenSpinEdit1->setValue(density);
    tab_->WaterBtnClick();
    EXPECT_EQ(Boxes(),
              (std::vector<std::string>{mervo::LoadUiString(mervo::text::kDataWrittenToDevice)}));
    EXPECT_NEAR(Black(1160, 660, 2130, 1140), black, 0.03);
    EXPECT_EQ(Black(0, 0, 3296, 640), 0.0);
  }
}

TEST_F(WatermarkTabTest, LargePicturesShrinkAndMissingOnesAreRefused) {
  tab_->Controls.PathEdt->setText(QString::fromStdString(scratch_ + "/none.jpg"));
  // With no file there, only the missing-picture box appears and the device's watermark stays
  // empty.
  tab_->WaterBtnClick();
  EXPECT_EQ(Boxes(),
            (std::vector<std::string>{mervo::LoadUiString(mervo::text::kPictureFileMissing)}));
  EXPECT_TRUE(device_->Extension<devsim::MemoryState>().watermark.empty());

  // 4000 x 1000 becomes 3296 x 824, at y = 488.
  tab_->Controls.PathEdt->setText(QString::fromStdString(Picture(4000, 1000, Qt::black, "bmp")));
  tab_->Controls.DenSpinEdit1->setValue(7);
  tab_->WaterBtnClick();
  EXPECT_EQ(Boxes(),
            (std::vector<std::string>{mervo::LoadUiString(mervo::text::kPictureLargerThanPage),
                                      mervo::LoadUiString(mervo::text::kDataWrittenToDevice)}));
  // The shrunk picture spans y = 488 to 1312, so the bands above 480 and from 1320 hold no dots.
  EXPECT_EQ(Black(0, 0, 3296, 480), 0.0);
  EXPECT_EQ(Black(0, 1320, 3296, 1800), 0.0);
  // The shrink's lightening (200) comes on top of density 7's: lighter than the 0.70 unshrunk.
  const double shrunk = Black(20, 500, 3276, 1300);
  EXPECT_GT(shrunk, 0.35);
  EXPECT_LT(shrunk, 0.60);

  // Density comes from the copy settings, 3 when missing.
  const std::string ini = scratch_ + "/copy.ini";
  // copy.ini does not exist yet, which is the missing-settings case.
  tab_->LoadCopySettings(ini);
  EXPECT_EQ(tab_->Controls.DenSpinEdit1->value(), 3);
  WritePrivateProfileStringA("copy", "Density", "5", ini.c_str());
  tab_->LoadCopySettings(ini);
  EXPECT_EQ(tab_->Controls.DenSpinEdit1->value(), 5);
}

}  // namespace
