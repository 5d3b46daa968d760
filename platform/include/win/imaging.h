// The imaging toolkit's calls (version 15) that the driver modules make: load a picture
// file into a bitmap handle, save a bitmap handle as a file, free it. They live in two
// modules loaded by absolute path from the printer-driver folder: the kernel module
// (L_FreeBitmap) and the file module (L_LoadBitmapA, L_SaveBitmapA).
#pragma once

#include <cstddef>

#include "win/types.h"

#define FILE_BMP 6
#define ORDER_BGR 1
#define SUCCESS 1
#define FAILURE (-1)
#define ERROR_FILE_FORMAT (-9)
#define ERROR_NO_MEMORY (-1)
#define ERROR_FILE_OPEN (-14)
#define ERROR_INV_PARAMETER (-13)
#define BITMAP_ALLOCATED 0x1u

#pragma pack(push, 1)
// The toolkit's bitmap handle (212 bytes). Pixels are kept top row first, 8 bits (grey)
// or 24 bits (blue, green, red) per pixel, rows of BytesPerLine bytes.
struct BITMAPHANDLE {
  UINT uStructSize;
  LONG Width;
  LONG Height;
  LONG BitsPerPixel;
  LONG BytesPerLine;
  UINT Flags;  // BITMAP_ALLOCATED while Data holds pixels
  LONG Order;
  BYTE* Data;
  BYTE Reserved[212 - 36];
};
#pragma pack(pop)
static_assert(sizeof(BITMAPHANDLE) == 212, "bitmap handle size");
static_assert(offsetof(BITMAPHANDLE, Data) == 28, "bitmap handle data");

extern "C" {
typedef INT (*pL_LoadBitmapA)(LPCSTR fileName, BITMAPHANDLE* bitmap, INT bitsPerPixel, INT order,
                              void* loadOptions, void* fileInfo);
typedef INT (*pL_SaveBitmapA)(LPCSTR fileName, BITMAPHANDLE* bitmap, INT format, INT bitsPerPixel,
                              INT quality, void* saveOptions);
typedef void (*pL_FreeBitmap)(BITMAPHANDLE* bitmap);
}
