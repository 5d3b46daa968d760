// The band descriptor handed to every output step of the graphics driver.
#pragma once

#include "win/types.h"

struct FM {
  DWORD fmWidth;       // dots per row
  DWORD fmHeight;      // rows
  DWORD fmWidthBytes;  // bytes from one row to the next
  BYTE* fmBits;        // the rows, top row first; 1 = black
  DWORD fmBufSize;     // bytes available at fmBits
};
