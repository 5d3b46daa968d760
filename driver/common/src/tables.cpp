// Paper, tray, resolution and media tables, paper formats in dots, the page offset
// and the metric-country test.
#include "drvcommon/tables.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "drvcommon/debug.h"

namespace {

// Builds an enabled paper row with one name id stored in both name fields; the other fields stay
// zero until Lres_CalPaperFormat fills the copy it makes. Widths and lengths are in hundredths of
// a millimetre, e.g. Letter 21590 / 2540 = 8.5 inches.
constexpr PaperFormat Row(WORD id, LONG nameId, LONG width, LONG length, WORD devCode) {
  PaperFormat p{};
  p.code = id;
  p.nameId = nameId;
  p.nameId2 = nameId;
  p.width = width;
  p.length = length;
  p.devCode = devCode;
  p.enabled = 1;
  return p;
}

}  // namespace

// The last, all-zero row ends the table: each lookup loop stops at the first row whose code is 0,
// so it must stay last and no real row may use code 0.
const PaperFormat PaperFormatTable[PAPER_ROWS + 1] = {
    Row(DMPAPER_LETTER, 2000, 21590, 27940, 0),
    Row(DMPAPER_A4, 2001, 21000, 29700, 1),
    Row(DMPAPER_LEGAL, 2002, 21590, 35560, 2),
    Row(DMPAPER_A5, 2004, 14800, 21000, 6),
    Row(DMPAPER_B5, 2005, 18200, 25700, 3),
    Row(DMPAPER_EXECUTIVE, 2009, 18420, 26670, 10),
    Row(DMPAPER_JAPANESE_POSTCARD, 2011, 10000, 14800, 8),
    Row(DMPAPER_ENV_MONARCH, 2013, 9840, 19050, 11),
    Row(DMPAPER_ENV_DL, 2014, 11000, 22000, 14),
    Row(DMPAPER_ENV_C5, 2015, 16200, 22900, 15),
    Row(DMPAPER_ENV_10, 2016, 10480, 24130, 16),
    PaperFormat{},
};

// The all-zero row stops the resolution lookups.
const TableRow4 ResolutionTable[5] = {
    {300, 300, 300, 0}, {360, 360, 360, 0}, {600, 600, 600, 1}, {1200, 1200, 1200, 0}, {0, 0, 0, 0},
};

const TableRow5 MediaTypeTable[5] = {
    {1, 2100, 0, 0, 1}, {257, 2101, 0, 2, 1}, {258, 2103, 0, 3, 1},
    {2, 2102, 0, 1, 1}, {0, 0, 0, 0, 0},
};

// The all-zero row ends the tray scan; the lookup's fallback index 2 is the third row here.
const TableRow5 PaperTrayTable[6] = {
    {7, 2153, 0, 15, 0},  {4, 2150, 0, 0, 0},   {14, 2153, 0, 1, 1},
    {257, 2152, 0, 2, 0}, {258, 2154, 0, 3, 0}, {0, 0, 0, 0, 0},
};

// Zero (no size chosen), DMPAPER_USER and every id from 270 up are sized from the DEVMODE's own
// width and length instead of the table.
bool IsCustomPaperId(int id) {
  return id == DMPAPER_USER || id >= 270 || id == 0;
}

// Only rows with the low enabled bit set can match; an unknown or disabled id falls back to index
// 1, the A4 row.
int LocatePaperFormatIdx(int id) {
  for (int i = 0; PaperFormatTable[i].code != 0; ++i) {
    if (PaperFormatTable[i].code == id && (PaperFormatTable[i].enabled & 1)) {
      Dbg_Printf(1, "LocatePaperFormatIdx::index = %d, i = %d", id, i);
      return i;
    }
  }
  return 1;
}

// An unmatched or disabled bin falls back to row 2.
int LocatePaperTray(int bin) {
  int ret = 2;
  for (int i = 0; PaperTrayTable[i].id != 0; ++i) {
    if (PaperTrayTable[i].id == bin && (PaperTrayTable[i].enabled & 1)) {
      ret = i;
      break;
    }
  }
  Dbg_Printf(1, "LocatePaperTray:: ret = %d", ret);
  return ret;
}

// Matches the DEVMODE's dmPrintQuality against the table's horizontal dpi and returns that row's
// code; a null record or a quality with no enabled row gives 600.
int LocateResCode(const DEVMODEW* record) {
  int ret = 600;
  if (record) {
    for (int i = 0; ResolutionTable[i].code != 0; ++i) {
      if (ResolutionTable[i].xDpi == record->dmPrintQuality && (ResolutionTable[i].enabled & 1)) {
        ret = ResolutionTable[i].code;
        break;
      }
    }
  }
  Dbg_Printf(1, "LocateResCode:: retCode = %d", ret);
  return ret;
}

// Unlike LocateResCode this compares against the code column and returns a row index, 2 when
// nothing enabled matches.
int LocateResTblInx(int dpi) {
  int ret = 2;
  for (int i = 0; ResolutionTable[i].code != 0; ++i) {
    if (ResolutionTable[i].code == dpi && (ResolutionTable[i].enabled & 1)) {
      ret = i;
      break;
    }
  }
  Dbg_Printf(1, "LocateResTblInx:: retCode = %d", ret);
  return ret;
}

// An unknown or disabled media id yields row 0.
int LocateMediaType(int media) {
  int ret = 0;
  for (int i = 0; MediaTypeTable[i].id != 0; ++i) {
    if (MediaTypeTable[i].id == media && (MediaTypeTable[i].enabled & 1)) {
      ret = i;
      break;
    }
  }
  Dbg_Printf(1, "LocateMediaType:: retCode = %d", ret);
  return ret;
}

// Fills format from the table or the DEVMODE, then derives the page in dots, the printable area
// and the centring margins. For A4 at 600 dpi, scale 100 and margin 55: paper 4960 x 7015 dots,
// printable 4672 x 6752, margins 144 and 131.
void Lres_CalPaperFormat(const DEVMODEW* record, int paperId, int dpi, int scale,
                         PaperFormat* format) {
  if (!format) return;
  // The margin is read on every call from the debug settings, in tenths of a millimetre per side.
  int pageMargin = Dbg_GetDebugInt("PageMargin", 55);
  // Any scale below 1 means 100 percent.
  if (scale < 1) scale = 100;
  // A missing id comes from the record; without a record, 0 stays custom with zero size and a
  // negative id falls back to A4.
  if (paperId < 1 && record) paperId = record->dmPaperSize;
  const TableRow4& res = ResolutionTable[LocateResTblInx(dpi)];
  long long xDpi = res.xDpi, yDpi = res.yDpi;
  Dbg_Printf(1, "Lres_CalPaperFormat::nAssignPaperId = %d", paperId);

  if (IsCustomPaperId(paperId)) {
    *format = PaperFormat{};
    format->code = static_cast<WORD>(paperId);
    // dmPaperWidth and dmPaperLength are tenths of a millimetre, so times 10 gives the table's
    // hundredths.
    format->width = record ? record->dmPaperWidth * 10 : 0;
    format->length = record ? record->dmPaperLength * 10 : 0;
    format->devCode = CUSTOM_PAPER_CODE;
    format->enabled = 1;
    Dbg_Printf(1, "Lres_CalPaperFormat::customer paper");
  } else {
    int index = LocatePaperFormatIdx(paperId);
    *format = PaperFormatTable[index];
    Dbg_Printf(1, "Lres_CalPaperFormat::index = %d", index);
  }
  // Two sides times 10 for hundredths: a margin of 55 removes 1100, so A4's width 21000 becomes
  // 19900.
  long long xPhy = format->width - 20ll * pageMargin;
  long long yPhy = format->length - 20ll * pageMargin;
  Dbg_Printf(1, "Lres_CalPaperFormat::xPhy = %lld", xPhy);
  Dbg_Printf(1, "Lres_CalPaperFormat::yPhy = %lld", yPhy);

  // Whole tenths of a millimetre times dpi and percent over 254 x 100, e.g. 2100 x 600 x 100 /
  // 25400 = 4960.
  format->paperXDots =
      static_cast<LONG>(static_cast<double>(format->width / 10) * xDpi * scale / 25400.0);
  format->paperYDots =
      static_cast<LONG>(static_cast<double>(format->length / 10) * yDpi * scale / 25400.0);
  // Multiples of 32, the quotient taken toward zero (a negative size stays negative).
  format->outXPhys = format->XPhys = static_cast<LONG>((xPhy * xDpi / 2540) / 32 * 32);
  // As on the X line, where 19900 x 600 / 2540 = 4700 is cut to 4672; here 28600 gives 6755, cut
  // to 6752. The out fields keep these unscaled sizes for Lres_CalPageMargin.
  format->outYPhys = format->YPhys = static_cast<LONG>((yPhy * yDpi / 2540) / 32 * 32);
  // Only XPhys and YPhys follow the scale here; paperXDots already includes it and the out fields
  // stay at 100 percent.
  if (scale != 100) {
    format->XPhys = static_cast<LONG>(static_cast<long long>(format->XPhys) * scale / 100);
    format->YPhys = static_cast<LONG>(static_cast<long long>(format->YPhys) * scale / 100);
    // At 1200 dpi the scaled sizes are made even by clearing bit 0.
    if (res.xDpi == 1200) {
      format->XPhys &= ~1;
      format->YPhys &= ~1;
    }
  }
  // Half the unused dots per axis, the odd dot dropped: (7015 - 6752) / 2 = 131.
  format->xMargin = (format->paperXDots - format->XPhys) / 2;
  format->yMargin = (format->paperYDots - format->YPhys) / 2;
}

// Same formula as paperXDots at a fixed 100 percent; size must hold two values, width first, then
// length.
void Lres_CalPaperPixels(int dpi, const PaperFormat* format, LONG* size) {
  if (!format || !size) return;
  int inx = LocateResTblInx(dpi);
  Dbg_Printf(1, "Lres_CalPaperPixels:: inx = %d", inx);
  Dbg_Printf(1, "Lres_CalPaperPixels:: dpi = %d", dpi);
  const TableRow4& res = ResolutionTable[inx];
  size[0] = static_cast<LONG>(static_cast<double>(format->width / 10) * res.xDpi * 100 / 25400.0);
  size[1] = static_cast<LONG>(static_cast<double>(format->length / 10) * res.yDpi * 100 / 25400.0);
}

namespace {

// Rounds a non-negative value up to a multiple of 32, e.g. 4673 to 4704, while 4672 stays.
LONG RoundUp32(LONG v) {
  return (v + 31) / 32 * 32;
}

}  // namespace

// Gives where the printable area starts on the sheet, keeping offset's incoming values unless N-up
// or reduced printing replaces them; both paper axes use the horizontal dpi.
void Lres_CalPageMargin(const PageOffsetJob& job, POINT* offset) {
  if (!offset || !job.paper) return;
  const PaperFormat& p = *job.paper;
  long long xDpi = job.xDpi;
  LONG d = static_cast<LONG>(p.width * xDpi / 2540);
  LONG c = static_cast<LONG>(p.length * xDpi / 2540);
  // Margin in dots made even: 55 x 600 / 254 = 129, plus 1 with bit 0 cleared gives 130.
  LONG m = static_cast<LONG>((Dbg_GetDebugInt("PageMargin", 55) * xDpi / 254 + 1) & ~1ll);
  // The low nibble is the application's orientation (1 or 2), the high nibble the printed one;
  // 0x20 counts as landscape.
  int app = job.orientation & 0x0F;
  int printed = job.orientation & 0xF0;
  bool landscape = printed == 0x20;
  LONG x = offset->x, y = offset->y;
  if (job.pagesPerSheet > 1) {
    bool swap;
    // With two pages per sheet the paper axes swap when both orientation codes agree; for other
    // counts they swap when they differ.
    if (job.pagesPerSheet == 2)
      swap = (app == 1 && printed == 0x10) || (app == 2 && printed == 0x20);
    else
      swap = (app == 1 && printed == 0x20) || (app == 2 && printed == 0x10);
    if (swap) std::swap(c, d);
    // Centres the printable area: A4 portrait at 600 dpi gives x = (4960 - 4672 + 1) / 2 = 144,
    // kept even, and y = (7015 - 6752 + 1) / 2 = 132.
    if (!landscape) {
      x = ((d - RoundUp32(p.outXPhys) + 1) / 2) & ~1;
      y = (c - p.outYPhys + 1) / 2;
    } else {
      // In landscape the printable area's length runs across the sheet.
      x = ((d - RoundUp32(p.outYPhys) + 1) / 2) & ~1;
      y = (c - p.outXPhys + 1) / 2;
    }
  }
  // Reduced printing starts at the margin on both axes; in landscape x instead centres the
  // unscaled length on the chosen paper side, shifts by the scaled length rounded up to 32, then
  // rounds to even.
  if (job.reduced) {
    x = y = m;
    if (landscape) {
      x = ((app == 2 ? d : c) - p.outYPhys) / 2 + p.outYPhys - RoundUp32(p.YPhys);
      x = (x + 1) & ~1;
    }
  }
  // A negative result from any branch, such as a printable area wider than the paper, is replaced
  // by the margin.
  if (x < 0) x = m;
  if (y < 0) y = m;
  offset->x = x;
  offset->y = y;
}

// ---- Metric country --------------------------------------------------------------

namespace {

struct Territory {
  const char* code;
  int country;  // the telephone country code, as the user locale's country value
};

// The territories of the POSIX locale and their country codes.
constexpr Territory kTerritories[] = {
    {"US", 1},   {"CA", 2},   {"PR", 1},   {"MX", 52},  {"BR", 55},  {"AR", 54},  {"CL", 56},
    {"CO", 57},  {"VE", 58},  {"PE", 51},  {"CU", 53},  {"BO", 591}, {"EC", 593}, {"PY", 595},
    {"UY", 598}, {"GT", 502}, {"SV", 503}, {"HN", 504}, {"NI", 505}, {"CR", 506}, {"PA", 507},
    {"GB", 44},  {"IE", 353}, {"DE", 49},  {"AT", 43},  {"CH", 41},  {"FR", 33},  {"BE", 32},
    {"NL", 31},  {"LU", 352}, {"IT", 39},  {"ES", 34},  {"PT", 351}, {"DK", 45},  {"SE", 46},
    {"NO", 47},  {"FI", 358}, {"IS", 354}, {"PL", 48},  {"CZ", 420}, {"SK", 421}, {"HU", 36},
    {"RO", 40},  {"BG", 359}, {"GR", 30},  {"TR", 90},  {"RU", 7},   {"UA", 380}, {"IL", 972},
    {"EG", 20},  {"ZA", 27},  {"IN", 91},  {"PK", 92},  {"CN", 86},  {"HK", 852}, {"TW", 886},
    {"JP", 81},  {"KR", 82},  {"SG", 65},  {"MY", 60},  {"TH", 66},  {"VN", 84},  {"PH", 63},
    {"ID", 62},  {"AU", 61},  {"NZ", 64},  {"SA", 966}, {"AE", 971},
};

// The user locale's country code: the territory of the locale that decides paper
// sizes (LC_ALL, then LC_PAPER, then LANG); 0 when it cannot be read.
int UserCountryCode() {
  // Only the first set, non-empty variable counts; without an underscore and two characters after
  // it, or with an unlisted territory, the result is 0 and later variables are not tried.
  // "de_DE.UTF-8" gives DE and 49; "C" gives 0.
  const char* names[] = {"LC_ALL", "LC_PAPER", "LANG"};
  for (const char* n : names) {
    const char* v = std::getenv(n);
    if (!v || !*v) continue;
    const char* underscore = std::strchr(v, '_');
    if (!underscore || std::strlen(underscore) < 3) return 0;
    char territory[3] = {underscore[1], underscore[2], 0};
    for (const Territory& t : kTerritories)
      if (std::strcmp(t.code, territory) == 0) return t.country;
    return 0;
  }
  return 0;
}

// -1 means not yet computed; both globals are touched only under g_metricLock.
std::mutex g_metricLock;
int g_metric = -1;

}  // namespace

// An unreadable locale counts as not metric. Codes 1 and 2 and the ranges 50-59 and 500-599 return
// 0, which covers the US, Canada and every Latin American entry of the table; Germany (49) or the
// UK (44) return 1.
int IsMetricCountry() {
  int country = UserCountryCode();
  if (country == 0) {
    Dbg_Printf(4, "GetLocaleInfoW");
    return 0;
  }
  if (country == 1 || country == 2 || (country >= 50 && country <= 59) ||
      (country >= 500 && country <= 599))
    return 0;
  return 1;
}

// Keeps the first answer, 0 included, until ResetMetricCountry recomputes it.
int IsMetricCountryCached() {
  std::lock_guard<std::mutex> hold(g_metricLock);
  if (g_metric < 0) g_metric = IsMetricCountry();
  return g_metric;
}

// Recomputes at once instead of clearing, so the next cached call returns the new value directly.
void ResetMetricCountry() {
  std::lock_guard<std::mutex> hold(g_metricLock);
  g_metric = IsMetricCountry();
}

// ---- Exported scale helpers ------------------------------------------------------

KZ_API LONG kzGetDeviceImageScale(LONG kind, LONG pagesPerSheet, LONG scale1, LONG scale2) {
  // Only kind 2 on one page per sheet, with both percentages in 25-400, combines them, e.g. 150
  // and 150 give 225; anything else is 100.
  if (kind == 2 && pagesPerSheet <= 1 && scale1 >= 25 && scale1 <= 400 && scale2 >= 25 &&
      scale2 <= 400)
    return scale1 * scale2 / 100;
  return 100;
}

KZ_API LONG kzGetDevicePaperSize(LONG which, WORD size1, WORD size2) {
  // which 1 selects the second size, any other value the first.
  return which == 1 ? size2 : size1;
}

KZ_API LONG kzGetDevicePaperScale(LONG width1, LONG length1, LONG width2, LONG length2) {
  // The smaller ratio in percent, truncated: A4 to Letter gives min(1.028, 0.941), so 94. A
  // non-positive first size gives 100.
  if (width1 <= 0 || length1 <= 0) return 100;
  float sx = static_cast<float>(width2) / static_cast<float>(width1);
  float sy = static_cast<float>(length2) / static_cast<float>(length1);
  return static_cast<LONG>((sx < sy ? sx : sy) * 100.0f);
}
