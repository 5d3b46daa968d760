// Scan geometry: what the device really scans for a caller's scan request, and the line sizes
// that the ring of image blocks and the line delivery work with.
#pragma once

#include "platform/byte_order.h"
#include "win/types.h"

namespace scanconv {

// Size of the caller's scan request block.
inline constexpr DWORD kScanParameterSize = 69;

// Byte error codes of a request the engine refuses here.
inline constexpr BYTE kErrorInvalidWindow = 117;  // a scan window that cannot be built
inline constexpr BYTE kErrorNoMemory = 127;       // a memory allocation failed

// Request offsets read by the engine (16-bit numbers little-endian).
namespace req {
inline constexpr DWORD kXStart = 0;
inline constexpr DWORD kYStart = 2;
inline constexpr DWORD kWidth = 4;
inline constexpr DWORD kLength = 6;
inline constexpr DWORD kPixelNum = 8;
inline constexpr DWORD kLineNum = 10;
inline constexpr DWORD kScanMode = 12;
inline constexpr DWORD kSource = 13;
inline constexpr DWORD kBitsPerPixel = 14;
inline constexpr DWORD kHalftone = 18;
inline constexpr DWORD kFlags = 24;
inline constexpr DWORD kXRes = 32;
inline constexpr DWORD kYRes = 34;
}  // namespace req

// Request scan modes.
inline constexpr BYTE kModeLineArt = 0;
inline constexpr BYTE kModeHalftone = 1;
inline constexpr BYTE kModeGrey = 2;
inline constexpr BYTE kModeColour = 4;

// Sources.
inline constexpr BYTE kSourceFlatbed = 0;
inline constexpr BYTE kSourceFeeder = 1;

// Flag bit 14 of the request: the pixel count comes from `Width`.
inline constexpr WORD kFlagWidthFromWidth = 0x4000;

// The device's pixel alignments of a scan line (INQUIRY bytes 55 and 54).
struct ScanAlignment {
  BYTE grey = 1;    // scan mode 2
  BYTE colour = 1;  // scan modes 3 and 4
};

// What one scan request turns into. Kept by the scanner object from `SetScanParameter` on and
// handed to the line delivery when the scan starts.
struct ScanGeometry {
  // Fields of the request.
  WORD width = 0;
  WORD length = 0;
  WORD pixelNum = 0;
  WORD lineNum = 0;
  WORD xRes = 0;
  WORD yRes = 0;
  WORD flags = 0;
  BYTE requestMode = 0;  // the caller's `ScanMode`
  BYTE requestBits = 0;  // the caller's `BitsPerPixel`
  BYTE halftone = 0;     // halftone pattern: 0 or 1 ordered dither, 2 and above diffusion
  BYTE source = 0;

  // What the device scans.
  BYTE scanMode = 0;        // line art and halftone are scanned as grey
  BYTE scanBits = 0;        // bits per scanned pixel
  WORD scanResolution = 0;  // dpi, the same in both directions
  WORD scanPixels = 0;      // after alignment
  WORD scanLines = 0;
  WORD TruncatePixel = 0;  // pixels added by the alignment, cut off every delivered line

  DWORD callerLineBytes = 0;   // `PixelNum` x `BitsPerPixel` / 8
  DWORD callerPixelBytes = 0;  // `PixelNum` x scan bits / 8
  DWORD deviceLineBytes = 0;   // scan pixels x scan bits / 8
};

// Little-endian 16-bit field of a request.
inline WORD RequestWord(const BYTE* request, DWORD offset) {
  return platform::LoadLe16(request + offset);
}

// Scan resolution for a request: 150, 200, 300 or 600 dpi. `pairedProduct` is true on the two
// paired products of the general class, which scan grey and 1-bit feeder pages above 150 dpi at
// 300 dpi.
WORD ChooseScanResolution(WORD xRes, BYTE source, BYTE scanMode, bool pairedProduct);

// Fills `out` from a `kScanParameterSize`-byte request. Answers 0, or `kErrorInvalidWindow` for a
// request whose window cannot be built: a zero resolution, a scan mode above 4, an alignment of 0
// or above 127, a scan depth that is not whole bytes, pixel or line counts that are 0 or do not
// fit 16 bits, a caller line below one byte or wider than its pixels at the scan depth, or a
// device line too long for one block of the ring. `out` is written in every case.
BYTE ComputeScanGeometry(const BYTE* request, const ScanAlignment& alignment, bool pairedProduct,
                         ScanGeometry* out);

// The same checks on a geometry built elsewhere: true when lines can be delivered for it.
bool IsDeliverable(const ScanGeometry& g);

}  // namespace scanconv
