// The watermark's halftone (see flash/halftone.h).
#include "flash/halftone.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "exact_io.h"
#include "platform/regular_file.h"
#include "platform/root.h"

namespace flash {

namespace {

// Source rows read, converted and resampled per pass; the raw and grey buffers hold this many
// rows.
constexpr int kBlockRows = 16;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Gives up ownership before closing, so the destructor never closes the descriptor a second
  // time; the result lets a failed close count as a failed write.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

BYTE PaletteGrey(const BmpPaletteEntry& e) {
  // Weighted luminance in integers; white (255, 255, 255) stays 255.
  return static_cast<BYTE>((30 * e.red + 53 * e.green + 17 * e.blue) / 100);
}

}  // namespace

std::array<std::array<BYTE, 16>, 16> HalftoneThresholds(int level, int levels) {
  // The threshold scale runs from 0.4 at level 1 to 1.0 at the top level; level 4 of 7 gives 3 *
  // 0.6 / 6 + 0.4 = 0.7. Lower thresholds set more pixels white.
  float s = levels > 1
                ? static_cast<float>(level - 1) * 0.6f / static_cast<float>(levels - 1) + 0.4f
                : 1.0f;
  s = std::min(s, 1.0f);
  std::array<std::array<BYTE, 16>, 16> t{};
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) {
      const float v = static_cast<float>(kWatermarkThreshold[r][c]) * s;
      t[r][c] = static_cast<BYTE>(std::clamp(static_cast<int>(v), 0, 255));
    }
  }
  return t;
}

bool ConvertLineToGray(const BYTE* row, int bitsPerPixel, LONG width,
                       const BmpPaletteEntry* palette, BYTE* grey) {
  switch (bitsPerPixel) {
    case 1:
      // Bits run from the most significant; a set bit is white, whatever the palette says.
      for (LONG x = 0; x < width; ++x) grey[x] = (row[x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
      return true;
    case 4:
      for (LONG x = 0; x < width; ++x) {
        const BYTE nibble = (x % 2 == 0) ? row[x / 2] >> 4 : row[x / 2] & 0x0F;
        grey[x] = PaletteGrey(palette[nibble]);
      }
      return true;
    case 8:
      // An 8-bit index is taken as its grey value; the palette is not consulted.
      std::memcpy(grey, row, static_cast<std::size_t>(width));
      return true;
    case 24:
      for (LONG x = 0; x < width; ++x) {
        const BYTE* p = row + 3 * x;
        // Pixels are stored blue, green, red, so p[2] gets the red weight; pure red gives 30 * 255
        // / 100 = 76.
        grey[x] = static_cast<BYTE>((17 * p[0] + 53 * p[1] + 30 * p[2]) / 100);
      }
      return true;
    default:
      return false;
  }
}

BandResampler::BandResampler(LONG sourceWidth, LONG sourceHeight, LONG targetWidth,
                             LONG targetHeight)
    : sw_(sourceWidth), sh_(sourceHeight), tw_(targetWidth), th_(targetHeight) {
  x0_.resize(static_cast<std::size_t>(tw_));
  x1_.resize(static_cast<std::size_t>(tw_));
  fx_.resize(static_cast<std::size_t>(tw_));
  for (LONG x = 0; x < tw_; ++x) {
    // Maps each target column to a source column, centre-aligned and clamped to the picture. With
    // 4 source and 2 target columns, x = 0 maps to 0.5 (columns 0 and 1, weight 0.5) and x = 1
    // maps to 2.5 (columns 2 and 3).
    const float sx = std::clamp(
        (static_cast<float>(x) + 0.5f) * static_cast<float>(sw_) / static_cast<float>(tw_) - 0.5f,
        0.0f, static_cast<float>(sw_ - 1));
    x0_[x] = static_cast<LONG>(sx);
    x1_[x] = std::min(x0_[x] + 1, sw_ - 1);
    fx_[x] = sx - static_cast<float>(x0_[x]);
  }
}

void BandResampler::Emit(LONG y0, LONG y1, float fy, std::vector<BYTE>* out) {
  const BYTE* r0 = window_.data() + static_cast<std::size_t>(y0) * sw_;
  const BYTE* r1 = window_.data() + static_cast<std::size_t>(y1) * sw_;
  for (LONG x = 0; x < tw_; ++x) {
    const float top = r0[x0_[x]] + (r0[x1_[x]] - r0[x0_[x]]) * fx_[x];
    const float bottom = r1[x0_[x]] + (r1[x1_[x]] - r1[x0_[x]]) * fx_[x];
    // Bilinear blend, rounded by adding 0.5 and clamped to a byte.
    out->push_back(static_cast<BYTE>(std::clamp(top + (bottom - top) * fy + 0.5f, 0.0f, 255.0f)));
  }
}

void BandResampler::Feed(const BYTE* rows, LONG count, std::vector<BYTE>* out) {
  // The window: the last row of the previous block, then this block.
  const LONG base = fed_ - (previous_.empty() ? 0 : 1);
  window_.assign(previous_.begin(), previous_.end());
  window_.insert(window_.end(), rows, rows + static_cast<std::size_t>(count) * sw_);
  fed_ += count;
  // Emits target rows in order while both source rows they need have arrived; the row that breaks
  // the loop waits for the next block. Example: 32 source rows to 16 in blocks of 16. Target 7
  // uses rows 14 and 15, while target 8 needs row 17 and waits. The next window then starts at row
  // 15, so row 16 lands at index 1.
  while (next_ < th_) {
    const float sy = std::clamp(
        (static_cast<float>(next_) + 0.5f) * static_cast<float>(sh_) / static_cast<float>(th_) -
            0.5f,
        0.0f, static_cast<float>(sh_ - 1));
    const LONG y0 = static_cast<LONG>(sy);
    const LONG y1 = std::min(y0 + 1, sh_ - 1);
    if (y1 >= fed_) break;
    Emit(y0 - base, y1 - base, sy - static_cast<float>(y0), out);
    ++next_;
  }
  if (count > 0) {
    // Keeps the block's last row for the next window, since the next target row can need it as its
    // upper row.
    previous_.assign(rows + static_cast<std::size_t>(count - 1) * sw_,
                     rows + static_cast<std::size_t>(count) * sw_);
  }
}

int ConvertBmpToHalftone(const std::string& source, const std::string& target, LONG targetWidth,
                         LONG targetHeight, int resolution, int level, int levels) {
  constexpr int f = 1;  // output bits per source pixel at 600 dpi
  // Only 600 dpi is accepted, where each source pixel makes one output bit (f).
  if (source.empty() || target.empty() || resolution != 600) return kBmpBadArguments;
  if (targetWidth <= 0 || targetHeight <= 0 || levels < 1) return kBmpBadArguments;
  Fd in(platform::OpenRegularFile(platform::HostPath(source), O_RDONLY));
  if (in.get() < 0) return kBmpOpenFailed;
  BmpFileHeader file;
  BmpInfoHeader info;
  if (!ReadExact(in.get(), &file, sizeof file) || !ReadExact(in.get(), &info, sizeof info)) {
    return kBmpShortIo;
  }
  const int depth = info.bitCount;
  const LONG sw = info.width;
  const LONG sh = info.height;
  // Refuses anything but an uncompressed BM file of at least 16 x 16 pixels, of a supported depth,
  // whose computed stride holds a whole row.
  if (std::memcmp(file.type, "BM", 2) != 0 || info.size < sizeof(BmpInfoHeader) ||
      info.compression != 0 || sw < 16 || sh < 16 || BmpStride(depth, sw) == 0 ||
      BmpStride(depth, sw) < (static_cast<unsigned long long>(sw) * depth + 7) / 8) {
    return kBmpBadSource;
  }
  // 2. Scale, in single precision.
  const float sx = static_cast<float>(targetWidth) / static_cast<float>(sw) / f;
  const float sy = static_cast<float>(targetHeight) / static_cast<float>(sh) / f;
  // The products are truncated, so float rounding just below the exact value gives one less than
  // the target size.
  const LONG ow = static_cast<LONG>(static_cast<float>(sw) * sx);
  const LONG oh = static_cast<LONG>(static_cast<float>(sh) * sy);
  // Bounds the output before any buffer is sized from it.
  if (ow <= 0 || oh <= 0 || ow > 65535 * 8 || oh > 1 << 20) return kBmpBadArguments;

  // 3. Palette, just behind the information header; the rows start where the header says.
  const int entries = depth <= 8 ? 1 << depth : 0;
  // At least one entry, so the palette's data pointer stays usable for 24-bit sources, which have
  // none.
  std::vector<BmpPaletteEntry> palette(static_cast<std::size_t>(std::max(entries, 1)));
  const off_t paletteAt = static_cast<off_t>(sizeof file + info.size);
  // The pixel data must not start before the end of the palette.
  if (file.pixelOffset < paletteAt + entries * sizeof(BmpPaletteEntry)) return kBmpBadSource;
  if (::lseek(in.get(), paletteAt, SEEK_SET) != paletteAt ||
      !ReadExact(in.get(), palette.data(), entries * sizeof(BmpPaletteEntry)) ||
      ::lseek(in.get(), file.pixelOffset, SEEK_SET) != static_cast<off_t>(file.pixelOffset)) {
    return kBmpShortIo;
  }

  // 4. Thresholds; 5. the target, headers and palette first.
  const auto thresholds = HalftoneThresholds(level, levels);
  // Writes the headers and grey palette and sizes the file with zero (black) rows; the file is
  // then reopened without truncation and the rows are written over them.
  const int created = WriteBmpFile(target, 1, resolution, ow * f, oh * f, nullptr);
  if (created != kBmpOk) return created;
  Fd out(platform::OpenRegularFile(platform::HostPath(target), O_WRONLY | O_NOFOLLOW));
  if (out.get() < 0) return kBmpOpenFailed;
  const off_t pixels = 62;
  if (::lseek(out.get(), pixels, SEEK_SET) != pixels) return kBmpShortIo;
  const DWORD k = BmpStride(1, ow * f);
  const DWORD sourceStride = BmpStride(depth, sw);

  std::vector<BYTE> raw, grey, resampled, row(k);
  try {
    raw.resize(static_cast<std::size_t>(sourceStride) * kBlockRows);
    grey.resize(static_cast<std::size_t>(sw) * kBlockRows);
  } catch (const std::bad_alloc&) {
    return kBmpNoMemory;
  }
  // Resamples only when the size changes; otherwise the grey rows are thresholded directly.
  const bool resample = ow != sw || oh != sh;
  std::unique_ptr<BandResampler> resampler;
  if (resample) resampler = std::make_unique<BandResampler>(sw, sh, ow, oh);

  LONG written = 0;
  auto emitRow = [&](const BYTE* g) {
    // The 16 x 16 matrix tiles the page: its row is chosen by the output row number and its column
    // by x modulo 16.
    const auto& t = thresholds[written % 16];
    std::fill(row.begin(), row.end(), 0);
    BYTE acc = 0;
    int bits = 0;
    std::size_t at = 0;
    for (LONG x = 0; x < ow; ++x) {
      acc = static_cast<BYTE>(acc << f);
      // A pixel at least as bright as its threshold sets a white bit, filled from the most
      // significant bit.
      if (g[x] >= t[x % 16]) acc |= 0x01;
      if (++bits == 8) {
        row[at++] = acc;
        acc = 0;
        bits = 0;
      }
    }
    // A partial last byte is shifted to the left end; the row was cleared first, so the padding
    // bits stay zero.
    if (bits != 0 && acc != 0) row[at] = static_cast<BYTE>(acc << (8 - bits));
    ++written;
    return WriteExact(out.get(), row.data(), k);
  };

  // Stops when the source is used up or every output row is written, whichever comes first.
  for (LONG done = 0; done < sh && written < oh;) {
    const LONG n = std::min<LONG>(kBlockRows, sh - done);
    if (!ReadExact(in.get(), raw.data(), static_cast<std::size_t>(sourceStride) * n)) {
      return kBmpShortIo;
    }
    for (LONG i = 0; i < n; ++i) {
      ConvertLineToGray(raw.data() + static_cast<std::size_t>(i) * sourceStride, depth, sw,
                        palette.data(), grey.data() + static_cast<std::size_t>(i) * sw);
    }
    done += n;
    const BYTE* rows = grey.data();
    LONG count = n;
    if (resample) {
      resampled.clear();
      resampler->Feed(grey.data(), n, &resampled);
      rows = resampled.data();
      // The resampler gives however many target rows this block completed, possibly none.
      count = static_cast<LONG>(resampled.size() / static_cast<std::size_t>(ow));
    }
    for (LONG i = 0; i < count && written < oh; ++i) {
      if (!emitRow(rows + static_cast<std::size_t>(i) * (resample ? ow : sw))) return kBmpShortIo;
    }
  }
  // Rows the source did not give are white.
  std::fill(row.begin(), row.end(), 0xFF);
  for (; written < oh; ++written) {
    if (!WriteExact(out.get(), row.data(), k)) return kBmpShortIo;
  }
  if (!out.Close()) return kBmpShortIo;
  return kBmpOk;
}

}  // namespace flash
