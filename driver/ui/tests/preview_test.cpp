#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/root.h"
#include "test_root.h"
#include "ui/marklist.h"
#include "ui/preview.h"

namespace {

using Preview = FreshRoot;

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

}  // namespace
