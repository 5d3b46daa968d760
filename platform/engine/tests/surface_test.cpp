// Surfaces, devices, brushes realised by the driver, and degenerate input.
#include <cstring>

#include "engine_fixture.h"
#include "win/base.h"

namespace {

// Exercises the engine's surface and brush calls: bitmap row layout by format and direction,
// rejected creation requests and their last-error codes, device surfaces tied to an engine device
// with hook, banding and abort state, brush realisation through a driver hook, and blits with
// empty, inverted, enormous or missing input. TestRealizeBrush writes every call into the global
// g_log, so each brush test resets it first and associates its target with a Device before
// creating brushes. A Device owns its engine device and deletes it when it goes out of scope.
class SurfaceTest : public EngineTest {};

TEST_F(SurfaceTest, BitmapLayoutByFormatAndDirection) {
  struct Case {
    ULONG format;
    LONG width;
    // Rows are padded to whole 32-bit words: 33 one-bit pixels take 33 bits, rounded to 64, so 8
    // bytes; 9 four-bit pixels take 36 bits, also 8 bytes; 3 pixels at 24 bits take exactly 72
    // bits, 12 bytes.
    LONG rowBytes;
  } cases[] = {{BMF_1BPP, 33, 8},
               {BMF_4BPP, 9, 8},
               {BMF_8BPP, 5, 8},
               {BMF_24BPP, 3, 12},
               {BMF_32BPP, 3, 12}};
  for (auto c : cases) {
    Bitmap top(c.width, 4, c.format, BMF_TOPDOWN);
    ASSERT_NE(top.so, nullptr);
    EXPECT_EQ(top.so->lDelta, c.rowBytes);
    EXPECT_EQ(top.so->pvScan0, top.so->pvBits);
    EXPECT_EQ(top.so->cjBits, static_cast<ULONG>(c.rowBytes * 4));
    EXPECT_EQ(top.so->iType, STYPE_BITMAP);
    // Without BMF_TOPDOWN the stride is negative and scan 0 is the last of the 4 rows, 3 row
    // lengths past the start of the buffer.
    Bitmap bottom(c.width, 4, c.format, 0);
    EXPECT_EQ(bottom.so->lDelta, -c.rowBytes);
    EXPECT_EQ(static_cast<BYTE*>(bottom.so->pvScan0),
              static_cast<BYTE*>(bottom.so->pvBits) + 3 * c.rowBytes);
  }
  // Caller-owned bits with the caller's row bytes.
  BYTE bits[4 * 12] = {};
  // 40 one-bit pixels need only 8 bytes a row, so the surface must keep the caller's 12-byte
  // stride and buffer rather than its own layout.
  HBITMAP hbm = EngCreateBitmap(SIZEL{40, 4}, 12, BMF_1BPP, BMF_TOPDOWN, bits);
  ASSERT_NE(hbm, nullptr);
  SURFOBJ* so = EngLockSurface(reinterpret_cast<HSURF>(hbm));
  EXPECT_EQ(so->pvScan0, bits);
  EXPECT_EQ(so->lDelta, 12);
  EngUnlockSurface(so);
  EXPECT_TRUE(EngDeleteSurface(reinterpret_cast<HSURF>(hbm)));
}

TEST_F(SurfaceTest, BadBitmapRequestsFail) {
  struct Case {
    SIZEL size;
    ULONG format;
    DWORD error;
  } cases[] = {{{0, 10}, BMF_1BPP, ERROR_INVALID_PARAMETER},
               {{10, -1}, BMF_1BPP, ERROR_INVALID_PARAMETER},
               {{-5, 5}, BMF_8BPP, ERROR_INVALID_PARAMETER},
               {{10, 10}, 0, ERROR_INVALID_PARAMETER},
               {{10, 10}, BMF_JPEG, ERROR_INVALID_PARAMETER},
               {{100000, 100000}, BMF_32BPP, ERROR_NOT_ENOUGH_MEMORY}};
  // The last case asks for 100000 x 100000 x 4 bytes, 40 billion, which is reported as lack of
  // memory rather than as a bad parameter.
  for (auto c : cases) {
    // Cleared so that the check sees the code this call sets, not one left by an earlier call.
    SetLastError(0);
    EXPECT_EQ(EngCreateBitmap(c.size, 0, c.format, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  BYTE bits[4];
  // 64 one-bit pixels need 8 bytes a row, so a caller stride of 4 is refused.
  EXPECT_EQ(EngCreateBitmap(SIZEL{64, 1}, 4, BMF_1BPP, 0, bits), nullptr);  // row too short
  EXPECT_EQ(EngLockSurface(nullptr), nullptr);
  EXPECT_FALSE(EngDeleteSurface(nullptr));
}

// Counts calls to TestRealizeBrush and keeps the arguments of the latest one; succeed decides what
// the hook returns.
struct RealizeLog {
  int calls = 0;
  SURFOBJ* target = nullptr;
  SURFOBJ* pattern = nullptr;
  XLATEOBJ* xlate = nullptr;
  ULONG hatch = 0;
  bool succeed = true;
};
RealizeLog g_log;

// Allocates a 64-byte realisation through the brush object and stamps a marker in its first ULONG
// so tests can tell it came from here; the allocation happens even when succeed makes it return
// FALSE.
BOOL TestRealizeBrush(BRUSHOBJ* pbo, SURFOBJ* psoTarget, SURFOBJ* psoPattern, SURFOBJ*,
                      XLATEOBJ* pxlo, ULONG iHatch) {
  ++g_log.calls;
  g_log.target = psoTarget;
  g_log.pattern = psoPattern;
  g_log.xlate = pxlo;
  g_log.hatch = iHatch;
  auto* rb = static_cast<ULONG*>(BRUSHOBJ_pvAllocRbrush(pbo, 64));
  if (!rb) return FALSE;
  rb[0] = 0xB0B0CAFE;
  return g_log.succeed ? TRUE : FALSE;
}

// Members initialise in declaration order, so fns and ded exist before CreateEngineDevice reads
// ded; the table holds only the realise hook.
struct Device {
  DRVFN fns[1] = {
      {INDEX_DrvRealizeBrush, reinterpret_cast<PFN>(reinterpret_cast<void*>(&TestRealizeBrush))}};
  DRVENABLEDATA ded{0x20000, 1, fns};
  HDEV hdev = platform::CreateEngineDevice(&ded);
  ~Device() { platform::DeleteEngineDevice(hdev); }
};

TEST_F(SurfaceTest, DeviceSurfaceAssociationBandingAndAbort) {
  Device dev;
  // The surface reads this value back as its dhpdev once associated.
  platform::SetEngineDevicePdev(dev.hdev, reinterpret_cast<DHPDEV>(0x1234));
  HSURF hs = EngCreateDeviceSurface(reinterpret_cast<DHSURF>(0x55), SIZEL{4960, 7016}, BMF_1BPP);
  ASSERT_NE(hs, nullptr);
  // A mask with an unknown bit is refused, and the accepted mask is stored unchanged.
  EXPECT_FALSE(EngAssociateSurface(hs, dev.hdev, 0x80000000));  // unknown hook bit
  ASSERT_TRUE(EngAssociateSurface(hs, dev.hdev, 0x385FF));
  EXPECT_EQ(platform::SurfaceHooks(hs), 0x385FFu);
  EXPECT_FALSE(platform::IsBandingSurface(hs));
  ASSERT_TRUE(EngMarkBandingSurface(hs));
  EXPECT_TRUE(platform::IsBandingSurface(hs));
  SURFOBJ* so = EngLockSurface(hs);
  EXPECT_EQ(so->iType, STYPE_DEVICE);
  EXPECT_EQ(so->dhpdev, reinterpret_cast<DHPDEV>(0x1234));
  EXPECT_EQ(so->dhsurf, reinterpret_cast<DHSURF>(0x55));
  EXPECT_EQ(so->pvScan0, nullptr);
  // The abort flag belongs to the device and is seen through the surface's association.
  EXPECT_FALSE(EngCheckAbort(so));
  platform::SetEngineAbort(dev.hdev, true);
  EXPECT_TRUE(EngCheckAbort(so));
  // Drawing on a surface without bits fails instead of writing through a null pointer.
  RECTL r{0, 0, 10, 10};
  Brush black(platform::CreateSolidBrush(0));
  // A device surface has no bits, so a pattern fill must fail.
  EXPECT_FALSE(EngBitBlt(so, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, black.bo,
                         nullptr, 0xF0F0));
  EngUnlockSurface(so);
  EXPECT_TRUE(EngDeleteSurface(hs));
}

TEST_F(SurfaceTest, PatternBrushIsRealisedOnceThroughTheDriverHook) {
  Device dev;
  Bitmap target(64, 64), pattern(8, 8);
  ASSERT_TRUE(EngAssociateSurface(reinterpret_cast<HSURF>(target.hbm), dev.hdev, 0));
  // g_log is shared by all tests, so it is cleared before counting.
  g_log = RealizeLog{};
  XLATEOBJ* xlo = platform::CreateXlate(nullptr, nullptr);
  Brush brush(platform::CreatePatternBrush(target.so, pattern.so, xlo, 9));
  // A pattern brush has no solid colour and reports 0xFFFFFFFF.
  EXPECT_EQ(brush.bo->iSolidColor, 0xFFFFFFFFu);
  auto* rb = static_cast<ULONG*>(BRUSHOBJ_pvGetRbrush(brush.bo));
  ASSERT_NE(rb, nullptr);
  EXPECT_EQ(rb[0], 0xB0B0CAFEu);
  EXPECT_EQ(brush.bo->pvRbrush, rb);
  EXPECT_EQ(g_log.calls, 1);
  EXPECT_EQ(g_log.target, target.so);
  EXPECT_EQ(g_log.pattern, pattern.so);
  EXPECT_EQ(g_log.xlate, xlo);
  EXPECT_EQ(g_log.hatch, 9u);
  // A second request returns the cached realisation without calling the hook again, so the count
  // stays 1.
  EXPECT_EQ(BRUSHOBJ_pvGetRbrush(brush.bo), rb);
  EXPECT_EQ(g_log.calls, 1);
  // Hatch brushes hand their hatch index over.
  Brush hatch(platform::CreateHatchBrush(target.so, HS_CROSS, 0x000000, 0xFFFFFF));
  ASSERT_NE(BRUSHOBJ_pvGetRbrush(hatch.bo), nullptr);
  EXPECT_EQ(g_log.hatch, static_cast<ULONG>(HS_CROSS));
  EXPECT_EQ(g_log.pattern->sizlBitmap.cx, 8);
  platform::DeleteXlate(xlo);
}

TEST_F(SurfaceTest, FailedOrMissingRealisationGivesNoBrush) {
  Device dev;
  Bitmap target(16, 16), pattern(8, 8), plain(16, 16);
  ASSERT_TRUE(EngAssociateSurface(reinterpret_cast<HSURF>(target.hbm), dev.hdev, 0));
  g_log = RealizeLog{};
  // The hook still allocates, but its FALSE means no realisation is handed out.
  g_log.succeed = false;
  Brush failing(platform::CreatePatternBrush(target.so, pattern.so, nullptr, HS_DDI_MAX));
  EXPECT_EQ(BRUSHOBJ_pvGetRbrush(failing.bo), nullptr);
  EXPECT_EQ(g_log.calls, 1);
  // Solid brushes never reach the hook.
  Brush solid(platform::CreateSolidBrush(1));
  EXPECT_EQ(BRUSHOBJ_pvGetRbrush(solid.bo), nullptr);
  // plain is not associated with the device, so there is no driver to call and the count stays at
  // 1.
  Brush noDevice(platform::CreatePatternBrush(plain.so, pattern.so, nullptr, HS_DDI_MAX));
  EXPECT_EQ(BRUSHOBJ_pvGetRbrush(noDevice.bo), nullptr);
  EXPECT_EQ(g_log.calls, 1);
  // The engine still draws with a brush the driver did not realise.
  pattern.Fill(0);
  // With realisation failing, the engine fills from the all-black pattern itself: all 16 x 16 =
  // 256 pixels turn black.
  Brush black(platform::CreatePatternBrush(target.so, pattern.so, nullptr, HS_DDI_MAX));
  target.Fill(1);
  RECTL r{0, 0, 16, 16};
  g_log.succeed = false;
  ASSERT_TRUE(EngBitBlt(target.so, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr,
                        black.bo, nullptr, 0xF0F0));
  EXPECT_EQ(target.Count(0), 256);
}

TEST_F(SurfaceTest, DegenerateBlitsAreHarmless) {
  Bitmap bmp(50, 20), src(10, 10);
  bmp.Fill(1);
  Brush black(platform::CreateSolidBrush(0));
  struct Case {
    const char* name;
    RECTL rect;
    long black;
  } cases[] = {
      {"empty", {5, 5, 5, 9}, 0},
      {"inverted", {10, 8, 2, 4}, 8 * 4},
      {"huge", {-2000000000, -2000000000, 2000000000, 2000000000}, 50 * 20},
      {"outside", {60, 0, 80, 20}, 0},
      {"negative", {-30, -30, -1, -1}, 0},
  };
  // inverted {10, 8, 2, 4} is taken as x 2 to 10 and y 4 to 8, 32 pixels; huge is cut down to the
  // whole 50 x 20 bitmap.
  for (auto& c : cases) {
    bmp.Fill(1);
    RECTL r = c.rect;
    EXPECT_TRUE(EngBitBlt(bmp.so, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr,
                          black.bo, nullptr, 0xF0F0))
        << c.name;
    EXPECT_EQ(bmp.Count(0), c.black) << c.name;
  }
  // A source that only partly covers the target rectangle draws only where it lies.
  bmp.Fill(1);
  src.Fill(0);
  RECTL r{0, 0, 50, 20};
  POINTL sp{-5, -5};
  // Target (x, y) reads source (x + 5, y + 5), so only targets 5 to 14 on each axis have source:
  // 10 x 10 = 100 pixels, and (4, 5) stays white.
  EXPECT_TRUE(EngCopyBits(bmp.so, src.so, nullptr, nullptr, &r, &sp));
  EXPECT_EQ(bmp.Count(0), 100);
  EXPECT_EQ(bmp.Get(5, 5), 0);
  EXPECT_EQ(bmp.Get(4, 5), 1);
  // Huge coordinates on both sides of a copy and a stretch stay in range.
  bmp.Fill(1);
  RECTL hugeRect{-2000000000, -2000000000, 2000000000, 2000000000};
  POINTL farSrc{2000000000, 2000000000};
  // Target x reads source x + 4000000000, which is past every source pixel, so nothing changes.
  EXPECT_TRUE(EngCopyBits(bmp.so, src.so, nullptr, nullptr, &hugeRect, &farSrc));
  EXPECT_EQ(bmp.Count(0), 0);
  POINTL farMask{-2000000000, 2000000000};
  EXPECT_TRUE(EngBitBlt(bmp.so, src.so, src.so, nullptr, nullptr, &hugeRect, &farSrc, &farMask,
                        black.bo, nullptr, 0xAAF0));
  EXPECT_EQ(bmp.Count(0), 0);
  RECTL srcAll{0, 0, 10, 10};
  // Each source pixel covers 400000000 target pixels; the bitmap sits in the middle, and the
  // source is all black, so all 50 x 20 turn black.
  EXPECT_TRUE(EngStretchBlt(bmp.so, src.so, nullptr, nullptr, nullptr, nullptr, nullptr, &hugeRect,
                            &srcAll, nullptr, COLORONCOLOR));
  EXPECT_EQ(bmp.Count(0), 1000);
  // Missing objects a ROP needs are refused; those it does not need may be null.
  SetLastError(0);
  EXPECT_FALSE(EngBitBlt(bmp.so, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, nullptr,
                         nullptr, 0xCCCC));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(EngBitBlt(bmp.so, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, nullptr,
                         nullptr, 0xF0F0));
  EXPECT_TRUE(EngBitBlt(bmp.so, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, nullptr,
                        nullptr, 0x0000));
  EXPECT_EQ(bmp.Count(0), 1000);
  EXPECT_FALSE(EngBitBlt(nullptr, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr,
                         black.bo, nullptr, 0xF0F0));
  // A null target rectangle is refused.
  EXPECT_FALSE(EngBitBlt(bmp.so, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         black.bo, nullptr, 0xF0F0));
  // Drawing on a colour surface is not offered.
  Bitmap colour(8, 8, BMF_24BPP);
  SetLastError(0);
  EXPECT_FALSE(EngBitBlt(colour.so, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr,
                         black.bo, nullptr, 0xF0F0));
  // Only the monochrome path draws; a 24-bit target reports ERROR_NOT_SUPPORTED.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  // A clip that admits nothing draws nothing.
  Clip none;
  // A clip with zero rectangles admits no pixel.
  platform::SetClipRects(none.co, nullptr, 0);
  bmp.Fill(1);
  EXPECT_TRUE(EngBitBlt(bmp.so, nullptr, nullptr, none.co, nullptr, &r, nullptr, nullptr, black.bo,
                        nullptr, 0xF0F0));
  EXPECT_EQ(bmp.Count(0), 0);
}

}  // namespace
