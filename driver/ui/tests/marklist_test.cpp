/*
 * Tests how mark lists are read from and written to the effects list file. The fixture finds that
 * file's host path, writes INI-style text into it and reads it back. Effects_LoadMarkList fills
 * TextMarkList or OverlayList from the file, and matches the working record, if one is given, to
 * set SelectedTextMark or SelectedOverlay. Slot 0 is always filled with a fixed entry, and file
 * items go into slots from 1 on. Effects_WriteMarkList writes the slots back in the order it is
 * given.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/root.h"
#include "test_root.h"
#include "ui/marklist.h"

namespace {

// Encodes each UTF-16 code unit on its own as one, two or three UTF-8 bytes. For example, 0xE9
// becomes 0xC0|(0xE9>>6) = 0xC3, followed by 0x80|(0xE9&0x3F) = 0xA9.
std::string Utf8(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Copies a null-terminated WCHAR string so it can be compared with u"" literals.
std::u16string Text(const WCHAR* s) {
  return std::u16string(s);
}

class MarkList : public DriverRoot {
 protected:
  // The list file's path comes back from the driver in UTF-16 and is turned into a host path
  // before any direct file access. The picture holds only the two bytes BM. The overlay cases
  // below load it, so the loader needs the file to exist but does not decode it.
  void SetUp() override {
    DriverRoot::SetUp();
    file_ = Effects_ListFilePath();
    ASSERT_FALSE(file_.empty());
    host_ = platform::HostPath(Utf8(file_));
    ASSERT_FALSE(host_.empty());
    // A picture the overlay items can name.
    picture_ = root_ + "/logo.bmp";
    std::ofstream(picture_) << "BM";
  }
  // Opened in binary mode so the \n line ends reach the file unchanged. Truncating means each call
  // replaces everything written before.
  void WriteFile(const std::string& text) {
    std::ofstream out(host_, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::string ReadFile() {
    std::ifstream in(host_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A file of text items with the given values.
  void TextItems(const std::vector<std::string>& values, int numberOfItems = -1) {
    std::string text = "[Watermarks]\nNumberOfItems=" +
                       std::to_string(numberOfItems < 0 ? values.size() + 1 : numberOfItems) + "\n";
    for (size_t i = 0; i < values.size(); ++i)
      text += "[Item" + std::to_string(i + 1) + "]\nName=Mark " + std::to_string(i + 1) +
              "\nWatermark=" + values[i] + "\n";
    WriteFile(text);
  }
  // Counts the slots in use from 1 up, so the fixed slot 0 is never counted.
  int Loaded(const WaterMarkBlock* list, int slots) {
    int n = 0;
    for (int i = 1; i < slots; ++i) n += list[i].InUse ? 1 : 0;
    return n;
  }

  std::u16string file_;
  std::string host_;
  std::string picture_;
};

// With no working record and no file, slot 0 still holds its fixed entry. Text slot 0 has density
// 20 and angle 45, and overlay slot 0 has density 2.
TEST_F(MarkList, MissingFileGivesOnlyNone) {
  Effects_LoadMarkList(nullptr, MARK_KIND_TEXT);
  Effects_LoadMarkList(nullptr, MARK_KIND_OVERLAY);
  EXPECT_EQ(Loaded(TextMarkList, kTextMarkSlots), 0);
  EXPECT_EQ(Loaded(OverlayList, kOverlaySlots), 0);
  EXPECT_EQ(TextMarkList[0].InUse, 1);
  EXPECT_EQ(Text(TextMarkList[0].Name), u"(无)");
  EXPECT_EQ(Text(OverlayList[0].Name), u"(无)");
  EXPECT_EQ(TextMarkList[0].Density, 20);
  EXPECT_EQ(TextMarkList[0].Angle, 45);
  EXPECT_EQ(OverlayList[0].Density, 2);
}

// The density is rounded down to a multiple of 20, and the result must lie between 20 and 100. For
// example, 55 becomes 40, while 10 becomes 0 and is rejected. Text before the first '|' is
// ignored, and the kind must be 0. The size runs from 1 to 288, the style from 0 to 3, the angle
// from 0 to 360 and the position is 0 or 1. With six fields the angle defaults to 45 and the
// position to 0. Numbers are read leniently, so " 80x" reads as 80 and "+72" as 72.
TEST_F(MarkList, TextItemFields) {
  struct Case {
    std::string value;
    bool loads;
    WORD density, angle, position;
  } cases[] = {
      {"|0|COPY|60|Arial|72|1|45|0", true, 60, 45, 0},
      {"|0|COPY|55|Arial|72|1|30|1", true, 40, 30, 1},  // density rounded down
      {"|0|COPY|10|Arial|72|1|45|0", false, 0, 0, 0},   // 0 after rounding
      {"|0|COPY|120|Arial|72|1|45|0", false, 0, 0, 0},
      {"|0|COPY|60|Arial|72|1", true, 60, 45, 0},        // six fields: defaults
      {"|0|COPY|60|Arial|72", false, 0, 0, 0},           // five
      {"|0|COPY|60|Arial|72|1|45|0|9", false, 0, 0, 0},  // nine
      {"before|0|COPY|60|Arial|72|1|45|0", true, 60, 45, 0},
      {"0,COPY,60", false, 0, 0, 0},                   // no '|'
      {"|1|COPY|60|Arial|72|1|45|0", false, 0, 0, 0},  // kind
      {"|0|COPY|60|Arial|0|1|45|0", false, 0, 0, 0},   // size
      {"|0|COPY|60|Arial|289|1|45|0", false, 0, 0, 0},
      {"|0|COPY|60|Arial|72|4|45|0", false, 0, 0, 0},   // style
      {"|0|COPY|60|Arial|72|1|361|0", false, 0, 0, 0},  // angle
      {"|0|COPY|60|Arial|72|1|-1|0", false, 0, 0, 0},   // negative: 65535
      {"|0|COPY|60|Arial|72|1|45|2", false, 0, 0, 0},   // position
      {"|0|COPY| 80x|Arial|+72|3|360|1", true, 80, 360, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    TextItems({c.value});
    Effects_LoadMarkList(nullptr, MARK_KIND_TEXT);
    // Only slot 1 is checked, since each case writes a file holding a single item.
    ASSERT_EQ(TextMarkList[1].InUse, c.loads ? 1 : 0);
    if (!c.loads) {
      EXPECT_EQ(TextMarkList[1].Name[0], 0);  // a rejected item leaves nothing behind
      continue;
    }
    EXPECT_EQ(Text(TextMarkList[1].Name), u"Mark 1");
    EXPECT_EQ(Text(TextMarkList[1].Text), u"COPY");
    EXPECT_EQ(TextMarkList[1].Density, c.density);
    EXPECT_EQ(TextMarkList[1].Angle, c.angle);
    EXPECT_EQ(TextMarkList[1].Position, c.position);
  }
}

// A count of 1 makes the loader read no items even though Item1 is present.
TEST_F(MarkList, CountsAndRejectedItems) {
  TextItems({"|0|A|60|Arial|72|1|45|0"}, 1);
  Effects_LoadMarkList(nullptr, MARK_KIND_TEXT);
  EXPECT_EQ(Loaded(TextMarkList, kTextMarkSlots), 0);

  std::vector<std::string> many(24, "|0|A|60|Arial|72|1|45|0");
  // Of 24 valid items only 19 load, because the list has no free slots left.
  TextItems(many, 25);
  Effects_LoadMarkList(nullptr, MARK_KIND_TEXT);
  EXPECT_EQ(Loaded(TextMarkList, kTextMarkSlots), 19);

  // A bad item in the middle: later items still load, into the next free slot.
  TextItems({"|0|A|60|Arial|72|1|45|0", "|0|B|60|Arial|999|1|45|0", "|0|C|60|Arial|72|1|45|0"});
  Effects_LoadMarkList(nullptr, MARK_KIND_TEXT);
  EXPECT_EQ(Loaded(TextMarkList, kTextMarkSlots), 2);
  EXPECT_EQ(Text(TextMarkList[2].Text), u"C");
  EXPECT_EQ(Text(TextMarkList[2].Name), u"Mark 3");

  // An empty name skips the item.
  WriteFile("[Watermarks]\nNumberOfItems=2\n[Item1]\nName=\nWatermark=|0|A|60|Arial|72|1|45|0\n");
  Effects_LoadMarkList(nullptr, MARK_KIND_TEXT);
  EXPECT_EQ(Loaded(TextMarkList, kTextMarkSlots), 0);
}

// Name, text and face name are cut to 127, 259 and 31 characters, one short of the buffer sizes
// used in the selection test, which leaves room for the terminator.
TEST_F(MarkList, LongFieldsAreCutAndLongPathsDropped) {
  const std::string longName(200, 'N'), longText(300, 'T'), longFace(40, 'F');
  WriteFile("[Watermarks]\nNumberOfItems=2\n[Item1]\nName=" + longName + "\nWatermark=|0|" +
            longText + "|60|" + longFace + "|72|1|45|0\n");
  Effects_LoadMarkList(nullptr, MARK_KIND_TEXT);
  ASSERT_EQ(TextMarkList[1].InUse, 1);
  EXPECT_EQ(Text(TextMarkList[1].Name), std::u16string(127, u'N'));
  EXPECT_EQ(Text(TextMarkList[1].Text), std::u16string(259, u'T'));
  EXPECT_EQ(Text(TextMarkList[1].FaceName), std::u16string(31, u'F'));

  // A picture path longer than the record holds is dropped, not cut.
  const std::string deep = root_ + "/" + std::string(250, 'd');
  ::mkdir(deep.c_str(), 0700);
  const std::string longPicture = deep + "/picture.bmp";
  std::ofstream(longPicture) << "BM";
  WriteFile("[OverlayFiles]\nNumberOfItems=3\n[OverlayItem1]\nName=Long\nFullPathName=|0|" +
            longPicture + "|2||2|4|0|0\n[OverlayItem2]\nName=Short\nFullPathName=|0|" + picture_ +
            "|2||2|4|0|0\n");
  Effects_LoadMarkList(nullptr, MARK_KIND_OVERLAY);
  EXPECT_EQ(Loaded(OverlayList, kOverlaySlots), 1);
  EXPECT_EQ(Text(OverlayList[1].Name), u"Short");
}

// Overlay fields are kind, path, brightness, an empty field, size mode, position, and two more
// that are read into Style and Angle. The kind is not checked. The path must name an existing
// regular file, so folders and FIFOs are rejected, and a FIFO is never opened, so loading cannot
// block on it.
TEST_F(MarkList, OverlayItems) {
  const std::string fifo = root_ + "/pipe.bmp";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string value;
    bool loads;
  } cases[] = {
      {"|0|" + picture_ + "|2||2|4|0|0", true},
      {"|7|" + picture_ + "|4||0|8", true},       // kind not read; six fields
      {"|0|" + picture_ + "|5||2|4|0|0", false},  // brightness
      {"|0|" + picture_ + "|2||3|4|0|0", false},  // size mode
      {"|0|" + picture_ + "|2||2|9|0|0", false},  // position
      {"|0||2||2|4|0|0", false},                  // no path
      {"|0|" + root_ + "/gone.bmp|2||2|4|0|0", false},
      {"|0|" + fifo + "|2||2|4|0|0", false},   // not a regular file: never opened to wait
      {"|0|" + root_ + "|2||2|4|0|0", false},  // a folder
      {"|0|" + picture_ + "|2||2|4|0|0|1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    WriteFile("[OverlayFiles]\nNumberOfItems=2\n[OverlayItem1]\nName=Logo\nFullPathName=" +
              c.value + "\n");
    Effects_LoadMarkList(nullptr, MARK_KIND_OVERLAY);
    EXPECT_EQ(OverlayList[1].InUse, c.loads ? 1 : 0);
  }
  WriteFile("[OverlayFiles]\nNumberOfItems=2\n[OverlayItem1]\nName=Logo\nFullPathName=|0|" +
            picture_ + "|3||1|7|0|0\n");
  Effects_LoadMarkList(nullptr, MARK_KIND_OVERLAY);
  // The brightness, size mode and position fields land in Density, Size and Style, and Angle comes
  // out as 0.
  EXPECT_EQ(OverlayList[1].Density, 3);
  EXPECT_EQ(OverlayList[1].Size, 1);
  EXPECT_EQ(OverlayList[1].Style, 7);
  EXPECT_EQ(OverlayList[1].Angle, 0);
  // Once the picture is deleted the item is dropped at the next load.
  ASSERT_EQ(::unlink(picture_.c_str()), 0);
  // The picture is checked again on every load, so a deleted file drops an item that loaded
  // before.
  Effects_LoadMarkList(nullptr, MARK_KIND_OVERLAY);
  EXPECT_EQ(OverlayList[1].InUse, 0);
}

// A text entry is selected only when every compared field equals the working record's watermark.
// Mark 2 differs from Mark 1 only in style, so its index 2 is chosen. With no match the selection
// falls back to 0.
TEST_F(MarkList, SelectionMatchesTheWorkingRecord) {
  TextItems({"|0|COPY|60|Arial|72|1|45|0", "|0|COPY|60|Arial|72|0|45|0"});
  PrinterDevMode working;
  SetDefaultDevMode(&working, nullptr, 1);
  WaterMarkBlock& wm = working.priv.WaterMark;
  DM_CopyWStr(wm.Name, u"Mark 2", 128);
  DM_CopyWStr(wm.Text, u"COPY", 260);
  DM_CopyWStr(wm.FaceName, u"Arial", 32);
  wm.Density = 60;
  wm.Size = 72;
  wm.Style = 0;
  wm.Angle = 45;
  wm.Position = 0;
  Effects_LoadMarkList(&working, MARK_KIND_TEXT);
  EXPECT_EQ(SelectedTextMark, 2);
  wm.Style = 2;  // no entry matches
  Effects_LoadMarkList(&working, MARK_KIND_TEXT);
  EXPECT_EQ(SelectedTextMark, 0);

  WriteFile("[OverlayFiles]\nNumberOfItems=2\n[OverlayItem1]\nName=Logo\nFullPathName=|0|" +
            picture_ + "|2||2|4|0|0\n");
  // An overlay entry is selected by comparing its picture path with the record's BG.name,
  // character by character.
  DM_CopyWStr(working.priv.BG.name, std::u16string(picture_.begin(), picture_.end()).c_str(), 260);
  Effects_LoadMarkList(&working, MARK_KIND_OVERLAY);
  EXPECT_EQ(SelectedOverlay, 1);
  // Flips the ASCII case bit of the second character. The match fails, so the comparison is
  // case-sensitive.
  working.priv.BG.name[1] ^= 0x20;  // case counts
  Effects_LoadMarkList(&working, MARK_KIND_OVERLAY);
  EXPECT_EQ(SelectedOverlay, 0);
}

// The order lists slots to write. Slot 0 and index 25, which lies outside the slots, are skipped,
// so three items are written and NumberOfItems is 4. On reload the items fill slots 1 to 3 in the
// written order, so New moves from slot 2 to slot 3.
TEST_F(MarkList, WritingInListOrder) {
  TextItems({"|0|A|60|Arial|72|1|45|0", "|0|B|80|Arial|36|2|0|1", "|0|C|100|Courier|12|3|90|0"});
  Effects_LoadMarkList(nullptr, MARK_KIND_TEXT);
  // The second entry removed, a new one added into the freed slot but shown last.
  TextMarkList[2].InUse = 0;
  // The reused slot is reset to the defaults, which is why its density reads back as 20.
  Effects_InitMarkRecord(&TextMarkList[2], MARK_KIND_TEXT, 1, 0);
  DM_CopyWStr(TextMarkList[2].Name, u"New", 128);
  DM_CopyWStr(TextMarkList[2].Text, u"NEW", 260);
  Effects_WriteMarkList(MARK_KIND_TEXT, {1, 3, 2, 0, 25});
  Effects_LoadMarkList(nullptr, MARK_KIND_TEXT);
  EXPECT_EQ(Loaded(TextMarkList, kTextMarkSlots), 3);
  EXPECT_EQ(Text(TextMarkList[1].Text), u"A");
  EXPECT_EQ(Text(TextMarkList[2].Text), u"C");
  EXPECT_EQ(Text(TextMarkList[2].FaceName), u"Courier");
  EXPECT_EQ(TextMarkList[2].Angle, 90);
  EXPECT_EQ(Text(TextMarkList[3].Name), u"New");
  EXPECT_EQ(TextMarkList[3].Density, 20);
  const std::string file = ReadFile();
  EXPECT_NE(file.find("Watermark=|0|C|100|Courier|12|3|90|0"), std::string::npos) << file;
  EXPECT_NE(file.find("NumberOfItems=4"), std::string::npos) << file;

  // Nothing written: NumberOfItems 1.
  Effects_WriteMarkList(MARK_KIND_OVERLAY, {});
  EXPECT_NE(ReadFile().find("[OverlayFiles]\nNumberOfItems=1"), std::string::npos) << ReadFile();

  WriteFile("[OverlayFiles]\nNumberOfItems=2\n[OverlayItem1]\nName=Logo\nFullPathName=|0|" +
            picture_ + "|2||2|4|0|0\n");
  Effects_LoadMarkList(nullptr, MARK_KIND_OVERLAY);
  // Rewriting an item it loaded reproduces its FullPathName field exactly.
  Effects_WriteMarkList(MARK_KIND_OVERLAY, {1});
  EXPECT_NE(ReadFile().find("FullPathName=|0|" + picture_ + "|2||2|4|0|0"), std::string::npos)
      << ReadFile();
}

}  // namespace
