#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scanconv/image_ring.h"
#include "scanconv/line_delivery.h"
#include "test_support.h"

namespace scanconv {
namespace {

using test::GeometryFor;
using test::MakePage;
using test::Page;
using test::PageByte;
using test::PageSource;
using test::ReadPage;
using test::Request;

// Lines of the page that the device scans for a request: (Length + 6) x resolution / 300.
DWORD DeviceLines(const ScanGeometry& g) {
  return (DWORD{g.length} + 6) * g.scanResolution / 300;
}

// First line where two pages of `line`-byte lines differ, or -1.
long FirstDifference(const std::vector<BYTE>& a, const std::vector<BYTE>& b, DWORD line) {
  for (SIZE_T y = 0; y * line < a.size() && y * line < b.size(); ++y) {
    if (std::memcmp(a.data() + y * line, b.data() + y * line, line) != 0) return long(y);
  }
  return a.size() == b.size() ? -1 : long(a.size() / line);
}

// ---- Reference conversions, written from the formulas over the whole page ---------------------

// Bilinear resampling: output line m lies at source line m / r, column j at source pixel j / h.
std::vector<BYTE> ReferenceResample(const Page& p, const ScanGeometry& g, DWORD outLines) {
  const DWORD b = g.scanBits / 8;
  const DWORD srcPixels = DWORD{g.scanPixels} - g.TruncatePixel;
  const double h = double(g.pixelNum) / double(srcPixels);
  const double r = double(g.lineNum) / double(g.scanLines);
  std::vector<BYTE> out(SIZE_T{outLines} * g.callerPixelBytes);
  for (DWORD m = 0; m < outLines; ++m) {
    const double y = m / r;
    const long long y0 = static_cast<long long>(y);
    const double fy = y - double(y0);
    const long long last = p.lines - 1;
    const BYTE* L0 = p.cropped.data() + (y0 < last ? y0 : last) * p.croppedLine;
    const BYTE* L1 = p.cropped.data() + (y0 + 1 < last ? y0 + 1 : last) * p.croppedLine;
    for (DWORD j = 0; j < g.pixelNum; ++j) {
      double x = j / h;
      if (x > srcPixels - 1) x = srcPixels - 1;
      const DWORD x0 = static_cast<DWORD>(x);
      const double fx = x - x0;
      const DWORD x1 = x0 + 1 < srcPixels ? x0 + 1 : x0;
      for (DWORD c = 0; c < b; ++c) {
        const double v = (1 - fx) * (1 - fy) * L0[x0 * b + c] + fx * (1 - fy) * L0[x1 * b + c] +
                         (1 - fx) * fy * L1[x0 * b + c] + fx * fy * L1[x1 * b + c];
        out[SIZE_T{m} * g.callerPixelBytes + SIZE_T{j} * b + c] = static_cast<BYTE>(int(v));
      }
    }
  }
  return out;
}

const int kMatrix[8][8] = {
    {127, 46, 154, 26, 134, 53, 161, 19}, {73, 208, 100, 188, 80, 215, 120, 181},
    {167, 32, 140, 66, 174, 39, 147, 59}, {113, 194, 86, 228, 120, 201, 93, 221},
    {134, 53, 161, 19, 127, 46, 154, 26}, {80, 215, 120, 181, 73, 208, 100, 188},
    {174, 39, 147, 59, 167, 32, 140, 66}, {120, 201, 93, 221, 113, 194, 86, 228},
};

int FloorDiv16(int a) {
  return a >= 0 ? a / 16 : -((-a + 15) / 16);
}

// 1-bit page of a grey page (one byte per pixel, `lines` x `w`) into lines of `lineBytes`:
// kind 0 threshold, 1 ordered dither, 2 error diffusion over blocks of `block` lines.
std::vector<BYTE> ReferenceOneBit(const std::vector<BYTE>& grey, DWORD w, DWORD lines,
                                  DWORD lineBytes, int kind, DWORD block) {
  std::vector<BYTE> out(SIZE_T{lines} * lineBytes, 0);
  std::vector<int> err(SIZE_T{lines} * w, 0);
  auto P = [&](long y, long x) { return int(grey[SIZE_T(y) * w + x]); };
  auto E = [&](long y, long x) {
    return (y < 0 || x < 0 || x >= long(w)) ? 0 : err[SIZE_T(y) * w + x];
  };
  for (long y = 0; y < long(lines); ++y) {
    const bool lastOfBlock = (y + 1) % block == 0 || y + 1 == long(lines);
    for (long x = 0; x < long(w); ++x) {
      int dark = 0;
      const int G = P(y, x);
      if (kind == 0) {
        dark = G < 127;
      } else if (kind == 1) {
        dark = G < kMatrix[y % 8][x % 8];
      } else {
        const bool lastColumn = x == long(w) - 1;
        const int upLeft = E(y - 1, x - 1);
        const int up = lastColumn ? upLeft : E(y - 1, x);
        const int upRight = lastColumn ? upLeft : E(y - 1, x + 1);
        int e = FloorDiv16(7 * E(y, x - 1) + 5 * up + 3 * upRight + upLeft);
        const int R = lastColumn ? G : P(y, x + 1);
        const int B = lastOfBlock ? G : P(y + 1, x);
        const int BR = lastOfBlock ? R : (lastColumn ? B : P(y + 1, x + 1));
        const int D = std::abs(BR - B) + std::abs(BR - R) + std::abs(G - B) + std::abs(G - R);
        if (D > 70) e = 0;
        const int v = G + e;
        int stored = 0;
        if (v >= 255) {
          dark = 0;
        } else if (v >= 128) {
          stored = v - 255;
        } else if (v >= 1) {
          dark = 1;
          stored = v;
        } else {
          dark = 1;
        }
        err[SIZE_T(y) * w + x] = stored;
      }
      if (dark && DWORD(x) < lineBytes * 8) {
        out[SIZE_T(y) * lineBytes + x / 8] |= BYTE(0x80 >> (x % 8));
      }
    }
  }
  return out;
}

// ---- Tests -------------------------------------------------------------------------------------

struct ResampleCase {
  const char* what;
  Request r;
  ScanAlignment align;
  bool paired;
};

Request Req(BYTE mode, BYTE bits, BYTE source, WORD xRes, WORD yRes, WORD pixels, WORD lines) {
  Request r;
  r.mode = mode;
  r.bits = bits;
  r.source = source;
  r.xRes = xRes;
  r.yRes = yRes;
  r.pixelNum = pixels;
  r.lineNum = lines;
  r.length = static_cast<WORD>((DWORD{lines} * 300 + yRes - 1) / yRes);
  return r;
}

// Requests at 100, 150, 250, 300 and 600 dpi from the device's scan resolutions, with odd
// widths, crops on both ends and different horizontal and vertical resolutions.
TEST(LineDelivery, CropAndResampleMatchTheFormula) {
  const ResampleCase cases[] = {
      {"grey 100 dpi from 150, crop 7",
       Req(kModeGrey, 8, kSourceFlatbed, 100, 100, 401, 301),
       {8, 8},
       false},
      {"colour 300 dpi, crop only",
       Req(kModeColour, 24, kSourceFlatbed, 300, 300, 2481, 120),
       {8, 8},
       false},
      {"grey 300 dpi from the feeder's 150",
       Req(kModeGrey, 8, kSourceFeeder, 300, 300, 1001, 200),
       {8, 8},
       false},
      {"colour 600 dpi from the feeder's 150",
       Req(kModeColour, 24, kSourceFeeder, 600, 600, 603, 400),
       {8, 8},
       false},
      {"grey 300 x 600 dpi: lines only",
       Req(kModeGrey, 8, kSourceFlatbed, 300, 600, 777, 300),
       {1, 1},
       false},
      {"grey 600 x 150 dpi: lines only",
       Req(kModeGrey, 8, kSourceFlatbed, 600, 150, 1203, 75),
       {1, 1},
       false},
      {"colour 250 dpi from 300",
       Req(kModeColour, 24, kSourceFlatbed, 250, 250, 837, 211),
       {8, 8},
       false},
      {"grey 200 dpi on a paired feeder at 300, crop 5",
       Req(kModeGrey, 8, kSourceFeeder, 200, 200, 557, 123),
       {8, 8},
       true},
      {"grey 150 x 225 dpi: lines by 1.505",
       Req(kModeGrey, 8, kSourceFlatbed, 150, 225, 333, 301),
       {8, 8},
       false},
      {"colour 150 x 450 dpi: lines by 3",
       Req(kModeColour, 24, kSourceFlatbed, 150, 450, 95, 450),
       {4, 4},
       false},
      {"16-bit grey 150 x 300 dpi",
       Req(kModeGrey, 16, kSourceFlatbed, 150, 300, 301, 140),
       {1, 1},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ScanGeometry g = GeometryFor(c.r, c.align, c.paired);
    const Page page = MakePage(g, DeviceLines(g), [](DWORD y, DWORD i) { return PageByte(y, i); });
    PageSource src(page);
    LineDelivery d;
    ASSERT_TRUE(d.BeginScan(g));
    const std::vector<BYTE> got = ReadPage(d, src, g.lineNum, 37);
    const std::vector<BYTE> want = ReferenceResample(page, g, g.lineNum);
    EXPECT_EQ(FirstDifference(got, want, g.callerLineBytes), -1);
  }
}

// Without rescaling, the alignment surplus comes off the end of each flatbed line and off the
// start of each feeder line.
TEST(LineDelivery, CropSideDependsOnTheSource) {
  for (const BYTE source : {kSourceFlatbed, kSourceFeeder}) {
    for (const BYTE bits : {BYTE{8}, BYTE{24}}) {
      SCOPED_TRACE("source " + std::to_string(source) + " bits " + std::to_string(bits));
      Request r = Req(bits == 8 ? kModeGrey : kModeColour, bits, source, 150, 150, 1001, 60);
      r.flags = kFlagWidthFromWidth;
      r.width = 2002;  // 1001 pixels at 150 dpi, widened to 1008 by the alignment of 8
      const ScanGeometry g = GeometryFor(r, {8, 8});
      ASSERT_EQ(g.TruncatePixel, 7);
      std::vector<BYTE> device(SIZE_T{g.deviceLineBytes} * 60);
      for (SIZE_T i = 0; i < device.size(); ++i) device[i] = BYTE(i * 7 + i / g.deviceLineBytes);
      Page page;
      page.lines = 60;
      page.deviceLine = g.deviceLineBytes;
      page.device = device;
      PageSource src(page);
      LineDelivery d;
      ASSERT_TRUE(d.BeginScan(g));
      const std::vector<BYTE> got = ReadPage(d, src, 60, 60);
      const DWORD cut = 7 * bits / 8;
      for (DWORD y = 0; y < 60; ++y) {
        const BYTE* want =
            device.data() + SIZE_T{y} * g.deviceLineBytes + (source == kSourceFlatbed ? 0 : cut);
        ASSERT_EQ(std::memcmp(got.data() + SIZE_T{y} * g.callerLineBytes, want, g.callerLineBytes),
                  0)
            << "line " << y;
      }
    }
  }
}

// Line art, dither (patterns 0 and 1) and diffusion (pattern 2) against the formulas, over
// blocks of 50 lines with a short last block; odd widths drop the pixels that do not fit a
// whole byte of the caller's line.
TEST(LineDelivery, OneBitConversionsMatchTheFormulas) {
  const struct {
    const char* what;
    BYTE mode;
    BYTE halftone;
    WORD pixels;
    int kind;
    BYTE bits = 1;
    bool random = false;  // every grey value anywhere: edges, saturated sums, both signs
  } cases[] = {
      {"line art, 2480 pixels", kModeLineArt, 0, 2480, 0},
      {"line art, 1001 pixels", kModeLineArt, 0, 1001, 0},
      {"halftone pattern 0", kModeHalftone, 0, 1001, 1},
      {"halftone pattern 1", kModeHalftone, 1, 999, 1},
      {"halftone pattern 2", kModeHalftone, 2, 1001, 2},
      {"halftone pattern 5", kModeHalftone, 5, 643, 2},
      {"halftone pattern 2, 9 pixels", kModeHalftone, 2, 9, 2},
      {"halftone pattern 2, 1 pixel in an 8-bit line", kModeHalftone, 2, 1, 2, 8},
      {"halftone pattern 2, 11 pixels in 8-bit lines", kModeHalftone, 2, 11, 2, 8},
      {"halftone pattern 2, random grey", kModeHalftone, 2, 1003, 2, 1, true},
  };
  const DWORD lines = 127;  // blocks of 50, 50 and 27 lines
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Request r = Req(c.mode, c.bits, kSourceFlatbed, 300, 300, c.pixels, lines);
    r.halftone = c.halftone;
    const ScanGeometry g = GeometryFor(r, {8, 8});
    // A ramp with mild noise (diffusion at work) and hard steps every 97 columns (edges).
    const Page page = MakePage(g, lines, [&](DWORD y, DWORD x) {
      if (c.random) return PageByte(y * 7 + 3, x * 13 + 5);
      const int ramp = int(x * 255 / c.pixels + y) % 256;
      const int noise = PageByte(y, x) % 9 - 4;
      const int step = (x / 97) % 2 ? 90 : 0;
      return BYTE(std::clamp(ramp + noise - step, 0, 255));
    });
    PageSource src(page);
    LineDelivery d;
    ASSERT_TRUE(d.BeginScan(g));
    if (c.pixels == 2480) {  // no crop, no rescale; lines of 310 bytes
      EXPECT_EQ(g.TruncatePixel, 0);
      EXPECT_EQ(g.callerLineBytes, 310u);
    }
    const std::vector<BYTE> got = ReadPage(d, src, lines, 7);
    const std::vector<BYTE> grey(page.cropped.begin(),
                                 page.cropped.begin() + SIZE_T{lines} * c.pixels);
    const std::vector<BYTE> want =
        ReferenceOneBit(grey, c.pixels, lines, g.callerLineBytes, c.kind, 50);
    EXPECT_EQ(FirstDifference(got, want, g.callerLineBytes), -1);
    EXPECT_EQ(d.LinesConverted(), lines);
  }
}

// Device lines numbered by the worker pass through the ring (27 slots of 15,300-byte lines,
// wrapped twice by 67 blocks) and come out once each, in order, cropped, in strips of 37.
class RingSource : public BlockSource {
 public:
  RingSource(const Page& page) : page_(page) { ring_.Reset(); }
  DWORD GetOriginalData(BYTE* buffer) override {
    if (ring_.SlotCount() == 0 && !ring_.Create(page_.deviceLine)) return 0;
    if (ring_.ConsumerLines() == 0) {
      // Stand-in for the worker: fill every free slot.
      while (next_ < page_.lines) {
        BYTE* slot = ring_.ProducerBuffer();
        if (slot == nullptr) break;
        DWORD n = page_.lines - next_;
        if (n > ImageRing::kLinesPerBlock) n = ImageRing::kLinesPerBlock;
        std::memcpy(slot, page_.device.data() + SIZE_T{next_} * page_.deviceLine,
                    SIZE_T{n} * page_.deviceLine);
        ring_.Publish(n);
        next_ += n;
        ++blocks;
      }
    }
    return ring_.Take(buffer);
  }
  DWORD blocks = 0;
  ImageRing ring_;

 private:
  const Page& page_;
  DWORD next_ = 0;
};

TEST(LineDelivery, NumberedLinesThroughTheRingArriveOnceAndInOrder) {
  Request r = Req(kModeColour, 24, kSourceFlatbed, 600, 600, 5099, 3312);
  const ScanGeometry g = GeometryFor(r, {4, 4});
  ASSERT_EQ(g.deviceLineBytes, 15300u);
  ASSERT_EQ(ImageRing::SlotCountFor(g.deviceLineBytes), 27u);
  const Page page = MakePage(g, 3312, [](DWORD y, DWORD i) {
    return BYTE(i % 3 == 0 ? y : i % 3 == 1 ? y >> 8 : PageByte(y, i));
  });
  RingSource src(page);
  LineDelivery d;
  ASSERT_TRUE(d.BeginScan(g));
  const std::vector<BYTE> got = ReadPage(d, src, 3312, 37);
  EXPECT_EQ(FirstDifference(got, page.cropped, g.callerLineBytes), -1);
  EXPECT_EQ(src.blocks, 67u);
  // The page is done: a further read finds no block.
  std::vector<BYTE> more(g.callerLineBytes);
  EXPECT_EQ(d.ReadScan(more.data(), g.callerLineBytes, src), ReadResult::kNoData);
}

TEST(LineDelivery, RefusesReadsWithoutAScanOrBelowOneLine) {
  Request r = Req(kModeGrey, 8, kSourceFlatbed, 300, 300, 600, 100);
  const ScanGeometry g = GeometryFor(r);
  const Page page = MakePage(g, DeviceLines(g), [](DWORD y, DWORD i) { return PageByte(y, i); });
  std::vector<BYTE> buf(600 * 80);
  LineDelivery d;
  PageSource src(page);
  EXPECT_EQ(d.ReadScan(buf.data(), 600, src), ReadResult::kNoScan);  // never begun
  EXPECT_FALSE(d.BeginScan(ScanGeometry{}));  // no request yet: nothing to deliver
  EXPECT_EQ(d.ReadScan(buf.data(), 600, src), ReadResult::kNoScan);
  ScanGeometry zero = g;
  zero.yRes = 0;
  EXPECT_FALSE(d.BeginScan(zero));
  EXPECT_EQ(src.calls, 0u);

  ASSERT_TRUE(d.BeginScan(g));
  EXPECT_EQ(d.ReadScan(buf.data(), 500, src), ReadResult::kShortBuffer);
  EXPECT_EQ(src.calls, 0u) << "the ring was touched";
  // Half a block, then the other half from the same block.
  ASSERT_EQ(d.ReadScan(buf.data(), 600 * 25, src), ReadResult::kDelivered);
  EXPECT_EQ(src.calls, 1u);
  EXPECT_EQ(d.LinesLeftInDriverBuffer(), 25u);
  ASSERT_EQ(d.ReadScan(buf.data() + 600 * 25, 600 * 25 + 599, src), ReadResult::kDelivered);
  EXPECT_EQ(src.calls, 1u);
  EXPECT_EQ(d.LinesLeftInDriverBuffer(), 0u);
  EXPECT_EQ(std::memcmp(buf.data(), page.cropped.data(), 600 * 50), 0);

  d.EndScan();
  EXPECT_EQ(d.ReadScan(buf.data(), 600, src), ReadResult::kNoScan);
  EXPECT_EQ(d.ReadScan(nullptr, 600, src), ReadResult::kFreed);
}

TEST(LineDelivery, MissingBlockFailsTheReadAndKeepsTheLinesCopied) {
  Request r = Req(kModeGrey, 8, kSourceFlatbed, 300, 300, 600, 200);
  const ScanGeometry g = GeometryFor(r);
  const Page page = MakePage(g, DeviceLines(g), [](DWORD y, DWORD i) { return PageByte(y, i); });
  PageSource src(page, 1);  // one block, then an error or time-out
  LineDelivery d;
  ASSERT_TRUE(d.BeginScan(g));
  std::vector<BYTE> buf(600 * 80, 0x5A);
  EXPECT_EQ(d.ReadScan(buf.data(), 600 * 80, src), ReadResult::kNoData);
  EXPECT_EQ(std::memcmp(buf.data(), page.cropped.data(), 600 * 50), 0);
  EXPECT_EQ(buf[600 * 50], 0x5A);
  // A null buffer drops the work buffer; a new scan starts afresh.
  EXPECT_EQ(d.ReadScan(nullptr, 0, src), ReadResult::kFreed);
  PageSource again(page);
  ASSERT_TRUE(d.BeginScan(g));
  EXPECT_EQ(d.LinesConverted(), 0u);
  ASSERT_EQ(d.ReadScan(buf.data(), 600 * 80, again), ReadResult::kDelivered);
  EXPECT_EQ(std::memcmp(buf.data(), page.cropped.data(), 600 * 80), 0);
}

}  // namespace
}  // namespace scanconv
