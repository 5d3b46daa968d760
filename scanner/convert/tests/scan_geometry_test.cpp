/*
 * Tests of ComputeScanGeometry: each case turns a test::Request into the packed parameter bytes
 * with Encode, then passes them with a grey/colour alignment pair and the paired flag. It checks
 * either the ScanGeometry fields or the refusal code. The tests cover three things: how the scan
 * resolution is chosen per source, how line art becomes an 8-bit grey scan, and how alignment
 * widens the device line while the caller line keeps the requested width.
 */
#include <gtest/gtest.h>

#include "scanconv/scan_geometry.h"
#include "test_support.h"

namespace scanconv {
namespace {

using test::Encode;
using test::Request;

struct ResolutionCase {
  WORD xRes;
  BYTE source;
  BYTE mode;
  BYTE bits;
  // Passed straight through as the third argument of ComputeScanGeometry.
  bool paired;
  WORD expected;
};

// Flatbed requests rise to the next of 150, 200 and 300 dpi and cap at 600, so a request of 1200
// gives 600. Feeder requests of 600 come down to 150, paired or not, while 151 paired rises to
// 300.
TEST(ScanGeometry, ScanResolutionByRequestAndSource) {
  const ResolutionCase cases[] = {
      {50, kSourceFlatbed, kModeGrey, 8, false, 150},
      {150, kSourceFlatbed, kModeGrey, 8, false, 150},
      {151, kSourceFlatbed, kModeGrey, 8, false, 200},
      {200, kSourceFlatbed, kModeGrey, 8, false, 200},
      {201, kSourceFlatbed, kModeGrey, 8, false, 300},
      {300, kSourceFlatbed, kModeColour, 24, false, 300},
      {301, kSourceFlatbed, kModeColour, 24, false, 600},
      {1200, kSourceFlatbed, kModeLineArt, 1, false, 600},
      {600, 4, kModeGrey, 8, false, 600},  // further sources follow the flatbed rule
      {600, kSourceFeeder, kModeColour, 24, false, 150},
      {600, kSourceFeeder, kModeColour, 24, true, 150},
      {600, kSourceFeeder, kModeGrey, 8, false, 150},
      {151, kSourceFeeder, kModeGrey, 8, true, 300},
      {151, kSourceFeeder, kModeLineArt, 1, true, 300},
      {300, kSourceFeeder, kModeHalftone, 1, true, 300},
      {150, kSourceFeeder, kModeGrey, 8, true, 150},
  };
  for (const auto& c : cases) {
    Request r;
    r.xRes = r.yRes = c.xRes;
    r.source = c.source;
    r.mode = c.mode;
    r.bits = c.bits;
    r.pixelNum = 800;
    r.lineNum = 100;
    ScanGeometry g;
    const auto bytes = Encode(r);
    // Alignment {1, 1} leaves every width unrounded, so only the resolution choice differs between
    // rows. The streamed xRes tells which row failed.
    ASSERT_EQ(ComputeScanGeometry(bytes.data(), {1, 1}, c.paired, &g), 0) << c.xRes;
    EXPECT_EQ(g.scanResolution, c.expected)
        << "xRes " << c.xRes << " source " << int(c.source) << " mode " << int(c.mode);
  }
}

// 600 one-bit pixels are scanned as 600 grey bytes, which gives deviceLineBytes and
// callerPixelBytes of 600. The caller still receives them packed at one bit each: 600 / 8 = 75
// bytes.
TEST(ScanGeometry, LineArtIsScannedAsGreyWithItsOwnLineSizes) {
  Request r;
  r.mode = kModeLineArt;
  r.bits = 1;
  r.pixelNum = 600;
  r.lineNum = 300;
  const ScanGeometry g = test::GeometryFor(r, {8, 8});
  EXPECT_EQ(g.scanMode, kModeGrey);
  EXPECT_EQ(g.scanBits, 8);
  EXPECT_EQ(g.scanResolution, 300);
  EXPECT_EQ(g.scanPixels, 600);
  EXPECT_EQ(g.TruncatePixel, 0);
  EXPECT_EQ(g.callerLineBytes, 75u);
  EXPECT_EQ(g.callerPixelBytes, 600u);
  EXPECT_EQ(g.deviceLineBytes, 600u);
}

TEST(ScanGeometry, AlignmentWidensTheLineAndRecordsTheSurplus) {
  // 1001 pixels from `Width` (flag bit 14); grey takes the grey alignment, colour the colour one.
  Request r;
  r.flags = kFlagWidthFromWidth;
  r.width = 1001;
  r.pixelNum = 1001;
  r.lineNum = 20;
  // Grey takes the first alignment of 8: 1001 pixels rise to 1008, and the 7 extra pixels are
  // recorded in TruncatePixel.
  ScanGeometry g = test::GeometryFor(r, {8, 4});
  EXPECT_EQ(g.scanPixels, 1008);
  EXPECT_EQ(g.TruncatePixel, 7);
  EXPECT_EQ(g.deviceLineBytes, 1008u);
  EXPECT_EQ(g.callerLineBytes, 1001u);

  r.mode = kModeColour;
  r.bits = 24;
  g = test::GeometryFor(r, {8, 4});
  EXPECT_EQ(g.scanPixels, 1004);
  EXPECT_EQ(g.TruncatePixel, 3);
  EXPECT_EQ(g.deviceLineBytes, 3012u);
  EXPECT_EQ(g.callerPixelBytes, 3003u);

  // Without flag bit 14 the pixels follow `PixelNum` at the scan resolution: 100 dpi scans at 150.
  r = Request{};
  r.pixelNum = 401;
  r.lineNum = 301;
  r.xRes = r.yRes = 100;
  // The lines scale like the pixels: 301 × 150 / 100 = 451.5, kept as 451.
  g = test::GeometryFor(r, {8, 8});
  EXPECT_EQ(g.scanResolution, 150);
  EXPECT_EQ(g.scanPixels, 608);  // 601 raised to a multiple of 8
  EXPECT_EQ(g.TruncatePixel, 7);
  EXPECT_EQ(g.scanLines, 451);
}

// Each case changes one field of `base` (800 pixels, 100 lines, grey at 300 dpi) or one alignment.
// Every case must fail with kErrorInvalidWindow and leave a geometry that IsDeliverable rejects.
TEST(ScanGeometry, RefusesWindowsThatCannotBeBuilt) {
  struct Case {
    const char* what;
    Request r;
    ScanAlignment a;
  };
  auto base = [] {
    Request r;
    r.pixelNum = 800;
    r.lineNum = 100;
    return r;
  };
  std::vector<Case> cases;
  {
    Request r = base();
    r.xRes = 0;
    cases.push_back({"XRes 0", r, {8, 8}});
  }
  {
    Request r = base();
    r.yRes = 0;
    cases.push_back({"YRes 0", r, {8, 8}});
  }
  cases.push_back({"grey alignment 0", base(), {0, 8}});
  cases.push_back({"grey alignment 128", base(), {128, 8}});
  {
    Request r = base();
    r.mode = kModeColour;
    r.bits = 24;
    cases.push_back({"colour alignment 0", r, {8, 0}});
  }
  {
    Request r = base();
    r.mode = 6;
    r.bits = 4;
    cases.push_back({"scan mode 6", r, {8, 8}});
  }
  {
    Request r = base();
    r.pixelNum = 0;
    cases.push_back({"no pixels (device line of 0 bytes)", r, {8, 8}});
  }
  {
    Request r = base();
    r.lineNum = 0;
    cases.push_back({"no lines", r, {8, 8}});
  }
  {
    Request r = base();
    r.mode = kModeLineArt;
    r.bits = 1;
    // Seven one-bit pixels fill 7 / 8 = 0 whole bytes, so the caller line would be empty.
    r.pixelNum = 7;
    cases.push_back({"caller line below one byte", r, {8, 8}});
  }
  {
    Request r = base();
    r.mode = kModeLineArt;
    r.bits = 24;
    cases.push_back({"1-bit request with a line wider than its grey pixels", r, {8, 8}});
  }
  {
    Request r = base();
    r.bits = 12;
    cases.push_back({"scan depth not whole bytes", r, {8, 8}});
  }
  {
    Request r = base();
    r.mode = kModeColour;
    r.bits = 200;
    r.pixelNum = 20000;
    r.xRes = r.yRes = 300;  // 20000 x 25 bytes: one block of 50 lines exceeds 20 MiB
    cases.push_back({"line too long for one ring block", r, {8, 8}});
  }
  {
    Request r = base();
    r.flags = kFlagWidthFromWidth;
    r.width = 40000;
    r.xRes = r.yRes = 600;  // 80000 pixels
    cases.push_back({"pixel count beyond 16 bits", r, {8, 8}});
  }
  {
    Request r = base();
    r.lineNum = 60000;
    // A request of 1 dpi is scanned at 150, so the 60000 lines become 60000 × 150 = 9,000,000, far
    // past 65535.
    r.yRes = 1;
    cases.push_back({"line count beyond 16 bits", r, {8, 8}});
  }
  for (const auto& c : cases) {
    ScanGeometry g;
    const auto bytes = Encode(c.r);
    EXPECT_EQ(ComputeScanGeometry(bytes.data(), c.a, false, &g), kErrorInvalidWindow) << c.what;
    EXPECT_FALSE(IsDeliverable(g)) << c.what;
  }
}

}  // namespace
}  // namespace scanconv
