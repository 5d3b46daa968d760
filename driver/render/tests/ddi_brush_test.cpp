// Brush realisation and the driver's pattern blits on the band.
#include <cstring>
#include <vector>

#include "ddi_fixture.h"
#include "render/patblt.h"

namespace {

// Reads pixel x of row y from a 1bpp top-down surface, most significant bit first, and answers the
// bit itself, so true means white in the band. For x = 10 it reads byte 1 and shifts by 7 - 2 = 5.
bool White(const SURFOBJ* so, LONG x, LONG y) {
  const BYTE* row = static_cast<const BYTE*>(so->pvScan0) + static_cast<ptrdiff_t>(y) * so->lDelta;
  return (row[x / 8] >> (7 - x % 8)) & 1;
}
// Reads a bit the same way as White, but from a raw buffer with an explicit stride. It serves
// 32-pixel brush rows (stride 4) and the snapshots taken before a blit.
bool Bit(const BYTE* rows, int stride, int x, int y) {
  return (rows[y * stride + x / 8] >> (7 - x % 8)) & 1;
}

// An 8 x 8 pattern surface with a two-entry palette translated to the device.
struct PatternBrush {
  HBITMAP bmp = nullptr;
  SURFOBJ* so = nullptr;
  HPALETTE pal = nullptr;
  XLATEOBJ* xlate = nullptr;
  BRUSHOBJ* bo = nullptr;
  // Makes a 1bpp bitmap of width x height and writes only the first byte of each row from rows[y].
  // Palette index 0 takes c0 and index 1 takes c1. The palette is translated to the target
  // surface's palette and handed, with the surface, to the platform's pattern-brush constructor.
  PatternBrush(SURFOBJ* target, LONG width, const BYTE rows[8], ULONG c0, ULONG c1,
               LONG height = 8) {
    bmp = EngCreateBitmap({width, height}, 4, BMF_1BPP, BMF_TOPDOWN, nullptr);
    so = EngLockSurface(reinterpret_cast<HSURF>(bmp));
    for (int y = 0; y < height; ++y) static_cast<BYTE*>(so->pvScan0)[y * so->lDelta] = rows[y];
    ULONG cols[2] = {c0, c1};
    pal = EngCreatePalette(PAL_INDEXED, 2, cols, 0, 0, 0);
    xlate = platform::CreateXlate(pal, platform::SurfacePalette(target->hsurf));
    bo = platform::CreatePatternBrush(target, so, xlate, HS_DDI_MAX);
  }
  // Releases the objects in the reverse order of their creation: the brush first, then the
  // translation, the palette and the bitmap.
  ~PatternBrush() {
    platform::DeleteBrush(bo);
    platform::DeleteXlate(xlate);
    EngDeletePalette(pal);
    EngDeleteSurface(reinterpret_cast<HSURF>(bmp));
  }
  // Null when the driver declined to realise the pattern; the 16-pixel-wide and 4-row cases below
  // expect exactly that.
  const RealizedBrush* Realized() const {
    return static_cast<const RealizedBrush*>(BRUSHOBJ_pvGetRbrush(bo));
  }
};

class DdiBrushTest : public DdiDeviceTest {};

TEST_F(DdiBrushTest, HatchBrushIsRealisedAndFilledByTheDriver) {
  ASSERT_NE(Enable(), nullptr);
  Band_CalcBandCount(pdev_);
  for (ULONG hatch : {0u, 2u, 5u}) {
    SCOPED_TRACE(hatch);
    // Starts every hatch on an all-white band (white is bit 1), so any pixel drawn outside the
    // rectangle shows up as a mismatch.
    std::memset(pdev_->pBandBufMem, 0xFF, pdev_->bandBufSize);
    BRUSHOBJ* bo = platform::CreateHatchBrush(pso_, hatch, 0x000000, 0xFFFFFF);
    // Right and bottom are exclusive: columns 5..76 and rows 7..60 are filled.
    RECTL r = {5, 7, 77, 61};
    POINTL org = {0, 0};
    ASSERT_TRUE(DrvBitBlt(pso_, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, bo, &org,
                          0xF0F0));
    // 600 dpi: one-pixel lines on a 16-pixel period, aligned to the page.
    for (LONG y = 0; y < 70; ++y)
      for (LONG x = 0; x < 90; ++x) {
        // Expected hatch pixels on a 16-pixel period: hatch 0 is row 8 of each period, hatch 2 is
        // the diagonal hx == hy, and hatch 5 adds the crossing diagonal hx + hy == 15. At (20, 4),
        // hx = hy = 4, which is black for hatches 2 and 5 and white for hatch 0.
        const int hx = x % 16, hy = y % 16;
        bool black = hatch == 0 ? hy == 8 : hatch == 2 ? hx == hy : (hx == hy || hx + hy == 15);
        if (x < r.left || x >= r.right || y < r.top || y >= r.bottom) black = false;
        ASSERT_EQ(White(pdev_->psoBand, x, y), !black) << x << ", " << y;
      }
    platform::DeleteBrush(bo);
  }
}

// Every row operation against its formula, on a span inside one word and on two whole
// words, keeping the destination outside the span.
TEST_F(DdiBrushTest, RowOperationsFollowTheirFormulas) {
  ASSERT_NE(Enable(), nullptr);
  // Brush of kind 2 at 32 x 32, four bytes per row. The multiplier 0x35 is odd, so the 128 bytes
  // are all different and both bit values occur in every position.
  RealizedBrush brush = {};
  brush.kind = 2;
  brush.cx = brush.cy = 32;
  for (int i = 0; i < 32 * 4; ++i) brush.bits[i] = static_cast<BYTE>(0x35 * i + 0x5C);
  struct Rop {
    ROP4 rop;
    bool (*f)(bool d, bool p);
  };
  // Each ROP4 repeats its ternary code in both bytes, and each lambda is that code read with
  // pattern 0xF0 and destination 0xAA. For example, 0xF0 | 0xAA = 0xFA gives d || p, and 0xF0 ^
  // 0xAA = 0x5A gives d != p.
  const Rop rops[] = {
      {0xF0F0, [](bool, bool p) { return p; }},
      {0x0F0F, [](bool, bool p) { return !p; }},
      {0xFAFA, [](bool d, bool p) { return d || p; }},
      {0xAFAF, [](bool d, bool p) { return d || !p; }},
      {0x5F5F, [](bool d, bool p) { return !(d && p); }},
      {0xF5F5, [](bool d, bool p) { return p || !d; }},
      {0x5A5A, [](bool d, bool p) { return d != p; }},
      {0x0505, [](bool d, bool p) { return !(d || p); }},
      {0x5050, [](bool d, bool p) { return p && !d; }},
      {0xA0A0, [](bool d, bool p) { return d && p; }},
      {0x0A0A, [](bool d, bool p) { return d && !p; }},
      {0xA5A5, [](bool d, bool p) { return d == p; }},
  };
  SURFOBJ* band = pdev_->psoBand;
  for (const Rop& rop : rops)
    for (RECTL r : {RECTL{10, 3, 21, 4}, RECTL{0, 5, 64, 7}, RECTL{30, 9, 100, 12}}) {
      SCOPED_TRACE(::testing::Message()
                   << std::hex << rop.rop << std::dec << " x " << r.left << ".." << r.right - 1);
      std::vector<BYTE> before(pdev_->bandStride * 16);
      // A destination with mixed bits that is rewritten for every case, so the expected result is
      // computed from a known "before".
      for (size_t i = 0; i < before.size(); ++i) before[i] = static_cast<BYTE>(0xA7 * i + 3);
      std::memcpy(pdev_->pBandBufMem, before.data(), before.size());
      ASSERT_TRUE(Pat_DoPatBlt(pso_, nullptr, &r, &brush, {0, 0}, rop.rop));
      for (LONG y = 0; y < 16; ++y)
        for (LONG x = 0; x < 128; ++x) {
          const bool d = Bit(before.data(), pdev_->bandStride, x, y);
          const bool inside = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
          // With origin 0,0 the pattern bit at (x, y) is brush bit (x % 32, y % 32). Outside the
          // span the destination must keep its old bit.
          const bool want = inside ? rop.f(d, Bit(brush.bits, 4, x % 32, y % 32)) : d;
          ASSERT_EQ(White(band, x, y), want) << x << ", " << y;
        }
    }
}

TEST_F(DdiBrushTest, ClipOutsideTheTargetDrawsNothing) {
  ASSERT_NE(Enable(), nullptr);
  Band_CalcBandCount(pdev_);
  RealizedBrush brush = {};
  brush.kind = 2;
  // The zero-initialised bits are 0, which is black in the band.
  brush.cx = brush.cy = 32;  // all black
  CLIPOBJ* clip = EngCreateClip();
  RECTL c[2] = {{200, 200, 210, 210}, {300, 300, 310, 310}};
  platform::SetClipRects(clip, c, 2);
  RECTL r = {0, 0, 100, 100};
  ASSERT_TRUE(Pat_DoPatBlt(pso_, clip, &r, &brush, {0, 0}, 0xF0F0));
  // Both clip rectangles lie outside r = 0..99, so every byte of the first 320 rows must still be
  // 0xFF.
  for (DWORD i = 0; i < pdev_->bandStride * 320; ++i) ASSERT_EQ(pdev_->pBandBufMem[i], 0xFF) << i;
  // The same clip list serves the next blit of the same clip.
  const void* cached = pdev_->clipList;
  ASSERT_NE(cached, nullptr);
  RECTL r2 = {0, 0, 400, 400};
  // r2 covers both clip rectangles. (205, 205) lies inside the first one and turns black; (250,
  // 250) lies between them and stays white.
  ASSERT_TRUE(Pat_DoPatBlt(pso_, clip, &r2, &brush, {0, 0}, 0xF0F0));
  EXPECT_EQ(pdev_->clipList, cached);
  EXPECT_FALSE(White(pdev_->psoBand, 205, 205));
  EXPECT_TRUE(White(pdev_->psoBand, 250, 250));
  EngDeleteClip(clip);
}

// A raster operation the driver's fill does not handle goes to the engine, which draws.
TEST_F(DdiBrushTest, UnhandledPatternRopFallsBackToTheEngine) {
  ASSERT_NE(Enable(), nullptr);
  Band_CalcBandCount(pdev_);
  BRUSHOBJ* bo = platform::CreateHatchBrush(pso_, 4, 0x000000, 0xFFFFFF);
  HBITMAP src = EngCreateBitmap({64, 64}, 8, BMF_1BPP, BMF_TOPDOWN, nullptr);
  SURFOBJ* sso = EngLockSurface(reinterpret_cast<HSURF>(src));
  std::memset(sso->pvBits, 0x0F, sso->cjBits);
  RECTL r = {0, 0, 64, 64};
  POINTL sp = {0, 0}, org = {0, 0};
  // Source bytes are 0x0F and the brush is hatch 4. ROP 0xB8B8 is one the driver's fill does not
  // handle.
  ASSERT_TRUE(DrvBitBlt(pso_, sso, nullptr, nullptr, nullptr, &r, &sp, nullptr, bo, &org, 0xB8B8));
  std::vector<BYTE> got(pdev_->pBandBufMem, pdev_->pBandBufMem + pdev_->bandStride * 64);
  // The engine alone on the same band.
  std::memset(pdev_->pBandBufMem, 0xFF, pdev_->bandBufSize);
  ASSERT_TRUE(EngBitBlt(pdev_->psoBand, sso, nullptr, nullptr, nullptr, &r, &sp, nullptr, bo, &org,
                        0xB8B8));
  EXPECT_TRUE(std::equal(got.begin(), got.end(), pdev_->pBandBufMem));
  // Guards against a trivial pass: the driver's result must contain some byte other than white.
  EXPECT_NE(std::count(got.begin(), got.end(), BYTE{0xFF}), static_cast<long>(got.size()));
  EngDeleteSurface(reinterpret_cast<HSURF>(src));
  platform::DeleteBrush(bo);
}

TEST_F(DdiBrushTest, PatternBrushRealisation) {
  ASSERT_NE(Enable(), nullptr);
  const BYTE stripes[8] = {0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F};
  {
    // Black and white keep the pattern; at 600 dpi each pixel becomes 2 x 2.
    PatternBrush b(pso_, 8, stripes, 0x000000, 0xFFFFFF);
    const RealizedBrush* rb = b.Realized();
    ASSERT_NE(rb, nullptr);
    EXPECT_EQ(rb->cx, 32);
    // 8 source pixels at 2 x 2 make a 16-pixel period, repeated twice across the 32 realised
    // columns. The expectation makes columns 8..15 of each period white; for example, x = 9 gives
    // 9 % 16 = 9 ≥ 8.
    for (int x = 0; x < 32; ++x) EXPECT_EQ(Bit(rb->bits, 4, x, 5), (x % 16) >= 8) << x;
  }
  {
    // Red on white: bit 1 stays white, bit 0 takes the halftone of level 76.
    PatternBrush b(pso_, 8, stripes, 0x0000FF, 0xFFFFFF);
    const RealizedBrush* rb = b.Realized();
    ASSERT_NE(rb, nullptr);
    BYTE cell[32 * 4];
    // MakeHalftoneCell16 fills a 32 x 32 cell, four bytes per row, for the given level. Realised
    // pixels that come from index 0 must match it bit for bit.
    MakeHalftoneCell16(76, cell);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        const bool want = (x % 16) >= 8 ? true : Bit(cell, 4, x, y);
        ASSERT_EQ(Bit(rb->bits, 4, x, y), want) << x << ", " << y;
      }
  }
  {
    // A dot screen (figure 256) darkens its non-white level by half.
    const BYTE dots[8] = {0x7F, 0xFF, 0xF7, 0xFF, 0x7F, 0xFF, 0xF7, 0xFF};
    EXPECT_EQ(DetectHatchPattern(dots), 256);
    PatternBrush b(pso_, 8, dots, 0x808080, 0xFFFFFF);
    const RealizedBrush* rb = b.Realized();
    ASSERT_NE(rb, nullptr);
    BYTE cell[32 * 4];
    // Level 128 of the grey 0x808080, halved to 64 because the pattern was detected as figure 256.
    // Pixel (0, 0) takes the halftone and pixel (2, 0) stays white.
    MakeHalftoneCell16(128 / 2, cell);
    EXPECT_EQ(Bit(rb->bits, 4, 0, 0), Bit(cell, 4, 0, 0));
    EXPECT_EQ(Bit(rb->bits, 4, 2, 0), true);
  }
  {
    // A pattern 16 pixels wide is left to the engine.
    PatternBrush b(pso_, 16, stripes, 0x000000, 0xFFFFFF);
    EXPECT_EQ(b.Realized(), nullptr);
  }
  {
    // So is one of fewer than the 8 rows the realisation reads.
    PatternBrush b(pso_, 8, stripes, 0x000000, 0xFFFFFF, 4);
    EXPECT_EQ(b.Realized(), nullptr);
  }
}

TEST(DdiBrushCalc, ScanBytesAndFigures) {
  // Scan widths are rounded up to a multiple of 4 bytes. At 1bpp, 1000 pixels need 125 bytes,
  // giving 128, and 3000 pixels need 375, giving 376. At 4bpp, 3 pixels need 2 bytes, giving 4.
  EXPECT_EQ(CalcBmfScanBytes(BMF_24BPP, 1000), 3000u);
  EXPECT_EQ(CalcBmfScanBytes(BMF_1BPP, 1000), 128u);
  EXPECT_EQ(CalcBmfScanBytes(BMF_1BPP, 3000), 376u);
  EXPECT_EQ(CalcBmfScanBytes(BMF_4BPP, 3), 4u);
  EXPECT_EQ(CalcBmfScanBytes(BMF_32BPP, 3), 12u);
  const BYTE fwd[8] = {0x7F, 0xBF, 0xDF, 0xEF, 0xF7, 0xFB, 0xFD, 0xFE};
  const BYTE other[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(DetectHatchPattern(fwd), 0);
  // A pattern that matches no known figure yields 7.
  EXPECT_EQ(DetectHatchPattern(other), 7);
}

// A colour source under a raster operation other than a copy: halftoned as the engine
// halftones it at that place, then combined with the band.
TEST_F(DdiBrushTest, ColourSourceWithRasterOperation) {
  ASSERT_NE(Enable(), nullptr);
  Band_CalcBandCount(pdev_);
  const LONG w = 150, h = 90;
  HBITMAP src = EngCreateBitmap({w, h}, 0, BMF_24BPP, BMF_TOPDOWN, nullptr);
  SURFOBJ* sso = EngLockSurface(reinterpret_cast<HSURF>(src));
  for (LONG y = 0; y < h; ++y)
    for (LONG x = 0; x < w; ++x) {
      BYTE* p = static_cast<BYTE*>(sso->pvScan0) + y * sso->lDelta + 3 * x;
      // The channels vary with x and y, so the halftone is not uniform. The largest values stay
      // below 256: 149 × 1.7 ≈ 253 and 89 × 2.8 ≈ 249.
      p[0] = static_cast<BYTE>(x * 1.7);
      p[1] = static_cast<BYTE>(y * 2.8);
      p[2] = static_cast<BYTE>((x + y) & 0xFF);
    }
  XLATEOBJ* xlo = platform::CreateXlate(nullptr, platform::SurfacePalette(pdev_->psoBand->hsurf));
  RECTL r = {37, 21, 37 + w, 21 + h};
  POINTL sp = {0, 0};
  const size_t bytes = size_t{pdev_->bandStride} * 128;
  std::vector<BYTE> before(bytes);
  for (size_t i = 0; i < bytes; ++i) before[i] = static_cast<BYTE>(0x3C ^ (i * 7));
  std::memcpy(pdev_->pBandBufMem, before.data(), bytes);
  // ROP 0x6666 is source XOR destination: 0xCC ^ 0xAA = 0x66.
  ASSERT_TRUE(
      DrvBitBlt(pso_, sso, nullptr, nullptr, xlo, &r, &sp, nullptr, nullptr, nullptr, 0x6666));
  std::vector<BYTE> got(pdev_->pBandBufMem, pdev_->pBandBufMem + bytes);
  // The engine's own halftone of the source at the same place.
  std::memset(pdev_->pBandBufMem, 0xFF, bytes);
  RECTL s = {0, 0, w, h};
  POINTL org = {0, 0};
  // The reference is the engine's own halftone. It is drawn 1:1 (s has the same size as r) at the
  // same place on a white band, so a black reference bit marks a source bit of 0.
  ASSERT_TRUE(EngStretchBlt(pdev_->psoBand, sso, nullptr, nullptr, xlo, nullptr, &org, &r, &s,
                            nullptr, HALFTONE));
  for (LONG y = 0; y < 128; ++y)
    for (LONG x = 0; x < 256; ++x) {
      const bool d = Bit(before.data(), pdev_->bandStride, x, y);
      const bool inside = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
      // Inside r the result is the old bit XOR the reference white bit. For example, an old white
      // bit under a white halftone bit becomes black.
      const bool want = inside ? d != White(pdev_->psoBand, x, y) : d;
      ASSERT_EQ(Bit(got.data(), pdev_->bandStride, x, y), want) << x << ", " << y;
    }
  platform::DeleteXlate(xlo);
  EngDeleteSurface(reinterpret_cast<HSURF>(src));
}

TEST(DdiBrushCalc, ColourStripsStayNearOneMebibyte) {
  // The rows times the 1bpp scan width land near one mebibyte: 128 bytes × 8192 = 1,048,576, and
  // 376 × 2792 = 1,049,792. The count is still capped by the rows asked for, so a request for 100
  // gives 100.
  EXPECT_EQ(Pat_StripRows(1000, 100000), 8192);
  EXPECT_EQ(Pat_StripRows(3000, 100000), 2792);
  EXPECT_EQ(Pat_StripRows(3000, 100), 100);
}

}  // namespace
