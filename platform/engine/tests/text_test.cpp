// Text through FreeType glyph bitmaps.
#include "engine_fixture.h"
#include "win/base.h"

namespace {

class TextTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    file_ = platform::FindFontFile("DejaVu Sans");
    ASSERT_FALSE(file_.empty());
    font_ = platform::CreateFontObj(file_, 32);
    ASSERT_NE(font_, nullptr);
  }
  void TearDown() override {
    platform::DeleteFontObj(font_);
    EngineTest::TearDown();
  }
  // Draws text; answers the bounding box of the black pixels (empty when none).
  RECTL Draw(Bitmap& bmp, const std::u16string& text, LONG x, LONG y, CLIPOBJ* pco = nullptr,
             STROBJ** keep = nullptr) {
    bmp.Fill(1);
    STROBJ* so = platform::CreateStrObj(font_, text, x, y);
    Brush black(platform::CreateSolidBrush(0));
    EXPECT_TRUE(
        EngTextOut(bmp.so, so, font_, pco, nullptr, nullptr, black.bo, nullptr, nullptr, kCopy));
    RECTL box{0, 0, 0, 0};
    bool any = false;
    for (LONG yy = 0; yy < bmp.so->sizlBitmap.cy; ++yy)
      for (LONG xx = 0; xx < bmp.so->sizlBitmap.cx; ++xx)
        if (!bmp.Get(xx, yy)) {
          if (!any) box = RECTL{xx, yy, xx + 1, yy + 1};
          any = true;
          box.left = std::min(box.left, xx);
          box.top = std::min(box.top, yy);
          box.right = std::max(box.right, xx + 1);
          box.bottom = std::max(box.bottom, yy + 1);
        }
    if (keep)
      *keep = so;
    else
      platform::DeleteStrObj(so);
    return box;
  }
  std::string file_;
  FONTOBJ* font_ = nullptr;
};

TEST_F(TextTest, GlyphsLandOnTheBaselineWithinTheBackground) {
  Bitmap bmp(200, 80);
  STROBJ* so = nullptr;
  RECTL box = Draw(bmp, u"Hx", 20, 50, nullptr, &so);
  ASSERT_NE(so, nullptr);
  EXPECT_EQ(so->cGlyphs, 2u);
  // The ink is exactly the background box of the glyph bitmaps.
  EXPECT_EQ(box.left, so->rclBkGround.left);
  EXPECT_EQ(box.top, so->rclBkGround.top);
  EXPECT_EQ(box.right, so->rclBkGround.right);
  EXPECT_EQ(box.bottom, so->rclBkGround.bottom);
  // Capital H of a 32-pixel font: about 23 pixels tall, sitting on the baseline, starting
  // a few pixels right of the origin.
  EXPECT_EQ(box.bottom, 50);
  EXPECT_NEAR(box.top, 50 - 23, 2);
  EXPECT_GE(box.left, 20);
  EXPECT_LE(box.left, 24);
  // The H's two stems are black through their height, its counter is white.
  EXPECT_EQ(bmp.Get(box.left + 1, 40), 0);
  EXPECT_EQ(bmp.Get(box.left + 8, 32), 1);
  // Enumeration hands over the same glyphs the string holds.
  ULONG c = 0;
  GLYPHPOS* gp = nullptr;
  STROBJ_vEnumStart(so);
  EXPECT_FALSE(STROBJ_bEnum(so, &c, &gp));
  ASSERT_EQ(c, 2u);
  EXPECT_EQ(gp[0].ptl.x, 20);
  EXPECT_EQ(gp[0].ptl.y, 50);
  EXPECT_GT(gp[1].ptl.x, gp[0].ptl.x + 15);
  HGLYPH hg = gp[0].hg;
  PVOID def = nullptr;
  ASSERT_EQ(FONTOBJ_cGetGlyphs(font_, FO_GLYPHBITS, 1, &hg, &def), 1u);
  GLYPHBITS* gb = static_cast<GLYPHDEF*>(def)->pgb;
  EXPECT_EQ(gb, gp[0].pgdf->pgb);
  EXPECT_GT(gb->sizlBitmap.cx, 10);
  EXPECT_LT(gb->ptlOrigin.y, -20);
  platform::DeleteStrObj(so);
}

TEST_F(TextTest, RepeatedGlyphIsTheSameShapeOneAdvanceOn) {
  Bitmap bmp(200, 60), one(200, 60);
  STROBJ* so = nullptr;
  Draw(bmp, u"HH", 10, 40, nullptr, &so);
  LONG advance = so->pgp[1].ptl.x - so->pgp[0].ptl.x;
  platform::DeleteStrObj(so);
  RECTL first = Draw(one, u"H", 10, 40);
  long ink = one.Count(0);
  ASSERT_GT(ink, 100);
  EXPECT_EQ(bmp.Count(0), 2 * ink);
  for (LONG y = first.top; y < first.bottom; ++y)
    for (LONG x = first.left; x < first.right; ++x)
      EXPECT_EQ(bmp.Get(x + advance, y), one.Get(x, y));
}

TEST_F(TextTest, ClipOpaqueRectAndDegenerateInput) {
  Bitmap bmp(200, 60);
  RECTL whole = Draw(bmp, u"HHHH", 10, 40);
  LONG mid = (whole.left + whole.right) / 2;
  Clip clip({{0, 0, mid, 60}});
  RECTL cut = Draw(bmp, u"HHHH", 10, 40, clip.co);
  EXPECT_EQ(cut.left, whole.left);
  EXPECT_LE(cut.right, mid);
  // Opaque rectangle first, then glyphs in white on it.
  bmp.Fill(1);
  STROBJ* so = platform::CreateStrObj(font_, u"H", 10, 40);
  Brush black(platform::CreateSolidBrush(0)), white(platform::CreateSolidBrush(1));
  RECTL opaque = so->rclBkGround;
  ASSERT_TRUE(
      EngTextOut(bmp.so, so, font_, nullptr, nullptr, &opaque, white.bo, black.bo, nullptr, kCopy));
  long area = (opaque.right - opaque.left) * (opaque.bottom - opaque.top);
  EXPECT_GT(bmp.Count(0), 0);
  EXPECT_LT(bmp.Count(0), area);
  platform::DeleteStrObj(so);
  // Text far off the surface, an empty string, and a missing string.
  EXPECT_EQ(Draw(bmp, u"H", -1000000, 40).right, 0);
  EXPECT_EQ(Draw(bmp, u"H", 10, 2000000000).right, 0);
  EXPECT_EQ(Draw(bmp, u"", 10, 40).right, 0);
  EXPECT_FALSE(EngTextOut(bmp.so, nullptr, font_, nullptr, nullptr, nullptr, black.bo, nullptr,
                          nullptr, kCopy));
  EXPECT_EQ(platform::CreateFontObj(scratch_ + "/missing.ttf", 12), nullptr);
  EXPECT_EQ(platform::CreateFontObj(file_, 0), nullptr);
}

}  // namespace
