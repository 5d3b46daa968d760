// The soft path pastes a BMP file that another program wrote: fuzz the paste step with
// any file, page size, band place and placement.
#include <cstdint>
#include <cstring>
#include <vector>

#include "render/watermark.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const LONG pageW = 1 + data[0] * 4, pageH = 1 + data[1] * 4;
  const LONG bandLeft = data[2] * 3, bandTop = data[3] * 3;
  const LONG bandW = 1 + data[4] * 2, bandH = 1 + data[5];
  const int placement = data[6] % 9;
  const LONG stride = (bandW + 31) / 32 * 4;
  std::vector<BYTE> band(static_cast<size_t>(stride) * bandH, 0xFF);
  ApplyWaterMarkFromMemory(data + 7, size - 7, band.data(), pageW, pageH, bandLeft, bandTop, bandW,
                           bandH, stride, placement);
  return 0;
}
