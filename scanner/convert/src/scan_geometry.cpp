/*
 * Turns a caller's request block into a ScanGeometry: the device's scan resolution, pixel and line
 * counts padded to the device alignment, and the byte widths of device and caller lines.
 * ComputeScanGeometry fills the geometry and then checks it with IsDeliverable, the same test
 * LineDelivery::BeginScan applies, so a window rejected here is never delivered. On error the
 * geometry is still written out with the fields set so far.
 */
#include "scanconv/scan_geometry.h"

#include "scanconv/image_ring.h"

namespace scanconv {

// The feeder gives 300 only for grey-or-lower requests above 150 dpi on a paired product,
// otherwise 150; the flatbed rounds up to the next of 150, 200, 300 and 600, so 250 dpi scans at
// 300.
WORD ChooseScanResolution(WORD xRes, BYTE source, BYTE scanMode, bool pairedProduct) {
  if (source == kSourceFeeder) {
    return (xRes > 150 && scanMode <= kModeGrey && pairedProduct) ? 300 : 150;
  }
  if (xRes > 300) return 600;
  if (xRes > 200) return 300;
  if (xRes > 150) return 200;
  return 150;
}

bool IsDeliverable(const ScanGeometry& g) {
  if (g.xRes == 0 || g.yRes == 0 || g.scanResolution == 0) return false;
  if (g.scanBits == 0 || g.scanBits % 8 != 0) return false;
  if (g.scanPixels == 0 || g.scanLines == 0 || g.pixelNum == 0 || g.lineNum == 0) return false;
  if (g.TruncatePixel >= g.scanPixels) return false;
  if (g.deviceLineBytes != DWORD{g.scanPixels} * g.scanBits / 8) return false;
  if (g.callerPixelBytes != DWORD{g.pixelNum} * g.scanBits / 8) return false;
  if (g.callerLineBytes != DWORD{g.pixelNum} * g.requestBits / 8) return false;
  // The 1-bit conversions write into the block of resampled lines, so a caller line must not be
  // wider than one of them.
  if (g.callerLineBytes == 0 || g.callerLineBytes > g.callerPixelBytes) return false;
  return ImageRing::SlotCountFor(g.deviceLineBytes) != 0;
}

BYTE ComputeScanGeometry(const BYTE* request, const ScanAlignment& alignment, bool pairedProduct,
                         ScanGeometry* out) {
  ScanGeometry g{};
  g.width = RequestWord(request, req::kWidth);
  g.length = RequestWord(request, req::kLength);
  g.pixelNum = RequestWord(request, req::kPixelNum);
  g.lineNum = RequestWord(request, req::kLineNum);
  g.xRes = RequestWord(request, req::kXRes);
  g.yRes = RequestWord(request, req::kYRes);
  g.flags = RequestWord(request, req::kFlags);
  g.requestMode = request[req::kScanMode];
  g.requestBits = request[req::kBitsPerPixel];
  g.halftone = request[req::kHalftone];
  g.source = request[req::kSource];

  // Line art and halftone are scanned as 8-bit grey.
  if (g.requestMode < kModeGrey) {
    g.scanMode = kModeGrey;
    g.scanBits = 8;
  } else {
    g.scanMode = g.requestMode;
    g.scanBits = g.requestBits;
  }
  *out = g;
  if (g.xRes == 0 || g.yRes == 0 || g.scanMode > kModeColour) return kErrorInvalidWindow;

  g.scanResolution = ChooseScanResolution(g.xRes, g.source, g.scanMode, pairedProduct);
  const DWORD res = g.scanResolution;
  // With the flag, width is scaled by res / 300: a width of 2002 at 150 dpi gives 1001 pixels.
  DWORD pixels = (g.flags & kFlagWidthFromWidth) ? DWORD{g.width} * res / 300
                                                 : DWORD{g.pixelNum} * res / g.xRes;
  const DWORD lines = DWORD{g.lineNum} * res / g.yRes;

  const BYTE align = g.scanMode == kModeGrey ? alignment.grey : alignment.colour;
  if (align == 0 || align > 127) {
    *out = g;
    return kErrorInvalidWindow;
  }
  DWORD truncate = 0;
  // The width is padded up to a multiple of the alignment: 1001 pixels with an alignment of 8
  // leave 1, so 7 are added to make 1008, and the delivery crops them off again.
  if (pixels % align != 0) {
    truncate = align - pixels % align;
    pixels += truncate;
  }
  // Counts that do not fit the geometry's 16-bit fields would give a window that no longer
  // matches the request: they are kept as 0, which nothing delivers.
  const bool fits = pixels <= 0xFFFF && lines <= 0xFFFF;
  g.TruncatePixel = static_cast<WORD>(truncate);
  g.scanPixels = static_cast<WORD>(pixels <= 0xFFFF ? pixels : 0);
  g.scanLines = static_cast<WORD>(lines <= 0xFFFF ? lines : 0);
  g.callerLineBytes = DWORD{g.pixelNum} * g.requestBits / 8;
  g.callerPixelBytes = DWORD{g.pixelNum} * g.scanBits / 8;
  g.deviceLineBytes = static_cast<DWORD>(ULONGLONG{g.scanPixels} * g.scanBits / 8);
  *out = g;
  return fits && IsDeliverable(g) ? 0 : kErrorInvalidWindow;
}

}  // namespace scanconv
