// Raster operations on 1-bit surfaces against a per-pixel reference.
#include <vector>

#include "engine_fixture.h"
#include "win/base.h"

namespace {

// The rop3 bit at index p<<2 | s<<1 | d is the result: 0xCC has bits 2, 3, 6 and 7 set, exactly
// those with s = 1, so it copies the source.
int RefRop3(unsigned rop3, int p, int s, int d) {
  return (rop3 >> ((p << 2) | (s << 1) | d)) & 1;
}

struct Scene {
  std::mt19937 rng{1234};
  // The source and mask are larger than the destination so the blit rectangle, offset by kSrc or
  // kMask, stays inside them.
  Bitmap dst{160, 24}, src{170, 26}, pat{8, 8}, mask{180, 30};
  Bitmap base{160, 24};
  Scene() {
    base.Random(rng);
    src.Random(rng);
    pat.Random(rng);
    mask.Random(rng);
  }
  // Restores dst from base before each blit so every case starts from the same random picture.
  void Reset() {
    for (LONG y = 0; y < 24; ++y)
      for (LONG x = 0; x < 160; ++x) dst.Set(x, y, base.Get(x, y));
  }
};

const RECTL kRect{3, 2, 150, 21};
const POINTL kSrc{5, 1};
const POINTL kMask{7, 4};
const POINTL kOrg{2, 3};

// Pixels outside kRect keep base; inside, the source and mask are offset from the rectangle's
// corner, the pattern tiles every 8 pixels from kOrg, and the double modulo keeps the tile index
// in 0 to 7 for negative differences.
int Expected(Scene& sc, ROP4 rop4, LONG x, LONG y, bool useMask) {
  int d = sc.base.Get(x, y);
  if (x < kRect.left || x >= kRect.right || y < kRect.top || y >= kRect.bottom) return d;
  int s = sc.src.Get(x - kRect.left + kSrc.x, y - kRect.top + kSrc.y);
  int p = sc.pat.Get(((x - kOrg.x) % 8 + 8) % 8, ((y - kOrg.y) % 8 + 8) % 8);
  int m = useMask ? sc.mask.Get(x - kRect.left + kMask.x, y - kRect.top + kMask.y) : 1;
  // A mask bit of 1 selects the low byte of the ROP4 and 0 the high byte: for 0xAACC a set mask
  // bit copies the source and a clear one keeps the destination.
  unsigned rop3 = m ? (rop4 & 0xFF) : ((rop4 >> 8) & 0xFF);
  return RefRop3(rop3, p, s, d);
}

class RopTest : public EngineTest {};

TEST_F(RopTest, AllRop3CodesMatchPerPixelReference) {
  Scene sc;
  Brush brush(platform::CreatePatternBrush(sc.dst.so, sc.pat.so, nullptr, HS_DDI_MAX));
  ASSERT_NE(brush.bo, nullptr);
  // Each rop3 is duplicated into both bytes so no mask is needed; all 256 codes are checked.
  for (unsigned rop3 = 0; rop3 < 256; ++rop3) {
    sc.Reset();
    RECTL r = kRect;
    POINTL sp = kSrc, org = kOrg;
    ASSERT_TRUE(EngBitBlt(sc.dst.so, sc.src.so, nullptr, nullptr, nullptr, &r, &sp, nullptr,
                          brush.bo, &org, rop3 | (rop3 << 8)))
        << rop3;
    int bad = 0;
    for (LONG y = 0; y < 24; ++y)
      for (LONG x = 0; x < 160; ++x)
        bad += sc.dst.Get(x, y) != Expected(sc, rop3 | (rop3 << 8), x, y, false);
    EXPECT_EQ(bad, 0) << "rop3 " << std::hex << rop3;
  }
}

TEST_F(RopTest, MaskSelectsForegroundAndBackgroundRops) {
  Scene sc;
  Brush brush(platform::CreatePatternBrush(sc.dst.so, sc.pat.so, nullptr, HS_DDI_MAX));
  std::vector<ROP4> rops = {0xAACC, 0xCCAA, 0x5AF0, 0x0FCC, 0xF00F, 0x6688, 0xB8E2, 0x00FF};
  std::mt19937 rng(99);
  for (int i = 0; i < 24; ++i) rops.push_back(rng() & 0xFFFF);
  for (ROP4 rop4 : rops) {
    sc.Reset();
    RECTL r = kRect;
    POINTL sp = kSrc, mp = kMask, org = kOrg;
    ASSERT_TRUE(EngBitBlt(sc.dst.so, sc.src.so, sc.mask.so, nullptr, nullptr, &r, &sp, &mp,
                          brush.bo, &org, rop4));
    // When both bytes are equal Expected skips the mask, since either choice gives the same rop3.
    bool masked = (rop4 & 0xFF) != ((rop4 >> 8) & 0xFF);
    int bad = 0;
    for (LONG y = 0; y < 24; ++y)
      for (LONG x = 0; x < 160; ++x) bad += sc.dst.Get(x, y) != Expected(sc, rop4, x, y, masked);
    EXPECT_EQ(bad, 0) << "rop4 " << std::hex << rop4;
  }
}

TEST_F(RopTest, RectAndComplexClipsLimitTheBlit) {
  Scene sc;
  Brush brush(platform::CreatePatternBrush(sc.dst.so, sc.pat.so, nullptr, HS_DDI_MAX));
  struct Case {
    const char* name;
    std::vector<RECTL> rects;
  } cases[] = {
      {"rect", {{10, 4, 90, 15}}},
      {"complex", {{0, 0, 40, 10}, {60, 5, 100, 20}, {120, 0, 200, 3}}},
      {"outside", {{0, 22, 160, 24}}},
  };
  for (auto& c : cases) {
    sc.Reset();
    CLIPOBJ* co = EngCreateClip();
    platform::SetClipRects(co, c.rects.data(), c.rects.size());
    RECTL r = kRect;
    POINTL sp = kSrc, org = kOrg;
    ASSERT_TRUE(EngBitBlt(sc.dst.so, sc.src.so, nullptr, co, nullptr, &r, &sp, nullptr, brush.bo,
                          &org, 0x6C6C));
    int bad = 0;
    for (LONG y = 0; y < 24; ++y)
      for (LONG x = 0; x < 160; ++x) {
        bool in = false;
        for (auto& cr : c.rects) in |= x >= cr.left && x < cr.right && y >= cr.top && y < cr.bottom;
        // Pixels outside every clip rectangle must still equal base.
        int want = in ? Expected(sc, 0x6C6C, x, y, false) : sc.base.Get(x, y);
        bad += sc.dst.Get(x, y) != want;
      }
    EXPECT_EQ(bad, 0) << c.name;
    EngDeleteClip(co);
  }
}

TEST_F(RopTest, ClipEnumerationInSmallBatches) {
  Clip clip({{0, 10, 5, 20}, {10, 0, 20, 5}, {30, 10, 40, 12}});
  EXPECT_EQ(clip.co->iDComplexity, DC_COMPLEX);
  // The buffer holds two rectangles, so the three come back in two batches; CD_RIGHTDOWN puts the
  // rectangle at the top row first.
  EXPECT_EQ(CLIPOBJ_cEnumStart(clip.co, FALSE, CT_RECTANGLES, CD_RIGHTDOWN, 0), 3u);
  struct {
    ULONG c;
    RECTL arcl[2];
  } buf;
  std::vector<RECTL> got;
  BOOL more;
  do {
    more = CLIPOBJ_bEnum(clip.co, sizeof(buf), reinterpret_cast<ULONG*>(&buf));
    for (ULONG i = 0; i < buf.c; ++i) got.push_back(buf.arcl[i]);
  } while (more);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].top, 0);  // top row first
  EXPECT_EQ(got[1].left, 0);
  EXPECT_EQ(got[2].left, 30);
  EXPECT_EQ(clip.co->rclBounds.left, 0);
  EXPECT_EQ(clip.co->rclBounds.right, 40);
  EXPECT_EQ(clip.co->rclBounds.bottom, 20);
  // A trivial clip has nothing to enumerate; a rect clip enumerates its bounds.
  Clip one({{1, 2, 3, 4}});
  EXPECT_EQ(one.co->iDComplexity, DC_RECT);
  EXPECT_EQ(CLIPOBJ_cEnumStart(one.co, FALSE, CT_RECTANGLES, CD_ANY, 0), 1u);
  // bEnum returns false with the single rectangle already in the first batch.
  EXPECT_FALSE(CLIPOBJ_bEnum(one.co, sizeof(buf), reinterpret_cast<ULONG*>(&buf)));
  EXPECT_EQ(buf.c, 1u);
  EXPECT_EQ(buf.arcl[0].right, 3);
}

// Sources read a byte at a time where they start on a byte, and the copy and AND run whole
// words without edges: rectangles that start and end inside words or on them, from sources
// on and off byte boundaries, near the ends of both rows, equal the per-pixel rule.
TEST_F(RopTest, WholeWordsFromSourcesOnAndOffBytes) {
  std::mt19937 rng(77);
  Bitmap base(300, 12), src(330, 14);
  base.Random(rng);
  src.Random(rng);
  struct Case {
    RECTL r;
    POINTL sp;
  } cases[] = {{{0, 0, 300, 12}, {0, 0}},     {{64, 1, 256, 11}, {8, 2}},
               {{5, 2, 299, 9}, {29, 1}},     {{70, 0, 100, 12}, {326, 2}},
               {{128, 3, 300, 12}, {136, 0}}, {{1, 0, 63, 5}, {33, 9}}};
  // By the RefRop3 bit rule 0xCC copies the source, 0x88 is source AND destination and 0x66 is
  // source XOR destination.
  for (ROP4 rop : {ROP4{0xCCCC}, ROP4{0x8888}, ROP4{0x6666}})
    for (const Case& c : cases) {
      Bitmap dst(300, 12);
      for (LONG y = 0; y < 12; ++y)
        for (LONG x = 0; x < 300; ++x) dst.Set(x, y, base.Get(x, y));
      RECTL r = c.r;
      POINTL sp = c.sp;
      ASSERT_TRUE(EngBitBlt(dst.so, src.so, nullptr, nullptr, nullptr, &r, &sp, nullptr, nullptr,
                            nullptr, rop));
      int bad = 0;
      for (LONG y = 0; y < 12; ++y)
        for (LONG x = 0; x < 300; ++x) {
          int want = base.Get(x, y);
          const LONG sx = x - c.r.left + c.sp.x, sy = y - c.r.top + c.sp.y;
          // Pixels whose source position falls past the source's right or bottom edge must keep
          // the destination value.
          if (x >= c.r.left && x < c.r.right && y >= c.r.top && y < c.r.bottom && sx < 330 &&
              sy < 14)
            want = RefRop3(rop & 0xFF, 0, src.Get(sx, sy), want);
          bad += dst.Get(x, y) != want;
        }
      EXPECT_EQ(bad, 0) << std::hex << rop << std::dec << " " << c.r.left << "," << c.sp.x;
    }
}

TEST_F(RopTest, OverlappingCopyOnOneSurface) {
  std::mt19937 rng(5);
  Bitmap bmp(100, 40), snap(100, 40);
  bmp.Random(rng);
  for (LONG y = 0; y < 40; ++y)
    for (LONG x = 0; x < 100; ++x) snap.Set(x, y, bmp.Get(x, y));
  struct Move {
    LONG dx, dy;
  } moves[] = {{3, 2}, {-5, -3}, {13, 0}, {0, 7}};
  // Shifts in both directions and on each axis alone; ref copies the snapshot, so it shows the
  // result as if the whole source were read before any write.
  for (auto m : moves) {
    Bitmap ref(100, 40);
    for (LONG y = 0; y < 40; ++y)
      for (LONG x = 0; x < 100; ++x) {
        bmp.Set(x, y, snap.Get(x, y));
        ref.Set(x, y, snap.Get(x, y));
      }
    RECTL r{10 + m.dx, 8 + m.dy, 80 + m.dx, 30 + m.dy};
    POINTL sp{10, 8};
    ASSERT_TRUE(EngCopyBits(bmp.so, bmp.so, nullptr, nullptr, &r, &sp));
    for (LONG y = r.top; y < r.bottom; ++y)
      for (LONG x = r.left; x < r.right; ++x) ref.Set(x, y, snap.Get(x - m.dx, y - m.dy));
    EXPECT_TRUE(bmp.Same(ref)) << m.dx << "," << m.dy;
  }
}

// Sources of every depth reach a 1-bit destination through the translation.
TEST_F(RopTest, FormatConversionThroughPalette) {
  // black, white, red, yellow, blue, light grey, dark grey, green
  const ULONG colors[8] = {0x000000, 0xFFFFFF, 0x0000FF, 0x00FFFF,
                           0xFF0000, 0xC8C8C8, 0x3C3C3C, 0x00FF00};
  // want holds the 1-bit value expected for each entry of colors.
  const int want[8] = {0, 1, 0, 1, 0, 1, 0, 1};
  struct Fmt {
    ULONG format;
    bool indexed;
  } fmts[] = {{BMF_4BPP, true}, {BMF_8BPP, true}, {BMF_24BPP, false}, {BMF_32BPP, false}};
  for (auto f : fmts) {
    Bitmap src(8, 1, f.format);
    ASSERT_NE(src.so, nullptr);
    BYTE* row = src.Row(0);
    for (int i = 0; i < 8; ++i) {
      ULONG c = colors[i];
      // Colours are stored with red in the low byte.
      BYTE r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
      switch (f.format) {
        case BMF_4BPP:
          // Pixel i gets index 7 - i, with even pixels in the high nibble.
          row[i / 2] |= static_cast<BYTE>((7 - i) << ((i & 1) ? 0 : 4));
          break;
        case BMF_8BPP:
          // Index 7 - i + 10, matching the palette entries placed at offset 10.
          row[i] = static_cast<BYTE>(7 - i + 10);
          break;
        case BMF_24BPP:
          // 24 and 32-bit pixels are stored blue, green, red; the fourth byte of a 32-bit pixel is
          // left as created.
          row[3 * i] = b, row[3 * i + 1] = g, row[3 * i + 2] = r;
          break;
        case BMF_32BPP:
          row[4 * i] = b, row[4 * i + 1] = g, row[4 * i + 2] = r;
          break;
      }
    }
    HPALETTE pal = nullptr;
    if (f.indexed) {
      // The palette lists the colours in reverse at an offset, so an index that is
      // taken for a colour would fail.
      std::vector<ULONG> entries(f.format == BMF_4BPP ? 16 : 256, 0x808080);
      ULONG base = f.format == BMF_4BPP ? 0 : 10;
      // entries[base + 7 - i] holds colors[i], so the index written for pixel i maps back to that
      // pixel's colour; unused entries are mid grey.
      for (int i = 0; i < 8; ++i) entries[base + 7 - i] = colors[i];
      pal = EngCreatePalette(PAL_INDEXED, static_cast<ULONG>(entries.size()), entries.data(), 0, 0,
                             0);
    }
    // For 24 and 32-bit sources pal stays null.
    XLATEOBJ* xlo = platform::CreateXlate(pal, nullptr);
    Bitmap dst(8, 1);
    RECTL r{0, 0, 8, 1};
    POINTL sp{0, 0};
    ASSERT_TRUE(EngCopyBits(dst.so, src.so, nullptr, xlo, &r, &sp)) << f.format;
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(dst.Get(i, 0), want[i]) << "format " << f.format << " pixel " << i;
    if (f.indexed) {
      ULONG got[20];
      // The count returned is the smaller of the 20 requested and the palette size: 16 for 4-bit,
      // 20 for 8-bit.
      EXPECT_EQ(XLATEOBJ_cGetPalette(xlo, XO_SRCPALETTE, 20, got),
                f.format == BMF_4BPP ? 16u : 20u);
      EXPECT_TRUE(xlo->flXlate & XO_TABLE);
    }
    platform::DeleteXlate(xlo);
    if (pal) EngDeletePalette(pal);
  }
  // A 1-bit source whose palette is white then black arrives inverted.
  Bitmap src(40, 1), dst(40, 1);
  std::mt19937 rng(3);
  src.Random(rng);
  ULONG wb[2] = {0xFFFFFF, 0x000000};
  HPALETTE pal = EngCreatePalette(PAL_INDEXED, 2, wb, 0, 0, 0);
  XLATEOBJ* xlo = platform::CreateXlate(pal, nullptr);
  // Index 0 of this palette is white, so it translates to 1.
  EXPECT_EQ(XLATEOBJ_iXlate(xlo, 0), 1u);
  RECTL r{0, 0, 40, 1};
  POINTL sp{0, 0};
  ASSERT_TRUE(EngCopyBits(dst.so, src.so, nullptr, xlo, &r, &sp));
  for (int x = 0; x < 40; ++x) EXPECT_EQ(dst.Get(x, 0), 1 - src.Get(x, 0));
  platform::DeleteXlate(xlo);
  EngDeletePalette(pal);
}

TEST_F(RopTest, BottomUpBitmapsBlitLikeTopDownOnes) {
  std::mt19937 rng(11);
  Bitmap topSrc(70, 9), bottomSrc(70, 9, BMF_1BPP, 0);
  topSrc.Random(rng);
  // Set goes through Row and lDelta, so the bottom-up source holds the same logical picture as the
  // top-down one.
  for (LONG y = 0; y < 9; ++y)
    for (LONG x = 0; x < 70; ++x) bottomSrc.Set(x, y, topSrc.Get(x, y));
  Bitmap a(80, 12), b(80, 12, BMF_1BPP, 0);
  a.Fill(1);
  b.Fill(1);
  RECTL r{6, 2, 71, 10};
  POINTL sp{3, 1};
  ASSERT_TRUE(EngCopyBits(a.so, topSrc.so, nullptr, nullptr, &r, &sp));
  ASSERT_TRUE(EngCopyBits(b.so, bottomSrc.so, nullptr, nullptr, &r, &sp));
  EXPECT_TRUE(a.Same(b));
  // The corners of the 65 by 8 rectangle map from sp: (6,2) from (3,1) and (70,9) from (67,8).
  EXPECT_EQ(a.Get(6, 2), topSrc.Get(3, 1));
  EXPECT_EQ(a.Get(70, 9), topSrc.Get(67, 8));
}

TEST_F(RopTest, EngPaintFillsTheClipWithTheMix) {
  Bitmap bmp(64, 16);
  bmp.Fill(1);
  Clip clip({{4, 2, 20, 6}, {30, 8, 60, 12}});
  Brush black(platform::CreateSolidBrush(0));
  ASSERT_TRUE(EngPaint(bmp.so, clip.co, black.bo, nullptr, kCopy));
  // The two clip rectangles cover 16 * 4 + 30 * 4 = 184 pixels, and (20,2) is just past the first
  // one's exclusive right edge.
  EXPECT_EQ(bmp.Count(0), 16 * 4 + 30 * 4);
  EXPECT_EQ(bmp.Get(4, 2), 0);
  EXPECT_EQ(bmp.Get(20, 2), 1);
  // XOR with white turns the painted parts back.
  Brush white(platform::CreateSolidBrush(1));
  // XOR with brush colour 1 turns the painted 0 pixels back to 1 and leaves everything outside the
  // clip alone, so no black pixel remains.
  ASSERT_TRUE(EngPaint(bmp.so, clip.co, white.bo, nullptr, R2_XORPEN | (R2_XORPEN << 8)));
  EXPECT_EQ(bmp.Count(0), 0);
}

}  // namespace
