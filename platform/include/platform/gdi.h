// Linux-only controls of the device-context stand-in. A print host makes one printer
// device context per job over the engine device it enabled; while it plays a band into
// the driver it names that band (the driver's device surface, where the band lies on
// the page and its size), and drawing on the printer device context then goes straight
// to that band through the device's drawing hooks. Outside a band the printer device
// context draws nothing. Tests make a device context over a plain page surface of the
// same device, which draws through the engine alone.
#pragma once

#include <functional>
#include <vector>

#include "win/engine.h"
#include "win/wingdi.h"

namespace platform {

HDC CreatePrinterDC(HDEV hdev, const GDIINFO& gdiInfo);
void SetPrinterDCBand(HDC hdc, SURFOBJ* deviceSurface, POINTL bandOrigin, SIZEL bandSize);
void ClearPrinterDCBand(HDC hdc);
// A device context over a whole-page surface (a 1-bit engine bitmap of the device).
HDC CreateSurfaceDC(SURFOBJ* surface, const GDIINFO& gdiInfo);
// Where ExtEscape on a printer device context goes (the print host routes it to the
// driver's escape hook); an empty function removes it.
using DCEscape =
    std::function<int(int escape, int cbInput, const char* input, int cbOutput, char* output)>;
void SetPrinterDCEscape(HDC hdc, DCEscape escape);
// Text in a colour on a 1-bit bitmap sets black dots only: the bitmap keeps where each
// coloured run of text went (device pixels, clipped) and its colour, the latest last, so that
// a window that shows the bitmap can show the run's dots in its colour. A window clears the
// list before it draws the bitmap again.
struct ColouredInk {
  RECT area;
  COLORREF colour;
};
std::vector<ColouredInk> ColouredInkOf(HBITMAP bitmap);
void ClearColouredInk(HBITMAP bitmap);
// The document events an application's printer device context (CreateDCW) has sent to
// its printer's user-interface module so far, in order; empty without one.
std::vector<int> DocumentEventsOf(HDC hdc);

}  // namespace platform
