// Linux-only controls of the imaging toolkit (win/imagekit.h).
#pragma once

#include <functional>

#include "win/wingdi.h"

namespace platform::imaging {

// Where ImgPrintBitmap sends a bitmap: a packed device-independent bitmap (`info`, then
// `bits`, bottom row first) to be stretched onto the device context at (x, y, width, height),
// as StretchDIBits with DIB_RGB_COLORS and SRCCOPY does. Answers the scan lines drawn (0 on
// failure). Without one set, ImgPrintBitmap fails. An empty function removes it.
using DIBPrinter = std::function<int(HDC dc, int x, int y, int width, int height,
                                     const BITMAPINFO* info, const void* bits)>;
void SetDIBPrinter(DIBPrinter printer);

// Sets the printer to StretchDIBits on the device context (library platform_imaging_gdi).
void UseGdiPrinter();

}  // namespace platform::imaging
