// The printer's status as the language monitor asks it, beside the printer port.
//
// While a document streams in, PrinterStatus follows its records: from a page's HOST_USE_1
// record to its FORM_FEED the device is printing (code 10051), otherwise ready (10001). A
// StatusControlServer answers on a second socket beside the printer port's
// (PrinterPortSocketPath(name) + ".ctl"), one request per connection:
//   "STATUS\n"     -> "@PJL INFO STATUS\r\nCODE=nnnnn\r\n" (at most 96 bytes, '@' first)
//   "VENDOR n\n"   -> "ok\n" (the vendor write with request byte n, 0..255)
// anything else    -> nothing, the connection is closed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace devsim {

class PrinterStatus {
 public:
  // Follows `n` more bytes of the document being received.
  void Feed(const std::uint8_t* data, std::size_t n);
  // The document ended (its connection closed): no page is open any more.
  void EndDocument();
  int Code() const { return inPage_ ? 10051 : 10001; }
  // The reply to a status request.
  std::string Reply() const;
  int VendorWrites() const { return vendorWrites_; }
  void NoteVendorWrite() { ++vendorWrites_; }

 private:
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
