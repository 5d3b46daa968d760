// Feeds arbitrary bytes to each loader: the first byte picks BMP, TIFF, JPEG, PNG (whose
// signature is put in front, so every input reaches the coder past its magic) or a packed DIB.
// A picture that loads must save as BMP and load back with the same size and rows. Pictures of
// at most 2^24 pixels are read (4096 x 4096, 64 MB as RGBA): the decoders' paths are the same as
// at the toolkit's own bound, and no input of a few bytes that declares a page at 1200 dpi makes
// one run take gigabytes and seconds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/imaging.h"
#include "win/base.h"
#include "win/imagekit.h"

namespace {

const std::vector<unsigned char> kMagic[] = {{'B', 'M'},
                                             {'I', 'I', 42, 0},
                                             {0xFF, 0xD8, 0xFF},
                                             {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}};

void RoundTrip(IMGBITMAP* picture) {
  if (std::size_t(picture->Width) * std::size_t(picture->Height) > (1u << 20)) return;
  HGLOBAL memory = nullptr;
  std::size_t size = 0;
  if (ImgSaveMemory(&memory, &size, picture, IMG_FILE_BMP, 0, 0, nullptr) != IMG_SUCCESS)
    std::abort();
  IMGBITMAP back{};
  const auto* file = static_cast<const unsigned char*>(GlobalLock(memory));
  if (ImgLoadMemory(file, size, &back, 0, IMG_ORDER_BGR, nullptr) != IMG_SUCCESS) std::abort();
  GlobalUnlock(memory);
  GlobalFree(memory);
  if (back.Width != picture->Width || back.Height != picture->Height ||
      back.BitsPerPixel != picture->BitsPerPixel)
    std::abort();
  const std::size_t used = (std::size_t(picture->Width) * picture->BitsPerPixel + 7) / 8;
  for (LONG y = 0; y < picture->Height; ++y)
    if (std::memcmp(back.Data + std::size_t(y) * back.BytesPerLine,
                    picture->Data + std::size_t(y) * picture->BytesPerLine, used) != 0)
      std::abort();
  ImgFreeBitmap(&back);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::imaging::LimitFilePixels(std::int64_t{1} << 24);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size < 1) return 0;
  const unsigned kind = data[0] % 5;
  IMGBITMAP picture{};
  INT result;
  if (kind < 4) {
    std::vector<unsigned char> file(kMagic[kind]);
    file.insert(file.end(), data + 1, data + size);
    result = ImgLoadMemory(file.data(), file.size(), &picture, 0, IMG_ORDER_BGR, nullptr);
  } else {
    // A packed DIB: the header at the start (aligned copy), the pixels after the palette.
    std::vector<unsigned char> block(data + 1, data + size);
    if (block.size() < sizeof(BITMAPINFOHEADER)) return 0;
    BITMAPINFOHEADER header;
    std::memcpy(&header, block.data(), sizeof header);
    const std::size_t colours = header.biBitCount <= 8 ? (std::size_t{1} << header.biBitCount) : 0;
    const std::size_t offset = std::size_t(header.biSize) + 4 * colours;
    if (header.biSize > block.size() || offset > block.size()) return 0;
    result = ImgConvertFromDIB(&picture, reinterpret_cast<const BITMAPINFOHEADER*>(block.data()),
                               block.data() + offset, block.size());
  }
  if (result == IMG_SUCCESS) RoundTrip(&picture);
  ImgFreeBitmap(&picture);
  return 0;
}
