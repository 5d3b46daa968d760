// The text-watermark bitmap: request reader, renderer and BMP writer.
#include "statusmon/text_bmp.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "drvcommon/debug.h"
#include "drvcommon/devmode.h"
#include "drvcommon/paths.h"
#include "drvcommon/watermark_text.h"
#include "platform/last_error.h"
#include "platform/regular_file.h"
#include "platform/root.h"
#include "win/base.h"
#include "win/profile.h"
#include "win/wingdi.h"
#include "platform/byte_order.h"

namespace sm {
namespace {

// A decimal item in [low, high]; false for anything else (empty, signs, trailing text).
bool Number(const std::string& item, long low, long high, long* out) {
  // At most nine digits keeps v below 10^9, so v * 10 + digit cannot overflow a long.
  if (item.empty() || item.size() > 9) return false;
  long v = 0;
  for (char c : item) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < low || v > high) return false;
  *out = v;
  return true;
}

}  // namespace

// Reads the request in two stages. First the '|' list after the first bar in param; everything
// before that bar, and item 0, are ignored. Then matrixHeight rows are fetched through readRow
// under "Table0", "Table1" and so on. *out is written only when everything has passed.
bool ParseTextRequest(const std::string& text, const std::string& param, RowReader readRow,
                      void* context, TextRequest* out) {
  const size_t bar = param.find('|');
  if (text.empty() || param.empty() || bar == std::string::npos) {
    Dbg_Printf(1, "SM_CreateTextBMPUsingIni::read wm ini error!");
    return false;
  }
  TextRequest r;
  r.mark.text = text;
  // Items 0..15 after the first "|"; item 15, the path, takes the rest of the value.
  size_t at = bar + 1;
  int index = 0;
  // The loop ends once the last item has been consumed. Example: "x|a" yields only item 0, leaves
  // index at 1, and is refused below.
  for (; index <= 15 && at <= param.size(); ++index) {
    // Item 15 takes the rest of the value, so a bitmap path may itself contain '|'.
    size_t end = index == 15 ? param.size() : param.find('|', at);
    if (end == std::string::npos) end = param.size();
    const std::string item = param.substr(at, end - at);
    at = end + 1;
    Dbg_Printf(3, "SM_CreateTextBMPUsingIni::parseIdx = %d", index);
    Dbg_Printf(3, "SM_CreateTextBMPUsingIni::pItem = %s", item.c_str());
    long v = 0;
    bool ok = true;
    switch (index) {
      case 0:
        break;
      case 1:
        // The comma stores v into the record whatever Number returned. A failing item still ends
        // the parse before the record is used.
        ok = Number(item, 20, 100, &v), r.mark.darkness = WORD(v);
        break;
      case 2:
        r.mark.faceName = item;
        break;
      case 3:
        ok = Number(item, 1, 288, &v), r.mark.size = WORD(v);
        break;
      case 4:
        ok = Number(item, 0, 3, &v), r.mark.style = WORD(v);
        break;
      case 5:
        ok = Number(item, 0, 360, &v), r.mark.angle = WORD(v);
        break;
      case 6:
        ok = Number(item, 1, 19200, &v), r.width = LONG(v);
        break;
      case 7:
        ok = Number(item, 1, 19200, &v), r.height = LONG(v);
        break;
      case 8:
        ok = Number(item, 1, 2, &v), r.factor = LONG(v);
        break;
      case 9:
        ok = Number(item, 1, 7, &v), r.density = LONG(v);
        break;
      case 10:
        ok = Number(item, 1, 7, &v), r.maxDensity = LONG(v);
        break;
      case 11:
        ok = Number(item, 16, 32, &v), r.matrixWidth = LONG(v);
        break;
      case 12:
        ok = Number(item, 16, 32, &v), r.matrixHeight = LONG(v);
        break;
      case 13:
        // The scale is given in percent, so 150 becomes 1.5.
        ok = Number(item, 25, 200, &v), r.scale = double(v) / 100.0;
        break;
      case 14:
        ok = Number(item, 0, 1, &v), r.mark.position = WORD(v);
        break;
      case 15:
        ok = !item.empty(), r.bmpPath = item;
        break;
    }
    if (!ok) {
      Dbg_Printf(1, "SM_CreateTextBMPUsingIni::item %d out of range", index);
      return false;
    }
  }
  // A list that stops before the path sets no value for the missing items: refused.
  if (index <= 15) {
    Dbg_Printf(1, "SM_CreateTextBMPUsingIni::read wm ini error!");
    return false;
  }
  if (r.matrixWidth != r.matrixHeight) {
    Dbg_Printf(1, "SM_CreateTextBMPUsingIni:: error nTableW != nTableH");
    return false;
  }
  // Rows are stored one after another, so entry (k, i) sits at k * matrixWidth + i.
  r.matrix.reserve(size_t(r.matrixWidth) * r.matrixHeight);
  for (LONG j = 0; j < r.matrixHeight; ++j) {
    const std::string key = "Table" + std::to_string(j);
    const std::string row = readRow(key.c_str(), context);
    if (row.empty()) {
      Dbg_Printf(1, "SM_CreateTextBMPUsingIni:: szParam is null");
      return false;
    }
    LONG count = 0;
    // A row must start with '|', and each field after that must be 0..255. An empty field fails,
    // so "|1|" is refused, and count stops a row with extra values. A width of 16 needs exactly 16
    // fields.
    bool ok = row[0] == '|';
    for (size_t p = 1; ok && p <= row.size();) {
      size_t end = row.find('|', p);
      if (end == std::string::npos) end = row.size();
      long v = 0;
      ok = Number(row.substr(p, end - p), 0, 255, &v) && count < r.matrixWidth;
      if (ok) r.matrix.push_back(BYTE(v)), ++count;
      p = end + 1;
    }
    if (!ok || count != r.matrixWidth) {
      Dbg_Printf(1, "SM_CreateTextBMPUsingIni:: nTableW size error");
      return false;
    }
  }
  *out = std::move(r);
  return true;
}

}  // namespace sm

namespace {

// False with the reason as the last error (a full disk, a file-size limit).
bool WriteAll(int fd, const BYTE* data, size_t n) {
  // Turns the errno result into the last error, so callers read it the same way as GDI failures.
  const int err = platform::WriteAll(fd, data, n);
  if (err != 0) SetLastError(platform::ErrorFromErrno(err));
  return err == 0;
}

// The 8-bit text as UTF-16 in the record's fixed field, cut to fit.
template <size_t N>
void Widen(const std::string& text, WCHAR (&field)[N]) {
  // The field is cleared and the conversion is capped at N - 1 units, so the terminator always
  // fits. If the conversion fails, the field stays empty.
  std::memset(field, 0, sizeof field);
  if (text.empty()) return;
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), field, int(N - 1));
  field[n > 0 ? n : 0] = 0;
}

// Opens the BMP for writing: never through a link, never anything but a regular file. -1
// with the reason as the last error.
int OpenBitmapFile(LPCSTR bmpPath) {
  const std::string host = platform::HostPath(bmpPath);
  // O_NOFOLLOW refuses a final symbolic link, O_TRUNC empties an existing file, and a new file is
  // created with mode 0600.
  const int fd = open(host.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    SetLastError(platform::ErrorFromErrno(errno));
    return -1;
  }
  struct stat st;
  // fstat checks the object actually opened. So a FIFO or device at the path is closed again and
  // reported as access denied.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return -1;
  }
  return fd;
}

}  // namespace

// Draws the mark into a 1-bit GDI bitmap, reads it back as rows, screens the inked pixels through
// a threshold matrix, and writes a BMP. Returns 1 on success. Errors are -7 for bad arguments, -9
// or -10 for DC or bitmap, -6 for the fill, -1 for memory, -8 for the readback, -4 for the open
// and -5 for a write or close.
int kzCreateTextBMP(LPCSTR bmpPath, const sm::TextMark* mark, LONG width, LONG height, LONG factor,
                    LONG density, LONG maxDensity, double scale, const BYTE* matrix,
                    LONG matrixWidth, LONG matrixHeight) {
  // The matrix width must be a multiple of 8 below 64, so each matrix row packs into whole pattern
  // bytes.
  if (!mark || !bmpPath || !bmpPath[0] || !matrix || matrixWidth <= 0 || matrixWidth % 8 != 0 ||
      matrixWidth >= 64 || matrixHeight <= 0 || matrixHeight > 32 || density < 1 ||
      maxDensity < 1 || maxDensity < density || width <= 0 || height <= 0)
    return -7;
  HDC hdc = CreateCompatibleDC(nullptr);
  if (!hdc) return -9;
  RECT layout = {0, 0, width, height};
  // A scale above 1 enlarges only the layout rectangle handed to the drawing. The bitmap stays
  // width by height.
  if (scale > 1.0) layout = {0, 0, LONG(width * scale), LONG(height * scale)};
  HBITMAP bitmap = CreateBitmap(width, height, 1, 1, nullptr);
  if (!bitmap) {
    DeleteDC(hdc);
    return -10;
  }
  HGDIOBJ old = SelectObject(hdc, bitmap);
  const RECT all = {0, 0, width, height};
  int rc = 1;
  std::vector<BYTE> rows;
  // Rows are padded to 32 bits. Example: width 100 gives (100 + 31) / 32 * 4 = 16 bytes per row.
  const size_t rowBytes = (size_t(width) + 31) / 32 * 4;
  // The bitmap is filled white first, so only drawn pixels come back as 0 bits.
  if (!FillRect(hdc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)))) rc = -6;
  if (rc == 1) {
    WaterMarkBlock block = {};
    Widen(mark->text, block.Text);
    Widen(mark->faceName, block.FaceName);
    block.Density = mark->darkness;
    block.Size = mark->size;
    block.Style = mark->style;
    block.Angle = mark->angle;
    block.Position = mark->position;
    WaterMark_DrawText(hdc, layout, block, 0, 0, int(scale * 69 * factor), 1);
    try {
      rows.resize(rowBytes * size_t(height));
    } catch (const std::bad_alloc&) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      rc = -1;
    }
  }
  if (rc == 1) {
    // info is zero-initialised, so palette entry 0 stays black and entry 1 is set to white. A set
    // bit therefore means a white pixel.
    struct {
      BITMAPINFOHEADER header;
      RGBQUAD colours[2];
    } info = {};
    info.header.biSize = sizeof info.header;
    info.header.biWidth = width;
    info.header.biHeight = height;
    info.header.biPlanes = 1;
    info.header.biBitCount = 1;
    info.header.biCompression = BI_RGB;
    info.colours[1] = {255, 255, 255, 0};
    // The bitmap is deselected from the DC first, because GetDIBits requires a bitmap that is not
    // selected into any device context.
    SelectObject(hdc, old);
    // A positive biHeight asks for bottom-up rows, the same order the BMP file stores.
    if (GetDIBits(hdc, bitmap, 0, UINT(height), rows.data(), reinterpret_cast<BITMAPINFO*>(&info),
                  DIB_RGB_COLORS) != height)
      rc = -8;
  }
  // The DC and bitmap are released on every path before the result is checked.
  DeleteDC(hdc);
  DeleteObject(bitmap);
  if (rc != 1) return rc;

  // The darkness level; with a highest density of 1 the factor is 1.0.
  double f = maxDensity > 1 ? 0.4 + 0.6 * double(density - 1) / double(maxDensity - 1) : 1.0;
  if (f > 1.0) f = 1.0;
  // Density scales the darkness linearly, from 0.4 at density 1 to 1.0 at maxDensity. Example:
  // density 4 of 7 gives 0.4 + 0.6 * 3 / 6 = 0.7, and darkness 50 then gives 50 * 0.7 * 255 / 100
  // = 89.25, stored as 89.
  const BYTE level = BYTE(unsigned(double(mark->darkness) * f * 255.0 / 100.0) & 0xFF);
  const LONG groups = matrixWidth / 8;
  std::vector<BYTE> pattern(size_t(groups) * matrixHeight, 0);
  // A pattern bit is set wherever the level reaches the matrix entry, so a higher level inks more
  // cells. Column g * 8 + i goes to bit i, which in a 1-bit row is pixel 7 - i of its byte.
  for (LONG k = 0; k < matrixHeight; ++k)
    for (LONG g = 0; g < groups; ++g)
      for (int i = 0; i < 8; ++i)
        if (level >= matrix[size_t(k) * matrixWidth + g * 8 + i])
          pattern[size_t(k) * groups + g] |= BYTE(1u << i);
  for (LONG y = 0; y < height; ++y) {
    BYTE* row = rows.data() + size_t(y) * rowBytes;
    const BYTE* pat = pattern.data() + size_t(y % matrixHeight) * groups;
    // Row y uses pattern row y % matrixHeight, and byte x uses group x % groups. All-white bytes
    // are skipped. Elsewhere a black pixel stays black only where its pattern bit is set. Example:
    // row 0x0F with pattern 0x33 gives ~(0xF0 & 0x33) = 0xCF.
    for (size_t x = 0; x < rowBytes; ++x)
      if (row[x] != 0xFF) row[x] = BYTE(~(BYTE(~row[x]) & pat[x % size_t(groups)]));
  }

  // The file is opened only once the image is complete, so an earlier failure leaves any existing
  // file untouched.
  const int fd = OpenBitmapFile(bmpPath);
  if (fd < 0) return -4;
  const DWORD image = DWORD(rowBytes * size_t(height));
  // The header is 62 bytes: a 14-byte file header, a 40-byte info header and two 4-byte palette
  // entries. Fields left at zero, such as the compression, keep their zero value.
  BYTE head[62] = {'B', 'M'};
  platform::StoreLe32(head + 2, 62 + image);
  platform::StoreLe32(head + 10, 62);
  platform::StoreLe32(head + 14, 40);
  platform::StoreLe32(head + 18, DWORD(width));
  platform::StoreLe32(head + 22, DWORD(height));
  platform::StoreLe16(head + 26, 1);
  platform::StoreLe16(head + 28, 1);
  platform::StoreLe32(head + 34, image);
  platform::StoreLe32(head + 38, 23622);
  platform::StoreLe32(head + 42, 23622);
  // Both the colours-used field and the important-colours field are 2. Bytes 58..60 make palette
  // entry 1 white, matching the readback palette.
  platform::StoreLe32(head + 46, 2);
  platform::StoreLe32(head + 50, 2);
  head[58] = head[59] = head[60] = 255;
  bool ok = WriteAll(fd, head, sizeof head);
  // Whole rows in pieces of at most 6451200 bytes.
  const size_t piece = 6451200 / rowBytes * rowBytes;
  // Each piece is rounded down to whole rows. The loop stops at the first failed write.
  for (size_t at = 0; ok && at < rows.size(); at += piece)
    ok = WriteAll(fd, rows.data() + at, std::min(piece, rows.size() - at));
  // A close error is reported only when every write succeeded, so the first failure's last error
  // is the one kept.
  if (close(fd) != 0 && ok) {
    SetLastError(platform::ErrorFromErrno(errno));
    ok = false;
  }
  return ok ? 1 : -5;
}

namespace {

// Reads from the "Watermarks" section with an empty default. Longer values are cut to 259
// characters.
std::string ReadValue(const char* key, LPCSTR path) {
  char buffer[260] = {};
  GetPrivateProfileStringA("Watermarks", key, "", buffer, sizeof buffer, path);
  return buffer;
}

// Adapts ReadValue to RowReader; the context carries the request's ini path.
std::string ReadRow(const char* key, void* context) {
  return ReadValue(key, static_cast<LPCSTR>(context));
}

// The folder the selector's files live in, and whether the path names a file directly in it.
bool InFolder(const std::string& path, WORD selector) {
  // Paths of MAX_PATH or longer are refused. Otherwise the result is true only when three things
  // hold. The selector's folder, given a trailing backslash, must equal kzGetFilePath's result for
  // the path, ignoring case. The path must be longer than that result. And no '/' may follow it.
  char folder[MAX_PATH] = {}, parent[MAX_PATH] = {};
  if (path.size() >= MAX_PATH || !kzGetDirectory(folder, sizeof folder, selector) ||
      !kzGetFilePath(parent, path.c_str()))
    return false;
  std::string a = folder, b = parent;
  if (!a.empty() && a.back() != '\\') a.push_back('\\');
  return strcasecmp(a.c_str(), b.c_str()) == 0 && path.size() > b.size() &&
         path.find_first_of("/", b.size()) == std::string::npos;
}

}  // namespace

// There are three checks before drawing. The request must sit in the KZ_FILE_TEMP + 3 folder and
// be a regular file, with lstat refusing a link. It must parse. Its bitmap path must sit in the
// KZ_FILE_TEMP folder. Any failure gives -11; otherwise the result is kzCreateTextBMP's code.
int SM_CreateTextBMPUsingIni(LPCSTR requestPath) {
  if (!requestPath || !InFolder(requestPath, KZ_FILE_TEMP + 3)) {
    Dbg_Printf(1, "SM_CreateTextBMPUsingIni::request outside its folder");
    return -11;
  }
  struct stat st;
  if (lstat(platform::HostPath(requestPath).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    Dbg_Printf(1, "SM_CreateTextBMPUsingIni::request is no regular file");
    return -11;
  }
  sm::TextRequest r;
  // The request path travels as ReadRow's void* context, so ReadRow reads each matrix row from the
  // same file.
  if (!sm::ParseTextRequest(ReadValue("Text", requestPath), ReadValue("Param", requestPath),
                            ReadRow, const_cast<char*>(requestPath), &r))
    return -11;
  if (!InFolder(r.bmpPath, KZ_FILE_TEMP)) {
    Dbg_Printf(1, "SM_CreateTextBMPUsingIni::bitmap outside its folder");
    return -11;
  }
  const int rc =
      kzCreateTextBMP(r.bmpPath.c_str(), &r.mark, r.width, r.height, r.factor, r.density,
                      r.maxDensity, r.scale, r.matrix.data(), r.matrixWidth, r.matrixHeight);
  Dbg_Printf(3, "kzCreateTextBMP - rc: %d", rc);
  return rc;
}
