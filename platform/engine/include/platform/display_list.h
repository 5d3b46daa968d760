// A page as a short list of drawing calls that can be replayed onto any 1-bit surface
// with an origin and a clip: what a print host plays into a graphics driver band by
// band, and what tests compare a driver's output against. Coordinates are page pixels;
// colours are 0x00BBGGRR.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/engine_host.h"

namespace platform {

// The drawing entries a replay calls; each has the signature of the engine call of the
// same name. By default the engine's own; a host puts a driver's hooks here.
typedef BOOL (*PFN_PageBitBlt)(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*,
                               POINTL*, BRUSHOBJ*, POINTL*, ROP4);
typedef BOOL (*PFN_PageStretchBlt)(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*,
                                   COLORADJUSTMENT*, POINTL*, RECTL*, RECTL*, POINTL*, ULONG);
typedef BOOL (*PFN_PageFillPath)(SURFOBJ*, PATHOBJ*, CLIPOBJ*, BRUSHOBJ*, POINTL*, MIX, FLONG);
typedef BOOL (*PFN_PageStrokePath)(SURFOBJ*, PATHOBJ*, CLIPOBJ*, XFORMOBJ*, BRUSHOBJ*, POINTL*,
                                   LINEATTRS*, MIX);
typedef BOOL (*PFN_PageTextOut)(SURFOBJ*, STROBJ*, FONTOBJ*, CLIPOBJ*, RECTL*, RECTL*, BRUSHOBJ*,
                                BRUSHOBJ*, POINTL*, MIX);

struct PageCalls {
  PFN_PageBitBlt BitBlt = EngBitBlt;
  PFN_PageStretchBlt StretchBlt = EngStretchBlt;
  PFN_PageFillPath FillPath = EngFillPath;
  PFN_PageStrokePath StrokePath = EngStrokePath;
  PFN_PageTextOut TextOut = EngTextOut;
  // Brush origin handed to the calls. When true it is the page origin moved into the
  // target's coordinates (patterns stay aligned to the page on a plain surface); when
  // false it is (0, 0) and the callee aligns patterns to the band itself.
  bool alignBrushToPage = true;
};

class PageList {
 public:
  PageList();
  // A rectangle filled with a colour (halftoned when it is not a palette colour).
  void Rect(const RECTL& r, ULONG color);
  // A rectangle filled with a standard hatch (HS_*) in a colour on a background.
  void HatchRect(const RECTL& r, ULONG hatch, ULONG fore, ULONG back);
  // A line from (x0, y0) to (x1, y1), the end point excluded for width 1; a width above
  // 1 draws a wide line with round joins. style: alternating on/off lengths in the
  // device's style units (empty: solid).
  void Line(LONG x0, LONG y0, LONG x1, LONG y1, ULONG color, LONG width = 1,
            std::vector<LONG> style = {});
  // A filled path (28.4 points), alternate or winding.
  void FillPath(const PathBuilder& path, ULONG color, bool winding);
  // Text in a font file at a pixel height, from the baseline origin (x, y).
  void Text(const std::string& fontFile, LONG pixelHeight, const std::u16string& text, LONG x,
            LONG y, ULONG color);
  // An image of 1-bit (0 black, 1 white), 8-bit grey or 24-bit BGR rows (each row padded
  // to 4 bytes, top row first) stretched to dest with HALFTONE or COLORONCOLOR.
  void Image(const RECTL& dest, LONG width, LONG height, int bitsPerPixel, std::vector<BYTE> rows,
             ULONG mode);

  size_t size() const { return ops_.size(); }
  // Plays the page onto target: page point (x, y) lands at (x - origin.x, y - origin.y);
  // only the part inside clip (target coordinates, or the whole target) is drawn.
  // FALSE when a call failed; the remaining calls are still played.
  BOOL Replay(SURFOBJ* target, POINTL origin, const RECTL* clip,
              const PageCalls& calls = PageCalls()) const;

  struct Op;
  struct FontCache;

 private:
  std::vector<std::shared_ptr<Op>> ops_;
  std::shared_ptr<FontCache> fonts_;
};

}  // namespace platform
