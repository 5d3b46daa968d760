// Where each logical page goes on an N-up sheet.
#pragma once

#include "win/types.h"

// The layout row for 2, 4, 9 or 16 pages per sheet and order 1..4: entry p (sheet
// positions row by row from the top left) is the logical page placed there. Null
// for any other count or order.
const LONG* Lib_GetNUPLayout(int orientation, int paperId, int pagesPerSheet, int order);
