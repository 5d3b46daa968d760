// The imaging toolkit's kernel module: bitmap handles.
#include <cstdlib>

#include "win/imaging.h"

extern "C" __attribute__((visibility("default"))) void L_FreeBitmap(BITMAPHANDLE* bitmap) {
  if (!bitmap || !(bitmap->Flags & BITMAP_ALLOCATED)) return;
  std::free(bitmap->Data);
  bitmap->Data = nullptr;
  bitmap->Flags &= ~BITMAP_ALLOCATED;
}
