// The status monitor's tables and decoders.
#include "statusmon/status_texts.h"

#include "monitor/language_monitor.h"
#include "win/base.h"
#include "win/profile.h"

namespace sm {
namespace {

struct TextRow {
  int status, detail;  // detail -1: any
  StatusText text;
};

// Rows are searched in order by StatusTextOf, so the first match wins. Status 64 has rows only for
// the listed details, so any other detail, such as 131, finds no text. One key may serve several
// rows: msg013 is used for both 128 and 130.
constexpr TextRow kTexts[] = {
    {126, -1, {"msg001", "Power Off or Cable problem."}},
    {1, -1, {"msg002", "Service Call."}},
    {2, -1, {"msg003", "No Cassette."}},
    {3, -1, {"msg004", "Companent Fail."}},
    {5, -1, {"msg005", "Cover Open."}},
    {6, -1, {"msg006", "No Cartridge."}},
    {7, -1, {"msg007", "Toner empty."}},
    {32, -1, {"msg008", "Paper Empty."}},
    {33, -1, {"msg009", "Paper Jam."}},
    {34, -1, {"msg010", "Paper Size Error."}},
    {35, -1, {"msg011", "Paper Mismatch."}},
    {112, -1, {"msg012", "Printer is busy for other job."}},
    {64, 128, {"msg013", "Warm up..."}},
    {64, 130, {"msg013", "Warm up..."}},
    {64, 129, {"msg014", "Pause..."}},
    {64, 133, {"msg015", "Sleep..."}},
    {64, 134, {"msg016", "Memory is full."}},
    {64, 135, {"msg017", "Toner low."}},
    {80, -1, {"msg018", "Manual duplex middle."}},
    {256, -1, {"msg019", "MFP error."}},
    {257, -1, {"msg020", "Duplex modul error."}},
    {258, -1, {"msg021", "Printer module Error."}},
    {259, -1, {"msg022", "No fuser."}},
    {260, -1, {"msg023", "Paper jam, please open front cover."}},
    {261, -1, {"msg024", "Paper jam, please open rear cover."}},
    {262, -1, {"msg025", "Paper jam, please open duplex cover."}},
    {263, -1, {"msg026", "Paper jam, please open duplex rear cover."}},
    {264, -1, {"msg027", "Paper jam, please clean under duplex module."}},
    {265, -1, {"msg028", "Rear cover open."}},
    {266, -1, {"msg029", "Duplex rear cover open."}},
    {267, -1, {"msg030", "Manual tray open."}},
    {268, -1, {"msg031", "Main tray open."}},
    {269, -1, {"msg032", "Paper empty at manual tray."}},
    {270, -1, {"msg033", "Paper empty at main tray."}},
    {271, -1, {"msg034", "Fuser low."}},
};

// Gives the value of one hex digit in either case, for DecodePrinterName's groups.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;  // any other character counts as 0
}

}  // namespace

// Scans kTexts linearly. The result is nullopt when no row matches both codes.
std::optional<StatusText> StatusTextOf(int status, int detail) {
  for (const TextRow& row : kTexts)
    if (row.status == status && (row.detail < 0 || row.detail == detail)) return row.text;
  return std::nullopt;
}

// An unknown pair gives an empty string. A known pair reads its key from the "string" section of
// the given ini, with the built-in text as the default.
std::string SM_GetStatusText(int status, int detail, LPCSTR textIniPath) {
  const std::optional<StatusText> t = StatusTextOf(status, detail);
  if (!t) return {};
  // The buffer is zero-filled and holds 128 bytes, so a longer ini text comes back cut to what
  // fits.
  char buffer[128] = {};
  GetPrivateProfileStringA("string", t->key, t->text, buffer, sizeof buffer, textIniPath);
  return buffer;
}

// Maps a reported status pair to a spooler status value. Pairs not listed give nullopt, and that
// includes status 64 with any detail other than 129, 130, 131, 132 or 135. Details 129 and 131
// give 0, which is a value, not nullopt.
std::optional<DWORD> SpoolerStatusOf(int status, int detail) {
  switch (status) {
    case 1:
      return 0x100000;
    case 2:
    case 3:
    case 4:
    case 6:
    case 48:
      return 0x2;
    case 5:
      return 0x400000;
    case 7:
      return 0x40000;
    case 32:
      return 0x10;
    case 33:
      return 0x8;
    case 34:
    case 35:
      return 0x40;
    case 80:
      return 0x2000;
    case 112:
      return 0x200;
    case 126:
      return 0x80;
    case 64:
      switch (detail) {
        case 129:
        case 131:
          return 0;
        case 130:
          return 0x10000;
        case 132:
          return 0x400;
        case 135:
          return 0x20000;
      }
      return std::nullopt;
  }
  return std::nullopt;
}

// The coded name is groups of hex digits, each followed by '-', ending with an all-zero group. NT
// uses 4 digits per UTF-16 unit; otherwise 2 digits per byte. Example on NT: "0041-0042-0000" has
// n = 14, and (14 - 4) % 5 == 0, so it decodes as two groups, "AB".
std::string DecodePrinterName(const std::string& coded, bool ntFamily) {
  // The text is read into 256 bytes.
  const std::string text = coded.substr(0, 255);
  const size_t digits = ntFamily ? 4 : 2;
  // Refuses any text shorter than one group plus the terminator, any text not ending in zeros, and
  // any text whose part before the terminator is not whole groups. Each refusal returns an empty
  // name.
  const size_t n = text.size();
  if (n < 2 * digits + 1 || text.compare(n - digits, digits, std::string(digits, '0')) != 0 ||
      (n - digits) % (digits + 1) != 0)
    return {};
  const size_t groups = (n - digits) / (digits + 1);
  std::u16string wide;
  std::string bytes;
  for (size_t g = 0; g < groups; ++g) {
    const size_t at = g * (digits + 1);
    // Each group must close with '-'. A misplaced separator anywhere fails the whole name.
    if (text[at + digits] != '-') return {};
    unsigned v = 0;
    // Shifts in one hex digit at a time. Any non-hex character counts as 0, so it is not refused.
    for (size_t i = 0; i < digits; ++i) v = v << 4 | unsigned(HexDigit(text[at + i]));
    if (ntFamily)
      wide.push_back(char16_t(v));
    else
      bytes.push_back(char(v));
  }
  // The name stops at the first zero unit, so a "00" or "0000" group inside the text ends it
  // early.
  if (!ntFamily) return bytes.substr(0, bytes.find('\0'));
  wide = wide.substr(0, wide.find(u'\0'));
  if (wide.empty()) return {};
  // The conversion uses the ANSI code page and writes at most 511 bytes. A failed conversion gives
  // an empty string.
  char out[512] = {};
  const int got = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(wide.data()),
                                      int(wide.size()), out, sizeof out - 1, nullptr, nullptr);
  return got > 0 ? std::string(out, size_t(got)) : std::string();
}

// The first argument picks the mode, compared case-sensitively. No argument, or the launch token,
// means Monitor. Anything unrecognised means Exit.
Mode ModeOf(const std::vector<std::string>& args) {
  if (args.empty() || args[0] == lm::kLaunchToken) return Mode::Monitor;
  if (args[0] == "CreateTextBMP") return Mode::CreateTextBMP;
  if (args[0] == "uninstall") return Mode::Uninstall;
  if (args[0] == "install") return Mode::Install;
  return Mode::Exit;
}

}  // namespace sm
