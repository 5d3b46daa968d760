// The device's printer side: it takes a print stream (PJL job wrapper, checksummed
// command records, JBIG or raw raster), checks the order of the records of every job and
// page, every field's value, the checksums and the alignment, decodes every page and keeps
// it as a bitmap, with a list of the faults it found, each named by the rule it breaks.
// What it keeps is bounded by what its client asks for: every page (the default, for
// tests in process), only the last few (KeepPages: a long-running simulator), and
// each page also written to a folder as a PBM file when asked (SavePagesTo). Jobs
// and faults keep the last kHistory entries; the counts cover everything taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devsim/printer_status.h"

namespace devsim {

// Names of the faults the printer port reports.
namespace print_error {
inline constexpr char kPjlHeader[] = "bad PJL header";
inline constexpr char kPjlTrailer[] = "bad PJL trailer";
inline constexpr char kRecordMark[] = "bad record mark";
inline constexpr char kRecordLength[] = "bad record length";
inline constexpr char kRecordChecksum[] = "bad record checksum";
inline constexpr char kUnknownCommand[] = "unknown command";
inline constexpr char kPadding[] = "padding not zero";
inline constexpr char kOrder[] = "record out of order";
inline constexpr char kTruncated[] = "stream ends early";
inline constexpr char kRasterHeader[] = "bad raster header";
inline constexpr char kEndMarker[] = "raster end marker missing";
inline constexpr char kAlignment[] = "raster not aligned";
inline constexpr char kDecode[] = "raster does not decode";
inline constexpr char kPageChecksum[] = "page checksum mismatch";
inline constexpr char kDotCount[] = "dot count mismatch";
inline constexpr char kZeroBlock[] = "zero block between records";
inline constexpr char kEndPadding[] = "bad end padding";
inline constexpr char kEmptyJob[] = "job without a page";
inline constexpr char kReserved[] = "reserved byte not zero";
inline constexpr char kJobFlags[] = "bad job flags";
inline constexpr char kTonerSave[] = "bad toner save value";
inline constexpr char kDensity[] = "density out of range";
inline constexpr char kPaperCode[] = "unknown paper code";
inline constexpr char kMediaCode[] = "unknown media code";
inline constexpr char kResolution[] = "unknown resolution";
inline constexpr char kTrayCode[] = "unknown tray code";
inline constexpr char kPageFlags[] = "bad page flags";
inline constexpr char kCopies[] = "copies out of range";
inline constexpr char kOffset[] = "page offset outside the paper";
inline constexpr char kMargin[] = "page offset past the margin";
inline constexpr char kPaperSize[] = "bad paper size";
inline constexpr char kFirstBlock[] = "first block size wrong";
}  // namespace print_error

struct PrintError {
  std::string name;    // one of print_error
  std::size_t offset;  // in the document
  std::string detail;
};

struct PrintedPage {
  int job = 0;  // index of the PJL job in the port's list
  // PAGE_SPEC_CMD
  std::uint8_t paperCode = 0, mediaCode = 0, xDpi10 = 0, yDpi10 = 0, trayCode = 0, pageFlags = 0;
  std::uint16_t copies = 0, leftOffset = 0, topOffset = 0, pageNumber = 0;
  // PAPER_SIZE_CMD
  std::uint16_t paperWidth = 0, paperLength = 0, imageWidth = 0, imageHeight = 0;
  // RASTER_IMAGE_CMD
  std::uint8_t compression = 0;
  std::uint16_t pageWidth = 0;  // as announced (at least the band width)
  std::uint32_t firstBlockLines = 0, firstBlockBytes = 0;
  // The page as decoded: 1 = black, leftmost dot in the most significant bit.
  std::uint32_t width = 0, height = 0, rowBytes = 0;
  std::vector<std::uint8_t> bits;
  std::uint32_t dotCount = 0;     // as sent
  std::uint16_t checksum = 0;     // as sent
  std::uint32_t rasterBytes = 0;  // coded bytes between the header and the end marker
  bool decoded = false;
  bool Dot(std::uint32_t x, std::uint32_t y) const {
    return (bits[std::size_t{y} * rowBytes + x / 8] >> (7 - x % 8)) & 1;
  }
};

struct PrintedJob {
  std::uint8_t jobFlags = 0, tonerSave = 0, density = 0;
  int pages = 0;
  bool complete = false;   // ended by its end records and the PJL trailer
  bool aborted = false;    // ended by the language monitor's abort record and the trailer
  bool cancelled = false;  // cancelled by the device itself (status 10007) at a record boundary
};

// A record as the port reads it: its code (kStreamTrailer for the PJL trailer), where it
// starts in the document and its length without padding.
inline constexpr std::uint8_t kStreamTrailer = 33;
struct StreamRecord {
  std::uint8_t code;
  std::size_t offset;
  std::size_t length;
};

// What the port takes before a job's end records: nothing (the first driver build) or
// 32 KiB of zeros (the second); kEither takes both, and nothing else.
enum class EndPadding { kEither, kNone, kZeros32K };

class PrinterPort {
 public:
  // Jobs and faults kept for Jobs() and Errors().
  static constexpr std::size_t kHistory = 1024;

  // Takes one spooler document (which may hold several PJL jobs) and checks it.
  // Answers true when no fault was found in it.
  bool TakeDocument(const std::uint8_t* data, std::size_t size);
  void SetEndPadding(EndPadding padding);
  // The same for a document of `size` bytes in the file `fd`, read through a mapping of
  // which only the part being checked is resident. False also when it cannot be mapped.
  // With `cancelledAt`, the device cancelled the job there: what follows is dropped, and the
  // job ends there without a fault when that is a record boundary.
  bool TakeDocumentFile(int fd, std::size_t size, std::size_t cancelledAt = SIZE_MAX);
  // Takes the language monitor's wake-up blocks (32 zeros at a job's start or after
  // HOST_USE_1 or HOST_USE_2) instead of refusing them; WakeUps counts those taken.
  void SetWakeUps(bool take);
  std::size_t WakeUps() const;

  // Keeps only the last `count` pages for Pages() (0: none; default: all).
  void KeepPages(std::size_t count);
  // Writes each decoded page from now on to `folder` as page-<n>.pbm, or page-<n>.png
  // with `png` (n counts every page taken, from 1); an empty folder stops it.
  // PagesNotSaved counts pages it could not write.
  void SavePagesTo(const std::string& folder, bool png = false);
  std::size_t PagesNotSaved() const;

  std::vector<PrintedPage> Pages() const;  // the pages kept, oldest first
  std::vector<PrintedJob> Jobs() const;
  std::vector<PrintError> Errors() const;
  int Documents() const;
  std::size_t PageCount() const;   // every page taken
  std::size_t ErrorCount() const;  // every fault found
  bool HasError(const std::string& name) const;
  void Clear();

 private:
  bool Check(const std::uint8_t* data, std::size_t size,
             const std::function<void(std::size_t)>& checkedUpTo, bool cutByDevice = false);
  void Keep(PrintedPage&& page);

  mutable std::mutex mutex_;
  std::deque<PrintedPage> pages_;
  std::deque<PrintedJob> jobs_;
  std::deque<PrintError> errors_;
  int documents_ = 0;
  EndPadding endPadding_ = EndPadding::kEither;
  bool wakeUps_ = false;
  std::size_t wakeUpsTaken_ = 0;
  std::size_t keepPages_ = SIZE_MAX;
  std::string folder_;
  bool png_ = false;
  std::size_t pagesTaken_ = 0, jobsTaken_ = 0, errorsFound_ = 0, pagesNotSaved_ = 0;
};

// The records of a document in the order the port reads them, up to its first fault
// (the faults go to `errors` when given).
std::vector<StreamRecord> ReadRecords(const std::uint8_t* data, std::size_t size,
                                      std::vector<PrintError>* errors = nullptr);

// Serves a printer port to other processes of this user at
// platform::PrinterPortSocketPath(name): each connection is one document, ended by the
// client's end of sending; the server answers "ok <pages> <errors>\n" (or "error ...")
// once the document is checked, and closes.
class PrinterPortServer {
 public:
  PrinterPortServer(std::string name, std::shared_ptr<PrinterPort> port);
  ~PrinterPortServer();
  PrinterPortServer(const PrinterPortServer&) = delete;
  PrinterPortServer& operator=(const PrinterPortServer&) = delete;
  bool Start();
  void Stop();
  const std::string& Path() const;
  // The status the port's control socket answers (and its script).
  std::shared_ptr<PrinterStatus> Status() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A printer port's name becomes a socket's file name: 1 to 64 letters, digits, '-', '_'.
bool IsPrinterPortName(const std::string& name);

// Largest document the server takes (bytes).
inline constexpr std::size_t kMaxPrintDocument = std::size_t{1} << 30;

}  // namespace devsim
