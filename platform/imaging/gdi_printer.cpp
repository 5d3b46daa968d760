// Bitmaps printed through the graphics device interface: ImgPrintBitmap's DIB goes to
// StretchDIBits, whole picture onto the asked rectangle.
#include "platform/imaging.h"

void platform::imaging::UseGdiPrinter() {
  SetDIBPrinter(
      [](HDC dc, int x, int y, int width, int height, const BITMAPINFO* info, const void* bits) {
        const LONG rows =
            info->bmiHeader.biHeight < 0 ? -info->bmiHeader.biHeight : info->bmiHeader.biHeight;
        return StretchDIBits(dc, x, y, width, height, 0, 0, info->bmiHeader.biWidth, rows, bits,
                             info, DIB_RGB_COLORS, SRCCOPY);
      });
}
