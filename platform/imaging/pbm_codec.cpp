// Portable bitmaps, binary form (P4): a text header, then rows of whole bytes, 1 = black.
#include <string>

#include "codec.h"

namespace imaging {

INT EncodePbm(const IMGBITMAP& b, const RowReader& rows, std::vector<BYTE>& out) {
  if (b.BitsPerPixel != 1) return IMG_ERROR_BITS_PER_PIXEL;
  const std::string header =
      "P4\n" + std::to_string(b.Width) + " " + std::to_string(b.Height) + "\n";
  const std::size_t bytes = RowBytes(b.Width, 1);
  const bool flip = DarkFirst(b);
  const BYTE tail = b.Width % 8 ? BYTE(0xFF << (8 - b.Width % 8)) : BYTE(0xFF);
  out.assign(header.begin(), header.end());
  out.reserve(out.size() + bytes * std::size_t(b.Height));
  for (LONG y = 0; y < b.Height; ++y) {
    const BYTE* row = rows(y);
    if (!row) return IMG_ERROR_USER_ABORT;
    const std::size_t at = out.size();
    out.insert(out.end(), row, row + bytes);
    if (flip)
      for (std::size_t i = at; i < out.size(); ++i) out[i] = BYTE(~out[i]);
    out.back() &= tail;  // padding bits stay 0
  }
  return IMG_SUCCESS;
}

}  // namespace imaging
