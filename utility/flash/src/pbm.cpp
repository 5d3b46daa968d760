// Portable bitmaps (see flash/pbm.h).
#include "flash/pbm.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "exact_io.h"
#include "platform/regular_file.h"
#include "platform/root.h"

namespace flash {
namespace {

// Cursor walks a byte buffer by index. Peek and Get return -1 once the end is reached rather than
// reading past size_.
class Cursor {
 public:
  Cursor(const BYTE* data, std::size_t size) : data_(data), size_(size) {}
  bool AtEnd() const { return at_ >= size_; }
  int Peek() const { return AtEnd() ? -1 : data_[at_]; }
  int Get() { return AtEnd() ? -1 : data_[at_++]; }
  // Left reports the bytes after the current position. ReadPbm compares it against the needed size
  // before its bulk copies.
  std::size_t Left() const { return size_ - at_; }
  const BYTE* Here() const { return data_ + at_; }
  void Skip(std::size_t n) { at_ += n; }

  // ReadPbmInteger: skips every non-digit (after '#' the rest of the line), then reads one
  // unsigned decimal number; 0 at the end of the data. *overflow is set past 32 bits.
  unsigned long Integer(bool* overflow) {
    // Reset on every call, so Ended reflects only the most recent Integer call.
    ended_ = false;
    for (;;) {
      const int c = Peek();
      if (c < 0) {
        ended_ = true;
        return 0;
      }
      if (std::isdigit(c)) break;
      Get();
      if (c == '#') {
        // A comment runs to the end of its line, and the newline or carriage return is consumed
        // along with it.
        for (int d = Get(); d >= 0 && d != '\n' && d != '\r'; d = Get()) {
        }
      }
    }
    unsigned long long v = 0;
    // Digits go on being consumed after the cap is hit. A very long number is therefore read whole
    // and yields 4294967295 with *overflow set. The flag is never cleared here.
    while (std::isdigit(Peek())) {
      v = v * 10 + static_cast<unsigned>(Get() - '0');
      if (v > 0xFFFFFFFFull) {
        *overflow = true;
        v = 0xFFFFFFFFull;
      }
    }
    return static_cast<unsigned long>(v);
  }
  // Whether the last Integer met the end of the data before a digit.
  bool Ended() const { return ended_; }

 private:
  bool ended_ = false;
  const BYTE* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Counts bit positions up to the highest set bit: 255 gives 8, 256 gives 9, and 0 gives 0.
int SignificantBits(unsigned long v) {
  int bits = 0;
  for (; v != 0; v >>= 1) ++bits;
  return bits;
}

}  // namespace

bool ReadPbm(const BYTE* data, std::size_t size, PbmImage* image, std::string* error) {
  *image = PbmImage{};
  Cursor in(data, size);
  // White space and comment lines before the magic.
  for (;;) {
    const int c = in.Peek();
    if (c == '#') {
      for (int d = in.Get(); d >= 0 && d != '\n' && d != '\r'; d = in.Get()) {
      }
    } else if (c >= 0 && std::isspace(c)) {
      in.Get();
    } else {
      break;
    }
  }
  // After leading white space and comments, the next byte must be 'P'. An empty buffer fails here
  // because Get returns -1.
  if (in.Get() != 'P') {
    *error = "does not look like a PBM file";
    return false;
  }
  const int type = in.Get();
  // Only P1, P2, P4 and P5 are accepted. When the data ends right after 'P', the message shows '?'
  // as the type.
  if (type != '1' && type != '2' && type != '4' && type != '5') {
    *error = std::string("Unsupported PBM type P") + static_cast<char>(type < 0 ? '?' : type);
    return false;
  }
  image->type = static_cast<char>(type);
  bool overflow = false;
  image->width = in.Integer(&overflow);
  image->height = in.Integer(&overflow);
  const bool grey = type == '2' || type == '5';
  unsigned long maxValue = 1;
  // Bi-level types read no maximum. For them, 1 simply passes the checks below.
  if (grey) maxValue = in.Integer(&overflow);
  // Exactly one byte after the header is consumed, so raw pixel data is taken to start immediately
  // after it.
  in.Get();  // the separator
  // Any overflowed number, a zero size, a zero maximum or a maximum above 65535 is reported as a
  // non-PBM header.
  if (overflow || image->width == 0 || image->height == 0 || maxValue == 0 || maxValue > 65535) {
    *error = "does not look like a PBM file";
    return false;
  }
  // A maximum of 65535 gives 16 bits, and so two bytes per grey value.
  image->bitsPerPixel = grey ? SignificantBits(maxValue) : 1;

  // A 10x2 image needs 2 bytes per row, so 4 bytes as P4. As P5 with maximum 255 it needs 20
  // bytes, one per pixel.
  const unsigned long long rowBytes = (image->width + 7ull) / 8;
  const unsigned long long valueBytes = (image->bitsPerPixel + 7ull) / 8;
  const unsigned long long pixelCount =
      static_cast<unsigned long long>(image->width) * image->height;
  const unsigned long long bytes = grey ? pixelCount * valueBytes : rowBytes * image->height;
  // Every pixel needs at least one byte of a text file, every byte of a binary one itself.
  const unsigned long long needed = type == '1' || type == '2' ? pixelCount : bytes;
  // The second bound limits the bit planes that EncodeJbg allocates later: row bytes times height,
  // once for each bit of a pixel.
  if (bytes > kMaxPbmPixels || rowBytes * image->height * image->bitsPerPixel > kMaxPbmPixels) {
    *error = "image too large";
    return false;
  }
  // Left counts the bytes after the separator. For the raw types, passing this check keeps the
  // memcpy calls below inside the buffer.
  if (needed > in.Left()) {
    *error = "premature end of input";
    return false;
  }
  // The pixels start zero-filled, so P1 only has to set the black bits.
  image->pixels.assign(static_cast<std::size_t>(bytes), 0);
  BYTE* out = image->pixels.data();

  switch (type) {
    case '1':
      for (unsigned long y = 0; y < image->height; ++y) {
        BYTE* row = out + y * rowBytes;
        for (unsigned long x = 0; x < image->width; ++x) {
          const unsigned long v = in.Integer(&overflow);
          if (in.Ended()) {
            *error = "premature end of input";
            return false;
          }
          // Only the lowest bit of each number counts, and odd means black. Bits fill each byte
          // from its most significant end, so pixel x=10 sets 0x20 in byte 1.
          if (v & 1) row[x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
        }
      }
      break;
    case '4': {
      std::memcpy(out, in.Here(), static_cast<std::size_t>(bytes));
      // Counts the unused low bits in each row's last byte. A width of 10 leaves 6, which gives
      // the mask 0x3F.
      const unsigned long spare = (8 - image->width % 8) % 8;
      if (spare != 0) {
        const BYTE mask = static_cast<BYTE>((1u << spare) - 1);
        for (unsigned long y = 0; y < image->height; ++y) {
          const BYTE last = out[y * rowBytes + rowBytes - 1];
          // Only the first offending row is recorded. Later rows are still scanned but leave the
          // fields as they are.
          if ((last & mask) != 0 && !image->paddingNotZero) {
            image->paddingNotZero = true;
            image->firstBadRow = y;
            image->firstBadByte = last;
          }
        }
      }
      break;
    }
    case '2':
      for (unsigned long long i = 0; i < pixelCount; ++i) {
        // Values above the maximum are not clamped. Their low valueBytes bytes are stored as read.
        const unsigned long v = in.Integer(&overflow);
        if (in.Ended()) {
          *error = "premature end of input";
          return false;
        }
        for (unsigned long long b = 0; b < valueBytes; ++b) {
          // Values are stored most significant byte first: with two bytes per value, 300 becomes
          // 0x01, 0x2C.
          out[i * valueBytes + b] = static_cast<BYTE>(v >> (8 * (valueBytes - 1 - b)));
        }
      }
      break;
    case '5':
      // Raw greymap samples are already one or two big-endian bytes each, so they are copied
      // unchanged.
      std::memcpy(out, in.Here(), static_cast<std::size_t>(bytes));
      break;
  }
  return true;
}

bool WritePbm(const std::string& path, unsigned long width, unsigned long height,
              const BYTE* rows) {
  // rows must hold ((width+7)/8)*height bytes, and nothing here can check that.
  if (width == 0 || height == 0 || rows == nullptr) return false;
  const int fd = platform::OpenRegularFile(platform::HostPath(path),
                                           O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // The raw P4 header ends in a single newline, which is the one separator byte ReadPbm consumes.
  const std::string header = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
  const std::size_t rowBytes = (width + 7) / 8;
  bool ok = WriteExact(fd, header.data(), header.size());
  ok = ok && WriteExact(fd, rows, rowBytes * height);
  // The result of close counts too, so a write error reported only at close still fails the call.
  ok = ::close(fd) == 0 && ok;
  return ok;
}

}  // namespace flash
