// The printer data stream writer (the Prnt_ family).
#include "render/stream.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "drvcommon/debug.h"
#include "drvcommon/tables.h"
#include "jbig/jbig_encoder.h"
#include "platform/byte_order.h"
#include "win/base.h"
#include "win/spooler.h"

// Sent first in every job by WriteStartJobCmd through Prnt_WritePort, so zero padding up to a
// multiple of PL_PAD follows it.
const BYTE kPjlHeader[PJL_HEADER_SIZE] = {0x1B, '%', '-', '1',  '2',  '3', '4', '5',  'X', '@',
                                          'P',  'J', 'L', '\r', '\n', '@', 'P', 'J',  'L', ' ',
                                          'E',  'N', 'T', 'E',  'R',  ' ', 'L', 'A',  'N', 'G',
                                          'U',  'A', 'G', 'E',  '=',  'P', 'L', '\r', '\n'};
// Closes each page's raster data in WriteEndPageCmd, where the page checksum adds RASTER_END_SUM
// for it instead of summing these bytes at run time.
const BYTE kRasterEnd[RASTER_END_SIZE] = {0x1B, 0xFF, '-', '1', '2', '3', '4', '5', 'X'};
// The last bytes of a job, written by WriteEndJobCmd with no alignment padding after them.
const BYTE kPjlTrailer[PJL_TRAILER_SIZE] = {
    0x1B, '%', '-', '1', '2', '3', '4',  '5',  'X',  '@', 'P', 'J', 'L', '\r', '\n', '@', 'P',
    'J',  'L', ' ', 'E', 'O', 'J', '\r', '\n', 0x1B, '%', '-', '1', '2', '3',  '4',  '5', 'X'};

namespace {

// Output buffer sizes are rounded up to a multiple of this, so a request of 10000 bytes gets
// 16384.
constexpr DWORD kBufferStep = 8192;
// Extra tries of a block after the output buffer grew; the coder's size estimate is exact,
// so one is enough, and a few more cover a mode that underestimates.
constexpr int kGrowTries = 4;

// Fills the frame every record shares: byte 0 the mark, byte 1 the total length, byte 2 the
// command code, payload from byte 3, and the checksum in the last byte. The payload must already
// be in place and length must be at least 4. It returns length so callers can pass it straight to
// WriteRecord.
int Finish(BYTE* record, BYTE code, int length) {
  record[0] = PL_MARK;
  record[1] = static_cast<BYTE>(length);
  record[2] = code;
  record[length - 1] = CalcCmdChecksum(record, length);
  return length;
}

// Per-byte lookup tables that TonerSaveFilter applies when toner saving is on; each entry is the
// byte that replaces the raw band byte. They are built once from the rules below.
struct TonerTables {
  std::array<BYTE, 256> low{};   // 300, 360 and 600 dpi
  std::array<BYTE, 256> high{};  // 1200 dpi
  TonerTables() {
    // Maps one nibble. The two halves of a low-table byte differ only for 0x3, which stays 0x3 in
    // the high nibble but becomes 0x2 in the low one.
    auto half = [](unsigned v, bool highHalf) -> unsigned {
      switch (v) {
        case 0x3:
          return highHalf ? 0x3 : 0x2;
        case 0x6:
        case 0x7:
          return 0x4;
        case 0xC:
        case 0xE:
          return 0x8;
        case 0xF:
          return 0x9;
        default:
          return v;
      }
    };
    // Whole-byte replacements for the 1200 dpi table, checked first; at most one applies because
    // the search stops at the first match.
    static const BYTE kWhole[][2] = {{0x0F, 0x09}, {0x1E, 0x12}, {0x1F, 0x11}, {0x3C, 0x24},
                                     {0x3E, 0x22}, {0x3F, 0x30}, {0x78, 0x48}, {0x7C, 0x44},
                                     {0x7E, 0x60}, {0xEF, 0x43}, {0xF0, 0x90}, {0xF8, 0x88},
                                     {0xFC, 0xC0}, {0xFE, 0xC2}, {0xFF, 0xC3}};
    // Applied in order to the value so far: when all bits of the first mask are set, the bits of
    // the second are cleared. For 0xE0 the first rule leaves 0x80, which no later rule matches.
    static const BYTE kRules[][2] = {{0xE0, 0x60}, {0x70, 0x30}, {0x0E, 0x06},
                                     {0x07, 0x03}, {0x28, 0x10}, {0x1C, 0x08}};
    for (unsigned b = 0; b < 256; ++b) {
      // Example: 0x3F keeps 3 in the high nibble and turns F into 9 in the low one, giving 0x39.
      low[b] = static_cast<BYTE>((half(b >> 4, true) << 4) | half(b & 15, false));
      unsigned v = b;
      for (const auto& w : kWhole)
        if (v == w[0]) {
          v = w[1];
          break;
        }
      for (const auto& r : kRules)
        if ((v & r[0]) == r[0]) v &= ~static_cast<unsigned>(r[1]);
      high[b] = static_cast<BYTE>(v);
    }
  }
};
// Built on the first call and shared after that; C++ makes function-local static initialisation
// thread-safe.
const TonerTables& Toner() {
  static const TonerTables tables;
  return tables;
}

// Returns the locked output buffer and writes its size to capacity. It returns null, leaving
// capacity untouched, when no buffer is allocated or the lock fails. Every non-null result needs a
// matching GlobalUnlock.
BYTE* LockOutput(PDEV* pdev, DWORD* capacity) {
  if (!pdev->outcmdBufHdl) return nullptr;
  BYTE* p = static_cast<BYTE*>(GlobalLock(pdev->outcmdBufHdl));
  if (p) *capacity = static_cast<DWORD>(GlobalSize(pdev->outcmdBufHdl));
  return p;
}

// Goes through Prnt_WritePort, so each record is followed by zeros up to the next multiple of
// PL_PAD.
BOOL WriteRecord(PDEV* pdev, const BYTE* record, int length) {
  DWORD written = 0;
  return Prnt_WritePort(pdev, record, static_cast<DWORD>(length), &written);
}

// Writes the job prologue in order: header, job spec, toner save, density. One 18-byte scratch
// record is reused, because each Make function returns the length it filled. The first failed
// write returns 0.
int WriteStartJobCmd(PDEV* pdev) {
  DWORD written = 0;
  BYTE record[18];
  if (!Prnt_WritePort(pdev, kPjlHeader, PJL_HEADER_SIZE, &written)) return 0;
  if (!WriteRecord(pdev, record, MakeJobSpecCmd(pdev, record))) return 0;
  if (!WriteRecord(pdev, record, MakeTonerSaveCmd(pdev, record))) return 0;
  if (!WriteRecord(pdev, record, MakeDensityCmd(pdev, record))) return 0;
  return 1;
}

// Per-page prologue: page spec, paper size and a bare HOST_USE_1_CMD record, each padded by
// WriteRecord.
int WriteStartPageCmd(PDEV* pdev) {
  BYTE record[18];
  if (!WriteRecord(pdev, record, MakePageSpecCmd(pdev, record))) return 0;
  if (!WriteRecord(pdev, record, MakePaperSizeCmd(pdev, record))) return 0;
  if (!WriteRecord(pdev, record, MakeSimpleCmd(HOST_USE_1_CMD, record))) return 0;
  return 1;
}

int WriteEndPageCmd(PDEV* pdev) {
  DWORD written = 0;
  BYTE record[18];
  // A page whose end marker or alignment is lost would run into the next records, so a
  // failure here fails the page like the records after it.
  if (!Prnt_WritePort(pdev, kRasterEnd, RASTER_END_SIZE, &written)) return 0;
  // The end marker enters the page checksum as a constant here rather than being summed byte by
  // byte.
  pdev->pageByteSum = static_cast<WORD>(pdev->pageByteSum + RASTER_END_SUM);
  pdev->stream.rasterByteCount += 64;
  // The raster image record and blocks were written unpadded, so the section is aligned here from
  // rasterByteCount. When the count is already a multiple of PL_PAD, a full PL_PAD of zeros is
  // written.
  DWORD zeros = PL_PAD - pdev->stream.rasterByteCount % PL_PAD;
  if (!WriteSpool(pdev, pdev->stream.zeroPad, zeros, &written)) return 0;
  // The checksum record is built before pageByteSum is cleared; the clearing makes the next page's
  // sum start from zero.
  if (!WriteRecord(pdev, record, MakePageChecksumCmd(pdev->pageByteSum, record))) return 0;
  pdev->pageByteSum = 0;
  // pageDots was accumulated by Prnt_WriteOneBandData over the page's uncoded blocks.
  if (!WriteRecord(pdev, record, MakeDotCountCmd(pdev->stream.pageDots, record))) return 0;
  if (!WriteRecord(pdev, record, MakeSimpleCmd(FORM_FEED_CMD, record))) return 0;
  return 1;
}

// Job epilogue: HOST_USE_2_CMD, then RESET_CMD, then the trailer, which alone goes out without
// padding.
int WriteEndJobCmd(PDEV* pdev) {
  DWORD written = 0;
  BYTE record[18];
#ifdef MFP_SHORT_DEVMODE
  // With MFP_SHORT_DEVMODE, 32 writes of this block put 32768 zero bytes ahead of the closing
  // records.
  static const BYTE kZeros[1024] = {};
  for (int i = 0; i < 32; ++i)
    if (!WriteSpool(pdev, kZeros, sizeof kZeros, &written)) return 0;
#endif
  if (!WriteRecord(pdev, record, MakeSimpleCmd(HOST_USE_2_CMD, record))) return 0;
  if (!WriteRecord(pdev, record, MakeSimpleCmd(RESET_CMD, record))) return 0;
  if (!Prnt_WritePortNoAlignment(pdev, kPjlTrailer, PJL_TRAILER_SIZE, &written)) return 0;
  return 1;
}

}  // namespace

// ---- Records ------------------------------------------------------------------------

BYTE CalcCmdChecksum(const BYTE* record, int n) {
  // Sums every byte but the last and returns what brings the total to a multiple of 256. Example:
  // a sum of 0x1F3 leaves 0xF3, and 256 - 243 = 13, so the byte is 0x0D. A sum that is already a
  // multiple of 256 gives 256, which the cast turns into 0.
  unsigned sum = 0;
  for (int i = 0; i < n - 1; ++i) sum += record[i];
  return static_cast<BYTE>(256 - sum % 256);
}

// Six bytes: byte 3 is always 0 and byte 4 gathers the flags set from pdev; a non-empty BG name
// counts as an overlay, and any nup other than 1 counts as n-up.
int MakeJobSpecCmd(const PDEV* pdev, BYTE* record) {
  BYTE flags = 0;
  if (pdev->jobRasterFlag == 0) flags |= JOB_FLAG_NO_RASTER_FLAG;
  if (pdev->flags & PDEV_TEXT_WATERMARK) flags |= JOB_FLAG_WATERMARK;
  if (pdev->BG.name[0] != 0) flags |= JOB_FLAG_OVERLAY;
  if (pdev->nup != 1) flags |= JOB_FLAG_NUP;
  record[3] = 0;
  record[4] = flags;
  return Finish(record, JOB_SPEC_CMD, 6);
}

int MakeTonerSaveCmd(const PDEV* pdev, BYTE* record) {
  record[3] = pdev->tonerSave != 0 ? 1 : 0;
  return Finish(record, TONER_SAVE_CMD, 5);
}

int MakeDensityCmd(const PDEV* pdev, BYTE* record) {
  record[3] = static_cast<BYTE>(pdev->density);
  return Finish(record, DENSITY_CMD, 5);
}

int Prnt_GetFWPaperType(const PDEV* pdev) {
  int fw = pdev->curPaper.devCode;
  Dbg_Printf(1, "Prnt_GetFWPaperType:: paperSize (%d), fwPaper (%d)", pdev->curPaper.code, fw);
  return fw;
}

int MakePageSpecCmd(const PDEV* pdev, BYTE* record) {
  // Read with Dbg_GetDebugInt, with 55 as the fallback, and used only when neither n-up nor
  // scale-down applies.
  const int margin = Dbg_GetDebugInt("PageMargin", 55);
  std::memset(record, 0, 18);
  record[3] = static_cast<BYTE>(Prnt_GetFWPaperType(pdev));
  record[4] = static_cast<BYTE>(pdev->mediaCode);
#ifndef MFP_SHORT_DEVMODE
  // Without MFP_SHORT_DEVMODE, two copies on media code 2 are sent with media code 0.
  if (pdev->cCopies == 2 && pdev->mediaCode == 2) record[4] = 0;
#endif
  const TableRow4& res = ResolutionTable[LocateResTblInx(pdev->dpi)];
  // Resolutions are stored in tenths so that 1200 dpi fits a byte as 120; the fixed margin below
  // reads the horizontal value back from record[5].
  record[5] = static_cast<BYTE>(res.xDpi / 10);
  record[6] = static_cast<BYTE>(res.yDpi / 10);
  record[7] = static_cast<BYTE>(pdev->trayCode);
  record[8] = pdev->jobRasterFlag != 0 ? 0x80 : 0;
  platform::StoreLe16(record + 9, pdev->cCopies);
  DWORD left, top;
  if (pdev->nup != 1 || (pdev->flags & PDEV_SCALE_DOWN)) {
    // n-up and scale-down pages take their offset from Lres_CalPageMargin instead of the fixed
    // margin.
    PageOffsetJob job{&pdev->curPaper, res.xDpi, static_cast<WORD>(pdev->surfaceKind & 0xFF),
                      pdev->nup, (pdev->flags & PDEV_SCALE_DOWN) != 0};
    POINT offset{};
    Lres_CalPageMargin(job, &offset);
    left = static_cast<DWORD>(offset.x);
    top = static_cast<DWORD>(offset.y);
  } else {
    // At 600 dpi with 55: 55 * 60 * 10 / 254 = 129, then adding 1 and clearing bit 0 gives 130.
    // Odd results round up to even and even ones stay.
    const DWORD dots = (static_cast<DWORD>(margin) * record[5] * 10 / 254 + 1) & ~1u;
    left = top = dots;
  }
  // Bytes 9 to 16 hold copies, left, top and page number as little-endian 16-bit values; byte 17
  // takes the checksum.
  platform::StoreLe16(record + 11, left);
  platform::StoreLe16(record + 13, top);
  platform::StoreLe16(record + 15, pdev->pageNumber);
  return Finish(record, PAGE_SPEC_CMD, 18);
}

// Twelve bytes, all zero apart from the frame unless the firmware paper type is CUSTOM_PAPER_CODE.
int MakePaperSizeCmd(const PDEV* pdev, BYTE* record) {
  std::memset(record, 0, 12);
  if (Prnt_GetFWPaperType(pdev) == CUSTOM_PAPER_CODE) {
    LONG size[2] = {};
    Lres_CalPaperPixels(pdev->dpi, &pdev->curPaper, size);
    platform::StoreLe16(record + 3, static_cast<DWORD>(size[0]));
    platform::StoreLe16(record + 5, static_cast<DWORD>(size[1]));
    DWORD w = static_cast<DWORD>(pdev->curPaper.outXPhys);
    DWORD h = static_cast<DWORD>(pdev->curPaper.outYPhys);
    // For landscape the physical width and height are swapped before they are stored.
    if ((pdev->surfaceKind & SURFACE_ORIENT_MASK) == SURFACE_LANDSCAPE) std::swap(w, h);
    // At 1200 dpi the height grows by the same four lines that AddTailBlankLines appends and
    // reports.
    if (pdev->dpi == 1200) h += 4;
    platform::StoreLe16(record + 7, w);
    platform::StoreLe16(record + 9, h);
  }
  return Finish(record, PAPER_SIZE_CMD, 12);
}

// Layout: byte 3 zero, 4 compression, then 16-bit little-endian page width at 5, page height at 7,
// band width at 9 and lines per block at 11, a 32-bit byte count at 13 and the checksum at 17.
int MakeRasterImageCmd(BYTE compression, WORD pageWidth, WORD pageHeight, WORD bandWidth,
                       WORD blockLines, DWORD blockBytes, BYTE* record) {
  record[3] = 0;
  record[4] = compression;
  platform::StoreLe16(record + 5, pageWidth);
  platform::StoreLe16(record + 7, pageHeight);
  platform::StoreLe16(record + 9, bandWidth);
  platform::StoreLe16(record + 11, blockLines);
  platform::StoreLe32(record + 13, blockBytes);
  return Finish(record, RASTER_IMAGE_CMD, 18);
}

int MakePageChecksumCmd(WORD sum, BYTE* record) {
  platform::StoreLe16(record + 3, sum);
  return Finish(record, PAGE_CHECKSUM_CMD, 6);
}

int MakeDotCountCmd(DWORD dots, BYTE* record) {
  platform::StoreLe32(record + 3, dots);
  return Finish(record, DOT_COUNT_CMD, 8);
}

int MakeSimpleCmd(BYTE code, BYTE* record) {
  return Finish(record, code, 4);
}

// ---- Small operations ---------------------------------------------------------------

WORD CalcByteSum16(const BYTE* bytes, size_t n) {
  // The sum wraps modulo 65536: only the low 16 bits of the total are returned.
  DWORD sum = 0;
  for (size_t i = 0; i < n; ++i) sum += bytes[i];
  return static_cast<WORD>(sum);
}

DWORD CountDots(const BYTE* bits, size_t bytes) {
  DWORD dots = 0;
  size_t i = 0;
  // Bits counted in parallel within each word (no popcount instruction is assumed): the
  // byte sums of up to 31 words stay below 256 before they are added up.
  constexpr std::uint64_t k1 = 0x5555555555555555u, k2 = 0x3333333333333333u,
                          k4 = 0x0F0F0F0F0F0F0F0Fu;
  while (i + 8 <= bytes) {
    const size_t words = std::min<size_t>((bytes - i) / 8, 31);
    std::uint64_t sums = 0;
    for (size_t k = 0; k < words; ++k, i += 8) {
      std::uint64_t w;
      std::memcpy(&w, bits + i, 8);
      // These three steps leave each byte of w holding the count of its own set bits, 0 to 8.
      w -= (w >> 1) & k1;
      w = (w & k2) + ((w >> 2) & k2);
      sums += (w + (w >> 4)) & k4;
    }
    // Even and odd byte lanes are split into 16-bit lanes. Multiplying by 0x0001000100010001 adds
    // all four lanes into the top 16 bits, which the shift extracts. Each lane is at most 248, so
    // the total, at most 992, cannot overflow.
    dots += static_cast<DWORD>((sums & 0x00FF00FF00FF00FFu) * 0x0001000100010001u >> 48) +
            static_cast<DWORD>(((sums >> 8) & 0x00FF00FF00FF00FFu) * 0x0001000100010001u >> 48);
  }
  // The remaining 0 to 7 bytes are counted one at a time.
  for (; i < bytes; ++i) dots += static_cast<DWORD>(std::popcount(static_cast<unsigned>(bits[i])));
  return dots;
}

// Inverts every bit in place. Words go through memcpy so bits may be unaligned, and the last bytes
// % 4 bytes are done singly.
void InvertBandData(BYTE* bits, size_t bytes) {
  size_t i = 0;
  for (; i + 4 <= bytes; i += 4) {
    std::uint32_t w;
    std::memcpy(&w, bits + i, 4);
    w = ~w;
    std::memcpy(bits + i, &w, 4);
  }
  for (; i < bytes; ++i) bits[i] = static_cast<BYTE>(~bits[i]);
}

// Closes the gaps between rows in place by moving each row from stride spacing to lineBytes
// spacing. Row 0 is already in place. Forward order works because each destination starts at or
// before its source, and memmove allows the overlap.
void PackToContinueMem(BYTE* bits, DWORD lineBytes, DWORD stride, DWORD lines) {
  Dbg_Printf(1, "PackToContinueMem() start\n");
  if (stride <= lineBytes) return;
  for (DWORD y = 1; y < lines; ++y)
    std::memmove(bits + size_t{y} * lineBytes, bits + size_t{y} * stride, lineBytes);
}

// Rewrites bytes in place through the 1200 dpi table at that resolution and the other table
// elsewhere. Only whole lines change: with 1000 bytes and 300 per line, the first 900 are
// filtered.
void TonerSaveFilter(BYTE* bits, DWORD bytes, DWORD lineBytes, LONG dpi) {
  if (lineBytes == 0) return;
  const auto& table = dpi == 1200 ? Toner().high : Toner().low;
  const size_t n = size_t{bytes / lineBytes} * lineBytes;
  for (size_t i = 0; i < n; ++i) bits[i] = table[bits[i]];
}

// ---- Output buffer and compression --------------------------------------------------

bool Prnt_AllocOutputBuffer(PDEV* pdev, DWORD size) {
  // The previous buffer is freed first, so on failure outcmdBufHdl is null.
  Prnt_FreeOutputBuffer(pdev);
  size = (size + kBufferStep - 1) / kBufferStep * kBufferStep;
  // Not zeroed: only the bytes a coder wrote into it are ever sent.
  pdev->outcmdBufHdl = GlobalAlloc(GMEM_MOVEABLE, size);
  return pdev->outcmdBufHdl != nullptr;
}

void Prnt_FreeOutputBuffer(PDEV* pdev) {
  if (pdev->outcmdBufHdl) GlobalFree(pdev->outcmdBufHdl);
  pdev->outcmdBufHdl = nullptr;
}

// Grows the output buffer to at least size bytes, rounded up to kBufferStep, keeps the old
// contents and returns the new size. On failure the old buffer stays and the result is -size. The
// old buffer is freed, so the caller must not hold its lock.
LONG MyReallocMem(PDEV* pdev, LONG size) {
  if (size <= 0) return -size;
  const size_t rounded = (static_cast<size_t>(size) + kBufferStep - 1) / kBufferStep * kBufferStep;
  // GHND gives zeroed moveable memory; sizes beyond 0x7FFFFFFF are refused so that the size still
  // fits the LONG result.
  HGLOBAL grown = rounded <= 0x7FFFFFFF ? GlobalAlloc(GHND, rounded) : nullptr;
  if (!grown) {
    Dbg_Printf(1, "MyReallocMem : realloc Fail\n");
    return -size;
  }
  if (pdev->outcmdBufHdl) {
    const void* old = GlobalLock(pdev->outcmdBufHdl);
    void* fresh = GlobalLock(grown);
    if (old && fresh)
      std::memcpy(fresh, old, std::min<size_t>(GlobalSize(pdev->outcmdBufHdl), rounded));
    GlobalUnlock(grown);
    GlobalUnlock(pdev->outcmdBufHdl);
    GlobalFree(pdev->outcmdBufHdl);
  }
  pdev->outcmdBufHdl = grown;
  return static_cast<LONG>(rounded);
}

LONG OutputCompression(PDEV* pdev, BYTE* src, BYTE* dst, DWORD bytes, DWORD dstCapacity,
                       DWORD lineBytes, DWORD blockIndex, DWORD mode) {
  // A positive result is the coded length in dst. A negative one is the size the output needs, and
  // 0 means the block cannot be coded.
  switch (mode) {
    case 0:
      if (bytes > dstCapacity) return -static_cast<LONG>(bytes);
      std::memcpy(dst, src, bytes);
      return static_cast<LONG>(bytes);
    case 2:
      // Mode 2 filters src in place before coding. The coder is made on first use and then kept in
      // pdev->stream across blocks.
      if (pdev->stream.tonerSave) TonerSaveFilter(src, bytes, lineBytes, pdev->stream.dpi);
      if (!pdev->stream.jbig) pdev->stream.jbig = std::make_unique<JBIG_Encoder>();
      return MonoCompressEx(*pdev->stream.jbig, src, dst, bytes, dstCapacity, lineBytes, blockIndex,
                            0, 0, 8);
    default:
      Dbg_Printf(1, "OutputCompression:: COMPRESS MODE ERROR!\n");
      return 0;
  }
}

DWORD AddTailBlankLines(PDEV* pdev, FM* fm, DWORD lineBytes, DWORD* pageHeight) {
  DWORD lines = fm->fmHeight;
  // Only 1200 dpi pages change; at other resolutions the band's own height is returned.
  if (pdev->dpi != 1200) return lines;
  // The first block of a page records the true page height; from then on every band reports it
  // plus four.
  if (pdev->pageBlockIndex == 0) {
    pdev->pageLinesDone = 0;
    pdev->tailPageHeight = *pageHeight;
  }
  *pageHeight = pdev->tailPageHeight + 4;
  // The band that reaches or crosses the page end gets four zero lines after its data, if its
  // buffer holds them. Example: a 7000-line page with 6900 lines done and 128 in the band gives
  // 7028 >= 7000, so 132 lines are returned.
  if (pdev->pageLinesDone < pdev->tailPageHeight &&
      pdev->pageLinesDone + lines >= pdev->tailPageHeight) {
    if (lineBytes && fm->fmBufSize / lineBytes >= lines + 4) {
      std::memset(fm->fmBits + size_t{lines} * lineBytes, 0, size_t{4} * lineBytes);
      lines += 4;
    } else {
      Dbg_Printf(4, "Buffer is too small");
    }
  }
  return lines;
}

// ---- Write primitives ---------------------------------------------------------------

BOOL WriteSpool(PDEV* pdev, const BYTE* bytes, DWORD n, DWORD* written) {
  *written = 0;
  // WritePrinter may take fewer bytes than offered, so the loop resumes at the first unwritten
  // byte. Only consecutive refusals count toward WRITE_SPOOL_TRIES, with a pause between them, and
  // any progress resets the count. *written becomes n only when every byte went out.
  DWORD done = 0;
  int refusals = 0;
  while (done < n) {
    DWORD took = 0;
    BOOL ok = WritePrinter(pdev->hPrinter, const_cast<BYTE*>(bytes + done), n - done, &took);
    if (ok && took > 0) {
      done += std::min(took, n - done);
      refusals = 0;
      continue;
    }
    Dbg_Printf(1, "Prnt_WritePortNoAlignment: Err %u / %u\n", static_cast<unsigned>(n - done),
               static_cast<unsigned>(n));
    if (++refusals >= WRITE_SPOOL_TRIES) return FALSE;
    Sleep(WRITE_SPOOL_RETRY_MS);
  }
  *written = n;
  return TRUE;
}

BOOL Prnt_WritePortNoAlignment(PDEV* pdev, const BYTE* bytes, DWORD n, DWORD* written) {
  *written = 0;
  // A zero-length write is reported as a failure.
  if (n == 0) return FALSE;
  if (!WriteSpool(pdev, bytes, n, written)) {
    Dbg_Printf(1, "Prnt_WritePortNoAlignment: Err WriteSpool\n");
    return FALSE;
  }
  return TRUE;
}

BOOL Prnt_WritePort(PDEV* pdev, const BYTE* bytes, DWORD n, DWORD* written) {
  if (!Prnt_WritePortNoAlignment(pdev, bytes, n, written)) return FALSE;
  // Pads to the next multiple of PL_PAD from zeroPad; *written counts only the data bytes, not the
  // padding.
  if (n % PL_PAD != 0) {
    DWORD padded = 0;
    if (!WriteSpool(pdev, pdev->stream.zeroPad, PL_PAD - n % PL_PAD, &padded)) {
      Dbg_Printf(1, "Prnt_WritePort: Err WriteSpool\n");
      return FALSE;
    }
  }
  return TRUE;
}

// ---- Job and page -------------------------------------------------------------------

int Prnt_OpenJob(PDEV* pdev) {
  // Clears the started flags so the first page writes the job prologue. zeroPad feeds every
  // padding write, so it is zeroed before any output.
  pdev->flags &= ~(PDEV_JOB_STARTED | PDEV_PAGE_STARTED);
  std::memset(pdev->stream.zeroPad, 0, sizeof pdev->stream.zeroPad);
  pdev->stream.rasterByteCount = 0;
  pdev->stream.pageDots = 0;
  return 1;
}

int Prnt_StartPage(PDEV* pdev) {
  // Reset so that the first band of the page writes the raster image record.
  pdev->pageBlockIndex = 0;
  DWORD capacity = 0;
  // This lock only checks, before anything is written, that an output buffer exists and can be
  // locked; it is released at once.
  if (!LockOutput(pdev, &capacity)) {
    Dbg_Printf(1, "Prnt_StartPage : lock outcmdBufHdl Fail\n");
    return 0;
  }
  GlobalUnlock(pdev->outcmdBufHdl);
  // The job prologue goes out once, ahead of the first page.
  if (!(pdev->flags & PDEV_JOB_STARTED)) {
    if (!WriteStartJobCmd(pdev)) {
      Dbg_Printf(1, "Prnt_StartPage::WriteStartJobCmd fail!");
      return 0;
    }
    pdev->flags |= PDEV_JOB_STARTED;
  }
  if (!WriteStartPageCmd(pdev)) {
    Dbg_Printf(1, "Prnt_StartPage::WriteStartPageCmd fail!");
    return 0;
  }
  // Set only after both prologues succeed, so Prnt_EndPage writes end records only for a page that
  // started.
  pdev->flags |= PDEV_PAGE_STARTED;
  return 1;
}

void Prnt_GetPageImageSize(const PDEV* pdev, DWORD* width, DWORD* height) {
  LONG w, h;
  // n-up and scale-up pages use the output paper size and others the physical size. Vertical
  // banding swaps the axes, and n-up widths round up to 32 dots, so 4961 becomes 4992.
  if (pdev->nup != 1 || (pdev->flags & PDEV_SCALE_UP)) {
    w = pdev->curPaper.outXPhys;
    h = pdev->curPaper.outYPhys;
  } else {
    w = pdev->curPaper.XPhys;
    h = pdev->curPaper.YPhys;
  }
  if ((pdev->surfaceKind & SURFACE_BAND_MASK) == SURFACE_VERTICAL_BANDS) std::swap(w, h);
  if (pdev->nup != 1) w = (w + 31) & ~31;
  *width = static_cast<WORD>(w);
  *height = static_cast<WORD>(h);
}

// Codes and writes one band; returns 1 on success, 0 on failure and -5 when the output buffer
// cannot be locked.
int Prnt_WriteOneBandData(PDEV* pdev, FM* fm) {
  // Copied here because OutputCompression reads them from pdev->stream.
  pdev->stream.tonerSave = pdev->tonerSave;
  pdev->stream.dpi = pdev->dpi;
  DWORD pageW = 0, pageH = 0;
  Prnt_GetPageImageSize(pdev, &pageW, &pageH);
  if (pageW < fm->fmWidth || pageW % 32 != 0)
    Dbg_Printf(1, "image width is not fall on 32 or bandimage width > pageimage width\n");
  // Lines are padded to whole 32-bit words, so a 4961-dot band gives 4992 dots, or 624 bytes.
  const DWORD lineBytes = ((fm->fmWidth + 31) & 0xFFFFFFE0u) / 8;
  // A band whose rows or total would not fit its buffer is refused before anything is packed or
  // written.
  if (lineBytes == 0 || fm->fmWidthBytes < lineBytes ||
      size_t{fm->fmWidthBytes} * fm->fmHeight > fm->fmBufSize) {
    Dbg_Printf(1, "Prnt_WriteOneBandData : band does not fit its buffer\n");
    return 0;
  }
  // Blocks are read as lineBytes * lines contiguous bytes, so padded rows are packed first.
  if (fm->fmWidthBytes != lineBytes)
    PackToContinueMem(fm->fmBits, lineBytes, fm->fmWidthBytes, fm->fmHeight);

  DWORD capacity = 0;
  BYTE* out = LockOutput(pdev, &capacity);
  if (!out) {
    Dbg_Printf(1, "Prnt_WriteOneBandData : lock outcmdBufHdl Fail\n");
    return -5;
  }
  // At 1200 dpi this may add four lines and raise pageH. lines then exceeds fmHeight, and the
  // extra lines go out as a block of their own.
  const DWORD lines = AddTailBlankLines(pdev, fm, lineBytes, &pageH);
  const DWORD bandLines = fm->fmHeight;
  BYTE* bits = fm->fmBits;
  DWORD left = lines;
  int result = 1;
  while (left > 0 && result == 1) {
    // Each block is one band high, or whatever remains; with a zero band height, the whole
    // remainder is one block.
    const DWORD blockLines = std::min(bandLines ? bandLines : left, left);
    const DWORD blockBytes = lineBytes * blockLines;
    // Dots are counted before coding, since mode 2 filters the bits in place. The first block of a
    // page starts the count again.
    if (pdev->pageBlockIndex == 0) pdev->stream.pageDots = 0;
    pdev->stream.pageDots += CountDots(bits, blockBytes);
    LONG n = 0;
    // A negative result asks for a bigger buffer, which grows to the current capacity plus the
    // requested size before the block is coded again. Example: capacity 8192 and a result of
    // -10000 ask for 18192 bytes, which round up to 24576.
    for (int tries = 0;; ++tries) {
      n = OutputCompression(pdev, bits, out, blockBytes, capacity, lineBytes, pdev->pageBlockIndex,
                            pdev->compressionMode);
      if (n > 0) break;
      // 0: the block was refused and cannot be coded at any size.
      if (n == 0 || tries >= kGrowTries) {
        result = 0;
        break;
      }
      Dbg_Printf(1, "Prnt_WriteOneBandData : try reallocate buffer\n");
      // Released because MyReallocMem frees the old buffer.
      GlobalUnlock(pdev->outcmdBufHdl);
      const LONG grown = MyReallocMem(pdev, static_cast<LONG>(capacity) - n);
      out = LockOutput(pdev, &capacity);
      // A buffer that could not grow to the size asked for ends the band: no retry loop.
      if (grown <= 0 || !out || capacity < static_cast<DWORD>(-n)) {
        Dbg_Printf(1, "Prnt_WriteOneBandData : try reallocate buffer Fail\n");
        result = 0;
        break;
      }
    }
    if (result != 1) break;
    // The raster image record goes out once per page, after the first block is coded, because it
    // carries that block's coded size. pageByteSum and rasterByteCount restart here, and the
    // record's 18 bytes count toward alignment but not toward the checksum.
    if (pdev->pageBlockIndex++ == 0) {
      pdev->pageByteSum = 0;
      pdev->stream.rasterByteCount = 0;
      BYTE record[18];
      // The page width is at least the band width, so a band wider than the page image still fits.
      MakeRasterImageCmd(pdev->compressionMode == 2 ? 0x20 : 0x00,
                         static_cast<WORD>(std::max(pageW, lineBytes * 8)),
                         static_cast<WORD>(pageH), static_cast<WORD>(lineBytes * 8),
                         static_cast<WORD>(blockLines), static_cast<DWORD>(n), record);
      DWORD written = 0;
      if (!Prnt_WritePortNoAlignment(pdev, record, 18, &written)) {
        Dbg_Printf(1, "Prnt_WriteOneBandData : WriteOneBandData fail!");
        result = 0;
        break;
      }
      pdev->stream.rasterByteCount = 18;
    }
    DWORD written = 0;
    // Blocks go out without padding; WriteEndPageCmd aligns the section when the page ends.
    if (!WriteSpool(pdev, out, static_cast<DWORD>(n), &written) ||
        written != static_cast<DWORD>(n)) {
      Dbg_Printf(1, "Prnt_WriteOneBandData : ENGWRITEPRINTER fail!");
      result = 0;
      break;
    }
    // WriteEndPageCmd uses the byte count for alignment and the sum for the page checksum.
    pdev->stream.rasterByteCount += static_cast<DWORD>(n);
    pdev->pageByteSum =
        static_cast<WORD>(pdev->pageByteSum + CalcByteSum16(out, static_cast<size_t>(n)));
    pdev->pageLinesDone += blockLines;
    bits += blockBytes;
    left -= blockLines;
  }
  // Reached on success and failure alike once the buffer is locked; the earlier returns never held
  // the lock.
  Prnt_UnlockOutput(pdev);
  return result;
}

void Prnt_UnlockOutput(PDEV* pdev) {
  if (!pdev->outcmdBufHdl) return;
  // Keeps the thread's last error across GlobalUnlock, so callers see the error of the step that
  // failed.
  const DWORD error = GetLastError();
  GlobalUnlock(pdev->outcmdBufHdl);
  SetLastError(error);
}

int Prnt_EndPage(PDEV* pdev) {
  // With no page started there is nothing to close. The flag is cleared even when writing fails,
  // so a later call returns 1 at once.
  if (!(pdev->flags & PDEV_PAGE_STARTED)) return 1;
  const int ok = WriteEndPageCmd(pdev);
  pdev->flags &= ~PDEV_PAGE_STARTED;
  return ok;
}

int Prnt_CloseJob(PDEV* pdev) {
  // Unlike Prnt_EndPage, this leaves the job flag set when the epilogue fails.
  if (!(pdev->flags & PDEV_JOB_STARTED)) return 1;
  if (!WriteEndJobCmd(pdev)) return 0;
  pdev->flags &= ~PDEV_JOB_STARTED;
  return 1;
}

int Prnt_InsertBlankPage(PDEV* pdev) {
#ifdef MFP_SHORT_DEVMODE
  (void)pdev;
  return 1;
#else
  // A blank page shaped like the job's pages, written as any page is: the device takes it
  // whatever the paper, and its checksum and alignment hold.
  int ret = 0;
  DWORD width = 0, height = 0;
  Prnt_GetPageImageSize(pdev, &width, &height);
  width = (width + 31) & ~31u;
  const DWORD lineBytes = width / 8;
  // Bands default to 128 lines when hInJBIGBuf is 0. The buffer holds four extra lines so that
  // AddTailBlankLines has room at 1200 dpi.
  const DWORD bandLines = pdev->hInJBIGBuf ? pdev->hInJBIGBuf : 128;
  if (Prnt_StartPage(pdev) && lineBytes > 0 && height > 0) {
    std::vector<BYTE> band(size_t{lineBytes} * (bandLines + 4));
    ret = 1;
    for (DWORD y = 0; y < height && ret == 1; y += bandLines) {
      // Zeroed again for each band because coding may filter the bits in place. Example: 7016
      // lines at 128 per band make 55 bands, the last one 104 lines high.
      std::fill(band.begin(), band.end(), 0);
      FM fm{width, std::min(bandLines, height - y), lineBytes, band.data(),
            static_cast<DWORD>(band.size())};
      ret = Prnt_WriteOneBandData(pdev, &fm) == 1 ? 1 : 0;
    }
    // The page is ended only after every band succeeds.
    if (ret == 1) ret = Prnt_EndPage(pdev);
  }
  Dbg_Printf(4, "Prnt_InsertBlankPage out, ret = %d", ret);
  return ret;
#endif
}

// Writes one already coded block unchanged. When pageBlockIndex is 0, the raster image record goes
// first, with the page and band widths rounded up to 32 dots and firstBlockBytes. Dots and lines
// are not counted here.
int Prnt_WriteOneJBIGBlockData(PDEV* pdev, const FM* block, DWORD bytes, DWORD firstBlockBytes) {
  if (pdev->pageBlockIndex++ == 0) {
    pdev->pageByteSum = 0;
    pdev->stream.rasterByteCount = 0;
    BYTE record[18];
    MakeRasterImageCmd(0x20, static_cast<WORD>((pdev->spoolPageWidth + 31) & ~31u),
                       static_cast<WORD>(pdev->spoolPageLines),
                       static_cast<WORD>((block->fmWidth + 31) & ~31u),
                       static_cast<WORD>(block->fmHeight), firstBlockBytes, record);
    DWORD written = 0;
    if (!Prnt_WritePortNoAlignment(pdev, record, 18, &written)) return 0;
    pdev->stream.rasterByteCount = 18;
  }
  DWORD written = 0;
  if (!WriteSpool(pdev, block->fmBits, bytes, &written)) return 0;
  pdev->pageByteSum = static_cast<WORD>(pdev->pageByteSum + CalcByteSum16(block->fmBits, bytes));
  pdev->stream.rasterByteCount += bytes;
  return 1;
}
