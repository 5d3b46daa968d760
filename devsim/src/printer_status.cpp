/*
 * Simulates the printer status a host reads over PJL. ParseStatusScript builds a script of
 * episodes and SetScript installs it. Feed walks the print data record by record, counting pages
 * and CONTINUE_JOB records and skipping raster runs. Reply answers each status request from the
 * front episode once the page count reaches its fromPage; that episode leaves after its number of
 * replies or, for a CONTINUE episode, when the data carries CONTINUE_JOB. StatusControlServer
 * turns STATUS and VENDOR lines on a local socket into calls of Reply and NoteVendorWrite, and
 * mutex_ guards the script and the parse state.
 */
#include "devsim/printer_status.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/local_server.h"

namespace devsim {
namespace {

// Feed reads each record as kRecordMark, a length byte that counts the whole record including
// these three head bytes, and a code byte.
constexpr std::uint8_t kRecordMark = 0x0B;
constexpr std::uint8_t kRasterImage = 0x0C;
constexpr std::uint8_t kFormFeed = 0x18;
constexpr std::uint8_t kHostUse1 = 0x32;
constexpr std::uint8_t kContinueJob = 0x1E;
constexpr int kDeviceCancel = 10007;
// After a raster image record, Feed treats every byte as raster data until these nine bytes arrive
// in a row.
constexpr std::uint8_t kRasterEnd[9] = {0x1B, 0xFF, '-', '1', '2', '3', '4', '5', 'X'};
constexpr int kRequestTimeoutMs = 2000;

}  // namespace

namespace {

// 1 to `digits` decimal digits, nothing else.
bool Number(const std::string& text, std::size_t digits, unsigned* value) {
  // Only plain digits pass, so signs, spaces and empty text fail; leading zeros pass, so "00007"
  // gives 7, and six digits always fit an unsigned.
  if (text.empty() || text.size() > digits ||
      text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *value = static_cast<unsigned>(std::stoul(text));
  return true;
}

}  // namespace

// Each comma-separated item is CODE@PAGE/COUNT, for example "10007@2/3,NONE@5/1": code
// kDeviceCancel from page 2 for three replies, then no answer from page 5 for one reply. Empty
// text or a trailing comma makes an empty item and fails, and on any failure *episodes is left as
// it was.
bool ParseStatusScript(const std::string& text, std::vector<StatusEpisode>* episodes) {
  std::vector<StatusEpisode> out;
  std::size_t at = 0;
  // The bound is <= so that the last item, which ends at the end of the text, is parsed; at then
  // becomes size + 1 and the loop stops.
  while (at <= text.size()) {
    std::size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(at, end - at);
    const std::size_t mark = item.find('@'), slash = item.find('/');
    // A slash before the '@' would make the page length below wrap around, so such items are
    // refused.
    if (mark == std::string::npos || slash == std::string::npos || slash < mark) return false;
    const std::string code = item.substr(0, mark), page = item.substr(mark + 1, slash - mark - 1),
                      count = item.substr(slash + 1);
    StatusEpisode episode;
    unsigned number = 0;
    if (code == "NONE")
      episode.code = kNoAnswer;
    else if (Number(code, 5, &number))
      episode.code = static_cast<int>(number);
    else
      return false;
    if (!Number(page, 6, &episode.fromPage)) return false;
    if (count == "CONTINUE") {
      // Nothing makes the host send CONTINUE to a device that does not answer.
      if (episode.code == kNoAnswer) return false;
    } else if (!Number(count, 6, &episode.requests) || episode.requests == 0) {
      return false;
    }
    out.push_back(episode);
    at = end + 1;
  }
  *episodes = std::move(out);
  return true;
}

void PrinterStatus::SetScript(std::vector<StatusEpisode> episodes) {
  std::lock_guard<std::mutex> hold(mutex_);
  // fromPage counts pages fed after this call; EndDocument does not reset pages_, so later
  // documents keep adding to it.
  script_.assign(episodes.begin(), episodes.end());
  pages_ = 0;
}

std::size_t PrinterStatus::EpisodesLeft() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return script_.size();
}

std::size_t PrinterStatus::CancelledAt() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return cancelledAt_;
}

void PrinterStatus::SetDataSocket(int fd) {
  dataFd_ = fd;
}

int PrinterStatus::CodeLocked() const {
  // Before the front episode's fromPage, or with no script, the code depends only on whether a
  // page is open.
  if (!script_.empty() && pages_ >= script_.front().fromPage) return script_.front().code;
  return inPage_ ? 10051 : 10001;
}

int PrinterStatus::Code() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return CodeLocked();
}

void PrinterStatus::Feed(const std::uint8_t* data, std::size_t n) {
  std::lock_guard<std::mutex> hold(mutex_);
  for (std::size_t i = 0; i < n; ++i, ++fed_) {
    const std::uint8_t b = data[i];
    // On a mismatch the match restarts at 1 when the byte is the sequence's first byte, else at 0.
    if (inRaster_) {
      if (b == kRasterEnd[markerMatched_]) {
        if (++markerMatched_ == sizeof kRasterEnd) {
          inRaster_ = false;
          markerMatched_ = 0;
        }
      } else {
        markerMatched_ = b == kRasterEnd[0] ? 1 : 0;
      }
      continue;
    }
    if (skip_) {
      // skip_ counts the record's bytes after its head; a raster image record turns into raster
      // data only once its own bytes are skipped.
      if (--skip_ == 0 && rasterNext_) {
        rasterNext_ = false;
        inRaster_ = true;
      }
      continue;
    }
    if (headLength_ == 0 && b != kRecordMark) continue;  // PJL text, padding
    head_[headLength_++] = b;
    if (headLength_ < 3) continue;
    headLength_ = 0;
    const std::uint8_t length = head_[1], code = head_[2];
    // A bad length drops the three head bytes, and the search for kRecordMark goes on at the next
    // byte. Since length is at least 4, skip_ is at least 1, which the raster switch above needs.
    // Example: 0B 05 32 xx yy is a five-byte host-use record; pages_ rises and xx yy are skipped.
    if (length < 4 || length > 18) continue;
    skip_ = length - 3u;
    if (code == kHostUse1) {
      inPage_ = true;
      ++pages_;
    }
    // At a record boundary CONTINUE_JOB ends an episode that waits for it.
    if (code == kContinueJob) {
      ++continues_;
      // Only an active episode whose requests is 0, as parsed from CONTINUE, ends here; counted
      // episodes end in Reply.
      if (!script_.empty() && pages_ >= script_.front().fromPage && script_.front().requests == 0)
        script_.pop_front();
    }
    if (code == kFormFeed) inPage_ = false;
    if (code == kRasterImage) rasterNext_ = true;
  }
}

void PrinterStatus::EndDocument() {
  std::lock_guard<std::mutex> hold(mutex_);
  // Resets the stream parse, the byte count and the cancel point, but keeps the script, pages_ and
  // continues_.
  fed_ = 0;
  cancelledAt_ = SIZE_MAX;
  inPage_ = false;
  inRaster_ = rasterNext_ = false;
  headLength_ = 0;
  skip_ = markerMatched_ = 0;
}

std::string PrinterStatus::Reply() {
  // Whatever has arrived of the document is read first.
  for (int round = 0; round < 2000; ++round) {
    int pending = 0;
    {
      std::lock_guard<std::mutex> feeding(feedLock_);
      const int fd = dataFd_;
      if (fd < 0 || ::ioctl(fd, FIONREAD, &pending) != 0) pending = 0;
    }
    if (pending == 0) break;
    ::usleep(1000);
  }
  std::lock_guard<std::mutex> hold(mutex_);
  const int code = CodeLocked();
  if (!script_.empty() && pages_ >= script_.front().fromPage) {
    // The first kDeviceCancel reply records how many bytes of the document had been fed;
    // EndDocument clears it.
    if (code == kDeviceCancel && cancelledAt_ == SIZE_MAX) cancelledAt_ = fed_;
    // Counted episodes lose one request per reply and leave at zero; an episode with requests 0 is
    // left for Feed.
    if (script_.front().requests > 0 && --script_.front().requests == 0) script_.pop_front();
  }
  if (code == kNoAnswer) return {};
  char text[64];
  // Codes come out zero-padded to five digits, for example 42 as CODE=00042.
  std::snprintf(text, sizeof text, "@PJL INFO STATUS\r\nCODE=%05d\r\n", code);
  return text;
}

struct StatusControlServer::Impl {
  std::string path;
  std::shared_ptr<PrinterStatus> status;
  platform::LocalServer server{{1, true}};  // one client after the other

  void Answer(int fd);
};

StatusControlServer::StatusControlServer(std::string path, std::shared_ptr<PrinterStatus> status)
    : impl_(std::make_unique<Impl>()) {
  impl_->path = std::move(path);
  impl_->status = std::move(status);
}

StatusControlServer::~StatusControlServer() {
  Stop();
}

bool StatusControlServer::Start() {
  return impl_->server.Start(impl_->path, [this](int fd, int) { impl_->Answer(fd); }) ==
         platform::LocalServer::Ok;
}

void StatusControlServer::Stop() {
  impl_->server.Stop();
}

// Reads one request line (at most 31 bytes) and answers it.
void StatusControlServer::Impl::Answer(int fd) {
  char request[32];
  std::size_t got = 0;
  // A client that stays quiet for kRequestTimeoutMs, closes, or fails a receive loses the
  // connection with no reply.
  while (got < sizeof request - 1) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kRequestTimeoutMs) <= 0) return;
    const ssize_t n = ::recv(fd, request + got, sizeof request - 1 - got, 0);
    if (n <= 0) return;
    got += static_cast<std::size_t>(n);
    if (std::memchr(request, '\n', got)) break;
  }
  request[got] = 0;
  std::string reply;
  unsigned byte = 0;
  char end = 0;
  // Requests must match whole lines: exactly "STATUS\n", or VENDOR with up to three digits of at
  // most 255 directly followed by a newline; anything else is dropped unanswered.
  if (std::strcmp(request, "STATUS\n") == 0) {
    reply = status->Reply();
  } else if (std::sscanf(request, "VENDOR %3u%c", &byte, &end) == 2 && end == '\n' && byte <= 255) {
    status->NoteVendorWrite();
    reply = "ok\n";
  } else {
    return;
  }
  if (reply.empty()) return;  // the device does not answer this time
  (void)!::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
}

}  // namespace devsim
