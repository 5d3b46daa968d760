// The desktop utility's imaging toolkit: page bitmaps and what the scan, scan-to and copy jobs
// do with them.
//
// A bitmap is an IMGBITMAP record owned by the caller. Its pixels are kept top row first, as
// viewed (ViewPerspective is always IMG_TOP_LEFT), in rows of BytesPerLine bytes: 1 bit per
// pixel (the palette's index, most significant bit first), 8 bits (a palette index, grey for a
// grey palette) or 24 bits (blue, green, red). Pixel memory belongs to the toolkit: only
// ImgFreeBitmap releases it.
//
// A scan job builds its page like this:
//
//   IMGBITMAP page;
//   ImgCreateBitmap(&page, IMG_MEMORY_CONVENTIONAL, width, lines, 1, IMG_ORDER_BGR, palette, 2,
//                   0);                          // rows of the natural length, zero-filled
//   ImgAccessBitmap(&page);
//   ImgSetRowLength(&page, 310);               // the scanner's line: 2480 pixels in 310 bytes
//   ImgSetResolution(&page, 300, 300);
//   ImgPutBitmapRow(&page, line, y, 310);      // for each scanned line
//   ImgReleaseBitmap(&page);
//   ImgSaveFile("c:\\Scans\\20260105-090005.tif", &page, IMG_FILE_TIF_G4, 1, 10, 2, RowCallback,
//               &counter, &options);            // the row callback follows the progress
//   ImgSetComment(IMG_COMMENT_DESCRIPTION, text, length + 1);
//   ImgWriteComments("c:\\Scans\\20260105-090005.tif", &options);
//   ImgFreeBitmap(&page);
//
// and a copy job composes sheets with ImgResizeBitmap, ImgRotateBitmap, ImgFillBitmap,
// ImgCombineBitmap and ImgCopyBitmapRect, then prints each page file with ImgLoadFile and
// ImgPrintBitmap. Long operations report their progress to the percent callback
// (ImgSetStatusCallback); a callback answering 0 stops the call, which answers
// IMG_ERROR_USER_ABORT and leaves its destination as it was.
//
// File formats: IMG_FILE_BMP (our own coder), IMG_FILE_TIF (uncompressed TIFF, libtiff; with
// IMG_SAVE_GREY_TIFF in the save options an 8-bit bitmap is written as grey levels, else with
// its palette), IMG_FILE_TIF_G4 (CCITT Group 4 TIFF, 1 bit only), IMG_FILE_JPEG (libjpeg,
// quality 100 − the quality factor), IMG_FILE_PNG (libpng), IMG_FILE_PBM (save only: a P4
// portable bitmap, 1 = the darker palette entry). A PBM of an 8- or 24-bit bitmap diffuses its
// grey levels (ImgGreyBitmap's) by Floyd–Steinberg: threshold 128, 7, 3, 5 and 1 sixteenths of
// the error to the right and the next row, rows left to right; the other formats saved at 1 bit
// per pixel threshold the brightness at 128. Comment slot 0 becomes a TIFF's
// ImageDescription, slot 3 a JPEG COM segment (the length given, NUL included, is written).
// Windows paths are mapped under the root (platform/root.h).
//
// Every call answers IMG_SUCCESS (1) or a negative IMG_ERROR_ code; loaders check every size a
// file gives before they allocate or read. A record that receives a bitmap (load, copy, from a
// DIB, a rectangle) must be zeroed, set up by ImgInitBitmap or hold a bitmap: what it held is
// freed once the new bitmap is made, and stays as it was when the call fails.
#pragma once

#include <cstddef>

#include "win/types.h"
#include "win/wingdi.h"

#define IMG_SUCCESS 1
#define IMG_FAILURE (-1)
#define IMG_ERROR_NO_MEMORY (-2)
#define IMG_ERROR_NO_BITMAP (-3)
#define IMG_ERROR_FILE_FORMAT (-9)
#define IMG_ERROR_INV_PARAMETER (-13)
#define IMG_ERROR_FILE_OPEN (-14)
#define IMG_ERROR_FILE_READ (-15)
#define IMG_ERROR_FILE_WRITE (-16)
#define IMG_ERROR_BITS_PER_PIXEL (-17)
#define IMG_ERROR_USER_ABORT (-21)
#define IMG_ERROR_NOT_SUPPORTED (-22)

// File format codes.
#define IMG_FILE_TIF 3
#define IMG_FILE_BMP 6
#define IMG_FILE_JPEG 10
#define IMG_FILE_TIF_G4 29
#define IMG_FILE_PNG 75
#define IMG_FILE_PBM 103  // portable bitmap, binary (P4), 1 bit only

// Memory kinds of ImgCreateBitmap (both give ordinary memory here).
#define IMG_MEMORY_CONVENTIONAL 1
#define IMG_MEMORY_DISK 2

// Colour order of 24-bit pixels.
#define IMG_ORDER_BGR 1
#define IMG_ORDER_RGB 0

// View perspectives: only top-left is stored; the others name bitmaps whose width and height
// are exchanged as viewed (4, 5, 7, 8), which this toolkit never makes.
#define IMG_TOP_LEFT 1

// IMGBITMAP::Flags
#define IMG_ALLOCATED 0x1u  // Data holds pixels
#define IMG_ACCESSED 0x2u   // between ImgAccessBitmap and ImgReleaseBitmap

// ImgCombineBitmap: the source replaces the destination.
#define IMG_COMBINE_REPLACE 0x320u

// ImgRotateBitmap: the bitmap takes the rotated size (the only kind this toolkit does).
#define IMG_ROTATE_RESIZE 0x1u

// IMGSAVEOPTIONS::Flags: an 8-bit bitmap saved as uncompressed TIFF is written as grey levels.
#define IMG_SAVE_GREY_TIFF 0x40u

// Comment slots.
#define IMG_COMMENT_SLOTS 180
#define IMG_COMMENT_DESCRIPTION 0  // TIFF ImageDescription
#define IMG_COMMENT_JPEG 3         // JPEG COM segment

struct IMGBITMAP {
  UINT uStructSize;      // sizeof(IMGBITMAP), set by the toolkit
  LONG Width;            // pixels per row
  LONG Height;           // rows
  LONG BitsPerPixel;     // 1, 8 or 24
  LONG BytesPerLine;     // bytes from one row to the next (ImgSetRowLength)
  UINT Flags;            // IMG_ALLOCATED, IMG_ACCESSED
  LONG Order;            // IMG_ORDER_BGR for 24 bits
  LONG ViewPerspective;  // IMG_TOP_LEFT
  LONG XResolution;      // dots per inch
  LONG YResolution;
  UINT ColorCount;       // palette entries in use (2 or 256 for 1 and 8 bits, 0 for 24 bits)
  RGBQUAD Palette[256];  // 1 and 8 bits: blue, green, red, reserved
  BYTE* Data;            // the top row (IMG_ALLOCATED)
  std::size_t DataSize;  // BytesPerLine × Height
};

// The save call's options. ImgGetDefaultSaveOptions fills them.
struct IMGSAVEOPTIONS {
  UINT uStructSize;
  UINT Flags;          // IMG_SAVE_GREY_TIFF
  UINT WriteComments;  // 1: ImgWriteComments writes the comment slots into the file
};

// Called by ImgSaveFile for each band of rows: copy `rows` rows from `row` on into `buffer`
// (BytesPerLine bytes each, in the bitmap's own layout). Answers 1 to go on, 0 to stop the save
// (which then answers IMG_ERROR_USER_ABORT and leaves no file).
typedef INT (*pImgRowCallback)(IMGBITMAP* bitmap, BYTE* buffer, INT row, INT rows, void* user);

// The percent callback of long operations (resize, rotate, combine, copy of a rectangle, save):
// answers 1 to go on, 0 to stop the call. A combine can be stopped only before its first row.
typedef INT (*pImgStatusCallback)(INT percent, void* user);

// Filled by ImgLoadFile / ImgLoadMemory when asked (may be null).
struct IMGFILEINFO {
  UINT uStructSize;
  INT Format;  // IMG_FILE_ code
  LONG Width;
  LONG Height;
  LONG BitsPerPixel;  // as stored in the file
  LONG XResolution;
  LONG YResolution;
};

extern "C" {

// Sets up a record for a bitmap of that size and depth without pixel memory (`bitmap` is
// cleared first). bitsPerPixel 1, 8 or 24.
INT ImgInitBitmap(IMGBITMAP* bitmap, LONG width, LONG height, LONG bitsPerPixel);
// Sets up and allocates a zero-filled bitmap. `palette` (1 and 8 bits) holds `colours` entries;
// null gives, for 1 bit, entry 0 white and entry 1 black (a scanner's and a fax's line art) and,
// for 8 bits, grey levels (entry i = i, i, i); rows are `bytesPerLine` long, or the
// natural length (a multiple of 4) when 0. `memoryKind`: IMG_MEMORY_CONVENTIONAL.
INT ImgCreateBitmap(IMGBITMAP* bitmap, UINT memoryKind, LONG width, LONG height, LONG bitsPerPixel,
                    LONG order, const RGBQUAD* palette, UINT colours, LONG bytesPerLine);
// Releases the pixels; the record is left set up but empty. A null or empty bitmap is fine.
void ImgFreeBitmap(IMGBITMAP* bitmap);

// Data access: rows may be read and written between the two calls (they nest).
INT ImgAccessBitmap(IMGBITMAP* bitmap);
INT ImgReleaseBitmap(IMGBITMAP* bitmap);
// Copies up to `bytes` bytes of row `row` into / out of `buffer`; answers the bytes copied
// (at most BytesPerLine), or a negative code.
LONG ImgGetBitmapRow(const IMGBITMAP* bitmap, BYTE* buffer, LONG row, LONG bytes);
LONG ImgPutBitmapRow(IMGBITMAP* bitmap, const BYTE* buffer, LONG row, LONG bytes);

// Changes the row length: each row keeps its first min(old, new) bytes, the rest is zero.
// The length must hold Width pixels.
INT ImgSetRowLength(IMGBITMAP* bitmap, LONG bytesPerLine);
INT ImgSetResolution(IMGBITMAP* bitmap, LONG xResolution, LONG yResolution);

// `dst` becomes a copy of `src` (its own pixels); what `dst` held is freed.
INT ImgCopyBitmap(IMGBITMAP* dst, const IMGBITMAP* src);
// `dst` becomes the rectangle (x, y, width, height) of `src`; parts outside `src` are white.
INT ImgCopyBitmapRect(IMGBITMAP* dst, const IMGBITMAP* src, LONG x, LONG y, LONG width,
                      LONG height);

// A packed device-independent bitmap in GlobalAlloc memory: BITMAPINFOHEADER, the palette
// (2^bits entries for 1 and 8 bits), rows bottom row first, each a multiple of 4 bytes.
// Answers the handle, or null (no memory, no bitmap).
HGLOBAL ImgConvertToDIB(const IMGBITMAP* bitmap);
// `bitmap` becomes a copy of the DIB whose header is `info` and whose pixels are `bits` (either
// row order; uncompressed 1, 8 or 24 bits). `available` bytes from `info` on may be read: every
// size of the header is checked against it.
INT ImgConvertFromDIB(IMGBITMAP* bitmap, const BITMAPINFOHEADER* info, const BYTE* bits,
                      std::size_t available);

// Loads a file (BMP, TIFF, JPEG, PNG) into `bitmap`. bitsPerPixel 0 keeps the
// file's depth (1, 8 or 24; others become 24, grey becomes 8 with a grey palette); 1, 8 or 24
// converts to it. 24-bit pixels are always blue, green, red (`order` is kept for callers).
// `info` may be null.
INT ImgLoadFile(LPCSTR fileName, IMGBITMAP* bitmap, LONG bitsPerPixel, LONG order,
                IMGFILEINFO* info);
INT ImgLoadMemory(const BYTE* buffer, std::size_t size, IMGBITMAP* bitmap, LONG bitsPerPixel,
                  LONG order, IMGFILEINFO* info);
// Reads only what a file holds (format, size, depth, resolution).
INT ImgFileInfo(LPCSTR fileName, IMGFILEINFO* info);

void ImgGetDefaultSaveOptions(IMGSAVEOPTIONS* options);
// Saves `bitmap` as `format` at `bitsPerPixel` (0 or the bitmap's own; IMG_FILE_TIF_G4 needs
// 1). `qualityFactor` 0..100 sets JPEG quality to 100 − factor. `flags` are kept for callers
// and change nothing. With a row callback the rows come from it, else from the bitmap. The file
// replaces an existing one only when it is complete (written to a hidden temporary beside it,
// then renamed). A failed write answers IMG_ERROR_FILE_WRITE with the last error set to its
// cause (ERROR_DISK_FULL, ERROR_FILE_TOO_LARGE, ...).
INT ImgSaveFile(LPCSTR fileName, IMGBITMAP* bitmap, INT format, LONG bitsPerPixel,
                INT qualityFactor, UINT flags, pImgRowCallback callback, void* user,
                const IMGSAVEOPTIONS* options);
// The same into GlobalAlloc memory: *memory and *size receive the file (free with GlobalFree).
INT ImgSaveMemory(HGLOBAL* memory, std::size_t* size, IMGBITMAP* bitmap, INT format,
                  LONG bitsPerPixel, INT qualityFactor, const IMGSAVEOPTIONS* options);

// Comment slots (process-wide, as the toolkit kept them): `data` of `size` bytes, copied; null
// clears the slot. ImgWriteComments writes slot 0 into a TIFF and slot 3 into a JPEG file.
INT ImgSetComment(UINT slot, const BYTE* data, UINT size);
INT ImgWriteComments(LPCSTR fileName, const IMGSAVEOPTIONS* options);

// Pixel operations, in place. Resize: 8 and 24 bits by a box filter (each new pixel is the
// mean of the source area it covers), 1 bit by nearest pixel; `flags` 0.
INT ImgResizeBitmap(IMGBITMAP* bitmap, LONG width, LONG height, UINT flags);
// Rotates by `angle` hundredths of a degree, a multiple of 9000; positive turns clockwise as
// viewed. `flags` IMG_ROTATE_RESIZE; `fill` is unused (a quarter turn leaves no gap).
INT ImgRotateBitmap(IMGBITMAP* bitmap, LONG angle, UINT flags, COLORREF fill);
// Fills every pixel with `colour` (RGB; 1 and 8 bits take the nearest palette entry).
INT ImgFillBitmap(IMGBITMAP* bitmap, COLORREF colour);
// Places `src`'s (srcX, srcY, width, height) at (x, y) of `dst`, clipped to both; flags
// IMG_COMBINE_REPLACE. Both bitmaps have the same depth (or src 1/8 bits into 24).
INT ImgCombineBitmap(IMGBITMAP* dst, LONG x, LONG y, LONG width, LONG height, const IMGBITMAP* src,
                     LONG srcX, LONG srcY, UINT flags);

// The bitmap becomes 8-bit grey levels (grey palette): each colour gives
// (30 × red + 53 × green + 17 × blue) / 100. An 8-bit grey bitmap is left as it is.
INT ImgGreyBitmap(IMGBITMAP* bitmap);
// Lightens by `value` thousandths (0..1000): each level g becomes g + (255 − g) × value / 1000,
// on every channel (the palette of a 1-bit or a coloured 8-bit bitmap).
INT ImgLightenBitmap(IMGBITMAP* bitmap, LONG value);

// Sets the percent callback of the calling thread (null removes it); answers the previous one.
pImgStatusCallback ImgSetStatusCallback(pImgStatusCallback callback, void* user);

// Prints `bitmap` on a device context at (x, y) with the printed size (width, height) in device
// pixels: its packed DIB goes to the printer set with platform::imaging::SetDIBPrinter
// (platform/imaging.h), as StretchDIBits takes one. `endDoc` must be FALSE (the caller ends its
// document). Answers the device context, or null when the bitmap could not be printed.
HDC ImgPrintBitmap(HDC dc, IMGBITMAP* bitmap, LONG x, LONG y, LONG width, LONG height, BOOL endDoc);

}  // extern "C"

class QImage;

// The preview: paints `bitmap` into `target` at (x, y), scaled to width × height (each painted
// pixel the mean of the area it covers; line art and palettes are shown as their grey levels),
// replacing what was there. Clipped to `target`. Links platform_imaging_qt.
INT ImgPaintBitmap(QImage* target, LONG x, LONG y, LONG width, LONG height,
                   const IMGBITMAP* bitmap);
