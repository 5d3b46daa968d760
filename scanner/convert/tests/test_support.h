// Helpers of the conversion tests: requests, pages of device lines and block sources.
#pragma once

#include <array>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "scanconv/image_ring.h"
#include "scanconv/line_delivery.h"
#include "scanconv/scan_geometry.h"
#include "platform/byte_order.h"

namespace scanconv::test {

struct Request {
  WORD width = 0;
  WORD length = 0;
  WORD pixelNum = 0;
  WORD lineNum = 0;
  BYTE mode = kModeGrey;
  BYTE source = kSourceFlatbed;
  BYTE bits = 8;
  BYTE halftone = 0;
  WORD flags = 0;
  WORD xRes = 300;
  WORD yRes = 300;
};

inline std::array<BYTE, kScanParameterSize> Encode(const Request& r) {
  std::array<BYTE, kScanParameterSize> b{};
  platform::StoreLe16(b.data() + req::kWidth, r.width);
  platform::StoreLe16(b.data() + req::kLength, r.length);
  platform::StoreLe16(b.data() + req::kPixelNum, r.pixelNum);
  platform::StoreLe16(b.data() + req::kLineNum, r.lineNum);
  b[req::kScanMode] = r.mode;
  b[req::kSource] = r.source;
  b[req::kBitsPerPixel] = r.bits;
  b[req::kHalftone] = r.halftone;
  platform::StoreLe16(b.data() + req::kFlags, r.flags);
  platform::StoreLe16(b.data() + req::kXRes, r.xRes);
  platform::StoreLe16(b.data() + req::kYRes, r.yRes);
  return b;
}

// Geometry of a request on a device with the given alignments; fails the test when refused.
inline ScanGeometry GeometryFor(const Request& r, ScanAlignment a = {1, 1}, bool paired = false) {
  ScanGeometry g;
  const auto bytes = Encode(r);
  const BYTE err = ComputeScanGeometry(bytes.data(), a, paired, &g);
  EXPECT_EQ(err, 0) << "request refused";
  return g;
}

// A deterministic byte for line y, byte i of the cropped page (each line distinct).
inline BYTE PageByte(DWORD y, DWORD i, DWORD seed = 1) {
  DWORD h = (y + 1) * 0x9E3779B1u ^ (i + seed) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return static_cast<BYTE>(h);
}

// A page as the device sends it: `lines` device lines built from the cropped page lines,
// with the alignment surplus (filled with 0xEE) at the end on the flatbed, at the start from
// other sources.
struct Page {
  DWORD deviceLine = 0;
  DWORD croppedLine = 0;
  std::vector<BYTE> cropped;  // lines x croppedLine
  std::vector<BYTE> device;   // lines x deviceLine
  DWORD lines = 0;
};

template <class Fill>
Page MakePage(const ScanGeometry& g, DWORD lines, Fill fill) {
  Page p;
  p.lines = lines;
  p.deviceLine = g.deviceLineBytes;
  const DWORD cut = DWORD{g.scanBits} * g.TruncatePixel / 8;
  p.croppedLine = p.deviceLine - cut;
  p.cropped.resize(SIZE_T{lines} * p.croppedLine);
  p.device.assign(SIZE_T{lines} * p.deviceLine, 0xEE);
  const DWORD skip = g.source == kSourceFlatbed ? 0 : cut;
  for (DWORD y = 0; y < lines; ++y) {
    for (DWORD i = 0; i < p.croppedLine; ++i) {
      const BYTE v = fill(y, i);
      p.cropped[SIZE_T{y} * p.croppedLine + i] = v;
      p.device[SIZE_T{y} * p.deviceLine + skip + i] = v;
    }
  }
  return p;
}

// Hands out a page's device lines in blocks of 50, as `GetOriginalData` does; 0 at the end or
// after `failAfter` blocks.
class PageSource : public BlockSource {
 public:
  explicit PageSource(const Page& page, DWORD failAfter = 0xFFFFFFFF)
      : page_(page), failAfter_(failAfter) {}
  DWORD GetOriginalData(BYTE* buffer) override {
    ++calls;
    if (blocks_ >= failAfter_ || next_ >= page_.lines) return 0;
    DWORD n = page_.lines - next_;
    if (n > ImageRing::kLinesPerBlock) n = ImageRing::kLinesPerBlock;
    std::memcpy(buffer, page_.device.data() + SIZE_T{next_} * page_.deviceLine,
                SIZE_T{n} * page_.deviceLine);
    next_ += n;
    ++blocks_;
    return n;
  }
  DWORD calls = 0;

 private:
  const Page& page_;
  DWORD failAfter_;
  DWORD next_ = 0;
  DWORD blocks_ = 0;
};

// Reads a whole page of `lines` caller lines in strips of `strip` lines.
inline std::vector<BYTE> ReadPage(LineDelivery& d, BlockSource& src, DWORD lines, DWORD strip) {
  const DWORD line = d.Geometry().callerLineBytes;
  std::vector<BYTE> out(SIZE_T{lines} * line);
  for (DWORD y = 0; y < lines; y += strip) {
    const DWORD n = lines - y < strip ? lines - y : strip;
    const ReadResult r = d.ReadScan(out.data() + SIZE_T{y} * line, n * line, src);
    EXPECT_EQ(r, ReadResult::kDelivered) << "at line " << y;
    if (r != ReadResult::kDelivered) break;
  }
  return out;
}

}  // namespace scanconv::test
