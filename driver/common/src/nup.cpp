// N-up layout tables: for each pages-per-sheet count two sets of four rows (one per
// page order); set 2 holds the arrangements turned a quarter turn.
#include "drvcommon/nup.h"

#include "drvcommon/debug.h"
#include "drvcommon/tables.h"

namespace {

// Each table row is one page order (order 1 is row 0) and is a permutation of the pages on a
// sheet; Lib_GetNUPLayout chooses between set 1 and set 2.
const LONG NUP2Layout_1[4][2] = {{0, 1}, {0, 1}, {1, 0}, {1, 0}};
const LONG NUP2Layout_2[4][2] = {{0, 1}, {0, 1}, {0, 1}, {0, 1}};
const LONG NUP4Layout_1[4][4] = {{0, 1, 2, 3}, {0, 2, 1, 3}, {1, 0, 3, 2}, {2, 0, 3, 1}};
const LONG NUP4Layout_2[4][4] = {{2, 0, 3, 1}, {1, 0, 3, 2}, {3, 1, 2, 0}, {3, 2, 1, 0}};
const LONG NUP9Layout_1[4][9] = {{0, 1, 2, 3, 4, 5, 6, 7, 8},
                                 {0, 3, 6, 1, 4, 7, 2, 5, 8},
                                 {2, 1, 0, 5, 4, 3, 8, 7, 6},
                                 {6, 3, 0, 7, 4, 1, 8, 5, 2}};
const LONG NUP9Layout_2[4][9] = {{6, 3, 0, 7, 4, 1, 8, 5, 2},
                                 {2, 1, 0, 5, 4, 3, 8, 7, 6},
                                 {8, 5, 2, 7, 4, 1, 6, 3, 0},
                                 {8, 7, 6, 5, 4, 3, 2, 1, 0}};
const LONG NUP16Layout_1[4][16] = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                                   {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15},
                                   {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12},
                                   {12, 8, 4, 0, 13, 9, 5, 1, 14, 10, 6, 2, 15, 11, 7, 3}};
const LONG NUP16Layout_2[4][16] = {{12, 8, 4, 0, 13, 9, 5, 1, 14, 10, 6, 2, 15, 11, 7, 3},
                                   {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12},
                                   {15, 11, 7, 3, 14, 10, 6, 2, 13, 9, 5, 1, 12, 8, 4, 0},
                                   {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}};

}  // namespace

// Returns row order-1 of the table for pagesPerSheet: a static array of pagesPerSheet entries that
// lasts for the whole program. Returns null for an unsupported count or an order outside 1..4.
const LONG* Lib_GetNUPLayout(int orientation, int paperId, int pagesPerSheet, int order) {
  Dbg_Printf(1, "Lib_GetNUPLayout in");
  if (pagesPerSheet != 2 && pagesPerSheet != 4 && pagesPerSheet != 9 && pagesPerSheet != 16) {
    Dbg_Printf(4, "Lib_GetNUPLayout : Invalid NUP");
    return nullptr;
  }
  if (order < 1 || order > 4) {
    Dbg_Printf(4, "Lib_GetNUPLayout : Invalid order %d", order);
    return nullptr;
  }
  // The paper's nupLayout flag changes the set. Two-up takes set 1 for orientation 1 on an
  // unflagged paper, or orientation 2 on a flagged one. Larger counts take set 1 for orientation 1
  // or for any flagged paper. Example: orientation 2 on an unflagged paper uses set 2 for every
  // count.
  bool flag = PaperFormatTable[LocatePaperFormatIdx(paperId)].nupLayout == 1;
  bool set1 = pagesPerSheet == 2 ? ((orientation == 1 && !flag) || (orientation == 2 && flag))
                                 : ((orientation == 1 && !flag) || flag);
  int inx = order - 1;
  Dbg_Printf(1, "Lib_GetNUPLayout::using inx = %d", inx);
  const LONG* row;
  const char* table;
  switch (pagesPerSheet) {
    case 2:
      row = set1 ? NUP2Layout_1[inx] : NUP2Layout_2[inx];
      table = set1 ? "NUP2Layout_1" : "NUP2Layout_2";
      break;
    case 4:
      row = set1 ? NUP4Layout_1[inx] : NUP4Layout_2[inx];
      table = set1 ? "NUP4Layout_1" : "NUP4Layout_2";
      break;
    case 9:
      row = set1 ? NUP9Layout_1[inx] : NUP9Layout_2[inx];
      table = set1 ? "NUP9Layout_1" : "NUP9Layout_2";
      break;
    // default covers 16, the only count left after the check above.
    default:
      row = set1 ? NUP16Layout_1[inx] : NUP16Layout_2[inx];
      table = set1 ? "NUP16Layout_1" : "NUP16Layout_2";
      break;
  }
  Dbg_Printf(1, "Lib_GetNUPLayout::using %s", table);
  Dbg_Printf(1, "Lib_GetNUPLayout out");
  return row;
}
