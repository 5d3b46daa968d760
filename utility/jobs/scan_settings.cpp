/*
 * Turns a job's page choices into a scan request in steps. PlaceScanWindow looks the paper up in
 * the table and centres it on the flatbed in hundredths of an inch. PlanScan then rewrites that
 * window in place into 1/300 inch by the record's Unit, so it must run once per placement, and
 * derives the line and bitmap geometry. FillScanRequest reads the converted window and the plan.
 * BuildToneTable works from the record's levels alone and also sets its Gamma.
 */
#include "scan_settings.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mervo {

namespace {

struct Paper {
  int width;
  int length;
};

// Width and length in hundredths of an inch; PaperSize indexes this table directly, so entries
// keep their order.
constexpr Paper kPapers[] = {{827, 1169}, {850, 1100}, {717, 1011}, {583, 827},
                             {400, 250},  {500, 350},  {350, 500},  {582, 826},
                             {716, 1011}, {150, 200},  {852, 1169}};

// Millimetres go through float and are truncated, e.g. 210 becomes 210 * 0.1 / 2.54 * 300 =
// 2480.3, so 2480. Results beyond 65535 wrap in the 16-bit cast.
std::uint16_t ToScannerUnits(std::uint16_t v, std::int32_t unit) {
  if (unit == 0) return static_cast<std::uint16_t>(v * 3);  // v * 0.01 * 300, exact
  if (unit == 1) return static_cast<std::uint16_t>(static_cast<float>(v) * 0.1f / 2.54f * 300.0f);
  return v;
}

}  // namespace

bool PaperSize(int index, int* width, int* length) {
  if (index < 0 || index >= static_cast<int>(std::size(kPapers))) return false;
  *width = kPapers[index].width;
  *length = kPapers[index].length;
  return true;
}

bool PlaceScanWindow(const WindowRequest& request, ScanSettings* s) {
  int width = 0;
  int length = 0;
  // An index outside the table would leave the previous page's window, which is in 1/300 inch
  // by then: the page is refused instead.
  if (!PaperSize(request.sizeIndex, &width, &length)) return false;
  int x = 0;
  int y = 0;
  // The flatbed limits in hundredths of an inch, e.g. a maxWidth of 2550 gives 850.
  const double maxW = request.maxWidth * 100.0 / 300.0;
  const double maxL = request.maxLength * 100.0 / 300.0;
  // With x and y still 0, these only cap the paper at the flatbed's size.
  if (x + width > maxW) width = static_cast<int>(maxW) - x;
  if (y + length > maxL) length = static_cast<int>(maxL) - y;
  // Horizontal centring truncates, e.g. width 827 on 850 gives x = 11; a PDF job then moves 4
  // further.
  x = static_cast<int>((maxW - width) * 0.5);
  if (request.fileFormat == 0) x += 4;
  if (request.launchOrigin == 0 && request.sizeIndex == 2) {
    x += 6;
    y += 3;
    width -= 4;
    length -= 4;
  }
  // A paper larger than the shifts allow can go negative here, so each value is floored at 0
  // before the unsigned cast.
  s->X = static_cast<std::uint16_t>(std::max(x, 0));
  s->Y = static_cast<std::uint16_t>(std::max(y, 0));
  s->Width = static_cast<std::uint16_t>(std::max(width, 0));
  s->Length = static_cast<std::uint16_t>(std::max(length, 0));
  return true;
}

bool WindowLargeEnough(const ScanSettings& s) {
  // Both sides must reach 64 units and 150 units (0.5 of 300).
  if (s.Width < 64 || s.Length < 64) return false;
  return s.Width / 300.0 >= 0.5 && s.Length / 300.0 >= 0.5;
}

std::uint8_t ModeOfImageType(int imageType) {
  switch (imageType) {
    case 1:
      return 2;
    case 2:
      return 3;
    default:
      return 0;
  }
}

void CopyStyleLevels(int style, std::uint8_t* highlight, std::uint8_t* shadow) {
  switch (style) {
    case 0:
      *highlight = 140, *shadow = 40;
      return;
    case 1:
      *highlight = 180, *shadow = 0;
      return;
    case 2:
      *highlight = 160, *shadow = 20;
      return;
    default:
      *highlight = 250, *shadow = 0;
      return;
  }
}

int WidthAlignment(const ScannerAbilityEx& a, const ScanSettings& s) {
  int value = 1;
  switch (s.Mode) {
    case 0:
      // Line art takes byte 111, halftone byte 112; byte 108 stands in for either when it is 0.
      if (s.HalftoneFlag)
        value = a.AltBinaryAlign ? a.AltBinaryAlign : a.LineartAlign;
      else
        value = a.HalftoneAlign ? a.HalftoneAlign : a.LineartAlign;
      break;
    case 2:
      value = a.GrayAlign;
      break;
    case 3:
      value = a.ColorAlign;
      break;
    default:
      break;
  }
  // An alignment of 0 or below becomes 1, so the divisions in PlanScan never divide by zero.
  return value > 0 ? value : 1;
}

ScanPlan PlanScan(const ScannerAbilityEx& ability, ScanSettings* s) {
  ScanPlan plan;
  plan.alignment = WidthAlignment(ability, *s);
  s->X = ToScannerUnits(s->X, s->Unit);
  s->Y = ToScannerUnits(s->Y, s->Unit);
  s->Width = ToScannerUnits(s->Width, s->Unit);
  s->Length = ToScannerUnits(s->Length, s->Unit);
  // X is rounded down to the alignment capped at 4, e.g. alignment 8 turns X 1237 into 1236.
  const int xAlign = std::min(plan.alignment, 4);
  s->X = static_cast<std::uint16_t>(s->X / xAlign * xAlign);
  // Window width at the scan resolution, aligned down, e.g. 2481 at 200 dpi gives 1654, then 1648
  // with alignment 8.
  int pixels = s->Width * s->Resolution / 300;
  pixels = pixels / plan.alignment * plan.alignment;
  if (s->Mode == 0 || s->Mode > 3) pixels -= pixels % 8;  // a line-art line is whole bytes
  plan.pixels = pixels;
  plan.lines = s->Length * s->Resolution / 300;
  switch (s->Mode) {
    case 2:
      plan.scanMode = 2;
      plan.bitsPerPixel = 8;
      plan.lineBytes = pixels;
      // Bitmap rows are cut down to a multiple of 4 bytes, e.g. 1650 grey bytes give 1648.
      plan.rowBytes = plan.lineBytes / 4 * 4;
      plan.bitmapWidth = plan.rowBytes;
      break;
    case 3:
      plan.scanMode = 4;
      plan.bitsPerPixel = 24;
      plan.lineBytes = pixels * 3;
      plan.rowBytes = plan.lineBytes / 4 * 4;
      plan.bitmapWidth = plan.rowBytes / 3;
      break;
    default:
      plan.scanMode = 0;
      plan.bitsPerPixel = 1;
      plan.lineBytes = pixels / 8;
      plan.rowBytes = plan.lineBytes;
      plan.bitmapWidth = plan.rowBytes * 8;
      break;
  }
  return plan;
}

int StripLines(int lineBytes, bool ntFamily) {
  if (lineBytes <= 0) return 2;
  // A 4962-byte line gives 211 lines per strip on NT-family systems.
  const int lines = (ntFamily ? 1048576 : 65535) / lineBytes;
  return std::max(lines, 2);
}

ScanParameter FillScanRequest(const ScanSettings& s, const ScanPlan& plan, bool feeder) {
  ScanParameter p;
  std::memset(&p, 0, sizeof p);
  // The request starts 8 units before the window, floored at 0.
  p.XStart = static_cast<WORD>(s.X > 8 ? s.X - 8 : 0);
  p.YStart = static_cast<WORD>(s.Y > 8 ? s.Y - 8 : 0);
  p.Width = s.Width;
  p.Length = s.Length;
  p.PixelNum = static_cast<WORD>(plan.pixels);
  p.LineNum = static_cast<WORD>(plan.lines);
  p.ScanMode = plan.scanMode;
  p.Source = feeder ? 1 : 0;
  p.BitsPerPixel = static_cast<BYTE>(plan.bitsPerPixel);
  p.Highlight = 255;
  p.Shadow = 0;
  p.ColorFilter = 2;
  p.Invert = s.Invert;
  p.Flags = 0x9000;
  // Bit 15 takes the exposures from the request: send the neutral 100 rather than none.
  p.RExposure = 100;
  p.GExposure = 100;
  p.BExposure = 100;
  p.XRes = s.Resolution;
  p.YRes = s.Resolution;
  return p;
}

std::array<std::uint8_t, 256> BuildToneTable(ScanSettings* s) {
  const int c = s->Contrast;
  const int b = s->Brightness;
  const int h = s->Highlight;
  const int sh = s->Shadow;
  int lo = 0;
  int hi = 0;
  int comp[256] = {};
  // Positive contrast pulls both ends in by k, e.g. highlight 250, shadow 0 and contrast 51 give k
  // 50, so inputs 50 to 200 stretch over 0 to 255.
  if (c >= 0) {
    const int k = (h - sh) * c / 255;
    lo = sh + k;
    hi = (255 - h) + k;
  } else {
    lo = sh;
    hi = 255 - h;
    // Negative contrast squeezes the output instead, e.g. contrast -50 maps 0..255 onto 50..205
    // after the stretch.
    for (int i = 0; i < 256; ++i) comp[i] = (2 * c + 255) * i / 255 - c;
  }
  const int d = 255 - lo - hi;
  const int l = std::max(lo, 0);
  // A negative hi leaves no upper clip: u of 256 is past every input.
  const int u = hi >= 0 ? 255 - hi : 256;
  int table[256];
  for (int i = 0; i < 256; ++i) {
    if (i < l) {
      table[i] = 0;
    } else if (i < u) {
      // Highlight at the shadow's level leaves no range to stretch: a step at that level.
      table[i] = d > 0 ? (i - l) * 255 / d - std::min(lo, 0) : 255;
    } else {
      table[i] = 255;
    }
    table[i] &= 0xFF;
  }
  if (c < 0)
    for (int& t : table) t = comp[t] & 0xFF;
  if (b != 0)
    for (int& t : table) t = std::clamp(t + b, 0, 255);
  // Line art keeps exponent 1; other modes use 0.5, e.g. 64 becomes 128.
  s->Gamma = s->Mode == 0 ? 100 : 200;
  const double e = 100.0 / s->Gamma;
  std::array<std::uint8_t, 256> out{};
  for (int i = 0; i < 256; ++i)
    out[i] =
        static_cast<std::uint8_t>(static_cast<int>(std::pow(table[i] / 255.0, e) * 255.0 + 0.5));
  return out;
}

}  // namespace mervo
