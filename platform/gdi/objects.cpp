// The handle table and the bitmaps, brushes and stock objects in it.
#include <cstring>
#include <map>

#include "internal.h"
#include "win/base.h"

namespace gdi {
namespace {

// Maps each handle number to its object under one mutex. Numbers start at 0x10000 and only ever
// grow by 4, so a deleted handle's number is not handed out again and a stale handle finds
// nothing.
struct Table {
  std::mutex mutex;
  std::map<std::uintptr_t, std::shared_ptr<Object>> objects;
  std::uintptr_t next = 0x10000;
};

// The table is made on first use and never destroyed, so lookups still work while statics are torn
// down at exit.
Table& Handles() {
  static Table* table = new Table();
  return *table;
}

}  // namespace

// The next number is taken and stored under the lock. For example, the first handle is 0x10000,
// the second 0x10004 and the third 0x10008.
HGDIOBJ Add(std::shared_ptr<Object> object) {
  Table& t = Handles();
  std::lock_guard<std::mutex> lock(t.mutex);
  const std::uintptr_t handle = t.next;
  t.next += 4;
  t.objects[handle] = std::move(object);
  return reinterpret_cast<HGDIOBJ>(handle);
}

// Returns null for an unknown handle and also for a handle of another kind, so a brush passed as a
// bitmap is not found. The caller gets a shared owner, which keeps the object alive past a
// concurrent Remove.
std::shared_ptr<Object> Find(HGDIOBJ handle, Object::Kind kind) {
  Table& t = Handles();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == t.objects.end() || it->second->kind != kind) return nullptr;
  return it->second;
}

bool Remove(HGDIOBJ handle) {
  // `gone` is declared before the lock guard, so it is destroyed after the mutex is released. An
  // object's destructor, such as ~Bitmap's engine calls, therefore runs outside the table lock and
  // cannot deadlock on it.
  std::shared_ptr<Object> gone;
  Table& t = Handles();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == t.objects.end()) return false;
  gone = std::move(it->second);
  t.objects.erase(it);
  return true;
}

// Sets ERROR_INVALID_HANDLE on a miss, so callers can simply return their failure value.
std::shared_ptr<Dc> DcOf(HDC hdc) {
  auto dc = std::static_pointer_cast<Dc>(Find(hdc, Object::kDc));
  if (!dc) SetLastError(ERROR_INVALID_HANDLE);
  return dc;
}

// Unlocks before deleting the surface. The `storage` rows the surface points at are freed only
// after this body runs, once the surface is gone.
Bitmap::~Bitmap() {
  if (so) EngUnlockSurface(so);
  if (surface) EngDeleteSurface(surface);
  if (palette) EngDeletePalette(palette);
}

namespace {

// A bitmap with its engine surface over its own rows.
std::shared_ptr<Bitmap> MakeBitmap(LONG w, LONG h, int bits, bool topDown, LONG stride,
                                   const RGBQUAD* colours, int colourCount) {
  // Accepts widths and heights of 1 to 0x7FFF and depths of 1, 8 or 24 only; anything else gives
  // null.
  if (w <= 0 || h <= 0 || w > 0x7FFF || h > 0x7FFF || (bits != 1 && bits != 8 && bits != 24))
    return nullptr;
  auto b = std::make_shared<Bitmap>();
  b->width = w;
  b->height = h;
  b->bits = bits;
  b->stride = stride;
  b->topDown = topDown;
  // The engine surface is built over these bytes, so `storage` must never be resized while the
  // bitmap lives.
  b->storage.assign(static_cast<size_t>(stride) * static_cast<size_t>(h), 0);
  const ULONG format = bits == 1 ? BMF_1BPP : bits == 8 ? BMF_8BPP : BMF_24BPP;
  HBITMAP hbm =
      EngCreateBitmap(SIZEL{w, h}, stride, format, topDown ? BMF_TOPDOWN : 0, b->storage.data());
  if (!hbm) return nullptr;
  b->surface = reinterpret_cast<HSURF>(hbm);
  b->so = EngLockSurface(b->surface);
  // Given colours are converted from RGBQUAD to 0x00BBGGRR. Without them, a 1-bit bitmap gets
  // index 0 black and 1 white, and an 8-bit one gets a grey ramp, e.g. index 128 becomes 0x808080.
  if (bits <= 8) {
    std::vector<ULONG> entries(static_cast<size_t>(1) << bits, 0);
    for (size_t i = 0; i < entries.size(); ++i) {
      if (colours && static_cast<int>(i) < colourCount)
        entries[i] = colours[i].rgbRed | colours[i].rgbGreen << 8 | ULONG{colours[i].rgbBlue} << 16;
      else if (bits == 1)
        entries[i] = i ? 0xFFFFFF : 0;
      else
        entries[i] = static_cast<ULONG>(i * 0x010101);
    }
    b->palette =
        EngCreatePalette(PAL_INDEXED, static_cast<ULONG>(entries.size()), entries.data(), 0, 0, 0);
    // The palette is attached to the surface here and deleted in ~Bitmap.
    platform::SetSurfacePalette(b->surface, b->palette);
  }
  return b;
}

}  // namespace

namespace {
// Guards every bitmap's coloured-ink list.
std::mutex g_inkLock;
// A bitmap keeps its latest runs only: a window clears the list before each drawing.
constexpr std::size_t kMaxInkRuns = 256;
}  // namespace

// Notes are taken only for memory device contexts and non-empty areas. At 256 runs the oldest is
// erased first, so the 257th note drops the first one.
void NoteColouredInk(Dc& dc, const RECT& area, COLORREF colour) {
  if (dc.type != Dc::kMemory || area.left >= area.right || area.top >= area.bottom) return;
  auto b = std::static_pointer_cast<Bitmap>(Find(dc.bitmap, Object::kBitmap));
  if (!b) return;
  std::lock_guard<std::mutex> hold(g_inkLock);
  if (b->colouredInk.size() == kMaxInkRuns) b->colouredInk.erase(b->colouredInk.begin());
  b->colouredInk.push_back({area, colour});
}

}  // namespace gdi

using namespace gdi;

// Returns a copy made under the ink lock, so the caller reads it without holding the lock.
std::vector<platform::ColouredInk> platform::ColouredInkOf(HBITMAP bitmap) {
  auto b = std::static_pointer_cast<Bitmap>(Find(bitmap, Object::kBitmap));
  if (!b) return {};
  std::lock_guard<std::mutex> hold(g_inkLock);
  return b->colouredInk;
}

void platform::ClearColouredInk(HBITMAP bitmap) {
  auto b = std::static_pointer_cast<Bitmap>(Find(bitmap, Object::kBitmap));
  if (!b) return;
  std::lock_guard<std::mutex> hold(g_inkLock);
  b->colouredInk.clear();
}

// Only one plane at 1 bit per pixel is accepted.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits) {
  if (planes != 1 || bitCount != 1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A monochrome bitmap: rows of whole 16-bit words, top row first.
  const LONG stride = (width + 15) / 16 * 2;
  // With rows of whole 16-bit words, a width of 20 gives a stride of (20+15)/16*2 = 4 bytes.
  auto b = MakeBitmap(width, height, 1, true, stride, nullptr, 0);
  if (!b) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Copies the whole stride*height block, so a 20x3 bitmap reads 12 bytes from `bits`.
  if (bits) std::memcpy(b->storage.data(), bits, b->storage.size());
  return static_cast<HBITMAP>(Add(b));
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height) {
  // Always 1-bit whatever the device context, with rows padded to 32 bits: a width of 40 gives
  // (40+31)/32*4 = 8 bytes.
  auto b = hdc && DcOf(hdc) ? MakeBitmap(width, height, 1, true, (width + 31) / 32 * 4, nullptr, 0)
                            : nullptr;
  if (!b) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return static_cast<HBITMAP>(Add(b));
}

// Only uncompressed RGB with DIB_RGB_COLORS is accepted; the section handle and offset are
// ignored.
HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE, DWORD) {
  if (!info || usage != DIB_RGB_COLORS || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER) ||
      info->bmiHeader.biCompression != BI_RGB) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const BITMAPINFOHEADER& h = info->bmiHeader;
  // A negative biHeight marks a top-down picture, and the height stored is its magnitude.
  const LONG height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  const LONG stride = (h.biWidth * h.biBitCount + 31) / 32 * 4;
  // Uses biClrUsed when it is non-zero, else the full 2^bits table; 24-bit pictures take no
  // colours.
  const int colours =
      h.biBitCount <= 8 ? (h.biClrUsed ? static_cast<int>(h.biClrUsed) : 1 << h.biBitCount) : 0;
  auto b =
      MakeBitmap(h.biWidth, height, h.biBitCount, h.biHeight < 0, stride, info->bmiColors, colours);
  if (!b) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The pointer leads into `storage` and stays valid until the bitmap is deleted.
  if (bits) *bits = b->storage.data();
  return static_cast<HBITMAP>(Add(b));
}

BOOL DeleteObject(HGDIOBJ object) {
  // Device context handles are refused with ERROR_INVALID_HANDLE.
  if (!object || Find(object, Object::kDc)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A stock brush or pen reports success but stays in the table.
  for (auto kind : {Object::kBrush, Object::kPen})
    if (auto o = Find(object, kind); o && o->stock) return TRUE;
  if (!Remove(object)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

// All six stock objects are made together on the first call, once per process even across threads.
// An unknown index gives null without setting a last error.
HGDIOBJ GetStockObject(int which) {
  static HGDIOBJ white = nullptr, black = nullptr, hollow = nullptr;
  static HGDIOBJ whitePen = nullptr, blackPen = nullptr, nullPen = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    auto brush = [](COLORREF color, bool isHollow) {
      auto b = std::make_shared<Brush>();
      b->color = color;
      b->hollow = isHollow;
      b->stock = true;
      return Add(b);
    };
    white = brush(0xFFFFFF, false);
    black = brush(0, false);
    hollow = brush(0, true);
    auto pen = [](int style, COLORREF color) {
      auto p = std::make_shared<Pen>();
      p->style = style;
      p->color = color;
      p->stock = true;
      return Add(p);
    };
    whitePen = pen(PS_SOLID, 0xFFFFFF);
    blackPen = pen(PS_SOLID, 0);
    nullPen = pen(PS_NULL, 0);
  });
  switch (which) {
    case WHITE_BRUSH:
      return white;
    case BLACK_BRUSH:
      return black;
    case NULL_BRUSH:
      return hollow;
    case WHITE_PEN:
      return whitePen;
    case BLACK_PEN:
      return blackPen;
    case NULL_PEN:
      return nullPen;
    default:
      return nullptr;
  }
}

// Width is ignored. The colour's top byte is masked off.
HPEN CreatePen(int style, int /*width*/, COLORREF color) {
  if (style != PS_SOLID && style != PS_DASH && style != PS_DOT && style != PS_NULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto p = std::make_shared<Pen>();
  p->style = style;
  p->color = color & 0xFFFFFF;
  return static_cast<HPEN>(Add(p));
}

HBRUSH CreateSolidBrush(COLORREF color) {
  auto b = std::make_shared<Brush>();
  b->color = color & 0xFFFFFF;
  return static_cast<HBRUSH>(Add(b));
}

// Answers for bitmaps only. A null `out` returns the size needed.
int GetObjectW(HGDIOBJ object, int size, void* out) {
  auto b = std::static_pointer_cast<Bitmap>(Find(object, Object::kBitmap));
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (!out) return sizeof(BITMAP);
  if (size < static_cast<int>(sizeof(BITMAP))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  BITMAP info{};
  info.bmWidth = b->width;
  info.bmHeight = b->height;
  info.bmWidthBytes = b->stride;
  info.bmPlanes = 1;
  info.bmBitsPixel = static_cast<WORD>(b->bits);
  info.bmBits = b->storage.data();
  std::memcpy(out, &info, sizeof info);
  return sizeof info;
}

int GetDIBits(HDC hdc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info,
              UINT usage) {
  auto b = std::static_pointer_cast<Bitmap>(Find(bitmap, Object::kBitmap));
  if (!DcOf(hdc) || !b || !info || usage != DIB_RGB_COLORS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  BITMAPINFOHEADER& h = info->bmiHeader;
  // DIB rows are padded to 32 bits, which can differ from the bitmap's own stride. For a 1-bit
  // width of 10 this is 4 bytes against CreateBitmap's 2, so each row copy takes the smaller of
  // the two.
  const LONG stride = (b->width * b->bits + 31) / 32 * 4;
  // With no buffer, only the header is filled and 1 is returned.
  if (!bits) {
    h.biWidth = b->width;
    h.biHeight = b->height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(b->bits);
    h.biSizeImage = static_cast<DWORD>(stride * b->height);
    return 1;
  }
  // No conversion is done: depth and width must match the bitmap's.
  if (h.biBitCount != b->bits || h.biWidth != b->width) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Rows bottom-up from `start`; the palette of the bitmap's depth.
  UINT done = 0;
  // DIB rows count from the bottom. With height 10, start 0 and i 0, fromTop is 9, which is
  // storage row 9 when top-down and row 0 when bottom-up. The loop stops at the bitmap's height
  // and returns the rows copied.
  for (UINT i = 0; i < lines && start + i < static_cast<UINT>(b->height); ++i, ++done) {
    const LONG fromTop = b->height - 1 - static_cast<LONG>(start + i);
    const LONG row = b->topDown ? fromTop : b->height - 1 - fromTop;
    std::memcpy(static_cast<BYTE*>(bits) + static_cast<size_t>(i) * stride,
                b->storage.data() + static_cast<size_t>(row) * b->stride,
                static_cast<size_t>(std::min(stride, b->stride)));
  }
  // The colour table written is fixed at black and white or a grey ramp, not the colours given at
  // creation. `info` needs room for 2^bits entries.
  if (b->bits <= 8) {
    const int n = 1 << b->bits;
    for (int i = 0; i < n; ++i) {
      const BYTE v = static_cast<BYTE>(b->bits == 1 ? (i ? 255 : 0) : i);
      info->bmiColors[i] = RGBQUAD{v, v, v, 0};
    }
  }
  return static_cast<int>(done);
}
