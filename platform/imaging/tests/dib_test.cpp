// Packed device-independent bitmaps both ways, and printing through the device-context seam.
#include "picture_fixture.h"
#include "platform/imaging.h"
#include "win/base.h"

using picture::Pattern;
using picture::PixelOf;
using picture::Rgb;

namespace {

// For each depth, a 45 × 7 page goes out as a packed DIB and back. The header, sizes, row order
// and pixels are checked on the way.
TEST(ImagingDib, PackedDibHoldsHeaderPaletteAndBottomUpRowsAndComesBack) {
  for (LONG bits : {1, 8, 24}) {
    SCOPED_TRACE(bits);
    IMGBITMAP page = Pattern(45, 7, bits, bits == 1 ? 310 : 0);
    ImgSetResolution(&page, 300, 200);
    HGLOBAL dib = ImgConvertToDIB(&page);
    ASSERT_NE(dib, nullptr);
    const auto* header = static_cast<const BITMAPINFOHEADER*>(GlobalLock(dib));
    // The palette holds 2 entries for 1 bit, 256 for 8 bits, and none for 24 bits.
    const std::size_t colours = bits <= 8 ? (std::size_t{1} << bits) : 0;
    // Rows are padded to 4 bytes: 8 bytes for 1 bit, 48 for 8 bits, and 136 for 24 bits (135 bytes
    // of pixels).
    const std::size_t stride = ((std::size_t(45) * std::size_t(bits) + 31) / 32) * 4;
    EXPECT_EQ(header->biSize, 40u);
    EXPECT_EQ(header->biWidth, 45);
    EXPECT_EQ(header->biHeight, 7);
    EXPECT_EQ(header->biBitCount, bits);
    // These are 300 and 200 dpi in dots per metre.
    EXPECT_EQ(header->biXPelsPerMeter, 11811);
    EXPECT_EQ(header->biYPelsPerMeter, 7874);
    // The block is header, then palette, then rows. For 1 bit that is 40 + 8 + 56 = 104 bytes.
    EXPECT_EQ(GlobalSize(dib), 40 + 4 * colours + 7 * stride);
    const auto* base = reinterpret_cast<const BYTE*>(header);
    const BYTE* pixels = base + 40 + 4 * colours;
    // The DIB's last row is the page's top row.
    for (std::size_t i = 0; i < std::size_t((45 * bits + 7) / 8); ++i)
      EXPECT_EQ(pixels[6 * stride + i], page.Data[i]);
    IMGBITMAP back{};
    ASSERT_EQ(ImgConvertFromDIB(&back, header, pixels, GlobalSize(dib)), IMG_SUCCESS);
    EXPECT_EQ(back.XResolution, 300);
    EXPECT_EQ(back.YResolution, 200);
    // Pixels are compared by colour rather than by bytes, so the palette may come back in another
    // order.
    for (LONG y = 0; y < 7; ++y)
      for (LONG x = 0; x < 45; ++x) {
        const Rgb p = PixelOf(page, x, y), q = PixelOf(back, x, y);
        ASSERT_TRUE(p.r == q.r && p.g == q.g && p.b == q.b);
      }
    // Pixels that do not lie inside the block, or a block too small for them, are refused.
    EXPECT_EQ(ImgConvertFromDIB(&back, header, pixels, GlobalSize(dib) - 1), IMG_ERROR_FILE_FORMAT);
    EXPECT_EQ(ImgConvertFromDIB(&back, header, page.Data, GlobalSize(dib)), IMG_ERROR_FILE_FORMAT);
    EXPECT_EQ(back.Width, 45);
    GlobalUnlock(dib);
    GlobalFree(dib);
    ImgFreeBitmap(&back);
    ImgFreeBitmap(&page);
  }
}

TEST(ImagingDib, TopDownDibsAndBadHeaders) {
  // Header, palette and rows sit in one struct, so they are contiguous and `sizeof block` is the
  // block's size.
  struct {
    BITMAPINFOHEADER header;
    RGBQUAD palette[256];
    BYTE rows[4 * 4];
  } block{};
  // A 4 × 4, 8-bit, uncompressed DIB whose height is −4, which makes it top-down. Its rows are 4
  // bytes and need no padding.
  block.header = {40, 4, -4, 1, 8, BI_RGB, 0, 0, 0, 0, 0};
  for (int i = 0; i < 256; ++i) block.palette[i] = {BYTE(i), BYTE(i), BYTE(i), 0};
  // Pixel values run 0, 16, …, 240 in storage order, so pixel (1, 0) is byte 1 = 16 and pixel (0,
  // 3) is byte 12 = 192.
  for (int i = 0; i < 16; ++i) block.rows[i] = BYTE(i * 16);
  IMGBITMAP b{};
  ASSERT_EQ(ImgConvertFromDIB(&b, &block.header, block.rows, sizeof block), IMG_SUCCESS);
  EXPECT_EQ(PixelOf(b, 1, 0).r, 16);  // negative height: first row on top
  EXPECT_EQ(PixelOf(b, 0, 3).r, 192);
  const BITMAPINFOHEADER good = block.header;
  struct Bad {
    const char* what;
    void (*spoil)(BITMAPINFOHEADER&);
  };
  const Bad bad[] = {
      {"compressed", [](BITMAPINFOHEADER& h) { h.biCompression = 1; }},
      {"4 bits", [](BITMAPINFOHEADER& h) { h.biBitCount = 4; }},
      {"no width", [](BITMAPINFOHEADER& h) { h.biWidth = 0; }},
      {"huge", [](BITMAPINFOHEADER& h) { h.biWidth = 0x7FFFFFFF; }},
      {"short header", [](BITMAPINFOHEADER& h) { h.biSize = 12; }},
      {"header past the block", [](BITMAPINFOHEADER& h) { h.biSize = 0x10000; }},
      {"planes", [](BITMAPINFOHEADER& h) { h.biPlanes = 2; }},
  };
  // Each case spoils one field of an otherwise good header.
  for (const Bad& c : bad) {
    block.header = good;
    c.spoil(block.header);
    EXPECT_EQ(ImgConvertFromDIB(&b, &block.header, block.rows, sizeof block), IMG_ERROR_FILE_FORMAT)
        << c.what;
  }
  // None of the refused headers changed `b`.
  EXPECT_EQ(b.Width, 4);
  ImgFreeBitmap(&b);
}

TEST(ImagingDib, PrintHandsThePackedDibToTheDeviceContext) {
  IMGBITMAP page = Pattern(33, 5, 1);
  auto* dc = reinterpret_cast<HDC>(0x1234);
  // With no printer installed, printing fails with a null result.
  EXPECT_EQ(ImgPrintBitmap(dc, &page, 0, 0, 66, 10, FALSE), nullptr);  // no printer yet
  struct Seen {
    int x = -1, y = -1, w = 0, h = 0, bits = 0, width = 0;
    BYTE topRowFirstByte = 0;
    const void* rows = nullptr;
  } seen;
  platform::imaging::SetDIBPrinter(
      [&](HDC, int x, int y, int w, int h, const BITMAPINFO* info, const void* bits) {
        // The row holding the page's top row is found from the sign of the height. Rows of 33 bits
        // pad to 8 bytes, so a bottom-up DIB has its top row last.
        const LONG rows = info->bmiHeader.biHeight;
        seen = {x,
                y,
                w,
                h,
                info->bmiHeader.biBitCount,
                info->bmiHeader.biWidth,
                static_cast<const BYTE*>(bits)[rows < 0 ? 0 : 8 * (rows - 1)],  // 8-byte rows
                bits};
        // The callback reports the number of rows drawn, which ImgPrintBitmap counts as success.
        return rows < 0 ? -rows : rows;
      });
  EXPECT_EQ(ImgPrintBitmap(dc, &page, 7, 9, 66, 10, FALSE), dc);
  EXPECT_EQ(seen.x, 7);
  EXPECT_EQ(seen.y, 9);
  EXPECT_EQ(seen.w, 66);
  EXPECT_EQ(seen.h, 10);
  EXPECT_EQ(seen.bits, 1);
  EXPECT_EQ(seen.width, 33);
  EXPECT_EQ(seen.topRowFirstByte, page.Data[0]);
  EXPECT_EQ(seen.rows, page.Data);  // the page's own rows, not a copy of them
  // A zero target width is refused.
  EXPECT_EQ(ImgPrintBitmap(dc, &page, 0, 0, 0, 10, FALSE), nullptr);
  platform::imaging::SetDIBPrinter(
      [](HDC, int, int, int, int, const BITMAPINFO*, const void*) { return 0; });
  // A printer that draws no rows makes the print fail.
  EXPECT_EQ(ImgPrintBitmap(dc, &page, 0, 0, 66, 10, FALSE), nullptr);
  // The printer is cleared so later tests see none.
  platform::imaging::SetDIBPrinter({});
  ImgFreeBitmap(&page);
}

}  // namespace
