// An application's printer device context: CreateDCW with driver "WINSPOOL" loads the
// printer's graphics module by its absolute path and enables it for the printer with a
// settings record (the given one, else the printer's stored one). A printer with a
// user-interface module runs the job as the print host does with one: the record comes
// from the module's DrvDocumentProperties (the given record as its input) and the module
// gets its document events on the job's device context. StartDocW begins the
// document; between StartPage and EndPage the drawing is recorded as a page list, which
// EndPage plays into the driver band by band; EndDoc ends the document, AbortDoc drops
// it, DeleteDC aborts a document still open. A module once loaded stays loaded for the rest
// of the process, as the engine keeps its drivers: it keeps objects made while enabled.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal.h"
#include "platform/gdi.h"
#include "platform/display_list.h"
#include "platform/print_host.h"
#include "win/base.h"
#include "win/printer_info.h"

namespace gdi {

struct DocumentJob {
  // The given or stored settings record: the driver's, or the user-interface module's input.
  std::vector<BYTE> record;
  platform::PrintHostJob job;
  platform::PrintHostSession session;
  std::unique_ptr<platform::PageList> page;  // the page being drawn

  ~DocumentJob() { session.Close(); }
};

namespace {

constexpr size_t kMaxRecord = 65536;

bool SameName(const WCHAR* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    WCHAR c = *a;
    if (c >= u'a' && c <= u'z') c = static_cast<WCHAR>(c - 32);
    if (c != static_cast<unsigned char>(*b)) return false;
  }
  return *a == 0 && *b == 0;
}

std::string Utf8(const std::u16string& text) {
  if (text.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

// Reads a level-2 block of the printer (GetPrinterW or GetPrinterDriverW): size, then fill.
template <class Get>
bool ReadBlock(Get get, std::vector<BYTE>* block) {
  DWORD needed = 0;
  get(nullptr, 0, &needed);
  if (needed == 0) return false;
  block->assign(needed, 0);
  return get(block->data(), needed, &needed) != FALSE;
}

// The printer's graphics and user-interface modules (the latter empty when it has none) and
// stored settings record; false (last error set) when the printer or its driver is unknown.
bool ReadPrinter(const std::u16string& name, std::string* module, std::string* uiModule,
                 std::vector<BYTE>* stored) {
  std::u16string printerName = name;
  PRINTER_DEFAULTSW defaults = {nullptr, nullptr, PRINTER_ACCESS_USE};
  HANDLE printer = nullptr;
  if (!OpenPrinterW(printerName.data(), &printer, &defaults)) return false;
  std::vector<BYTE> driver, info;
  bool ok = ReadBlock(
      [&](BYTE* b, DWORD size, DWORD* needed) {
        return GetPrinterDriverW(printer, nullptr, 2, b, size, needed);
      },
      &driver);
  if (ok) {
    DRIVER_INFO_2W d;
    std::memcpy(&d, driver.data(), sizeof d);
    *module = d.pDriverPath ? Utf8(d.pDriverPath) : std::string();
    *uiModule = d.pConfigFile ? Utf8(d.pConfigFile) : std::string();
  }
  if (ok && ReadBlock([&](BYTE* b, DWORD size,
                          DWORD* needed) { return GetPrinterW(printer, 2, b, size, needed); },
                      &info)) {
    PRINTER_INFO_2W p;
    std::memcpy(&p, info.data(), sizeof p);
    if (p.pDevMode) {
      const BYTE* at = reinterpret_cast<const BYTE*>(p.pDevMode);
      // A stored record may be shorter than today's public part: read no header past the block.
      const size_t room = size_t(info.data() + info.size() - at);
      DEVMODEW dm = {};
      std::memcpy(&dm, at, std::min(sizeof dm, room));
      const size_t bytes = size_t{dm.dmSize} + dm.dmDriverExtra;
      if (room >= offsetof(DEVMODEW, dmFields) && bytes <= room) stored->assign(at, at + bytes);
    }
  }
  ClosePrinter(printer);
  return ok;
}

// The graphics module at an absolute path, loaded once for the process; null (last error
// set) when it cannot be loaded.
HMODULE DriverModule(const std::string& path) {
  static std::mutex lock;
  static auto* loaded = new std::map<std::string, HMODULE>();
  std::lock_guard<std::mutex> hold(lock);
  if (auto it = loaded->find(path); it != loaded->end()) return it->second;
  HMODULE module = LoadLibraryA(path.c_str());
  if (module) (*loaded)[path] = module;
  return module;
}

std::shared_ptr<DocumentJob> DocumentOf(HDC hdc) {
  auto dc = DcOf(hdc);
  if (!dc || dc->type != Dc::kDocument || !dc->document) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return dc->document;
}

// One row's dots of a 1-bit source, from dot x0 on, into a row of 0 black, 1 white.
void CopyBits(const BYTE* src, LONG x0, LONG width, const bool white[2], BYTE* out) {
  for (LONG x = 0; x < width; ++x) {
    const LONG sx = x0 + x;
    const int bit = (src[sx / 8] >> (7 - sx % 8)) & 1;
    if (white[bit]) out[x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
  }
}

}  // namespace

bool RecordRect(Dc& dc, const RECTL& r, COLORREF color) {
  if (!dc.document || !dc.document->page) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  dc.document->page->Rect(r, color & 0xFFFFFF);
  return true;
}

bool RecordDIB(Dc& dc, const RECTL& dest, const RECTL& src, const BITMAPINFOHEADER& h,
               const BYTE* colours, const BYTE* bits) {
  if (!dc.document || !dc.document->page) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const LONG height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  const size_t stride = (size_t(h.biWidth) * h.biBitCount + 31) / 32 * 4;
  auto row = [&](LONG y) {  // row y counted from the top of the picture
    return bits + stride * size_t(h.biHeight > 0 ? height - 1 - y : y);
  };
  const LONG w = src.right - src.left, hh = src.bottom - src.top;
  ULONG palette[256] = {};
  const ULONG n = h.biBitCount <= 8 ? 1u << h.biBitCount : 0;
  const ULONG used = h.biClrUsed && h.biClrUsed < n ? h.biClrUsed : n;
  for (ULONG i = 0; i < used; ++i) {
    const BYTE* q = colours + size_t{i} * 4;  // blue, green, red, reserved
    palette[i] = q[2] | q[1] << 8 | ULONG{q[0]} << 16;
  }
  auto luma = [](ULONG c) {
    return ((c & 0xFF) * 299 + ((c >> 8) & 0xFF) * 587 + ((c >> 16) & 0xFF) * 114) / 1000;
  };
  auto isGrey = [](ULONG c) {
    return (c & 0xFF) == ((c >> 8) & 0xFF) && (c & 0xFF) == ((c >> 16) & 0xFF);
  };
  int outBits = h.biBitCount;
  if (h.biBitCount == 8)
    for (ULONG i = 0; i < 256; ++i)
      if (!isGrey(palette[i])) outBits = 24;
  const size_t outStride = (size_t(w) * outBits + 31) / 32 * 4;
  std::vector<BYTE> rows(outStride * size_t(hh), 0);
  if (h.biBitCount == 1) {
    const bool white[2] = {luma(palette[0]) >= 128, luma(palette[1]) >= 128};
    for (LONG y = 0; y < hh; ++y)
      CopyBits(row(src.top + y), src.left, w, white, rows.data() + outStride * size_t(y));
  } else if (h.biBitCount == 8) {
    for (LONG y = 0; y < hh; ++y) {
      const BYTE* in = row(src.top + y) + src.left;
      BYTE* out = rows.data() + outStride * size_t(y);
      if (outBits == 8) {
        for (LONG x = 0; x < w; ++x) out[x] = static_cast<BYTE>(palette[in[x]] & 0xFF);
      } else {
        for (LONG x = 0; x < w; ++x) {
          const ULONG c = palette[in[x]];
          out[3 * x] = static_cast<BYTE>(c >> 16);
          out[3 * x + 1] = static_cast<BYTE>(c >> 8);
          out[3 * x + 2] = static_cast<BYTE>(c);
        }
      }
    }
  } else {
    for (LONG y = 0; y < hh; ++y)
      std::memcpy(rows.data() + outStride * size_t(y), row(src.top + y) + size_t(src.left) * 3,
                  size_t(w) * 3);
  }
  // Halftoning applies to grey and colour pictures; 1-bit dots are copied as they are.
  const ULONG mode = outBits == 1                       ? COLORONCOLOR
                     : dc.state.stretchMode == HALFTONE ? HALFTONE
                                                        : COLORONCOLOR;
  dc.document->page->Image(dest, w, hh, outBits, std::move(rows), mode);
  return true;
}

}  // namespace gdi

using namespace gdi;

std::vector<int> platform::DocumentEventsOf(HDC hdc) {
  auto dc = DcOf(hdc);
  if (!dc || dc->type != Dc::kDocument || !dc->document) return {};
  return dc->document->job.documentEvents;
}

HDC CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR /*port*/, const DEVMODEW* record) {
  if (!driver || !SameName(driver, "WINSPOOL") || !device || !*device) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto doc = std::make_shared<DocumentJob>();
  std::string module, uiModule;
  std::vector<BYTE> stored;
  const std::u16string name(device);
  if (!ReadPrinter(name, &module, &uiModule, &stored)) return nullptr;
  if (module.empty() || module[0] != '/' || (!uiModule.empty() && uiModule[0] != '/')) {
    SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
    return nullptr;
  }
  if (record) {
    // Only the header's sizes are read before they are checked: a record may be shorter than
    // today's public part.
    DEVMODEW dm = {};
    std::memcpy(&dm, record, offsetof(DEVMODEW, dmFields));
    const size_t bytes = size_t{dm.dmSize} + dm.dmDriverExtra;
    if (dm.dmSize < offsetof(DEVMODEW, dmFormName) || bytes > kMaxRecord) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    const BYTE* at = reinterpret_cast<const BYTE*>(record);
    doc->record.assign(at, at + bytes);
  } else if (uiModule.empty()) {
    doc->record = std::move(stored);
  }
  HMODULE handle = DriverModule(module);
  if (!handle) return nullptr;
  platform::DriverEntries entries;
  entries.QueryDriverInfo = reinterpret_cast<PFN>(GetProcAddress(handle, "DrvQueryDriverInfo"));
  entries.EnableDriver = reinterpret_cast<PFN>(GetProcAddress(handle, "DrvEnableDriver"));
  entries.DisableDriver = reinterpret_cast<PFN>(GetProcAddress(handle, "DrvDisableDriver"));
  doc->job.modulePath = module;
  doc->job.uiModulePath = uiModule;
  doc->job.printerName = name;
  doc->job.devmode =
      doc->record.empty() ? nullptr : reinterpret_cast<const DEVMODEW*>(doc->record.data());
  if (!doc->session.Open(entries, doc->job)) return nullptr;
  auto dc = std::make_shared<Dc>();
  dc->type = Dc::kDocument;
  dc->gdi = doc->job.gdiInfo;
  dc->document = std::move(doc);
  return static_cast<HDC>(Add(dc));
}

int StartDocW(HDC hdc, const DOCINFOW* info) {
  auto doc = DocumentOf(hdc);
  if (!doc) return SP_ERROR;
  if (doc->session.docStarted()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return SP_ERROR;
  }
  doc->job.docName = info && info->lpszDocName ? info->lpszDocName : u"";
  const DWORD jobId = doc->session.StartDoc();
  return jobId ? static_cast<int>(jobId) : SP_ERROR;
}

int StartPage(HDC hdc) {
  auto doc = DocumentOf(hdc);
  if (!doc) return SP_ERROR;
  if (!doc->session.docStarted() || doc->page) {
    SetLastError(ERROR_SPL_NO_STARTDOC);
    return SP_ERROR;
  }
  doc->page = std::make_unique<platform::PageList>();
  return 1;
}

int EndPage(HDC hdc) {
  auto doc = DocumentOf(hdc);
  if (!doc) return SP_ERROR;
  if (!doc->page) {
    SetLastError(ERROR_SPL_NO_STARTDOC);
    return SP_ERROR;
  }
  std::unique_ptr<platform::PageList> page = std::move(doc->page);
  return doc->session.PrintPage(*page) ? 1 : SP_ERROR;
}

int EndDoc(HDC hdc) {
  auto doc = DocumentOf(hdc);
  if (!doc) return SP_ERROR;
  doc->page.reset();
  return doc->session.EndDoc() ? 1 : SP_ERROR;
}

int AbortDoc(HDC hdc) {
  auto doc = DocumentOf(hdc);
  if (!doc) return SP_ERROR;
  doc->page.reset();
  if (!doc->session.docStarted()) {
    SetLastError(ERROR_SPL_NO_STARTDOC);
    return SP_ERROR;
  }
  doc->session.AbortDoc();
  return 1;
}
