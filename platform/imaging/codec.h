// The file coders behind ImgLoadFile / ImgSaveFile. Each decoder reads a whole file held in
// memory and checks every size in it before it allocates or reads; each encoder writes a whole
// file into memory, taking the bitmap's rows top row first from a RowReader.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "bitmap_core.h"

namespace imaging {

// Hands out row y (asked for 0, 1, … in order): a pointer to BytesPerLine bytes laid out as the
// bitmap's rows, or null to stop (the save then fails with IMG_ERROR_USER_ABORT).
using RowReader = std::function<const BYTE*(LONG y)>;

struct EncodeOptions {
  int quality = 90;       // JPEG 1..100
  bool greyTiff = false;  // 8 bits as grey levels in an uncompressed TIFF
};

// Each answers IMG_SUCCESS, IMG_ERROR_USER_ABORT (the reader stopped) or another code.
INT EncodeBmp(const IMGBITMAP& b, const RowReader& rows, std::vector<BYTE>& out);
INT EncodeTiff(const IMGBITMAP& b, const RowReader& rows, bool g4, const EncodeOptions& options,
               std::vector<BYTE>& out);
INT EncodeJpeg(const IMGBITMAP& b, const RowReader& rows, const EncodeOptions& options,
               std::vector<BYTE>& out);
INT EncodePng(const IMGBITMAP& b, const RowReader& rows, std::vector<BYTE>& out);
// 1 bit only.
INT EncodePbm(const IMGBITMAP& b, const RowReader& rows, std::vector<BYTE>& out);

// Each makes `out` (a fresh record) hold the picture at 1, 8 or 24 bits, and fills `info`.
INT DecodeBmp(const BYTE* data, std::size_t size, IMGBITMAP* out, IMGFILEINFO* info);
INT DecodeTiff(const BYTE* data, std::size_t size, IMGBITMAP* out, IMGFILEINFO* info);
// The same from an open file (from its start), read as libtiff needs it, strip by strip, not
// whole. `fd` stays open.
INT DecodeTiffFile(int fd, IMGBITMAP* out, IMGFILEINFO* info);
INT DecodeJpeg(const BYTE* data, std::size_t size, IMGBITMAP* out, IMGFILEINFO* info);
INT DecodePng(const BYTE* data, std::size_t size, IMGBITMAP* out, IMGFILEINFO* info);

// The format a file's first bytes show (IMG_FILE_ code; TIFF as IMG_FILE_TIF), or 0.
int Sniff(const BYTE* data, std::size_t size);

// A 1-bit bitmap's rows, as coded with 1 = black: whether its bits must be flipped first (its
// entry 0 is the darker one).
inline bool DarkFirst(const IMGBITMAP& b) {
  return Luminance(b.Palette[0]) < Luminance(b.Palette[1]);
}

}  // namespace imaging
