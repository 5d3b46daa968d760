// The device-context stand-in's objects: one handle table for device contexts, fonts,
// bitmaps and brushes; a handle names nothing once deleted.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/engine_host.h"
#include "platform/gdi.h"
#include "win/wingdi.h"

namespace gdi {

struct Object {
  enum Kind { kDc, kFont, kBitmap, kBrush, kPen } kind;
  explicit Object(Kind k) : kind(k) {}
  bool stock = false;  // a stock object: deleting it does nothing
  virtual ~Object() = default;
};

struct Font : Object {
  Font() : Object(kFont) {}
  ~Font() override;
  LOGFONTW logFont{};
  FONTOBJ* realized = nullptr;  // made on first use
  FONTOBJ* Realize();
};

struct Bitmap : Object {
  Bitmap() : Object(kBitmap) {}
  ~Bitmap() override;
  LONG width = 0, height = 0;
  int bits = 1;
  LONG stride = 0;
  bool topDown = true;
  std::vector<BYTE> storage;
  HSURF surface = nullptr;
  SURFOBJ* so = nullptr;
  HPALETTE palette = nullptr;
  std::vector<platform::ColouredInk> colouredInk;  // text runs drawn in a colour on 1 bit
};

struct Brush : Object {
  Brush() : Object(kBrush) {}
  COLORREF color = 0xFFFFFF;
  bool hollow = false;  // the stock hollow brush: paints nothing
};

struct Pen : Object {
  Pen() : Object(kPen) {}
  int style = PS_SOLID;
  COLORREF color = 0;
};

struct DcState {
  HFONT font = nullptr;
  COLORREF textColor = 0;
  int bkMode = OPAQUE;
  UINT align = TA_TOP | TA_LEFT;
  POINT viewportOrg{0, 0}, windowOrg{0, 0};
  int stretchMode = BLACKONWHITE;
  POINT brushOrg{0, 0};
  HBRUSH brush = nullptr;
  HPEN pen = nullptr;  // none: the stock black pen
  POINT position{0, 0};
};

struct DocumentJob;  // printer_dc.cpp

struct Dc : Object {
  // kPrinter: the print host's device context of a job, drawn on band by band by the
  // driver; kDocument: an application's printer device context, whose pages are recorded
  // and played into the printer's driver at each page end.
  enum Type { kPrinter, kSurface, kMemory, kDocument } type = kMemory;
  Dc() : Object(kDc) {}
  GDIINFO gdi{};
  HDEV hdev = nullptr;
  // The printer's band while the host plays one.
  SURFOBJ* band = nullptr;
  POINTL bandOrigin{0, 0};
  SIZEL bandSize{0, 0};
  std::function<int(int, int, const char*, int, char*)> escape;  // a printer's escapes
  SURFOBJ* surface = nullptr;                                    // a surface device context's page
  HBITMAP bitmap = nullptr;               // a memory device context's selected bitmap
  std::shared_ptr<DocumentJob> document;  // a document device context's job
  DcState state;
  std::vector<DcState> saved;
};

// Where a device context's drawing lands: a page point p is drawn at p - offset on
// `so`, inside `clip`; `hdev` names the hooks of a printer's driver.
struct Target {
  SURFOBJ* so = nullptr;
  POINTL offset{0, 0};
  RECTL clip{0, 0, 0, 0};
  HDEV hdev = nullptr;
  bool mono = false;  // a memory bitmap of 1 bit: white stays white, any other colour black
};

HGDIOBJ Add(std::shared_ptr<Object> object);
std::shared_ptr<Object> Find(HGDIOBJ handle, Object::Kind kind);
bool Remove(HGDIOBJ handle);
std::shared_ptr<Dc> DcOf(HDC hdc);
bool TargetOf(Dc& dc, Target* target);
// Notes a run of text drawn in `colour` over `area` on a memory device context's 1-bit bitmap.
void NoteColouredInk(Dc& dc, const RECT& area, COLORREF colour);
// A brush of a colour for the target (halftoned where it is not a palette colour).
BRUSHOBJ* ColorBrush(const Target& target, COLORREF color);
POINT ToDevice(const DcState& s, int x, int y);
// Drawing on a document device context: recorded on its current page. False (last error
// set) when no page is started or the call cannot be recorded.
bool RecordRect(Dc& dc, const RECTL& r, COLORREF color);
// Rectangles in device coordinates painted in one colour, inside `clip` (target coordinates)
// or the whole target when it is null.
bool PaintRuns(Dc& dc, const std::vector<RECTL>& runs, COLORREF color, const RECTL* clip);
// A straight bar `thickness` pixels wide from `from` up to `to` (device coordinates).
bool PaintBar(Dc& dc, const RECTL& clip, POINT from, POINT to, int thickness, COLORREF color);
bool RecordDIB(Dc& dc, const RECTL& dest, const RECTL& src, const BITMAPINFOHEADER& h,
               const BYTE* colours, const BYTE* bits);

}  // namespace gdi
