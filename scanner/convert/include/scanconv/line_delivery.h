// Line delivery: turns the blocks of device lines that the scan worker puts into the ring into
// the lines `ReadScan` hands the caller: cropped to the requested width, rescaled to the
// requested pixel and line counts, and thresholded, dithered or diffused for 1-bit requests.
//
// How a scan job uses it: `StartScan` resets the ring and begins the delivery with the geometry
// of the last `SetScanParameter` (a refused geometry fails the start); the worker creates the
// ring, fills free slots (`ProducerBuffer`, `Publish`) and destroys it at its end;
// `GetOriginalData` waits for `ConsumerLines` and takes the slot whole with `Take`; `ReadScan`
// succeeds when this class answers `kDelivered`; `StopScan` ends the delivery.
#pragma once

#include <vector>

#include "scanconv/image_ring.h"
#include "scanconv/line_convert.h"
#include "scanconv/scan_geometry.h"
#include "win/types.h"

namespace scanconv {

// Where the delivery takes its blocks from: the scanner's `GetOriginalData`, which waits for the
// next slot of the ring and copies it whole.
class BlockSource {
 public:
  virtual ~BlockSource() = default;
  // Copies the next block (at most `ImageRing::kLinesPerBlock` device lines) into `buffer` and
  // answers its line count; 0 for an error or a time-out.
  virtual DWORD GetOriginalData(BYTE* buffer) = 0;
};

enum class ReadResult {
  kDelivered,    // every whole line asked for was written
  kNoScan,       // no scan was begun, or it has ended
  kFreed,        // a null buffer: the work buffer was freed
  kShortBuffer,  // the byte count is below one line; nothing was taken
  kNoData,       // no block came (error or time-out); lines copied in this call stay written
  kNoMemory,     // a buffer of the delivery could not be had
};

class LineDelivery {
 public:
  // Start of a scan: takes the geometry and clears the line counts and the conversion state.
  // False (and no scan) for a geometry whose lines cannot be delivered.
  bool BeginScan(const ScanGeometry& geometry);
  // End of a scan: frees every buffer; `ReadScan` is refused until the next `BeginScan`.
  void EndScan();
  bool ScanActive() const { return active_; }

  // Fills `buffer` with `byteCount` / caller line size whole lines. A null buffer frees the work
  // buffer (and the lines still in it).
  ReadResult ReadScan(BYTE* buffer, DWORD byteCount, BlockSource& source);

  DWORD LinesLeftInDriverBuffer() const { return dwLinesLeftInDriverBuffer; }
  DWORD LinesConverted() const { return linesConverted_; }
  const ScanGeometry& Geometry() const { return g_; }

 private:
  bool ConvertBlock(DWORD lines);

  ScanGeometry g_{};
  bool active_ = false;
  bool resample_ = false;
  DWORD srcPixels_ = 0;  // scan pixels - `TruncatePixel`
  double hr_ = 1.0;      // horizontal ratio
  double vr_ = 1.0;      // vertical ratio

  std::vector<BYTE> work_;       // one block of device lines
  std::vector<BYTE> resampled_;  // the block after rescaling
  const BYTE* next_ = nullptr;   // next line to hand out
  DWORD dwLinesLeftInDriverBuffer = 0;
  DWORD linesConverted_ = 0;

  LineResampler resampler_;
  ErrorDiffuser diffuser_;
};

}  // namespace scanconv
