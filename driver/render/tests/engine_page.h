// A job's page drawn by the engine alone: a white 1-bit surface of the device a print
// host job reported, and the page that surface ends as.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "platform/display_list.h"
#include "platform/engine_host.h"
#include "platform/print_host.h"
#include "win/engine.h"

struct Reference {
  LONG width = 0, height = 0;
  std::vector<BYTE> bits;  // 1 = black, rows of `stride` bytes
  LONG stride = 0;
  bool Dot(LONG x, LONG y) const { return (bits[size_t(y) * stride + x / 8] >> (7 - x % 8)) & 1; }
};

// Hands `draw` a white 1-bit surface of `page`'s size on an engine device of `job`'s
// device, then marks what became black in `page`.
template <class Draw>
void DrawOnJobSurface(Reference& page, const platform::PrintHostJob& job, Draw draw) {
  DRVENABLEDATA ded = {};
  HDEV hdev = platform::CreateEngineDevice(&ded);
  // The driver's palette went with its device state: the same two entries anew.
  ULONG colours[2] = {0x000000, 0xFFFFFF};
  DEVINFO devInfo = job.devInfo;
  devInfo.hpalDefault = EngCreatePalette(PAL_INDEXED, 2, colours, 0, 0, 0);
  platform::SetEngineDeviceInfo(hdev, &job.gdiInfo, &devInfo);
  std::vector<BYTE> bits(size_t(page.stride) * page.height, 0xFF);
  HBITMAP bmp =
      EngCreateBitmap({page.width, page.height}, page.stride, BMF_1BPP, BMF_TOPDOWN, bits.data());
  EngAssociateSurface(reinterpret_cast<HSURF>(bmp), hdev, 0);
  SURFOBJ* so = EngLockSurface(reinterpret_cast<HSURF>(bmp));
  draw(so);
  EngUnlockSurface(so);
  EngDeleteSurface(reinterpret_cast<HSURF>(bmp));
  platform::DeleteEngineDevice(hdev);
  EngDeletePalette(devInfo.hpalDefault);
  for (size_t i = 0; i < bits.size(); ++i) page.bits[i] |= static_cast<BYTE>(~bits[i]);
}

// The page drawn by the engine alone on a w x h 1-bit surface of the device the job reported.
inline Reference RenderAlone(const platform::PageList& page, LONG w, LONG h,
                             const platform::PrintHostJob& job) {
  Reference r;
  r.width = w;
  r.height = h;
  r.stride = (w + 31) / 32 * 4;
  r.bits.assign(size_t(r.stride) * h, 0);
  DrawOnJobSurface(r, job, [&](SURFOBJ* so) { EXPECT_TRUE(page.Replay(so, {0, 0}, nullptr)); });
  return r;
}

// The same at the job's printable size.
inline Reference RenderAlone(const platform::PageList& page, const platform::PrintHostJob& job) {
  return RenderAlone(page, static_cast<LONG>(job.gdiInfo.ulHorzRes),
                     static_cast<LONG>(job.gdiInfo.ulVertRes), job);
}
