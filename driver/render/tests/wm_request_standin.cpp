// A stand-in for the status monitor's CreateTextBMP command in the soft-path tests: it
// checks a watermark request file by the reader's rules and, when they hold, writes a
// 1-bit BMP of the page with a black bar (rows h/3 .. h/3 + 29, dots w/8 .. w/2 - 1) at
// the request's path. A text starting with "hang" makes it wait two seconds and write
// nothing. Exit status 0, or 245 (-11) for a refused request.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/root.h"
#include "win/profile.h"
#include "platform/byte_order.h"

namespace {

// Returns 245 for main to hand back as the exit status, after naming the reason on stderr.
int Refuse(const char* why) {
  std::fprintf(stderr, "refused: %s\n", why);
  return 245;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "CreateTextBMP") != 0) return Refuse("command");
  const char* ini = argv[2];
  char text[260] = {}, param[260] = {};
  GetPrivateProfileStringA("Watermarks", "Text", "", text, sizeof text, ini);
  GetPrivateProfileStringA("Watermarks", "Param", "", param, sizeof param, ini);
  if (!text[0] || !param[0] || !std::strchr(param, '|')) return Refuse("read wm ini error");
  struct Range {
    long low, high;
  };
  // The allowed range of each numeric item, by index. Items 0 and 2 are skipped by the loop below,
  // hence their {0, 0}.
  static const Range kRanges[15] = {{0, 0},   {20, 100},  {0, 0},     {1, 288},  {0, 3},
                                    {0, 360}, {1, 19200}, {1, 19200}, {1, 2},    {1, 7},
                                    {1, 7},   {16, 32},   {16, 32},   {25, 200}, {0, 1}};
  std::vector<std::string> items;
  // The first character of Param is dropped, and each '|' then ends an item. Once fifteen are
  // taken, everything after the fifteenth bar, bars included, is item 15, the output path. Fewer
  // bars leave fewer than 16 items.
  std::string p = param + 1;
  for (size_t at = 0; items.size() < 15;) {
    const size_t bar = p.find('|', at);
    if (bar == std::string::npos) break;
    items.push_back(p.substr(at, bar - at));
    at = bar + 1;
    if (items.size() == 15) items.push_back(p.substr(at));
  }
  if (items.size() != 16) return Refuse("items");
  long value[16] = {};
  for (int i = 1; i < 15; ++i) {
    if (i == 2) continue;
    char* end = nullptr;
    value[i] = std::strtol(items[i].c_str(), &end, 10);
    // A number must fill its whole item, so "12x" or an empty item is refused, as is any value
    // outside its range.
    if (items[i].empty() || *end || value[i] < kRanges[i].low || value[i] > kRanges[i].high)
      return Refuse(("item " + std::to_string(i)).c_str());
  }
  if (value[11] != value[12]) return Refuse("nTableW != nTableH");
  // Rows Table0 to Table(n-1) must each read "|v|v|…" with n values of 0..255. For n = 16 that is
  // sixteen bars, each followed by a number; a trailing bar or an empty value is refused.
  for (long j = 0; j < value[12]; ++j) {
    char row[1024] = {};
    const std::string key = "Table" + std::to_string(j);
    GetPrivateProfileStringA("Watermarks", key.c_str(), "", row, sizeof row, ini);
    if (!row[0]) return Refuse("szParam is null");
    long n = 0;
    for (const char* c = row; *c;) {
      if (*c++ != '|') return Refuse("table");
      char* end = nullptr;
      const long v = std::strtol(c, &end, 10);
      if (end == c || v < 0 || v > 255) return Refuse("table value");
      c = end;
      ++n;
    }
    if (n != value[11]) return Refuse("nTableW size error");
  }
  // The hang case comes only after the request passed every check.
  if (std::strncmp(text, "hang", 4) == 0) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    return 0;
  }
  const unsigned w = static_cast<unsigned>(value[6]), h = static_cast<unsigned>(value[7]);
  // Rows are padded to 4 bytes: w = 100 gives (100 + 31) / 32 × 4 = 16 bytes.
  const unsigned rowBytes = (w + 31) / 32 * 4;
  // Pixels start as 0xFF, all white under the palette below, where index 0 stays black and index 1
  // is white.
  std::vector<unsigned char> bmp(62 + size_t{rowBytes} * h, 0xFF);
  std::memset(bmp.data(), 0, 62);
  bmp[0] = 'B';
  bmp[1] = 'M';
  platform::StoreLe32(bmp.data() + 2, static_cast<unsigned>(bmp.size()));
  // Pixels start at 62: 14 bytes of file header, 40 of info header and two 4-byte palette entries.
  platform::StoreLe32(bmp.data() + 10, 62);
  platform::StoreLe32(bmp.data() + 14, 40);
  platform::StoreLe32(bmp.data() + 18, w);
  platform::StoreLe32(bmp.data() + 22, h);
  bmp[26] = 1;
  bmp[28] = 1;
  platform::StoreLe32(bmp.data() + 46, 2);
  platform::StoreLe32(bmp.data() + 58, 0x00FFFFFF);
  // Clears one bit per dot, most significant bit leftmost, and stores row y at h - 1 - y because a
  // positive height means bottom-up rows. For w = 100 the bar covers dots 12..49, and it stops
  // early when h/3 + 30 passes the last row.
  for (unsigned y = h / 3; y < h / 3 + 30 && y < h; ++y)
    for (unsigned x = w / 8; x < w / 2; ++x)
      bmp[62 + size_t{h - 1 - y} * rowBytes + x / 8] &=
          static_cast<unsigned char>(~(0x80 >> (x % 8)));
  FILE* f = std::fopen(platform::HostPath(items[15]).c_str(), "wb");
  if (!f) return Refuse("open bmp");
  const bool ok = std::fwrite(bmp.data(), 1, bmp.size(), f) == bmp.size();
  return std::fclose(f) == 0 && ok ? 0 : Refuse("write bmp");
}
