// Brush realisation: pattern and hatch brushes become 32 x 32 (or 96 x 96) 1-bit
// patterns at the device's resolution, two-colour brushes halftoned by the driver.
#include <cstring>

#include "drvcommon/debug.h"
#include "platform/export_guard.h"
#include "render/ddi.h"
#include "render/patblt.h"

namespace {

// Up to 300 dpi: the six hatches as 8 x 8 rows, 0 = black.
constexpr BYTE kHatch8[6][8] = {
    {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF},
    {0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7},
    {0x7F, 0xBF, 0xDF, 0xEF, 0xF7, 0xFB, 0xFD, 0xFE},
    {0xFE, 0xFD, 0xFB, 0xF7, 0xEF, 0xDF, 0xBF, 0x7F},
    {0xF7, 0xF7, 0xF7, 0xF7, 0x00, 0xF7, 0xF7, 0xF7},
    {0x7E, 0xBD, 0xDB, 0xE7, 0xE7, 0xDB, 0xBD, 0x7E},
};

// Above 300 dpi: the same figures on a 16-pixel period; true where the pixel is black.
bool Hatch16Black(ULONG hatch, int x, int y) {
  // Each figure is one line in a 16 x 16 cell: row 8, column 8, the main diagonal, or the
  // antidiagonal where x + y == 15. Hatch 4 and the default case each combine two lines, and any
  // hatch above 4 falls to the default. Callers pass x and y already reduced modulo 16.
  const bool horizontal = y == 8, vertical = x == 8;
  const bool forward = x == y, backward = x + y == 15;
  switch (hatch) {
    case 0:
      return horizontal;
    case 1:
      return vertical;
    case 2:
      return forward;
    case 3:
      return backward;
    case 4:
      return horizontal || vertical;
    default:
      return forward || backward;
  }
}

// The 16 x 16 brush threshold matrix: the given first row over the device matrix's rows.
constexpr BYTE kBrushRow16[16] = {28, 93, 221, 253, 245, 213, 85, 21,
                                  27, 95, 223, 255, 247, 215, 87, 23};
// x and y must be 0 to 15. Row 0 comes from kBrushRow16 and rows 1 to 15 come from kThreshold16,
// so row 0 of kThreshold16 is never read.
BYTE BrushThreshold16(int x, int y) {
  return y == 0 ? kBrushRow16[x] : kThreshold16[y][x];
}

// The 24 x 24 matrix: its first row, each further row the first turned by 7 places.
constexpr BYTE kBrushRow24[24] = {8, 13, 42, 84, 197, 240, 254, 251, 236, 194, 81, 38,
                                  9, 14, 43, 85, 198, 241, 255, 251, 237, 195, 81, 39};
BYTE BrushThreshold24(int x, int y) {
  // x and y must be 0 to 23, and each row is the first one turned by 7 places. At y = 1, x = 0
  // this reads entry 7 (251); at y = 3, x = 5 it reads (5 + 21) % 24 = 2 (42).
  return kBrushRow24[(x + 7 * y) % 24];
}

// Pixels are packed eight to a byte, leftmost in the most significant bit, with `stride` bytes per
// row, and a set bit is white. For x = 10 the pixel is in byte 1 of its row, under mask 0x20.
void SetPixel(BYTE* bits, int stride, int x, int y, bool white) {
  BYTE& b = bits[y * stride + x / 8];
  const BYTE m = static_cast<BYTE>(0x80 >> (x % 8));
  b = white ? (b | m) : (b & ~m);
}
// Returns 1 for a white pixel, the same bit SetPixel writes, so RealizeDitherBrush can use the
// result directly as an index into its two cells.
bool GetPixel(const BYTE* bits, int stride, int x, int y) {
  return (bits[y * stride + x / 8] >> (7 - x % 8)) & 1;
}

// Red is the low byte and blue the high one. The weights add up to 256, so white (0xFFFFFF) gives
// 255 and black gives 0; pure green gives 151 * 255 / 256 = 150.
int Luminance(ULONG rgb) {
  const int r = rgb & 0xFF, g = (rgb >> 8) & 0xFF, b = (rgb >> 16) & 0xFF;
  return (77 * r + 151 * g + 28 * b) / 256;
}

}  // namespace

// Compares the eight source rows byte for byte with each known figure and returns the first
// match's id, or 7 when none matches. Ids 0 to 2 choose the diagonal redraw in DrvRealizeBrush,
// and 255 to 258 choose the level scaling in RealizeDitherBrush. Two figures can share one id.
int DetectHatchPattern(const BYTE rows[8]) {
  struct Figure {
    BYTE rows[8];
    int id;
  };
  static constexpr Figure kFigures[] = {
      {{0x77, 0xBB, 0xDD, 0xEE, 0x77, 0xBB, 0xDD, 0xEE}, 0},
      {{0x7F, 0xBF, 0xDF, 0xEF, 0xF7, 0xFB, 0xFD, 0xFE}, 0},
      {{0xEE, 0xDD, 0xBB, 0x77, 0x77, 0xBB, 0xDD, 0xEE}, 1},
      {{0xF7, 0xFB, 0xFD, 0xFE, 0x7F, 0xBF, 0xDF, 0xEF}, 1},
      {{0x77, 0xAA, 0xDD, 0xAA, 0x77, 0xAA, 0xDD, 0xAA}, 2},
      {{0x7E, 0xAD, 0xDA, 0xE7, 0xE7, 0xDA, 0xAD, 0x7E}, 2},
      {{0x7F, 0xFF, 0xFF, 0xFF, 0xF7, 0xFF, 0xFF, 0xFF}, 255},
      {{0x7F, 0xFF, 0xF7, 0xFF, 0x7F, 0xFF, 0xF7, 0xFF}, 256},
      {{0x77, 0xFF, 0xDD, 0xFF, 0x77, 0xFF, 0xDD, 0xFF}, 257},
      {{0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD}, 258},
  };
  int id = 7;
  for (const Figure& f : kFigures)
    if (std::memcmp(f.rows, rows, 8) == 0) {
      id = f.id;
      break;
    }
  Dbg_Printf(3, "HatchID=%d bytes", id);
  return id;
}

// Fills a 32 x 32 cell (4 bytes a row) with the 16 x 16 matrix, tiled twice each way. A pixel is
// white where `level` reaches its threshold, so level 255 gives an all-white cell.
void MakeHalftoneCell16(int level, BYTE cell[32 * 4]) {
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) SetPixel(cell, 4, x, y, level >= BrushThreshold16(x % 16, y % 16));
}

// Does the same for a 96 x 96 cell (12 bytes a row), with the 24 x 24 matrix tiled four times each
// way.
void MakeHalftoneCell96(int level, BYTE cell[96 * 12]) {
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 96; ++x)
      SetPixel(cell, 12, x, y, level >= BrushThreshold24(x % 24, y % 24));
}

// Each pattern pixel takes the matching pixel from the halftone cell of the colour it selects. A
// bit of 0 takes palette[0]'s cell and a bit of 1 takes palette[1]'s, so a two-colour brush
// becomes a mix of black and white dots.
BOOL RealizeDitherBrush(DrvPDEV* pdev, RealizedBrush* rb, const ULONG palette[2], int figure) {
  int level[2] = {Luminance(palette[0]), Luminance(palette[1])};
  // At 1200 dpi, for every figure below 256, the 32 x 32 pattern is tiled three times each way
  // onto 96 x 96. It is copied out first because the 12-byte rows being written overlap the bits
  // being read.
  if (pdev->dpi == 1200 && figure < 256) {
    BYTE cells[2][96 * 12];
    MakeHalftoneCell96(level[0], cells[0]);
    MakeHalftoneCell96(level[1], cells[1]);
    BYTE pattern[32 * 4];
    std::memcpy(pattern, rb->bits, sizeof pattern);
    for (int y = 0; y < 96; ++y)
      for (int x = 0; x < 96; ++x) {
        const int bit = GetPixel(pattern, 4, x % 32, y % 32);
        SetPixel(rb->bits, 12, x, y, GetPixel(cells[bit], 12, x, y));
      }
    rb->cx = rb->cy = 96;
    return TRUE;
  }
  // Figures 255 to 258 darken both levels by a factor of 0.4, 0.5, 0.6 or 0.7, but a white level
  // of 255 is left alone. For example, figure 256 turns level 200 into 100.
  if (figure >= 255 && figure <= 258)
    for (int& l : level)
      if (l != 255) l = static_cast<int>(l * (0.4 + (figure - 255) * 0.1));
  BYTE cells[2][32 * 4];
  MakeHalftoneCell16(level[0], cells[0]);
  MakeHalftoneCell16(level[1], cells[1]);
  // This works in place: both reads and writes use a 4-byte stride, and each pixel depends only on
  // itself.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const int bit = GetPixel(rb->bits, 4, x, y);
      SetPixel(rb->bits, 4, x, y, GetPixel(cells[bit], 4, x, y));
    }
  rb->cx = rb->cy = 32;
  return TRUE;
}

// Realises the brush into a block the engine allocates, and kind 2 marks the block for DrvBitBlt's
// own pattern fill. It returns FALSE, leaving the brush unrealised, when the device state or brush
// is missing, when there is a mask, or when the pattern isn't 1-bit, 8 pixels wide and at least 8
// rows high.
BOOL DrvRealizeBrush(BRUSHOBJ* pbo, SURFOBJ* psoTarget, SURFOBJ* psoPattern, SURFOBJ* psoMask,
                     XLATEOBJ* pxlo, ULONG iHatch) {
  return platform::Guarded<BOOL>(FALSE, [&]() -> BOOL {
    DrvPDEV* pdev = ValidatePDEV(psoTarget);
    if (!pdev || !pbo || !psoPattern) return FALSE;
    // Only an 8-pixel-wide 1-bit pattern of at least 8 rows without a mask.
    if (psoMask || psoPattern->iBitmapFormat != BMF_1BPP || psoPattern->sizlBitmap.cx != 8 ||
        psoPattern->sizlBitmap.cy < 8 || !psoPattern->pvScan0)
      return FALSE;
    const ULONG rows = static_cast<ULONG>(psoPattern->sizlBitmap.cy);
    auto* rb = static_cast<RealizedBrush*>(BRUSHOBJ_pvAllocRbrush(pbo, 8048 + 4 * rows));
    if (!rb) return FALSE;
    // The fixed 8048 bytes of the allocation must hold the whole record; 4 more bytes are added
    // for each pattern row.
    static_assert(sizeof(RealizedBrush) <= 8048);
    rb->kind = 2;
    rb->size = psoPattern->sizlBitmap;
    rb->format = psoPattern->iBitmapFormat;
    rb->flags = psoPattern->fjBitmap;
    // The stride is stored as a byte count, whichever direction the bitmap runs.
    rb->delta = psoPattern->lDelta < 0 ? -psoPattern->lDelta : psoPattern->lDelta;
    rb->iHatch = iHatch;
    int figure = 7;
    // Indices 0 to 5 are the standard hatches, and any higher value is a pattern brush. For a
    // pattern brush the first eight rows are copied, one byte each because the pattern is 8 pixels
    // wide.
    if (iHatch > 5) {
      const BYTE* scan = static_cast<const BYTE*>(psoPattern->pvScan0);
      for (int y = 0; y < 8; ++y) rb->srcRows[y] = scan[y * psoPattern->lDelta];
      // At 600 dpi each source pixel becomes a 2 x 2 block, so the pattern fills 16 x 16 and
      // repeats twice each way.
      if (pdev->dpi == 600) {
        figure = DetectHatchPattern(rb->srcRows);
        for (int y = 0; y < 32; ++y)
          for (int x = 0; x < 32; ++x)
            SetPixel(rb->bits, 4, x, y, (rb->srcRows[(y % 16) / 2] >> (7 - (x % 16) / 2)) & 1);
      } else if (pdev->dpi > 300) {
        figure = DetectHatchPattern(rb->srcRows);
        for (int y = 0; y < 32; ++y)
          for (int x = 0; x < 32; ++x) {
            bool white;
            // Recognised figures 0 to 2 are redrawn as three-pixel-wide diagonals on the 32-pixel
            // tile. Every other figure scales each source pixel to a 4 x 4 block, which fills the
            // tile once.
            if (figure <= 2) {
              const bool a = ((x - y + 33) % 32) <= 2;  // columns r - 1, r, r + 1
              const bool b = ((x + y + 2) % 32) <= 2;   // columns 30 - r, 31 - r, 32 - r
              white = !(figure == 0 ? a : figure == 1 ? b : (a || b));
            } else {
              white = (rb->srcRows[y / 4] >> (7 - x / 4)) & 1;
            }
            SetPixel(rb->bits, 4, x, y, white);
          }
      } else {
        // Up to 300 dpi the pattern is tiled unscaled, four times each way. Here figure stays 7,
        // so RealizeDitherBrush applies no figure-based handling.
        for (int y = 0; y < 32; ++y)
          for (int x = 0; x < 32; ++x)
            SetPixel(rb->bits, 4, x, y, (rb->srcRows[y % 8] >> (7 - x % 8)) & 1);
      }
    } else {
      Dbg_Printf(3, "DrvRealizeBrush : Hatch Brush");
      for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
          // In this branch iHatch is at most 5, so the kHatch8 index stays in range. Above 300 dpi
          // the 16-pixel figures fill the tile twice each way.
          const bool white = pdev->dpi > 300 ? !Hatch16Black(iHatch, x % 16, y % 16)
                                             : (kHatch8[iHatch][y % 8] >> (7 - x % 8)) & 1;
          SetPixel(rb->bits, 4, x, y, white);
        }
    }
    rb->cx = rb->cy = 32;
    // With a translation table, up to 18 source palette entries are read. A palette of exactly
    // black then white keeps the bits as drawn; any other palette of two or more entries is
    // dithered; fewer than two entries fails the realisation.
    if (pxlo && (pxlo->flXlate & XO_TABLE)) {
      ULONG palette[18] = {};
      const ULONG n = XLATEOBJ_cGetPalette(pxlo, XO_SRCPALETTE, 18, palette);
      const bool blackWhite =
          n == 2 && (palette[0] & 0xFFFFFF) == 0 && (palette[1] & 0xFFFFFF) == 0xFFFFFF;
      if (!blackWhite) {
        Dbg_Printf(3, "DrvRealizeBrush : dithering pattern ");
        if (n < 2 || !RealizeDitherBrush(pdev, rb, palette, figure)) return FALSE;
      }
    } else {
      // Without a table, the bits are used exactly as drawn.
      Dbg_Printf(3, "DrvRealizeBrush : not compatiable with device");
    }
    // The engine hands this block back through BRUSHOBJ_pvGetRbrush, which is how DrvBitBlt reads
    // it.
    pbo->pvRbrush = rb;
    return TRUE;
  });
}
