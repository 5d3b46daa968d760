/*
 * Allocates a page's zero-filled rows after checking its sizes; any failed check or allocation
 * leaves the record empty.
 */
#include "page_bitmap.h"

#include <new>

namespace mervo {

bool PageBitmap::Create(int w, int h, int bits, int row) {
  Free();
  if (w <= 0 || h <= 0 || row <= 0 || (bits != 1 && bits != 8 && bits != 24)) return false;
  // A row must hold width × bits: 100 pixels at 24 bits need a row of at least 300 bytes.
  if (static_cast<long long>(w) * bits > static_cast<long long>(row) * 8) return false;
  try {
    this->bits.assign(static_cast<std::size_t>(h) * static_cast<std::size_t>(row), 0);
  } catch (const std::bad_alloc&) {
    Free();
    return false;
  }
  width = w;
  height = h;
  bitsPerPixel = bits;
  rowBytes = row;
  return true;
}

}  // namespace mervo
