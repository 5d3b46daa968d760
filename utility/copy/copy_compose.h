// Copy page composition: two pages turned sideways one above the other (2-in-1), four
// pages in the quarters of a sheet (4-in-1), and business cards in a 2 x 2 grid.
//
// The copy job hands each scanned page to one layout with the sheet being composed and
// the count of pages already on it. The layout scales the page (from its own size), places
// it, raises the count and answers what the job saves: the whole sheet, or for cards the
// part filled so far. Sizes follow the layouts' rules exactly: halves are integer halves,
// products with a factor are computed in floating point and truncated.
//
// The bitmap operations beneath are small and exact: resize (box filter for grey and
// colour, nearest dot for 1 bit), a quarter turn clockwise (the one direction used for
// 2-in-1 pages and 2-in-1 card sheets), fill, combine (the source replaces the destination,
// clipped to it) and copy of a rectangle (white outside the source).
#pragma once

#include "copy_print.h"

namespace mervo {

// Bitmap operations on CopyBitmap (white is all ones in every depth).
CopyBitmap MakeWhite(LONG width, LONG height, int bitsPerPixel);
CopyBitmap Resize(const CopyBitmap& src, LONG width, LONG height);
CopyBitmap TurnClockwise(const CopyBitmap& src);
void FillWhite(CopyBitmap* bitmap);
// Replaces dst's dots from (x, y) with src's, clipped to dst; false when the depths differ.
bool Combine(CopyBitmap* dst, const CopyBitmap& src, LONG x, LONG y);
CopyBitmap CopyRect(const CopyBitmap& src, LONG x, LONG y, LONG width, LONG height);

struct CopySheet {
  CopyBitmap sheet;
  int placed = 0;  // pages on the sheet, 0 to 4
};

// Each places `page` on the sheet and replaces it with what the job saves. A count
// outside the layout's cases does nothing.
void ComposeTwoInOne(CopySheet* sheet, CopyBitmap* page);
void ComposeFourInOne(CopySheet* sheet, CopyBitmap* page);
void ComposeCardSheet(CopySheet* sheet, CopyBitmap* page);

// The 4-in-1 margin and the card factors.
inline constexpr LONG kFourInOneMargin = 17;
inline constexpr double kShrink = 0.95;
inline constexpr double kCardScale = 0.9;

}  // namespace mervo
