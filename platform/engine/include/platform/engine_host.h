// Linux-only controls of the graphics engine: what the caller that drives a graphics
// driver (and tests) uses to make devices, clips, paths, brushes, translations, fonts
// and strings. Palette entries and colours are 0x00BBGGRR (red in the low byte).
#pragma once

#include <string>
#include <vector>

#include "win/engine.h"

namespace platform {

// ---- Devices ------------------------------------------------------------------
// A device holds the driver's hook table (for DrvRealizeBrush), its PDEV, its
// halftone and dither description and the job's abort flag.
HDEV CreateEngineDevice(const DRVENABLEDATA* ded);
void DeleteEngineDevice(HDEV hdev);
void SetEngineDevicePdev(HDEV hdev, DHPDEV dhpdev);
// Takes the halftone pattern (user pattern or a standard size), dither cell, style
// step and default palette from what the driver reported.
void SetEngineDeviceInfo(HDEV hdev, const GDIINFO* gdi, const DEVINFO* devinfo);
void SetEngineAbort(HDEV hdev, bool aborted);
PFN EngineDeviceHook(HDEV hdev, ULONG index);
bool IsBandingSurface(HSURF hsurf);
FLONG SurfaceHooks(HSURF hsurf);
// Palette associated with a surface (through its device), or none.
HPALETTE SurfacePalette(HSURF hsurf);
void SetSurfacePalette(HSURF hsurf, HPALETTE hpal);

// ---- Clips ----------------------------------------------------------------------
// An empty list makes a clip that admits nothing; one rectangle a DC_RECT clip,
// several a DC_COMPLEX clip whose bounds enclose them all. Each call gives a new
// unique id.
void SetClipRects(CLIPOBJ* pco, const RECTL* rects, size_t count);
void SetClipTrivial(CLIPOBJ* pco, const RECTL& bounds);

// ---- Paths (28.4 fixed-point points) --------------------------------------------
class PathBuilder {
 public:
  void MoveTo(FIX x, FIX y);
  void LineTo(FIX x, FIX y);
  void BezierTo(POINTFIX c1, POINTFIX c2, POINTFIX end);
  void CloseFigure();
  // Rectangle and polygon helpers in whole pixels.
  void Rect(LONG left, LONG top, LONG right, LONG bottom);
  PATHOBJ* Create() const;  // free with EngDeletePath

  struct Record {
    FLONG flags;
    std::vector<POINTFIX> points;
  };

 private:
  void EndFigure(bool close);
  std::vector<Record> records_;
  std::vector<Record> figure_;
};

// Flattens a path to polygons (one per subpath) in 28.4 units; Béziers are split
// until each segment is within a quarter pixel of its chord.
std::vector<std::vector<POINTFIX>> FlattenPath(PATHOBJ* ppo);

// ---- Palettes, translations and brushes -------------------------------------------
// Translation from a source palette to a destination palette. A null source palette
// means BGR pixels (24 and 32 bits); a null destination palette black/white.
XLATEOBJ* CreateXlate(HPALETTE src, HPALETTE dst);
void DeleteXlate(XLATEOBJ* pxlo);

// Solid brush of a destination colour index.
BRUSHOBJ* CreateSolidBrush(ULONG index);
// Pattern brush: a pattern surface (kept by the caller while the brush lives), its
// translation to the target and the hatch index (HS_DDI_MAX and above: not a hatch).
// The target gives the device whose DrvRealizeBrush realises the brush on demand.
BRUSHOBJ* CreatePatternBrush(SURFOBJ* target, SURFOBJ* pattern, XLATEOBJ* pxlo, ULONG iHatch);
// Standard 8x8 hatch in a colour on a background colour.
BRUSHOBJ* CreateHatchBrush(SURFOBJ* target, ULONG iHatch, ULONG fore, ULONG back);
// A colour brush for the target: solid where the colour is one of the target's
// palette entries, else a halftone pattern of the device's dither cell.
BRUSHOBJ* CreateColorBrush(SURFOBJ* target, ULONG rgb);
void DeleteBrush(BRUSHOBJ* pbo);

// ---- Fonts and strings ---------------------------------------------------------------
// File of an installed font family (fontconfig), empty when none is found.
std::string FindFontFile(const std::string& family);
// A font of a pixel height (em size) from a font file; null when it cannot be opened.
FONTOBJ* CreateFontObj(const std::string& file, LONG pixelHeight);
// The same with a pixel width (0: the height's natural width) and an escapement in
// tenths of a degree: glyphs turned counter-clockwise, laid along the turned baseline.
FONTOBJ* CreateFontObjEx(const std::string& file, LONG pixelHeight, LONG pixelWidth,
                         LONG escapement);
void DeleteFontObj(FONTOBJ* pfo);
struct FontMetrics {
  LONG ascent = 0, descent = 0, height = 0, averageWidth = 0;
};
bool GetFontMetrics(FONTOBJ* pfo, FontMetrics* metrics);
// The advance of a text along the unturned baseline, in pixels.
LONG GetTextAdvance(FONTOBJ* pfo, const std::u16string& text);
// A string of glyphs laid out from the baseline origin (x, y), advancing to the right.
STROBJ* CreateStrObj(FONTOBJ* pfo, const std::u16string& text, LONG x, LONG y);
void DeleteStrObj(STROBJ* pstro);

}  // namespace platform
