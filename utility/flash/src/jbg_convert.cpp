// ConvertToJbg (see flash/jbg_convert.h).
#include "flash/jbg_convert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>

#include "exact_io.h"
#include "platform/regular_file.h"
#include "platform/root.h"

extern "C" {
#include <jbig.h>
}

namespace flash {
namespace {

// Input files larger than this are refused before they are read.
constexpr std::size_t kMaxInputFile = 256u << 20;

// AllocOrExit: the converter's memory; on exhaustion the conversion fails (the program goes on).
template <class T>
std::unique_ptr<T[]> AllocOrExit(std::size_t count) {
  // The trailing () value-initializes the elements, so every byte starts at zero. Nothrow new
  // gives null instead of throwing, and the message is printed before that null is handed back for
  // the caller to test.
  std::unique_ptr<T[]> p(new (std::nothrow) T[count]());
  if (!p) std::fputs("Sorry, not enough memory available!\n", stderr);
  return p;
}

// AppendJbgOutput: the encoder's output callback.
void AppendJbgOutput(unsigned char* start, size_t length, void* sink) {
  // The sink is the vector that EncodeJbg passes to jbg_enc_init. Each call appends the next
  // chunk, so across all calls the vector builds up the whole encoded stream in order.
  auto* out = static_cast<std::vector<BYTE>*>(sink);
  out->insert(out->end(), start, start + length);
}

bool ReadInput(const std::string& path, std::vector<BYTE>* bytes) {
  // O_NONBLOCK keeps open from blocking on a FIFO or device node. Such files are refused a moment
  // later by the S_ISREG test.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  // The size limit is checked before anything is allocated, so the buffer is never sized beyond
  // 256 MiB.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<unsigned long long>(st.st_size) <= kMaxInputFile;
  if (ok) {
    try {
      bytes->resize(static_cast<std::size_t>(st.st_size));
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  // Once ok is false the read is skipped, so a failed fstat or a failed resize never reads. The
  // descriptor is closed on every path after a successful open.
  ok = ok && ReadExact(fd, bytes->data(), bytes->size());
  ::close(fd);
  return ok;
}

bool WriteOutput(const std::string& path, const std::vector<BYTE>& bytes) {
  // O_NOFOLLOW refuses a symbolic link as the last path component. A new file gets owner-only
  // permissions, and an existing one is truncated.
  const int fd = platform::OpenRegularFile(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const bool ok = WriteExact(fd, bytes.data(), bytes.size());
  // Both the writes and close must succeed, because some write errors surface only at close.
  return ::close(fd) == 0 && ok;
}

}  // namespace

bool EncodeJbg(const PbmImage& image, std::vector<BYTE>* out) {
  // Types P2 and P5 carry grey samples. Types P1 and P4 are already one bit per pixel and are
  // encoded as a single plane.
  const bool grey = image.type == '2' || image.type == '5';
  // A grey image gets one plane per significant bit of its maximum, so a maximum of 255 gives 8
  // planes.
  const int planes = grey ? image.bitsPerPixel : 1;
  // Each plane packs eight pixels per byte and pads each row to a whole byte. A width of 3296
  // therefore gives 412 bytes per row.
  const std::size_t planeBytes = (image.width + 7) / 8 * static_cast<std::size_t>(image.height);
  std::unique_ptr<std::unique_ptr<BYTE[]>[]> storage(new (std::nothrow)
                                                         std::unique_ptr<BYTE[]>[planes]);
  std::unique_ptr<unsigned char*[]> bitmaps(new (std::nothrow) unsigned char*[planes]);
  if (!storage || !bitmaps) {
    std::fputs("Sorry, not enough memory available!\n", stderr);
    return false;
  }
  if (grey) {
    for (int p = 0; p < planes; ++p) {
      storage[p] = AllocOrExit<BYTE>(planeBytes);
      if (!storage[p]) return false;
      bitmaps[p] = storage[p].get();
    }
    // jbg_split_planes spreads the packed grey samples over the bit planes. Its final argument of
    // 1 asks for Gray-coded planes.
    jbg_split_planes(image.width, image.height, planes, planes, image.pixels.data(), bitmaps.get(),
                     1);
  } else {
    // Bi-level pixels are already in the packed row layout JBIG uses. The const_cast exists only
    // because the encoder API takes non-const pointers.
    bitmaps[0] = const_cast<BYTE*>(image.pixels.data());
  }

  // The stripe height l0 is the image height clamped to the range 2 to 128. An 1800-line page uses
  // 128, and a 1-line image uses 2.
  const unsigned long l0 = std::max(std::min(image.height, 128ul), 2ul);
  jbg_enc_state state;
  jbg_enc_init(&state, image.width, image.height, planes, bitmaps.get(), AppendJbgOutput, out);
  // With zero resolution-reduction layers, only the full-resolution image is encoded.
  jbg_enc_layers(&state, 0);
  // The options turn on typical prediction for both layers and deterministic prediction, with mx
  // and my both 0.
  jbg_enc_options(&state, JBG_ILEAVE, JBG_TPDON | JBG_TPBON | JBG_DPON, l0, 0, 0);
  // jbg_enc_out feeds the whole stream through AppendJbgOutput into *out. The state is freed
  // afterwards.
  jbg_enc_out(&state);
  jbg_enc_free(&state);
  return true;
}

long ConvertToJbg(const std::string& input, const std::string& output) {
  try {
    // Files are opened through the mapped host path, but error messages show the path as the
    // caller gave it.
    const std::string in = platform::HostPath(input);
    std::vector<BYTE> bytes;
    if (!ReadInput(in, &bytes)) {
      std::fprintf(stderr, "Can't open input file '%s", input.c_str());
      // perror prints "'" followed by the errno text, which closes the quote left open by the
      // fprintf above.
      std::perror("'");
      return 0;
    }
    PbmImage image;
    std::string error;
    if (!ReadPbm(bytes.data(), bytes.size(), &image, &error)) {
      // ReadPbm's error text picks the wording. The bad-header text gets a message of its own,
      // texts starting with "Unsupported" are printed as they are, and anything else is reported
      // as a reading problem.
      if (error == "does not look like a PBM file") {
        std::fprintf(stderr, "Input file '%s' does not look like a PBM file!\n", input.c_str());
      } else if (error.rfind("Unsupported", 0) == 0) {
        std::fprintf(stderr, "%s!\n", error.c_str());
      } else {
        std::fprintf(stderr, "Problem while reading input file '%s': %s\n", input.c_str(),
                     error.c_str());
      }
      return 0;
    }
    // This is only a warning, and the conversion goes on. firstBadRow counts from zero, so 1 is
    // added for the message.
    if (image.paddingNotZero) {
      std::fprintf(stderr, "Warning: No zero padding in last byte (0x%02x) of line %lu!\n",
                   image.firstBadByte, image.firstBadRow + 1);
    }
    std::vector<BYTE> jbg;  // the length is counted afresh for every conversion
    if (!EncodeJbg(image, &jbg)) return 0;
    if (!WriteOutput(platform::HostPath(output), jbg)) {
      std::fprintf(stderr, "Problem while writing output file '%s'\n", output.c_str());
      return 0;
    }
    // The result is the byte count of the encoded output. Every failure path returns 0.
    return static_cast<long>(jbg.size());
  } catch (const std::bad_alloc&) {
    // This catches allocation failures that throw, such as the vector growing inside
    // AppendJbgOutput or the path strings.
    std::fputs("Sorry, not enough memory available!\n", stderr);
    return 0;
  }
}

}  // namespace flash
