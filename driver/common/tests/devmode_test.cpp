// Compiled against both layouts: driver_common and driver_common_short.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "drvcommon/devmode.h"
#include "drvcommon/tables.h"
#include "test_root.h"
#include "win/spooler.h"

// The string table of a user-interface module: the logical forms take their names
// from it through the platform's string loader.
const HINSTANCE kUiModule = reinterpret_cast<HINSTANCE>(0x5000);
// Answers the string loader for the code under test: only ids 2000 and 2001 of kUiModule have
// text. Anything else returns 0 with the buffer untouched.
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax) {
  std::u16string text;
  if (instance == kUiModule && id == 2000) text = u"Letter (215 x 279 mm)";
  if (instance == kUiModule && id == 2001) text = u"A4 (210 x 297 mm) with a name past its field";
  if (text.empty() || bufferMax <= 0) return 0;
  // Copies at most bufferMax - 1 units and terminates them. A 32-unit buffer cuts the id 2001 text
  // to 31 units, "A4 (210 x 297 mm) with a name p".
  size_t n = std::min(text.size(), static_cast<size_t>(bufferMax - 1));
  std::memcpy(buffer, text.data(), n * 2);
  buffer[n] = 0;
  return static_cast<int>(n);
}

namespace {

#ifdef MFP_SHORT_DEVMODE
// True when built with MFP_SHORT_DEVMODE; it selects the short layout's expected sizes, offsets
// and merge results.
constexpr bool kShort = true;
#else
constexpr bool kShort = false;
#endif

PrinterDevMode Defaults(int metric = 1) {
  PrinterDevMode dm;
  // Fills the record with 0xCC first, so any byte SetDefaultDevMode leaves unwritten fails the
  // checks for zero.
  std::memset(&dm, 0xCC, sizeof dm);
  EXPECT_EQ(SetDefaultDevMode(&dm, u"MFP", metric), 1);
  return dm;
}

// Reads a field at a raw byte offset, unaligned and in host byte order, without relying on member
// names.
WORD Read16(const void* record, size_t offset) {
  WORD v;
  std::memcpy(&v, static_cast<const BYTE*>(record) + offset, 2);
  return v;
}
DWORD Read32(const void* record, size_t offset) {
  DWORD v;
  std::memcpy(&v, static_cast<const BYTE*>(record) + offset, 4);
  return v;
}

// A valid text watermark.
WaterMarkBlock GoodMark() {
  // Zero-initialised, so texts copied without a terminator still end inside their fields: "DRAFT"
  // takes 5 units (10 bytes), and "Arial" takes 10 bytes.
  WaterMarkBlock w{};
  std::u16string name = u"DRAFT";
  std::memcpy(w.Name, name.c_str(), name.size() * 2);
  std::memcpy(w.Text, name.c_str(), name.size() * 2);
  std::memcpy(w.FaceName, u"Arial", 10);
  w.Density = 50;
  w.Size = 72;
  w.Style = 1;
  w.Angle = 45;
  w.Position = 1;
  return w;
}

// Checks the default record at fixed DEVMODEW byte offsets. It is 220 public bytes followed by a
// private part of 1702 bytes (1432 in the short layout), so 220 + 1702 = 1922.
TEST(DevModeDefaults, StoredBytesAreTheRecordsDefaults) {
  PrinterDevMode dm = Defaults(1);
  const size_t total = kShort ? 1652 : 1922;
  EXPECT_EQ(sizeof dm, total);
  EXPECT_EQ(Read16(&dm, 64), 0x401);
  EXPECT_EQ(Read16(&dm, 66), 0x500);
  EXPECT_EQ(Read16(&dm, 68), 220);
  EXPECT_EQ(Read16(&dm, 70), kShort ? 1432 : 1702);
  EXPECT_EQ(Read32(&dm, 72), 0x0200EF03u);
  EXPECT_EQ(Read16(&dm, 78), 9);
  EXPECT_EQ(Read16(&dm, 80), 2970);
  EXPECT_EQ(Read16(&dm, 82), 2100);
  EXPECT_EQ(Read16(&dm, 88), 14);
  EXPECT_EQ(Read16(&dm, 90), 600);
  EXPECT_EQ(Read16(&dm, 94), kShort ? 0 : 1);
  EXPECT_EQ(Read32(&dm, 180), 1u);
  EXPECT_EQ(Read32(&dm, 196), 1u);
  EXPECT_EQ(Read32(&dm, 200), 257u);
  // The private part starts right after the 220 public bytes, with the bytes PRIV.
  EXPECT_EQ(std::memcmp(reinterpret_cast<BYTE*>(&dm) + 220, "PRIV", 4), 0);
  EXPECT_EQ(Read32(&dm, 220), 0x56495250u);
  // The checked block fills the record's last 34 bytes: 1922 - 34 = 1888, and the 2-byte field at
  // nup + 32 ends exactly at the record's end.
  const size_t nup = kShort ? 1618 : 1888;
  EXPECT_EQ(Read32(&dm, nup), 1u);        // NUp
  EXPECT_EQ(Read32(&dm, nup + 4), 1u);    // NUpOrder
  EXPECT_EQ(Read32(&dm, nup + 20), 4u);   // Density
  EXPECT_EQ(Read16(&dm, nup + 24), 100);  // ImageScale
  EXPECT_EQ(Read16(&dm, nup + 26), 1);    // DuplexMode
  EXPECT_EQ(Read16(&dm, nup + 30), 1);    // Copies
  EXPECT_EQ(Read16(&dm, nup + 32), 1);    // Orientation
  // Everything not named is zero, including the tails of the texts.
  EXPECT_EQ(+dm.priv.WaterMark.Name[0], 0);
  EXPECT_EQ(dm.dm.dmDeviceName[3], 0);
  EXPECT_EQ(dm.dm.dmDeviceName[31], 0);
  EXPECT_EQ(Read32(&dm, 204), 0u);

  // Non-metric defaults give Letter, in tenths of a millimetre.
  PrinterDevMode letter = Defaults(0);
  EXPECT_EQ(letter.dm.dmPaperSize, 1);
  EXPECT_EQ(letter.dm.dmPaperLength, 2794);
  EXPECT_EQ(letter.dm.dmPaperWidth, 2159);
}

// A 40-unit name is cut to 31 units plus a terminator in the 32-unit field; a null name leaves the
// field empty.
TEST(DevModeDefaults, LongPrinterNameIsCutWithinItsField) {
  std::u16string longName(40, u'x');
  PrinterDevMode dm;
  SetDefaultDevMode(&dm, longName.c_str(), 1);
  EXPECT_EQ(std::u16string(dm.dm.dmDeviceName), std::u16string(31, u'x'));
  PrinterDevMode unnamed;
  SetDefaultDevMode(&unnamed, nullptr, 1);
  EXPECT_EQ(unnamed.dm.dmDeviceName[0], 0);

  WCHAR field[4] = {u'a', u'b', u'c', u'd'};
  // DM_CopyWStr pads with zeros up to the count, so 'c' and 'd' are cleared.
  DM_CopyWStr(field, u"xy", 4);
  EXPECT_EQ(std::u16string(field, 4), std::u16string(u"xy\0\0", 4));
  DM_CopyWStr(field, u"z", 0);  // count 0 leaves the field alone
  EXPECT_EQ(field[0], u'x');
}

// Sizes 188, 212 and 220 map to fixed versions whatever dmSpecVersion holds. Any other size keeps
// the record's own value, and null gives 0.
TEST(DevModeVersion, SpecVersionFollowsTheSize) {
  struct Case {
    WORD size, specVersion, expected;
  } cases[] = {
      {188, 0x999, 0x320}, {212, 0, 0x400}, {220, 0, 0x401}, {300, 0x123, 0x123}, {300, 0, 0}};
  for (const Case& c : cases) {
    DEVMODEW dm{};
    dm.dmSize = c.size;
    dm.dmSpecVersion = c.specVersion;
    EXPECT_EQ(MyCheckDevmodeVersion(&dm), c.expected) << c.size;
  }
  EXPECT_EQ(MyCheckDevmodeVersion(nullptr), 0);
}

TEST(ConvertDevmode, KeepsDestinationSizesAndStaysWithinBothBuffers) {
  PrinterDevMode dst = Defaults();
  // A record whose header claims more than the caller handed over.
  const DWORD srcSize = 220 + 100;
  std::unique_ptr<BYTE[]> src(new BYTE[srcSize]);
  std::memset(src.get(), 0x11, srcSize);
  DEVMODEW header = Defaults().dm;
  std::memcpy(src.get(), &header, sizeof header);
  LONG copied =
      ConvertDevmode(reinterpret_cast<DEVMODEW*>(src.get()), srcSize, &dst.dm, sizeof dst);
  // The copy stops at the source size, 220 public bytes and 100 private ones, and the destination
  // keeps its own dmDriverExtra.
  EXPECT_EQ(copied, 220 + 100);
  EXPECT_EQ(dst.dm.dmDriverExtra, kPrivateDevModeSize);
  const BYTE* priv = reinterpret_cast<const BYTE*>(&dst.priv);
  // Byte 99 came from the source; byte 100 lies past what the source held and keeps the
  // destination's default.
  EXPECT_EQ(priv[99], 0x11);
  EXPECT_NE(priv[100], 0x11);

  // A header no record can have, on either side, copies nothing: a public part shorter than
  // its own header or longer than the current layout's 220 bytes.
  struct {
    WORD size, extra;
  } damaged[] = {{0xFFFF, 0}, {0, 0}, {71, 0}, {221, 0}, {300, 0}, {0xFFFF, 0xFFFF}};
  // Each damaged header must give DM_RecordBytes 0 and make ConvertDevmode fail in both
  // directions, leaving the destination unchanged.
  for (const auto& d : damaged) {
    SCOPED_TRACE(testing::Message() << d.size << " + " << d.extra);
    PrinterDevMode bad = Defaults();
    bad.dm.dmSize = d.size;
    bad.dm.dmDriverExtra = d.extra;
    EXPECT_EQ(DM_RecordBytes(&bad.dm), 0u);
    PrinterDevMode target = Defaults();
    target.dm.dmCopies = 7;
    EXPECT_EQ(ConvertDevmode(&bad.dm, sizeof bad, &target.dm, sizeof target), -1);
    EXPECT_EQ(target.dm.dmCopies, 7);
    const PrinterDevMode before = bad;
    EXPECT_EQ(ConvertDevmode(&target.dm, sizeof target, &bad.dm, sizeof bad), -1);
    EXPECT_EQ(std::memcmp(&bad, &before, sizeof bad), 0);
  }
  EXPECT_EQ(DM_RecordBytes(nullptr), 0u);

  // Any other public size is a record; of a private part, no more is read than ours holds.
  struct {
    WORD size, extra;
    DWORD readable;
  } sound[] = {{220, kPrivateDevModeSize, kPrinterDevModeSize},
               {72, 0, 72},
               {100, 0, 100},
               {156, 40, 196},
               {188, 32, 220},
               {220, 2000, kPrinterDevModeSize},
               {188, 0xFFFF, 188u + kPrivateDevModeSize}};
  // Readable bytes are dmSize plus dmDriverExtra, with dmDriverExtra capped at the private part's
  // size. For example, 188 + 32 = 220, while 220 + 2000 reads only kPrinterDevModeSize.
  for (const auto& r : sound) {
    PrinterDevMode header = Defaults();
    header.dm.dmSize = r.size;
    header.dm.dmDriverExtra = r.extra;
    EXPECT_EQ(DM_RecordBytes(&header.dm), r.readable) << r.size << " + " << r.extra;
  }

  // An old 188-byte record into a destination that may take only 200 bytes.
  DEVMODEW old = Defaults().dm;
  old.dmSize = 188;
  old.dmDriverExtra = 0;
  std::vector<BYTE> small(200, 0xEE);
  DEVMODEW smallHeader = Defaults().dm;
  // Only the 72-byte header is set; the rest of the 200 bytes stays 0xEE.
  std::memcpy(small.data(), &smallHeader, 72);
  // All 188 bytes of the old record fit the 200-byte destination and are copied.
  EXPECT_EQ(ConvertDevmode(&old, 188, reinterpret_cast<DEVMODEW*>(small.data()), 200), 188);

  EXPECT_EQ(ConvertDevmode(nullptr, 220, &dst.dm, sizeof dst), -1);
  EXPECT_EQ(ConvertDevmode(&old, 188, nullptr, 0), -1);
  // 40 bytes are fewer than the 72 header bytes every record needs.
  EXPECT_EQ(ConvertDevmode(&old, 40, &dst.dm, sizeof dst), -1);  // not even a header
}

// Drives ValidateSetDevMode, which merges a caller's record into a destination. Each field is
// checked, and the destination keeps its own value for any field that is rejected.
class Merge : public DriverRoot {
 protected:
  // A source record of our own layout with every field valid.
  PrinterDevMode Source() {
    PrinterDevMode src = Defaults();
    // With dmFields cleared, each test turns on only the fields it means to merge.
    src.dm.dmFields = 0;
    return src;
  }
  int MergeInto(PrinterDevMode* dst, const PrinterDevMode& src) {
    // Passes the whole record size, so the private part is readable unless a test shortens it.
    return ValidateSetDevMode(dst, &src.dm, sizeof src);
  }
};

TEST_F(Merge, TakesValidPublicFieldsAndKeepsTheRest) {
  PrinterDevMode dst = Defaults();
  dst.dm.dmDuplex = 2;
  PrinterDevMode src = Source();
  src.dm.dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES | DM_DEFAULTSOURCE | DM_COLLATE |
                    DM_MEDIATYPE | DM_COLOR | DM_TTOPTION;
  src.dm.dmOrientation = 2;
  src.priv.Orientation = 2;
  src.dm.dmPaperSize = 5;
  src.dm.dmPaperLength = 3556;
  src.dm.dmPaperWidth = 2159;
  src.dm.dmCopies = 7;
  src.priv.Copies = 7;
  src.dm.dmDefaultSource = 4;
  src.dm.dmCollate = 1;
  src.priv.Collate = 1;
  src.dm.dmMediaType = 257;
  src.dm.dmColor = 2;
  src.dm.dmTTOption = 1;
  src.dm.dmScale = 200;  // taken although DM_SCALE is clear
  ASSERT_EQ(MergeInto(&dst, src), 1);
  EXPECT_EQ(dst.dm.dmOrientation, 2);
  EXPECT_EQ(+dst.priv.Orientation, 2);
  EXPECT_EQ(dst.dm.dmPaperSize, 5);
  EXPECT_EQ(dst.dm.dmPaperLength, 3556);
  // Taking a new paper size drops the destination's length, width and form-name bits.
  EXPECT_EQ(dst.dm.dmFields & (DM_PAPERLENGTH | DM_PAPERWIDTH | DM_FORMNAME), 0u);
  EXPECT_EQ(dst.dm.dmCopies, 7);
  EXPECT_EQ(+dst.priv.Copies, 7);
  EXPECT_EQ(dst.dm.dmDefaultSource, 4);
  EXPECT_EQ(dst.dm.dmCollate, 1);
  EXPECT_EQ(+dst.priv.Collate, 1);
  EXPECT_EQ(dst.dm.dmMediaType, 257u);
  // The destination ends with dmColor 1 although the source asked for 2.
  EXPECT_EQ(dst.dm.dmColor, 1);
  EXPECT_EQ(dst.dm.dmScale, 200);
  EXPECT_EQ(dst.dm.dmDuplex, kShort ? 2 : 1);  // the short layout keeps it without DM_DUPLEX
}

// Each case spoils one source field. The merge still returns 1, and the destination keeps its
// default for that field.
TEST_F(Merge, InvalidPublicValuesKeepTheDestination) {
  struct Case {
    const char* what;
    void (*spoil)(PrinterDevMode&);
    bool (*kept)(const PrinterDevMode&);
  } cases[] = {
      {"paper 256 without length and width bits",
       [](PrinterDevMode& s) {
         s.dm.dmFields = DM_PAPERSIZE;
         s.dm.dmPaperSize = 256;
       },
       [](const PrinterDevMode& d) { return d.dm.dmPaperSize == 9 && d.dm.dmPaperWidth == 2100; }},
      {"unknown paper",
       [](PrinterDevMode& s) {
         s.dm.dmFields = DM_PAPERSIZE;
         s.dm.dmPaperSize = 8;
       },
       [](const PrinterDevMode& d) { return d.dm.dmPaperSize == 9; }},
      {"scale 20 with DM_SCALE",
       [](PrinterDevMode& s) {
         s.dm.dmFields = DM_SCALE;
         s.dm.dmScale = 20;
       },
       [](const PrinterDevMode& d) { return d.dm.dmScale == 100; }},
      {"300 dpi",
       [](PrinterDevMode& s) {
         s.dm.dmFields = DM_PRINTQUALITY;
         s.dm.dmPrintQuality = 300;
       },
       [](const PrinterDevMode& d) { return d.dm.dmPrintQuality == 600; }},
      {"1200 dpi",
       [](PrinterDevMode& s) {
         s.dm.dmFields = DM_PRINTQUALITY;
         s.dm.dmPrintQuality = 1200;
       },
       [](const PrinterDevMode& d) { return d.dm.dmYResolution == 600; }},
      {"100 copies",
       [](PrinterDevMode& s) {
         s.dm.dmFields = DM_COPIES;
         s.dm.dmCopies = 100;
         s.priv.Copies = 0;
       },
       [](const PrinterDevMode& d) { return d.dm.dmCopies == 1 && d.priv.Copies == 1; }},
      {"orientation 3",
       [](PrinterDevMode& s) {
         s.dm.dmFields = DM_ORIENTATION;
         s.dm.dmOrientation = 3;
       },
       [](const PrinterDevMode& d) { return d.dm.dmOrientation == 1; }},
      {"disabled media",
       [](PrinterDevMode& s) {
         s.dm.dmFields = DM_MEDIATYPE;
         s.dm.dmMediaType = 3;
       },
       [](const PrinterDevMode& d) { return d.dm.dmMediaType == 1; }},
      {"TrueType download",
       [](PrinterDevMode& s) {
         s.dm.dmFields = DM_TTOPTION;
         s.dm.dmTTOption = 2;
       },
       [](const PrinterDevMode& d) { return d.dm.dmTTOption == 1; }},
  };
  for (const Case& c : cases) {
    PrinterDevMode dst = Defaults();
    PrinterDevMode src = Source();
    c.spoil(src);
    ASSERT_EQ(MergeInto(&dst, src), 1) << c.what;
    EXPECT_TRUE(c.kept(dst)) << c.what;
  }
}

// Paper size 0 with all three bits set becomes the custom size 256 with the given dimensions. It
// also clears the destination's form name and its bit.
TEST_F(Merge, CustomPaperNeedsAllThreeBits) {
  PrinterDevMode dst = Defaults();
  std::memcpy(dst.dm.dmFormName, u"A4", 6);
  dst.dm.dmFields |= DM_FORMNAME;
  PrinterDevMode src = Source();
  src.dm.dmFields = DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH;
  src.dm.dmPaperSize = 0;
  src.dm.dmPaperWidth = 1000;
  src.dm.dmPaperLength = 1500;
  ASSERT_EQ(MergeInto(&dst, src), 1);
  EXPECT_EQ(dst.dm.dmPaperSize, 256);
  EXPECT_EQ(dst.dm.dmPaperWidth, 1000);
  EXPECT_EQ(dst.dm.dmPaperLength, 1500);
  EXPECT_EQ(dst.dm.dmFormName[0], 0);
  EXPECT_EQ(dst.dm.dmFields & DM_FORMNAME, 0u);
}

TEST_F(Merge, OldAndForeignRecords) {
  // A 188-byte record: its public bytes merge, the version stays ours.
  PrinterDevMode dst = Defaults();
  std::vector<BYTE> old(188);
  DEVMODEW header = Defaults().dm;
  header.dmSize = 188;
  header.dmDriverExtra = 0;
  header.dmFields = DM_COPIES;
  header.dmCopies = 5;
  std::memcpy(old.data(), &header, 188);
  ASSERT_EQ(ValidateSetDevMode(&dst, reinterpret_cast<DEVMODEW*>(old.data()), 188), 1);
  EXPECT_EQ(dst.dm.dmCopies, 5);
  // Merging the 188-byte record leaves dmSpecVersion and dmSize at the destination's own 0x401 and
  // 220.
  EXPECT_EQ(dst.dm.dmSpecVersion, 0x401);
  EXPECT_EQ(dst.dm.dmSize, 220);

  // Another public size merges by its own dmSpecVersion, and fails with dmSpecVersion 0.
  header.dmSize = 156;
  header.dmCopies = 6;
  std::vector<BYTE> odd(156);
  std::memcpy(odd.data(), &header, 156);
  ASSERT_EQ(ValidateSetDevMode(&dst, reinterpret_cast<DEVMODEW*>(odd.data()), 156), 1);
  EXPECT_EQ(dst.dm.dmCopies, 6);
  header.dmSpecVersion = 0;
  std::memcpy(odd.data(), &header, 156);
  // With dmSpecVersion 0, a 156-byte record has no version to merge by, so the call returns 0.
  EXPECT_EQ(ValidateSetDevMode(&dst, reinterpret_cast<DEVMODEW*>(odd.data()), 156), 0);
  // Null pointers are not failures.
  EXPECT_EQ(ValidateSetDevMode(&dst, nullptr, 0), 1);
  EXPECT_EQ(ValidateSetDevMode(nullptr, &header, sizeof header), 1);

  // A private part without the signature is ignored, but the mirrors merge.
  PrinterDevMode src = Source();
  std::memcpy(src.priv.Signature, "XXXX", 4);
  src.priv.NUp = 4;
  src.dm.dmFields = DM_COPIES;
  src.dm.dmCopies = 3;
  src.priv.Copies = 3;
  dst = Defaults();
  ASSERT_EQ(ValidateSetDevMode(&dst, &src.dm, sizeof src), 1);
  EXPECT_EQ(+dst.priv.NUp, 1);
  EXPECT_EQ(+dst.priv.Copies, 3);

  // Our own record cut short by the caller's size: the private part is not read.
  src = Source();
  src.priv.NUp = 4;
  dst = Defaults();
  // One byte short of the full record, the private part is treated as unreadable, so NUp keeps the
  // default 1.
  ASSERT_EQ(ValidateSetDevMode(&dst, &src.dm, sizeof src - 1), 1);
  EXPECT_EQ(+dst.priv.NUp, 1);
}

// Every valid private value is taken, except that the short layout gives DuplexMode 0 where the
// long one keeps 170.
TEST_F(Merge, PrivateFieldsAreRangeChecked) {
  PrinterDevMode src = Source();
  src.priv.ReverseOrder = 1;
  src.priv.NUp = 9;
  src.priv.NUpOrder = 3;
  src.priv.applySel = 2;
  src.priv.Border = 2;
  src.priv.Density = 7;
  src.priv.TonerSave = 1;
  src.priv.Negative = 1;
  src.priv.ImageScale = 400;
  src.priv.DuplexMode = 170;
  PrinterDevMode dst = Defaults();
  ASSERT_EQ(MergeInto(&dst, src), 1);
  EXPECT_EQ(+dst.priv.ReverseOrder, 1);
  EXPECT_EQ(+dst.priv.NUp, 9);
  EXPECT_EQ(+dst.priv.NUpOrder, 3);
  EXPECT_EQ(+dst.priv.applySel, 2);
  EXPECT_EQ(+dst.priv.Border, 2);
  EXPECT_EQ(+dst.priv.Density, 7);
  EXPECT_EQ(+dst.priv.TonerSave, 1);
  EXPECT_EQ(+dst.priv.Negative, 1);
  EXPECT_EQ(+dst.priv.ImageScale, 400);
  EXPECT_EQ(+dst.priv.DuplexMode, kShort ? 0 : 170);

  // Both passes give each checked field an out-of-range value, using 0 and 5 for NUpOrder. After
  // each merge the destination must still hold what the first merge set.
  for (int bad : {0, 5}) {
    src.priv.NUpOrder = bad;
    src.priv.NUp = 3;
    src.priv.ImageScale = static_cast<SHORT>(bad ? 500 : 10);
    src.priv.Density = bad ? 8 : 0;
    src.priv.Border = bad ? 3 : -1;
    src.priv.DuplexMode = 2;
    ASSERT_EQ(MergeInto(&dst, src), 1);
    EXPECT_EQ(+dst.priv.NUpOrder, 3) << bad;
    EXPECT_EQ(+dst.priv.NUp, 9) << bad;
    EXPECT_EQ(+dst.priv.ImageScale, 400) << bad;
    EXPECT_EQ(+dst.priv.Density, 7) << bad;
    EXPECT_EQ(+dst.priv.Border, 2) << bad;
    EXPECT_EQ(+dst.priv.DuplexMode, kShort ? 0 : 170) << bad;
  }
}

TEST_F(Merge, WatermarkIsTakenOnlyWhole) {
  PrinterDevMode dst = Defaults();
  PrinterDevMode src = Source();
  src.priv.WaterMark = GoodMark();
  ASSERT_EQ(MergeInto(&dst, src), 1);
  EXPECT_EQ(std::u16string(dst.priv.WaterMark.Name), u"DRAFT");
  EXPECT_EQ(+dst.priv.WaterMark.Angle, 45);

  struct Spoil {
    const char* what;
    void (*apply)(WaterMarkBlock&);
  } spoils[] = {
      {"size 0", [](WaterMarkBlock& w) { w.Size = 0; }},
      {"density 10", [](WaterMarkBlock& w) { w.Density = 10; }},
      {"angle 361", [](WaterMarkBlock& w) { w.Angle = 361; }},
      {"style 4", [](WaterMarkBlock& w) { w.Style = 4; }},
      {"position 2", [](WaterMarkBlock& w) { w.Position = 2; }},
      {"unterminated name", [](WaterMarkBlock& w) { std::fill_n(w.Name, 128, u'n'); }},
      {"text of 128 units", [](WaterMarkBlock& w) { std::fill_n(w.Text, 128, u't'); }},
      {"unterminated face", [](WaterMarkBlock& w) { std::fill_n(w.FaceName, 32, u'f'); }},
  };
  // Spoiling any one part of the block drops the whole watermark and clears its name, while WMType
  // is still taken from the source's 0.
  for (const Spoil& s : spoils) {
    PrinterDevMode d = Defaults();
    d.priv.WMType = 1;
    PrinterDevMode bad = Source();
    bad.priv.WaterMark = GoodMark();
    s.apply(bad.priv.WaterMark);
    ASSERT_EQ(MergeInto(&d, bad), 1) << s.what;
    EXPECT_EQ(+d.priv.WaterMark.Name[0], 0) << s.what;
    EXPECT_EQ(+d.priv.WMType, 0) << s.what;  // the type is still taken
  }

  // An overlay: taken when its path ends within the field.
  PrinterDevMode overlay = Source();
  overlay.priv.WMType = 1;
  // 24 bytes are 11 units of path plus the terminator.
  std::memcpy(overlay.priv.BG.name, u"c:\\logo.bmp", 24);
  dst = Defaults();
  ASSERT_EQ(MergeInto(&dst, overlay), 1);
  EXPECT_EQ(+dst.priv.WMType, 1);
  EXPECT_EQ(std::u16string(dst.priv.BG.name), u"c:\\logo.bmp");
  // 260 units with no terminator: the overlay path is rejected, so the destination's stays empty.
  std::fill_n(overlay.priv.BG.name, 260, u'p');
  dst = Defaults();
  ASSERT_EQ(MergeInto(&dst, overlay), 1);
  EXPECT_EQ(+dst.priv.BG.name[0], 0);

  PrinterDevMode other = Source();
  other.priv.WMType = 2;
  other.priv.WaterMark = GoodMark();
  dst = Defaults();
  ASSERT_EQ(MergeInto(&dst, other), 1);
  // With WMType 2, neither the type nor the text watermark is taken.
  EXPECT_EQ(+dst.priv.WMType, 0);
  EXPECT_EQ(+dst.priv.WaterMark.Name[0], 0);
}

#ifndef MFP_SHORT_DEVMODE
TEST_F(Merge, PreviewBitmapPathEndsWithinItsField) {
  PrinterDevMode src = Source();
  src.priv.WaterMark = GoodMark();
  std::memset(src.priv.WaterMark.BmpPath, 'a', sizeof src.priv.WaterMark.BmpPath);
  PrinterDevMode dst = Defaults();
  ASSERT_EQ(MergeInto(&dst, src), 1);
  // The unterminated path is kept, cut to 259 bytes, rather than rejected.
  EXPECT_EQ(std::strlen(dst.priv.WaterMark.BmpPath), 259u);
}
#else
// In the short layout, dmDuplex 3 with DM_DUPLEX is taken, while 4 and -1 are rejected. Without
// the bit, the destination's 0 stays, and the bit ends up set only when a value is taken.
TEST_F(Merge, DuplexOfTheShortLayout) {
  struct Case {
    DWORD fields;
    SHORT value;
    SHORT expected;
    bool bit;
  } cases[] = {{DM_DUPLEX, 3, 3, true},
               {DM_DUPLEX, 4, 0, false},
               {DM_DUPLEX, -1, 0, false},
               {0, 2, 0, false}};
  for (const Case& c : cases) {
    PrinterDevMode dst = Defaults();
    PrinterDevMode src = Source();
    src.dm.dmFields = c.fields;
    src.dm.dmDuplex = c.value;
    ASSERT_EQ(MergeInto(&dst, src), 1);
    EXPECT_EQ(dst.dm.dmDuplex, c.expected) << c.value;
    EXPECT_EQ((dst.dm.dmFields & DM_DUPLEX) != 0, c.bit) << c.value;
  }
}
#endif

// Installs and opens a printer named MFP for each test, and closes it before the root teardown.
class Forms : public DriverRoot {
 protected:
  void SetUp() override {
    DriverRoot::SetUp();
    ASSERT_TRUE(platform::InstallPrinter(u"MFP"));
    std::u16string name = u"MFP";
    ASSERT_TRUE(OpenPrinterW(name.data(), &printer_, nullptr));
  }
  void TearDown() override {
    ClosePrinter(printer_);
    DriverRoot::TearDown();
  }
  // The driver's own forms carry 3 in the imageable area's left edge and their
  // paper id in its top edge.
  void AddForm(std::u16string name, LONG left, LONG paperId, LONG cx, LONG cy) {
    FORM_INFO_1W f{};
    f.Flags = FORM_PRINTER;
    f.pName = name.data();
    f.Size = SIZEL{cx, cy};
    // The imageable area's left and top edges carry the mark and the paper id, not a margin.
    f.ImageableArea = RECTL{left, paperId, cx, cy};
    ASSERT_TRUE(AddFormW(printer_, 1, reinterpret_cast<LPBYTE>(&f)));
  }
  HANDLE printer_ = nullptr;
};

// The eleven table forms come first. Of the added forms only the marked one joins, as entry 11,
// with its name cut to 31 units in the entry's own buffer.
TEST_F(Forms, LogicalFormsAreTheTableThenTheMarkedForms) {
  AddForm(u"Unmarked", 0, 301, 1000, 1000);
  AddForm(u"A very long driver form name beyond 32 units", 3, 300, 123456, 234567);

  DWORD count = 0;
  LogicalForm* list = EnumLogicalForms(nullptr, printer_, &count);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(count, 12u);
  EXPECT_EQ(list[1].paperId, 9);
  // FORM_INFO_1 sizes are in thousandths of a millimetre: 210000 is 210 mm.
  EXPECT_EQ(list[1].info.Size.cx, 210000);
  EXPECT_EQ(list[10].paperId, 20);
  EXPECT_EQ(list[11].paperId, 300);
  EXPECT_EQ(list[11].info.pName, list[11].formName);
  EXPECT_EQ(std::u16string(list[11].formName), u"A very long driver form name be");
  // The list is a single block, freed with one call.
  GlobalFree(reinterpret_cast<HGLOBAL>(list));

  // An unknown printer handle gives no list.
  EXPECT_EQ(EnumLogicalForms(nullptr, reinterpret_cast<HANDLE>(0x4321), &count), nullptr);
}

TEST_F(Forms, TableFormsAreNamedFromTheModulesStrings) {
  DWORD count = 0;
  LogicalForm* list = EnumLogicalForms(kUiModule, printer_, &count);
  ASSERT_NE(list, nullptr);
  // No form is added here, so the count is just the eleven table entries.
  ASSERT_EQ(count, 11u);
  EXPECT_EQ(std::u16string(list[0].formName), u"Letter (215 x 279 mm)");
  EXPECT_EQ(std::u16string(list[1].formName), u"A4 (210 x 297 mm) with a name p");
  EXPECT_EQ(list[2].formName[0], 0);  // no such string
  GlobalFree(reinterpret_cast<HGLOBAL>(list));

  PrinterDevMode dm = Defaults();
  dm.dm.dmFields = DM_FORMNAME;
  DM_CopyWStr(dm.dm.dmFormName, u"Letter (215 x 279 mm)", 32);
  // A form name that matches a table form's loaded string gives result 0 and fills in that form's
  // paper size and dimensions.
  EXPECT_EQ(GetDatabaseForms(kUiModule, printer_, &dm), 0);
  EXPECT_EQ(dm.dm.dmPaperSize, 1);
  EXPECT_EQ(dm.dm.dmPaperWidth, 2159);
  EXPECT_EQ(dm.dm.dmPaperLength, 2794);
}

TEST_F(Forms, DatabaseMatchByPaperIdOrName) {
  // 101600 × 152400 thousandths of a millimetre become 1016 × 1524 tenths in the record.
  AddForm(u"Card", 3, 300, 101600, 152400);
  struct Case {
    const char* what;
    DWORD fields;
    SHORT paper;
    const char16_t* name;
    int result;
    SHORT size, width, length;
  } cases[] = {
      {"table paper", DM_PAPERSIZE, 9, u"", 0, 9, 2100, 2970},
      {"marked form by id", DM_PAPERSIZE, 300, u"", 0, 300, 1016, 1524},
      {"marked form by name", DM_FORMNAME, 0, u"Card", 0, 300, 1016, 1524},
      // The system's A4 has no mark: only the table and the marked forms count.
      {"system form by name", DM_FORMNAME, 0, u"A4", 2, 9, 2100, 2970},
      {"name differing in case", DM_FORMNAME, 0, u"card", 2, 9, 2100, 2970},
  };
  // Under a German locale, after ResetMetricCountry, an unmatched form falls back to A4, as the
  // result-2 cases expect; both are restored after the loop.
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  ResetMetricCountry();
  for (const Case& c : cases) {
    PrinterDevMode dm = Defaults();
    dm.dm.dmFields = c.fields;
    dm.dm.dmPaperSize = c.paper;
    DM_CopyWStr(dm.dm.dmFormName, reinterpret_cast<const WCHAR*>(c.name), 32);
    // Result 0 means a match; 2 means no match, and the record then holds A4.
    EXPECT_EQ(GetDatabaseForms(nullptr, printer_, &dm), c.result) << c.what;
    EXPECT_EQ(dm.dm.dmPaperSize, c.size) << c.what;
    EXPECT_EQ(dm.dm.dmPaperWidth, c.width) << c.what;
    EXPECT_EQ(dm.dm.dmPaperLength, c.length) << c.what;
    // A match on a marked form also writes the form's name into dmFormName.
    if (c.result == 0 && c.paper == 300) {
      EXPECT_EQ(std::u16string(dm.dm.dmFormName), u"Card");
    }
  }
  unsetenv("LC_ALL");
  ResetMetricCountry();
}

// Custom sizes are held between 762 and 2159 wide and between 1270 and 3556 long, in tenths of a
// millimetre, and GetDatabaseForms returns 1 for them.
TEST_F(Forms, CustomSizesAreClamped) {
  struct Case {
    SHORT width, length, cw, cl;
  } cases[] = {{100, 100, 762, 1270},
               {1000, 1000, 1000, 1270},
               {3000, 4000, 2159, 3556},
               {1500, 2000, 1500, 2000}};
  for (const Case& c : cases) {
    PrinterDevMode dm = Defaults();
    dm.dm.dmFields = DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH;
    dm.dm.dmPaperSize = 256;
    dm.dm.dmPaperWidth = c.width;
    dm.dm.dmPaperLength = c.length;
    EXPECT_EQ(GetDatabaseForms(nullptr, printer_, &dm), 1);
    EXPECT_EQ(dm.dm.dmPaperWidth, c.cw);
    EXPECT_EQ(dm.dm.dmPaperLength, c.cl);
  }
}

}  // namespace
