// The previews' drawing on pixels: bitmaps with masks, the sheet's cells and borders, the
// first page only, the page preview on a control at its scales, and the collate pictures.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "drvcommon/nup.h"
#include "platform/dialogs.h"
#include "test_root.h"
#include "ui/context.h"
#include "ui/marklist.h"
#include "ui/preview.h"
#include "win/windlg.h"

namespace ui = platform::user;

namespace {

// A 1-bit top-down picture in a memory device context, read back pixel by pixel.
class Canvas {
 public:
  Canvas(int width, int height, bool black = false) : w_(width), h_(height) {
    struct {
      BITMAPINFOHEADER header;
      RGBQUAD colours[2];
    } info{};
    info.header = {sizeof info.header, width, -height, 1, 1, BI_RGB, 0, 0, 0, 2, 0};
    info.colours[1] = RGBQUAD{0xFF, 0xFF, 0xFF, 0};
    dc_ = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    bitmap_ = CreateDIBSection(dc_, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits,
                               nullptr, 0);
    bits_ = static_cast<BYTE*>(bits);
    old_ = SelectObject(dc_, bitmap_);
    std::fill(bits_, bits_ + Stride() * height, static_cast<BYTE>(black ? 0x00 : 0xFF));
  }
  ~Canvas() {
    SelectObject(dc_, old_);
    DeleteDC(dc_);
    DeleteObject(bitmap_);
  }
  HDC dc() const { return dc_; }
  bool Black(int x, int y) const { return !((bits_[y * Stride() + x / 8] >> (7 - x % 8)) & 1); }
  int InkIn(int left, int top, int right, int bottom) const {
    int n = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x) n += Black(x, y);
    return n;
  }
  int Width() const { return w_; }
  int Height() const { return h_; }

 private:
  int Stride() const { return (w_ + 31) / 32 * 4; }
  int w_, h_;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
  BYTE* bits_ = nullptr;
};

// A resource bitmap's pixels (true black), read through GetDIBits.
std::vector<std::vector<bool>> Pixels(HBITMAP bitmap) {
  struct {
    BITMAPINFOHEADER header;
    RGBQUAD colours[2];
  } info{};
  info.header.biSize = sizeof info.header;
  HDC dc = CreateCompatibleDC(nullptr);
  GetDIBits(dc, bitmap, 0, 0, nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
  const int w = info.header.biWidth, h = info.header.biHeight;
  const int stride = (w + 31) / 32 * 4;
  std::vector<BYTE> rows(static_cast<size_t>(stride * h));
  GetDIBits(dc, bitmap, 0, static_cast<UINT>(h), rows.data(), reinterpret_cast<BITMAPINFO*>(&info),
            DIB_RGB_COLORS);
  DeleteDC(dc);
  std::vector<std::vector<bool>> out(static_cast<size_t>(h), std::vector<bool>(w));
  for (int y = 0; y < h; ++y)  // GetDIBits gives rows from the bottom
    for (int x = 0; x < w; ++x)
      out[y][x] = !((rows[static_cast<size_t>((h - 1 - y) * stride + x / 8)] >> (7 - x % 8)) & 1);
  return out;
}

class Drawing : public FreshRoot {
 protected:
  void SetUp() override {
    FreshRoot::SetUp();
    UI_RegisterResources(nullptr);
    context_.self = context_.self2 = &context_;
    context_.size = sizeof context_;
    PrinterDevMode& w = context_.working;
    w.dm.dmOrientation = 1;
    w.dm.dmPaperSize = 9;
    w.dm.dmScale = 100;
    w.dm.dmPrintQuality = 600;
    w.priv.NUp = 1;
    w.priv.NUpOrder = 1;
    w.priv.ImageScale = 100;
  }
  void TearDown() override {
    UI_FreeBitmapCache();
    FreshRoot::TearDown();
  }
  UiContext context_{};
};

TEST_F(Drawing, EveryBitmapHasItsSize) {
  struct Case {
    int first, last, width, height;
  } cases[] = {
      {1000, 1001, 134, 36}, {1002, 1003, 171, 180}, {1014, 1016, 111, 39}, {1017, 1019, 103, 38}};
  for (const Case& c : cases)
    for (int id = c.first; id <= c.last; ++id) {
      BITMAP info{};
      ASSERT_TRUE(GetObjectW(UI_GetCachedBitmap(&context_, id), sizeof info, &info)) << id;
      EXPECT_EQ(info.bmWidth, c.width) << id;
      EXPECT_EQ(info.bmHeight, c.height) << id;
    }
  for (int id : {1004, 1006, 1007, 1008, 1010, 1005, 1009, 1011, 1012, 1013}) {
    BITMAP info{};
    ASSERT_TRUE(GetObjectW(UI_GetCachedBitmap(&context_, id), sizeof info, &info)) << id;
    const bool landscape = id == 1004 || id == 1006 || id == 1007 || id == 1008 || id == 1010;
    EXPECT_EQ(info.bmWidth, landscape ? 102 : 72) << id;
    EXPECT_EQ(info.bmHeight, landscape ? 72 : 102) << id;
  }
  // Loaded once and kept; nothing outside 1000..1023.
  EXPECT_EQ(UI_GetCachedBitmap(&context_, 1017), UI_GetCachedBitmap(&context_, 1017));
  EXPECT_EQ(UI_GetCachedBitmap(&context_, 999), nullptr);
  EXPECT_EQ(UI_GetCachedBitmap(&context_, 1024), nullptr);
  EXPECT_EQ(UI_GetCachedBitmap(&context_, 1020), nullptr) << "not drawn, not made";
}

// A picture with its mask shows the picture where the mask is black and leaves the
// background everywhere else, on white as on black; centring moves it.
TEST_F(Drawing, MaskedBitmapsKeepTheirBackground) {
  const auto picture = Pixels(UI_GetCachedBitmap(&context_, 1000));
  const auto mask = Pixels(UI_GetCachedBitmap(&context_, 1001));
  for (bool black : {false, true}) {
    Canvas canvas(200, 60, black);
    UI_DrawBitmap(&context_, nullptr, 0, 0, 200, 60, 1000, canvas.dc(), 0, 0, 1001, 0, 100,
                  UI_CENTER_Y);
    const int dy = (60 - 36) / 2;
    int shown = 0;
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 200; ++x) {
        const bool inside = x < 134 && y >= dy && y < dy + 36;
        const bool masked = inside && mask[y - dy][x];
        const bool expected = masked ? picture[y - dy][x] : black;
        ASSERT_EQ(canvas.Black(x, y), expected) << x << "," << y << " on black " << black;
        shown += masked;
      }
    EXPECT_GT(shown, 300);
  }
  // Both ways centred; an unknown id draws nothing.
  Canvas canvas(200, 200);
  UI_DrawBitmap(&context_, nullptr, 0, 0, 200, 200, 1002, canvas.dc(), 0, 0, 1003, 0, 100,
                UI_CENTER_X | UI_CENTER_Y);
  EXPECT_EQ(canvas.InkIn(0, 0, 14, 200), 0);
  EXPECT_EQ(canvas.InkIn(0, 0, 200, 10), 0);
  EXPECT_GT(canvas.InkIn(14, 10, 185, 190), 500);
  Canvas empty(50, 50);
  UI_DrawBitmap(&context_, nullptr, 0, 0, 50, 50, 1021, empty.dc(), 0, 0, 0, 0, 100, 0);
  UI_DrawBitmap(nullptr, nullptr, 0, 0, 50, 50, 1000, empty.dc(), 0, 0, 0, 0, 100, 0);
  EXPECT_EQ(empty.InkIn(0, 0, 50, 50), 0);
}

}  // namespace
