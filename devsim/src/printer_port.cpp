// The device's printer port: stream checks, page decoding and the socket that serves it.
#include "devsim/printer_port.h"

extern "C" {
#include <fcntl.h>
#include <jbig.h>
#include <png.h>
}
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string_view>
#include <thread>

#include "devsim/printer_status.h"
#include "platform/byte_order.h"
#include "platform/local_server.h"
#include "platform/regular_file.h"
#include "platform/root.h"
#include "win/spooler.h"

namespace devsim {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kMark = 0x0B;
constexpr std::string_view kPjlHeader = "\x1b%-12345X@PJL\r\n@PJL ENTER LANGUAGE=PL\r\n";
constexpr std::string_view kPjlTrailer = "\x1b%-12345X@PJL\r\n@PJL EOJ\r\n\x1b%-12345X";
constexpr std::string_view kEndMarker = "\x1b\xff-12345X";
constexpr std::uint32_t kEndMarkerSum = 670;
// Largest page the port decodes (bytes of the 1-bit bitmap).
constexpr std::size_t kMaxPageBytes = std::size_t{64} << 20;

enum Command : std::uint8_t {
  kRasterImage = 0x0C,
  kAbortJob = 0x16,
  kJobSpec = 0x11,
  kPageSpec = 0x12,
  kPaperSize = 0x13,
  kDensity = 0x15,
  kReset = 0x17,
  kFormFeed = 0x18,
  kTonerSave = 0x19,
  kPageChecksum = 0x1A,
  kContinueJob = 0x1E,
  kDotCount = 0x1F,
  kHostUse1 = 0x32,
  kHostUse2 = 0x33,
};

int RecordLength(std::uint8_t code) {
  switch (code) {
    case kRasterImage:
    case kPageSpec:
      return 18;
    case kJobSpec:
    case kPageChecksum:
      return 6;
    case kPaperSize:
      return 12;
    case kDensity:
    case kTonerSave:
      return 5;
    case kDotCount:
      return 8;
    case kReset:
    case kFormFeed:
    case kHostUse1:
    case kHostUse2:
    case kContinueJob:
    case kAbortJob:
      return 4;
    default:
      return 0;
  }
}

bool AllZero(const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

// Decodes one page's JBIG stripes, building the image header the stream leaves out.
std::string DecodeJbig(const std::uint8_t* data, std::size_t size, std::uint32_t width,
                       std::uint32_t height, std::uint32_t stripeLines, Bytes* bits) {
  Bytes bie = {0, 0, 1, 0};
  for (std::uint32_t v : {width, height, stripeLines})
    for (int s = 24; s >= 0; s -= 8) bie.push_back(static_cast<std::uint8_t>(v >> s));
  // Any AT move the coder announces is allowed; typical prediction on.
  bie.insert(bie.end(), {127, 0, JBG_ILEAVE | JBG_SMID, JBG_TPBON});
  bie.insert(bie.end(), data, data + size);
  jbg_dec_state state;
  jbg_dec_init(&state);
  jbg_dec_maxsize(&state, width, height);
  std::size_t used = 0;
  const int rc = jbg_dec_in(&state, bie.data(), bie.size(), &used);
  std::string error;
  if (rc == JBG_EAGAIN) {
    error = "coded data ends before the page";
  } else if (rc != JBG_EOK) {
    error = jbg_strerror(rc);
  } else if (used != bie.size()) {
    error = "coded data goes on after the page";
  } else {
    const std::size_t rowBytes = (width + 7) / 8;
    const std::uint8_t* image = jbg_dec_getimage(&state, 0);
    bits->assign(image, image + rowBytes * height);
  }
  jbg_dec_free(&state);
  return error;
}

// Values the device takes in its records.
constexpr std::uint8_t kCustomPaper = 255;
constexpr std::uint8_t kJobFlagsKnown = 0x80 | 0x10 | 0x02 | 0x01;  // watermark, raw, N-up, overlay
constexpr std::uint8_t kJobRaw = 0x10;
constexpr std::uint8_t kJobNup = 0x02;
constexpr std::uint8_t kPageRaster = 0x80;

struct PaperSize {
  std::uint8_t code;
  std::uint32_t width, length;  // 0.01 mm
};
// The papers the device knows by code.
constexpr PaperSize kPapers[] = {
    {0, 21590, 27940},  {1, 21000, 29700},  {2, 21590, 35560},  {3, 18200, 25700},
    {6, 14800, 21000},  {8, 10000, 14800},  {10, 18420, 26670}, {11, 9840, 19050},
    {14, 11000, 22000}, {15, 16200, 22900}, {16, 10480, 24130},
};

const PaperSize* FindPaper(std::uint8_t code) {
  for (const PaperSize& p : kPapers)
    if (p.code == code) return &p;
  return nullptr;
}

bool IsMediaCode(std::uint8_t code) {
  return code <= 3;
}
bool IsTrayCode(std::uint8_t code) {
  return code <= 3 || code == 15;
}
// Dots per inch / 10 of the device's resolutions: 300, 360, 600 and 1200, the same both ways.
bool IsResolution(std::uint8_t x, std::uint8_t y) {
  return x == y && (x == 30 || x == 36 || x == 60 || x == 120);
}

// The device's margin of 5.5 mm in dots at a resolution (dots per inch / 10), made even:
// 64 at 300 dpi, 78 at 360, 130 at 600, 260 at 1200.
std::uint32_t MarginDots(std::uint8_t dpi10) {
  return (55u * dpi10 * 10 / 254 + 1) & ~1u;
}

const char* RecordName(std::uint8_t code) {
  switch (code) {
    case kRasterImage:
      return "RASTER_IMAGE";
    case kAbortJob:
      return "ABORT_JOB";
    case kJobSpec:
      return "JOB_SPEC";
    case kPageSpec:
      return "PAGE_SPEC";
    case kPaperSize:
      return "PAPER_SIZE";
    case kDensity:
      return "DENSITY";
    case kReset:
      return "RESET";
    case kFormFeed:
      return "FORM_FEED";
    case kTonerSave:
      return "TONER_SAVE";
    case kPageChecksum:
      return "PAGE_CHECKSUM";
    case kContinueJob:
      return "CONTINUE_JOB";
    case kDotCount:
      return "DOT_COUNT";
    case kHostUse1:
      return "HOST_USE_1";
    case kHostUse2:
      return "HOST_USE_2";
    default:
      return "?";
  }
}

// Bytes of the JBIG stripe that starts at p, up to and including the marker that ends
// it; 0 when the data holds no such marker or an unknown one.
std::size_t StripeBytes(const std::uint8_t* p, std::size_t n) {
  std::size_t i = 0;
  while (i + 1 < n) {
    if (p[i] != 0xFF) {
      ++i;
      continue;
    }
    switch (p[i + 1]) {
      case 0x00:  // a coded 0xFF
        i += 2;
        break;
      case 0x02:  // SDNORM
      case 0x03:  // SDRST
        return i + 2;
      case 0x05:  // NEWLEN
        i += 6;
        break;
      case 0x06:  // ATMOVE
        i += 8;
        break;
      case 0x07:  // COMMENT
        if (n - i < 6) return 0;
        {
          const std::size_t length = platform::LoadBe32(p + i + 2);
          if (length > n - i - 6) return 0;
          i += 6 + length;
        }
        break;
      default:
        return 0;
    }
  }
  return 0;
}

// Reads one document. A job is the PJL header; JOB_SPEC, TONER_SAVE and DENSITY; its pages;
// nothing or 32 KiB of zeros (by the driver build); HOST_USE_2 and RESET; the PJL trailer.
// A page is PAGE_SPEC, PAPER_SIZE and HOST_USE_1; RASTER_IMAGE and the coded blocks; the
// raster end marker and the alignment zeros; PAGE_CHECKSUM, DOT_COUNT and FORM_FEED. Every
// record but RASTER_IMAGE fills 32 bytes. The language monitor's CONTINUE_JOB may stand
// between any two records and between jobs; its ABORT_JOB ends the job where it stands. A fault in
// the framing or the order ends the document; a wrong field value is noted and reading goes on.
class Parser {
 public:
  // `onPage` takes each page as soon as it is finished, so that a long document never
  // holds more than one decoded page here.
  Parser(const std::uint8_t* data, std::size_t size, int firstJob, EndPadding endPadding,
         std::function<void(PrintedPage&&)> onPage)
      : d_(data),
        n_(size),
        firstJob_(firstJob),
        endPadding_(endPadding),
        onPage_(std::move(onPage)) {}

  std::size_t Position() const { return pos_; }

  void Run() {
    while (pos_ < n_) {
      if (!ParseJob()) break;
    }
  }

  std::size_t pages = 0;
  std::vector<StreamRecord>* records = nullptr;  // when set, every record read is listed
  // The language monitor's wake-up (one block of 32 zeros where it may ask the status: at a
  // job's start and after HOST_USE_1 and HOST_USE_2) is passed over and counted.
  bool wakeUps = false;
  std::size_t wakeUpCount = 0;
  // The device cancelled the job where the data ends: the job ends there without a fault
  // when that is a record boundary.
  bool cutByDevice = false;
  bool cutReached = false;
  std::vector<PrintedJob> jobs;
  std::vector<PrintError> errors;

 private:
  void Error(const char* name, std::size_t at, std::string detail = {}) {
    errors.push_back(PrintError{name, at, std::move(detail)});
  }

  // The language monitor's ending of a job cut off in the middle: the raster end marker
  // padded to 32, a block of 32 zeros, ABORT_JOB padded to 32, then the PJL trailer. Answers
  // where the ABORT_JOB record ends when the sequence starts at `at`, else 0.
  std::size_t AbortSequenceAt(std::size_t at) const {
    static constexpr std::uint8_t kAbort[4] = {kMark, 4, kAbortJob, 0xDB};
    if (n_ - at < 96 + kPjlTrailer.size()) return 0;
    const std::uint8_t* p = d_ + at;
    if (std::memcmp(p, kEndMarker.data(), kEndMarker.size()) != 0 ||
        !AllZero(p + kEndMarker.size(), 64 - kEndMarker.size()) ||
        std::memcmp(p + 64, kAbort, sizeof kAbort) != 0 || !AllZero(p + 68, 28) ||
        std::memcmp(p + 96, kPjlTrailer.data(), kPjlTrailer.size()) != 0)
      return 0;
    return at + 96;
  }

  bool Need(std::size_t bytes) {
    if (n_ - pos_ >= bytes) return true;
    if (cutByDevice && pos_ == n_) {
      cutReached = true;
      return false;
    }
    Error(print_error::kTruncated, pos_);
    return false;
  }

  // Reads the record at pos_ with its padding and moves past it; CONTINUE_JOB records are
  // passed over. nullptr after a fault.
  const std::uint8_t* Record() {
    for (;;) {
      if (!Need(4)) return nullptr;
      if ((pos_ - base_) % 32 != 0) {
        Error(print_error::kAlignment, pos_);
        return nullptr;
      }
      if (const std::size_t end = AbortSequenceAt(pos_)) {
        pos_ = end;
        aborted_ = true;
        return nullptr;
      }
      const std::uint8_t* r = d_ + pos_;
      if (n_ - pos_ >= 32 && AllZero(r, 32)) {
        if (WakeUp()) continue;
        Error(print_error::kZeroBlock, pos_);
        return nullptr;
      }
      if (r[0] != kMark) {
        Error(print_error::kRecordMark, pos_);
        return nullptr;
      }
      const int length = RecordLength(r[2]);
      if (length == 0) {
        Error(print_error::kUnknownCommand, pos_, std::to_string(r[2]));
        return nullptr;
      }
      if (r[1] != length) {
        Error(print_error::kRecordLength, pos_, RecordName(r[2]));
        return nullptr;
      }
      if (!Need(static_cast<std::size_t>(length))) return nullptr;
      std::uint8_t sum = 0;
      for (int i = 0; i < length; ++i) sum = static_cast<std::uint8_t>(sum + r[i]);
      if (sum != 0) {
        Error(print_error::kRecordChecksum, pos_, RecordName(r[2]));
        return nullptr;
      }
      if (records) records->push_back(StreamRecord{r[2], pos_, static_cast<std::size_t>(length)});
      if (r[2] == kRasterImage) {
        pos_ += static_cast<std::size_t>(length);
        return r;
      }
      if (cutByDevice && n_ - pos_ < 32) {
        // The device cancelled the job right after this record, inside its padding.
        if (!AllZero(r + length, n_ - pos_ - static_cast<std::size_t>(length))) {
          Error(print_error::kPadding, pos_ + static_cast<std::size_t>(length));
          return nullptr;
        }
        pos_ = n_;
        if (r[2] != kContinueJob) return r;
        continue;
      }
      if (!Need(32)) return nullptr;
      if (!AllZero(r + length, 32 - static_cast<std::size_t>(length))) {
        Error(print_error::kPadding, pos_ + static_cast<std::size_t>(length));
        return nullptr;
      }
      pos_ += 32;
      if (r[2] != kContinueJob) return r;
    }
  }

  // The next record, which must be `code`; nullptr after a fault or an ABORT_JOB.
  const std::uint8_t* Expect(std::uint8_t code) {
    const std::size_t at = pos_;
    if (n_ - pos_ >= kPjlTrailer.size() &&
        std::memcmp(d_ + pos_, kPjlTrailer.data(), kPjlTrailer.size()) == 0) {
      Error(print_error::kOrder, at,
            std::string("PJL trailer where ") + RecordName(code) + " belongs");
      return nullptr;
    }
    const std::uint8_t* r = Record();
    if (!r) return nullptr;
    if (r[2] == kAbortJob) {
      aborted_ = true;
      return nullptr;
    }
    if (r[2] != code) {
      Error(print_error::kOrder, at,
            std::string(RecordName(r[2])) + " where " + RecordName(code) + " belongs");
      return nullptr;
    }
    return r;
  }

  // After a fault: false ends the document. After an ABORT_JOB: the trailer ends the job.
  bool Stopped() {
    if (!aborted_) return false;
    jobs.back().aborted = true;
    return Trailer();
  }

  bool Trailer() {
    if (!Need(kPjlTrailer.size())) return false;
    if (std::memcmp(d_ + pos_, kPjlTrailer.data(), kPjlTrailer.size()) != 0) {
      Error(print_error::kPjlTrailer, pos_);
      return false;
    }
    if (records) records->push_back(StreamRecord{kStreamTrailer, pos_, kPjlTrailer.size()});
    pos_ += kPjlTrailer.size();
    return true;
  }

  // Passes over one wake-up block at pos_ when wake-ups are taken and no second block follows.
  bool WakeUp() {
    if (!wakeUps || n_ - pos_ < 32 || !AllZero(d_ + pos_, 32) ||
        (n_ - pos_ >= 64 && AllZero(d_ + pos_ + 32, 32)))
      return false;
    pos_ += 32;
    ++wakeUpCount;
    return true;
  }

  // Passes over the monitor's CONTINUE_JOB record, padded to 32, at pos_ between two jobs.
  bool ContinueBetweenJobs() {
    static constexpr std::uint8_t kContinue[4] = {kMark, 4, kContinueJob, 0xD3};
    if (n_ - pos_ < 32 || std::memcmp(d_ + pos_, kContinue, sizeof kContinue) != 0 ||
        !AllZero(d_ + pos_ + 4, 28))
      return false;
    if (records) records->push_back(StreamRecord{kContinueJob, pos_, 4});
    pos_ += 32;
    return true;
  }

  bool ParseJob() {
    aborted_ = false;
    // Before a job's header the monitor may have sent wake-ups and continue records.
    bool before = false;
    for (;;) {
      base_ = pos_;
      if (!WakeUp() && !ContinueBetweenJobs()) break;
      before = true;
    }
    if (before && pos_ == n_) return false;  // after the last job
    base_ = pos_;
    if (!Need(64)) return false;
    if (std::memcmp(d_ + pos_, kPjlHeader.data(), kPjlHeader.size()) != 0) {
      Error(print_error::kPjlHeader, pos_);
      return false;
    }
    if (!AllZero(d_ + pos_ + kPjlHeader.size(), 64 - kPjlHeader.size())) {
      Error(print_error::kPadding, pos_ + kPjlHeader.size());
      return false;
    }
    pos_ += 64;
    jobs.push_back(PrintedJob{});
    const int jobIndex = firstJob_ + static_cast<int>(jobs.size()) - 1;

    std::size_t at = pos_;
    const std::uint8_t* r = Expect(kJobSpec);
    if (!r) return Stopped();
    if (r[3] != 0) Error(print_error::kReserved, at + 3, "JOB_SPEC");
    jobs.back().jobFlags = r[4];
    if (r[4] & ~kJobFlagsKnown) Error(print_error::kJobFlags, at + 4, std::to_string(r[4]));
    at = pos_;
    if (!(r = Expect(kTonerSave))) return Stopped();
    jobs.back().tonerSave = r[3];
    if (r[3] > 1) Error(print_error::kTonerSave, at + 3, std::to_string(r[3]));
    at = pos_;
    if (!(r = Expect(kDensity))) return Stopped();
    jobs.back().density = r[3];
    if (r[3] < 1 || r[3] > 7) Error(print_error::kDensity, at + 3, std::to_string(r[3]));

    // Pages, then the end padding and HOST_USE_2.
    std::size_t zeros = 0, zerosAt = 0;
    for (;;) {
      if (!Need(32)) return false;
      zerosAt = pos_;
      while (n_ - pos_ >= 32 && AllZero(d_ + pos_, 32)) pos_ += 32;
      zeros = pos_ - zerosAt;
      at = pos_;
      if (!(r = Record())) return Stopped();
      if (r[2] == kAbortJob) {
        aborted_ = true;
        return Stopped();
      }
      if (r[2] == kHostUse2) break;
      if (r[2] != kPageSpec) {
        Error(print_error::kOrder, at,
              std::string(RecordName(r[2])) + " where PAGE_SPEC or HOST_USE_2 belongs");
        return false;
      }
      if (zeros != 0) {
        Error(print_error::kZeroBlock, zerosAt);
        return false;
      }
      if (!ParsePage(r, at, jobIndex)) return Stopped();
    }
    const bool padded = zeros == 32768;
    if (zeros != 0 && !padded)
      Error(print_error::kEndPadding, zerosAt, std::to_string(zeros) + " zeros, not 32768");
    else if (padded && endPadding_ == EndPadding::kNone)
      Error(print_error::kEndPadding, zerosAt, "32768 zeros where none belong");
    else if (!padded && endPadding_ == EndPadding::kZeros32K)
      Error(print_error::kEndPadding, zerosAt, "no zeros where 32768 belong");
    if (jobs.back().pages == 0) Error(print_error::kEmptyJob, at);
    if (!Expect(kReset)) return Stopped();
    if (!Trailer()) return false;
    jobs.back().complete = true;
    return true;
  }

  bool ParsePage(const std::uint8_t* r, std::size_t at, int jobIndex) {
    PrintedPage page;
    page.job = jobIndex;
    page.paperCode = r[3];
    page.mediaCode = r[4];
    page.xDpi10 = r[5];
    page.yDpi10 = r[6];
    page.trayCode = r[7];
    page.pageFlags = r[8];
    page.copies = platform::LoadLe16(r + 9);
    page.leftOffset = platform::LoadLe16(r + 11);
    page.topOffset = platform::LoadLe16(r + 13);
    page.pageNumber = platform::LoadLe16(r + 15);
    const PaperSize* paper = FindPaper(page.paperCode);
    if (!paper && page.paperCode != kCustomPaper)
      Error(print_error::kPaperCode, at + 3, std::to_string(page.paperCode));
    if (!IsMediaCode(page.mediaCode))
      Error(print_error::kMediaCode, at + 4, std::to_string(page.mediaCode));
    const bool resolution = IsResolution(page.xDpi10, page.yDpi10);
    if (!resolution)
      Error(print_error::kResolution, at + 5,
            std::to_string(page.xDpi10) + " x " + std::to_string(page.yDpi10));
    if (!IsTrayCode(page.trayCode))
      Error(print_error::kTrayCode, at + 7, std::to_string(page.trayCode));
    if (page.pageFlags != 0 && page.pageFlags != kPageRaster)
      Error(print_error::kPageFlags, at + 8, std::to_string(page.pageFlags));
    else if (((jobs.back().jobFlags & kJobRaw) != 0) != (page.pageFlags == 0))
      Error(print_error::kJobFlags, at + 8, "the job's raw flag and the page's raster flag differ");
    if (page.copies == 0) Error(print_error::kCopies, at + 9);

    at = pos_;
    if (!(r = Expect(kPaperSize))) return false;
    page.paperWidth = platform::LoadLe16(r + 3);
    page.paperLength = platform::LoadLe16(r + 5);
    page.imageWidth = platform::LoadLe16(r + 7);
    page.imageHeight = platform::LoadLe16(r + 9);
    const bool sizes = page.paperWidth && page.paperLength && page.imageWidth && page.imageHeight;
    if (page.paperCode == kCustomPaper ? !sizes : !AllZero(r + 3, 8))
      Error(print_error::kPaperSize, at + 3,
            page.paperCode == kCustomPaper ? "custom paper without its size"
                                           : "a size given for a standard paper");
    // The offsets place the image on the paper: neither reaches past the paper's longer side.
    std::uint32_t side = 0;
    if (page.paperCode == kCustomPaper)
      side = std::max(page.paperWidth, page.paperLength);
    else if (paper && resolution)
      side = std::max(paper->width, paper->length) * page.xDpi10 / 254;
    if (side && (page.leftOffset >= side || page.topOffset >= side))
      Error(print_error::kOffset, at - 32 + 11,
            std::to_string(page.leftOffset) + ", " + std::to_string(page.topOffset));
    else if (resolution && !(jobs.back().jobFlags & kJobNup) &&
             page.topOffset > MarginDots(page.xDpi10))
      // A page of its own sheet starts no lower than the device's margin from the top, counted
      // in the dots of the page's resolution (a host may set a smaller margin, down to none):
      // offsets of a finer resolution than the page declares would print it at the wrong place
      // and size. (Across, a reduced landscape page is placed at the far margin, and N-up
      // sheets centre their pages.)
      Error(print_error::kMargin, at - 32 + 11,
            std::to_string(page.leftOffset) + ", " + std::to_string(page.topOffset) + " at " +
                std::to_string(page.xDpi10 * 10) + " dpi, margin " +
                std::to_string(MarginDots(page.xDpi10)));

    if (!Expect(kHostUse1)) return false;
    if (!Expect(kRasterImage)) return false;
    if (!ParseRaster(&page)) return false;
    if (!(r = Expect(kPageChecksum))) return false;
    page.checksum = platform::LoadLe16(r + 3);
    if (!(r = Expect(kDotCount))) return false;
    page.dotCount = platform::LoadLe32(r + 3);
    at = pos_;
    if (!Expect(kFormFeed)) return false;
    FinishPage(&page, at);
    return true;
  }

  // The raster record has just been read: checks it, finds the end marker and the
  // alignment zeros after it, and decodes the page.
  bool ParseRaster(PrintedPage* page) {
    const std::size_t at = pos_ - 18;
    const std::uint8_t* r = d_ + at;
    page->compression = r[4];
    page->pageWidth = platform::LoadLe16(r + 5);
    const std::uint32_t height = platform::LoadLe16(r + 7);
    const std::uint32_t bandWidth = platform::LoadLe16(r + 9);
    page->firstBlockLines = platform::LoadLe16(r + 11);
    page->firstBlockBytes = platform::LoadLe32(r + 13);
    if (r[3] != 0) Error(print_error::kReserved, at + 3, "RASTER_IMAGE");
    if ((page->compression != 0x00 && page->compression != 0x20) || bandWidth == 0 ||
        bandWidth % 32 != 0 || height == 0 || page->firstBlockLines == 0 ||
        page->firstBlockLines > height || page->firstBlockBytes == 0 ||
        page->pageWidth < bandWidth || std::size_t{bandWidth} / 8 * height > kMaxPageBytes) {
      Error(print_error::kRasterHeader, at);
      return false;
    }
    const std::size_t rowBytes = bandWidth / 8;
    const std::size_t start = pos_;
    // The blocks: the lines as they are, or one JBIG stripe of the first block's lines each
    // (the last one shorter), each ended by its marker; the end marker follows them.
    std::size_t length = 0, firstBlock = 0;
    if (page->compression == 0x00) {
      length = rowBytes * height;
      firstBlock = rowBytes * page->firstBlockLines;
      if (n_ - start < length) {
        Error(print_error::kTruncated, start);
        return false;
      }
    } else {
      const std::uint32_t stripes = (height + page->firstBlockLines - 1) / page->firstBlockLines;
      for (std::uint32_t k = 0; k < stripes; ++k) {
        const std::size_t bytes = StripeBytes(d_ + start + length, n_ - start - length);
        if (bytes == 0) {
          // Cut off inside the raster: filler, then the monitor's abort sequence.
          const void* marker = memmem(d_ + start + length, n_ - start - length, kEndMarker.data(),
                                      kEndMarker.size());
          if (marker) {
            const std::size_t m = static_cast<const std::uint8_t*>(marker) - d_;
            if (const std::size_t end = AbortSequenceAt(m)) {
              // Cut off in the first block: the filler makes it as long as announced.
              if (k == 0 && m - start != page->firstBlockBytes) {
                Error(print_error::kFirstBlock, start,
                      "abort filler ends the first block at " + std::to_string(m - start) +
                          " bytes, not " + std::to_string(page->firstBlockBytes));
                return false;
              }
              pos_ = end;
              aborted_ = true;
              return false;
            }
          }
          Error(
              print_error::kDecode, start + length,
              "stripe " + std::to_string(k + 1) + " of " + std::to_string(stripes) + " has no end");
          return false;
        }
        if (k == 0) firstBlock = bytes;
        length += bytes;
      }
    }
    const std::size_t marker = start + length;
    pos_ = marker;
    if (!Need(32)) return false;
    if (std::memcmp(d_ + marker, kEndMarker.data(), kEndMarker.size()) != 0) {
      Error(print_error::kEndMarker, marker);
      return false;
    }
    if (!AllZero(d_ + marker + kEndMarker.size(), 32 - kEndMarker.size())) {
      Error(print_error::kPadding, marker + kEndMarker.size());
      return false;
    }
    // The alignment zeros bring the stream back to a multiple of 32: 1 to 32 of them. A
    // whole block of zeros more is a zero block where the page's end records belong.
    const std::size_t zeros = 32 - (18 + length) % 32;
    pos_ = marker + 32;
    if (!Need(zeros + 1)) return false;
    const std::uint8_t after = d_[pos_ + zeros];
    const bool zeroBlock = after == 0 && n_ - pos_ - zeros >= 32 && AllZero(d_ + pos_ + zeros, 32);
    if (!AllZero(d_ + pos_, zeros) || (after != kMark && !zeroBlock) ||
        (pos_ + zeros - base_) % 32 != 0) {
      Error(print_error::kAlignment, pos_, "expected " + std::to_string(zeros) + " zeros");
      return false;
    }
    page->rasterBytes = static_cast<std::uint32_t>(length);
    page->width = bandWidth;
    page->height = height;
    page->rowBytes = bandWidth / 8;
    std::uint32_t sum = kEndMarkerSum;
    for (std::size_t i = 0; i < length; ++i) sum += d_[start + i];
    computedSum_ = static_cast<std::uint16_t>(sum);
    if (firstBlock != page->firstBlockBytes)
      Error(print_error::kFirstBlock, at + 13,
            "announced " + std::to_string(page->firstBlockBytes) + ", sent " +
                std::to_string(firstBlock));
    if (page->compression == 0x00) {
      page->bits.assign(d_ + start, d_ + start + length);
      page->decoded = true;
    } else {
      std::string error =
          DecodeJbig(d_ + start, length, bandWidth, height, page->firstBlockLines, &page->bits);
      if (!error.empty())
        Error(print_error::kDecode, start, error);
      else
        page->decoded = true;
    }
    pos_ += zeros;
    return true;
  }

  void FinishPage(PrintedPage* page, std::size_t at) {
    const PrintedJob& job = jobs.back();
    if (page->checksum != computedSum_)
      Error(print_error::kPageChecksum, at,
            "sent " + std::to_string(page->checksum) + ", data " + std::to_string(computedSum_));
    if (page->decoded) {
      std::uint64_t dots = 0;
      for (std::uint8_t b : page->bits) dots += static_cast<unsigned>(std::popcount(b));
      // Toner saving thins the dots after they were counted.
      const bool ok = job.tonerSave ? dots <= page->dotCount : dots == page->dotCount;
      if (!ok)
        Error(print_error::kDotCount, at,
              "sent " + std::to_string(page->dotCount) + ", page " + std::to_string(dots));
    }
    ++jobs.back().pages;
    ++pages;
    onPage_(std::move(*page));
    *page = PrintedPage{};
  }

  const std::uint8_t* d_;
  std::size_t n_;
  std::size_t pos_ = 0;
  std::size_t base_ = 0;  // where the current job starts
  int firstJob_;
  EndPadding endPadding_;
  bool aborted_ = false;
  std::function<void(PrintedPage&&)> onPage_;
  std::uint16_t computedSum_ = 0;
};

// Writes a decoded page as a PBM file (P4) in `folder`; false when it cannot.
bool WritePbm(const std::string& folder, std::size_t number, const PrintedPage& page) {
  char name[32];
  std::snprintf(name, sizeof name, "/page-%06zu.pbm", number);
  const std::string path = folder + name;
  const int fd = platform::OpenRegularFile(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
  if (fd < 0) return false;
  const std::string header =
      "P4\n" + std::to_string(page.width) + " " + std::to_string(page.height) + "\n";
  std::string data = header;
  const std::size_t pbmRow = (page.width + 7) / 8;
  data.reserve(header.size() + pbmRow * page.height);
  for (std::uint32_t y = 0; y < page.height; ++y)
    data.append(reinterpret_cast<const char*>(page.bits.data()) + std::size_t{y} * page.rowBytes,
                pbmRow);
  const bool ok = platform::WriteAll(fd, data.data(), data.size()) == 0;
  return ::close(fd) == 0 && ok;
}

// The page's rows into a 1-bit grey PNG; false when libpng refused.
bool PngRows(png_structp png, png_infop info, FILE* file, const PrintedPage& page) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_IHDR(png, info, page.width, page.height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_set_invert_mono(png);  // the page's 1 is black, a grey PNG's 1 is white
  for (std::uint32_t y = 0; y < page.height; ++y)
    png_write_row(png, page.bits.data() + std::size_t{y} * page.rowBytes);
  png_write_end(png, nullptr);
  return true;
}

// Writes a decoded page as a PNG file in `folder`; false when it cannot.
bool WritePng(const std::string& folder, std::size_t number, const PrintedPage& page) {
  char name[32];
  std::snprintf(name, sizeof name, "/page-%06zu.png", number);
  const std::string path = folder + name;
  const int fd = platform::OpenRegularFile(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
  if (fd < 0) return false;
  FILE* file = ::fdopen(fd, "wb");
  if (!file) {
    ::close(fd);
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  const bool ok = png && info && PngRows(png, info, file, page);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0 && ok;
}

}  // namespace

bool PrinterPort::TakeDocument(const std::uint8_t* data, std::size_t size) {
  return Check(data, size, nullptr);
}

bool PrinterPort::TakeDocumentFile(int fd, std::size_t size, std::size_t cancelledAt) {
  const bool cut = cancelledAt != SIZE_MAX;
  if (cancelledAt < size) size = cancelledAt;
  if (size == 0) return Check(nullptr, 0, nullptr, cut);
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) return false;
  const auto* data = static_cast<const std::uint8_t*>(map);
  // The pages behind the checker are dropped as it goes (read again from the file should
  // it look back), so that a long document is never resident whole.
  const std::size_t pageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::size_t dropped = 0;
  const bool ok = Check(
      data, size,
      [&](std::size_t position) {
        const std::size_t upTo = position / pageSize * pageSize;
        if (upTo <= dropped) return;
        ::madvise(const_cast<std::uint8_t*>(data) + dropped, upTo - dropped, MADV_DONTNEED);
        dropped = upTo;
      },
      cut);
  ::munmap(map, size);
  return ok;
}

std::vector<StreamRecord> ReadRecords(const std::uint8_t* data, std::size_t size,
                                      std::vector<PrintError>* errors) {
  std::vector<StreamRecord> records;
  Parser parser(data, size, 0, EndPadding::kEither, [](PrintedPage&&) {});
  parser.records = &records;
  parser.Run();
  if (errors) *errors = parser.errors;
  return records;
}

bool PrinterPort::Check(const std::uint8_t* data, std::size_t size,
                        const std::function<void(std::size_t)>& checkedUpTo, bool cutByDevice) {
  int firstJob;
  EndPadding endPadding;
  bool wakeUps;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    firstJob = static_cast<int>(jobsTaken_);
    endPadding = endPadding_;
    wakeUps = wakeUps_;
  }
  Parser* running = nullptr;
  Parser parser(data, size, firstJob, endPadding, [&](PrintedPage&& page) {
    Keep(std::move(page));
    if (checkedUpTo) checkedUpTo(running->Position());
  });
  running = &parser;
  parser.wakeUps = wakeUps;
  parser.cutByDevice = cutByDevice;
  parser.Run();
  if (parser.cutReached && !parser.jobs.empty()) parser.jobs.back().cancelled = true;
  std::lock_guard<std::mutex> hold(mutex_);
  wakeUpsTaken_ += parser.wakeUpCount;
  ++documents_;
  jobsTaken_ += parser.jobs.size();
  errorsFound_ += parser.errors.size();
  for (auto& j : parser.jobs) jobs_.push_back(j);
  for (auto& e : parser.errors) errors_.push_back(e);
  while (jobs_.size() > kHistory) jobs_.pop_front();
  while (errors_.size() > kHistory) errors_.pop_front();
  return parser.errors.empty();
}

void PrinterPort::SetWakeUps(bool take) {
  std::lock_guard<std::mutex> hold(mutex_);
  wakeUps_ = take;
}

std::size_t PrinterPort::WakeUps() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return wakeUpsTaken_;
}

void PrinterPort::SetEndPadding(EndPadding padding) {
  std::lock_guard<std::mutex> hold(mutex_);
  endPadding_ = padding;
}

void PrinterPort::Keep(PrintedPage&& page) {
  std::lock_guard<std::mutex> hold(mutex_);
  ++pagesTaken_;
  if (!folder_.empty() && page.decoded &&
      !(png_ ? WritePng(folder_, pagesTaken_, page) : WritePbm(folder_, pagesTaken_, page)))
    ++pagesNotSaved_;
  if (keepPages_ == 0) return;
  pages_.push_back(std::move(page));
  while (pages_.size() > keepPages_) pages_.pop_front();
}

void PrinterPort::KeepPages(std::size_t count) {
  std::lock_guard<std::mutex> hold(mutex_);
  keepPages_ = count;
  while (pages_.size() > keepPages_) pages_.pop_front();
}

void PrinterPort::SavePagesTo(const std::string& folder, bool png) {
  std::lock_guard<std::mutex> hold(mutex_);
  folder_ = folder;
  png_ = png;
}

std::size_t PrinterPort::PagesNotSaved() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return pagesNotSaved_;
}

std::vector<PrintedPage> PrinterPort::Pages() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return std::vector<PrintedPage>(pages_.begin(), pages_.end());
}
std::vector<PrintedJob> PrinterPort::Jobs() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return std::vector<PrintedJob>(jobs_.begin(), jobs_.end());
}
std::vector<PrintError> PrinterPort::Errors() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return std::vector<PrintError>(errors_.begin(), errors_.end());
}
std::size_t PrinterPort::PageCount() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return pagesTaken_;
}
std::size_t PrinterPort::ErrorCount() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return errorsFound_;
}
int PrinterPort::Documents() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return documents_;
}
bool PrinterPort::HasError(const std::string& name) const {
  std::lock_guard<std::mutex> hold(mutex_);
  for (const PrintError& e : errors_)
    if (e.name == name) return true;
  return false;
}
void PrinterPort::Clear() {
  std::lock_guard<std::mutex> hold(mutex_);
  pages_.clear();
  jobs_.clear();
  errors_.clear();
  documents_ = 0;
  pagesTaken_ = jobsTaken_ = errorsFound_ = pagesNotSaved_ = 0;
}

// ---- Socket server ------------------------------------------------------------------

bool IsPrinterPortName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

struct PrinterPortServer::Impl {
  std::string name;
  std::shared_ptr<PrinterPort> port;
  std::string path;
  platform::LocalServer server{{1, true}};  // one document after the other
  std::shared_ptr<PrinterStatus> status = std::make_shared<PrinterStatus>();
  std::unique_ptr<StatusControlServer> control;

  void Serve(int fd, int stopFd);
};

PrinterPortServer::PrinterPortServer(std::string name, std::shared_ptr<PrinterPort> port)
    : impl_(std::make_unique<Impl>()) {
  impl_->name = std::move(name);
  impl_->port = std::move(port);
  impl_->path = platform::PrinterPortSocketPath(impl_->name);
}

PrinterPortServer::~PrinterPortServer() {
  Stop();
}

std::shared_ptr<PrinterStatus> PrinterPortServer::Status() const {
  return impl_->status;
}

const std::string& PrinterPortServer::Path() const {
  return impl_->path;
}

bool PrinterPortServer::Start() {
  if (impl_->server.Running()) return true;
  if (!IsPrinterPortName(impl_->name)) return false;
  platform::RuntimeDirectory();
  // A socket left by a server that is gone is replaced; a live one is not.
  if (impl_->server.Start(impl_->path, [this](int fd, int stopFd) { impl_->Serve(fd, stopFd); }) !=
      platform::LocalServer::Ok)
    return false;
  impl_->control = std::make_unique<StatusControlServer>(impl_->path + ".ctl", impl_->status);
  impl_->control->Start();
  return true;
}

void PrinterPortServer::Stop() {
  if (!impl_->server.Running()) return;
  if (impl_->control) impl_->control->Stop();
  impl_->server.Stop();
}

// A file for one document: unnamed, private, in the runtime folder; -1 when none can be made.
int DocumentFile() {
  const std::string dir = platform::RuntimeDirectory();
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = dir + "/document-XXXXXX";  // a file system without unnamed files
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

void PrinterPortServer::Impl::Serve(int fd, int stopFd) {
  // The document goes to a file as it comes, not to memory: a job of a thousand pages
  // costs the device no more memory than one of a single page.
  const int file = DocumentFile();
  if (file < 0) {
    const char reply[] = "error no room for the document\n";
    (void)!::send(fd, reply, sizeof reply - 1, MSG_NOSIGNAL);
    return;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{file};
  struct DocumentEnd {
    PrinterStatus& status;
    ~DocumentEnd() { status.EndDocument(); }
  } documentEnd{*status};
  std::size_t size = 0;
  std::uint8_t buffer[65536];
  status->SetDataSocket(fd);
  struct Unset {
    PrinterStatus& status;
    ~Unset() { status.SetDataSocket(-1); }
  } unset{*status};
  for (;;) {
    if (!platform::WaitReadable(fd, stopFd)) return;
    ssize_t n;
    {
      // Status requests wait until what arrived is followed.
      std::lock_guard<std::mutex> feeding(status->FeedLock());
      n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) status->Feed(buffer, static_cast<std::size_t>(n));
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;
    if (n == 0) {
      if (server.Stopping()) return;  // shut by a stop: the document did not end
      break;
    }
    if (size + static_cast<std::size_t>(n) > kMaxPrintDocument) {
      const char reply[] = "error document too large\n";
      (void)!::send(fd, reply, sizeof reply - 1, MSG_NOSIGNAL);
      return;
    }
    if (platform::WriteAll(file, buffer, static_cast<std::size_t>(n)) != 0) {
      const char reply[] = "error no room for the document\n";
      (void)!::send(fd, reply, sizeof reply - 1, MSG_NOSIGNAL);
      return;
    }
    size += static_cast<std::size_t>(n);
  }
  const std::size_t pagesBefore = port->PageCount();
  const std::size_t errorsBefore = port->ErrorCount();
  if (!port->TakeDocumentFile(file, size, status->CancelledAt())) {
    // Checked with faults, or the file could not be mapped: the counts tell which.
    if (port->PageCount() == pagesBefore && port->ErrorCount() == errorsBefore) {
      const char reply[] = "error document cannot be read\n";
      (void)!::send(fd, reply, sizeof reply - 1, MSG_NOSIGNAL);
      return;
    }
  }
  const std::string reply = "ok " + std::to_string(port->PageCount() - pagesBefore) + " " +
                            std::to_string(port->ErrorCount() - errorsBefore) + "\n";
  (void)!::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
}

}  // namespace devsim
