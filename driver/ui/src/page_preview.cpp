// The page preview of the editors. For now it draws no sheet: for an overlay it only makes
// the preview file from the picture for the one-page cell (the overlay editor's OK asks for
// that file), as the overlay's drawing into a cell does.
#include "ui/context.h"
#include "ui/preview.h"
#include "win/wingdi.h"

void kzDrawNupParer(UiContext* context, HWND control, WaterMarkBlock* record) {
  if (!context || !control || !record || context->working.priv.WMType == 0 || !record->Text[0])
    return;
  const bool landscape = context->working.dm.dmOrientation == 2;
  const RECT cell = landscape ? RECT{4, 4, 4 + 95, 4 + 64} : RECT{3, 4, 3 + 66, 4 + 95};
  if (HBITMAP picture =
          Effects_GetOverlayBitmap(&cell, context->working.dm.dmPrintQuality, record, 0.1))
    DeleteObject(picture);
}
