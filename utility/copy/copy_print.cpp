// The copy's printer: lookup, per-job settings record and the printing loop.
#include "copy_print.h"

#include <cstddef>
#include <algorithm>
#include <cstring>

#include "platform/imaging.h"
#include "win/base.h"
#include "win/devmode.h"
#include "win/printer_info.h"
#include "win/registry.h"
#include "win/wingdi.h"
#include "text_ids.h"

namespace mervo {
namespace {

constexpr char kScannerKey[] = "Software\\Pellomar\\TWAIN";
constexpr size_t kMaxRecord = 65536;
// Where the driver family's private part keeps the members a copy resets, by the size of
// the private part (the two record layouts of the graphics modules).
struct PrivateLayout {
  WORD driverExtra;
  size_t nup, imageScale, copies;  // offsets from the record's start
};
constexpr PrivateLayout kPrivateLayouts[] = {
    {1702, 1888, 1912, 1918},
    {1432, 1618, 1642, 1648},
};

char16_t Upper(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

bool SameName(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

bool PortIsUsb(const WCHAR* port) {
  return port && Upper(port[0]) == u'U' && Upper(port[1]) == u'S' && Upper(port[2]) == u'B';
}

// PRINTER_NAME of the scanner key, read-only; empty when missing.
std::u16string PrinterNameValue() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kScannerKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  char text[256] = {};
  DWORD type = 0, size = sizeof text - 1;
  const bool ok = RegQueryValueExA(key, "PRINTER_NAME", nullptr, &type,
                                   reinterpret_cast<BYTE*>(text), &size) == ERROR_SUCCESS &&
                  (type == REG_SZ || type == REG_EXPAND_SZ);
  RegCloseKey(key);
  if (!ok) return {};
  WCHAR wide[256] = {};
  const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 255);
  return n > 0 ? std::u16string(wide) : std::u16string();
}

// A spooler list: size, then fill.
template <class Get>
std::vector<BYTE> ReadBlock(Get get, DWORD* count) {
  DWORD needed = 0;
  *count = 0;
  get(nullptr, 0, &needed, count);
  std::vector<BYTE> block(needed);
  if (needed == 0 || !get(block.data(), needed, &needed, count)) {
    *count = 0;
    block.clear();
  }
  return block;
}

void PutShort(std::vector<BYTE>& record, size_t at, SHORT value) {
  std::memcpy(record.data() + at, &value, sizeof value);
}

void PutLong(std::vector<BYTE>& record, size_t at, LONG value) {
  std::memcpy(record.data() + at, &value, sizeof value);
}

}  // namespace

std::u16string FindMfpPrinter() {
  const std::u16string wanted = PrinterNameValue();
  DWORD count = 0;
  std::vector<BYTE> block = ReadBlock(
      [](BYTE* b, DWORD size, DWORD* needed, DWORD* returned) {
        return EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, b, size, needed, returned);
      },
      &count);
  std::u16string found;
  for (DWORD i = 0; i < count && !wanted.empty(); ++i) {
    PRINTER_INFO_2W info;
    std::memcpy(&info, block.data() + i * sizeof info, sizeof info);
    if (info.pPrinterName && SameName(info.pPrinterName, wanted) && PortIsUsb(info.pPortName))
      found = info.pPrinterName;
  }
  return found;
}

std::u16string CheckMfpPrinter(bool ntFamily) {
  const std::u16string name = FindMfpPrinter();
  if (!ntFamily) {
    DWORD count = 0;
    std::vector<BYTE> block = ReadBlock(
        [](BYTE* b, DWORD size, DWORD* needed, DWORD* returned) {
          return EnumPrintersW(PRINTER_ENUM_DEFAULT, nullptr, 5, b, size, needed, returned);
        },
        &count);
    if (count == 0) return {};
    PRINTER_INFO_5W info;
    std::memcpy(&info, block.data(), sizeof info);
    if (!info.pPrinterName || std::u16string(info.pPrinterName).size() < 3) return {};
  }
  return name;
}

SHORT CopyPaperSize(int scanSizeIndex) {
  switch (scanSizeIndex) {
    case 1:
      return DMPAPER_LETTER;
    case 2:
      return DMPAPER_B5;
    case 3:
      return DMPAPER_A5;
    default:
      return DMPAPER_A4;
  }
}

std::vector<BYTE> MakeCopyRecord(const std::u16string& printer, int scale, int scanSizeIndex,
                                 SHORT* storedOrientation) {
  if (storedOrientation) *storedOrientation = DMORIENT_PORTRAIT;
  std::u16string name = printer;
  PRINTER_DEFAULTSW defaults = {nullptr, nullptr, PRINTER_ACCESS_USE};
  HANDLE handle = nullptr;
  if (name.empty() || !OpenPrinterW(name.data(), &handle, &defaults)) return {};
  DWORD count = 0;
  std::vector<BYTE> block = ReadBlock(
      [&](BYTE* b, DWORD size, DWORD* needed, DWORD* returned) {
        *returned = 1;
        return GetPrinterW(handle, 2, b, size, needed);
      },
      &count);
  ClosePrinter(handle);
  if (block.size() < sizeof(PRINTER_INFO_2W)) return {};
  PRINTER_INFO_2W info;
  std::memcpy(&info, block.data(), sizeof info);
  std::vector<BYTE> record;
  if (info.pDevMode) {
    const BYTE* at = reinterpret_cast<const BYTE*>(info.pDevMode);
    // Read no header past the block: a stored record may be shorter than today's public part.
    const size_t room = size_t(block.data() + block.size() - at);
    DEVMODEW dm = {};
    std::memcpy(&dm, at, std::min(sizeof dm, room));
    const size_t bytes = size_t{dm.dmSize} + dm.dmDriverExtra;
    if (room >= sizeof(DEVMODEW) && dm.dmSize >= sizeof(DEVMODEW) && bytes <= kMaxRecord &&
        bytes <= room)
      record.assign(at, at + bytes);
  }
  if (record.empty()) {
    // No stored record: a public one of the printer's name.
    DEVMODEW dm = {};
    for (size_t i = 0; i + 1 < CCHDEVICENAME && i < name.size(); ++i) dm.dmDeviceName[i] = name[i];
    dm.dmSpecVersion = 0x0401;
    dm.dmSize = sizeof(DEVMODEW);
    record.assign(reinterpret_cast<const BYTE*>(&dm),
                  reinterpret_cast<const BYTE*>(&dm) + sizeof dm);
  }
  DEVMODEW dm;
  std::memcpy(&dm, record.data(), sizeof dm);
  if (storedOrientation && info.pDevMode) *storedOrientation = dm.dmOrientation;
  dm.dmScale = static_cast<SHORT>(scale);
  dm.dmOrientation = DMORIENT_PORTRAIT;
  dm.dmCopies = 1;
  dm.dmPaperSize = CopyPaperSize(scanSizeIndex);
  dm.dmFields |= DM_SCALE | DM_ORIENTATION | DM_COPIES | DM_PAPERSIZE;
  std::memcpy(record.data(), &dm, sizeof dm);
  // The driver's own copies, pages per sheet and image scale would multiply the copies or
  // the scale: reset where its private part is there.
  for (const PrivateLayout& p : kPrivateLayouts)
    if (dm.dmSize == sizeof(DEVMODEW) && dm.dmDriverExtra == p.driverExtra &&
        std::memcmp(record.data() + sizeof(DEVMODEW), "PRIV", 4) == 0) {
      PutShort(record, p.copies, 1);
      PutLong(record, p.nup, 1);
      PutShort(record, p.imageScale, 100);
    }
  return record;
}

bool FallbackSize(int scanSizeIndex, int scanDpi, int scale, LONG* width, LONG* height) {
  // Pixels at 150 dpi of the paper each scan size stands for.
  static constexpr LONG kSizes[3][2] = {{1240, 1753}, {1272, 1650}, {1068, 1510}};
  if (scanSizeIndex < 0 || scanSizeIndex > 2 || scanDpi <= 150 || scale <= 200) return false;
  *width = kSizes[scanSizeIndex][0];
  *height = kSizes[scanSizeIndex][1];
  return true;
}

std::vector<int> CopyPrintOrder(int files, int copies, bool collate) {
  std::vector<int> order;
  for (int outer = 1; outer <= (collate ? copies : files); ++outer)
    for (int inner = 1; inner <= (collate ? files : copies); ++inner)
      order.push_back(collate ? inner : outer);
  return order;
}

namespace {

bool LoadPage(const CopyPrintJob& job, int file, IMGBITMAP* bitmap) {
  return job.load && job.load(file, bitmap) && (bitmap->Flags & IMG_ALLOCATED) &&
         bitmap->Width > 0 && bitmap->Height > 0;
}

// One page: the bitmap printed by the toolkit onto the rectangle; false when the page failed.
// The bitmap is freed once drawn: the page holds its own copy of the pixels, which it prints as
// it ends, so that the page is not in memory twice then.
bool PrintPage(HDC hdc, IMGBITMAP* bitmap, LONG x, LONG y, LONG width, LONG height) {
  SetStretchBltMode(hdc, bitmap->BitsPerPixel == 1 ? COLORONCOLOR : HALFTONE);
  const bool drawn =
      StartPage(hdc) > 0 && ImgPrintBitmap(hdc, bitmap, x, y, width, height, FALSE) != nullptr;
  ImgFreeBitmap(bitmap);
  // A started page is ended in every case, so that the document stays whole.
  const bool sent = EndPage(hdc) > 0;
  return drawn && sent;
}

}  // namespace

CopyPrintResult PrintCopyPages(const CopyPrintJob& job) {
  CopyPrintResult result;
  const DEVMODEW* record = job.record.size() >= sizeof(DEVMODEW)
                               ? reinterpret_cast<const DEVMODEW*>(job.record.data())
                               : nullptr;
  auto create = [&](const DEVMODEW* dm) {
    return job.createDC ? job.createDC(job.printer, dm)
                        : CreateDCW(u"WINSPOOL", job.printer.c_str(), nullptr, dm);
  };
  HDC hdc = create(record);
  if (!hdc && record) {
    // The fallback: the MFP printer by name with the job's record in the stored orientation,
    // each page stretched to the whole page.
    std::vector<BYTE> fallback = job.record;
    DEVMODEW dm;
    std::memcpy(&dm, fallback.data(), sizeof dm);
    dm.dmOrientation = job.storedOrientation;
    std::memcpy(fallback.data(), &dm, sizeof dm);
    hdc = create(reinterpret_cast<const DEVMODEW*>(fallback.data()));
    result.fallback = hdc != nullptr;
  }
  if (!hdc) return result;
  result.printerOpened = true;
  // The toolkit prints its bitmaps through StretchDIBits on this device context.
  platform::imaging::UseGdiPrinter();
  const std::vector<int> order = CopyPrintOrder(job.files, job.copies, job.collate);
  DOCINFOW doc = {sizeof(DOCINFOW), u"MERVO", nullptr, nullptr, 0};
  if (order.empty() || StartDocW(hdc, &doc) <= 0) {
    if (!order.empty()) result.message = text::kScanPrintError;
    DeleteDC(hdc);
    return result;
  }
  const int xPpi = GetDeviceCaps(hdc, LOGPIXELSX), yPpi = GetDeviceCaps(hdc, LOGPIXELSY);
  const LONG pageW = GetDeviceCaps(hdc, HORZRES), pageH = GetDeviceCaps(hdc, VERTRES);
  const int dpi = job.scanDpi > 0 ? job.scanDpi : 1;
  for (int file : order) {
    // Each pass loads its page and releases it before the next.
    IMGBITMAP bitmap{};
    if (!LoadPage(job, file, &bitmap)) {
      ImgFreeBitmap(&bitmap);
      ++result.pagesFailed;
      continue;
    }
    ImgSetResolution(&bitmap, dpi, dpi);
    bool ok = true;
    if (result.fallback) {
      LONG w = 0, h = 0;
      if (FallbackSize(job.scanSizeIndex, job.scanDpi, job.scale, &w, &h))
        ok = ImgResizeBitmap(&bitmap, w, h, 0) == IMG_SUCCESS &&
             ImgSetResolution(&bitmap, 150, 150) == IMG_SUCCESS;
      ok = ok && PrintPage(hdc, &bitmap, 0, 0, pageW, pageH);
    } else {
      const LONG width = static_cast<LONG>(static_cast<long long>(bitmap.Width) * xPpi / dpi);
      const LONG height = static_cast<LONG>(static_cast<long long>(bitmap.Height) * yPpi / dpi);
      LONG x = 0, y = 0;
      if (job.lastSheetCards == 1 && file == job.files) {
        x = height * 2 / 3;
        y = static_cast<LONG>(width * 0.4);
      }
      ok = PrintPage(hdc, &bitmap, x, y, width, height);
    }
    ImgFreeBitmap(&bitmap);
    if (ok)
      ++result.pagesPrinted;
    else
      ++result.pagesFailed;
  }
  // Pages already at the port belong to a document that is ended, not dropped.
  result.ended = EndDoc(hdc) > 0;
  if (result.pagesFailed > 0 || !result.ended) result.message = text::kScanPrintError;
  DeleteDC(hdc);
  return result;
}

}  // namespace mervo
