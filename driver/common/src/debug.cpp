// Trace log, [Debug] settings and the page dump.
#include "drvcommon/debug.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "drvcommon/paths.h"
#include "platform/byte_order.h"
#include "platform/regular_file.h"
#include "platform/root.h"
#include "win/base.h"
#include "win/profile.h"

namespace {

// Written when the module is attached (and when the UI re-reads its settings),
// read by every thread.
std::atomic<DWORD> g_debugLevel{0};
// Set only by Dbg_ReadDebugLevel(int); 0 makes Dbg_Printf skip the per-component switch check.
std::atomic<int> g_component{0};      // 0: the module has no switch of its own
// Index 0 is unused; ids 1 to 5 match kSwitchKeys.
std::atomic<int> g_switches[6] = {};  // by component id
const char* const kSwitchKeys[6] = {nullptr, "LM", "SM", "UI", "Drv", "DLL32"};
// One line buffer per module, shared by every caller: formatting and writing a
// line happen under this lock so that two threads never mix their text.
std::mutex g_lineLock;
char g_line[1024];

constexpr const char* kLogFile = "c:\\debug.log";

// Yields an empty string when the shared ini path cannot be found; readers then fall back to their
// defaults.
std::string SharedIni() {
  char path[MAX_PATH] = {};
  if (!kzGetPathName(path, sizeof path, KZ_FILE_SHARED_INI)) return std::string();
  return path;
}

int ReadDebugInt(const char* key, int defaultValue) {
  std::string ini = SharedIni();
  if (ini.empty()) return defaultValue;
  return static_cast<int>(GetPrivateProfileIntA("Debug", key, defaultValue, ini.c_str()));
}

}  // namespace

// A line is written only when tracing is on and level is at least the threshold. With DebugLevel
// 3, calls at level 4 are logged and those at level 2 are dropped. If the module has a component,
// that component's switch must also be non-zero. The file is opened, appended to and closed for
// each line, creating it with mode 0600 and refusing a symlink as the last path component.
void Dbg_Printf(WORD level, const char* format, ...) {
  DWORD threshold = g_debugLevel;
  if (threshold == 0 || level < threshold) return;
  int component = g_component;
  if (component != 0 && g_switches[component] == 0) return;
  // Held across formatting and writing because g_line is one buffer shared by all threads.
  std::lock_guard<std::mutex> hold(g_lineLock);
  va_list args;
  va_start(args, format);
  std::vsnprintf(g_line, sizeof g_line, format, args);  // cuts at 1023 characters
  va_end(args);
  // No debugger listens on this platform: the log file is the trace's only reader.
  std::string host = platform::HostPath(kLogFile);
  int fd = platform::OpenRegularFile(host, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  std::string text = std::string(g_line) + "\n";
  // The write result is discarded, so a failed write leaves no trace.
  ssize_t ignored = write(fd, text.data(), text.size());
  (void)ignored;
  close(fd);
}

DWORD Dbg_GetDebugLevel() {
  return g_debugLevel;
}

void Dbg_ReadDebugLevel() {
  // The current level is passed as the default, so a missing key keeps the previous level.
  g_debugLevel =
      static_cast<DWORD>(ReadDebugInt("DebugLevel", static_cast<int>(g_debugLevel.load())));
}

void Dbg_ReadDebugLevel(int component) {
  // Out-of-range ids fall back to 0, meaning no switch applies.
  if (component < 1 || component > 5) component = 0;
  g_component = component;
  Dbg_ReadDebugLevel();
  // All five switches are read whatever the component, each keeping its previous value when its
  // key is missing.
  for (int id = 1; id <= 5; ++id)
    g_switches[id] = ReadDebugInt(kSwitchKeys[id], g_switches[id].load());
}

int Dbg_GetDebugInt(const char* key, int defaultValue) {
  // The ini is consulted only while tracing is enabled; otherwise the caller's default is
  // returned.
  if (g_debugLevel == 0) return defaultValue;
  return ReadDebugInt(key, defaultValue);
}

int Dbg_GetSaveBmp() {
  // Read regardless of the debug level, unlike Dbg_GetDebugInt.
  return ReadDebugInt("SaveBmp", 0);
}

// ---- Page dump ----------------------------------------------------------------

int MISC_CalcRowBytes(int bits, int width) {
  // Rows are padded to a multiple of 4 bytes. Example: 24 bits at width 5 is 120 bits, which is 15
  // bytes padded to 16. Depths 32 and unknown depths skip the padding formula.
  switch (bits) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
      return static_cast<int>(((static_cast<long long>(width) * bits + 31) / 32) * 4);
    case 32:
      return width * 4;
    default:
      return 0;
  }
}

int Dbg_WriteNullBMP(const char* path, int bitsPerPixel, int dpi, int width, int height,
                     DWORD* endOffset) {
  // Only palette depths are accepted; any other depth yields 0 entries and the call fails with
  // 255.
  int entries = bitsPerPixel == 1 ? 2 : bitsPerPixel == 4 ? 16 : bitsPerPixel == 8 ? 256 : 0;
  int rowBytes = MISC_CalcRowBytes(bitsPerPixel, width);
  if (!path || entries == 0 || width <= 0 || height <= 0 || rowBytes <= 0) return 255;
  // 14-byte file header plus 40-byte info header plus 4 bytes per palette entry; a 1-bit file has
  // 62.
  unsigned long long bitsOffset = 54ull + 4ull * static_cast<unsigned>(entries);
  unsigned long long total = bitsOffset + static_cast<unsigned long long>(height) * rowBytes;
  // Sizes must fit the 32-bit size field of the header.
  if (total > 0xFFFFFFFFull) return 255;
  std::vector<BYTE> head(bitsOffset, 0);
  BYTE* h = head.data();
  h[0] = 'B';
  h[1] = 'M';
  platform::StoreLe32(h + 2, static_cast<unsigned long>(total));
  platform::StoreLe32(h + 10, static_cast<unsigned long>(bitsOffset));
  platform::StoreLe32(h + 14, 40);
  platform::StoreLe32(h + 18, static_cast<unsigned long>(width));
  platform::StoreLe32(h + 22, static_cast<unsigned long>(height));
  platform::StoreLe16(h + 26, 1);
  platform::StoreLe16(h + 28, static_cast<unsigned>(bitsPerPixel));
  platform::StoreLe32(h + 30, 0);
  platform::StoreLe32(h + 34, static_cast<unsigned long>(total - bitsOffset));
  // Dots per inch become pixels per metre: 600 dpi gives 23622.
  unsigned long ppm = static_cast<unsigned long>(dpi) * 10000ul / 254ul;
  platform::StoreLe32(h + 38, ppm);
  platform::StoreLe32(h + 42, ppm);
  platform::StoreLe32(h + 46, static_cast<unsigned long>(entries));
  platform::StoreLe32(h + 50, static_cast<unsigned long>(entries));
  for (int i = 0; i < entries; ++i) {
    int grey;
    if (bitsPerPixel == 1)
      grey = i == 0 ? 255 : 0;  // index 0 white, 1 black
    else if (bitsPerPixel == 4)
      grey = i < 15 ? i * 16 : 255;
    else
      grey = i;
    BYTE* e = h + 54 + 4 * i;
    e[0] = e[1] = e[2] = static_cast<BYTE>(grey);
    e[3] = 0;
  }
  std::string host = platform::HostPath(path);
  // Opened without truncation; ftruncate then sets the exact length. Extended bytes read as zero,
  // which is palette index 0 (white) for a 1-bit page.
  int fd = platform::OpenRegularFile(host, O_WRONLY | O_CREAT | O_NOFOLLOW, 0600);
  if (fd < 0) {
    Dbg_Printf(4, "Dbg_WriteNullBMP::open fail!");
    return 255;
  }
  bool ok = platform::WriteAllAt(fd, head.data(), head.size(), 0) == 0 &&
            ftruncate(fd, static_cast<off_t>(total)) == 0;
  close(fd);
  if (!ok) {
    Dbg_Printf(4, "Dbg_WriteNullBMP::header written fail!");
    return 255;
  }
  // endOffset starts at the end of the file; Dbg_WriteBitmapData moves it toward the header band
  // by band.
  if (endOffset) *endOffset = static_cast<DWORD>(total);
  return 1;
}

int Dbg_OpenBitmapFile(DWORD* endOffset, int longEdge, int pagesPerSheet, int dpi, int width,
                       int length) {
  // For several pages per sheet the dump covers the whole sheet. 2-up doubles the width when
  // longEdge is 1 and the length otherwise; 4, 9 and 16 multiply both by 2, 3 and 4.
  switch (pagesPerSheet) {
    case 2:
      if (longEdge == 1)
        width *= 2;
      else
        length *= 2;
      break;
    case 4:
      width *= 2;
      length *= 2;
      break;
    case 9:
      width *= 3;
      length *= 3;
      break;
    case 16:
      width *= 4;
      length *= 4;
      break;
    default:
      break;
  }
  char dir[MAX_PATH] = {};
  if (!kzGetPathName(dir, sizeof dir, KZ_FILE_DIR)) return -1;
  SYSTEMTIME now{};
  GetLocalTime(&now);
  int hundredths = now.wMilliseconds / 10;
  // Two pages that start within the same hundredth of a second get the next free
  // hundredth, so no page replaces another.
  char name[MAX_PATH + 32];
  std::string host;
  int fd = -1;
  // O_EXCL makes the name pick atomic. The hundredths field wraps modulo 100, so 98 plus 3
  // attempts gives 01, and after 100 taken names the page is not dumped.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    std::snprintf(name, sizeof name, "%sp%02d%02d%02d%02d.bmp", dir, now.wHour, now.wMinute,
                  now.wSecond, (hundredths + attempt) % 100);
    host = platform::HostPath(name);
    fd = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  if (fd < 0) return -1;
  close(fd);
  DWORD end = 0;
  if (Dbg_WriteNullBMP(name, 1, dpi, width, length, &end) != 1) {
    // Removes the empty file so a failed header leaves no stray dump behind.
    unlink(host.c_str());
    return -1;
  }
  fd = platform::OpenRegularFile(host, O_RDWR | O_NOFOLLOW);
  if (fd < 0) return -1;
  // The end of the file equals the total size written by Dbg_WriteNullBMP.
  off_t size = lseek(fd, 0, SEEK_END);
  if (endOffset) *endOffset = static_cast<DWORD>(size);
  return fd;
}

// The file has a positive height, so rows are stored bottom-up. Each band is placed just before
// the previous one and its last row goes first. Example: a 2-row band at end offset E puts row 1
// at E - 2 * rowBytes and row 0 at E - rowBytes.
void Dbg_WriteBitmapData(int handle, DWORD* endOffset, const BYTE* bits, int width, int height,
                         int rowBytes) {
  (void)width;
  if (handle <= 0 || !endOffset || !bits || height <= 0 || rowBytes <= 0) return;
  unsigned long long band = static_cast<unsigned long long>(height) * rowBytes;
  // The band must land inside the pixel area, after the smallest (1-bit) header.
  if (band + 62 > *endOffset) {
    Dbg_Printf(4, "Dbg_WriteNullBMP::header written fail!");
    return;
  }
  *endOffset -= static_cast<DWORD>(band);
  off_t at = *endOffset;
  for (int row = height - 1; row >= 0; --row) {
    if (platform::WriteAllAt(handle, bits + static_cast<size_t>(row) * rowBytes,
                             static_cast<size_t>(rowBytes), at) != 0) {
      Dbg_Printf(4, "Dbg_WriteNullBMP::header written fail!");
      return;
    }
    at += rowBytes;
  }
}

int Dbg_CloseBitmapFile(int handle) {
  if (handle != -1) close(handle);
  // Returns -1 so the caller can store it back as the closed handle.
  return -1;
}

int BMP_StartPage(PageDump* dump, const PaperFormat* paper, WORD orientationCode, int xDpi,
                  int longEdge, int pagesPerSheet) {
  // Returns 1 (nothing to do) when no dump is requested, and 0 when the paper is missing or the
  // file cannot be made.
  if (!dump || !dump->saveBmp) return 1;
  if (!paper) return 0;
  int width = std::min(paper->XPhys, paper->outXPhys);
  int length = std::min(paper->YPhys, paper->outYPhys);
  // The width and length swap when the orientation code's high nibble is 2.
  if ((orientationCode & 0xF0) == 0x20) std::swap(width, length);
  dump->handle = Dbg_OpenBitmapFile(&dump->endOffset, longEdge, pagesPerSheet, xDpi, width, length);
  if (dump->handle == -1) {
    Dbg_Printf(4, "DrvStartPage::Create file fail!");
    return 0;
  }
  return 1;
}

void BMP_WriteOneBand(PageDump* dump, const FM* band) {
  if (!dump || !dump->saveBmp || dump->handle == -1 || !band) return;
  unsigned long long need = static_cast<unsigned long long>(band->fmHeight) * band->fmWidthBytes;
  // Refuses a descriptor whose rows times row bytes exceed its buffer.
  if (need > band->fmBufSize) return;  // a descriptor that claims more rows than it holds
  Dbg_WriteBitmapData(dump->handle, &dump->endOffset, band->fmBits, static_cast<int>(band->fmWidth),
                      static_cast<int>(band->fmHeight), static_cast<int>(band->fmWidthBytes));
}

void BMP_EndPage(PageDump* dump) {
  if (!dump || !dump->saveBmp) return;
  // Stores -1 so later bands on this dump are ignored.
  dump->handle = Dbg_CloseBitmapFile(dump->handle);
}
