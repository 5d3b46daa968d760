#include "scanconv/line_delivery.h"

#include <cstring>
#include <new>

namespace scanconv {

namespace {

bool Grow(std::vector<BYTE>& v, SIZE_T n) {
  if (v.size() >= n) return true;
  try {
    v.resize(n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace

bool LineDelivery::BeginScan(const ScanGeometry& geometry) {
  EndScan();
  if (!IsDeliverable(geometry)) return false;
  g_ = geometry;
  srcPixels_ = DWORD{g_.scanPixels} - g_.TruncatePixel;
  hr_ = static_cast<double>(g_.pixelNum) / static_cast<double>(srcPixels_);
  vr_ = static_cast<double>(g_.lineNum) / static_cast<double>(g_.scanLines);
  // Lines are rescaled when either count differs: with different horizontal and vertical
  // resolutions the pixel counts can match while the line counts do not.
  resample_ = g_.pixelNum != srcPixels_ || g_.lineNum != g_.scanLines;
  active_ = true;
  return true;
}

void LineDelivery::EndScan() {
  active_ = false;
  std::vector<BYTE>().swap(work_);
  std::vector<BYTE>().swap(resampled_);
  next_ = nullptr;
  dwLinesLeftInDriverBuffer = 0;
  linesConverted_ = 0;
  resampler_.Reset();
  diffuser_.Reset();
}

ReadResult LineDelivery::ReadScan(BYTE* buffer, DWORD byteCount, BlockSource& source) {
  if (buffer == nullptr) {
    // The lines still in the work buffer go with it.
    std::vector<BYTE>().swap(work_);
    std::vector<BYTE>().swap(resampled_);
    next_ = nullptr;
    dwLinesLeftInDriverBuffer = 0;
    return ReadResult::kFreed;
  }
  if (!active_) return ReadResult::kNoScan;
  if (!Grow(work_, SIZE_T{ImageRing::kLinesPerBlock} * g_.deviceLineBytes)) {
    return ReadResult::kNoMemory;
  }
  const DWORD line = g_.callerLineBytes;
  DWORD wanted = byteCount / line;
  if (wanted == 0) return ReadResult::kShortBuffer;

  while (wanted != 0) {
    if (dwLinesLeftInDriverBuffer != 0) {
      const DWORD n = dwLinesLeftInDriverBuffer < wanted ? dwLinesLeftInDriverBuffer : wanted;
      const SIZE_T bytes = SIZE_T{n} * line;
      std::memcpy(buffer, next_, bytes);
      buffer += bytes;
      next_ += bytes;
      dwLinesLeftInDriverBuffer -= n;
      wanted -= n;
      continue;
    }
    const DWORD lines = source.GetOriginalData(work_.data());
    if (lines == 0 || lines > ImageRing::kLinesPerBlock) return ReadResult::kNoData;
    if (!ConvertBlock(lines)) return ReadResult::kNoMemory;
  }
  return ReadResult::kDelivered;
}

bool LineDelivery::ConvertBlock(DWORD lines) {
  BYTE* block = work_.data();
  const DWORD deviceLine = g_.deviceLineBytes;

  // Crop the alignment surplus: from the end of each line on the flatbed, from its start for
  // every other source (the feeder's lines are mirrored).
  DWORD srcLine = deviceLine;
  if (g_.TruncatePixel != 0) {
    const DWORD cut = DWORD{g_.scanBits} * g_.TruncatePixel / 8;
    srcLine = deviceLine - cut;
    const DWORD skip = g_.source == kSourceFlatbed ? 0 : cut;
    for (DWORD i = 0; i < lines; ++i) {
      std::memmove(block + SIZE_T{i} * srcLine, block + SIZE_T{i} * deviceLine + skip, srcLine);
    }
  }

  DWORD count = lines;
  if (resample_) {
    count = resampler_.OutputCount(lines, vr_);
    if (!Grow(resampled_, SIZE_T{count} * g_.callerPixelBytes)) return false;
    // A history that cannot be had gives no lines; the read fails rather than hand out a block
    // of the wrong size.
    const DWORD made = resampler_.ResampleLines(block, srcPixels_, lines, resampled_.data(),
                                                g_.pixelNum, hr_, vr_, g_.scanBits);
    if (made != count) return false;
    block = resampled_.data();
  }

  if (count != 0 && g_.requestMode <= kModeHalftone) {
    const DWORD pixels = g_.pixelNum;
    if (g_.requestMode == kModeLineArt) {
      ThresholdLineart(block, g_.callerLineBytes, kLineartThreshold, pixels, count);
    } else if (g_.halftone <= 1) {
      DitherLines(block, g_.callerLineBytes, linesConverted_, pixels, count);
    } else if (!diffuser_.DiffuseLines(block, g_.callerLineBytes, linesConverted_, pixels, count)) {
      return false;
    }
  }
  linesConverted_ += count;
  next_ = block;
  dwLinesLeftInDriverBuffer = count;
  return true;
}

}  // namespace scanconv
