// Preview pictures: the sheet pictures of the page preview and the overlays' temporary
// preview files.
#pragma once

#include "drvcommon/devmode.h"
#include "win/types.h"
#include "win/windlg.h"
#include "win/wingdi.h"

struct UiContext;

// The module's bitmaps 1000-1023, each loaded on first use and kept until the cache is
// freed; none for other ids or a bitmap that cannot be loaded. The cache lives from the first
// open sheet to the last, under the shared lists' lock.
HBITMAP UI_GetCachedBitmap(const UiContext* context, int id);
// Forgets every slot without deleting; deletes every cached bitmap and forgets it.
void UI_ClearBitmapCache();
void UI_FreeBitmapCache();

// UI_DrawBitmap flags: centre a smaller bitmap across (0x10) or down (0x20).
#define UI_CENTER_X 0x10u
#define UI_CENTER_Y 0x20u
// Draws width x height from the source device context (or the bitmap `bitmapId` in a memory
// device context of its own) at x, y of the target: first the mask `maskId` with SRCAND when
// given, then the picture with `rop`, or SRCINVERT after a mask and SRCCOPY otherwise. Below
// scale 100 the target extent shrinks; above it a smaller part of the source is enlarged to
// width x height.
void UI_DrawBitmap(const UiContext* context, HDC source, int xSrc, int ySrc, int width, int height,
                   int bitmapId, HDC target, int x, int y, int maskId, DWORD rop, int scale,
                   UINT flags);
// An owner-drawn item's bitmap with its mask over the item's rectangle.
void UI_DrawItemBitmap(const UiContext* context, const DRAWITEMSTRUCT* item, int bitmapId,
                       int maskId, UINT flags);
// The Basic page's collate picture (control kBasicCollatePicture) for the context's working record.
void Basic_DrawCollatePicture(const UiContext* context, const DRAWITEMSTRUCT* item);

// The page preview on a control: the sheet picture for the working record's orientation and
// pages per sheet, the watermark or overlay `record` (or the selected one of the lists when
// none is given) on its pages, borders, image scale and negative output.
void kzDrawNupParer(const UiContext* context, HWND control, WaterMarkBlock* record);
// Draws the pages of one sheet picture into `dc`: the record on each page (or on the first
// logical page only) and the pages' borders. Cell sizes and gaps are scaled by the horizontal
// and vertical scale in percent.
void kzDrawNupWatermarkAndBorder(const UiContext* context, HDC dc, WaterMarkBlock* record,
                                 BOOL isText, int orientation, int pagesPerSheet, int border,
                                 int quality, int width, int height, int xScale, int yScale);
// Draws the overlay's preview picture into the cell by the record's size mode and position;
// 1 when drawn, 0 when not.
int Effects_DrawOverlayPreview(HDC dc, const RECT* cell, int quality, WaterMarkBlock* record);

// The sheet picture of the page preview for an orientation (2 is landscape) and a number
// of pages per sheet; -1 for a number without a picture.
int UI_GetNupBitmapId(int orientation, int pagesPerSheet);

// Gives the record a new temporary preview file (its BmpPath) that this process made;
// 0 when no file could be made (the path is then empty).
int Effects_MakeTempBMP(WaterMarkBlock* record);

// Deletes the record's temporary preview file and clears its path. Only a file that this
// process made is deleted: a path that came with a stored or handed-in record names
// someone else's file and is only forgotten.
void Effects_RemoveTempBMP(WaterMarkBlock* record);
// The same for every overlay slot.
void Effects_RemoveAllTempBMPs();

// The overlay record's preview picture for a cell: its temporary file when that is still
// good for the record's brightness and tiling, else a new one made from the record's
// picture. None when the picture cannot be converted. A file that is not a 1-bit picture
// as the conversion writes it is never loaded: it is made again.
HBITMAP Effects_GetOverlayBitmap(const RECT* cell, int quality, WaterMarkBlock* record,
                                 double factor);
