// The printer's status as the language monitor asks it, beside the printer port.
//
// While a document streams in, PrinterStatus follows its records: from a page's HOST_USE_1
// record to its FORM_FEED the device is printing (code 10051), otherwise ready (10001). A
// StatusControlServer answers on a second socket beside the printer port's
// (PrinterPortSocketPath(name) + ".ctl"), one request per connection:
//   "STATUS\n"     -> "@PJL INFO STATUS\r\nCODE=nnnnn\r\n" (at most 96 bytes, '@' first)
//   "VENDOR n\n"   -> "ok\n" (the vendor write with request byte n, 0..255)
// anything else    -> nothing, the connection is closed.
//
// A status script puts episodes in place of the code the stream gives: each episode answers
// its code from a page on (counted from 1 by the page starts taken since the script was
// set; page 0 is from the script's start, before any page) for a number of status requests, or
// until a CONTINUE_JOB record arrives at a record boundary; an episode of code NONE gives no answer
// at all (the connection is closed). Episodes run one after the other. Code 10007 is the device
// cancelling the job: the document is kept only up to where the device was when it said so.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace devsim {

// The code of an episode in which the device does not answer.
inline constexpr int kNoAnswer = -1;

struct StatusEpisode {
  int code = 0;           // 0..99999, or kNoAnswer
  unsigned fromPage = 1;  // 0 (before the first page) ..
  unsigned requests = 0;  // 0: until CONTINUE_JOB
};

// Reads "CODE@PAGE/N" or "CODE@PAGE/CONTINUE" episodes separated by commas (for example
// "41000@1/3,30094@2/CONTINUE,NONE@3/16"; NONE only for a count); false for anything else,
// with nothing taken.
bool ParseStatusScript(const std::string& text, std::vector<StatusEpisode>* episodes);

class PrinterStatus {
 public:
  // Follows `n` more bytes of the document being received.
  void Feed(const std::uint8_t* data, std::size_t n);
  // The document ended (its connection closed): no page is open any more.
  void EndDocument();
  // The code the next status request gets (kNoAnswer: none), without taking a request from
  // the script.
  int Code() const;
  // The reply to a status request (takes one request of a counted episode); empty when the
  // device does not answer.
  std::string Reply();
  int VendorWrites() const { return vendorWrites_; }
  void NoteVendorWrite() { ++vendorWrites_; }

  void SetScript(std::vector<StatusEpisode> episodes);
  std::size_t EpisodesLeft() const;
  int Continues() const { return continues_; }
  // Where in the current document the device cancelled it (code 10007 answered), or
  // SIZE_MAX.
  std::size_t CancelledAt() const;

  // The document's socket: a status request is answered only once what has arrived on it
  // is followed, as a device reads its input in order.
  void SetDataSocket(int fd);
  std::mutex& FeedLock() { return feedLock_; }

 private:
  int CodeLocked() const;
  mutable std::mutex mutex_;
  std::mutex feedLock_;
  std::deque<StatusEpisode> script_;
  unsigned pages_ = 0;
  std::size_t fed_ = 0;
  std::size_t cancelledAt_ = SIZE_MAX;
  std::atomic<int> continues_{0};
  std::atomic<int> dataFd_{-1};
  std::atomic<bool> inPage_{false};
  std::atomic<int> vendorWrites_{0};
  bool inRaster_ = false;
  bool rasterNext_ = false;  // the raster header's bytes are being skipped
  std::uint8_t head_[3] = {};
  int headLength_ = 0;
  std::size_t skip_ = 0;
  std::size_t markerMatched_ = 0;
};

class StatusControlServer {
 public:
  StatusControlServer(std::string path, std::shared_ptr<PrinterStatus> status);
  ~StatusControlServer();
  StatusControlServer(const StatusControlServer&) = delete;
  StatusControlServer& operator=(const StatusControlServer&) = delete;
  bool Start();
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace devsim
