// Copy page composition: two pages turned sideways one above the other (2-in-1), four
// pages in the quarters of a sheet (4-in-1), and business cards in a 2 x 2 grid.
//
// The copy job hands each scanned page to one layout with the sheet being composed and
// the count of pages already on it. The layout scales the page (from its own size), places
// it, raises the count and leaves in the page bitmap what the job saves: the whole sheet,
// or for cards the part filled so far. Sizes follow the layouts' rules exactly: halves are
// integer halves, products with a factor are computed in floating point and truncated.
//
// The pixel work is the imaging toolkit's: resize (box filter for grey and colour, nearest
// pixel for line art), a quarter turn clockwise (the one direction used for 2-in-1 pages and
// 2-in-1 card sheets), fill, combine (the source replaces the destination, clipped to it) and
// copy of a rectangle (white outside the source). Those calls report to the thread's percent
// callback; when it stops one, the layout answers IMG_ERROR_USER_ABORT and the page is not
// placed (the count stays as it was and the page bitmap keeps the page).
#pragma once

#include "win/imagekit.h"

namespace mervo {

// The sheet being composed; owns its bitmap.
struct CopySheet {
  CopySheet() = default;
  CopySheet(const CopySheet&) = delete;
  CopySheet& operator=(const CopySheet&) = delete;
  ~CopySheet() { ImgFreeBitmap(&sheet); }
  // Frees the sheet and starts again from an empty one.
  void Reset() {
    ImgFreeBitmap(&sheet);
    placed = 0;
  }

  IMGBITMAP sheet{};
  int placed = 0;  // pages on the sheet, 0 to 4
};

// Each places `page` on the sheet and replaces it with what the job saves. A count outside
// the layout's cases does nothing (IMG_SUCCESS). Answers IMG_SUCCESS or the toolkit's error.
int ComposeTwoInOne(CopySheet* sheet, IMGBITMAP* page);
int ComposeFourInOne(CopySheet* sheet, IMGBITMAP* page);
int ComposeCardSheet(CopySheet* sheet, IMGBITMAP* page);

// The 4-in-1 margin and the factors.
inline constexpr LONG kFourInOneMargin = 17;
inline constexpr double kShrink = 0.95;
inline constexpr double kCardScale = 0.9;

}  // namespace mervo
