// Pages for jobs printed through the driver and checked against the engine alone: a
// drawing that crosses band edges, its rendering by the engine on one 1-bit page, and the
// comparison with the device's decoded page.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "ddi_fixture.h"
#include "engine_page.h"
#include "platform/display_list.h"
#include "platform/engine_host.h"
#include "platform/gdi.h"
#include "platform/print_host.h"
#include "render/ddi.h"
#include "testsupport/size_limit.h"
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

// Draws on a white 1-bit page surface of the job's device through a device context of
// that surface, and marks what became black in the reference.
template <class Draw>
void DrawThroughSurfaceDC(Reference& page, const platform::PrintHostJob& job, Draw draw) {
  DrawOnJobSurface(page, job, [&](SURFOBJ* so) {
    HDC hdc = platform::CreateSurfaceDC(so, job.gdiInfo);
    draw(hdc);
    DeleteDC(hdc);
  });
}

// A text field of a settings record: `s` cut to fit, the rest zero.
inline void CopyWide(WCHAR* dst, size_t n, const std::u16string& s) {
  std::memset(dst, 0, n * sizeof(WCHAR));
  std::copy_n(s.begin(), std::min(s.size(), n - 1), dst);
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
  // The driver linked into the test, so that it shares the test's spooler and engine.
  static platform::DriverEntries Entries() {
    platform::DriverEntries entries;
    entries.QueryDriverInfo = reinterpret_cast<PFN>(reinterpret_cast<void*>(DrvQueryDriverInfo));
    entries.EnableDriver = reinterpret_cast<PFN>(reinterpret_cast<void*>(DrvEnableDriver));
    entries.DisableDriver = reinterpret_cast<PFN>(reinterpret_cast<void*>(DrvDisableDriver));
    return entries;
  }
  // A job of `pages` with the fixture's settings record, to run with PrintThroughEntries.
  platform::PrintHostJob Job(std::vector<PageList>& pages) {
    platform::PrintHostJob job;
    job.printerName = u"MFP";
    job.devmode = &dm_.dm;
    for (const PageList& p : pages) job.pages.push_back(&p);
    return job;
  }
  // Prints the job in a child process under a file-size limit of `limit` bytes
  // (RunUnderFileSizeLimit: a write past it fails with EFBIG): the child's last error when the
  // job failed, 251 when it printed, 252 when it failed without a reason.
  int PrintUnderFileSizeLimit(std::vector<PageList>& pages, bool asHost, rlim_t limit) {
    return RunUnderFileSizeLimit(limit, [&] {
      platform::PrintHostJob job = Job(pages);
      job.asPrintHost64 = asHost;
      SetLastError(ERROR_SUCCESS);
      if (platform::PrintThroughEntries(Entries(), job)) return 251;
      const DWORD error = GetLastError();
      return error == 0 ? 252 : error > 249 ? 253 : static_cast<int>(error);
    });
  }
  // Prints `pages` pages through the module and answers the job as the host ran it.
  platform::PrintHostJob Print(std::vector<PageList>& pages, bool asPrintHost64 = false) {
    platform::PrintHostJob job = Job(pages);
    job.asPrintHost64 = asPrintHost64;
    EXPECT_TRUE(platform::PrintThroughEntries(Entries(), job)) << "last error " << GetLastError();
    return job;
  }
  // The same through the 64-bit print host.
  platform::PrintHostJob PrintAsHost(std::vector<PageList>& pages) { return Print(pages, true); }
  // A text watermark on the pages: bold DejaVu Sans at 60 % darkness, `size` points, turned
  // `angle` degrees, placed by `position` (0 once in the middle, 1 repeated).
  void SetTextWatermark(const std::u16string& name, const std::u16string& text, WORD size,
                        WORD angle, WORD position) {
    dm_.priv.WMType = 0;
    dm_.priv.applySel = 1;
    WaterMarkBlock& m = dm_.priv.WaterMark;
    CopyWide(m.Name, 128, name);
    CopyWide(m.Text, 260, text);
    CopyWide(m.FaceName, 32, u"DejaVu Sans");
    m.Density = 60;
    m.Size = size;
    m.Style = 1;
    m.Angle = angle;
    m.Position = position;
  }
};
