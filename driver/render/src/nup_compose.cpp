// N-up composition: logical pages collected in the page file (or the sheet buffer) and
// composed into sheets with borders.
#include "render/nup_compose.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "drvcommon/debug.h"
#include "drvcommon/nup.h"
#include "drvcommon/paths.h"
#include "platform/regular_file.h"
#include "platform/root.h"
#include "render/ddi.h"
#include "render/spool.h"
#include "win/base.h"

namespace {

// Dash patterns for dashed borders. NUP_DashPattern picks one by printer resolution: 300 and 1200
// dpi each have their own, and every other resolution uses kDashOther. PatternBit reads the bits
// high bit first and wraps at the table's end.
const BYTE kDash300[4] = {0xFF, 0xFF, 0x00, 0x00};
const BYTE kDash1200[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
const BYTE kDashOther[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};
// Both tables are indexed by a bit position within a byte (0..7). NUP_PlaceRow uses them to put
// back the saved bits of the first and last destination byte that lie outside the placed span.
const BYTE kLeftMask[8] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};
const BYTE kRightMask[8] = {0x7F, 0x3F, 0x1F, 0x0F, 0x07, 0x03, 0x01, 0x00};

// Separate bits for the border helpers. kTopLine and kBottomLine ask for the horizontal edges in
// the current block. kOddPage or kEvenPage marks a present page, and DrawBorder draws nothing when
// neither is set.
constexpr DWORD kTopLine = 0x100, kBottomLine = 0x200, kOddPage = 0x10, kEvenPage = 0x20;

// In direct mode (2-up short-edge flag set), bands go straight into the sheet buffer and are never
// spooled to the page file.
bool Direct(const DrvPDEV* pdev) {
  return (pdev->flags & PDEV_NUP_2UP_SHORT_EDGE) != 0;
}

// Gives the slot of the current logical page within its sheet. epPageCount counts from 1, so page
// 6 of a 4-up job gives (6-1)%4 = 1. Direct mode, a non-positive nup and a zero count all use slot
// 0.
int SlotIndex(const DrvPDEV* pdev) {
  if (Direct(pdev) || pdev->nup <= 0 || pdev->epPageCount == 0) return 0;
  return static_cast<int>((pdev->epPageCount - 1) % static_cast<DWORD>(pdev->nup));
}

// The 4-up order-1 paths in NUP_EndPage and NUP_EndDoc pair pages into rows differently depending
// on this band direction.
bool Horizontal(const DrvPDEV* pdev) {
  return (pdev->surfaceKind & SURFACE_BAND_MASK) == SURFACE_HORIZONTAL_BANDS;
}

// Bits are high-bit-first, so x=10 touches byte 1 with mask 0x20. A set bit is white and a clear
// bit is black, which is why blank rows are filled with 0xFF.
void SetDot(BYTE* row, DWORD x, bool white) {
  const BYTE bit = static_cast<BYTE>(0x80 >> (x % 8));
  if (white)
    row[x / 8] |= bit;
  else
    row[x / 8] &= static_cast<BYTE>(~bit);
}

// The index wraps over the pattern length in bits, so a 4-byte dash repeats every 32 dots. Callers
// pass absolute positions, so dashes in neighbouring blocks line up.
bool PatternBit(const BYTE* dash, DWORD dashBytes, DWORD index) {
  index %= dashBytes * 8;
  return (dash[index / 8] >> (7 - index % 8)) & 1;
}

// The sheet width in dots includes the 32-bit padding of wBytes, so it can be a little wider than
// the cells placed in it.
DWORD SheetDots(const NupBuffer& b) {
  return b.wBytes * 8;
}

// Rows [first, first + rows) of a logical page from the page file into `out` (rows of
// the page's row bytes); rows past the page's end are white. False on a read error.
bool ReadRows(DrvPDEV* pdev, const NupSlot& page, DWORD first, DWORD rows, std::vector<BYTE>* out) {
  // The whole output is whitened first. Only rows that exist are read: with wrtH=100, first=90 and
  // rows=20, have is 10 and the last 10 rows stay white.
  const size_t bytes = size_t{page.rowBytes} * rows;
  out->assign(bytes, 0xFF);
  const DWORD have = page.wrtH > first ? std::min(rows, page.wrtH - first) : 0;
  const size_t want = size_t{page.rowBytes} * have;
  // A page's rows lie one after another from page.offset, each rowBytes long, so row `first`
  // starts first*rowBytes past the offset.
  off_t at = static_cast<off_t>(page.offset + std::uint64_t{first} * page.rowBytes);
  if (!SpoolReadAt(pdev->nupState.fd, out->data(), want, at)) {
    Dbg_Printf(1, "NUP_ReadNLinesExt::read file error!");
    return false;
  }
  return true;
}

// Prints the first `rows` rows of the sheet buffer as one band. The FM is as wide as the whole
// sheet. The buffer counts as empty afterwards even if printing failed or rows was 0.
BOOL FlushBuf(DrvPDEV* pdev, DWORD rows) {
  NupBuffer& b = pdev->nupState.buf;
  Dbg_Printf(3, "NUP_FlushBuf in, w = %u, h=%u", b.wBytes, rows);
  BOOL ok = TRUE;
  if (rows > 0) {
    FM fm{SheetDots(b), rows, b.wBytes, b.bits, NUP_SHEET_BUFFER_SIZE};
    Dbg_Printf(3, "NUP_FlushBuf:: FM.fmWidth = %u", fm.fmWidth);
    ok = Band_PrintOneBand(pdev, &fm);
  }
  // The reset happens whatever the outcome, so the next NextFreeRow points at the start of the
  // buffer again.
  b.freeRows = b.h;
  Dbg_Printf(3, "NUP_FlushBuf out, retVal = %d", ok);
  return ok;
}

// Prints only the filled rows (h - freeRows). An empty buffer returns TRUE without printing.
BOOL ForceFlush(DrvPDEV* pdev) {
  Dbg_Printf(3, "NUP_ForceFlush in");
  NupBuffer& b = pdev->nupState.buf;
  return b.freeRows < b.h ? FlushBuf(pdev, b.h - b.freeRows) : TRUE;
}

// Rows fill the buffer top-down, so the first free row lies h - freeRows rows past bits. Callers
// write there only while freeRows is above zero.
BYTE* NextFreeRow(DrvPDEV* pdev) {
  NupBuffer& b = pdev->nupState.buf;
  return b.bits + size_t{b.h - b.freeRows} * b.wBytes;
}

// A border around one page placed at x 0 of a region of sheet rows.
void DrawBorder(DrvPDEV* pdev, BYTE* region, DWORD pageWidth, DWORD rows, DWORD step, DWORD flags) {
  // `region` holds `rows` rows of `step` bytes each, and the page occupies its left side.
  const NupState& s = pdev->nupState;
  if (pdev->nupBorder == 0 || !(flags & (kOddPage | kEvenPage)) || rows == 0) return;
  // The width is clamped to the dots in one row, so the right edge at pageWidth-1 stays inside the
  // row.
  pageWidth = std::min(pageWidth, step * 8);
  if (pageWidth == 0) return;
  if (flags & kTopLine) NUP_DrawLine(region, 0, pageWidth, pdev->nupBorder, s.dash, s.dashBytes);
  // The dash phase comes from buf.wrtH, the sheet rows written so far, so vertical dashes continue
  // across blocks and flushes.
  NUP_DrawVertLine(region, 0, rows, step, s.buf.wrtH, pdev->nupBorder, s.dash, s.dashBytes);
  NUP_DrawVertLine(region, pageWidth - 1, rows, step, s.buf.wrtH, pdev->nupBorder, s.dash,
                   s.dashBytes);
  if (flags & kBottomLine)
    NUP_DrawLine(region + size_t{rows - 1} * step, 0, pageWidth, pdev->nupBorder, s.dash,
                 s.dashBytes);
}

// Borders of a row of np page cells over a block of sheet rows.
void DrawBorderExt(DrvPDEV* pdev, BYTE* block, DWORD rows, int np, DWORD pageWidth, DWORD flags,
                   const LONG* pages, const LONG* previous) {
  const NupState& s = pdev->nupState;
  const int kind = pdev->nupBorder;
  const DWORD limit = SheetDots(s.buf);
  if (kind == 0 || rows == 0 || pageWidth == 0) return;
  // Draws the horizontal edge of cell c, clipped to the sheet width. Cell c starts at c*pageWidth;
  // with pageWidth 2400, cell 2 starts at x 4800.
  auto line = [&](BYTE* row, int c) {
    const DWORD x = static_cast<DWORD>(c) * pageWidth;
    if (x < limit) NUP_DrawLine(row, x, std::min(pageWidth, limit - x), kind, s.dash, s.dashBytes);
  };
  DWORD top = 0;
  // A cell gets a top edge if it has a page now or had one in the row above. This closes the
  // border shared with the previous row even when this row's cell is empty. The top row is then
  // left out of the vertical lines.
  if (flags & kTopLine) {
    for (int c = 0; c < np; ++c)
      if (pages[c] != -1 || previous[c] != -1) line(block, c);
    top = 1;
  }
  const DWORD bottom = (flags & kBottomLine) ? 1 : 0;
  // Vertical lines cover only the rows between the top and bottom edges. A block made only of
  // those rows gets no vertical lines.
  if (rows > top + bottom) {
    const DWORD n = rows - top - bottom;
    BYTE* first = block + size_t{top} * s.buf.wBytes;
    // The phase is the sheet rows written so far plus the skipped top row, which keeps dashes
    // continuous from block to block.
    const DWORD phase = s.buf.wrtH + top;
    auto vert = [&](DWORD x) {
      if (x < limit) NUP_DrawVertLine(first, x, n, s.buf.wBytes, phase, kind, s.dash, s.dashBytes);
    };
    // The line at c*pageWidth separates cells c-1 and c, so it is drawn when either side holds a
    // page. The right edge of the last cell, at np*pageWidth-1, is drawn only when that cell holds
    // a page.
    for (int c = 0; c < np; ++c)
      if (pages[c] != -1 || (c > 0 && pages[c - 1] != -1)) vert(static_cast<DWORD>(c) * pageWidth);
    if (pages[np - 1] != -1) vert(static_cast<DWORD>(np) * pageWidth - 1);
  }
  if (bottom)
    for (int c = 0; c < np; ++c)
      if (pages[c] != -1) line(block + size_t{rows - 1} * s.buf.wBytes, c);
}

// A row of np logical pages side by side, block by block into the sheet buffer.
BOOL ComposeRLNPage(DrvPDEV* pdev, int np, const LONG* pages, bool final, const LONG* previous) {
  Dbg_Printf(3, "NUP_ComposeRLNPage in");
  NupState& s = pdev->nupState;
  NupBuffer& b = s.buf;
  // The last valid slot in the row sets the height and cell width for every cell. When no slot is
  // valid, slot 0's size is used.
  LONG last = -1;
  for (int c = 0; c < np; ++c)
    if (pages[c] >= 0 && pages[c] < NUP_MAX_SLOTS) last = pages[c];
  const NupSlot& ref = s.pageSlots[last >= 0 ? last : 0];
  const DWORD rowH = ref.wrtH, pageWidth = ref.wrtW;
  Dbg_Printf(3, "NUP_ComposeRLNPage::w = %u, h = %u", pageWidth, rowH);
  std::vector<BYTE> rows;
  BOOL ok = TRUE;
  // The row is copied in blocks no taller than the free rows. For example, rowH 3000 with 1000
  // free rows gives a 1000-row block, then a flush, then blocks of up to h rows.
  for (DWORD done = 0; done < rowH && ok;) {
    const DWORD n = std::min(rowH - done, b.freeRows);
    Dbg_Printf(3, "NUP_ComposeRLNPage, hInPage = %u", n);
    DWORD flags = 0;
    if (done == 0) flags |= kTopLine;
    // Only the sheet's final row gets a bottom edge, and only in its last block.
    if (final && done + n == rowH) flags |= kBottomLine;
    BYTE* block = NextFreeRow(pdev);
    // The block is whitened first so that absent pages and failed reads stay blank.
    std::memset(block, 0xFF, size_t{n} * b.wBytes);
    DWORD x = 0;
    for (int c = 0; c < np; ++c, x += pageWidth) {
      if (pages[c] < 0 || pages[c] >= NUP_MAX_SLOTS || x >= SheetDots(b)) continue;
      const NupSlot& page = s.pageSlots[pages[c]];
      // A failed read leaves that cell white and composition carries on with the next cell.
      if (!ReadRows(pdev, page, done, n, &rows)) continue;
      const DWORD width = std::min(page.wrtW, SheetDots(b) - x);
      for (DWORD r = 0; r < n; ++r)
        NUP_PlaceRow(block + size_t{r} * b.wBytes, rows.data() + size_t{r} * page.rowBytes, x,
                     width);
    }
    DrawBorderExt(pdev, block, n, np, pageWidth, flags, pages, previous);
    b.wrtH += n;
    b.freeRows -= n;
    done += n;
    // A full buffer is printed at once. After the final row, the remainder is printed as well, so
    // no rows carry over into the next sheet.
    if (b.freeRows == 0) {
      Dbg_Printf(3, "NUP_ComposeRLNPage:: do NUP_FlushBuf");
      ok = FlushBuf(pdev, b.h);
    }
  }
  if (ok && final && b.freeRows < b.h) {
    Dbg_Printf(3, "NUP_ComposeRLNPage:: do last NUP_FlushBuf");
    ok = FlushBuf(pdev, b.h - b.freeRows);
  }
  return ok;
}

// Composes a two-cell row. `previous` names the cells whose top edge this row must also close.
BOOL ComposeRLPage(DrvPDEV* pdev, LONG first, LONG second, bool final) {
  const LONG row[2] = {first, second};
  LONG previous[2];
  // For 2-up, or a row that is not the sheet's last, the row serves as its own previous. The final
  // row of a 4-up sheet uses the row stored by the earlier call.
  if (pdev->nup == 2 || !final) {
    previous[0] = first;
    previous[1] = second;
  } else {
    previous[0] = pdev->nupState.previousRow[0];
    previous[1] = pdev->nupState.previousRow[1];
  }
  const BOOL ok = ComposeRLNPage(pdev, 2, row, final, previous);
  pdev->nupState.previousRow[0] = first;
  pdev->nupState.previousRow[1] = second;
  return ok;
}

BOOL PrintSquareUP(DrvPDEV* pdev) {
  Dbg_Printf(3, "NUP_PrintSquareUP::NUP_PrintSquareUP");
  // Cells per side: 4-up gives 2, 9-up gives 3, and any other count gives 4.
  const int n = pdev->nup == 4 ? 2 : pdev->nup == 9 ? 3 : 4;
  const LONG* layout =
      Lib_GetNUPLayout(pdev->orientation, pdev->curPaper.code, pdev->nup, pdev->nupOrder);
  if (!layout) return FALSE;
  // `last` is the slot of the newest page. Layout entries beyond it are treated as absent. For
  // example, a 9-up job ending after 14 pages gives last 4, so slots 5..8 stay blank.
  const LONG last = static_cast<LONG>((pdev->epPageCount - 1) % static_cast<DWORD>(pdev->nup));
  LONG previous[4] = {-1, -1, -1, -1};
  BOOL ok = TRUE;
  // The layout is read row by row, n entries per row. `previous` starts at -1, so the first row's
  // top edge covers only its own pages, and each row then becomes the previous row for the next.
  // Only the last row is final, which flushes the buffer.
  for (int r = 0; r < n && ok; ++r) {
    LONG row[4];
    for (int c = 0; c < n; ++c) {
      const LONG page = layout[r * n + c];
      row[c] = page > last ? -1 : page;
    }
    ok = ComposeRLNPage(pdev, n, row, r == n - 1, previous);
    std::copy_n(row, n, previous);
  }
  return ok;
}

// 2-up top and bottom halves; a missing page (-1) is as many white rows as the other.
BOOL ComposeTBPage(DrvPDEV* pdev, LONG top, LONG bottom) {
  Dbg_Printf(3, "NUP_ComposeTBPage in");
  NupState& s = pdev->nupState;
  NupBuffer& b = s.buf;
  // Resetting freeRows makes this pair of halves start at the top of the buffer.
  b.freeRows = b.h;
  const LONG pages[2] = {top, bottom};
  // The bottom edge goes under the bottom half when that half exists, and otherwise under the top
  // half.
  const int lastPage = bottom != -1 ? 1 : 0;
  // `other` is the slot whose size stands in for a missing half. That half becomes the same number
  // of white rows.
  const LONG other = top >= 0 ? top : bottom >= 0 ? bottom : 0;
  std::vector<BYTE> rows;
  BOOL ok = TRUE;
  for (int i = 0; i < 2 && ok; ++i) {
    const LONG p = pages[i];
    Dbg_Printf(3, "NUP_ComposeTBPage::curP = %d", p);
    const bool present = p >= 0 && p < NUP_MAX_SLOTS;
    const NupSlot& page = s.pageSlots[present ? p : (other < NUP_MAX_SLOTS ? other : 0)];
    const DWORD width = std::min(page.wrtW, SheetDots(b));
    Dbg_Printf(3, "NUP_ComposeTBPage::lpPage->wrtW = %u", page.wrtW);
    for (DWORD done = 0; done < page.wrtH && ok;) {
      const DWORD n = std::min(page.wrtH - done, b.freeRows);
      BYTE* block = NextFreeRow(pdev);
      std::memset(block, 0xFF, size_t{n} * b.wBytes);
      if (present && ReadRows(pdev, page, done, n, &rows))
        for (DWORD r = 0; r < n; ++r)
          NUP_PlaceRow(block + size_t{r} * b.wBytes, rows.data() + size_t{r} * page.rowBytes, 0,
                       width);
      DWORD flags = 0;
      // An absent page keeps flags at 0, so DrawBorder leaves its white rows unbordered.
      if (present) {
        flags = i == 0 ? kOddPage : kEvenPage;
        if (done == 0) flags |= kTopLine;
        if (i == lastPage && done + n == page.wrtH) flags |= kBottomLine;
      }
      DrawBorder(pdev, block, width, n, b.wBytes, flags);
      b.wrtH += n;
      b.freeRows -= n;
      done += n;
      if (b.freeRows == 0) ok = FlushBuf(pdev, b.h);
    }
  }
  // Prints whatever rows remain in the buffer after both halves.
  if (ok) ok = ForceFlush(pdev);
  return ok;
}

// Direct mode: the block's rows into the sheet buffer, which is output whenever full.
BOOL FlushMem(DrvPDEV* pdev, const BYTE* bits, DWORD width, DWORD rowBytes, DWORD rows) {
  // Each buffer row is whitened, then one band row is placed at x 0, clipped to the sheet width.
  // The buffer is printed each time it fills, so one band can be split across flushes.
  NupBuffer& b = pdev->nupState.buf;
  const DWORD dots = std::min(width, SheetDots(b));
  BOOL ok = TRUE;
  for (DWORD r = 0; r < rows && ok; ++r) {
    BYTE* row = NextFreeRow(pdev);
    std::memset(row, 0xFF, b.wBytes);
    NUP_PlaceRow(row, bits + size_t{r} * rowBytes, 0, dots);
    ++b.wrtH;
    if (--b.freeRows == 0) ok = FlushBuf(pdev, b.h);
  }
  return ok;
}

BOOL Add2UPHalfBlankPage(DrvPDEV* pdev) {
  Dbg_Printf(3, "NUP_Add2UPHalfBlankPage in");
  NupBuffer& b = pdev->nupState.buf;
  BOOL ok = TRUE;
  // Supplies the missing half in direct mode as white rows as tall as slot 0's page, printed in
  // buffer-sized pieces. The last piece is printed even when it does not fill the buffer.
  for (DWORD left = pdev->nupState.pageSlots[0].wrtH; left > 0 && ok;) {
    const DWORD n = std::min(left, b.freeRows);
    std::memset(NextFreeRow(pdev), 0xFF, size_t{n} * b.wBytes);
    b.freeRows -= n;
    left -= n;
    if (b.freeRows == 0 || left == 0) ok = FlushBuf(pdev, b.h - b.freeRows);
  }
  return ok;
}

BOOL OpenPageFile(DrvPDEV* pdev) {
  NupState& s = pdev->nupState;
  // An open page file is truncated to zero and reused, so each sheet's slots start again at offset
  // 0.
  if (s.fd >= 0) {
    if (ftruncate(s.fd, 0) == 0) return TRUE;
    SpoolSetError(errno, true);
    return FALSE;
  }
  char name[MAX_PATH];
  if (!kzGetPathName(name, sizeof name, KZ_FILE_TEMP + 1)) return FALSE;
  // The name is kept so that NUP_FreeAllocatedResource can delete the file.
  s.fileName = name;
  s.fd = platform::OpenRegularFile(platform::HostPath(name), O_RDWR | O_TRUNC | O_NOFOLLOW);
  if (s.fd < 0) SpoolSetError(errno, true);
  return s.fd >= 0;
}

}  // namespace

// Stores the chosen table's size in *bytes and returns one of the three tables.
const BYTE* NUP_DashPattern(LONG dpi, DWORD* bytes) {
  if (dpi == 300) {
    *bytes = sizeof kDash300;
    return kDash300;
  }
  if (dpi == 1200) {
    *bytes = sizeof kDash1200;
    return kDash1200;
  }
  *bytes = sizeof kDashOther;
  return kDashOther;
}

// A solid line blackens dots [x, x+length). A dashed line writes pattern bits indexed by absolute
// x: set bits write white, clear bits write black. Any other kind, or no pattern, draws nothing.
void NUP_DrawLine(BYTE* row, DWORD x, DWORD length, int kind, const BYTE* dash, DWORD dashBytes) {
  if (kind == NUP_BORDER_SOLID) {
    for (DWORD p = x; p < x + length; ++p) SetDot(row, p, false);
  } else if (kind == NUP_BORDER_DASH && dash && dashBytes) {
    for (DWORD p = x; p < x + length; ++p) SetDot(row, p, PatternBit(dash, dashBytes, p));
  }
}

// Touches one dot per row, step bytes apart. For a dashed line, pattern bit phase+r decides the
// dot: a set bit blackens it and a clear bit leaves it unchanged.
void NUP_DrawVertLine(BYTE* top, DWORD x, DWORD rows, DWORD step, DWORD phase, int kind,
                      const BYTE* dash, DWORD dashBytes) {
  for (DWORD r = 0; r < rows; ++r) {
    BYTE* row = top + size_t{r} * step;
    if (kind == NUP_BORDER_SOLID)
      SetDot(row, x, false);
    else if (kind == NUP_BORDER_DASH && dash && dashBytes && PatternBit(dash, dashBytes, phase + r))
      SetDot(row, x, false);
  }
}

void NUP_PlaceRow(BYTE* dst, const BYTE* src, DWORD x, DWORD width) {
  if (width == 0) return;
  // Copies `width` bits from the start of src to dot x of dst. For x=4 and width=8: first=0,
  // shift=4, last=1, nb=1.
  const DWORD first = x / 8, shift = x % 8, last = (x + width - 1) / 8;
  const DWORD nb = (width + 7) / 8;
  // The edge bytes are saved so that dots outside the span can be restored after the copy.
  const BYTE keepFirst = dst[first], keepLast = dst[last];
  if (shift == 0) {
    std::memcpy(dst + first, src, nb);
  } else {
    // Each destination byte takes the low bits of the previous source byte and the high bits of
    // the current one.
    dst[first] = static_cast<BYTE>(src[0] >> shift);
    for (DWORD i = 1; i < nb; ++i)
      dst[first + i] = static_cast<BYTE>((src[i - 1] << (8 - shift)) | (src[i] >> shift));
    // Writes the spill byte when the shifted span reaches one byte further. In the x=4, width=8
    // example, first+nb = 1 <= last, so dst[1] gets src[0] << 4.
    if (first + nb <= last) dst[first + nb] = static_cast<BYTE>(src[nb - 1] << (8 - shift));
  }
  // Restores the saved bits that the masks select in the first and last byte. This undoes the
  // whole-byte writes outside the span.
  dst[first] = static_cast<BYTE>((keepFirst & kLeftMask[shift]) | (dst[first] & ~kLeftMask[shift]));
  const DWORD end = (x + width - 1) % 8;
  dst[last] = static_cast<BYTE>((keepLast & kRightMask[end]) | (dst[last] & ~kRightMask[end]));
}

int NUP_StartPage(DrvPDEV* pdev) {
  Dbg_Printf(3, "NUP_StartPage in");
  NupState& s = pdev->nupState;
  // NUP_StartPage is called once per logical page, before that page's bands. It returns 0 only
  // when the page file cannot be prepared.
  const int index = SlotIndex(pdev);
  // A sheet starts at its first logical page; in direct mode every page uses slot 0,
  // and the sheet still starts only at an odd page, so that the top half is kept.
  const bool sheetStart = (pdev->epPageCount - 1) % static_cast<DWORD>(std::max(pdev->nup, 1)) == 0;
  // The first slot of a sheet opens or truncates the page file (not in direct mode) and clears
  // every slot.
  if (index == 0) {
    if (!Direct(pdev) && !OpenPageFile(pdev)) {
      Dbg_Printf(1, "NUP_StartPage() Fail");
      return 0;
    }
    for (NupSlot& slot : s.pageSlots) slot = NupSlot{};
  } else if (!Direct(pdev)) {
    const NupSlot& before = s.pageSlots[index - 1];
    s.pageSlots[index].offset = before.offset + std::uint64_t{before.wrtH} * before.rowBytes;
  }
  // At the start of a sheet, the sized flag is cleared so the next band recomputes the buffer
  // geometry. The dash phase and previousRow are also reset.
  if (sheetStart) {
    pdev->flags &= ~PDEV_NUP_SHEET_SIZED;
    s.buf.wrtH = 0;
    s.dash = NUP_DashPattern(pdev->dpi, &s.dashBytes);
    for (LONG& p : s.previousRow) p = -1;
  }
  return 1;
}

int NUP_PrintOneBand(DrvPDEV* pdev, FM* fm) {
  Dbg_Printf(3, "NUP_PrintOneBand in, 20050513 1056");
  NupState& s = pdev->nupState;
  NupSlot& slot = s.pageSlots[SlotIndex(pdev)];
  // `rowsBefore` fixes the file offset of this band within its slot. The width fields are
  // overwritten by every band of the page.
  const DWORD rowsBefore = slot.wrtH;
  slot.wrtW = fm->fmWidth;
  slot.rowBytes = fm->fmWidthBytes;
  slot.wrtH += fm->fmHeight;
  Dbg_Printf(3, "NUP_PrintOneBand::wrtW = %u, wrtH = %u", slot.wrtW, slot.wrtH);
  // The first band after a sheet starts sizes the buffer. The buffer itself is allocated once and
  // kept until NUP_FreeAllocatedResource.
  if (!(pdev->flags & PDEV_NUP_SHEET_SIZED)) {
    if (!s.buf.bits) {
      s.buf.bits = new (std::nothrow) BYTE[NUP_SHEET_BUFFER_SIZE]();
      if (!s.buf.bits) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
      }
    }
    // Cells across the sheet: 9-up gives 3, 16-up gives 4, 2-up gives 1, and the rest give 2.
    const DWORD k = pdev->nup == 9 ? 3 : pdev->nup == 16 ? 4 : pdev->nup == 2 ? 1 : 2;
    // The row size is k times slot 0's width, rounded up to 32 bits. For k=2 and width 4961: 9922
    // bits, giving (9922+31)/32*4 = 1244 bytes. A width of 0 or a row over the budget fails.
    const std::uint64_t bytes = (std::uint64_t{k} * s.pageSlots[0].wrtW + 31) / 32 * 4;
    if (bytes == 0 || bytes > NUP_SHEET_BUDGET) return 0;
    s.buf.wBytes = static_cast<DWORD>(bytes);
    // The buffer height is however many rows of that size fit in the budget.
    s.buf.h = NUP_SHEET_BUDGET / s.buf.wBytes;
    s.buf.freeRows = s.buf.h;
    pdev->flags |= PDEV_NUP_SHEET_SIZED;
    Dbg_Printf(3, "NUP_PrintOneBand::lpdev->NUPBuf.wBytes = %u", s.buf.wBytes);
  }
  if (!Direct(pdev)) {
    const size_t bytes = size_t{fm->fmWidthBytes} * fm->fmHeight;
    // Outside direct mode, the band is written to its slot. It is refused when there is no page
    // file or when the band claims more bytes than its buffer holds.
    if (s.fd < 0 || bytes > fm->fmBufSize) return 0;
    const off_t at = static_cast<off_t>(slot.offset + std::uint64_t{rowsBefore} * slot.rowBytes);
    return SpoolWriteAt(s.fd, fm->fmBits, bytes, at) ? 1 : 0;
  }
  // In direct mode, the border is drawn on the band itself. An odd page is the top half and gets
  // the top line on band 1; every page's last band gets the bottom line.
  if (pdev->nupBorder) {
    DWORD flags = (pdev->epPageCount % 2) ? kOddPage : kEvenPage;
    if ((pdev->epPageCount % 2) && pdev->bandIndex == 1) flags |= kTopLine;
    if (pdev->bandIndex == pdev->bandCount) flags |= kBottomLine;
    DrawBorder(pdev, fm->fmBits, fm->fmWidth, fm->fmHeight, fm->fmWidthBytes, flags);
  }
  return FlushMem(pdev, fm->fmBits, fm->fmWidth, fm->fmWidthBytes, fm->fmHeight) ? 1 : 0;
}

// Runs after each logical page. Only when that page completes a sheet does it compose and print
// the sheet and set *pageDone.
int NUP_EndPage(DrvPDEV* pdev, BOOL* pageDone) {
  Dbg_Printf(3, "NUP_EndPage in");
  *pageDone = FALSE;
  const DWORD count = pdev->epPageCount;
  BOOL ok = TRUE;
  switch (pdev->nup) {
    case 2: {
      Dbg_Printf(3, "NUP_EndPage:: 2up");
      // An odd count means only one half of the 2-up sheet exists so far, so the sheet waits.
      if (count % 2 == 1) break;
      *pageDone = TRUE;
      if (Direct(pdev)) {
        ok = ForceFlush(pdev);
      } else {
        Dbg_Printf(3, "NUP_EndPage:: SEF 2UP");
        // Landscape uses the fixed order 0 then 1. Other orientations take the pair from the
        // layout table.
        const LONG* pair =
            pdev->orientation == DMORIENT_LANDSCAPE
                ? nullptr
                : Lib_GetNUPLayout(pdev->orientation, pdev->curPaper.code, 2, pdev->nupOrder);
        ok = pair ? ComposeTBPage(pdev, pair[0], pair[1]) : ComposeTBPage(pdev, 0, 1);
      }
      break;
    }
    case 4: {
      const DWORD k = count % 4;
      const bool order1 = pdev->nupOrder == 1;
      // With order 1, a 4-up row is composed as soon as its two pages exist: slots 0,1 after page
      // 2 for horizontal bands, slots 2,0 after page 3 for vertical bands. The final row comes at
      // page 4. Other orders wait for PrintSquareUP.
      if (k == 2 && order1 && Horizontal(pdev)) {
        ok = ComposeRLPage(pdev, 0, 1, false);
      } else if (k == 3 && order1 && !Horizontal(pdev)) {
        ok = ComposeRLPage(pdev, 2, 0, false);
      } else if (k == 0) {
        *pageDone = TRUE;
        if (!order1)
          ok = PrintSquareUP(pdev);
        else if (Horizontal(pdev))
          ok = ComposeRLPage(pdev, 2, 3, true);
        else
          ok = ComposeRLPage(pdev, 3, 1, true);
      }
      break;
    }
    case 9:
    case 16:
      if (count % static_cast<DWORD>(pdev->nup) == 0) {
        ok = PrintSquareUP(pdev);
        *pageDone = TRUE;
      }
      break;
    // Unsupported nup values print nothing and still return success.
    default:
      Dbg_Printf(1, "NUP_EndPage: non-support NUP");
      break;
  }
  return ok ? 1 : 0;
}

int NUP_EndDoc(DrvPDEV* pdev) {
  Dbg_Printf(3, "NUP_EndDoc in");
  // `k` is the number of pages on the unfinished last sheet; 0 means every sheet is already
  // complete.
  const DWORD k = pdev->nup > 0 ? pdev->epPageCount % static_cast<DWORD>(pdev->nup) : 0;
  // Nothing was collected when no block of the partial sheet arrived.
  const bool pending = k != 0 && (pdev->flags & PDEV_NUP_SHEET_SIZED);
  BOOL ok = TRUE;
  switch (pdev->nup) {
    case 2:
      Dbg_Printf(3, "NUP_EndDoc:: 2 up");
      if (!pending) break;
      if (Direct(pdev)) {
        Dbg_Printf(3, "NUP_EndDoc:: do NUP_Add2UPHalfBlankPage");
        ok = Add2UPHalfBlankPage(pdev);
      } else {
        Dbg_Printf(3, "NUP_EndDoc:: do NUP_ComposeTBPage");
        const LONG* pair =
            pdev->orientation == DMORIENT_LANDSCAPE
                ? nullptr
                : Lib_GetNUPLayout(pdev->orientation, pdev->curPaper.code, 2, pdev->nupOrder);
        // Slot 1 was never filled on a partial 2-up sheet, so it becomes -1 and that half prints
        // white. For example, a pair {1, 0} gives top -1 and bottom 0.
        LONG top = pair ? pair[0] : 0, bottom = pair ? pair[1] : 1;
        if (top == 1) top = -1;
        if (bottom == 1) bottom = -1;
        ok = ComposeTBPage(pdev, top, bottom);
      }
      break;
    case 4:
      Dbg_Printf(3, "NUP_EndDoc:: 4 up job");
      if (!pending) break;
      if (pdev->nupOrder != 1) {
        ok = PrintSquareUP(pdev);
      } else if (Horizontal(pdev)) {
        // Horizontal bands: NUP_EndPage composed row 0 only when k reached 2, so for k=1 it is
        // composed here with slot 1 absent. The final row holds slot 2 only when k is 3.
        if (k == 1) ok = ComposeRLPage(pdev, 0, -1, false);
        if (ok) ok = ComposeRLPage(pdev, k == 3 ? 2 : -1, -1, true);
      } else {
        // Vertical bands: NUP_EndPage composed the first row only at k=3, so for k of 1 or 2 it is
        // composed here with slot 2 absent. The final row holds slot 1 when k is at least 2.
        if (k == 1 || k == 2) ok = ComposeRLPage(pdev, -1, 0, false);
        if (ok) ok = ComposeRLPage(pdev, -1, (k == 2 || k == 3) ? 1 : -1, true);
      }
      break;
    case 9:
    case 16:
      Dbg_Printf(3, pdev->nup == 9 ? "NUP_EndDoc:: 9 up" : "NUP_EndDoc:: 16 up");
      if (pending) ok = PrintSquareUP(pdev);
      break;
    default:
      Dbg_Printf(1, "NUP_EndDoc : wrong NUP");
      break;
  }
  // Band_PostPageEnd runs only when a partial sheet existed. Resources are released whatever the
  // result.
  if (k != 0 && !Band_PostPageEnd(pdev)) ok = FALSE;
  Dbg_Printf(3, "NUP_EndDoc:: do NUP_FreeAllocatedResource");
  NUP_FreeAllocatedResource(pdev);
  return ok ? 1 : 0;
}

void NUP_FreeAllocatedResource(DrvPDEV* pdev) {
  NupState& s = pdev->nupState;
  // Afterwards fd is -1 and the name is empty, so a second call finds nothing left to close or
  // delete.
  delete[] s.buf.bits;
  s.buf = NupBuffer{};
  if (s.fd >= 0) close(s.fd);
  s.fd = -1;
  if (!s.fileName.empty()) DeleteFileA(s.fileName.c_str());
  s.fileName.clear();
  pdev->flags &= ~PDEV_NUP_SHEET_SIZED;
}
