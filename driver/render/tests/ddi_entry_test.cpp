// The driver's entry points, its device state made from the settings record, the band
// geometry, the escapes and the hooks' failure paths.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <latch>
#include <thread>
#include <vector>

#include "ddi_fixture.h"
#include "drvcommon/overlay.h"
#include "drvcommon/paths.h"
#include "testsupport/export_fault.h"
#include "fenced_bytes.h"
#include "platform/engine_host.h"
#include "render/ddi.h"
#include "win/engine.h"

namespace {

TEST(DdiEntry, QueryDriverInfo) {
  DWORD value = 0, needed = 0;
  BYTE small[3] = {};
  SetLastError(0);
  // A 3-byte buffer is too small for the DWORD answer. The call fails, still reports the 4 bytes
  // it needs, and sets ERROR_INSUFFICIENT_BUFFER.
  EXPECT_FALSE(DrvQueryDriverInfo(DRVQUERY_USERMODE, small, sizeof small, &needed));
  EXPECT_EQ(needed, 4u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_TRUE(DrvQueryDriverInfo(DRVQUERY_USERMODE, &value, sizeof value, &needed));
  EXPECT_EQ(value, 1u);
  // Query 2 is not answered and sets ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(DrvQueryDriverInfo(2, &value, sizeof value, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(DdiEntry, EnableDriverChecksVersionAndSizeAndGivesTheHookTable) {
  DRVENABLEDATA ded = {};
  // Versions below 0x20000 are refused with ERROR_BAD_DRIVER_LEVEL, and a size below 16 bytes is
  // refused with ERROR_INVALID_PARAMETER. Exactly 16 bytes is accepted.
  EXPECT_FALSE(DrvEnableDriver(0x1FFFF, sizeof ded, &ded));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_DRIVER_LEVEL));
  EXPECT_FALSE(DrvEnableDriver(0x20000, 15, &ded));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  ASSERT_TRUE(DrvEnableDriver(0x20000, 16, &ded));
  EXPECT_EQ(ded.iDriverVersion, 0x20000u);
  ASSERT_EQ(ded.c, 31u);
  const ULONG order[31] = {8,  0,  7,  1,  2,  3,  4,  31, 14, 16, 15, 12, 13, 18, 20, 19,
                           70, 71, 68, 74, 17, 37, 23, 32, 33, 35, 34, 57, 58, 75, 24};
  for (int i = 0; i < 31; ++i) {
    EXPECT_EQ(ded.pdrvfn[i].iFunc, order[i]) << "entry " << i;
    EXPECT_NE(ded.pdrvfn[i].pfn, nullptr);
  }
  EXPECT_EQ(ded.pdrvfn[1].pfn, reinterpret_cast<PFN>(reinterpret_cast<void*>(DrvEnablePDEV)));
  DrvDisableDriver();
}

// The modules load by path and hand out the hook table through their exports.
TEST(DdiEntry, ModulesLoadByPath) {
  for (const char* path : {MFP_RQ77M0DR, MFP_RQ77M1DR}) {
    SCOPED_TRACE(path);
    HMODULE module = LoadLibraryA(path);
    ASSERT_NE(module, nullptr);
    auto enable = reinterpret_cast<BOOL (*)(ULONG, ULONG, DRVENABLEDATA*)>(
        reinterpret_cast<void*>(GetProcAddress(module, "DrvEnableDriver")));
    ASSERT_NE(enable, nullptr);
    DRVENABLEDATA ded = {};
    // The modules also accept the newer engine version 0x30000.
    EXPECT_TRUE(enable(0x30000, sizeof ded, &ded));
    EXPECT_EQ(ded.c, 31u);
    EXPECT_NE(GetProcAddress(module, "DrvQueryDriverInfo"), nullptr);
    auto disable = reinterpret_cast<void (*)()>(
        reinterpret_cast<void*>(GetProcAddress(module, "DrvDisableDriver")));
    ASSERT_NE(disable, nullptr);
    disable();
    // ValidatePDEV is not among the exports.
    EXPECT_EQ(GetProcAddress(module, "ValidatePDEV"), nullptr);
    // The module stays loaded for the rest of the process, as the engine keeps its
    // drivers: its platform layer keeps objects made at load time.
  }
}

TEST_F(DdiDeviceTest, CopiesCollateAndSpoolMode) {
  struct Row {
    SHORT dmCopies, privCopies, dmCollate, reverse;
    DWORD copies;
    int spool;
  };
  // Each row's expected copies is the larger of dmCopies and the private count (7/3 → 7, 2/5 → 5,
  // 2/0 → 2). Spool mode 1 is expected only for collating with two copies or for reverse order;
  // collating a single copy stays 0.
  const Row rows[] = {
      {7, 3, 0, 0, 7, 0}, {2, 5, 0, 0, 5, 0}, {1, 1, 1, 0, 1, 0},
      {2, 0, 1, 0, 2, 1}, {1, 1, 0, 1, 1, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.dmCopies * 1000 + r.privCopies);
    dm_.dm.dmCopies = r.dmCopies;
    dm_.priv.Copies = r.privCopies;
    dm_.dm.dmCollate = r.dmCollate;
    // The private collate flag is held at 0, so only the public flag varies.
    dm_.priv.Collate = 0;
    dm_.priv.ReverseOrder = r.reverse;
    ASSERT_NE(Enable(false), nullptr);
    EXPECT_EQ(pdev_->cCopies, r.copies);
    EXPECT_EQ(pdev_->spoolMode, r.spool);
    // Each row needs a fresh enable, because the device state is built from dm_ when it is made.
    Disable();
  }
}

TEST_F(DdiDeviceTest, OverlayJobHasNoWatermarkFlag) {
  const std::u16string name = u"Confidential";
  std::copy(name.begin(), name.end(), dm_.priv.WaterMark.Name);
  std::copy(name.begin(), name.end(), dm_.priv.WaterMark.Text);
  dm_.priv.WaterMark.Density = 50;
  dm_.priv.WaterMark.Size = 72;
  dm_.priv.WMType = 1;
  ASSERT_NE(Enable(false), nullptr);
  // With watermark type 1 the text watermark flag stays off and the name is cleared, even though a
  // name was given.
  EXPECT_EQ(pdev_->flags & PDEV_TEXT_WATERMARK, 0u);
  EXPECT_EQ(pdev_->WaterMark.Name[0], 0);
  Disable();
  dm_.priv.WMType = 0;
  ASSERT_NE(Enable(false), nullptr);
  EXPECT_NE(pdev_->flags & PDEV_TEXT_WATERMARK, 0u);
}

TEST_F(DdiDeviceTest, DeviceInfoAndGeometryOfAnA4Page) {
  ASSERT_NE(Enable(), nullptr);
  EXPECT_EQ(gdi_.ulLogPixelsX, 600u);
  EXPECT_EQ(gdi_.ulHTPatternSize, static_cast<ULONG>(HT_PATSIZE_USER));
  EXPECT_EQ(gdi_.cxHTPat, 16u);
  // The pattern's first threshold is 249. The aspect 848 equals 600 × 1414 / 1000, truncated from
  // 848.4.
  EXPECT_EQ(gdi_.pHTPatA[0], 255 - 6);
  EXPECT_EQ(gdi_.ulAspectXY, 848u);
  EXPECT_EQ(devinfo_.cxDither, 16);
  // A4 at 600 dpi fits the printable-area limit: the no-journal cap 0x2000 is added.
  EXPECT_EQ(devinfo_.flGraphicsCaps, 0x70008430u | 0x2000u);
  // The whole page is one band: not a banding surface.
  EXPECT_EQ(pdev_->noBanding, 1u);
  EXPECT_FALSE(platform::IsBandingSurface(hsurf_));
  EXPECT_EQ(platform::SurfaceHooks(hsurf_), static_cast<FLONG>(DEVICE_SURFACE_HOOKS));
  EXPECT_EQ(pdev_->bandBufW, static_cast<DWORD>(pdev_->curPaper.XPhys));
  // Band rows are padded to whole 32-bit words.
  EXPECT_EQ(pdev_->bandStride % 4, 0u);
  EXPECT_EQ(pdev_->surfaceKind, 0x01010011u);
}

TEST_F(DdiDeviceTest, LandscapeBandsVerticallyWithARotationBuffer) {
  dm_.dm.dmOrientation = DMORIENT_LANDSCAPE;
  ASSERT_NE(Enable(), nullptr);
  EXPECT_EQ(pdev_->surfaceKind, 0x01010022u);
  EXPECT_NE(pdev_->rotateBuf, nullptr);
  EXPECT_TRUE(platform::IsBandingSurface(hsurf_));
  EXPECT_GT(gdi_.ulHorzRes, gdi_.ulVertRes);
  // In landscape the device reports a wider than tall page, keeps a rotation buffer and bands the
  // surface. The buffer size hInJBIGBuf is a multiple of 8.
  EXPECT_EQ(pdev_->hInJBIGBuf % 8, 0u);
}

TEST_F(DdiDeviceTest, ImageScaleAboveHundredForcesBanding) {
  dm_.priv.ImageScale = 150;
  ASSERT_NE(Enable(), nullptr);
  EXPECT_EQ(pdev_->noBanding, 0u);
  EXPECT_TRUE(platform::IsBandingSurface(hsurf_));
}

TEST_F(DdiDeviceTest, GdiInfoCopyIsBoundedBySize) {
  std::vector<BYTE> big(400, 0xAB);
  // Each enable needs its own engine device; Disable releases the previous one before the second
  // call.
  hdev_ = platform::CreateEngineDevice(&ded_);
  std::u16string name = u"MFP";
  auto dh = DrvEnablePDEV(&dm_.dm, nullptr, 0, nullptr, static_cast<ULONG>(big.size()),
                          reinterpret_cast<ULONG*>(big.data()), sizeof devinfo_, &devinfo_, hdev_,
                          name.data(), printer_);
  pdev_ = reinterpret_cast<DrvPDEV*>(dh);
  ASSERT_NE(pdev_, nullptr);
  // With a 400-byte buffer, nothing past sizeof(GDIINFO) may be written.
  for (size_t i = sizeof(GDIINFO); i < big.size(); ++i) ASSERT_EQ(big[i], 0xAB) << i;
  Disable();
  BYTE small[8];
  std::memset(small, 0xCD, sizeof small);
  std::vector<BYTE> guard(sizeof(GDIINFO), 0xEE);
  std::memcpy(guard.data(), small, sizeof small);
  hdev_ = platform::CreateEngineDevice(&ded_);
  dh = DrvEnablePDEV(&dm_.dm, nullptr, 0, nullptr, 8, reinterpret_cast<ULONG*>(guard.data()),
                     sizeof devinfo_, &devinfo_, hdev_, name.data(), printer_);
  pdev_ = reinterpret_cast<DrvPDEV*>(dh);
  ASSERT_NE(pdev_, nullptr);
  // The buffer is declared as 8 bytes inside a GDIINFO-sized guard, so guard[8] staying 0xEE shows
  // the copy stopped at 8 bytes.
  EXPECT_EQ(guard[8], 0xEE);
}

// A settings record whose header cannot be right is read no further than its header: the
// device state keeps the defaults, as with no record at all; one of another layout merges. Each
// record ends where an unreadable page begins, so a read past it faults at once.
TEST_F(DdiDeviceTest, DamagedRecordLeavesTheDefaults) {
  // Enables from the given record, or from none when it is null, keeps a copy of the resulting
  // device settings, and disables again. This lets each case be compared with the defaults byte
  // for byte.
  auto enable = [&](DEVMODEW* record) {
    hdev_ = platform::CreateEngineDevice(&ded_);
    std::u16string name = u"MFP";
    pdev_ = reinterpret_cast<DrvPDEV*>(
        DrvEnablePDEV(record, nullptr, 0, nullptr, sizeof gdi_, reinterpret_cast<ULONG*>(&gdi_),
                      sizeof devinfo_, &devinfo_, hdev_, name.data(), printer_));
    EXPECT_NE(pdev_, nullptr);
    PrinterDevMode taken{};
    if (pdev_) taken = pdev_->devmode;
    Disable();
    return taken;
  };
  const PrinterDevMode defaults = enable(nullptr);
  dm_.dm.dmOrientation = DMORIENT_LANDSCAPE;
  dm_.dm.dmPaperSize = DMPAPER_LETTER;
  dm_.priv.NUp = 4;
  // The landscape, Letter and 4-up settings must change the result, otherwise the comparisons
  // below against the defaults would prove nothing.
  const PrinterDevMode merged = enable(&dm_.dm);
  ASSERT_NE(std::memcmp(&merged, &defaults, sizeof defaults), 0) << "a good record is merged";
  struct {
    WORD size, extra;
  } headers[] = {{0xFFFF, kPrivateDevModeSize}, {300, 0}, {40, 0}};
  for (const auto& h : headers) {
    SCOPED_TRACE(testing::Message() << h.size << " + " << h.extra);
    PrinterDevMode header = dm_;
    header.dm.dmSize = h.size;
    header.dm.dmDriverExtra = h.extra;
    // The 220 bytes end where an unreadable page begins, so reading past the record faults instead
    // of passing silently.
    FencedBytes record(220);
    record.Fill(&header, 220);
    const PrinterDevMode taken = enable(record.As<DEVMODEW>());
    EXPECT_EQ(std::memcmp(&taken, &defaults, sizeof defaults), 0);
  }

  // A public part of another size, or a private part of another driver or larger than ours:
  // the public fields merge, the private part is skipped, and no more of it is read than ours
  // holds.
  struct {
    WORD size, extra;
    size_t bytes;
  } others[] = {{156, 0, 156},
                {220, 2000, 220 + 2000},
                {220, 0xFFFF, 220 + kPrivateDevModeSize},
                {220, kPrivateDevModeSize + 270, 220 + kPrivateDevModeSize}};
  for (const auto& o : others) {
    SCOPED_TRACE(testing::Message() << o.size << " + " << o.extra);
    std::vector<BYTE> bytes(o.bytes, 0xEE);
    PrinterDevMode header = dm_;
    header.dm.dmSize = o.size;
    header.dm.dmDriverExtra = o.extra;
    // Only the claimed public size comes from the real settings; the rest stays 0xEE.
    std::memcpy(bytes.data(), &header, o.size);
    FencedBytes record(o.bytes);
    record.Fill(bytes.data(), o.bytes);
    const PrinterDevMode taken = enable(record.As<DEVMODEW>());
    EXPECT_EQ(taken.dm.dmOrientation, DMORIENT_LANDSCAPE);
    EXPECT_EQ(taken.dm.dmPaperSize, DMPAPER_LETTER);
    // NUp stays at 1 because the private part was skipped, while orientation and paper size came
    // through.
    EXPECT_EQ(taken.priv.NUp, 1);
  }
}

// A throw in DrvEnablePDEV after the device state was made gives it back: to the heap (the
// sanitizer build's leak check judges that), or, for the stress-test tool, to the cache, whose
// slot the thread would otherwise keep with the failed state in it.
TEST_F(DdiDeviceTest, ThrowAfterTheDeviceStateIsMadeGivesItBack) {
  std::u16string name = u"MFP";
  auto enable = [&] {
    hdev_ = platform::CreateEngineDevice(&ded_);
    return DrvEnablePDEV(&dm_.dm, nullptr, 0, nullptr, sizeof gdi_, reinterpret_cast<ULONG*>(&gdi_),
                         sizeof devinfo_, &devinfo_, hdev_, name.data(), printer_);
  };
  auto deleteDevice = [&] {
    platform::DeleteEngineDevice(hdev_);
    hdev_ = nullptr;
  };
  // Runs DrvEnablePDEV with a throw injected at point 0 of that name, then cleans up with
  // deleteDevice.
  export_fault::ExpectThrowAtPointGivesBack("rq77.DrvEnablePDEV", 0, enable, deleteDevice);

  // This version and process name select the stress-tool path, where DrvEnablePDEV takes its state
  // from the per-thread cache.
  platform::SetWindowsVersion(6, 1, 7601, VER_PLATFORM_WIN32_NT);
  platform::SetProcessImageName("C:\\Tools\\PrintDrvStress.exe");
  export_fault::ExpectThrowAtPointGivesBack("rq77.DrvEnablePDEV", 0, enable, [&] {
    deleteDevice();
    DrvPDEV* slot = Enable_GetCachedMem();  // this thread's slot, if it kept one
    ASSERT_NE(slot, nullptr);
    // A null printer handle in the thread's slot shows the slot was emptied after the throw
    // instead of keeping the failed state.
    EXPECT_EQ(slot->hPrinter, nullptr) << "the failed state stayed in the thread's slot";
    Enable_FeedbackCachedMem(slot);
  });
  // The cache still hands out a whole state.
  pdev_ = reinterpret_cast<DrvPDEV*>(enable());
  ASSERT_NE(pdev_, nullptr);
  EXPECT_EQ(pdev_->hPrinter, printer_);
  Disable();
  // Clears the process name and special-app mode, so later tests do not draw from the cache.
  platform::SetProcessImageName(std::string());
  Enable_SetSpecialApp(0);
}

TEST(DdiBands, BandCountAndLastBand) {
  struct Row {
    LONG length;
    DWORD step, count, last;
  };
  // 10000 rows in 4000-row bands make 3 bands, the last 2000 rows tall. 8000 rows make 2 bands,
  // and the last is a full 4000, not 0. A 1-row page makes one band of 1 row.
  for (const Row& r : {Row{10000, 4000, 3, 2000}, Row{8000, 4000, 2, 4000}, Row{1, 4000, 1, 1}}) {
    DrvPDEV pdev;
    pdev.surfaceKind = SURFACE_1BPP_PAGE | SURFACE_HORIZONTAL_BANDS | SURFACE_PORTRAIT;
    pdev.curPaper.YPhys = r.length;
    pdev.bandBufH = r.step;
    Band_CalcBandCount(&pdev);
    EXPECT_EQ(pdev.bandCount, r.count) << r.length;
    EXPECT_EQ(pdev.lastBandExtent, r.last) << r.length;
  }
}

TEST(DdiBands, BandOriginsWalkThePageAndEnd) {
  DrvPDEV pdev;
  pdev.surfaceKind = SURFACE_1BPP_PAGE | SURFACE_HORIZONTAL_BANDS | SURFACE_PORTRAIT;
  pdev.curPaper.XPhys = 100;
  pdev.curPaper.YPhys = 10000;
  pdev.bandBufW = 100;
  pdev.bandBufH = 4000;
  Band_CalcBandCount(&pdev);
  POINTL o;
  // Each call moves to the next band origin: 0, 4000, 8000. On the third band the height is cut to
  // the 2000 rows left.
  Band_UpdateBandCoord(&pdev, &o, SURFACE_HORIZONTAL_BANDS);
  EXPECT_EQ(o.y, 0);
  Band_UpdateBandCoord(&pdev, &o, SURFACE_HORIZONTAL_BANDS);
  EXPECT_EQ(o.y, 4000);
  Band_UpdateBandCoord(&pdev, &o, SURFACE_HORIZONTAL_BANDS);
  EXPECT_EQ(o.y, 8000);
  EXPECT_EQ(pdev.nextBandSz.cy, 2000);
  // After the last band the origin is -1, -1 and the index goes back to 0, ready for the next
  // page.
  Band_UpdateBandCoord(&pdev, &o, SURFACE_HORIZONTAL_BANDS);
  EXPECT_EQ(o.x, -1);
  EXPECT_EQ(o.y, -1);
  EXPECT_EQ(pdev.bandIndex, 0u);
}

TEST(DdiBands, TwoUpPaperSize) {
  DWORD w = 0, h = 0;
  Calc2UpPaperSize(1000, 1200, &w, &h);  // H^2 < 2 W^2
  // For 1000 × 1200 both sides are scaled by 0.6 (1000 → 600, 1200 → 720). For 1000 × 3000 the
  // height becomes 1000 and the width 1000 / 3, truncated to 333.
  EXPECT_EQ(w, 600u);
  EXPECT_EQ(h, 720u);
  Calc2UpPaperSize(1000, 3000, &w, &h);
  EXPECT_EQ(h, 1000u);
  EXPECT_EQ(w, 333u);
  EXPECT_TRUE(IsValidNupValue(9));
  EXPECT_FALSE(IsValidNupValue(2));
}

TEST_F(DdiDeviceTest, Escapes) {
  ASSERT_NE(Enable(), nullptr);
  DWORD code = SAVE_HDC_ESCAPE;
  EXPECT_EQ(DrvEscape(pso_, QUERYESCAPESUPPORT, 4, &code, 0, nullptr), 0u);
  code = SETCOPYCOUNT;
  EXPECT_EQ(DrvEscape(pso_, QUERYESCAPESUPPORT, 4, &code, 0, nullptr), 1u);
  DWORD count = 250;
  BYTE out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  // 250 copies are clamped to 99. Only the 2 output bytes offered are written (99, 0); out[2]
  // keeps 0xAA.
  EXPECT_EQ(DrvEscape(pso_, SETCOPYCOUNT, 4, &count, 2, out), 1u);
  EXPECT_EQ(pdev_->cCopies, 99u);
  EXPECT_EQ(out[0], 99);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 0xAA);
  count = 0;
  EXPECT_EQ(DrvEscape(pso_, SETCOPYCOUNT, 4, &count, 0, nullptr), 0u);
  BYTE pass[10] = {9, 0};
  // The leading WORD count of 9 needs 11 bytes, but only 10 are given, so the call fails with
  // ERROR_INVALID_DATA. A 2-byte input holding just the count fails with ERROR_INVALID_PARAMETER
  // instead.
  EXPECT_EQ(DrvEscape(pso_, PASSTHROUGH, sizeof pass, pass, 0, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_EQ(DrvEscape(pso_, PASSTHROUGH, 2, pass, 0, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(DrvEscape(pso_, 4711, 0, nullptr, 0, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  // The application's device context is kept as a handle value, never read through.
  std::uint64_t hdc = 0x1234;
  EXPECT_EQ(DrvEscape(pso_, SAVE_HDC_ESCAPE, 8, &hdc, 0, nullptr), 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pdev_->hdcApp), 0x1234u);
}

TEST_F(DdiDeviceTest, PassthroughWritesToThePrinter) {
  ASSERT_NE(Enable(), nullptr);
  DOC_INFO_1W info{nullptr, nullptr, nullptr};
  ASSERT_NE(StartDocPrinterW(printer_, 1, reinterpret_cast<LPBYTE>(&info)), 0u);
  BYTE pass[10] = {8, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  // With a document started at the spooler, a count of 8 writes the 8 data bytes and answers 8.
  EXPECT_EQ(DrvEscape(pso_, PASSTHROUGH, sizeof pass, pass, 0, nullptr), 8u);
  AbortPrinter(printer_);
}

TEST_F(DdiDeviceTest, InvalidDeviceStateAndAbortFailEveryHook) {
  ASSERT_NE(Enable(), nullptr);
  SURFOBJ fake = *pso_;
  DrvPDEV other;
  // A wrong begin tag fails the hook with ERROR_INVALID_HANDLE. A right tag with a size of 12
  // fails too, as does a null surface.
  other.beginTag = 0x12345678;
  fake.dhpdev = reinterpret_cast<DHPDEV>(&other);
  SetLastError(0);
  EXPECT_FALSE(DrvStartPage(&fake));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  other.beginTag = PDEV_BEGIN_TAG;
  other.size = 12;
  EXPECT_FALSE(DrvStartPage(&fake));
  EXPECT_FALSE(DrvEndDoc(nullptr, 0));

  // While the engine reports an abort, StartPage fails without setting a last error and marks the
  // device state as aborted.
  platform::SetEngineAbort(hdev_, true);
  SetLastError(0);
  EXPECT_FALSE(DrvStartPage(pso_));
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_NE(pdev_->flags & PDEV_ABORTED, 0u);
  platform::SetEngineAbort(hdev_, false);
}

// A write the spooler refuses stops the job: the hook fails instead of answering TRUE.
TEST_F(DdiDeviceTest, RefusedWriteFailsTheHook) {
  ASSERT_NE(Enable(), nullptr);
  // No document at the spooler: every write is refused.
  ASSERT_TRUE(DrvStartDoc(pso_, nullptr, 1));
  EXPECT_FALSE(DrvStartPage(pso_));
  DrvEndDoc(pso_, 1);
}

TEST_F(DdiDeviceTest, StrokeWithoutBrushOriginStillDraws) {
  dm_.dm.dmOrientation = DMORIENT_LANDSCAPE;  // a banded surface
  ASSERT_NE(Enable(), nullptr);
  ASSERT_EQ(pdev_->noBanding, 0u);
  Band_CalcBandCount(pdev_);
  platform::PathBuilder line;
  // Path points are 28.4 fixed point, so the shift by 4 gives the pixel line from (10, 20) to
  // (200, 20).
  line.MoveTo(10 << 4, 20 << 4);
  line.LineTo(200 << 4, 20 << 4);
  PATHOBJ* ppo = line.Create();
  BRUSHOBJ* black = platform::CreateSolidBrush(0);
  LINEATTRS la = {};
  la.elWidth.l = 1;
  EXPECT_TRUE(DrvStrokePath(pso_, ppo, nullptr, nullptr, black, nullptr, &la,
                            R2_COPYPEN | (R2_COPYPEN << 8)));
  const BYTE* row = pdev_->pBandBufMem + 20 * pdev_->bandStride;
  // Byte 12 of row 20 holds pixels 96..103, all of which lie on the line, so the whole byte is 0.
  EXPECT_EQ(row[100 / 8], 0x00);  // black in the band (white is 1)
  platform::DeleteBrush(black);
  EngDeletePath(ppo);
}

TEST_F(DdiDeviceTest, StrokeClipEqualToThePathBoundsIsWidened) {
  ASSERT_NE(Enable(), nullptr);
  Band_CalcBandCount(pdev_);
  platform::PathBuilder box;
  box.Rect(10, 10, 50, 40);
  PATHOBJ* ppo = box.Create();
  CLIPOBJ* clip = EngCreateClip();
  RECTL r = {10, 10, 50, 40};
  platform::SetClipRects(clip, &r, 1);
  BRUSHOBJ* black = platform::CreateSolidBrush(0);
  LINEATTRS la = {};
  la.elWidth.l = 1;
  POINTL org = {0, 0};
  EXPECT_TRUE(
      DrvStrokePath(pso_, ppo, clip, nullptr, black, &org, &la, R2_COPYPEN | (R2_COPYPEN << 8)));
  // True for black, the inverse of White, read straight from the band buffer.
  auto dot = [&](LONG x, LONG y) {
    return !((pdev_->pBandBufMem[y * pdev_->bandStride + x / 8] >> (7 - x % 8)) & 1);
  };
  // The clip's right and bottom are exclusive, so the path's edges at x = 50 and y = 40 would fall
  // outside it unwidened. Both are drawn, while x = 51 is not.
  EXPECT_TRUE(dot(50, 25));  // the right edge, outside the original clip
  EXPECT_TRUE(dot(30, 40));  // the bottom edge
  EXPECT_FALSE(dot(51, 25));
  platform::DeleteBrush(black);
  EngDeleteClip(clip);
  EngDeletePath(ppo);
}

// The stress-test tool's device states come from a cache of 32 slots, one per thread.
TEST_F(DdiDeviceTest, StressToolCacheHasAThreadSlotEach) {
  Enable_SetSpecialApp(9);
  DrvPDEV* first = Enable_GetCachedMem();
  ASSERT_NE(first, nullptr);
  // The main thread already holds one slot, so only 31 of the 32 threads below can get one.
  EXPECT_EQ(Enable_GetCachedMem(), first);  // the same thread reuses its slot
  std::vector<DrvPDEV*> got(32, nullptr);
  std::vector<std::thread> threads;
  std::latch claimed(32);  // every thread lives until all have claimed
  for (int i = 0; i < 32; ++i)
    threads.emplace_back([&got, &claimed, i] {
      got[i] = Enable_GetCachedMem();
      claimed.arrive_and_wait();
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(std::count(got.begin(), got.end(), nullptr), 1);  // the 33rd thread gets none
  for (DrvPDEV* p : got)
    if (p) Enable_FeedbackCachedMem(p);
  Enable_FeedbackCachedMem(first);
  // Once every slot is given back, a slot can be had again.
  EXPECT_NE(Enable_GetCachedMem(), nullptr);
  Enable_SetSpecialApp(0);
}

// A reset in the middle of a document carries the job into the new device state.
TEST_F(DdiDeviceTest, ResetCarriesTheRunningJob) {
  ASSERT_NE(Enable(), nullptr);
  ASSERT_TRUE(DrvStartDoc(pso_, nullptr, 1));
  pdev_->epPageCount = 3;
  pdev_->pageNumber = 3;
  pdev_->hdcApp = reinterpret_cast<HDC>(std::uintptr_t{0x77});
  HGLOBAL buffer = pdev_->outcmdBufHdl;
  ASSERT_NE(buffer, nullptr);
  std::u16string name = u"MFP";
  GDIINFO gdi;
  DEVINFO devinfo;
  auto fresh = reinterpret_cast<DrvPDEV*>(
      DrvEnablePDEV(&dm_.dm, nullptr, 0, nullptr, sizeof gdi, reinterpret_cast<ULONG*>(&gdi),
                    sizeof devinfo, &devinfo, hdev_, name.data(), printer_));
  ASSERT_NE(fresh, nullptr);
  // The reset moves the output buffer to the new state and clears it in the old one, so only the
  // new state holds it. The page counters, the document flag and the application's device context
  // carry over.
  EXPECT_TRUE(DrvResetPDEV(reinterpret_cast<DHPDEV>(pdev_), reinterpret_cast<DHPDEV>(fresh)));
  EXPECT_NE(fresh->flags & PDEV_DOC_STARTED, 0u);
  EXPECT_EQ(fresh->outcmdBufHdl, buffer);
  EXPECT_EQ(pdev_->outcmdBufHdl, nullptr);
  EXPECT_EQ(fresh->epPageCount, 3u);
  EXPECT_EQ(fresh->pageNumber, 3u);
  EXPECT_EQ(fresh->hdcApp, pdev_->hdcApp);
  // The new state is disabled here; the fixture still disables the old one.
  DrvDisablePDEV(reinterpret_cast<DHPDEV>(fresh));
}

// Device information by resolution, density and toner save.
TEST(DdiDeviceInfo, ResolutionDensityAndHalftone) {
  struct Row {
    LONG dpi, density, tonerSave;
    ULONG logical, aspect, gamma, patternSize, dither;
  };
  // Gamma depends on resolution, density and toner save: at 600 dpi, toner save lowers it from
  // 25000 to 5000. At 1200 dpi the logical resolution is 1200 but the aspect is 600.
  const Row rows[] = {
      {300, 1, 0, 300, 300, 5000, HT_PATSIZE_6x6_M, 6},
      {360, 9, 0, 360, 360, 12000, HT_PATSIZE_8x8_M, 8},
      {600, 7, 0, 600, 600, 25000, HT_PATSIZE_USER, 16},
      {600, 7, 1, 600, 600, 5000, HT_PATSIZE_USER, 16},
      {1200, 2, 0, 1200, 600, 13200, HT_PATSIZE_USER, 32},
      {1200, 3, 1, 1200, 600, 9600, HT_PATSIZE_USER, 32},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.dpi * 100 + r.density * 10 + r.tonerSave);
    DrvPDEV pdev;
    pdev.dpi = r.dpi;
    pdev.density = r.density;
    pdev.tonerSave = r.tonerSave;
    pdev.scratchPaper.XPhys = 4800;
    pdev.scratchPaper.YPhys = 6400;
    GDIINFO g;
    FillGdiInfo(&pdev, sizeof g, &g);
    EXPECT_EQ(g.ulLogPixelsX, r.logical);
    EXPECT_EQ(g.ulAspectX, r.aspect);
    EXPECT_EQ(g.ulAspectXY, r.aspect * 1414 / 1000);
    EXPECT_EQ(g.ciDevice.RedGamma, static_cast<LONG>(r.gamma));
    EXPECT_EQ(g.ulHTPatternSize, r.patternSize);
    // The horizontal size in millimetres is 4800 pixels × 25.4 / dpi, truncated; at 600 dpi that
    // is 203.2, giving 203.
    EXPECT_EQ(g.ulHorzSize, static_cast<ULONG>(4800 * 25.4 / r.logical));
    DEVINFO d;
    ASSERT_TRUE(FillPsDevInfo(&pdev, sizeof d, &d));
    EXPECT_EQ(d.cxDither, r.dither);
    // FillPsDevInfo leaves a palette in pdev.hpal, which the test deletes.
    EngDeletePalette(pdev.hpal);
  }
}

TEST(DdiDeviceInfo, LandscapeSwapsAndTurnsTheFinePattern) {
  DrvPDEV pdev;
  pdev.dpi = 1200;
  pdev.scratchPaper.XPhys = 4800;
  pdev.scratchPaper.YPhys = 6400;
  pdev.scratchPaper.xMargin = 10;
  pdev.scratchPaper.yMargin = 20;
  GDIINFO portrait, landscape;
  FillGdiInfo(&pdev, sizeof portrait, &portrait);
  std::vector<BYTE> upright(pdev.htPattern, pdev.htPattern + 32 * 32);
  pdev.orientation = DMORIENT_LANDSCAPE;
  FillGdiInfo(&pdev, sizeof landscape, &landscape);
  EXPECT_EQ(landscape.ulHorzRes, 6400u);
  EXPECT_EQ(landscape.ulVertRes, 4800u);
  // The offset x takes the portrait y margin (20), and the resolutions and aspects swap.
  EXPECT_EQ(landscape.ptlPhysOffset.x, 20);
  EXPECT_EQ(landscape.ulAspectX, portrait.ulAspectY);
  for (int i = 0; i < 32; ++i)
    for (int j = 0; j < 32; ++j)
      ASSERT_EQ(pdev.htPattern[i * 32 + j], upright[(31 - j) * 32 + i]) << i << ", " << j;
}

// The modules' exports and every entry of their hook table, as the engine calls them: a throw
// inside answers the entry's failure value with the last error set.
TEST(DdiEntry, ThrowInsideAnEntryAnswersItsFailureValue) {
  for (const char* path : {MFP_RQ77M0DR, MFP_RQ77M1DR}) {
    SCOPED_TRACE(path);
    HMODULE module = LoadLibraryA(path);
    ASSERT_NE(module, nullptr);
    auto proc = [&](const char* name) {
      return reinterpret_cast<void*>(GetProcAddress(module, name));
    };
    DRVENABLEDATA ded = {};
    auto enable = reinterpret_cast<decltype(&DrvEnableDriver)>(proc("DrvEnableDriver"));
    ASSERT_NE(enable, nullptr);
    ASSERT_TRUE(enable(0x30000, sizeof ded, &ded));
    // Looks up a hook by its engine index in the table DrvEnableDriver returned, or gives null
    // when that index is absent.
    auto hook = [&](ULONG index) -> const void* {
      for (ULONG i = 0; i < ded.c; ++i)
        if (ded.pdrvfn[i].iFunc == index) return reinterpret_cast<const void*>(ded.pdrvfn[i].pfn);
      return nullptr;
    };
// Pairs each hook's name and prototype with the table entry under its INDEX_ constant, plus the
// value the entry must answer after a throw.
#define HOOK(name, failure) EXPORT_FAULT_ENTRY(#name, name, hook(INDEX_##name), failure)
    // DrvGetGlyphMode answers FO_GLYPHBITS on failure instead of FALSE. kzCreateOverlayBMP answers
    // KZ_ERR_ALLOC.
    export_fault::ExpectFailureAnswers({
        EXPORT_FAULT_ENTRY("DrvQueryDriverInfo", DrvQueryDriverInfo, proc("DrvQueryDriverInfo"),
                           FALSE),
        EXPORT_FAULT_ENTRY("DrvEnableDriver", DrvEnableDriver, proc("DrvEnableDriver"), FALSE),
        EXPORT_FAULT_ENTRY("DrvDisableDriver", DrvDisableDriver, proc("DrvDisableDriver"), 0),
        HOOK(DrvEnablePDEV, 0),
        HOOK(DrvResetPDEV, FALSE),
        HOOK(DrvCompletePDEV, 0),
        HOOK(DrvDisablePDEV, 0),
        HOOK(DrvEnableSurface, 0),
        HOOK(DrvDisableSurface, 0),
        HOOK(DrvLineTo, FALSE),
        HOOK(DrvStrokePath, FALSE),
        HOOK(DrvStrokeAndFillPath, FALSE),
        HOOK(DrvFillPath, FALSE),
        HOOK(DrvRealizeBrush, FALSE),
        HOOK(DrvBitBlt, FALSE),
        HOOK(DrvStretchBlt, FALSE),
        HOOK(DrvCopyBits, FALSE),
        HOOK(DrvPlgBlt, FALSE),
        HOOK(DrvAlphaBlend, FALSE),
        HOOK(DrvGradientFill, FALSE),
        HOOK(DrvTransparentBlt, FALSE),
        HOOK(DrvPaint, FALSE),
        HOOK(DrvGetGlyphMode, FO_GLYPHBITS),
        HOOK(DrvTextOut, FALSE),
        HOOK(DrvSendPage, FALSE),
        HOOK(DrvStartPage, FALSE),
        HOOK(DrvStartDoc, FALSE),
        HOOK(DrvEndDoc, FALSE),
        HOOK(DrvStartBanding, FALSE),
        HOOK(DrvNextBand, FALSE),
        HOOK(DrvQueryPerBandInfo, FALSE),
        HOOK(DrvEscape, 0),
        EXPORT_FAULT_ENTRY("kzGetPathName", kzGetPathName, proc("kzGetPathName"), 0),
        EXPORT_FAULT_ENTRY("kzCreateOverlayBMP", kzCreateOverlayBMP, proc("kzCreateOverlayBMP"),
                           KZ_ERR_ALLOC),
    });
#undef HOOK
  }
}

}  // namespace
