// The three copy layouts on the imaging toolkit's bitmaps.
#include "copy_compose.h"

#include <utility>

#include "platform/imaging.h"

namespace mervo {
namespace {

constexpr COLORREF kWhite = 0xFFFFFF;
constexpr LONG kQuarterTurn = 9000;

LONG Trunc(double v) {
  return static_cast<LONG>(v);
}

// A bitmap released at the end of the call that made it.
struct Work {
  Work() = default;
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;
  ~Work() { ImgFreeBitmap(&b); }
  IMGBITMAP b{};
};

// `out` becomes a white bitmap of the page's depth, palette and resolution.
int WhiteLike(IMGBITMAP* out, const IMGBITMAP& page, LONG width, LONG height) {
  ImgFreeBitmap(out);
  int r = ImgCreateBitmap(out, IMG_MEMORY_CONVENTIONAL, width, height, page.BitsPerPixel,
                          page.Order, page.BitsPerPixel <= 8 ? page.Palette : nullptr,
                          page.BitsPerPixel <= 8 ? page.ColorCount : 0, 0);
  if (r == IMG_SUCCESS) r = ImgSetResolution(out, page.XResolution, page.YResolution);
  if (r == IMG_SUCCESS) r = ImgFillBitmap(out, kWhite);
  return r;
}

// A copy of `page` resized to width x height (and turned a quarter clockwise when asked).
int Scaled(IMGBITMAP* work, const IMGBITMAP& page, LONG width, LONG height, bool turn) {
  int r = platform::imaging::ResizedCopy(work, &page, width, height);
  if (r == IMG_SUCCESS && turn) r = ImgRotateBitmap(work, kQuarterTurn, IMG_ROTATE_RESIZE, 0);
  return r;
}

// The page, placed, becomes a copy of what the job saves: its own pixels go first, so that the
// page, the sheet and the copy are not all held at once.
int HandOver(IMGBITMAP* page, const IMGBITMAP& saved) {
  ImgFreeBitmap(page);
  return ImgCopyBitmap(page, &saved);
}

int Place(IMGBITMAP* sheet, const IMGBITMAP& work, LONG x, LONG y) {
  return ImgCombineBitmap(sheet, x, y, work.Width, work.Height, &work, 0, 0, IMG_COMBINE_REPLACE);
}

}  // namespace

int ComposeTwoInOne(CopySheet* s, IMGBITMAP* page) {
  if (s->placed != 0 && s->placed != 1) return IMG_SUCCESS;
  const LONG w = page->Width, h = page->Height;
  const LONG half = (s->placed == 0 ? h : s->sheet.Height) / 2;
  // The first page's ratio uses its own height, the second the sheet's (the same when the
  // pages are of one size).
  const float ratio = static_cast<float>(s->placed == 0 ? h / 2 : half) / static_cast<float>(w);
  Work work;
  int r = Scaled(&work.b, *page, Trunc(half * kShrink), Trunc(h * double(ratio) * kShrink), true);
  if (r != IMG_SUCCESS) return r;
  // The first page makes a new sheet of its size, once it is scaled and turned (so that the
  // sheet and the turn's two copies of the scaled page are not held at once); it replaces the
  // sheet only once placed.
  Work fresh;
  IMGBITMAP* sheet = &s->sheet;
  if (s->placed == 0) {
    if (r = WhiteLike(&fresh.b, *page, w, h); r != IMG_SUCCESS) return r;
    sheet = &fresh.b;
  }
  const LONG x = (sheet->Width - work.b.Width) / 2;
  const LONG y = (s->placed == 0 ? 0 : half) + (half - work.b.Height) / 2;
  if (r = Place(sheet, work.b, x, y); r != IMG_SUCCESS) return r;
  if (s->placed == 0) std::swap(s->sheet, fresh.b);
  ++s->placed;
  return HandOver(page, s->sheet);
}

int ComposeFourInOne(CopySheet* s, IMGBITMAP* page) {
  if (s->placed < 0 || s->placed > 3) return IMG_SUCCESS;
  Work fresh;
  IMGBITMAP* sheet = &s->sheet;
  if (s->placed == 0) {
    if (const int r = WhiteLike(&fresh.b, *page, page->Width, page->Height); r != IMG_SUCCESS)
      return r;
    sheet = &fresh.b;
  }
  Work work;
  int r = Scaled(&work.b, *page, Trunc((page->Width / 2) * kShrink),
                 Trunc((page->Height / 2) * kShrink), false);
  const LONG hw = sheet->Width / 2, hh = sheet->Height / 2, m = kFourInOneMargin;
  const LONG xs[4] = {m, hw + m, m, hw + m}, ys[4] = {m, m, hh + m, hh + m};
  if (r == IMG_SUCCESS) r = Place(sheet, work.b, xs[s->placed], ys[s->placed]);
  // The bottom-right quarter stays white until a fourth page comes.
  if (r == IMG_SUCCESS && s->placed == 2) r = ImgFillBitmap(&work.b, kWhite);
  if (r == IMG_SUCCESS && s->placed == 2) r = Place(sheet, work.b, hw, hh);
  if (r != IMG_SUCCESS) return r;
  if (s->placed == 0) std::swap(s->sheet, fresh.b);
  ++s->placed;
  return HandOver(page, s->sheet);
}

int ComposeCardSheet(CopySheet* s, IMGBITMAP* page) {
  if (s->placed < 0 || s->placed > 3) return IMG_SUCCESS;
  const LONG w = page->Width, h = page->Height;
  // Cards are scaled by 0.9 both ways so that each fits its 0.95W x 0.9H cell.
  Work card;
  int r = Scaled(&card.b, *page, Trunc(w * kCardScale), Trunc(h * kCardScale), false);
  if (r != IMG_SUCCESS) return r;
  if (s->placed == 0) {
    // A 2W x 2H sheet cut to 0.95 of its width and 0.9 of its height: cells of 0.95W x 0.9H.
    Work fresh;
    r = WhiteLike(&fresh.b, *page, Trunc(2 * w * kShrink), Trunc(2 * h * kCardScale));
    if (r == IMG_SUCCESS) r = Place(&fresh.b, card.b, 0, 0);
    Work part;
    if (r == IMG_SUCCESS)
      r = ImgCopyBitmapRect(&part.b, &fresh.b, 0, 0, fresh.b.Width / 2, fresh.b.Height / 2);
    if (r != IMG_SUCCESS) return r;
    std::swap(s->sheet, fresh.b);
    s->placed = 1;
    std::swap(*page, part.b);
    return IMG_SUCCESS;
  }
  const LONG hw = s->sheet.Width / 2, hh = s->sheet.Height / 2;
  const LONG xs[4] = {0, hw, 0, hw}, ys[4] = {0, 0, hh, hh};
  r = Place(&s->sheet, card.b, xs[s->placed], ys[s->placed]);
  if (r == IMG_SUCCESS && s->placed == 2) r = ImgFillBitmap(&card.b, kWhite);
  if (r == IMG_SUCCESS && s->placed == 2) r = Place(&s->sheet, card.b, hw, hh);
  if (r != IMG_SUCCESS) return r;
  ++s->placed;
  if (s->placed != 2) return HandOver(page, s->sheet);
  Work top;
  r = ImgCopyBitmapRect(&top.b, &s->sheet, 0, 0, s->sheet.Width, hh);
  if (r == IMG_SUCCESS) std::swap(*page, top.b);
  return r;
}

}  // namespace mervo
