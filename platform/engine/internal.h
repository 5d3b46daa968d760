// Engine objects behind the DDI handles and structures.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/engine_host.h"

namespace engine {

constexpr std::uint32_t kSurfaceMagic = 0x46525553;  // "SURF"
constexpr std::uint32_t kDeviceMagic = 0x56454445;
constexpr std::uint32_t kClipMagic = 0x50494C43;
constexpr std::uint32_t kBrushMagic = 0x48535242;
constexpr std::uint32_t kPathMagic = 0x48544150;
constexpr std::uint32_t kXlateMagic = 0x54414C58;
constexpr std::uint32_t kPaletteMagic = 0x4C415050;
constexpr std::uint32_t kFontMagic = 0x544E4F46;
constexpr std::uint32_t kStrMagic = 0x4F525453;

struct Palette {
  std::uint32_t magic = kPaletteMagic;
  ULONG mode = PAL_INDEXED;
  std::vector<ULONG> colors;  // 0x00BBGGRR
};

struct Device {
  std::uint32_t magic = kDeviceMagic;
  std::vector<DRVFN> hooks;
  DHPDEV dhpdev = nullptr;
  bool aborted = false;
  // Halftone thresholds, white where level + cell >= 255 (cells as the driver gives them).
  ULONG htCx = 0, htCy = 0;
  std::vector<BYTE> htCells;
  USHORT ditherCx = 8, ditherCy = 8;
  LONG styleStep = 1, styleDen = 1;
  HPALETTE palette = nullptr;
};

struct Surface {
  SURFOBJ so{};
  std::uint32_t magic = kSurfaceMagic;
  std::unique_ptr<BYTE[]> owned;
  FLONG hooks = 0;
  bool banding = false;
  HPALETTE palette = nullptr;
};

struct Clip {
  CLIPOBJ co{};
  std::uint32_t magic = kClipMagic;
  std::vector<RECTL> rects;
  size_t enumPos = 0;
  std::vector<RECTL> enumList;
};

struct Brush {
  BRUSHOBJ bo{};
  std::uint32_t magic = kBrushMagic;
  SURFOBJ* target = nullptr;
  SURFOBJ* pattern = nullptr;
  XLATEOBJ* xlate = nullptr;
  ULONG hatch = HS_DDI_MAX;
  void* rbrush = nullptr;   // realised by the driver
  void* pending = nullptr;  // allocated during DrvRealizeBrush
  bool realizeTried = false;
  // What the engine itself draws with: a 1-bit pattern in destination indexes.
  LONG patW = 0, patH = 0;
  std::vector<BYTE> pat;  // rows of (patW + 7) / 8 bytes
  // Objects made by the engine for this brush.
  Surface* ownPattern = nullptr;
  XLATEOBJ* ownXlate = nullptr;
  HPALETTE ownPalette = nullptr;
};

struct Path {
  PATHOBJ po{};
  std::uint32_t magic = kPathMagic;
  std::vector<platform::PathBuilder::Record> records;
  size_t enumPos = 0;
};

struct Xlate {
  XLATEOBJ xo{};
  std::uint32_t magic = kXlateMagic;
  std::vector<ULONG> table;
  std::vector<ULONG> srcColors;
  std::vector<ULONG> dstColors;
};

Surface* SurfaceOf(HSURF h);
Surface* SurfaceOf(SURFOBJ* so);
Device* DeviceOf(HDEV h);
Clip* ClipOf(CLIPOBJ* co);
Brush* BrushOf(BRUSHOBJ* bo);
Path* PathOf(PATHOBJ* po);
Xlate* XlateOf(XLATEOBJ* xo);
Palette* PaletteOf(HPALETTE h);

inline int Luma(ULONG c) {
  return (77 * (c & 0xFF) + 151 * ((c >> 8) & 0xFF) + 28 * ((c >> 16) & 0xFF)) >> 8;
}
inline ULONG Rgb(BYTE r, BYTE g, BYTE b) {
  return r | (g << 8) | (static_cast<ULONG>(b) << 16);
}

int BitsPerPixel(ULONG format);
// Row bytes of a DWORD-aligned bitmap, or -1 when too large.
long long AlignedRowBytes(ULONG format, LONG width);

// The region a drawing call may touch: the surface bounds intersected with the
// clip object and the call's own bounds, as a list of disjoint rectangles.
struct Region {
  std::vector<RECTL> rects;
  RECTL bounds{0, 0, 0, 0};
  bool Empty() const { return rects.empty(); }
};
Region MakeRegion(SURFOBJ* dst, CLIPOBJ* pco, const RECTL* limit);
bool Intersect(RECTL& out, const RECTL& a, const RECTL& b);

// A colour of a source pixel (0x00BBGGRR), through the translation's source palette.
class PixelReader {
 public:
  PixelReader(SURFOBJ* src, XLATEOBJ* pxlo);
  ULONG Raw(LONG x, LONG y) const;  // index or packed pixel
  ULONG Color(LONG x, LONG y) const;
  // Destination index (0/1 on a 1-bit destination) of a source pixel.
  ULONG Index(LONG x, LONG y) const;
  SURFOBJ* so;
  XLATEOBJ* xlo;
  int bpp;
  std::vector<ULONG> srcPalette;
  std::vector<ULONG> dstPalette;
  std::vector<BYTE> indexMap;  // for indexed sources of up to 8 bits
};
ULONG NearestIndex(const std::vector<ULONG>& palette, ULONG color);
std::vector<ULONG> DestPalette(SURFOBJ* dst, XLATEOBJ* pxlo);

// Halftone threshold of a device pixel: a pixel of level L (0 black .. 255 white) is
// white when L >= threshold.
struct Halftone {
  ULONG cx = 8, cy = 8;
  std::vector<BYTE> thresholds;
  BYTE At(LONG x, LONG y) const {
    return thresholds[static_cast<size_t>((static_cast<ULONG>(y) % cy) * cx +
                                          (static_cast<ULONG>(x) % cx))];
  }
};
Halftone HalftoneFor(SURFOBJ* dst);

// A 1-bit pattern tiled over the destination, in destination indexes.
struct Pattern {
  bool solid = true;
  bool value = false;  // solid colour bit
  LONG w = 0, h = 0;
  const BYTE* bits = nullptr;
  LONG stride = 0;
  LONG orgX = 0, orgY = 0;
  bool Bit(LONG x, LONG y) const;
};
// Pattern of a brush for drawing on dst; false when the brush cannot be drawn.
bool PatternOf(BRUSHOBJ* pbo, POINTL* org, Pattern& out);

// The core raster operation on a 1-bit destination: for each pixel of the region
// within rect, combine destination, source, pattern and mask by the ROP4.
struct SourceFn {
  virtual ~SourceFn() = default;
  // Fills bits for pixels [x0, x0 + 64*n) of destination row y into words (bit 63 of
  // word 0 is pixel x0).
  virtual void Row(LONG y, LONG x0, int n, std::uint64_t* words) = 0;
};
bool Rop1(SURFOBJ* dst, const Region& region, const RECTL& rect, SourceFn* src, const Pattern* pat,
          SourceFn* mask, ROP4 rop4, bool bottomUp);
// A source reading a 1-bit bitmap (raw bits with a row delta) at an offset.
struct BitsSource : SourceFn {
  const BYTE* scan0;
  LONG delta, width, height;
  long long dx, dy;  // source = destination + (dx, dy)
  bool invert = false;
  bool constant = false;
  bool constValue = false;
  void Row(LONG y, LONG x0, int n, std::uint64_t* words) override;
};

ROP4 MixToRop4(MIX mix);
bool SurfaceOk(SURFOBJ* so);
bool PaintSpans(SURFOBJ* dst, const Region& region,
                const std::vector<std::vector<std::pair<LONG, LONG>>>& spans, LONG yTop,
                const Pattern& pat, ROP4 rop);

}  // namespace engine
