// Text-watermark drawing through device contexts of the stand-in: sizes, angles, the
// colour from the density, the repeated placement, and the device contexts' own rules
// (unknown handles, the memory screen, the monochrome colour rule).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "drvcommon/overlay.h"
#include "drvcommon/watermark_text.h"
#include "platform/engine_host.h"
#include "platform/gdi.h"
#include "win/base.h"

namespace {

void CopyWide(WCHAR* dst, size_t n, const std::u16string& s) {
  std::fill(dst, dst + n, 0);
  std::copy_n(s.begin(), std::min(s.size(), n - 1), dst);
}

WaterMarkBlock Mark(WORD angle, WORD position, WORD density, WORD size = 12) {
  WaterMarkBlock m = {};
  CopyWide(m.Text, 260, u"DRAFT");
  CopyWide(m.FaceName, 32, u"DejaVu Sans");
  m.Size = size;
  m.Angle = angle;
  m.Position = position;
  m.Density = density;
  return m;
}

// A memory device context over a monochrome bitmap of w x h, white.
struct Canvas {
  HDC hdc = nullptr;
  HBITMAP bitmap = nullptr;
  LONG w, h;
  Canvas(LONG width, LONG height) : w(width), h(height) {
    hdc = CreateCompatibleDC(nullptr);
    std::vector<BYTE> white(size_t((w + 15) / 16 * 2) * h, 0xFF);
    bitmap = CreateBitmap(w, h, 1, 1, white.data());
    SelectObject(hdc, bitmap);
  }
  ~Canvas() {
    DeleteDC(hdc);
    DeleteObject(bitmap);
  }
  // Black dots and their bounding box.
  long Black(RECT* box = nullptr) {
    BYTE buffer[sizeof(BITMAPINFO) + 4 * sizeof(RGBQUAD)] = {};
    auto* info = reinterpret_cast<BITMAPINFO*>(buffer);
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = w;
    info->bmiHeader.biHeight = h;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = 1;
    const LONG stride = (w + 31) / 32 * 4;
    std::vector<BYTE> rows(size_t(stride) * h);
    EXPECT_EQ(GetDIBits(hdc, bitmap, 0, static_cast<UINT>(h), rows.data(), info, DIB_RGB_COLORS),
              h);
    long n = 0;
    RECT b = {w, h, -1, -1};
    for (LONG y = 0; y < h; ++y)
      for (LONG x = 0; x < w; ++x)
        if (!((rows[size_t(h - 1 - y) * stride + x / 8] >> (7 - x % 8)) & 1)) {
          ++n;
          b = {std::min(b.left, x), std::min(b.top, y), std::max(b.right, x),
               std::max(b.bottom, y)};
        }
    if (box) *box = b;
    return n;
  }
};

TEST(DeviceContext, UnknownHandlesAndTheMemoryScreen) {
  HDC bogus = reinterpret_cast<HDC>(0x12345);
  SetLastError(0);
  EXPECT_EQ(GetDeviceCaps(bogus, HORZRES), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(DeleteDC(bogus));
  Canvas c(64, 32);
  const double dpi = 25.4 * GetDeviceCaps(c.hdc, HORZRES) / GetDeviceCaps(c.hdc, HORZSIZE);
  EXPECT_NEAR(dpi, 87.0, 0.5);
  // A deleted device context names nothing.
  HDC gone = CreateCompatibleDC(nullptr);
  ASSERT_TRUE(DeleteDC(gone));
  EXPECT_EQ(GetDeviceCaps(gone, HORZRES), 0);
  // Save and restore bring the state back.
  const int level = SaveDC(c.hdc);
  SetTextColor(c.hdc, RGB(1, 2, 3));
  SetViewportOrgEx(c.hdc, 5, 6, nullptr);
  ASSERT_TRUE(RestoreDC(c.hdc, level));
  EXPECT_EQ(SetTextColor(c.hdc, 0), 0u);
  POINT p = {10, 10};
  DPtoLP(c.hdc, &p, 1);
  EXPECT_EQ(p.x, 10);
}

// On a monochrome bitmap white stays white and any other colour is black; a fill with the
// white stock brush clears.
TEST(DeviceContext, MonochromeColourRule) {
  Canvas c(400, 100);
  LOGFONTW lf = {};
  lf.lfHeight = -40;
  CopyWide(lf.lfFaceName, LF_FACESIZE, u"No Such Face Anywhere");  // substituted
  HFONT font = CreateFontIndirectW(&lf);
  ASSERT_NE(font, nullptr);
  SelectObject(c.hdc, font);
  SetBkMode(c.hdc, TRANSPARENT);
  SetTextColor(c.hdc, RGB(200, 200, 200));
  ASSERT_TRUE(ExtTextOutW(c.hdc, 10, 10, 0, nullptr, u"Mono", 4, nullptr));
  EXPECT_GT(c.Black(), 100);
  RECT all = {0, 0, 400, 100};
  FillRect(c.hdc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  EXPECT_EQ(c.Black(), 0);
  SetTextColor(c.hdc, RGB(255, 255, 255));
  ExtTextOutW(c.hdc, 10, 10, 0, nullptr, u"Mono", 4, nullptr);
  EXPECT_EQ(c.Black(), 0);
  DeleteObject(font);
}

// A turned font lays its glyphs along the turned baseline: at 90 degrees the text stands.
TEST(DeviceContext, EscapementTurnsTheText) {
  Canvas c(300, 300);
  LOGFONTW lf = {};
  lf.lfHeight = -30;
  lf.lfEscapement = 900;
  CopyWide(lf.lfFaceName, LF_FACESIZE, u"DejaVu Sans");
  HFONT font = CreateFontIndirectW(&lf);
  SelectObject(c.hdc, font);
  SetBkMode(c.hdc, TRANSPARENT);
  ExtTextOutW(c.hdc, 100, 250, 0, nullptr, u"WWWWWW", 6, nullptr);
  RECT box;
  ASSERT_GT(c.Black(&box), 0);
  EXPECT_GT(box.bottom - box.top, 3 * (box.right - box.left));
  EXPECT_LT(box.top, 250);  // towards the top of the page
  DeleteObject(font);
}

TEST(WaterMarkText, FontSizeAndAngles) {
  Canvas c(600, 600);
  // Angle 360 is horizontal: wider than tall.
  RECT rect = {0, 0, 600, 600};
  WaterMark_DrawText(c.hdc, rect, Mark(360, 0, 100), 0, 0, 0, 1);
  RECT box;
  ASSERT_GT(c.Black(&box), 0);
  EXPECT_GT(box.right - box.left, 2 * (box.bottom - box.top));
  // Centred in the rectangle.
  EXPECT_NEAR((box.left + box.right) / 2, 300, 20);
  EXPECT_NEAR((box.top + box.bottom) / 2, 300, 20);
  // Size 12 points at the memory screen: 120 tenths -> 87 dpi x 12 / 72 = a 14-dot em; the
  // cell (ascent and descent) is a little taller.
  HFONT font = WaterMark_CreateFont(c.hdc, u"DejaVu Sans", 120, 0, 1, 450, FALSE);
  ASSERT_NE(font, nullptr);
  SelectObject(c.hdc, font);
  TEXTMETRICW tm = {};
  ASSERT_TRUE(GetTextMetricsW(c.hdc, &tm));
  EXPECT_GE(tm.tmAscent + tm.tmDescent, 14);
  EXPECT_LE(tm.tmAscent + tm.tmDescent, 19);
  EXPECT_EQ(tm.tmWeight, FW_BOLD);
  DeleteObject(font);
  // A height that comes to 0 makes no font.
  EXPECT_EQ(WaterMark_CreateFont(c.hdc, u"DejaVu Sans", 1, 0, 0, 0, FALSE), nullptr);
}

// A device without a physical size makes no font and draws nothing (no division by 0).
TEST(WaterMarkText, NoPhysicalSizeDrawsNothing) {
  std::vector<BYTE> bits(64 * 100, 0xFF);
  HBITMAP hbm = EngCreateBitmap({512, 100}, 64, BMF_1BPP, BMF_TOPDOWN, bits.data());
  SURFOBJ* so = EngLockSurface(reinterpret_cast<HSURF>(hbm));
  GDIINFO gdi = {};
  gdi.ulHorzRes = 512;
  gdi.ulVertRes = 100;
  HDC hdc = platform::CreateSurfaceDC(so, gdi);
  RECT rect = {0, 0, 512, 100};
  WaterMark_DrawText(hdc, rect, Mark(0, 0, 100), 0, 0, 0, 1);
  EXPECT_EQ(std::count(bits.begin(), bits.end(), 0xFF), static_cast<long>(bits.size()));
  DeleteDC(hdc);
  EngUnlockSurface(so);
  EngDeleteSurface(reinterpret_cast<HSURF>(hbm));
}

TEST(WaterMarkText, DensityRepeatAndEmptyRectangle) {
  // Density 0 is white text (nothing on the monochrome page); above 100 counts as 100.
  {
    Canvas c(300, 300);
    WaterMark_DrawText(c.hdc, {0, 0, 300, 300}, Mark(0, 0, 0), 0, 0, 0, 1);
    EXPECT_EQ(c.Black(), 0);
    WaterMark_DrawText(c.hdc, {0, 0, 300, 300}, Mark(0, 0, 250), 0, 0, 0, 1);
    EXPECT_GT(c.Black(), 0);
  }
  // Position 1 at angle 0 repeats the text down the whole rectangle.
  {
    Canvas once(300, 600), repeated(300, 600);
    WaterMark_DrawText(once.hdc, {0, 0, 300, 600}, Mark(0, 0, 100), 0, 0, 0, 1);
    WaterMark_DrawText(repeated.hdc, {0, 0, 300, 600}, Mark(0, 1, 100), 0, 0, 0, 1);
    RECT box;
    const long single = once.Black(), many = repeated.Black(&box);
    EXPECT_GT(many, 10 * single);
    EXPECT_LT(box.top, 10);
    EXPECT_GT(box.bottom, 590);
  }
  // A rectangle of zero width draws nothing and leaves the device context as it was.
  {
    Canvas c(100, 100);
    SetTextColor(c.hdc, RGB(9, 9, 9));
    WaterMark_DrawText(c.hdc, {10, 10, 10, 90}, Mark(45, 0, 100), 0, 0, 0, 1);
    EXPECT_EQ(c.Black(), 0);
    EXPECT_EQ(SetTextColor(c.hdc, 0), RGB(9, 9, 9));
  }
}

// The watermark drawn into a memory bitmap becomes a BMP file through kzCreateBMP.
TEST(WaterMarkText, BitmapToBmpFile) {
  Canvas c(200, 120);
  WaterMark_DrawText(c.hdc, {0, 0, 200, 120}, Mark(30, 0, 100), 0, 0, 0, 1);
  const long black = c.Black();
  ASSERT_GT(black, 0);
  const std::string dir = ::testing::TempDir();
  const std::string path = dir + "wm.bmp";
  ASSERT_EQ(kzCreateBMP(path.c_str(), 1, 600, 200, 120, c.hdc, c.bitmap, nullptr), KZ_OK);
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<BYTE> file(62 + 28 * 120);
  ASSERT_EQ(std::fread(file.data(), 1, file.size(), f), file.size());
  std::fclose(f);
  long zeros = 0;
  for (LONG y = 0; y < 120; ++y)
    for (LONG x = 0; x < 200; ++x)
      zeros += !((file[62 + size_t(y) * 28 + x / 8] >> (7 - x % 8)) & 1);
  EXPECT_EQ(zeros, black);
  EXPECT_EQ(kzCreateBMP(path.c_str(), 16, 600, 200, 120, nullptr, nullptr, nullptr), KZ_ERR_BITMAP);
  EXPECT_EQ(
      kzCreateBMP(path.c_str(), 1, 600, 200, 120, c.hdc, reinterpret_cast<HBITMAP>(0x99), nullptr),
      KZ_ERR_DIB);
  std::remove(path.c_str());
}

}  // namespace
