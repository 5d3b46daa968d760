// Pages for jobs printed through the driver and checked against the engine alone: a
// drawing that crosses band edges, its rendering by the engine on one 1-bit page, and the
// comparison with the device's decoded page.
#pragma once

#include <cstring>
#include <vector>

#include "ddi_fixture.h"
#include "platform/display_list.h"
#include "platform/engine_host.h"
#include "platform/print_host.h"
#include "render/ddi.h"
#include "win/engine.h"

using platform::PageList;

// A page of black drawing that crosses band edges: frames, diagonals, a filled figure,
// a grey box and a stretched grey image. (Hatched and pattern brushes are the driver's
// own, tested beside its pattern blits.)
inline PageList DrawingPage(LONG w, LONG h, LONG seed) {
  PageList page;
  page.Rect({0, 0, w, 8}, 0);
  page.Rect({0, h - 8, w, h}, 0);
  page.Rect({seed % 50, 0, seed % 50 + 5, h}, 0);
  page.Line(10, 10, w - 10, h - 10, 0, 3);
  page.Line(w - 10, 10, 10, h - 10, 0, 1, {12, 6});
  platform::PathBuilder star;
  star.MoveTo((w / 2) << 4, (h / 4) << 4);
  star.LineTo((w / 2 + 600) << 4, (3 * h / 4) << 4);
  star.LineTo((w / 2 - 700) << 4, (h / 2) << 4);
  star.LineTo((w / 2 + 700) << 4, (h / 2) << 4);
  star.LineTo((w / 2 - 600) << 4, (3 * h / 4) << 4);
  star.CloseFigure();
  page.FillPath(star, 0, false);
  page.Rect({300, 300 + seed, 1500, 1400}, 0x808080);
  std::vector<BYTE> grey(64 * 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) grey[y * 64 + x] = static_cast<BYTE>((x * 4) ^ (y * 2));
  page.Image({w - 1700, 200, w - 200, 1700}, 64, 64, 8, grey, HALFTONE);
  return page;
}

struct Reference {
  LONG width = 0, height = 0;
  std::vector<BYTE> bits;  // 1 = black, rows of `stride` bytes
  LONG stride = 0;
  bool Dot(LONG x, LONG y) const { return (bits[size_t(y) * stride + x / 8] >> (7 - x % 8)) & 1; }
};

// The page drawn by the engine alone on a 1-bit surface of the device the job reported.
inline Reference RenderAlone(const PageList& page, LONG w, LONG h,
                             const platform::PrintHostJob& job) {
  DRVENABLEDATA ded = {};
  HDEV hdev = platform::CreateEngineDevice(&ded);
  // The driver's palette went with its device state: the same two entries anew.
  ULONG colours[2] = {0x000000, 0xFFFFFF};
  DEVINFO devInfo = job.devInfo;
  devInfo.hpalDefault = EngCreatePalette(PAL_INDEXED, 2, colours, 0, 0, 0);
  platform::SetEngineDeviceInfo(hdev, &job.gdiInfo, &devInfo);
  Reference r;
  r.width = w;
  r.height = h;
  r.stride = (w + 31) / 32 * 4;
  r.bits.assign(size_t(r.stride) * h, 0xFF);
  HBITMAP bmp = EngCreateBitmap({w, h}, r.stride, BMF_1BPP, BMF_TOPDOWN, r.bits.data());
  EngAssociateSurface(reinterpret_cast<HSURF>(bmp), hdev, 0);
  SURFOBJ* so = EngLockSurface(reinterpret_cast<HSURF>(bmp));
  EXPECT_TRUE(page.Replay(so, {0, 0}, nullptr));
  EngUnlockSurface(so);
  EngDeleteSurface(reinterpret_cast<HSURF>(bmp));
  platform::DeleteEngineDevice(hdev);
  EngDeletePalette(devInfo.hpalDefault);
  for (BYTE& b : r.bits) b = static_cast<BYTE>(~b);
  return r;
}

// The device's page against the reference; `turned` when the reference is a landscape
// page that the device prints a quarter turn clockwise.
inline void ExpectSamePage(const devsim::PrintedPage& got, const Reference& want, bool turned) {
  ASSERT_TRUE(got.decoded);
  const LONG outW = turned ? want.height : want.width;
  const LONG outH = turned ? want.width : want.height;
  ASSERT_GE(static_cast<LONG>(got.width), outW);
  ASSERT_GE(static_cast<LONG>(got.height), outH);
  long diffs = 0;
  for (LONG y = 0; y < outH; ++y)
    for (LONG x = 0; x < outW; ++x) {
      // Clockwise: landscape (lx, ly) lands at (H - 1 - ly, lx).
      const bool w = turned ? want.Dot(y, want.height - 1 - x) : want.Dot(x, y);
      if (got.Dot(x, y) != w && ++diffs <= 5) ADD_FAILURE() << "dot (" << x << ", " << y << ")";
    }
  EXPECT_EQ(diffs, 0);
  for (LONG y = 0; y < static_cast<LONG>(got.height); ++y)
    for (LONG x = (y < outH ? outW : 0); x < static_cast<LONG>(got.width); ++x)
      ASSERT_FALSE(got.Dot(x, y)) << "black outside the page at (" << x << ", " << y << ")";
}

class DdiPrintTest : public DdiTest {
 protected:
  // Prints `pages` pages through the module and answers the job as the host ran it.
  // The driver linked into the test, so that it shares the test's spooler and engine.
  platform::PrintHostJob Print(std::vector<PageList>& pages) {
    platform::PrintHostJob job;
    platform::DriverEntries entries;
    entries.QueryDriverInfo = reinterpret_cast<PFN>(reinterpret_cast<void*>(DrvQueryDriverInfo));
    entries.EnableDriver = reinterpret_cast<PFN>(reinterpret_cast<void*>(DrvEnableDriver));
    entries.DisableDriver = reinterpret_cast<PFN>(reinterpret_cast<void*>(DrvDisableDriver));
    job.printerName = u"MFP";
    job.devmode = &dm_.dm;
    for (const PageList& p : pages) job.pages.push_back(&p);
    EXPECT_TRUE(platform::PrintThroughEntries(entries, job)) << "last error " << GetLastError();
    return job;
  }
};
