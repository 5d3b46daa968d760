// The preview: a bitmap painted, scaled, into a Qt image.
#include <QImage>
#include <cstring>
#include <QPainter>

#include "bitmap_core.h"

INT ImgPaintBitmap(QImage* target, LONG x, LONG y, LONG width, LONG height,
                   const IMGBITMAP* bitmap) {
  if (!imaging::Usable(bitmap)) return IMG_ERROR_NO_BITMAP;
  if (!target || target->isNull() || !imaging::ValidSize(width, height))
    return IMG_ERROR_INV_PARAMETER;
  IMGBITMAP shown{};
  if (INT r = ImgCopyBitmap(&shown, bitmap); r != IMG_SUCCESS) return r;
  // Line art and palettes become levels first, so that scaling takes means, not nearest pixels.
  INT r = shown.BitsPerPixel == 24 ? IMG_SUCCESS : ImgGreyBitmap(&shown);
  if (r == IMG_SUCCESS) r = ImgResizeBitmap(&shown, width, height, 0);
  if (r != IMG_SUCCESS) {
    ImgFreeBitmap(&shown);
    return r;
  }
  const bool grey = shown.BitsPerPixel == 8;
  QImage picture(int(width), int(height), grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
  for (LONG row = 0; row < height; ++row) {
    const BYTE* src = imaging::Row(shown, row);
    uchar* dst = picture.scanLine(int(row));
    if (grey) {
      std::memcpy(dst, src, std::size_t(width));
    } else {
      for (LONG i = 0; i < width; ++i) {  // blue, green, red to red, green, blue
        dst[3 * i] = src[3 * i + 2];
        dst[3 * i + 1] = src[3 * i + 1];
        dst[3 * i + 2] = src[3 * i];
      }
    }
  }
  ImgFreeBitmap(&shown);
  QPainter painter(target);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.drawImage(int(x), int(y), picture);
  return IMG_SUCCESS;
}
