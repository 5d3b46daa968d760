// Document, page and band hooks: the band output after each band (inversion, landscape
// rotation) handed to the stream writer or the spool file, and the driver's escapes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "drvcommon/debug.h"
#include "jbig/rotation90.h"
#include "platform/export_guard.h"
#include "render/ddi.h"
#include "render/special_app.h"
#include "render/spool.h"
#include "render/stream.h"
#include "render/watermark.h"
#include "win/base.h"
#include "win/spooler.h"

namespace {

// Document, page and band hooks that turn the engine's drawing into printer output. DrvStartDoc
// allocates the output buffer, loads the overlay picture and, when not spooling, opens the job.
// DrvStartPage counts logical pages and starts a physical page (spool file or stream) on every
// nup-th one. DrvStartBanding, DrvNextBand and DrvSendPage all run NextBand, which pastes the
// overlay or watermark, writes the band and ends the page after its last band. DrvEndDoc closes
// the N-up sheet, the spool file or the job and frees the document's resources. The hooks share
// bandIndex, bandCount, epPageCount and flags in the device state.
bool IsPageSurface(const DrvPDEV* pdev) {
  return (pdev->surfaceKind & 0xFFFF0000u) == SURFACE_1BPP_PAGE;
}

// The overlay, then the text watermark, on the band just drawn when the page selection
// includes the page: the soft path in the 64-bit print host, else the GDI path. FALSE, with
// the reason as the last error, when the page's picture could not be made for want of room.
BOOL PasteOnBand(DrvPDEV* pdev) {
  // The overlay is selected by a non-empty name, the text watermark by a flag; with neither, the
  // band is left alone.
  const bool overlay = pdev->BG.name[0] != 0;
  const bool text = (pdev->flags & PDEV_TEXT_WATERMARK) != 0;
  if (!overlay && !text) return TRUE;
  Dbg_Printf(3, "DrvNextBand::watermark job");
  Dbg_Printf(3, "DrvNextBand::pPDev->BG.applySel = %u", pdev->BG.applySel);
  Dbg_Printf(3, "DrvNextBand::pPDev->epPageCount = %u", pdev->epPageCount);
  const bool soft = (pdev->appType & SPECIAL_APP_PRINT_HOST) != 0;
  BOOL ok = TRUE;
  if (overlay && Band_PageSelected(pdev->BG.applySel, pdev->epPageCount)) {
    Dbg_Printf(3, "DrvNextBand::ISOVERLAY_JOB _AMD64_ in");
    if (soft)
      ok = Band_SoftPasteWMOrBG(pdev, WM_KIND_OVERLAY);
    else
      Band_PasteWMOrBG(pdev, WM_KIND_OVERLAY);
  }
  // When the overlay's soft path failed, the text watermark is skipped and the failure is
  // returned.
  if (ok && text && Band_PageSelected(pdev->wmApplySel, pdev->epPageCount)) {
    Dbg_Printf(3, "DrvNextBand::ISWATERMARK_JOB _AMD64_ in");
    if (soft)
      ok = Band_SoftPasteWMOrBG(pdev, WM_KIND_TEXT);
    else
      Band_PasteWMOrBG(pdev, WM_KIND_TEXT);
  }
  pdev->drawToWM = 0;
  return ok;
}

BOOL PrintBlock(DrvPDEV* pdev, FM* fm) {
  // In N-up jobs NUP_PrintOneBand answers 1 on success, and any other value counts as failure.
  if (pdev->nup != 1) return NUP_PrintOneBand(pdev, fm) == 1;
  return Band_PrintOneBand(pdev, fm);
}

}  // namespace

BOOL Band_PrintOneBand(DrvPDEV* pdev, FM* fm) {
  Dbg_Printf(3, "Band_PrintOneBand in");
  // Every byte of the band, including row padding (stride times height), is inverted in place
  // unless negativeOutput is set.
  if (!pdev->negativeOutput) InvertBandData(fm->fmBits, size_t{fm->fmWidthBytes} * fm->fmHeight);
  // Both writers answer 1 on success; Prnt_WriteOneBandData may also answer -5.
  const int rc = pdev->spoolMode ? SP_WriteData(pdev, fm) : Prnt_WriteOneBandData(pdev, fm);
  if (rc != 1) {
    Dbg_Printf(1, "Band_PrintOneBand: writing the band failed, rc = %d", rc);
    return FALSE;
  }
  // The band is dumped only after a successful write.
  BMP_WriteOneBand(&pdev->dump, fm);
  return TRUE;
}

BOOL Band_PrintPortraitBand(DrvPDEV* pdev) {
  FM fm = {};
  fm.fmWidth = pdev->bandBufW;
  fm.fmWidthBytes = pdev->bandStride;
  // The last band carries only lastBandExtent rows; every other band is a full band height.
  fm.fmHeight = pdev->bandIndex == pdev->bandCount ? pdev->lastBandExtent : pdev->bandBufH;
  fm.fmBits = pdev->pBandBufMem;
  fm.fmBufSize = pdev->bandBufSize;
  Dbg_Printf(3, "Band_PrintPortraitBand::lpFM->fmWidth = %u", fm.fmWidth);
  return PrintBlock(pdev, &fm);
}

BOOL Band_PrintLandscapeBand(DrvPDEV* pdev) {
  const bool last = pdev->bandIndex == pdev->bandCount;
  const DWORD w = last ? pdev->lastBandExtent : pdev->bandBufW;
  Dbg_Printf(3, "Band_PrintLandscapeBand::bandBufWDots = %u", w);
  // Both the turn buffer and a non-zero block size are needed, because the block count below
  // divides by hInJBIGBuf.
  if (!pdev->rotateBuf || pdev->hInJBIGBuf == 0) return FALSE;
  FM fm = {};
  // The turned block is outYPhys dots wide when scaling up, but never wider than the band buffer's
  // height.
  fm.fmWidth =
      (pdev->flags & PDEV_SCALE_UP) ? static_cast<DWORD>(pdev->curPaper.outYPhys) : pdev->bandBufH;
  fm.fmWidth = std::min(fm.fmWidth, pdev->bandBufH);
  // Rows of the turned block at the writer's 32-bit row stride, so that rows of a width
  // that is not a multiple of 8 stay apart.
  fm.fmWidthBytes = (fm.fmWidth + 31) / 32 * 4;
  fm.fmBits = pdev->rotateBuf;
  fm.fmBufSize = ROTATE_BUF_SIZE;
  const DWORD step = pdev->hInJBIGBuf;
  // The band is sent as several blocks of up to step rows, and bandCount grows so that the
  // last-band test still holds. Example: w 300 and step 128 give 3 blocks and bandCount + 2;
  // bandIndex rises 3 times in the loop and falls once after it.
  const DWORD blocks = (w + step - 1) / step;
  if (blocks > 1) pdev->bandCount += blocks - 1;
  BOOL ok = TRUE;
  for (DWORD done = 0; done < w && ok; done += step) {
    const DWORD h = std::min(step, w - done);
    // The turn works on whole bytes, so rows are rounded up to 8. Example: h 44 turns 48 rows.
    const DWORD rows8 = (h + 7) / 8 * 8;
    if (size_t{fm.fmWidthBytes} * rows8 > ROTATE_BUF_SIZE) return FALSE;
    // The turn writes whole bytes of every row; the rows' padding to the 32-bit stride is white.
    const size_t used = (fm.fmWidth + 7) / 8;
    // Example: fmWidth 4961 gives used 621 and stride 624, so 3 bytes per row are whitened.
    if (used < fm.fmWidthBytes)
      for (DWORD r = 0; r < rows8; ++r)
        std::memset(pdev->rotateBuf + size_t{r} * fm.fmWidthBytes + used, 0xFF,
                    fm.fmWidthBytes - used);
    // The turn starts from the band's row fmWidth - 1 and byte column done / 8.
    const BYTE* source = pdev->pBandBufMem + size_t{pdev->bandStride} * (fm.fmWidth - 1) + done / 8;
    Rotation90(source, pdev->rotateBuf, static_cast<LONG>(pdev->bandStride),
               static_cast<LONG>(fm.fmWidthBytes), fm.fmWidth, (h + 7) / 8, 1);
    // Only h rows are sent; the rows that rounding up to 8 adds are not.
    fm.fmHeight = h;
    ok = PrintBlock(pdev, &fm);
    ++pdev->bandIndex;
  }
  --pdev->bandIndex;
  return ok;
}

BOOL Band_PostPageEnd(DrvPDEV* pdev) {
  Dbg_Printf(3, "Band_PostPageEnd in");
  // The page ends in the spool file when spooling, otherwise in the stream; only 1 counts as
  // success.
  const int rc = pdev->spoolMode ? SP_EndPage(pdev) : Prnt_EndPage(pdev);
  Dbg_Printf(3, "Band_PostPageEnd out, ret = %d", rc);
  return rc == 1;
}

BOOL DrvStartDoc(SURFOBJ* pso, LPWSTR, DWORD) {
  return platform::Guarded<BOOL>(FALSE, [&]() -> BOOL {
    Dbg_Printf(3, "DrvStartDoc in");
    DrvPDEV* pdev = ValidatePDEV(pso);
    if (!pdev) {
      Dbg_Printf(1, "DrvStartDoc:: ValidatePDEVFromSurfObj fail!");
    } else if (pdev->flags & PDEV_DOC_STARTED) {
      Dbg_Printf(1, "DrvStartDoc:: job is start!");
    } else {
      // The output buffer is allocated before anything else; without it the document fails at
      // once.
      if (!Prnt_AllocOutputBuffer(pdev, BAND_BUDGET)) {
        Dbg_Printf(1, "DrvStartDoc : OUTOFMEMORY 1");
        return FALSE;
      }
      // An image scale above 100 sizes the overlay to outXPhys and outYPhys.
      const bool up = pdev->imgScale > 100;
      const LONG w = up ? pdev->curPaper.outXPhys : pdev->curPaper.XPhys;
      const LONG h = up ? pdev->curPaper.outYPhys : pdev->curPaper.YPhys;
      Dbg_Printf(3, "DrvStartDoc::frame xSize = %d", w);
      Dbg_Printf(3, "DrvStartDoc::frame ySize = %d", h);
      // The overlay picture is made before anything reaches the printer: when the system
      // refuses the room for it, the job fails with that reason rather than printing pages
      // without it.
      if (pdev->BG.name[0] && !(pdev->appType & SPECIAL_APP_PRINT_HOST)) {
        DWORD refused = ERROR_SUCCESS;
#ifdef MFP_SHORT_DEVMODE
        pdev->overlayPicture = BG_BMPLoad(pdev->BG.name, w, h, 2, 0, pdev->dpi, &refused);
#else
        Dbg_Printf(3, "DrvStartDoc::frame pPDev->BG.wResize = %d", pdev->BG.wResize);
        pdev->overlayPicture = BG_BMPLoad(pdev->BG.name, w, h, pdev->BG.wBrightness,
                                          pdev->BG.wResize, pdev->dpi, &refused);
#endif
        // Only a refusal of room fails the document; a missing or unreadable picture leaves
        // refused at ERROR_SUCCESS.
        if (refused != ERROR_SUCCESS) {
          Dbg_Printf(1, "DrvStartDoc: no room for the overlay, error %u",
                     static_cast<unsigned>(refused));
          SetLastError(refused);
          return FALSE;
        }
      }
      // In spool mode no job is opened here; the spool file is opened at the first physical page.
      if (!pdev->spoolMode && Prnt_OpenJob(pdev) != 1) {
        Dbg_Printf(1, "DrvStartDoc: the job could not be opened");
        return FALSE;
      }
      // DrvStartPage increments this counter before use, so the first page is 1.
      pdev->epPageCount = 0;
      pdev->flags |= PDEV_DOC_STARTED;
    }
    Dbg_Printf(3, "DrvStartDoc out, ret = %d", 1);
    // This 500 ms pause also runs when the device state was already started.
    Sleep(500);
    return TRUE;
  });
}

BOOL DrvStartPage(SURFOBJ* pso) {
  return platform::Guarded<BOOL>(FALSE, [&]() -> BOOL {
    Dbg_Printf(3, "DrvStartPage in");
    DrvPDEV* pdev = ValidatePDEV(pso);
    if (!pdev) return FALSE;
    // Logical pages are counted even on surfaces that are not pages.
    ++pdev->epPageCount;
    // The 2-up short-edge flag is cleared on every page and set again only for 2-up orders 1 and
    // 2.
    pdev->flags &= ~PDEV_NUP_2UP_SHORT_EDGE;
    if (!IsPageSurface(pdev)) return TRUE;
    bool physical = true;
    if (pdev->nup != 1) {
      if (pdev->nup == 2 && (pdev->nupOrder == 1 || pdev->nupOrder == 2))
        pdev->flags |= PDEV_NUP_2UP_SHORT_EDGE;
      // A page starts a sheet when its number minus one is a multiple of nup. Example: with nup 4,
      // pages 1, 5 and 9 do.
      physical = (pdev->epPageCount - 1) % static_cast<DWORD>(pdev->nup) == 0;
    }
    // NUP_StartPage runs for every logical page, before the physical page is started.
    if (pdev->nup != 1 && !NUP_StartPage(pdev)) return FALSE;
    if (physical) {
      ++pdev->pageNumber;
      BMP_StartPage(&pdev->dump, &pdev->curPaper, static_cast<WORD>(pdev->surfaceKind & 0xFF),
                    pdev->dpi, 0, pdev->nup);
      int rc;
      if (pdev->spoolMode) {
        // The spool file is opened lazily; a non-null spoolIndex shows it is already open.
        rc = pdev->spoolIndex ? 1 : SP_OpenFile(pdev);
        if (rc == 1) rc = SP_StartPage(pdev);
      } else {
        rc = Prnt_StartPage(pdev);
      }
      if (rc != 1) {
        Dbg_Printf(1, "DrvStartPage: the page could not be started");
        return FALSE;
      }
    }
    // Without banding, banding is started here rather than by the engine.
    if (pdev->noBanding) {
      POINTL origin;
      return DrvStartBanding(pso, &origin);
    }
    return TRUE;
  });
}

static BOOL NextBand(DrvPDEV* pdev, POINTL* pptl) {
  // On the page's first call there is no band to output yet, so only the band count is computed.
  if (pdev->bandIndex == 0) {
    Band_CalcBandCount(pdev);
  } else {
    // Pasting must come before output, because output inverts the band in place.
    if (!PasteOnBand(pdev)) return FALSE;
    const BOOL written = (pdev->surfaceKind & SURFACE_BAND_MASK) == SURFACE_HORIZONTAL_BANDS
                             ? Band_PrintPortraitBand(pdev)
                             : Band_PrintLandscapeBand(pdev);
    if (!written) return FALSE;
    // After the page's last band, N-up says whether a sheet was completed; only then is the
    // physical page ended.
    if (pdev->bandIndex == pdev->bandCount) {
      Band_EndSoftPage(pdev);
      BOOL done = TRUE;
      if (pdev->nup != 1 && !NUP_EndPage(pdev, &done)) return FALSE;
      if (done) {
        const BOOL ended = Band_PostPageEnd(pdev);
        // The dump page is closed even when ending the page failed, before the failure is
        // returned.
        BMP_EndPage(&pdev->dump);
        if (!ended) return FALSE;
      }
    }
  }
  POINTL origin;
  // The origin of the next band is computed and handed back to the caller.
  Band_UpdateBandCoord(pdev, &origin, pdev->surfaceKind & SURFACE_BAND_MASK);
  if (pptl) *pptl = origin;
  return TRUE;
}

BOOL DrvNextBand(SURFOBJ* pso, POINTL* pptl) {
  return platform::Guarded<BOOL>(FALSE, [&]() -> BOOL {
    Dbg_Printf(3, "DrvNextBand in");
    DrvPDEV* pdev = ValidatePDEV(pso);
    if (!pdev) return FALSE;
    // Bands are only accepted on device surfaces.
    if (pso->iType != STYPE_DEVICE) {
      Dbg_Printf(1, "DrvNextBand: Invalid surface type %u passed???", pso->iType);
      return FALSE;
    }
    // Surfaces that are not pages succeed without any output.
    if (!IsPageSurface(pdev)) return TRUE;
    return NextBand(pdev, pptl);
  });
}

BOOL DrvStartBanding(SURFOBJ* pso, POINTL* pptl) {
  return platform::Guarded<BOOL>(FALSE, [&]() -> BOOL {
    DrvPDEV* pdev = ValidatePDEV(pso);
    if (!pdev) return FALSE;
    if (pso->iType != STYPE_DEVICE) {
      Dbg_Printf(1, "DrvStartBanding: Invalid surface type %u passed???", pso->iType);
      return FALSE;
    }
    if (!IsPageSurface(pdev)) return TRUE;
    return NextBand(pdev, pptl);
  });
}

BOOL DrvSendPage(SURFOBJ* pso) {
  return platform::Guarded<BOOL>(FALSE, [&]() -> BOOL {
    Dbg_Printf(3, "DrvSendPage");
    DrvPDEV* pdev = ValidatePDEV(pso);
    if (!pdev) return FALSE;
    if (pso->iType != STYPE_DEVICE) {
      Dbg_Printf(1, "DrvSendPage: Invalid surface type %u passed???", pso->iType);
      return FALSE;
    }
    // Sending a page is only valid on an unbanded page surface whose banding has started.
    if (!IsPageSurface(pdev) || !pdev->noBanding || pdev->bandIndex == 0) return FALSE;
    POINTL origin;
    return NextBand(pdev, &origin);
  });
}

BOOL DrvQueryPerBandInfo(SURFOBJ* pso, PERBANDINFO* pbi) {
  return platform::Guarded<BOOL>(FALSE, [&]() -> BOOL {
    DrvPDEV* pdev = ValidatePDEV(pso);
    if (!pdev || !pbi) return FALSE;
    // Every band is drawn once, at the size and resolution prepared for it.
    pbi->bRepeatThisBand = FALSE;
    pbi->szlBand = pdev->nextBandSz;
    pbi->ulHorzRes = pdev->bandHorzRes;
    pbi->ulVertRes = pdev->bandVertRes;
    return TRUE;
  });
}

BOOL DrvEndDoc(SURFOBJ* pso, FLONG) {
  return platform::Guarded<BOOL>(FALSE, [&]() -> BOOL {
    Dbg_Printf(3, "DrvEndDoc in");
    DrvPDEV* pdev = ValidatePDEV(pso);
    if (!pdev) return FALSE;
    BOOL ok = TRUE;
    // A partial N-up sheet is composed first, so its page reaches the spool file or stream before
    // that closes. The spool file is replayed only when it was opened.
    if (pdev->flags & PDEV_DOC_STARTED) {
      if (pdev->nup != 1 && !NUP_EndDoc(pdev)) ok = FALSE;
      if (pdev->spoolMode) {
        if (pdev->spoolIndex && SP_CloseFile(pdev) != 1) ok = FALSE;
        Sp_FreeSpoolFileRes(pdev);
      } else if (Prnt_CloseJob(pdev) != 1) {
        ok = FALSE;
      }
    }
    // Cleanup runs even when the document never started.
    Band_EndDocWMOrBG(pdev);
    BMP_EndPage(&pdev->dump);
    std::free(pdev->clipList);
    pdev->clipList = nullptr;
    Prnt_FreeOutputBuffer(pdev);
    pdev->flags &= ~PDEV_DOC_STARTED;
    Dbg_Printf(3, "DrvEndDoc out");
    return ok;
  });
}

ULONG DrvEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  return platform::Guarded<ULONG>(0, [&]() -> ULONG {
    Dbg_Printf(3, "DrvEscape");
    DrvPDEV* pdev = ValidatePDEV(pso);
    if (!pdev) return 0;
    switch (iEsc) {
      case QUERYESCAPESUPPORT: {
        Dbg_Printf(3, "DrvEscape: in QUERYESCAPESUPPORT");
        if (!pvIn || cjIn < 4) return 0;
        DWORD code;
        std::memcpy(&code, pvIn, 4);
        // The queried escape code is read from the first 4 input bytes; three codes are supported.
        return (code == QUERYESCAPESUPPORT || code == SETCOPYCOUNT || code == PASSTHROUGH) ? 1 : 0;
      }
      case SETCOPYCOUNT: {
        Dbg_Printf(3, "DrvEscape: in SETCOPYCOUNT");
        if (!pvIn || cjIn < 4) return 0;
        DWORD count;
        std::memcpy(&count, pvIn, 4);
        // A count of 0 is rejected and larger counts are capped at 99; up to 4 bytes of the result
        // are copied out.
        if (count == 0) return 0;
        pdev->cCopies = std::min<DWORD>(count, 99);
        if (pvOut && cjOut) std::memcpy(pvOut, &pdev->cCopies, std::min<ULONG>(cjOut, 4));
        return 1;
      }
      case PASSTHROUGH: {
        Dbg_Printf(3, "DrvEscape: in PASSTHROUGH");
        if (EngCheckAbort(pso)) {
          pdev->flags |= PDEV_ABORTED;
          Dbg_Printf(1, "DrvEscape(PASSTHROUGH): Job Canceled");
          return 0;
        }
        // The first two bytes give a little-endian byte count. Example: 0x10, 0x01 is 272 bytes,
        // so cjIn must be at least 274.
        if (!pvIn || cjIn <= 2) {
          Dbg_Printf(1, "DrvEscape(PASSTHROUGH): cjIn <= 2 or pvIn=NULL, nothing to output");
          SetLastError(ERROR_INVALID_PARAMETER);
          return 0;
        }
        const BYTE* in = static_cast<const BYTE*>(pvIn);
        const DWORD n = in[0] | (DWORD{in[1]} << 8);
        if (n == 0 || n > cjIn - 2) {
          Dbg_Printf(1, "DrvEscape(PASSTHROUGH): cjIn to small OR wCount is zero/too big");
          SetLastError(ERROR_INVALID_DATA);
          return 0;
        }
        DWORD written = 0;
        // A partial write counts as failure.
        if (!WritePrinter(pdev->hPrinter, const_cast<BYTE*>(in + 2), n, &written) || written != n) {
          Dbg_Printf(1, "DrvEscape(PASSTHROUGH): WritePrinter() FAILED, cbWritten=%u bytes",
                     written);
          return 0;
        }
        // On success the escape answers the number of bytes passed through.
        return n;
      }
      case SAVE_HDC_ESCAPE: {
        Dbg_Printf(3, "DrvEscape: save HDC for overlay or watermark");
        // The value is a device-context handle of the application's process; it is kept
        // as a handle and only ever resolved through the device-context table.
        if (pvIn && cjIn >= 8) {
          std::uint64_t value;
          std::memcpy(&value, pvIn, 8);
          pdev->hdcApp = reinterpret_cast<HDC>(static_cast<UINT_PTR>(value));
        }
        // The escape answers 0 even when the handle was stored; input shorter than 8 bytes is
        // ignored.
        return 0;
      }
      default:
        Dbg_Printf(1, "DrvEscape: Unsupported Escape Code : %u", iEsc);
        // Any other escape code fails with ERROR_INVALID_FUNCTION.
        SetLastError(ERROR_INVALID_FUNCTION);
        return 0;
    }
  });
}
