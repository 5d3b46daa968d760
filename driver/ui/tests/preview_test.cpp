#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>

#include "bmp_files.h"
#include "platform/root.h"
#include "test_root.h"
#include "ui/marklist.h"
#include "ui/preview.h"

namespace {

using Preview = DriverRoot;

bool Exists(const std::string& hostPath) {
  return !hostPath.empty() && access(hostPath.c_str(), F_OK) == 0;
}

TEST_F(Preview, SheetPictureByPagesAndOrientation) {
  struct Case {
    int orientation, pages, id;
  } cases[] = {
      {1, 1, 1009}, {2, 1, 1004}, {1, 2, 1010},  {2, 2, 1005},  {1, 4, 1011}, {2, 4, 1006},
      {1, 9, 1012}, {2, 9, 1007}, {1, 16, 1013}, {2, 16, 1008}, {0, 4, 1011},  // not 2: portrait
      {2, 0, -1},   {1, 3, -1},   {2, 6, -1},    {1, 32, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(UI_GetNupBitmapId(c.orientation, c.pages), c.id)
        << c.orientation << " / " << c.pages << " pages";
}

// A record's preview file is deleted only when this process made it; a path that came
// with a record names someone else's file and is only forgotten.
TEST_F(Preview, OnlyFilesThisProcessMadeAreDeleted) {
  WaterMarkBlock record{};
  ASSERT_EQ(Effects_MakeTempBMP(&record), 1);
  const std::string made = platform::HostPath(record.BmpPath);
  ASSERT_TRUE(Exists(made));

  // An editor's working copy shares the file with its entry: the first removal deletes
  // it, the second only clears the path (the file name may be someone's by then).
  WaterMarkBlock copy = record;
  Effects_RemoveTempBMP(&copy);
  EXPECT_EQ(copy.BmpPath[0], 0);
  EXPECT_FALSE(Exists(made));
  std::ofstream(made) << "another file of the same name";
  Effects_RemoveTempBMP(&record);
  EXPECT_EQ(record.BmpPath[0], 0);
  EXPECT_TRUE(Exists(made));

  const std::string foreign = root_ + "/keep.bmp";
  std::ofstream(foreign) << "BM";
  std::snprintf(record.BmpPath, sizeof record.BmpPath, "%s", foreign.c_str());
  Effects_RemoveTempBMP(&record);
  EXPECT_EQ(record.BmpPath[0], 0);
  EXPECT_TRUE(Exists(foreign));

  // A new file for a record that has one replaces it.
  ASSERT_EQ(Effects_MakeTempBMP(&record), 1);
  const std::string first = platform::HostPath(record.BmpPath);
  ASSERT_EQ(Effects_MakeTempBMP(&record), 1);
  EXPECT_FALSE(Exists(first));
  EXPECT_TRUE(Exists(platform::HostPath(record.BmpPath)));
  Effects_RemoveTempBMP(&record);
}

TEST_F(Preview, AllOverlaySlotsLoseTheirFiles) {
  std::string made[kOverlaySlots];
  for (int i = 0; i < kOverlaySlots; ++i) {
    OverlayList[i] = WaterMarkBlock{};
    ASSERT_EQ(Effects_MakeTempBMP(&OverlayList[i]), 1);
    made[i] = platform::HostPath(OverlayList[i].BmpPath);
  }
  Effects_RemoveAllTempBMPs();
  for (int i = 0; i < kOverlaySlots; ++i) {
    EXPECT_EQ(OverlayList[i].BmpPath[0], 0) << i;
    EXPECT_FALSE(Exists(made[i])) << i;
  }
}

// The overlay preview's picture: made from the entry's picture, kept while brightness and
// tiling stay, made again when they change or the file is not a picture the conversion
// writes.
class OverlayPreview : public DriverRoot {
 protected:
  void SetUp() override {
    DriverRoot::SetUp();
    ASSERT_TRUE(InstallImagingModules(MFP_LTKRN, MFP_LTFIL));
    GreyPicture p{200, 120, {}};
    for (int i = 0; i < 200 * 120; ++i) p.pixels.push_back(static_cast<std::uint8_t>(i * 7));
    WriteHostFile("c:\\pic.bmp", GreyBmp(p));
    std::u16string path = u"c:\\pic.bmp";
    std::copy(path.begin(), path.end(), record_.Text);
    record_.Kind = 1;
    record_.Density = 2;
  }
  void TearDown() override {
    Effects_RemoveTempBMP(&record_);
    DriverRoot::TearDown();
  }
  // The bitmap's depth (0 without one); the bitmap is deleted.
  int Depth(HBITMAP bitmap) {
    if (!bitmap) return 0;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    HDC dc = CreateCompatibleDC(nullptr);
    GetDIBits(dc, bitmap, 0, 0, nullptr, &info, DIB_RGB_COLORS);
    DeleteDC(dc);
    DeleteObject(bitmap);
    return info.bmiHeader.biBitCount;
  }
  std::string Path() const { return record_.BmpPath; }

  WaterMarkBlock record_{};
  RECT cell_{0, 0, 40, 30};
};

TEST_F(OverlayPreview, MadeOnceAndAgainOnlyWhenBrightnessOrTilingChanges) {
  ASSERT_EQ(Depth(Effects_GetOverlayBitmap(&cell_, 600, &record_, 0.1)), 1);
  const std::string first = Path();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(record_.BmpDensity, 2);
  EXPECT_EQ(Depth(Effects_GetOverlayBitmap(&cell_, 600, &record_, 0.1)), 1);
  EXPECT_EQ(Path(), first) << "a repaint loads the same file";
  record_.Size = 2;  // default size to fit: the file stays
  EXPECT_EQ(Depth(Effects_GetOverlayBitmap(&cell_, 600, &record_, 0.1)), 1);
  EXPECT_EQ(Path(), first);

  record_.Density = 3;
  EXPECT_EQ(Depth(Effects_GetOverlayBitmap(&cell_, 600, &record_, 0.1)), 1);
  const std::string brighter = Path();
  EXPECT_NE(brighter, first);
  EXPECT_FALSE(Exists(platform::HostPath(first)));

  record_.Size = 1;  // tiling
  EXPECT_EQ(Depth(Effects_GetOverlayBitmap(&cell_, 1200, &record_, 0.1)), 1);
  EXPECT_NE(Path(), brighter);
  EXPECT_FALSE(Exists(platform::HostPath(brighter)));
  EXPECT_EQ(record_.BmpSize, 1);
}

TEST_F(OverlayPreview, AFileThatIsNoPreviewPictureIsMadeAgain) {
  ASSERT_EQ(Depth(Effects_GetOverlayBitmap(&cell_, 600, &record_, 0.1)), 1);
  const std::vector<std::uint8_t> good = ReadHostFile(Path());
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"cut short", std::vector<std::uint8_t>(good.begin(), good.begin() + good.size() / 2)},
      {"8 bits", GreyBmp(GreyPicture{4, 4, std::vector<std::uint8_t>(16, 0)})},
      {"not a BMP", {'G', 'I', 'F', '8', '9', 'a'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteHostFile(Path(), c.bytes);
    const std::string before = Path();
    EXPECT_EQ(Depth(Effects_GetOverlayBitmap(&cell_, 600, &record_, 0.1)), 1);
    EXPECT_NE(Path(), before) << "made again under a new name";
  }
  // A file deleted behind the record's back is made again as well.
  ASSERT_EQ(unlink(platform::HostPath(Path()).c_str()), 0);
  EXPECT_EQ(Depth(Effects_GetOverlayBitmap(&cell_, 600, &record_, 0.1)), 1);
}

TEST_F(OverlayPreview, APictureThatCannotBeConvertedLeavesNoFile) {
  WriteHostFile("c:\\pic.bmp", {'B', 'M', 0, 0});
  char dir[MAX_PATH] = {};
  ASSERT_TRUE(kzGetPathName(dir, sizeof dir, 0x0100));
  const auto count = [&] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(platform::HostPath(dir)))
      n += e.path().filename().string().rfind('$', 0) == 0;
    return n;
  };
  const int before = count();
  EXPECT_EQ(Effects_GetOverlayBitmap(&cell_, 600, &record_, 0.1), nullptr);
  EXPECT_EQ(record_.BmpPath[0], 0);
  EXPECT_EQ(count(), before);
}

}  // namespace
