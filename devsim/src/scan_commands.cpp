// Scan commands of the simulated MFP.
#include "devsim/scan_commands.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"

namespace devsim {
namespace {

constexpr std::uint8_t kAscInvalidCdb = 0x24;
constexpr std::uint8_t kAscInvalidParameter = 0x26;
// Sequence errors: SET WINDOW during a scan, SCAN without a reservation or window, and an image
// read with no scan under way.
constexpr std::uint8_t kAscSequence = 0x2C;
constexpr std::uint8_t kAscInvalidOpcode = 0x20;
// Overscan the device allows beyond its flatbed or feeder area, in 1/300 inch.
constexpr std::uint32_t kOverscanWidth = 8;
constexpr std::uint32_t kOverscanLength = 6;

// A feeder counts as present when any bit of mask 0x74 is set in INQUIRY byte 62. Feeder windows
// and the feeder-state read both depend on it.
bool HasFeeder(const InquiryBytes& inquiry) {
  return (inquiry[62] & 0x74) != 0;
}

// Grey value of the page at (x, y) in 1/1200 inch: light paper with a grey ramp, a
// checkerboard, a set of rings and a dark frame.
std::uint8_t PageGrey(std::uint32_t x, std::uint32_t y) {
  // By y: from 1 to 2 inches a ramp of x / 40 capped at 255 (x = 4000 gives 100), from 2 to 3
  // inches quarter-inch checks, then rings around (5100, 7200) out to radius 2400, and elsewhere
  // the grid on light paper.
  if (y >= 1200 && y < 2400) return static_cast<std::uint8_t>(std::min<std::uint32_t>(x / 40, 255));
  if (y >= 2400 && y < 3600) return ((x / 300 + y / 300) & 1) ? 30 : 225;
  const std::int64_t dx = static_cast<std::int64_t>(x) - 5100;
  const std::int64_t dy = static_cast<std::int64_t>(y) - 7200;
  const std::int64_t d2 = dx * dx + dy * dy;
  // The shade flips each time the squared distance passes a multiple of 90000, so the rings narrow
  // outwards: the first ends at radius 300 and the second at about 424.
  if (d2 < 2400LL * 2400LL) return ((d2 / 90000) & 1) ? 60 : 210;
  if ((x % 1200) < 24 || (y % 1200) < 24) return 90;  // one-inch grid
  return 235;
}

// A 12-bit sample takes two bytes, both set to the same value.
void PutSample(std::uint8_t* p, std::uint32_t bytes, std::uint8_t value) {
  p[0] = value;
  if (bytes == 2) p[1] = value;
}

}  // namespace

ScanState& ScanStateOf(Device& device) {
  return device.Extension<ScanState>();
}

void RenderTestLine(const ScanWindow& w, std::uint32_t line, std::uint8_t* out) {
  const std::uint32_t samples = w.colour ? 3 : 1;
  const std::uint32_t pixelBytes = samples * w.bytesPerSample;
  // Each pixel steps 1200 / resolution page units: 4 at 300 dpi, 2 at 600, 6 at 200 and 8 at 150.
  // A zero resolution falls back to 1 and never divides.
  const std::uint32_t step = w.resolution != 0 ? 1200 / w.resolution : 1;
  const std::uint32_t y = w.yStart + line * step;
  for (std::uint32_t i = 0; i < w.pixels; ++i) {
    std::uint8_t* p = out + std::size_t{i} * pixelBytes;
    // The first kLineNumberPixels pixels spell the line number in binary, most significant bit
    // first, black for 1 and white for 0, followed by kLineNumberMargin white pixels.
    if (i < kLineNumberPixels + kLineNumberMargin) {
      std::uint8_t v = 255;
      if (i < kLineNumberPixels && ((line >> (kLineNumberPixels - 1 - i)) & 1) != 0) v = 0;
      for (std::uint32_t s = 0; s < samples; ++s)
        PutSample(p + s * w.bytesPerSample, w.bytesPerSample, v);
      continue;
    }
    const std::uint32_t x = w.xStart + i * step;
    const std::uint8_t g = PageGrey(x, y);
    if (!w.colour) {
      PutSample(p, w.bytesPerSample, g);
    } else {
      // Tinted: red rises across the page, blue down it.
      const std::uint32_t r =
          std::min<std::uint32_t>(255, g * (128 + std::min<std::uint32_t>(x / 80, 127)) / 255);
      const std::uint32_t b =
          std::min<std::uint32_t>(255, g * (128 + std::min<std::uint32_t>(y / 110, 127)) / 255);
      PutSample(p, w.bytesPerSample, static_cast<std::uint8_t>(r));
      PutSample(p + w.bytesPerSample, w.bytesPerSample, g);
      PutSample(p + 2 * w.bytesPerSample, w.bytesPerSample, static_cast<std::uint8_t>(b));
    }
  }
}

void ApplyToneTables(const ScanWindow& w,
                     const std::map<std::uint16_t, std::vector<std::uint8_t>>& gamma,
                     std::uint8_t* line) {
  constexpr std::uint16_t kAllChannels = 0xFFFF;
  // A channel's own table wins, then the table for all channels; tables that are not 256 bytes
  // long, such as the 512-byte ones SendGamma accepts, are passed over.
  const auto table = [&](std::uint16_t channel) -> const std::uint8_t* {
    for (std::uint16_t q : {channel, kAllChannels}) {
      const auto it = gamma.find(q);
      if (it != gamma.end() && it->second.size() == 256) return it->second.data();
    }
    return nullptr;
  };
  const std::uint32_t samples = w.colour ? 3 : 1;
  const std::uint8_t* tables[3] = {};
  bool any = false;
  for (std::uint32_t c = 0; c < samples; ++c) {
    // Colour looks up qualifiers 0, 1 and 2 for its three samples; grey looks up qualifier 1.
    tables[c] = table(static_cast<std::uint16_t>(w.colour ? c : 1));
    any = any || tables[c] != nullptr;
  }
  if (!any) return;
  const std::uint32_t pixelBytes = samples * w.bytesPerSample;
  // The line-number pixels are left as rendered. Only a sample's first byte indexes the table, and
  // the result fills both bytes of a 12-bit sample.
  for (std::uint32_t i = kLineNumberPixels + kLineNumberMargin; i < w.pixels; ++i) {
    std::uint8_t* p = line + std::size_t{i} * pixelBytes;
    for (std::uint32_t c = 0; c < samples; ++c) {
      if (!tables[c]) continue;
      std::uint8_t* sample = p + c * w.bytesPerSample;
      PutSample(sample, w.bytesPerSample, tables[c][sample[0]]);
    }
  }
}

std::uint8_t ParseWindow(const std::uint8_t* data, std::uint32_t length,
                         const InquiryBytes& inquiry, ScanWindow* out) {
  // Returns 0 and fills *out on success, else an ASC with *out untouched. The block must have
  // kWindowDataLength bytes and give 62 as the descriptor length at offset 6; the descriptor
  // starts at offset 8.
  if (length != kWindowDataLength || platform::LoadBe16(data + 6) != 62)
    return kAscInvalidParameter;
  const std::uint8_t* d = data + 8;
  ScanWindow w;
  std::memcpy(w.descriptor.data(), d, w.descriptor.size());
  const std::uint32_t xRes = platform::LoadBe16(d + 2);
  const std::uint32_t yRes = platform::LoadBe16(d + 4);
  // Both axes must use the same one of the four resolutions.
  if (xRes != yRes || (xRes != 150 && xRes != 200 && xRes != 300 && xRes != 600)) {
    return kAscInvalidParameter;
  }
  w.resolution = static_cast<std::uint16_t>(xRes);
  w.xStart = platform::LoadBe32(d + 6);
  w.yStart = platform::LoadBe32(d + 10);
  w.width = platform::LoadBe32(d + 14);
  w.length = platform::LoadBe32(d + 18);
  const std::uint8_t imageComp = d[25];
  const std::uint8_t bits = d[26];
  if (imageComp != 2 && imageComp != 5) return kAscInvalidParameter;
  if (bits != 8 && bits != 12) return kAscInvalidParameter;
  w.colour = imageComp == 5;
  w.bytesPerSample = bits == 12 ? 2 : 1;
  // Bit 0x80 of descriptor byte 42 asks for the feeder.
  w.feeder = (d[42] & 0x80) != 0;
  if (w.feeder && !HasFeeder(inquiry)) return kAscInvalidParameter;

  // The window must lie on the glass (or the feeder's sheet), with a little overscan.
  const std::uint32_t maxWidth = platform::LoadBe16(inquiry.data() + (w.feeder ? 85 : 81));
  const std::uint32_t maxLength = platform::LoadBe16(inquiry.data() + (w.feeder ? 87 : 83));
  if (w.width == 0 || w.length == 0) return kAscInvalidParameter;
  if (std::uint64_t{w.xStart} + w.width > (std::uint64_t{maxWidth} + kOverscanWidth) * 4 ||
      std::uint64_t{w.yStart} + w.length > (std::uint64_t{maxLength} + kOverscanLength) * 4) {
    return kAscInvalidParameter;
  }

  // Line bytes must be whole pixels that cover the window's width.
  w.lineBytes = platform::LoadBe16(d + 45) | (std::uint32_t{d[59]} << 16);
  const std::uint32_t pixelBytes = (w.colour ? 3 : 1) * w.bytesPerSample;
  if (w.lineBytes == 0 || w.lineBytes % pixelBytes != 0) return kAscInvalidParameter;
  w.pixels = w.lineBytes / pixelBytes;
  // Example: 2550 pixels at 300 dpi give 2550 * 300 / 300 * 4 = 10200, and 5100 pixels at 600 dpi
  // give the same width.
  if (w.pixels * 300 / xRes * 4 != w.width) return kAscInvalidParameter;

  // Example: a length of 13200 at 300 dpi gives 13200 / 4 * 300 / 300 = 3300 lines. Descriptor
  // byte 57 equal to 0x10 doubles that, and the window's own line count must match exactly.
  std::uint32_t lines = w.length / 4 * xRes / 300;
  if (d[57] == 0x10) lines *= 2;
  w.lines = platform::LoadBe16(d + 47) | (std::uint32_t{d[60]} << 16);
  if (w.lines == 0 || w.lines != lines) return kAscInvalidParameter;
  *out = w;
  return 0;
}

namespace {

void SetWindow(Device& device, Exchange& x) {
  // CDB bytes 6 to 8 carry the 24-bit block length.
  const std::uint32_t announced = platform::LoadBe24(x.cdb.data() + 6);
  if (announced != kWindowDataLength) {
    x.IllegalRequest(kAscInvalidCdb);
    return;
  }
  ScanState& s = ScanStateOf(device);
  if (s.scanning) {
    x.IllegalRequest(kAscSequence);
    return;
  }
  ScanWindow w;
  const std::uint8_t asc = ParseWindow(
      x.dataOut.data(), static_cast<std::uint32_t>(x.dataOut.size()), device.State().inquiry, &w);
  // A refused window leaves the earlier window, and haveWindow, as they were.
  if (asc != 0) {
    x.IllegalRequest(asc);
    return;
  }
  s.window = w;
  s.haveWindow = true;
}

void SendLamp(Device& device, Exchange& x) {
  ScanState& s = ScanStateOf(device);
  if (x.dataOut.size() != 1 || x.dataOut[0] > 1) {
    x.IllegalRequest(kAscInvalidParameter);
    return;
  }
  // 0 turns the lamp off at once. 1 from off starts a warm-up when warmupReads is above zero, else
  // the lamp is ready at once; 1 while warming or ready changes nothing.
  if (x.dataOut[0] == 0) {
    s.lamp = kLampOff;
  } else if (s.lamp == kLampOff) {
    s.lamp = s.warmupReads > 0 ? kLampWarmingUp : kLampReady;
  }
}

void ReadLamp(Device& device, Exchange& x) {
  ScanState& s = ScanStateOf(device);
  // Reports the state from before the count-down: with warmupReads 2, the first two reads say
  // warming up and the third says ready. warmupReads stays 0 afterwards, so a later turn-on skips
  // the warm-up.
  x.dataIn.assign(1, s.lamp);
  if (s.lamp == kLampWarmingUp && --s.warmupReads <= 0) {
    s.warmupReads = 0;
    s.lamp = kLampReady;
  }
}

void SendGamma(Device& device, Exchange& x) {
  // CDB bytes 4 and 5 select the channel: 0, 1, 2, or 0xFFFF for all. A new table replaces any
  // earlier one with the same qualifier.
  const std::uint16_t qualifier = static_cast<std::uint16_t>(platform::LoadBe16(x.cdb.data() + 4));
  if (qualifier > 2 && qualifier != 0xFFFF) {
    x.IllegalRequest(kAscInvalidCdb);
    return;
  }
  if (x.dataOut.size() != 256 && x.dataOut.size() != 512) {
    x.IllegalRequest(kAscInvalidCdb);
    return;
  }
  ScanStateOf(device).gamma[qualifier] = x.dataOut;
}

void FeederState(Device& device, Exchange& x) {
  if (!HasFeeder(device.State().inquiry)) {
    x.IllegalRequest(kAscInvalidOpcode);
    return;
  }
  // Answers 1 while sheets are left in the feeder, else 0.
  x.dataIn.assign(1, ScanStateOf(device).sheets > 0 ? 1 : 0);
}

void ReserveUnit(Device& device, Exchange& x) {
  ScanState& s = ScanStateOf(device);
  switch (x.cdb[5]) {
    case 0:
      s.reserved = true;
      break;
    case 2:
      s.jobReserved = true;
      break;
    default:
      x.IllegalRequest(kAscInvalidCdb);
  }
}

void ReleaseUnit(Device& device, Exchange& x) {
  ScanState& s = ScanStateOf(device);
  // Release codes 0 and 1 also end a running scan; code 2 drops only the job reservation.
  switch (x.cdb[5]) {
    case 0:
    case 1:  // cancel: the page ends where it is
      s.reserved = false;
      s.scanning = false;
      break;
    case 2:
      s.jobReserved = false;
      break;
    default:
      x.IllegalRequest(kAscInvalidCdb);
  }
}

void Scan(Device& device, Exchange& x) {
  ScanState& s = ScanStateOf(device);
  // Checks run in order: CDB, sequence, lamp, then the feeder's sheets. A feeder scan takes a
  // sheet only once all of them pass.
  if (x.cdb[4] != 1) {
    x.IllegalRequest(kAscInvalidCdb);
    return;
  }
  if (!s.reserved || !s.haveWindow) {
    x.IllegalRequest(kAscSequence);
    return;
  }
  if (s.lamp != kLampReady) {
    x.CheckCondition(kSenseNotReady, 0x04, 0x01);
    return;
  }
  if (s.window.feeder) {
    if (s.sheets <= 0) {
      x.CheckCondition(kSenseNotReady, 0x3A, 0x00);  // medium not present
      return;
    }
    --s.sheets;
  }
  s.scanning = true;
  // Bit 0x80 of CDB byte 5 sets speedMode. Each SCAN restarts the line count and counts one more
  // page.
  s.speedMode = (x.cdb[5] & 0x80) != 0;
  s.linesSent = 0;
  ++s.pagesStarted;
}

void ReadImage(Device& device, Exchange& x) {
  ScanState& s = ScanStateOf(device);
  if (!s.scanning) {
    x.IllegalRequest(kAscSequence);
    return;
  }
  const ScanWindow& w = s.window;
  // The allocation length must be whole lines. lineBytes is never 0 here, because ParseWindow
  // refuses such a window.
  if (x.allocationLength % w.lineBytes != 0) {
    x.IllegalRequest(kAscInvalidCdb);
    return;
  }
  const std::uint32_t asked = x.allocationLength / w.lineBytes;
  std::uint32_t lines = std::min(asked, w.lines - s.linesSent);
  // A read past the end of the window: the lines that are left, then CHECK CONDITION.
  const bool pastWindow = lines < asked;
  const PageFault* fault = nullptr;
  // The front page fault applies when this read would pass its afterLines. A partial fault then
  // delivers the lines up to that point; otherwise no lines are delivered. Example: afterLines
  // 100, 90 sent, 20 asked: a partial fault gives 10 lines, a full one gives 0.
  if (!s.pageFaults.empty() && s.linesSent + lines > s.pageFaults.front().afterLines) {
    fault = &s.pageFaults.front();
    lines = fault->partial && fault->afterLines > s.linesSent ? fault->afterLines - s.linesSent : 0;
  }
  x.dataIn.resize(std::size_t{lines} * w.lineBytes);
  for (std::uint32_t i = 0; i < lines; ++i) {
    std::uint8_t* out = x.dataIn.data() + std::size_t{i} * w.lineBytes;
    RenderTestLine(w, s.linesSent + i, out);
    ApplyToneTables(w, s.gamma, out);
  }
  s.linesSent += lines;
  // A fault's sense wins over the past-window check, and the fault leaves the script. scanning
  // stays set after the last line, so each further read of at least one line gives no data and
  // CHECK CONDITION until RELEASE or power on.
  if (fault != nullptr) {
    x.status = kStatusCheckCondition;
    x.sense = fault->sense;
    s.pageFaults.erase(s.pageFaults.begin());
  } else if (pastWindow) {
    x.status = kStatusCheckCondition;
    x.sense = Sense{kSenseIllegalRequest, kAscInvalidCdb, 0};
  }
}

// Power on: no reservation, no scan, no window; the lamp, the feeder's sheets and the fault
// script stay as the test set them.
void PowerOnReset(Device& device) {
  ScanState& s = ScanStateOf(device);
  s.reserved = false;
  s.jobReserved = false;
  s.scanning = false;
  s.haveWindow = false;
  s.linesSent = 0;
  s.gamma.clear();
}

// Data-length readers for the registry: Byte4 takes the length from CDB byte 4, and WindowLength
// from CDB bytes 6 to 8.
std::uint32_t Byte4(const Cdb& cdb) {
  return cdb[4];
}

std::uint32_t WindowLength(const Cdb& cdb) {
  return platform::LoadBe24(cdb.data() + 6);
}

}  // namespace

// READ(6) serves the feeder state. The last argument of RegisterSend is the most bytes the handler
// takes; the device tests show a longer send ending in CHECK CONDITION with ASC 0x1A.
void InstallScanCommands(CommandRegistry& registry) {
  registry.Register(kOpSetWindow,
                    CommandHandler{DataPhase::Out, WindowLength, kWindowDataLength, SetWindow});
  registry.Register(kOpReserveUnit, CommandHandler{DataPhase::None, nullptr, 0, ReserveUnit});
  registry.Register(kOpReleaseUnit, CommandHandler{DataPhase::None, nullptr, 0, ReleaseUnit});
  registry.Register(kOpScan, CommandHandler{DataPhase::None, nullptr, 0, Scan});
  registry.Register(kOpRead6, CommandHandler{DataPhase::In, Byte4, 0, FeederState});
  registry.RegisterSend(kDataTypeLamp, SendLamp, 1);
  registry.RegisterRead(kDataTypeLamp, ReadLamp);
  registry.RegisterSend(kDataTypeGamma, SendGamma, 512);
  registry.RegisterRead(kDataTypeImage, ReadImage);
  registry.OnPowerOn(PowerOnReset);
}

}  // namespace devsim
