// Text-watermark drawing: a watermark's text (WaterMarkBlock) drawn through a device
// context, turned by its angle and centred in a rectangle, once or repeated down it.
// The graphics module draws on the application's device context of the page, the
// user-interface module on its preview, the status monitor into a bitmap.
#pragma once

#include "drvcommon/devmode.h"
#include "win/wingdi.h"

// Draws the watermark's text in the rectangle. Callers pass (minimum size, preview
// scale, size factor, pages per sheet): graphics module (0, 0, 0, 1); preview (18, 1, 0,
// the layout's pages per sheet); status monitor (0, 0, its factor, 1).
void WaterMark_DrawText(HDC hdc, const RECT& rect, const WaterMarkBlock& mark, int minSize,
                        int previewScale, int sizeFactor, int pagesPerSheet);
// A font of height and width in tenths of a point, escapement in tenths of a degree;
// null when the device has no physical size or the height comes to 0.
HFONT WaterMark_CreateFont(HDC hdc, const WCHAR* faceName, LONG height, LONG width, WORD style,
                           LONG escapement, BOOL useLogicalPixels);
int WaterMark_EnumFontProc(const LOGFONTW* font, const TEXTMETRICW* metrics, DWORD type,
                           LPARAM lParam);
