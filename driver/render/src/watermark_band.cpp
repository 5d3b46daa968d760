// Watermark and overlay on bands: the page selection, the soft path's page bitmap and its
// pasting into each band, and the overlay picture of the GDI path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "drvcommon/debug.h"
#include "drvcommon/overlay.h"
#include "drvcommon/paths.h"
#include "platform/byte_order.h"
#include "platform/last_error.h"
#include "platform/regular_file.h"
#include "platform/root.h"
#include "render/ddi.h"
#include "render/special_app.h"
#include "render/watermark.h"
#include "win/base.h"

namespace {

// The threshold matrix of the job's resolution: 16 x 16 at 600 dpi, else 32 x 32.
std::vector<BYTE> Matrix(LONG dpi, LONG* size) {
  *size = dpi == 600 ? 16 : 32;
  std::vector<BYTE> m(static_cast<size_t>(*size * *size));
  for (LONG r = 0; r < *size; ++r)
    for (LONG c = 0; c < *size; ++c)
      m[static_cast<size_t>(r * *size + c)] = *size == 16 ? kThreshold16[r][c] : Threshold32(r, c);
  return m;
}

// Above 100 percent scaling the output paper's physical size is used, otherwise the paper's own
// size; for example, an imgScale of 141 picks outXPhys and outYPhys.
void PageSize(const DrvPDEV* pdev, LONG* w, LONG* h) {
  const bool up = pdev->imgScale > 100;
  *w = up ? pdev->curPaper.outXPhys : pdev->curPaper.XPhys;
  *h = up ? pdev->curPaper.outYPhys : pdev->curPaper.YPhys;
}

// Any nonzero debug level keeps the temporary request, bitmap and picture files on disk instead of
// deleting them.
bool KeepFiles() {
  return Dbg_GetDebugLevel() != 0;
}

// Notes why a picture could not be made when the system refused the room for it (a full disk,
// a file-size limit, memory): the job then fails with that reason instead of printing a page
// without the picture. Any other failure (a missing or unreadable picture, a program that is
// missing or does not answer) only leaves the page without it. True when it was such a refusal.
bool NoteRefusal(DWORD error, DWORD* refused, const char* what) {
  // Only out-of-room errors count; when refused is null the reason is only logged, not stored.
  if (!platform::IsOutOfRoom(error)) return false;
  Dbg_Printf(1, "%s:: no room for the picture, error %u", what, static_cast<unsigned>(error));
  if (refused) *refused = error;
  return true;
}

// Picture bit i of a row (1 white).
inline bool Bit(const BYTE* row, LONG i) {
  // Dots are taken most significant bit first: dot 0 is bit 7 of byte 0, and dot 9 is bit 6 of
  // byte 1.
  return (row[i >> 3] >> (7 - (i & 7))) & 1;
}

}  // namespace

// Selection 0 picks every page count except 1, selection 2 picks only a count of 1, and any other
// value picks every page; for example, applySel 0 with pageCount 1 gives false.
bool Band_PageSelected(DWORD applySel, DWORD pageCount) {
  switch (applySel) {
    case 0:
      return pageCount != 1;
    case 2:
      return pageCount == 1;
    default:
      return true;
  }
}

// Pastes a 1-bit BMP held in memory into one band by ANDing: a 0 dot in the picture clears the
// band dot, and a 1 dot leaves it. It returns false, leaving the band untouched, on a malformed
// picture, a bad band geometry, or a picture that does not reach this band.
bool ApplyWaterMarkFromMemory(const BYTE* file, size_t size, BYTE* band, LONG pageWidth,
                              LONG pageHeight, LONG bandLeft, LONG bandTop, LONG bandWidth,
                              LONG bandHeight, LONG bandStride, int placement) {
  if (!band) {
    Dbg_Printf(1, "ApplyWaterMarkFromBitmap::buffer is null!");
    return false;
  }
  // The 62 bytes cover the 14-byte file header, the 40-byte info header whose size is checked
  // here, and the first two 4-byte palette entries.
  if (!file || size < 62 || file[0] != 'B' || file[1] != 'M' ||
      platform::LoadLe32(file + 14) != 40) {
    Dbg_Printf(1, "ApplyWaterMarkFromBitmap::file format error!");
    return false;
  }
  // Only a 1-bit bottom-up picture whose palette entry 0 is black: 0 dots blacken.
  const std::int32_t picW = static_cast<std::int32_t>(platform::LoadLe32(file + 18));
  const std::int32_t picH = static_cast<std::int32_t>(platform::LoadLe32(file + 22));
  const std::uint32_t colours = platform::LoadLe32(file + 46),
                      offBits = platform::LoadLe32(file + 10);
  // Bytes 26 and 28 require one plane and one bit per dot, the dword at 30 requires no
  // compression, and bytes 54 to 56 are the blue, green and red of palette entry 0.
  if (picW <= 0 || picH <= 0 || file[26] != 1 || file[27] != 0 || file[28] != 1 || file[29] != 0 ||
      platform::LoadLe32(file + 30) != 0 || colours > 2 || (file[54] | file[55] | file[56]) != 0) {
    Dbg_Printf(1, "ApplyWaterMarkFromBitmap::file format error!");
    return false;
  }
  // Rows are padded to multiples of 4 bytes, so a 100-dot row takes (100 + 31) / 32 * 4 = 16
  // bytes; the 64-bit arithmetic keeps the size checks below from wrapping.
  const std::uint64_t rowBytes = (std::uint64_t{static_cast<std::uint32_t>(picW)} + 31) / 32 * 4;
  // The bits must start after the palette (two entries when the colour count is 0), and every row
  // must end within size, so the loops below read only inside the buffer.
  if (offBits < 54 + std::uint64_t{colours ? colours : 2} * 4 ||
      offBits + rowBytes * static_cast<std::uint64_t>(picH) > size) {
    Dbg_Printf(1, "ApplyWaterMarkFromBitmap::Data not enough");
    return false;
  }
  // The stride must hold at least bandWidth dots; for example, a 1000-dot band needs a stride of
  // at least 125 bytes.
  if (bandWidth <= 0 || bandHeight <= 0 || bandStride <= 0 ||
      static_cast<std::int64_t>(bandStride) * 8 < bandWidth)
    return false;
  // placement picks a cell of a 3 x 3 grid, with column placement % 3 and row placement / 3, so 4
  // centres the picture and 8 puts it bottom right.
  const int column = placement % 3, row = placement / 3;
  std::int64_t x = column == 0   ? 0
                   : column == 1 ? (std::int64_t{pageWidth} - picW) / 2
                                 : std::int64_t{pageWidth} - picW;
  // x is truncated to a multiple of 8 and then clamped at 0, so a centred x of 1235 becomes 1232
  // and a byte-aligned bandLeft can take the whole-byte path; y is not clamped, because rows above
  // the page fall outside first and last.
  x = x / 8 * 8;
  if (x < 0) x = 0;
  const std::int64_t y = row == 0   ? 0
                         : row == 1 ? (std::int64_t{pageHeight} - picH) / 2
                                    : std::int64_t{pageHeight} - picH;
  // Rows of the picture inside the band, top to bottom.
  const std::int64_t first = std::max<std::int64_t>(y, bandTop);
  // For example, a picture at y 3000 with 500 rows and a band starting at 3200 with 256 rows gives
  // page rows 3200 up to 3456.
  const std::int64_t last = std::min<std::int64_t>(y + picH, std::int64_t{bandTop} + bandHeight);
  if (first >= last) return false;
  Dbg_Printf(3, "ApplyWaterMarkFromBitmap::usingLines = %d", static_cast<int>(last - first));
  // Columns of the picture inside the band: band dot d is picture dot d + bandLeft - x.
  const std::int64_t shift = std::int64_t{bandLeft} - x;
  // With x 1232, bandLeft 0 and picW 800, shift is -1232, so band dots 1232 up to 2032 are pasted,
  // with d1 capped at bandWidth.
  const std::int64_t d0 = std::max<std::int64_t>(0, -shift);
  const std::int64_t d1 = std::min<std::int64_t>(bandWidth, std::int64_t{picW} - shift);
  if (d0 >= d1) return false;
  for (std::int64_t r = first; r < last; ++r) {
    // BMP rows are stored bottom-up, so page row y reads file row picH - 1 and page row y + picH -
    // 1 reads file row 0.
    const std::int64_t fileRow = picH - 1 - (r - y);
    const BYTE* src = file + offBits + static_cast<std::uint64_t>(fileRow) * rowBytes;
    BYTE* dst = band + static_cast<size_t>(r - bandTop) * static_cast<size_t>(bandStride);
    // When shift is a multiple of 8, d0 is also one, so each band byte d / 8 lines up with a whole
    // picture byte.
    if (shift % 8 == 0) {
      // Whole bytes; the last partial byte keeps the band dots past the picture.
      const std::int64_t s0 = (d0 + shift) / 8;
      for (std::int64_t d = d0; d < d1; d += 8) {
        const std::int64_t n = std::min<std::int64_t>(8, d1 - d);
        // keep has 1s on the 8 - n dots past d1, so those band dots survive the AND; with n equal
        // to 3, keep is 0x1F.
        const BYTE keep = static_cast<BYTE>(0xFF >> n);
        dst[d / 8] &= static_cast<BYTE>(src[s0 + (d - d0) / 8] | keep);
      }
    } else {
      // Otherwise the two grids are offset by a non-multiple of 8, so each dot is looked up and
      // cleared one by one.
      for (std::int64_t d = d0; d < d1; ++d)
        if (!Bit(src, static_cast<LONG>(d + shift)))
          dst[d >> 3] &= static_cast<BYTE>(~(0x80 >> (d & 7)));
    }
  }
  // True means at least one band dot lay under the picture, not that any dot changed.
  return true;
}

// Reads the whole file at bmpPath, opened through HostPath as a regular file, and pastes it with
// ApplyWaterMarkFromMemory.
bool ApplyWaterMarkFromBitmap(LPCSTR bmpPath, BYTE* bandBits, LONG pageWidth, LONG pageHeight,
                              LONG bandLeft, LONG bandTop, LONG bandWidth, LONG bandHeight,
                              LONG bandStride, int placement) {
  if (!bandBits) {
    Dbg_Printf(1, "ApplyWaterMarkFromBitmap::buffer is null!");
    return false;
  }
  const int fd = bmpPath ? platform::OpenRegularFile(platform::HostPath(bmpPath), O_RDONLY) : -1;
  if (fd < 0) {
    Dbg_Printf(1, "ApplyWaterMarkFromBitmap::open file fail!");
    return false;
  }
  struct stat st;
  std::vector<BYTE> data;
  // Files larger than 2^31 bytes are refused, and a read that returns 0 or an error before the
  // full size fails the call.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= (1ll << 31);
  if (ok) {
    data.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < data.size()) {
      const ssize_t n = read(fd, data.data() + got, data.size() - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    ok = got == data.size();
  }
  // The descriptor is closed before the result is checked, so it is released on every path.
  close(fd);
  if (!ok) {
    Dbg_Printf(1, "ApplyWaterMarkFromBitmap::open file fail!");
    return false;
  }
  return ApplyWaterMarkFromMemory(data.data(), data.size(), bandBits, pageWidth, pageHeight,
                                  bandLeft, bandTop, bandWidth, bandHeight, bandStride, placement);
}

// Makes the page-sized bitmap at bmpPath. For a text watermark it writes a request file and runs
// the program found by kzGetPathName with CreateTextBMP; otherwise it uses kzCreateOverlayBMP on
// the overlay named in pdev->BG. It returns the call's result, 0 on failure, and refused receives
// any out-of-room reason.
int Band_CreateSoftWMOrBG(LPCSTR bmpPath, DrvPDEV* pdev, bool isWatermark, DWORD* refused) {
  Dbg_Printf(3, "Band_CreateSoftWMOrBG in");
  LONG pageW, pageH, size;
  PageSize(pdev, &pageW, &pageH);
  Dbg_Printf(3, "Band_CreateSoftWMOrBG::density = %d, page %d x %d", pdev->density, pageW, pageH);
  const std::vector<BYTE> matrix = Matrix(pdev->dpi, &size);
  if (isWatermark) {
    char request[MAX_PATH], program[MAX_PATH];
    // The last error is cleared first, so a failure that sets none is not mistaken for a leftover
    // refusal.
    SetLastError(ERROR_SUCCESS);
    if (!kzGetPathName(request, sizeof request, KZ_FILE_TEMP + 3)) {
      NoteRefusal(GetLastError(), refused, "Band_CreateSoftWMOrBG");
      return 0;
    }
    Dbg_Printf(3, "Band_CreateSoftWMOrBG::using %s", request);
    // scale is XPhys over outXPhys, for example 4960 / 7016 ≈ 0.707, and it is 1 when outXPhys is
    // 0 or less.
    const float scale =
        pdev->curPaper.outXPhys > 0
            ? static_cast<float>(pdev->curPaper.XPhys) / static_cast<float>(pdev->curPaper.outXPhys)
            : 1.0f;
    int rc = 0;
    SetLastError(ERROR_SUCCESS);
    if (!WriteWaterMarkIni(request, bmpPath, pdev->WaterMark, pageW, pageH, 1, pdev->density, 7,
                           scale, matrix.data(), size, size)) {
      Dbg_Printf(1, "Band_CreateSoftWMOrBG::the request could not be written");
      NoteRefusal(GetLastError(), refused, "Band_CreateSoftWMOrBG");
    } else if (kzGetPathName(program, sizeof program,
                             KZ_DIR_KEEP | KZ_DIR_SYSTEM | KZ_FILE_SM_EXE)) {
      Dbg_Printf(3, "Band_CreateSoftWMOrBG::SMExePath = %s", program);
      std::string params = "CreateTextBMP \"";
      params.append(request).push_back('"');
      Dbg_Printf(3, "Band_CreateSoftWMOrBG::params = %s", params.c_str());
      // The program ends with 1, or with the reason when the system refused it the room for
      // the bitmap (a full disk, a file-size limit, memory).
      DWORD exitCode = 1;
      rc = kzShellExecute(program, params.c_str(), &exitCode);
      if (rc == 1) Dbg_Printf(3, "Band_CreateSoftWMOrBG::kzShellExecute ok");
      // A launch that succeeds but exits with an out-of-room code still counts as a failure: rc
      // becomes 0 and refused carries the code.
      if (rc == 1 && NoteRefusal(exitCode, refused, "Band_CreateSoftWMOrBG")) rc = 0;
    }
    // The request file is removed whatever the outcome, unless debugging keeps files.
    if (!KeepFiles() && !DeleteFileA(request))
      Dbg_Printf(1, "Band_CreateSoftWMOrBG::delete BMP create ini file fail!");
    return rc;
  }
  Dbg_Printf(3, "Band_CreateSoftWMOrBG::ISOVERLAY_JOB");
#ifdef MFP_SHORT_DEVMODE
  const int rc =
      kzCreateOverlayBMP(pdev->BG.name, bmpPath, pageW, pageH, pdev->dpi == 600 ? 1 : 2, 1000,
                         pdev->density, 1, matrix.data(), size, size, 1, 2, 1, 0, 0, 0);
#else
  // The resolution argument is 1 at 600 dpi and 2 otherwise, the same split Matrix uses to choose
  // its size.
  const int rc = kzCreateOverlayBMP(pdev->BG.name, bmpPath, pageW, pageH, pdev->dpi == 600 ? 1 : 2,
                                    1000, pdev->density, 1, matrix.data(), size, size, 1,
                                    pdev->BG.wBrightness, 1, pdev->tonerSave > 0 ? 1 : 0,
                                    pdev->BG.wResize, pdev->BG.wResize == 1 ? 1 : 0);
#endif
  Dbg_Printf(3, "Band_CreateSoftWMOrBG::kzCreateOverlayBMP() rc = %d", rc);
  // Only a result of 0 or less leads to checking the last error for a refusal.
  if (rc <= 0) NoteRefusal(GetLastError(), refused, "Band_CreateSoftWMOrBG");
  return rc;
}

// Pastes the page's watermark or overlay bitmap into the current band, making the bitmap first
// when needed. It returns FALSE only for an out-of-room refusal, with the last error set to it;
// any other failure leaves the band unmarked and returns TRUE, so the page still prints.
BOOL Band_SoftPasteWMOrBG(DrvPDEV* pdev, int kind) {
  pdev->drawToWM = 0;
  // The page's bitmap is made once, at its first selected band.
  if (pdev->softPage != pdev->epPageCount || pdev->softKind != kind || !pdev->wmFileName[0]) {
    SetLastError(ERROR_SUCCESS);
    if (!kzGetPathName(pdev->wmFileName, sizeof pdev->wmFileName, KZ_FILE_TEMP)) {
      const DWORD error = GetLastError();
      // The error is set again before FALSE is returned, so the caller reads the refusal as the
      // last error.
      if (!NoteRefusal(error, nullptr, "Band_SoftPasteWMOrBG")) return TRUE;
      SetLastError(error);
      return FALSE;
    }
    // softNames lets Band_EndDocWMOrBG delete, at the end of the document, any of these files that
    // still exist.
    pdev->softNames.emplace_back(pdev->wmFileName);
    // The page and kind are recorded before creation, so a failed creation is not retried on the
    // page's later bands; those bands find no usable file and are left as they are.
    pdev->softPage = pdev->epPageCount;
    pdev->softKind = kind;
    DWORD refused = ERROR_SUCCESS;
    Band_CreateSoftWMOrBG(pdev->wmFileName, pdev, kind == WM_KIND_TEXT, &refused);
    if (refused != ERROR_SUCCESS) {
      SetLastError(refused);
      return FALSE;
    }
  }
  LONG pageW, pageH;
  PageSize(pdev, &pageW, &pageH);
  int placement = 0;
  if (kind == WM_KIND_TEXT) {
    Dbg_Printf(3, "Band_SoftPasteWMOrBG::ISWATERMARK_JOB");
  } else {
    Dbg_Printf(3, "Band_SoftPasteWMOrBG::ISOVERLAY_JOB");
#ifdef MFP_SHORT_DEVMODE
    placement = 4;
#else
    // Positions above 8 fall outside the 3 x 3 grid and fall back to 0, the top-left cell.
    placement = pdev->BG.wPosition <= 8 ? pdev->BG.wPosition : 0;
#endif
  }
  // epXOffset and epYOffset serve as the band's left and top on the page; the paste result is
  // ignored.
  ApplyWaterMarkFromBitmap(pdev->wmFileName, pdev->pBandBufMem, pageW, pageH, pdev->epXOffset,
                           pdev->epYOffset, static_cast<LONG>(pdev->bandBufW),
                           static_cast<LONG>(pdev->bandBufH), static_cast<LONG>(pdev->bandStride),
                           placement);
  return TRUE;
}

void Band_EndSoftPage(DrvPDEV* pdev) {
  if (!pdev->wmFileName[0]) return;
  if (!KeepFiles()) DeleteFileA(pdev->wmFileName);
  pdev->wmFileName[0] = 0;
  // Clearing the name and softPage makes the next page's first band create its own file.
  pdev->softPage = 0;
}

void Band_EndDocWMOrBG(DrvPDEV* pdev) {
  pdev->drawToWM = 0;
  if (!KeepFiles()) {
    // Existence is checked first, since Band_EndSoftPage may already have deleted a page's file.
    for (const std::string& name : pdev->softNames)
      if (GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES && !DeleteFileA(name.c_str()))
        Dbg_Printf(1, "DrvEndDoc: remove pPDev->wmFileName fail!");
  }
  pdev->softNames.clear();
  pdev->wmFileName[0] = 0;
  pdev->softPage = 0;
  // Nulling the block after freeing it makes a second call free nothing.
  if (pdev->overlayPicture) GlobalFree(pdev->overlayPicture);
  pdev->overlayPicture = nullptr;
}

// Converts the overlay named name into a temporary 1-bit BMP with kzCreateOverlayBMP. It returns
// the whole file in a movable, zero-filled global block, unlocked, which the caller frees with
// GlobalFree, or null on any failure. refused receives any out-of-room reason.
HGLOBAL BG_BMPLoad(LPCWSTR name, LONG width, LONG height, WORD brightness, WORD resize, LONG dpi,
                   DWORD* refused) {
  Dbg_Printf(3, "BG_BMPLoad in, background bitmap support tiff");
  char path[MAX_PATH];
  SetLastError(ERROR_SUCCESS);
  if (!kzGetPathName(path, sizeof path, KZ_FILE_TEMP)) {
    NoteRefusal(GetLastError(), refused, "BG_BMPLoad");
    return nullptr;
  }
  Dbg_Printf(3, "BG_BMPLoad file = %s", path);
#ifdef MFP_SHORT_DEVMODE
  (void)brightness;
  (void)resize;
  const int rc = kzCreateOverlayBMP(name, path, width, height, dpi == 600 ? 1 : 2, 1000, 3, 0,
                                    nullptr, 0, 0, 0, 2, 1, 0, 0, 0);
#else
  const int rc = kzCreateOverlayBMP(name, path, width, height, dpi == 600 ? 1 : 2, 1000, 3, 0,
                                    nullptr, 0, 0, 0, brightness, 1, 0, 0, resize == 1 ? 1 : 0);
#endif
  HGLOBAL memory = nullptr;
  if (rc <= 0) {
    Dbg_Printf(1, "BG_BMPLoad:: kzCreateOverlayBMP fail, ret = %d", rc);
    NoteRefusal(GetLastError(), refused, "BG_BMPLoad");
  } else {
    const int fd = platform::OpenRegularFile(platform::HostPath(path), O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
      Dbg_Printf(1, "BG_BMPLoad:: open fail!");
    } else if (!(memory = GlobalAlloc(GHND, static_cast<SIZE_T>(st.st_size)))) {
      Dbg_Printf(1, "BG_BMPLoad:: GlobalAlloc fail!");
      // The failed allocation is passed as ERROR_NOT_ENOUGH_MEMORY, so it can count as a refusal.
      NoteRefusal(ERROR_NOT_ENOUGH_MEMORY, refused, "BG_BMPLoad");
    } else {
      BYTE* bits = static_cast<BYTE*>(GlobalLock(memory));
      const size_t size = static_cast<size_t>(st.st_size);
      size_t got = 0;
      while (bits && got < size) {
        const ssize_t n = read(fd, bits + got, size - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      // Kept only whole, as a 1-bit bottom-up BMP whose palette entry 0 is black.
      BmpHeader header;
      // The size field at offset 2 must equal the bytes read, and MISC_ReadBmpHeader, given the
      // same descriptor, must accept it; a short read or any other depth drops the block.
      const bool whole = bits && got == size && size >= 62 && bits[0] == 'B' && bits[1] == 'M' &&
                         platform::LoadLe32(bits + 2) == size &&
                         MISC_ReadBmpHeader(fd, size, &header) == KZ_OK && header.bits == 1 &&
                         (header.palette[0] | header.palette[1] | header.palette[2]) == 0;
      // The block is unlocked before a possible GlobalFree, so a kept block is returned unlocked.
      GlobalUnlock(memory);
      if (!whole) {
        GlobalFree(memory);
        memory = nullptr;
      }
    }
    if (fd >= 0) close(fd);
  }
  // The temporary BMP is removed whether or not loading succeeded, unless debugging keeps files.
  if (!KeepFiles()) DeleteFileA(path);
  Dbg_Printf(3, "BG_BMPLoad out, rc = %d", memory ? 1 : 0);
  return memory;
}
