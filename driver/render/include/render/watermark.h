// Watermark and overlay on bands. After the engine has drawn a band, the band hook puts
// the job's overlay or text watermark on it when the page selection includes the page:
//  - the GDI path (every process but the 64-bit print host) draws through the
//    application's device context while the drawing hooks target the watermark surface,
//    then ANDs that surface into the band;
//  - the soft path (the 64-bit print host) makes a 1-bit BMP of the whole page once per
//    page (the overlay through kzCreateOverlayBMP, the text watermark by the status
//    monitor program from a request file) and ANDs the rows that fall in each band.
// In the band white is 1, so ANDing a picture whose black dots are 0 blackens them.
#pragma once

#include <string>

#include "drvcommon/devmode.h"
#include "win/types.h"

struct DrvPDEV;

#define WM_KIND_OVERLAY 0
#define WM_KIND_TEXT 1

bool Band_PageSelected(DWORD applySel, DWORD pageCount);
void Band_PasteWMOrBG(DrvPDEV* pdev, int kind);
// FALSE, with the reason as the last error, when the page's bitmap could not be made because
// the system refused the room for it (a full disk, a file-size limit, memory); a picture that
// is missing or unreadable, or a status monitor that is missing or does not answer, leaves the
// band as the engine drew it (TRUE).
BOOL Band_SoftPasteWMOrBG(DrvPDEV* pdev, int kind);
// Deletes the page's soft-path BMP after its last band (the name is kept for DrvEndDoc).
void Band_EndSoftPage(DrvPDEV* pdev);
// Deletes every soft-path BMP name of the job (a timed-out program may have written one
// late) and frees the overlay picture.
void Band_EndDocWMOrBG(DrvPDEV* pdev);
// Makes the page-size 1-bit BMP at `bmpPath`: 1 when made. `refused`, when given, receives
// the reason when the system refused the room for it (a full disk, a file-size limit, memory).
int Band_CreateSoftWMOrBG(LPCSTR bmpPath, DrvPDEV* pdev, bool isWatermark,
                          DWORD* refused = nullptr);

// ANDs the part of a 1-bit BMP file (placed on the page by `placement`, 0..8) that falls
// in the band: the band covers page columns bandLeft.. and rows bandTop.. of the page.
// A file that is not a 1-bit bottom-up BMP whose palette entry 0 is black, or that is
// short, leaves the band unchanged. Answers true when rows were pasted.
bool ApplyWaterMarkFromBitmap(LPCSTR bmpPath, BYTE* bandBits, LONG pageWidth, LONG pageHeight,
                              LONG bandLeft, LONG bandTop, LONG bandWidth, LONG bandHeight,
                              LONG bandStride, int placement);
// The same for a BMP file image in memory.
bool ApplyWaterMarkFromMemory(const BYTE* file, size_t size, BYTE* bandBits, LONG pageWidth,
                              LONG pageHeight, LONG bandLeft, LONG bandTop, LONG bandWidth,
                              LONG bandHeight, LONG bandStride, int placement);

// The overlay picture of the GDI path: a whole 1-bit BMP file image at page size, or
// null. `refused`, when given, receives the reason when the picture could not be made because
// the system refused the room for it (a full disk, a file-size limit, memory); a picture that
// is missing or unreadable leaves it as it was.
HGLOBAL BG_BMPLoad(LPCWSTR name, LONG width, LONG height, WORD brightness, WORD resize, LONG dpi,
                   DWORD* refused = nullptr);

// The request file for the status monitor's text-watermark bitmap (section Watermarks:
// Text, Param, Table0..). False, with nothing left to start, when the request cannot be
// written whole or the reader would cut or misread it (Param above 259 characters, a "|"
// in the face name).
bool WriteWaterMarkIni(LPCSTR requestPath, LPCSTR bmpPath, const WaterMarkBlock& mark,
                       LONG pageWidth, LONG pageHeight, LONG factor, LONG density, LONG maxDensity,
                       float scale, const BYTE* matrix, LONG matrixWidth, LONG matrixHeight);
