// Preview pictures: the sheet pictures of the page preview and the overlays' temporary
// preview files.
#pragma once

#include "drvcommon/devmode.h"
#include "win/types.h"
#include "win/wingdi.h"

struct UiContext;

// The page preview on an owner-drawn control: the sheet of the context's working record with
// `record` (the editors' working copy) or, without one, the entry the Effects page selected.
void kzDrawNupParer(UiContext* context, HWND control, WaterMarkBlock* record);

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
