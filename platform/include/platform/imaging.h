// Linux-only controls of the imaging toolkit (win/imagekit.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/writer_temp.h"
#include "win/imagekit.h"
#include "win/wingdi.h"

namespace platform::imaging {

// Where a picture of SaveFileKeepingOthers went: the file's host path and how it got it;
// `inKeepFolder`: the picture (placement Kept) is in the keep folder the save was given, not
// where it was written.
struct SavedFile {
  std::string path;
  platform::Placement placement = platform::Placement::None;
  bool inKeepFolder = false;
};

// ImgSaveFile for a file a person keeps beside files that are not the caller's: a file or a link
// at `fileName` is never replaced nor followed, the picture takes the first free
// "<name> (<n>).<ext>" beside it (placement FreeName). Where no name at all can be given, the
// whole file stays where it was written (placement Kept) and the call answers
// IMG_ERROR_FILE_WRITE. As with ImgSaveFile, a killed save leaves only a hidden temporary, and a
// failed write answers IMG_ERROR_FILE_WRITE (IMG_ERROR_FILE_OPEN when nothing could be made)
// with the last error set to its cause (ERROR_DISK_FULL, ERROR_FILE_TOO_LARGE, ...).
// With WriteComments set in `options`, the comment slots set (ImgSetComment) go into the file
// before it gets its name, byte for byte as ImgWriteComments would write them after the save:
// a folder's reader sees the file once, whole, with its comment. A comment that cannot be
// written (a full disk, a size limit) leaves the picture saved without it.
// With `keepFolder` (a drive or host folder), a whole picture that could be given no name (its
// file taken from its folder each time it was written, a rename that failed) is written there
// instead, under its file name (a free name beside a taken one), and nothing of it stays beside
// `fileName`: the save still fails with the cause, and `saved` says where it is (placement Kept,
// inKeepFolder). Where that fails too, it stays where it was written, as without.
INT SaveFileKeepingOthers(LPCSTR fileName, IMGBITMAP* bitmap, INT format, LONG bitsPerPixel,
                          INT qualityFactor, pImgRowCallback callback, void* user,
                          const IMGSAVEOPTIONS* options, SavedFile* saved,
                          const std::string& keepFolder = {});

// The pixels of a packed device-independent bitmap where they lie: `info`, then `bits`, in a
// block of `available` bytes from `info` on. Checked as ImgConvertFromDIB checks them (an
// uncompressed DIB of 1, 8 or 24 bits whose palette and rows lie inside the block), so that a
// caller reads a page's rows without a copy of them: IMG_SUCCESS, or IMG_ERROR_FILE_FORMAT
// (IMG_ERROR_INV_PARAMETER without a block).
struct DIBPixels {
  LONG width = 0, height = 0, bitsPerPixel = 0;
  const RGBQUAD* palette = nullptr;  // 1 and 8 bits: 2^bitsPerPixel entries
  const BYTE* top = nullptr;         // the top row
  std::ptrdiff_t stride = 0;         // from a row to the one below it (negative bottom-up)
};
INT ReadDIBPixels(const BITMAPINFOHEADER* info, const BYTE* bits, std::size_t available,
                  DIBPixels* pixels);

// Where ImgPrintBitmap sends a bitmap: a device-independent bitmap (`info`, and `bits`: rows top
// first where the header's height is negative, else bottom first) to be stretched onto the device
// context at (x, y, width, height), as StretchDIBits with DIB_RGB_COLORS and SRCCOPY does. Answers
// the scan lines drawn (0 on failure). Without one set, ImgPrintBitmap fails. An empty function
// removes it.
using DIBPrinter = std::function<int(HDC dc, int x, int y, int width, int height,
                                     const BITMAPINFO* info, const void* bits)>;
void SetDIBPrinter(DIBPrinter printer);

// `copy` becomes `bitmap` resized to width x height, as ImgResizeBitmap resizes it, made from the
// bitmap's rows without a copy of them first; `bitmap` stays as it was. ImgResizeBitmap's
// answers; `copy` is unchanged unless it succeeds.
INT ResizedCopy(IMGBITMAP* copy, const IMGBITMAP* bitmap, LONG width, LONG height);

// Lowers the most pixels a picture read from a file may have (by default the largest page the
// scanner gives at its highest resolution, and never more), for the whole process: a program that
// feeds the decoders many untrusted files in a row keeps each one's memory and time small.
void LimitFilePixels(std::int64_t pixels);

// Sets the printer to StretchDIBits on the device context (library platform_imaging_gdi).
void UseGdiPrinter();

}  // namespace platform::imaging
