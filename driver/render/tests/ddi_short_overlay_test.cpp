// The second build's overlays: a BMP picture copied as it is (no imaging toolkit), and on the
// soft path placed at the centre of the page whatever the settings.
#include <cstring>
#include <string>
#include <vector>

#include "bmp_files.h"
#include "ddi_fixture.h"
#include "ddi_pages.h"
#include "drvcommon/overlay.h"
#include "platform/gdi.h"
#include "render/watermark.h"

namespace {

class ShortOverlayTest : public DdiPrintTest {
 protected:
  void WriteOverlay() {
    std::filesystem::create_directories(platform::HostPath("c:\\"));
    GreyPicture picture{700, 300, {}};
    picture.pixels.resize(size_t(700) * 300);
    for (LONG y = 0; y < 300; ++y)
      for (LONG x = 0; x < 700; ++x)
        picture.pixels[size_t(y) * 700 + x] = static_cast<std::uint8_t>((x + y) % 256);
    WriteHostFile("c:\\overlay.bmp", GreyBmp(picture));
    dm_.priv.WMType = 1;
    dm_.priv.applySel = 1;
    const std::u16string name = u"c:\\overlay.bmp";
    std::copy(name.begin(), name.end(), dm_.priv.BG.name);
  }
};

// The GDI path fits a picture wider than tall to the page width (integer arithmetic) and
// centres it; the reference stretches the same picture through a device context over a
// plain page surface of the device.
TEST_F(ShortOverlayTest, GdiPathFitsAndCentres) {
  std::vector<PageList> none;
  platform::PrintHostJob probe = Print(none);
  const LONG w = static_cast<LONG>(probe.gdiInfo.ulHorzRes);
  const LONG h = static_cast<LONG>(probe.gdiInfo.ulVertRes);
  device_->Clear();
  WriteOverlay();
  std::vector<PageList> pages = {DrawingPage(w, h, 6)};
  platform::PrintHostJob job = Print(pages);
  ExpectNoDeviceErrors();
  HGLOBAL picture = BG_BMPLoad(u"c:\\overlay.bmp", w, h, 2, 0, 600);
  ASSERT_NE(picture, nullptr);
  const BYTE* file = static_cast<const BYTE*>(GlobalLock(picture));
  const std::vector<BYTE> bmp(file, file + GlobalSize(picture));
  GlobalUnlock(picture);
  GlobalFree(picture);
  const LONG pw = static_cast<LONG>(GetLe(bmp, 18)), ph = static_cast<LONG>(GetLe(bmp, 22));
  ASSERT_GT(pw, ph);
  const LONG newH = static_cast<LONG>(static_cast<long long>(ph) * w / pw);
  Reference want = RenderAlone(pages[0], w, h, job);
  const std::vector<BYTE> before = want.bits;
  // The page drawn through a device context over a plain surface of the same device.
  DrawThroughSurfaceDC(want, job, [&](HDC hdc) {
    SetStretchBltMode(hdc, HALFTONE);
    StretchDIBits(hdc, 0, (h - newH) / 2, w, newH, 0, 0, pw, ph, bmp.data() + GetLe(bmp, 10),
                  reinterpret_cast<const BITMAPINFO*>(bmp.data() + 14), DIB_RGB_COLORS, SRCCOPY);
  });
  EXPECT_NE(want.bits, before);
  ASSERT_EQ(device_->Pages().size(), 1u);
  ExpectSamePage(device_->Pages()[0], want, false);
}

// A grey picture as an 8-bit BMP; the soft path pastes the halftoned page bitmap centred.
TEST_F(ShortOverlayTest, BmpOverlayCentredOnTheSoftPath) {
  std::vector<PageList> none;
  platform::PrintHostJob probe = Print(none);
  const LONG w = static_cast<LONG>(probe.gdiInfo.ulHorzRes);
  const LONG h = static_cast<LONG>(probe.gdiInfo.ulVertRes);
  device_->Clear();
  WriteOverlay();
  const std::u16string name = u"c:\\overlay.bmp";
  std::vector<PageList> pages = {DrawingPage(w, h, 4)};
  platform::PrintHostJob job = Job(pages);
  job.asPrintHost64 = true;
  ASSERT_TRUE(platform::PrintThroughEntries(Entries(), job));
  ExpectNoDeviceErrors();
  // The page bitmap as the second build asks for it: brightness 2, no resize, no tiling.
  WriteHostFile("c:\\expected.bmp", {});
  ASSERT_EQ(kzCreateOverlayBMP(name.c_str(), "c:\\expected.bmp", w, h, 1, 1000, dm_.priv.Density, 1,
                               &kThreshold16[0][0], 16, 16, 1, 2, 1, 0, 0, 0),
            KZ_OK);
  const std::vector<BYTE> bmp = ReadHostFile("c:\\expected.bmp");
  Reference want = RenderAlone(pages[0], w, h, job);
  const std::vector<BYTE> before = want.bits;
  // Centred: x rounded down to a multiple of 8.
  const LONG pw = static_cast<LONG>(GetLe(bmp, 18)), ph = static_cast<LONG>(GetLe(bmp, 22));
  const size_t off = GetLe(bmp, 10), rowBytes = (pw + 31) / 32 * 4;
  const LONG x0 = (w - pw) / 2 / 8 * 8, y0 = (h - ph) / 2;
  for (LONG j = 0; j < ph; ++j)
    for (LONG i = 0; i < pw; ++i)
      if (!((bmp[off + size_t(ph - 1 - j) * rowBytes + i / 8] >> (7 - i % 8)) & 1))
        want.bits[size_t(y0 + j) * want.stride + (x0 + i) / 8] |=
            static_cast<BYTE>(0x80 >> ((x0 + i) % 8));
  EXPECT_NE(want.bits, before);
  ASSERT_EQ(device_->Pages().size(), 1u);
  ExpectSamePage(device_->Pages()[0], want, false);
}

}  // namespace
