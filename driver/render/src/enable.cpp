// Driver entry, hook table and the device state: making it from the printer-settings
// record, checking it on every call, and the per-thread cache for the stress-test tool.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "drvcommon/debug.h"
#include "drvcommon/paths.h"
#include "drvcommon/tables.h"
#include "platform/export_guard.h"
#include "render/ddi.h"
#include "render/special_app.h"
#include "render/spool.h"
#include "render/stream.h"
#include "win/base.h"

namespace {

// Holds the application type most recently found by DrvEnablePDEV. All threads share it, so a
// reader may see the value another thread's enable stored.
std::atomic<int> g_specialApp{0};
// Stored by DrvEnableDriver and never below 128.
std::atomic<int> g_osVersionCode{0};

// The device-state cache of the stress-test tool. Every thread of a process may enable and
// disable the driver (a print host does so for each job): the first DrvEnableDriver makes the
// cache and the DrvDisableDriver that balances the last one frees it, both under the lock, so
// that a device state of one thread's job never outlives the cache another thread frees.
constexpr int kCacheSlots = 32;
// Guards g_driverEnables and the making and freeing of the cache.
std::mutex g_cacheLock;
int g_driverEnables = 0;  // under g_cacheLock
// Points to an array of kCacheSlots device-state records, or is null while no cache exists.
std::atomic<DrvPDEV*> g_cache{nullptr};
// Holds the id of the thread that owns each cache slot; 0 marks a free slot.
std::atomic<DWORD> g_cacheOwner[kCacheSlots];

// Casts a driver function to the table's PFN type by way of void*.
template <class F>
PFN Fn(F* fn) {
  return reinterpret_cast<PFN>(reinterpret_cast<void*>(fn));
}

// This is the hook table that DrvEnableDriver hands to the engine. Its length must equal
// DDI_HOOK_COUNT, the entry count reported there.
const DRVFN kHooks[DDI_HOOK_COUNT] = {
    {INDEX_DrvDisableDriver, Fn(DrvDisableDriver)},
    {INDEX_DrvEnablePDEV, Fn(DrvEnablePDEV)},
    {INDEX_DrvResetPDEV, Fn(DrvResetPDEV)},
    {INDEX_DrvCompletePDEV, Fn(DrvCompletePDEV)},
    {INDEX_DrvDisablePDEV, Fn(DrvDisablePDEV)},
    {INDEX_DrvEnableSurface, Fn(DrvEnableSurface)},
    {INDEX_DrvDisableSurface, Fn(DrvDisableSurface)},
    {INDEX_DrvLineTo, Fn(DrvLineTo)},
    {INDEX_DrvStrokePath, Fn(DrvStrokePath)},
    {INDEX_DrvStrokeAndFillPath, Fn(DrvStrokeAndFillPath)},
    {INDEX_DrvFillPath, Fn(DrvFillPath)},
    {INDEX_DrvRealizeBrush, Fn(DrvRealizeBrush)},
    {INDEX_DrvDitherColor, Fn(DrvDitherColor)},
    {INDEX_DrvBitBlt, Fn(DrvBitBlt)},
    {INDEX_DrvStretchBlt, Fn(DrvStretchBlt)},
    {INDEX_DrvCopyBits, Fn(DrvCopyBits)},
    {INDEX_DrvPlgBlt, Fn(DrvPlgBlt)},
    {INDEX_DrvAlphaBlend, Fn(DrvAlphaBlend)},
    {INDEX_DrvGradientFill, Fn(DrvGradientFill)},
    {INDEX_DrvTransparentBlt, Fn(DrvTransparentBlt)},
    {INDEX_DrvPaint, Fn(DrvPaint)},
    {INDEX_DrvGetGlyphMode, Fn(DrvGetGlyphMode)},
    {INDEX_DrvTextOut, Fn(DrvTextOut)},
    {INDEX_DrvSendPage, Fn(DrvSendPage)},
    {INDEX_DrvStartPage, Fn(DrvStartPage)},
    {INDEX_DrvStartDoc, Fn(DrvStartDoc)},
    {INDEX_DrvEndDoc, Fn(DrvEndDoc)},
    {INDEX_DrvStartBanding, Fn(DrvStartBanding)},
    {INDEX_DrvNextBand, Fn(DrvNextBand)},
    {INDEX_DrvQueryPerBandInfo, Fn(DrvQueryPerBandInfo)},
    {INDEX_DrvEscape, Fn(DrvEscape)},
};

// Runs the destructor and then constructs a default record in the same storage, so a cache slot
// starts over without giving its memory back.
void ResetRecord(DrvPDEV* pdev) {
  pdev->~DrvPDEV();
  new (pdev) DrvPDEV();
}

// Frees what a device state holds and gives the state back (to the heap or the cache).
void FreePdev(DrvPDEV* pdev) {
  // The palette handle is nulled after deletion so that a second free does not delete it again.
  if (pdev->hpal) EngDeletePalette(pdev->hpal);
  pdev->hpal = nullptr;
  BMP_EndPage(&pdev->dump);
  std::free(pdev->clipList);
  pdev->clipList = nullptr;
  Sp_FreeSpoolFileRes(pdev);
  NUP_FreeAllocatedResource(pdev);
  Prnt_FreeOutputBuffer(pdev);
  // This call must come last: it resets or deletes the record, so nothing may touch pdev
  // afterwards.
  Enable_FeedbackCachedMem(pdev);
}

DrvPDEV* GetCachedMem(int appType);
void FillDevData(DrvPDEV* pdev, const DEVMODEW* pdm, LPCWSTR deviceName, int appType);

}  // namespace

int Enable_GetSpecialApp() {
  return g_specialApp.load();
}
void Enable_SetSpecialApp(int type) {
  g_specialApp.store(type);
}

// Answers only the user-mode query, by writing the DWORD 1. The needed size is reported before the
// buffer is checked, so a caller with a missing or too-small buffer still learns it.
extern "C" BOOL DrvQueryDriverInfo(DWORD dwMode, PVOID pBuffer, DWORD cbBuf, PDWORD pcbNeeded) {
  return platform::Guarded<BOOL>(FALSE, [&]() -> BOOL {
    if (dwMode != DRVQUERY_USERMODE) {
      Dbg_Printf(1, "Unknown dwMode in DrvQueryDriverInfo: %u", dwMode);
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (pcbNeeded) *pcbNeeded = sizeof(DWORD);
    if (!pBuffer || cbBuf < sizeof(DWORD)) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    const DWORD one = 1;
    std::memcpy(pBuffer, &one, sizeof one);
    return TRUE;
  });
}

extern "C" BOOL DrvEnableDriver(ULONG iEngineVersion, ULONG cj, DRVENABLEDATA* pded) {
  return platform::Guarded<BOOL>(FALSE, [&]() -> BOOL {
    // An older engine is refused with ERROR_BAD_DRIVER_LEVEL before anything is filled in.
    if (iEngineVersion < DDI_DRIVER_VERSION_NT4) {
      Dbg_Printf(1, "DrvEnableDriver: EARLIER VERSION: EngineVersion(%08x) < Request(%08x)",
                 iEngineVersion, static_cast<ULONG>(DDI_DRIVER_VERSION_NT4));
      SetLastError(ERROR_BAD_DRIVER_LEVEL);
      return FALSE;
    }
    if (cj < sizeof(DRVENABLEDATA) || !pded) {
      Dbg_Printf(1, "DrvEnableDriver: cb=%u, should be %u", cj,
                 static_cast<ULONG>(sizeof(DRVENABLEDATA)));
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // These fields are filled in only after both the version check and the size check pass.
    pded->iDriverVersion = DDI_DRIVER_VERSION_NT4;
    pded->c = DDI_HOOK_COUNT;
    pded->pdrvfn = const_cast<DRVFN*>(kHooks);
    ResetMetricCountry();
    int osCode = GetOSVersionCode();
    // A code below 128 is treated as a failed lookup and raised to 128.
    if (osCode < 128) {
      Dbg_Printf(1, "Get OS Verswion Fail");
      osCode = 128;
    }
    g_osVersionCode.store(osCode);
    // Every enable is counted, and only an enable that finds no cache makes one. A failure to make
    // it is logged but the driver still enables; without a cache, GetCachedMem returns null for
    // the stress tool.
    std::lock_guard<std::mutex> hold(g_cacheLock);
    ++g_driverEnables;
    if (!g_cache.load() && !Enable_InitCachedMem()) Dbg_Printf(1, "Enable_InitCachedMem Fail");
    return TRUE;
  });
}

extern "C" VOID DrvDisableDriver() {
  platform::Guarded([&] {
    std::lock_guard<std::mutex> hold(g_cacheLock);
    // The count never drops below zero, and the cache is freed whenever the count is zero. An
    // unbalanced call at zero frees again, which deletes nothing when the cache is already null.
    if (g_driverEnables > 0) --g_driverEnables;
    if (g_driverEnables == 0) Enable_DestroyCachedMem();
  });
}

// Both under g_cacheLock.
bool Enable_InitCachedMem() {
  // A second call keeps the existing cache.
  if (g_cache.load()) return true;
  // The array new default-constructs all kCacheSlots records, and nothrow turns a failed
  // allocation into null.
  DrvPDEV* cache = new (std::nothrow) DrvPDEV[kCacheSlots];
  if (!cache) {
    Dbg_Printf(1, "Alloc cache memory fail!");
    return false;
  }
  // Every slot is marked free before the cache is published, so no stale owner id can claim a
  // record in the new cache.
  for (auto& owner : g_cacheOwner) owner.store(0);
  g_cache.store(cache);
  return true;
}

void Enable_DestroyCachedMem() {
  // The pointer is cleared before the array is deleted, so later loads see no cache; deleting a
  // null pointer does nothing.
  delete[] g_cache.exchange(nullptr);
}

// Uses the type last stored by any thread, which need not be this thread's.
DrvPDEV* Enable_GetCachedMem() {
  return GetCachedMem(Enable_GetSpecialApp());
}

namespace {

// The record for a device state of an application of type `appType`.
DrvPDEV* GetCachedMem(int appType) {
  // Other applications get a fresh heap record on every call, and Enable_FeedbackCachedMem deletes
  // it.
  if (appType != SPECIAL_APP_STRESS) {
    Dbg_Printf(3, "Got PDEV memory");
    return new (std::nothrow) DrvPDEV();
  }
  // Without a cache there is no record for the stress tool.
  DrvPDEV* const cache = g_cache.load();
  if (!cache) return nullptr;
  const DWORD me = GetCurrentThreadId();
  // A thread that already owns a slot gets that same record back, without a reset, so each thread
  // holds at most one slot.
  for (int i = 0; i < kCacheSlots; ++i) {
    if (g_cacheOwner[i].load() == me) {
      Dbg_Printf(3, "Enable_GetCachedMem::found exist memory.");
      return &cache[i];
    }
  }
  // Otherwise the first free slot is claimed by compare-and-swap, so two racing threads can't both
  // take it, and the record is reset before use. When all 32 slots are taken, the call returns
  // null.
  for (int i = 0; i < kCacheSlots; ++i) {
    DWORD expected = 0;
    if (g_cacheOwner[i].compare_exchange_strong(expected, me)) {
      ResetRecord(&cache[i]);
      Dbg_Printf(3, "Got new one cache memory at index [%d]", i);
      return &cache[i];
    }
  }
  Dbg_Printf(1, "Got cache memory fail!");
  return nullptr;
}

}  // namespace

// The address decides where the record came from. A record inside the cache array frees its slot
// and is reset; any other record is deleted as a heap record.
void Enable_FeedbackCachedMem(DrvPDEV* pdev) {
  DrvPDEV* const cache = g_cache.load();
  if (cache && pdev >= cache && pdev < cache + kCacheSlots) {
    const DWORD previous = g_cacheOwner[pdev - cache].exchange(0);
    Dbg_Printf(3, "feedback cache memory, flag = %u", previous);
    ResetRecord(pdev);
    return;
  }
  delete pdev;
}

// A lighter check than ValidatePDEV: it tests only the two tags, with no size check, no abort
// check and no error code.
bool Enable_bValidatePDEV(const DrvPDEV* pdev) {
  return pdev && pdev->beginTag == PDEV_BEGIN_TAG && pdev->endTag == PDEV_END_TAG;
}

// Checks run in a fixed order: surface, device-state pointer, begin tag, size, end tag. Each
// failure logs, sets ERROR_INVALID_HANDLE and returns null.
DrvPDEV* ValidatePDEV(SURFOBJ* pso) {
  if (!pso) {
    Dbg_Printf(1, "ValidatePDEV: Null Pso");
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto* pdev = reinterpret_cast<DrvPDEV*>(pso->dhpdev);
  if (!pdev) {
    Dbg_Printf(1, "ValidatePDEV: NULL pPDev");
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (pdev->beginTag != PDEV_BEGIN_TAG) {
    Dbg_Printf(1, "ValidatePDEV: Invalid PDEV Begin ID (%08x)", pdev->beginTag);
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (pdev->size != sizeof(DrvPDEV)) {
    Dbg_Printf(1, "ValidatePDEV: Invalid PDEV size (%u)", pdev->size);
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (pdev->endTag != PDEV_END_TAG) {
    Dbg_Printf(1, "ValidatePDEV: Invalid PDEV End ID (%08x)", pdev->endTag);
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // The surface is recorded before the abort check, so even an aborted call updates psoLast. On
  // abort the state is flagged PDEV_ABORTED and null is returned, which makes the hooks that
  // validate here return FALSE.
  pdev->psoLast = pso;
  if (EngCheckAbort(pso)) {
    pdev->flags |= PDEV_ABORTED;
    Dbg_Printf(1, "ValidatePDEV: EngCheckAbort returns TRUE");
    return nullptr;
  }
  return pdev;
}

// Uses the type last stored by any thread.
void Enable_FillDevData(DrvPDEV* pdev, const DEVMODEW* pdm, LPCWSTR deviceName) {
  FillDevData(pdev, pdm, deviceName, Enable_GetSpecialApp());
}

namespace {

// Enable_FillDevData for an application of type `appType`.
void FillDevData(DrvPDEV* pdev, const DEVMODEW* pdm, LPCWSTR deviceName, int appType) {
  Dbg_Printf(3, "Enable_FillDevData");
  // The tags and the size are what ValidatePDEV and Enable_bValidatePDEV check, so they are set
  // before anything else.
  pdev->beginTag = PDEV_BEGIN_TAG;
  pdev->endTag = PDEV_END_TAG;
  pdev->size = sizeof(DrvPDEV);
  pdev->flags = 0;

  PrinterDevMode& rec = pdev->devmode;
  // Defaults are set first and the caller's record is applied over them. A rejected record is only
  // logged, and the fill continues.
  SetDefaultDevMode(&rec, deviceName, 1);
  if (pdm && !ValidateSetDevMode(&rec, pdm, DM_RecordBytes(pdm)))
    Dbg_Printf(1, "Enable_FillDevData ::ValidateSetDevMode fail");

  pdev->surfaceKind = SURFACE_1BPP_PAGE;
  pdev->saveBmp = Dbg_GetSaveBmp();
  pdev->dump.saveBmp = pdev->saveBmp;
  pdev->compressionMode = 2;
  pdev->pageLinesDone = pdev->tailPageHeight = pdev->pageBlockIndex = 0;
  pdev->jobRasterFlag = 0;
  pdev->pageByteSum = 0;
  pdev->spoolMode = 0;
  pdev->spoolName.clear();

  // An N-up of 0 means 1 page per sheet, and an order of 0 or below means order 1.
  pdev->nup = rec.priv.NUp == 0 ? 1 : rec.priv.NUp;
  pdev->nupBorder = rec.priv.Border;
  pdev->nupOrder = rec.priv.NUpOrder <= 0 ? 1 : rec.priv.NUpOrder;
  pdev->drawToWM = 0;
  // The device state keeps the type it was enabled with.
  pdev->appType = appType;

  // WMType 0 selects the text watermark, taken only if it has a name, and clears the background
  // image. Any other value takes the background image at scale 100 and clears the text watermark.
  if (rec.priv.WMType == 0) {
    if (rec.priv.WaterMark.Name[0] != 0) {
      pdev->flags |= PDEV_TEXT_WATERMARK;
      pdev->WaterMark = rec.priv.WaterMark;
    }
    pdev->BG.name[0] = 0;
  } else {
    pdev->BG = rec.priv.BG;
    pdev->BG.scale = 100;
    pdev->WaterMark.Name[0] = 0;
  }
  // The stress tool gets no watermark and no background image; it also gets no duplex further
  // down.
  if (appType == SPECIAL_APP_STRESS) {
    pdev->flags &= ~PDEV_TEXT_WATERMARK;
    pdev->BG.name[0] = 0;
  }
  pdev->wmApplySel = static_cast<DWORD>(rec.priv.applySel);
  pdev->BG.applySel = static_cast<DWORD>(rec.priv.applySel);

#ifdef MFP_SHORT_DEVMODE
  pdev->duplexMode = 0;
#else
  pdev->duplexMode = appType == SPECIAL_APP_STRESS ? 0 : rec.priv.DuplexMode;
#endif
  pdev->epPageCount = 0;
  pdev->pageNumber = 0;

  pdev->orientation = rec.dm.dmOrientation;
  Dbg_Printf(3, "Enable_FillDevData::pdev->orientation = %d", pdev->orientation);
  // The record's scale and the private image scale together (100 for N-up pages).
  pdev->imgScale = rec.priv.ImageScale > 0 ? rec.priv.ImageScale : 100;
  pdev->imgScale = static_cast<decltype(pdev->imgScale)>(GetPdevImageScale(pdev));
  Dbg_Printf(3, "Enable_FillDevData::pdev->imgScale = %d", pdev->imgScale);
  if (pdev->imgScale > 100) pdev->flags |= PDEV_SCALE_UP;
  if (pdev->imgScale < 100) pdev->flags |= PDEV_SCALE_DOWN;

  // The copy count is the record's count capped at 99, raised to the private count if that is
  // higher, and at least 1. dmCopies 150 with Copies 3 gives 99. A negative SHORT becomes a huge
  // DWORD, which the LONG cast sees as below 1 and resets to 1.
  const SHORT dmCopies = std::min<SHORT>(rec.dm.dmCopies, 99);
  pdev->cCopies = static_cast<DWORD>(std::max<SHORT>(dmCopies, rec.priv.Copies));
  if (static_cast<LONG>(pdev->cCopies) < 1) pdev->cCopies = 1;
  Dbg_Printf(3, "Enable_FillDevData::cCopies %u", pdev->cCopies);
  pdev->dmCollate = (rec.dm.dmCollate == 1 || rec.priv.Collate == 1) ? 1 : 0;
  pdev->ReverseOrder = rec.priv.ReverseOrder;
#ifdef MFP_SHORT_DEVMODE
  const bool manualDuplex = false;
#else
  const bool manualDuplex = pdev->duplexMode == MANUAL_DUPLEX;
#endif
  // Collated multiple copies, reverse order and manual duplex each need the pages spooled first.
  if ((pdev->dmCollate == 1 && pdev->cCopies > 1) || pdev->ReverseOrder || manualDuplex) {
    pdev->spoolMode = 1;
    Dbg_Printf(3, "Enable_FillDevData collate on");
  } else {
    pdev->spoolMode = 0;
    Dbg_Printf(3, "Enable_FillDevData:: collate off");
  }

  pdev->density = rec.priv.Density;
  pdev->tonerSave = rec.priv.TonerSave;
  pdev->negativeOutput = rec.priv.Negative;

  // A tray or media type missing from its table (a negative index) falls back to entry 0.
  const int tray = LocatePaperTray(rec.dm.dmDefaultSource);
  pdev->trayCode = PaperTrayTable[tray >= 0 ? tray : 0].devCode;
  const int media = LocateMediaType(rec.dm.dmMediaType);
  pdev->mediaCode = MediaTypeTable[media >= 0 ? media : 0].devCode;
  pdev->dpi = LocateResCode(&rec.dm);

  // The paper format is worked out into scratchPaper, copied to curPaper, and then adjusted there
  // for the resolution and the N-up count.
  GetDatabaseForms(nullptr, pdev->hPrinter, &rec);
  Dbg_Printf(3, "Enable_FillDevData::paperId = %d", rec.dm.dmPaperSize);
  Lres_CalPaperFormat(&rec.dm, rec.dm.dmPaperSize, pdev->dpi, pdev->imgScale, &pdev->scratchPaper);
  pdev->curPaper = pdev->scratchPaper;
  Enable_ResetPaperFormat(pdev->dpi, &pdev->curPaper, pdev->nup);
  if (appType != SPECIAL_APP_STRESS)
    Dbg_Printf(3, "Enable_FillDevData:: curPaper.code = %d", pdev->curPaper.code);
}

}  // namespace

DHPDEV DrvEnablePDEV(DEVMODEW* pdm, LPWSTR, ULONG cPat, HSURF* phsurfPatterns, ULONG cjCaps,
                     ULONG* pdevcaps, ULONG cjDevInfo, DEVINFO* pdi, HDEV, LPWSTR pwszDeviceName,
                     HANDLE hDriver) {
  return platform::Guarded<DHPDEV>(nullptr, [&]() -> DHPDEV {
    Dbg_Printf(3, "DrvEnablePDEV");
    // The type this call found is the one its device state takes, whatever another thread's
    // call stores meanwhile.
    const int appType = Enable_CheckSpecialApp(nullptr);
    // The type is stored for code that reads the global afterwards, such as Enable_FillDevData and
    // Enable_GetCachedMem.
    Enable_SetSpecialApp(appType);
    DrvPDEV* pdev = GetCachedMem(appType);
    if (!pdev) {
      Dbg_Printf(1, "PDEV Allocation Fail");
      return nullptr;
    }
    // The device state is the engine's only once it is handed out: a throw before then gives
    // it back with whatever it holds (its palette, a stress tool's cache slot).
    try {
      // This is set before FillDevData because it looks up forms through hPrinter.
      pdev->hPrinter = hDriver;
      FillDevData(pdev, pdm, pwszDeviceName, appType);
      FillGdiInfo(pdev, cjCaps, reinterpret_cast<GDIINFO*>(pdevcaps));
      // When the device info can't be filled, the state is given back here, with no throw
      // involved.
      if (!FillPsDevInfo(pdev, cjDevInfo, pdi)) {
        Dbg_Printf(1, "FillPsDevInfo Fail!");
        FreePdev(pdev);
        return nullptr;
      }
      platform::FaultPoint("rq77.DrvEnablePDEV");
    } catch (...) {
      FreePdev(pdev);
      throw;
    }
    // The driver supplies no standard pattern surfaces, so every entry is set to null.
    if (phsurfPatterns)
      for (ULONG i = 0; i < cPat; ++i) phsurfPatterns[i] = nullptr;
    return reinterpret_cast<DHPDEV>(pdev);
  });
}

VOID DrvCompletePDEV(DHPDEV dhpdev, HDEV hdev) {
  platform::Guarded([&] {
    auto* pdev = reinterpret_cast<DrvPDEV*>(dhpdev);
    // The engine's device handle is stored only in a record whose tags pass the check.
    if (Enable_bValidatePDEV(pdev)) pdev->hdev = hdev;
  });
}

VOID DrvDisablePDEV(DHPDEV dhpdev) {
  platform::Guarded([&] {
    auto* pdev = reinterpret_cast<DrvPDEV*>(dhpdev);
    // Any non-null handle is freed; its tags are not checked.
    if (pdev) FreePdev(pdev);
  });
}

BOOL DrvResetPDEV(DHPDEV dhpdevOld, DHPDEV dhpdevNew) {
  return platform::Guarded<BOOL>(FALSE, [&]() -> BOOL {
    Dbg_Printf(3, "DrvResetDEV");
    auto* oldp = reinterpret_cast<DrvPDEV*>(dhpdevOld);
    auto* newp = reinterpret_cast<DrvPDEV*>(dhpdevNew);
    // The reset still succeeds without moving anything when either state fails its tag check or no
    // document has started on the old one.
    if (!Enable_bValidatePDEV(oldp) || !Enable_bValidatePDEV(newp)) return TRUE;
    if (!(oldp->flags & PDEV_DOC_STARTED)) return TRUE;
    // These five settings decide whether the new state may continue the old state's N-up sheet.
    const bool same = oldp->curPaper.code == newp->curPaper.code && oldp->dpi == newp->dpi &&
                      oldp->trayCode == newp->trayCode && oldp->orientation == newp->orientation &&
                      oldp->nup == newp->nup;
    // The old device state finishes its own work (a sheet of pages in progress) while it
    // still has its buffers; only then does the job move.
    if (!same && oldp->nup != 1 && oldp->nup > 0) {
      if (!NUP_EndDoc(oldp)) Dbg_Printf(1, "DrvResetPDEV: the old sheet could not be finished");
      // The page count is rounded up to a whole sheet: with nup 4, a count of 5 becomes (5 + 3) /
      // 4 * 4 = 8.
      oldp->epPageCount = (oldp->epPageCount + oldp->nup - 1) / oldp->nup * oldp->nup;
    }
    // The new state is marked as inside a document and takes the old state's flag bits under mask
    // 0x4300.
    newp->flags |= PDEV_DOC_STARTED | (oldp->flags & 0x4300u);
    // The stream state moves with the job: the output buffer, the coder and the counters.
    std::swap(newp->outcmdBufHdl, oldp->outcmdBufHdl);
    std::swap(newp->stream, oldp->stream);
    newp->pageBlockIndex = oldp->pageBlockIndex;
    newp->jobRasterFlag = oldp->jobRasterFlag;
    newp->pageLinesDone = oldp->pageLinesDone;
    newp->pageByteSum = oldp->pageByteSum;
    // The spool file moves only when the old state has one. The old state's fields are then
    // cleared, so it no longer refers to the file.
    if (oldp->spoolFd >= 0 || oldp->spoolIndex) {
      newp->spoolFd = oldp->spoolFd;
      newp->spoolIndex = oldp->spoolIndex;
      newp->spoolName = oldp->spoolName;
      newp->spoolLinesBefore = oldp->spoolLinesBefore;
      newp->spoolJobTag = oldp->spoolJobTag;
      oldp->spoolFd = -1;
      oldp->spoolIndex = nullptr;
      oldp->spoolName.clear();
    }
    if (same && oldp->nup != 1 && oldp->epPageCount > 0) {
      // The sheet in progress continues on the new device state.
      std::swap(newp->nupState, oldp->nupState);
      newp->flags |= oldp->flags & PDEV_NUP_SHEET_SIZED;
    }
    // These are swapped, so the new state takes the old state's overlay and font names and the old
    // state ends up with whatever the new one had.
    std::swap(newp->overlayPicture, oldp->overlayPicture);
    newp->softNames.swap(oldp->softNames);
    newp->epPageCount = oldp->epPageCount;
    newp->pageNumber = oldp->pageNumber;
    newp->hdcApp = oldp->hdcApp;
    // The old state no longer counts as being inside a document.
    oldp->flags &= ~PDEV_DOC_STARTED;
    return TRUE;
  });
}
