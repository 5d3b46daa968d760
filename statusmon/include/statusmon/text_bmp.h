// The status monitor's text-watermark bitmap: a request file (section Watermarks: Text,
// Param, Table0..) read and checked, the text drawn into a 1-bit bitmap of page size,
// halftoned with the request's threshold matrix and written as a BMP file.
#pragma once

#include <string>
#include <vector>

#include "win/types.h"

namespace sm {

// The watermark as the request gives it (8-bit text and face name).
struct TextMark {
  std::string text;
  std::string faceName;
  WORD darkness = 0, size = 0, style = 0, angle = 0, position = 0;
};

// A request as read and checked.
struct TextRequest {
  TextMark mark;
  LONG width = 0, height = 0, factor = 0, density = 0, maxDensity = 0;
  LONG matrixWidth = 0, matrixHeight = 0;
  double scale = 0;
  std::vector<BYTE> matrix;  // matrixWidth x matrixHeight, row by row
  std::string bmpPath;
};

// Reads the Text and Param values and the matrix rows. False for anything the maker
// refuses (empty text or list, an item missing or out of range, unequal matrix sides, a
// row that is empty, holds a value above 255 or the wrong number of values).
using RowReader = std::string (*)(const char* key, void* context);
bool ParseTextRequest(const std::string& text, const std::string& param, RowReader readRow,
                      void* context, TextRequest* out);

}  // namespace sm

// Renders the request's text and writes the BMP: 1 on success, a negative code otherwise
// (-1 allocation, -4 file not created, -5 write failure, -6 fill failure, -7 bad
// arguments, -8 rows not readable, -9 no device context, -10 no bitmap). For -1, -4 and -5
// the last error says why (ERROR_NOT_ENOUGH_MEMORY, ERROR_DISK_FULL, ERROR_FILE_TOO_LARGE, ...).
int kzCreateTextBMP(LPCSTR bmpPath, const sm::TextMark* mark, LONG width, LONG height, LONG factor,
                    LONG density, LONG maxDensity, double scale, const BYTE* matrix,
                    LONG matrixWidth, LONG matrixHeight);
// Reads the request file and makes its bitmap: kzCreateTextBMP's answer, or -11 when the
// request is refused. The request must be a regular file in the request folder and the
// BMP path must name a file in the bitmap folder; neither is opened through a link.
int SM_CreateTextBMPUsingIni(LPCSTR requestPath);
