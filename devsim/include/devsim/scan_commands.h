// The scan side of the simulated MFP: SET WINDOW, lamp, gamma tables, feeder, RESERVE and
// RELEASE UNIT, SCAN, and READ(10) of image data from a deterministic test page.
//
// The test page is defined in 1/1200 inch, so the same page comes out at every window and
// resolution. Every line of a window starts with its own number (0 for the first line of the
// window): 16 pixels, most significant bit first, a dark pixel (0) for a set bit and a white
// one (255) for a clear bit, followed by 8 white pixels. All samples of a colour pixel carry the
// same value there, so the number survives grey, colour, threshold, dither and diffusion.
//
// The tone tables the host sends (SEND type 0x81, 256 bytes; qualifier 0, 1, 2 for red, green
// and blue, 0xFFFF for all three) map every sample of the page the device sends, as the
// device's own tone stage does: a colour sample through its channel's table, a grey sample
// through green's, each falling back to the all-channel table and then to none. The line
// number and its margin are stamped after that stage and keep their values. 512-byte tables
// are taken and kept but not applied.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "devsim/device.h"

namespace devsim {

inline constexpr std::uint8_t kOpRead6 = 0x08;
inline constexpr std::uint8_t kOpReserveUnit = 0x16;
inline constexpr std::uint8_t kOpReleaseUnit = 0x17;
inline constexpr std::uint8_t kOpScan = 0x1B;
inline constexpr std::uint8_t kOpSetWindow = 0x24;
inline constexpr std::uint8_t kDataTypeImage = 0x00;
inline constexpr std::uint8_t kDataTypeGamma = 0x81;
inline constexpr std::uint8_t kDataTypeLamp = 0xA0;

inline constexpr std::uint32_t kWindowDataLength = 70;  // 8-byte header + 62-byte descriptor
inline constexpr std::uint32_t kLineNumberPixels = 16;
inline constexpr std::uint32_t kLineNumberMargin = 8;

// Lamp states as READ type 0xA0 answers them.
inline constexpr std::uint8_t kLampOff = 0;
inline constexpr std::uint8_t kLampReady = 1;
inline constexpr std::uint8_t kLampWarmingUp = 2;

// The window the device accepted (sizes in 1/1200 inch).
struct ScanWindow {
  std::array<std::uint8_t, 62> descriptor{};
  std::uint16_t resolution = 0;
  std::uint32_t xStart = 0;
  std::uint32_t yStart = 0;
  std::uint32_t width = 0;
  std::uint32_t length = 0;
  bool colour = false;
  std::uint32_t bytesPerSample = 1;
  std::uint32_t pixels = 0;     // per line
  std::uint32_t lineBytes = 0;  // per line
  std::uint32_t lines = 0;      // lines of the window
  bool feeder = false;          // ADF bit 7
};

// A fault in the middle of a page: the READ that would pass line `afterLines` of the page ends
// in CHECK CONDITION with `sense`. With `partial`, the lines before `afterLines` come first in
// that READ's data (a short read); without, it sends no data.
struct PageFault {
  std::uint32_t afterLines = 0;
  Sense sense{kSenseHardwareError, 0x44, 0x00};
  bool partial = false;
};

struct ScanState {
  std::uint8_t lamp = kLampReady;
  int warmupReads = 0;  // lamp reads after a LampOn that still answer "warming up"
  int sheets = 0;       // sheets in the document feeder
  bool reserved = false;
  bool jobReserved = false;
  bool haveWindow = false;
  ScanWindow window;
  std::map<std::uint16_t, std::vector<std::uint8_t>> gamma;  // by qualifier
  bool scanning = false;
  bool speedMode = false;
  std::uint32_t linesSent = 0;
  std::uint32_t pagesStarted = 0;
  std::vector<PageFault> pageFaults;  // applied once each, in order
};

// The scan state of a device (take the device lock to touch it from outside a handler).
ScanState& ScanStateOf(Device& device);

// One line of the test page for `window`: `window.lineBytes` bytes at `out`. `line` counts from
// the window's first line. No tone table is applied.
void RenderTestLine(const ScanWindow& window, std::uint32_t line, std::uint8_t* out);

// Maps the page samples of one rendered line (all but the line number and its margin) through
// the tone tables of `gamma` (by qualifier, as ScanState keeps them).
void ApplyToneTables(const ScanWindow& window,
                     const std::map<std::uint16_t, std::vector<std::uint8_t>>& gamma,
                     std::uint8_t* line);

// Parses and checks a 70-byte SET WINDOW block against the device's INQUIRY limits. Answers 0
// and fills `window`, or the ASC of the refusal (0x26: invalid field in the parameter list).
std::uint8_t ParseWindow(const std::uint8_t* data, std::uint32_t length,
                         const InquiryBytes& inquiry, ScanWindow* window);

void InstallScanCommands(CommandRegistry& registry);

}  // namespace devsim
