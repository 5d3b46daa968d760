// An application's printer device context: the printer's module, loaded by path, prints
// the pictures drawn on it exactly as the engine draws the same page list alone.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ddi_pages.h"
#include "win/printer_info.h"
#include "win/wingdi.h"

namespace {

// A DIB (header, colour table, rows) as an application hands it over.
struct Dib {
  std::vector<BYTE> header;  // BITMAPINFOHEADER and colour table
  std::vector<BYTE> bits;
  const BITMAPINFO* info() const { return reinterpret_cast<const BITMAPINFO*>(header.data()); }
};

Dib MakeDib(LONG w, LONG h, int bpp, bool bottomUp, const std::vector<RGBQUAD>& colours) {
  Dib d;
  d.header.assign(sizeof(BITMAPINFOHEADER) + colours.size() * 4, 0);
  BITMAPINFOHEADER bh = {};
  bh.biSize = sizeof bh;
  bh.biWidth = w;
  bh.biHeight = bottomUp ? h : -h;
  bh.biPlanes = 1;
  bh.biBitCount = static_cast<WORD>(bpp);
  bh.biClrUsed = static_cast<DWORD>(colours.size());
  std::memcpy(d.header.data(), &bh, sizeof bh);
  if (!colours.empty())
    std::memcpy(d.header.data() + sizeof bh, colours.data(), colours.size() * 4);
  d.bits.assign(size_t((w * bpp + 31) / 32 * 4) * h, 0);
  return d;
}

BYTE* DibRow(Dib& d, LONG y) {  // row y from the top
  BITMAPINFOHEADER bh;
  std::memcpy(&bh, d.header.data(), sizeof bh);
  const LONG h = bh.biHeight < 0 ? -bh.biHeight : bh.biHeight;
  const size_t stride = size_t((bh.biWidth * bh.biBitCount + 31) / 32 * 4);
  return d.bits.data() + stride * size_t(bh.biHeight > 0 ? h - 1 - y : y);
}

bool Checker(LONG x, LONG y) {
  return ((x / 3) + (y / 5)) % 2 == 0 || x == y;
}

class PrinterDcTest : public DdiPrintTest {
 protected:
  void SetUp() override {
    DdiPrintTest::SetUp();
    ASSERT_TRUE(platform::SetPrinterDriver(u"MFP", u"MFP driver", Wide(MFP_RQ77M0DR), u""));
  }
  static std::u16string Wide(const char* s) { return std::u16string(s, s + std::strlen(s)); }

  // The job the module reports for the record, for the reference drawing.
  platform::PrintHostJob Probe() {
    platform::PrintHostJob job;
    job.modulePath = MFP_RQ77M0DR;
    job.printerName = u"MFP";
    job.devmode = &dm_.dm;
    EXPECT_TRUE(platform::PrintThroughDriver(job));
    device_->Clear();
    return job;
  }
};

// 1-bit (bottom-up, palette white then black), grey and colour pictures, stretched, each
// land as the same picture drawn by the engine alone.
TEST_F(PrinterDcTest, PicturesPrintAsTheEngineDrawsThem) {
  platform::PrintHostJob probe = Probe();
  const LONG w = static_cast<LONG>(probe.gdiInfo.ulHorzRes);
  const LONG h = static_cast<LONG>(probe.gdiInfo.ulVertRes);

  const LONG bw = 203, bh = 97;  // not a whole number of bytes
  Dib mono = MakeDib(bw, bh, 1, true, {{255, 255, 255, 0}, {0, 0, 0, 0}});
  std::vector<BYTE> monoRef(size_t((bw + 31) / 32 * 4) * bh, 0);
  for (LONG y = 0; y < bh; ++y)
    for (LONG x = 0; x < bw; ++x) {
      const bool black = Checker(x, y);
      if (black) DibRow(mono, y)[x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));  // index 1
      if (!black) monoRef[size_t((bw + 31) / 32 * 4) * y + x / 8] |= BYTE(0x80 >> (x % 8));
    }
  std::vector<RGBQUAD> greys(256);
  for (int i = 0; i < 256; ++i) greys[i] = {BYTE(i), BYTE(i), BYTE(i), 0};
  Dib grey = MakeDib(64, 48, 8, false, greys);
  std::vector<BYTE> greyRef(64 * 48);
  for (LONG y = 0; y < 48; ++y)
    for (LONG x = 0; x < 64; ++x) greyRef[y * 64 + x] = DibRow(grey, y)[x] = BYTE(x * 4 ^ y * 5);
  Dib colour = MakeDib(30, 20, 24, true, {});
  std::vector<BYTE> colourRef(size_t(92) * 20);
  for (LONG y = 0; y < 20; ++y)
    for (LONG x = 0; x < 30; ++x)
      for (int c = 0; c < 3; ++c)
        colourRef[92 * y + 3 * x + c] = DibRow(colour, y)[3 * x + c] = BYTE(x * 8 + c * 70 + y);

  PageList want;
  want.Image({100, 120, 100 + 2 * bw, 120 + 3 * bh}, bw, bh, 1, monoRef, COLORONCOLOR);
  want.Image({900, 1300, 2180, 2260}, 64, 48, 8, greyRef, HALFTONE);
  want.Image({w - 1000, h - 900, w - 100, h - 300}, 30, 20, 24, colourRef, HALFTONE);
  want.Rect({0, h - 40, w, h - 20}, 0);

  HDC hdc = CreateDCW(u"WINSPOOL", u"MFP", nullptr, &dm_.dm);
  ASSERT_NE(hdc, nullptr) << GetLastError();
  EXPECT_EQ(GetDeviceCaps(hdc, LOGPIXELSX), 600);
  EXPECT_EQ(GetDeviceCaps(hdc, LOGPIXELSY), 600);
  EXPECT_EQ(GetDeviceCaps(hdc, HORZRES), w);
  EXPECT_EQ(GetDeviceCaps(hdc, VERTRES), h);
  EXPECT_EQ(SetStretchBltMode(hdc, HALFTONE), BLACKONWHITE);
  DOCINFOW doc = {sizeof doc, u"MERVO", nullptr, nullptr, 0};
  ASSERT_GT(StartDocW(hdc, &doc), 0);
  ASSERT_GT(StartPage(hdc), 0);
  EXPECT_EQ(StretchDIBits(hdc, 100, 120, 2 * bw, 3 * bh, 0, 0, bw, bh, mono.bits.data(),
                          mono.info(), DIB_RGB_COLORS, SRCCOPY),
            bh);
  EXPECT_EQ(StretchDIBits(hdc, 900, 1300, 1280, 960, 0, 0, 64, 48, grey.bits.data(), grey.info(),
                          DIB_RGB_COLORS, SRCCOPY),
            48);
  EXPECT_EQ(StretchDIBits(hdc, w - 1000, h - 900, 900, 600, 0, 0, 30, 20, colour.bits.data(),
                          colour.info(), DIB_RGB_COLORS, SRCCOPY),
            20);
  HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  RECT bar = {0, h - 40, w, h - 20};
  EXPECT_EQ(FillRect(hdc, &bar, black), 1);
  EXPECT_GT(EndPage(hdc), 0);
  // A second page of the same document: part of the 1-bit picture only.
  ASSERT_GT(StartPage(hdc), 0);
  EXPECT_EQ(StretchDIBits(hdc, 50, 60, 100, 40, 3, 7, 100, 40, mono.bits.data(), mono.info(),
                          DIB_RGB_COLORS, SRCCOPY),
            40);
  EXPECT_GT(EndPage(hdc), 0);
  EXPECT_GT(EndDoc(hdc), 0);
  EXPECT_TRUE(DeleteDC(hdc));

  ExpectNoDeviceErrors();
  EXPECT_EQ(device_->Documents(), 1);
  std::vector<devsim::PrintedPage> got = device_->Pages();
  ASSERT_EQ(got.size(), 2u);
  ExpectSamePage(got[0], RenderAlone(want, w, h, probe), false);
  // A bottom-up picture counts the source rows from its bottom: rows 50 to 89 as viewed.
  std::vector<BYTE> partRef(size_t(16) * 40, 0);
  for (LONG y = 0; y < 40; ++y)
    for (LONG x = 0; x < 100; ++x)
      if (!Checker(x + 3, y + bh - 47)) partRef[16 * y + x / 8] |= BYTE(0x80 >> (x % 8));
  PageList part;
  part.Image({50, 60, 150, 100}, 100, 40, 1, partRef, COLORONCOLOR);
  ExpectSamePage(got[1], RenderAlone(part, w, h, probe), false);
}

// Without a record the printer's stored one applies; the record given wins over it. (The
// record's scale halves the logical resolution.)
TEST_F(PrinterDcTest, StoredRecordWhenNoneIsGiven) {
  PrinterDevMode stored = dm_;
  stored.dm.dmScale = 50;
  HANDLE printer = nullptr;
  std::u16string name = u"MFP";
  ASSERT_TRUE(OpenPrinterW(name.data(), &printer, nullptr));
  PRINTER_INFO_2W info = {};
  info.pDevMode = &stored.dm;
  ASSERT_TRUE(SetPrinterW(printer, 2, reinterpret_cast<LPBYTE>(&info), 0));
  ClosePrinter(printer);
  for (const auto& [record, dpi] :
       {std::pair<const DEVMODEW*, int>{nullptr, 300}, {&dm_.dm, 600}}) {
    HDC hdc = CreateDCW(u"winspool", u"mfp", nullptr, record);
    ASSERT_NE(hdc, nullptr);
    EXPECT_EQ(GetDeviceCaps(hdc, LOGPIXELSX), dpi);
    DeleteDC(hdc);
  }
}

// A document aborted, or left open at DeleteDC, with a page being drawn puts no page on
// the device; calls out of order and unknown printers or drivers are refused.
TEST_F(PrinterDcTest, AbortsAndRefusals) {
  for (bool abort : {true, false}) {
    HDC hdc = CreateDCW(u"WINSPOOL", u"MFP", nullptr, &dm_.dm);
    ASSERT_NE(hdc, nullptr);
    EXPECT_EQ(StartPage(hdc), SP_ERROR);  // no document yet
    DOCINFOW doc = {sizeof doc, u"MERVO", nullptr, nullptr, 0};
    ASSERT_GT(StartDocW(hdc, &doc), 0);
    EXPECT_EQ(StartDocW(hdc, &doc), SP_ERROR);
    EXPECT_EQ(EndPage(hdc), SP_ERROR);  // no page started
    ASSERT_GT(StartPage(hdc), 0);
    RECT r = {10, 10, 500, 500};
    EXPECT_EQ(FillRect(hdc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))), 1);
    if (abort) {
      EXPECT_GT(AbortDoc(hdc), 0);
      EXPECT_EQ(EndPage(hdc), SP_ERROR);
      EXPECT_EQ(EndDoc(hdc), SP_ERROR);
    }
    EXPECT_TRUE(DeleteDC(hdc));
  }
  EXPECT_TRUE(device_->Pages().empty());

  EXPECT_EQ(CreateDCW(u"DISPLAY", u"MFP", nullptr, nullptr), nullptr);
  EXPECT_EQ(CreateDCW(u"WINSPOOL", u"Nowhere", nullptr, nullptr), nullptr);
  ASSERT_TRUE(platform::SetPrinterDriver(u"MFP", u"MFP driver", u"librq77m0dr.so", u""));
  EXPECT_EQ(CreateDCW(u"WINSPOOL", u"MFP", nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_PRINTER_DRIVER));
}

}  // namespace
