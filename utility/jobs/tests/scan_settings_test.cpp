// Window placement, scan geometry, the 69-byte request and the tone table, against figures and
// formulas written out here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "scan_settings.h"

namespace {

using namespace mervo;

// Zero-initialised, so every ability byte not set here is 0; the halftone alignment is fixed at 8,
// so only the line-art, grey and colour alignments vary between the geometry cases.
ScannerAbilityEx Ability(int lineArt, int grey, int colour) {
  ScannerAbilityEx a{};
  a.LineartAlign = static_cast<BYTE>(lineArt);
  a.GrayAlign = static_cast<BYTE>(grey);
  a.ColorAlign = static_cast<BYTE>(colour);
  a.HalftoneAlign = 8;
  return a;
}

// Each row gives a request and the window expected back, in the units of maxWidth (1/300 inch).
// Refused rows expect every window field still at 0.
TEST(ScanWindowTest, PlacementOnTheFlatbed) {
  struct Case {
    const char* name;
    int index;
    int maxWidth, maxLength;  // 1/300 inch
    int format, origin;
    bool placed;
    int x, y, width, length;
  } const cases[] = {
      {"Letter on 2550", 1, 2550, 3508, 1, 1, true, 0, 0, 850, 1100},
      {"A4 on 2550", 0, 2550, 3508, 1, 1, true, 11, 0, 827, 1169},
      {"A4 on 2550, PDF", 0, 2550, 3508, 0, 1, true, 15, 0, 827, 1169},
      {"Letter on 2550, PDF", 1, 2550, 3508, 0, 1, true, 4, 0, 850, 1100},
      {"A4 on a flatbed 3500 long", 0, 2550, 3500, 1, 1, true, 11, 0, 827, 1166},
      {"B5 from the resident window", 2, 2550, 3508, 1, 0, true, 72, 3, 713, 1007},
      {"B5 from the device", 2, 2550, 3508, 1, 2, true, 66, 0, 717, 1011},
      {"no width", 0, 0, 3508, 1, 1, true, 0, 0, 0, 1169},
      {"index 11 refused", 11, 2550, 3508, 1, 1, false, 0, 0, 0, 0},
      {"index -1 refused", -1, 2550, 3508, 1, 1, false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanSettings s;
    WindowRequest r{c.index, static_cast<std::uint16_t>(c.maxWidth),
                    static_cast<std::uint16_t>(c.maxLength), c.format, c.origin};
    // All four fields are checked even when placement is refused, so a refusal must leave s
    // exactly as default-constructed, with no partial writes.
    EXPECT_EQ(PlaceScanWindow(r, &s), c.placed);
    EXPECT_EQ(s.X, c.x);
    EXPECT_EQ(s.Y, c.y);
    EXPECT_EQ(s.Width, c.width);
    EXPECT_EQ(s.Length, c.length);
  }
}

TEST(ScanWindowTest, SmallestWindowThatPasses) {
  ScanSettings s;
  s.Width = 150, s.Length = 200;  // index 9
  EXPECT_TRUE(WindowLargeEnough(s));
  // One unit narrower than 150 fails while the length stays 200, so the width bound is inclusive
  // at exactly 150.
  s.Width = 149;
  EXPECT_FALSE(WindowLargeEnough(s));
  s.Width = 0;
  EXPECT_FALSE(WindowLargeEnough(s));
}

// Derived figures can be checked by hand. Line art at 300 dpi gives 2480 pixels, and 2480 / 8 is
// 310 bytes a line. Colour lines are three times grey: 7443 is 3 × 2481 and 7440 is 3 × 2480.
TEST(ScanGeometryTest, LinesAndRows) {
  struct Case {
    const char* name;
    int mode, dpi, x, width, length;
    ScannerAbilityEx ability;
    int pixels, lines, lineBytes, rowBytes, bitmapWidth, xOut, xStart;
  } const cases[] = {
      {"A4 300 grey", 2, 300, 0, 827, 1169, Ability(8, 1, 1), 2481, 3507, 2481, 2480, 2480, 0, 0},
      {"A4 300 line art", 0, 300, 0, 827, 1169, Ability(8, 1, 1), 2480, 3507, 310, 310, 2480, 0, 0},
      {"A4 300 colour", 3, 300, 0, 827, 1169, Ability(8, 1, 1), 2481, 3507, 7443, 7440, 2480, 0, 0},
      {"X 11, line art", 0, 150, 11, 827, 1169, Ability(8, 1, 1), 1240, 1753, 155, 155, 1240, 32,
       24},
      // An ability byte of 0 counts as 1; line-art lines stay whole bytes with alignment 1.
      {"line art, alignment 0", 0, 150, 0, 850, 1100, Ability(0, 0, 0), 1272, 1650, 159, 159, 1272,
       0, 0},
      {"line art, alignment 1", 0, 100, 0, 583, 827, Ability(1, 1, 1), 576, 827, 72, 72, 576, 0, 0},
      {"grey, alignment 0", 2, 100, 0, 583, 827, Ability(8, 0, 1), 583, 827, 583, 580, 580, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanSettings s;
    s.Mode = static_cast<std::uint8_t>(c.mode);
    s.Resolution = static_cast<std::uint16_t>(c.dpi);
    s.X = static_cast<std::uint16_t>(c.x);
    s.Width = static_cast<std::uint16_t>(c.width);
    s.Length = static_cast<std::uint16_t>(c.length);
    // PlanScan takes the settings by pointer because it may rewrite X, as in the "X 11, line art"
    // row where 11 comes back as 32.
    const ScanPlan plan = PlanScan(c.ability, &s);
    EXPECT_EQ(plan.pixels, c.pixels);
    EXPECT_EQ(plan.lines, c.lines);
    EXPECT_EQ(plan.lineBytes, c.lineBytes);
    EXPECT_EQ(plan.rowBytes, c.rowBytes);
    EXPECT_EQ(plan.bitmapWidth, c.bitmapWidth);
    EXPECT_EQ(s.X, c.xOut);
    // XStart is read after PlanScan, so it comes from the adjusted X rather than the value set
    // above.
    EXPECT_EQ(FillScanRequest(s, plan, false).XStart, c.xStart);
  }
}

// Line art aligns to ability byte 111, halftone to byte 112, each falling back to byte 108.
TEST(ScanGeometryTest, BinaryAlignmentBytes) {
  struct Case {
    const char* name;
    int halftone;
    int byte108, byte111, byte112;
    int alignment;
  } const cases[] = {
      {"line art", 0, 8, 16, 32, 16},
      {"line art, byte 111 zero", 0, 8, 0, 32, 8},
      {"halftone", 1, 8, 16, 32, 32},
      {"halftone, byte 112 zero", 1, 8, 16, 0, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScannerAbilityEx a{};
    // The case fields map to ability members by position: byte108 goes to LineartAlign, byte111 to
    // HalftoneAlign, byte112 to AltBinaryAlign. With the flag clear, the expected result is
    // therefore HalftoneAlign's value, or LineartAlign's when that is 0.
    a.LineartAlign = static_cast<BYTE>(c.byte108);
    a.HalftoneAlign = static_cast<BYTE>(c.byte111);
    a.AltBinaryAlign = static_cast<BYTE>(c.byte112);
    ScanSettings s;
    s.Mode = 0;
    s.HalftoneFlag = static_cast<std::uint8_t>(c.halftone);
    EXPECT_EQ(WidthAlignment(a, s), c.alignment);
  }
}

TEST(ScanGeometryTest, StripLines) {
  // With the flag false, 7443 bytes a row gives 8 lines. With it true, a much narrower 2481-byte
  // row gives 422. The widest row tested in each mode gives 2.
  EXPECT_EQ(StripLines(7443, false), 8);
  EXPECT_EQ(StripLines(40000, false), 2);
  EXPECT_EQ(StripLines(2481, true), 422);
  EXPECT_EQ(StripLines(2000000, true), 2);
}

TEST(ScanRequestTest, SixtyNineBytes) {
  struct Case {
    const char* name;
    int mode;
    bool feeder;
    std::vector<std::uint8_t> bytes;
  } const cases[] = {
      // A4 at 300 dpi, window X 33 Y 0 (1/300 inch); line art aligns X down to 32.
      {"grey, flatbed", 2, false, {0x19, 0x00, 0x00, 0x00, 0xB1, 0x09, 0xB3, 0x0D, 0xB1,
                                   0x09, 0xB3, 0x0D, 0x02, 0x00, 0x08, 0x00, 0x00, 0x00,
                                   0x00, 0xFF, 0x00, 0x02, 0x00, 0x00, 0x00, 0x90, 0x64,
                                   0x00, 0x64, 0x00, 0x64, 0x00, 0x2C, 0x01, 0x2C, 0x01}},
      {"line art, feeder", 0, true, {0x18, 0x00, 0x00, 0x00, 0xB1, 0x09, 0xB3, 0x0D, 0xB0,
                                     0x09, 0xB3, 0x0D, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00,
                                     0x00, 0xFF, 0x00, 0x02, 0x00, 0x00, 0x00, 0x90, 0x64,
                                     0x00, 0x64, 0x00, 0x64, 0x00, 0x2C, 0x01, 0x2C, 0x01}},
      {"colour", 3, false, {0x19, 0x00, 0x00, 0x00, 0xB1, 0x09, 0xB3, 0x0D, 0xB1,
                            0x09, 0xB3, 0x0D, 0x04, 0x00, 0x18, 0x00, 0x00, 0x00,
                            0x00, 0xFF, 0x00, 0x02, 0x00, 0x00, 0x00, 0x90, 0x64,
                            0x00, 0x64, 0x00, 0x64, 0x00, 0x2C, 0x01, 0x2C, 0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanSettings s;
    s.Mode = static_cast<std::uint8_t>(c.mode);
    s.Resolution = 300;
    s.X = 11, s.Y = 0, s.Width = 827, s.Length = 1169;
    s.Contrast = 40, s.Brightness = -30;  // the tone table carries them, not the request
    const ScanPlan plan = PlanScan(Ability(8, 1, 1), &s);
    const ScanParameter p = FillScanRequest(s, plan, c.feeder);
    // The size check makes the memcpy below cover the whole structure, with no padding bytes of
    // unknown value.
    static_assert(sizeof p == 69);
    std::vector<std::uint8_t> want = c.bytes;
    // Each expected row lists only the first 36 bytes; padding with zeros to 69 requires every
    // later byte of the request to be 0.
    want.resize(69, 0);
    std::vector<std::uint8_t> got(69);
    std::memcpy(got.data(), &p, 69);
    EXPECT_EQ(got, want);
  }
}

// The tone table as the rules give it, written out independently.
std::vector<int> Expected(int c, int b, int h, int sh, bool lineArt) {
  std::vector<int> t(256);
  int lo, hi;
  std::vector<int> comp(256);
  // With positive contrast, both cut points move inward by (h - sh) * c / 255. For c 63, h 255, sh
  // 0, lo is 63 and hi is 63, so entries 63 to 191 are stretched over 0 to 255.
  if (c >= 0) {
    lo = sh + (h - sh) * c / 255;
    hi = 255 - h + (h - sh) * c / 255;
  } else {
    // Negative contrast keeps the plain stretch and then squeezes it through comp. For c -126,
    // comp maps 0 to 126 and 255 to 129, so the whole output lies between 126 and 129.
    lo = sh;
    hi = 255 - h;
    for (int i = 0; i < 256; ++i) comp[i] = (2 * c + 255) * i / 255 - c;
  }
  for (int i = 0; i < 256; ++i) {
    // For highlight 250 and shadow 0, lo is 0 and the ramp ends at 250. Entry 125 gives 125 * 255
    // / 250 = 127, entry 249 gives 253, and 250 onward is 255.
    if (i < lo)
      t[i] = 0;
    else if (i < 255 - hi)
      t[i] = (i - lo) * 255 / (255 - lo - hi);
    else
      t[i] = 255;
    if (c < 0) t[i] = comp[t[i]];
    // Brightness is added after contrast and clamped to 0..255; a zero brightness skips the step
    // entirely.
    if (b) t[i] = std::min(255, std::max(0, t[i] + b));
    // Outside line art, each entry goes through a square-root curve rounded half up. Entry 128
    // gives sqrt(128 / 255) * 255 ≈ 180.66, which becomes 181.
    if (!lineArt) t[i] = static_cast<int>(std::sqrt(t[i] / 255.0) * 255.0 + 0.5);
  }
  return t;
}

TEST(ToneTableTest, MatchesTheRules) {
  struct Case {
    const char* name;
    int c, b, h, s, mode;
  } const cases[] = {
      {"scan-to line art", 0, 0, 255, 0, 0},
      {"scan-to grey", 0, 0, 255, 0, 2},
      {"copy text", 0, 0, 140, 40, 0},
      {"copy photo", 0, 0, 180, 0, 2},
      {"copy text and photo", 0, 0, 160, 20, 3},
      {"contrast +63", 63, 0, 255, 0, 2},
      {"contrast -126", -126, 0, 255, 0, 0},
      {"contrast -38, copy", -38, 0, 160, 20, 2},
      {"brightness +126", 0, 126, 255, 0, 2},
      {"brightness -12", 0, -12, 140, 40, 0},
      {"both", 38, -63, 180, 0, 3},
      {"highlight 250", 0, 0, 250, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanSettings s;
    s.Contrast = static_cast<std::int8_t>(c.c);
    s.Brightness = static_cast<std::int8_t>(c.b);
    s.Highlight = static_cast<std::uint8_t>(c.h);
    s.Shadow = static_cast<std::uint8_t>(c.s);
    s.Mode = static_cast<std::uint8_t>(c.mode);
    const auto table = BuildToneTable(&s);
    // BuildToneTable also writes Gamma into the settings: 100 for mode 0 and 200 otherwise. This
    // matches the square-root step that Expected applies only when the mode is not 0.
    EXPECT_EQ(s.Gamma, c.mode == 0 ? 100 : 200);
    const auto want = Expected(c.c, c.b, c.h, c.s, c.mode == 0);
    // ASSERT rather than EXPECT ends the test at the first wrong entry instead of reporting up to
    // 256 failures per case.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(table[i], want[i]) << "entry " << i;
  }
}

TEST(ToneTableTest, LandmarkEntries) {
  ScanSettings s;
  s.Highlight = 250;
  s.Mode = 0;
  auto t = BuildToneTable(&s);
  // These landmarks are the highlight-250 figures traced in Expected: 125 gives 127, 249 gives
  // 253, and 250 is the first entry at 255.
  EXPECT_EQ(t[125], 127);
  EXPECT_EQ(t[249], 253);
  EXPECT_EQ(t[250], 255);
  s.Highlight = 255;
  s.Mode = 2;
  t = BuildToneTable(&s);
  EXPECT_EQ(t[128], 181);
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[255], 255);
  // Highlight at the shadow's level leaves nothing to stretch: a step, no division by zero.
  s.Highlight = 100;
  s.Shadow = 100;
  s.Mode = 0;
  t = BuildToneTable(&s);
  // With both levels at 100, lo is 100 and the ramp would end at 255 - 155 = 100. The middle band
  // is empty, so entry 99 falls to 0 and entry 100 jumps to 255.
  EXPECT_EQ(t[99], 0);
  EXPECT_EQ(t[100], 255);
}

}  // namespace
