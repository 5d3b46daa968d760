// The control socket of mfp-devsim: what a person does to a served device from outside
// (panel reports, unplugging) and what the device holds (the LCD list).
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "devsim/hid_panel.h"
#include "devsim/memory.h"
#include "devsim/scan_commands.h"
#include "devsim/served.h"
#include "platform/local_server.h"
#include "platform/root.h"

namespace devsim {

namespace {

// The whole request line, newline included, must fit in these bytes; a longer line is refused.
constexpr std::size_t kMaxRequest = 256;
constexpr int kIoTimeoutMs = 2000;

// Takes one or two hex digits in either case: "7" gives 7 and "fF" gives 255. Anything empty,
// longer than two characters or containing another character is refused, and value is left
// untouched.
bool HexByte(const std::string& text, std::uint8_t* value) {
  if (text.empty() || text.size() > 2) return false;
  unsigned v = 0;
  for (char c : text) {
    v <<= 4;
    if (c >= '0' && c <= '9')
      v |= static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      v |= static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      v |= static_cast<unsigned>(c - 'A' + 10);
    else
      return false;
  }
  *value = static_cast<std::uint8_t>(v);
  return true;
}

// The request line (up to its newline), read within the time-out.
bool ReadLine(int fd, std::string* line) {
  char buffer[kMaxRequest];
  std::size_t have = 0;
  // Each chunk waits up to kIoTimeoutMs. The buffer is searched from its start after each read,
  // and anything after the first newline is ignored.
  while (have < sizeof buffer) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, kIoTimeoutMs) <= 0) return false;
    const ssize_t n = ::recv(fd, buffer + have, sizeof buffer - have, 0);
    if (n <= 0) return false;
    have += static_cast<std::size_t>(n);
    if (auto* nl = static_cast<char*>(std::memchr(buffer, '\n', have))) {
      // The newline is dropped; a '\r' before it stays in the line.
      line->assign(buffer, nl);
      return true;
    }
  }
  return false;
}

class ControlPiece : public ServedPiece {
 public:
  bool Start(const std::vector<ServedDevice>& devices, std::string* /*readyWords*/) override {
    devices_ = devices;
    const std::string path = ControlSocketPath();
    if (server_.Start(path, [this](int fd, int) { Answer(fd); }) != platform::LocalServer::Ok) {
      std::fprintf(stderr, "mfp-devsim: cannot serve %s\n", path.c_str());
      return false;
    }
    return true;
  }

  void Stop() override { server_.Stop(); }

 private:
  void Answer(int fd) {
    std::string line;
    // A request that times out or is never completed gets no answer at all.
    if (!ReadLine(fd, &line)) return;
    const std::string answer = RunControlRequest(line, devices_);
    (void)!::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
  }

  std::vector<ServedDevice> devices_;
  platform::LocalServer server_{{1, true}};  // one request after the other
};

}  // namespace

std::string ControlSocketPath() {
  return platform::RuntimePath("devsim-control");
}

// The entry size is lcdInformation[7], and the entry count is the big-endian 32-bit value at
// appList bytes 4 to 7. With size 16 and count 3, entries start at 8, 24 and 40, so appList needs
// 56 bytes. A shorter list stops at its last whole entry.
std::vector<std::string> LcdListLines(Device& device) {
  auto lock = device.Lock();
  const MemoryState& m = device.Extension<MemoryState>();
  std::vector<std::string> lines;
  const std::size_t size = m.lcdInformation[7];
  if (m.appList.size() < 8 || size == 0) return lines;
  const std::size_t count = (std::size_t{m.appList[4]} << 24) | (std::size_t{m.appList[5]} << 16) |
                            (std::size_t{m.appList[6]} << 8) | m.appList[7];
  for (std::size_t i = 0; i < count && 8 + (i + 1) * size <= m.appList.size(); ++i) {
    const char* entry = reinterpret_cast<const char*>(m.appList.data() + 8 + i * size);
    lines.emplace_back(entry, strnlen(entry, size));
  }
  return lines;
}

std::string RunControlRequest(const std::string& request,
                              const std::vector<ServedDevice>& devices) {
  std::istringstream in(request);
  int number = -1;
  std::string verb;
  // A missing number or verb yields the usage line.
  if (!(in >> number >> verb))
    return "error usage: <n> report B1 B2 | lcd-list | unplug | replug | sheets COUNT\n";
  std::shared_ptr<Device> device;
  // If two served devices share a number, the last one listed is used.
  for (const ServedDevice& d : devices) {
    if (d.number == number) device = d.device;
  }
  if (!device) return "error no device " + std::to_string(number) + "\n";
  HidPanel panel(device);
  if (verb == "report") {
    std::string a, b, extra;
    std::uint8_t b1 = 0, b2 = 0;
    // Exactly two tokens are accepted; a third token is refused.
    if (!(in >> a >> b) || (in >> extra) || !HexByte(a, &b1) || !HexByte(b, &b2)) {
      return "error report takes two hex bytes\n";
    }
    // Only report checks that the device is present; unplug and replug run regardless.
    if (!panel.Present()) return "error device unplugged\n";
    panel.Report(b1, b2);
    return "ok\n";
  }
  if (verb == "lcd-list") {
    std::string out;
    int line = 1;
    // LcdListLines takes the device lock itself. Lines are numbered from 1, and an empty list
    // answers just "ok".
    for (const std::string& text : LcdListLines(*device)) {
      out += "line " + std::to_string(line++) + ": " + text + "\n";
    }
    return out + "ok\n";
  }
  if (verb == "unplug") {
    panel.Unplug();
    return "ok\n";
  }
  if (verb == "replug") {
    panel.Replug();
    return "ok\n";
  }
  if (verb == "sheets") {
    int count = -1;
    std::string extra;
    // The count must be 0 to 100 with nothing after it.
    if (!(in >> count) || (in >> extra) || count < 0 || count > 100)
      return "error sheets takes a count from 0 to 100\n";
    auto lock = device->Lock();
    ScanStateOf(*device).sheets = count;  // paper in the document feeder
    // Paper in the feeder means the feeder is fitted: the accessory read says so.
    if (count > 0) device->Extension<MemoryState>().accessories[0] = 1;
    return "ok\n";
  }
  return "error unknown command " + verb + "\n";
}

std::unique_ptr<ServedPiece> MakeControlPiece() {
  return std::make_unique<ControlPiece>();
}

}  // namespace devsim
