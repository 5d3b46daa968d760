// Blits with raster operations between memory device contexts, stretched blits, and the
// pen's lines and rectangles, read back bit by bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "win/wingdi.h"

namespace {

// A 1-bit top-down bitmap selected into its own memory device context; rows given as
// strings of '#' (black) and '.' (white). `inverted` lists white first in its palette.
class Picture {
 public:
  Picture(int width, int height, bool inverted = false) : w_(width), h_(height), inv_(inverted) {
    struct {
      BITMAPINFOHEADER header;
      RGBQUAD colours[2];
    } info{};
    info.header = {sizeof info.header, width, -height, 1, 1, BI_RGB, 0, 0, 0, 2, 0};
    info.colours[inverted ? 0 : 1] = RGBQUAD{0xFF, 0xFF, 0xFF, 0};
    dc_ = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    bitmap_ = CreateDIBSection(dc_, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits,
                               nullptr, 0);
    bits_ = static_cast<BYTE*>(bits);
    old_ = SelectObject(dc_, bitmap_);
    Fill(false);
  }
  ~Picture() {
    SelectObject(dc_, old_);
    DeleteDC(dc_);
    DeleteObject(bitmap_);
  }
  void Fill(bool black) {
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x) Set(x, y, black);
  }
  void Rows(const std::string& rows) {
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x) Set(x, y, rows[static_cast<size_t>(y * w_ + x)] == '#');
  }
  std::string Text() const {
    std::string out;
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x) out += Black(x, y) ? '#' : '.';
    return out;
  }
  bool Black(int x, int y) const {
    const bool bit = (bits_[y * Stride() + x / 8] >> (7 - x % 8)) & 1;
    return bit == inv_;
  }
  HDC dc() const { return dc_; }

 private:
  void Set(int x, int y, bool black) {
    BYTE& b = bits_[y * Stride() + x / 8];
    const BYTE m = static_cast<BYTE>(0x80 >> x % 8);
    b = (black != inv_) ? b & ~m : b | m;
  }
  int Stride() const { return (w_ + 31) / 32 * 4; }
  int w_, h_;
  bool inv_;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
  BYTE* bits_ = nullptr;
};

// Each operation on a target ..## against a source .#.# (black is 0 in the colour
// indexes, so AND darkens and OR lightens), also from a source whose palette lists white
// first: operations work on colours, not on the source's indexes.
TEST(Blit, RasterOperationsOnColours) {
  struct Case {
    DWORD rop;
    const char* result;
  } cases[] = {{SRCCOPY, ".#.#"},    {SRCAND, ".###"},    {SRCPAINT, "...#"}, {SRCINVERT, "#..#"},
               {NOTSRCCOPY, "#.#."}, {BLACKNESS, "####"}, {WHITENESS, "...."}};
  for (bool inverted : {false, true}) {
    Picture source(4, 1, inverted);
    source.Rows(".#.#");
    for (const Case& c : cases) {
      Picture target(4, 1);
      target.Rows("..##");
      ASSERT_TRUE(BitBlt(target.dc(), 0, 0, 4, 1, source.dc(), 0, 0, c.rop)) << std::hex << c.rop;
      EXPECT_EQ(target.Text(), c.result) << std::hex << c.rop << " inverted " << inverted;
    }
  }
}

// A stretched blit scales first, then combines: twice as large with SRCAND keeps the
// target's black and adds the source's; a source outside its bitmap is refused.
TEST(Blit, StretchedThenCombined) {
  Picture source(2, 2);
  source.Rows("#..#");
  Picture target(4, 4);
  target.Rows(
      "...."
      "...."
      "...."
      "###.");
  ASSERT_TRUE(StretchBlt(target.dc(), 0, 0, 4, 4, source.dc(), 0, 0, 2, 2, SRCAND));
  EXPECT_EQ(target.Text(),
            "##.."
            "##.."
            "..##"
            "####");
  EXPECT_FALSE(StretchBlt(target.dc(), 0, 0, 4, 4, source.dc(), 1, 0, 2, 2, SRCCOPY));
  // Partly outside the target: the part inside is the same as before, scaled from the
  // whole extent (a huge extent costs no more than the target).
  Picture part(4, 4);
  ASSERT_TRUE(StretchBlt(part.dc(), -2, -2, 4, 4, source.dc(), 0, 0, 2, 2, SRCCOPY));
  EXPECT_EQ(part.Text(),
            "##.."
            "##.."
            "...."
            "....");
  ASSERT_TRUE(StretchBlt(part.dc(), 0, 0, 1 << 24, 1 << 24, source.dc(), 0, 0, 2, 2, SRCCOPY));
  EXPECT_EQ(part.Text(), "################");
  // A plain blit keeps to the part of the source inside its bitmap.
  Picture wide(4, 2);
  ASSERT_TRUE(BitBlt(wide.dc(), 0, 0, 4, 2, source.dc(), 0, 0, SRCCOPY));
  EXPECT_EQ(wide.Text(),
            "#..."
            ".#..");
}

// Lines stop before their end; dotted pens draw 3 on, 3 off; a rectangle in the hollow brush
// keeps its inside, in the white brush clears it.
TEST(Blit, PensAndRectangles) {
  Picture line(12, 1);
  HPEN dotted = CreatePen(PS_DOT, 1, RGB(0, 0, 0));
  HGDIOBJ old = SelectObject(line.dc(), dotted);
  MoveToEx(line.dc(), 0, 0, nullptr);
  ASSERT_TRUE(LineTo(line.dc(), 11, 0));
  EXPECT_EQ(line.Text(), "###...###...");
  SelectObject(line.dc(), old);
  DeleteObject(dotted);

  Picture box(5, 4, false);
  box.Fill(true);
  SelectObject(box.dc(), GetStockObject(NULL_BRUSH));
  HPEN white = static_cast<HPEN>(GetStockObject(WHITE_PEN));
  SelectObject(box.dc(), white);
  ASSERT_TRUE(Rectangle(box.dc(), 0, 0, 4, 3));
  EXPECT_EQ(box.Text(),
            "....#"
            ".##.#"
            "....#"
            "#####");
  SelectObject(box.dc(), GetStockObject(BLACK_PEN));
  SelectObject(box.dc(), GetStockObject(WHITE_BRUSH));
  ASSERT_TRUE(Rectangle(box.dc(), 0, 0, 4, 3));
  EXPECT_EQ(box.Text(),
            "#####"
            "#..##"
            "#####"
            "#####");
  EXPECT_TRUE(DeleteObject(GetStockObject(NULL_BRUSH))) << "stock objects stay";
  EXPECT_NE(GetStockObject(NULL_BRUSH), nullptr);
  EXPECT_TRUE(SelectObject(box.dc(), GetStockObject(NULL_BRUSH)));
}

// Underline and strike-out: a bar as long as the text's advance, below or through the text,
// turned with the text.
TEST(Blit, UnderlinedAndStruckOutText) {
  auto draw = [](bool underline, bool strike, LONG escapement, int* extentX) {
    auto picture = std::make_unique<Picture>(120, 120);
    LOGFONTW lf{};
    lf.lfHeight = -20;
    lf.lfWeight = 400;
    lf.lfEscapement = escapement;
    lf.lfUnderline = underline;
    lf.lfStrikeOut = strike;
    const std::u16string face = u"DejaVu Sans";
    std::copy(face.begin(), face.end(), lf.lfFaceName);
    HFONT font = CreateFontIndirectW(&lf);
    HGDIOBJ old = SelectObject(picture->dc(), font);
    SetBkMode(picture->dc(), TRANSPARENT);
    SIZE size{};
    GetTextExtentPoint32W(picture->dc(), u"....", 4, &size);
    *extentX = size.cx;
    EXPECT_TRUE(
        ExtTextOutW(picture->dc(), 30, escapement ? 100 : 30, 0, nullptr, u"....", 4, nullptr));
    SelectObject(picture->dc(), old);
    DeleteObject(font);
    return picture->Text();
  };
  auto ink = [](const std::string& t) {
    return static_cast<int>(std::count(t.begin(), t.end(), '#'));
  };
  for (LONG escapement : {0, 900}) {
    int advance = 0;
    const std::string plain = draw(false, false, escapement, &advance);
    const std::string under = draw(true, false, escapement, &advance);
    const std::string struck = draw(false, true, escapement, &advance);
    ASSERT_GT(advance, 10);
    // Dots alone leave the strike-out's height empty: the bar is all its ink.
    EXPECT_GE(ink(under) - ink(plain), advance) << escapement;
    EXPECT_GE(ink(struck) - ink(plain), advance) << escapement;
    EXPECT_NE(under, struck);
    for (size_t i = 0; i < plain.size(); ++i)
      ASSERT_TRUE(plain[i] != '#' || (under[i] == '#' && struck[i] == '#')) << "text kept";
  }
}

}  // namespace
