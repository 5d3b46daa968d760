// Scan path against the simulated MFP: the window that SetScanParameter sends, the small
// operations around a page, and whole scans through the job, the worker and the line delivery.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "devsim/memory.h"
#include "devsim/scan_commands.h"
#include "product/mfp_ids.h"
#include "scanconv/image_ring.h"
#include "scanconv/line_convert.h"
#include "scanner/export_layer.h"
#include "scanner/marlo.h"
#include "scanner/scan_records.h"
#include "scanner/scanner_interface.h"
#include "scanner_test_support.h"
#include "testsupport/export_fault.h"
#include "win/base.h"
#include "platform/byte_order.h"

namespace {

using scanner_test::EngineTest;
using scanner_test::Request;

constexpr WORD kLow = 0x0101;     // alignment 1, flatbed only
constexpr WORD kHigh = 0x0102;    // alignment 4, with a feeder
constexpr WORD kPaired = 0x0502;  // paired product, alignment 4, with a feeder
constexpr WORD kFax = 0x0401;

// The scanner with the flags that other operations leave for SetScanParameter in reach.
class TestScanner : public MfpScanner {
 public:
  using MfpScanner::colorMatrixFlag_;
  using MfpScanner::setMemberFlag_;
};

class ScanTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Only SetScanParameter's pauses pass here.
    platform::SetClockScale(1000);
  }
  void TearDown() override {
    scanner_.reset();
    EngineTest::TearDown();
  }

  // With `ability`, the extended ability record is read as the utility does at connection
  // (it keeps the Capability word and the accessory-detect flag).
  TestScanner& Attach(WORD product, bool ability = true) {
    device_ = AttachProduct(product);
    scanner_ = std::make_unique<TestScanner>();
    EXPECT_TRUE(scanner_->InitializeScanner());
    ScannerAbilityEx record{};
    if (ability) scanner_->GetScannerAbilityEx(&record);
    return *scanner_;
  }
  devsim::ScanState& State() { return devsim::ScanStateOf(*device_); }

  // The 62 descriptor bytes of the last SET WINDOW, or empty.
  std::vector<BYTE> LastWindow() {
    std::vector<BYTE> window;
    for (const auto& c : device_->CommandLog()) {
      if (c.cdb[0] == devsim::kOpSetWindow && c.dataOut.size() == 70) {
        window.assign(c.dataOut.begin() + 8, c.dataOut.end());
      }
    }
    return window;
  }
  int CountCommands(std::function<bool(const devsim::LoggedCommand&)> match) {
    int n = 0;
    for (const auto& c : device_->CommandLog()) n += match(c) ? 1 : 0;
    return n;
  }
  BYTE TakeStatus() {
    BYTE b1, b2, b3, code = 0;
    scanner_->GetScannerStatus(&b1, &b2, &b3, &code);
    return code;
  }

  std::shared_ptr<devsim::Device> device_;
  std::unique_ptr<TestScanner> scanner_;
};

// ---- The window ---------------------------------------------------------------------------

struct WindowCase {
  const char* name;
  WORD product;
  std::function<void(ScanParameter&)> make;
  WORD res;
  DWORD widthField;  // 1/1200 inch
  DWORD lineBytes;
  DWORD lines;
  BYTE imageComp;
  BYTE adf;
  BYTE windowFlags;
  BYTE setCapEx;
};

TEST_F(ScanTest, WindowBytesForRequests) {
  const WindowCase cases[] = {
      {"line art 600 pixels at 300 dpi: scanned as 8-bit grey", kLow,
       [](ScanParameter& r) {
         r = Request(0, 1, 300, 600);
         r.ColorFilter = 1;
       },
       300, 2400, 600, 306, 2, 0x48, 0, 0},
      {"150 dpi stays 150", kLow,
       [](ScanParameter& r) {
         r = Request(2, 8, 150);
         r.ColorFilter = 2;
       },
       150, 1200, 150, 153, 2, 0x50, 0, 0},
      {"151 dpi scans at 200", kLow,
       [](ScanParameter& r) {
         r = Request(2, 8, 151);
         r.ColorFilter = 3;
       },
       200, 1200, 200, 204, 2, 0x58, 0, 0},
      {"201 dpi scans at 300", kLow,
       [](ScanParameter& r) {
         r = Request(2, 8, 201);
         r.ColorFilter = 3;
       },
       300, 1200, 300, 306, 2, 0x58, 0, 0},
      {"301 dpi scans at 600", kLow,
       [](ScanParameter& r) {
         r = Request(2, 8, 301);
         r.ColorFilter = 3;
       },
       600, 1200, 600, 612, 2, 0x58, 0, 0},
      {"colour: image composition 5, filter bits 0x20, three bytes a pixel", kLow,
       [](ScanParameter& r) { r = Request(4, 24, 300); }, 300, 1200, 900, 306, 5, 0x60, 0, 0},
      {"alignment 4: 1001 pixels widen to 1004", kHigh,
       [](ScanParameter& r) {
         r = Request(2, 8, 300, 1001);
         r.PixelNum = 1001;
         r.ColorFilter = 1;
       },
       300, 4016, 1004, 306, 2, 0x48, 0, 0},
      {"feeder on a paired product: grey above 150 dpi at 300", kPaired,
       [](ScanParameter& r) {
         r = Request(2, 8, 200);
         r.Source = 1;
         r.ColorFilter = 1;
       },
       300, 1200, 300, 306, 2, 0xC8, 0, 0},
      {"feeder on a paired product: colour at 150", kPaired,
       [](ScanParameter& r) {
         r = Request(4, 24, 400);
         r.Source = 1;
       },
       150, 1216, 456, 153, 5, 0xE0, 0, 0},
      {"feeder elsewhere: 150", kHigh,
       [](ScanParameter& r) {
         r = Request(2, 8, 400);
         r.Source = 1;
         r.ColorFilter = 1;
       },
       150, 1216, 152, 153, 2, 0xC8, 0, 0},
      {"source 4: line count doubled, feeder bit, capability 0x10", kHigh,
       [](ScanParameter& r) {
         r = Request(2, 8, 300);
         r.Source = 4;
         r.ColorFilter = 1;
       },
       300, 1200, 300, 612, 2, 0xC8, 0, 0x10},
      {"source 2 and flag bit 4: window flags", kLow,
       [](ScanParameter& r) {
         r = Request(2, 8, 300);
         r.Source = 2;
         r.Flags = 0x0010;
         r.ColorFilter = 1;
       },
       300, 1200, 300, 306, 2, 0x48, 0x84, 0},
      {"caller feeder bits are ORed: 0x40 does not carry into the feeder bit", kLow,
       [](ScanParameter& r) {
         r = Request(2, 8, 300);
         r.FeederOptions = 0x41;
         r.ColorFilter = 1;
       },
       300, 1200, 300, 306, 2, 0x49, 0, 0},
      {"width from Width (flag bit 14)", kLow,
       [](ScanParameter& r) {
         r = Request(2, 8, 150, 600);
         r.Flags = 0x4000;
         r.PixelNum = 10;
         r.ColorFilter = 1;
       },
       150, 2400, 300, 153, 2, 0x48, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MfpScanner& s = Attach(c.product);
    ScanParameter r{};
    c.make(r);
    ASSERT_TRUE(s.SetScanParameter(&r)) << int(TakeStatus());
    const auto w = LastWindow();
    ASSERT_EQ(w.size(), 62u);
    EXPECT_EQ(platform::LoadBe16(&w[2]), c.res);
    EXPECT_EQ(platform::LoadBe16(&w[4]), c.res);
    EXPECT_EQ(platform::LoadBe32(&w[14]), c.widthField);
    EXPECT_EQ(platform::LoadBe32(&w[18]), (DWORD{r.Length} + 6) * 4);
    EXPECT_EQ(platform::LoadBe16(&w[45]) | (DWORD{w[59]} << 16), c.lineBytes);
    EXPECT_EQ(platform::LoadBe16(&w[47]) | (DWORD{w[60]} << 16), c.lines);
    EXPECT_EQ(w[25], c.imageComp);
    EXPECT_EQ(w[26], 8);
    EXPECT_EQ(platform::LoadBe16(&w[27]), 0xFFFFu);
    EXPECT_EQ(w[42], c.adf);
    EXPECT_EQ(w[49], c.windowFlags);
    EXPECT_EQ(w[57], c.setCapEx);
    EXPECT_EQ(w[40], 0xFF);
    EXPECT_EQ(w[41], 20);
    // The device took the window.
    EXPECT_TRUE(State().haveWindow);
    scanner_.reset();
    platform::usbscan::DetachAllDevices();
  }
}

TEST_F(ScanTest, WindowCarriesTheCallersToneAndPaperFields) {
  MfpScanner& s = Attach(kLow);
  ScanParameter r = Request(2, 8, 300);
  r.XStart = 30;
  r.YStart = 60;
  r.Brightness = -10;
  r.Contrast = 5;
  r.Invert = 1;
  r.Highlight = 240;
  r.Shadow = 12;
  r.BackgroundLines = 7;
  r.PaperLength = 0x1234;
  ASSERT_TRUE(s.SetScanParameter(&r));
  const auto w = LastWindow();
  ASSERT_EQ(w.size(), 62u);
  EXPECT_EQ(platform::LoadBe32(&w[6]), 120u);
  EXPECT_EQ(platform::LoadBe32(&w[10]), 240u);
  EXPECT_EQ(w[22], 118);
  EXPECT_EQ(w[23], 128);
  EXPECT_EQ(w[24], 133);
  EXPECT_EQ(w[29], 0x83);
  EXPECT_EQ(platform::LoadBe16(&w[34]), 0x1234u);
  EXPECT_EQ(w[43], 240);
  EXPECT_EQ(w[44], 12);
  EXPECT_EQ(w[61], 7);
}

TEST_F(ScanTest, SetMemberFlagClearsTheCallersFilterAndTheColourMatrixIsSentAgain) {
  TestScanner& s = Attach(kLow);
  const DWORD cap = s.KeptAbilityEx().Capability;
  s.setMemberFlag_ = 1;
  s.colorMatrixFlag_ = 1;
  ScanParameter r = Request(2, 8, 300);
  r.ColorFilter = 3;
  ASSERT_TRUE(s.SetScanParameter(&r));
  EXPECT_EQ(r.ColorFilter, 0);  // in the caller's own request
  EXPECT_FALSE(s.ColorMatrixFlag());
  const auto w = LastWindow();
  ASSERT_EQ(w.size(), 62u);
  EXPECT_EQ(w[42], (cap & 0x10) ? 0x70 : 0x50);
}

TEST_F(ScanTest, FilterAndExposureFollowTheKeptCapability) {
  // Across the catalogue both states of each capability bit occur.
  for (WORD product : devsim::CatalogueProducts()) {
    if (product == 0x0001 || mfp::ids::IsFaxProduct(product)) continue;
    SCOPED_TRACE(product);
    MfpScanner& s = Attach(product);
    const DWORD cap = s.KeptAbilityEx().Capability;
    ScanParameter r = Request(2, 8, 300);
    r.ColorFilter = 0;
    r.Flags = 0x8000;
    r.RExposure = 11;
    r.GExposure = 22;
    r.BExposure = 33;
    ASSERT_TRUE(s.SetScanParameter(&r));
    const auto w = LastWindow();
    ASSERT_EQ(w.size(), 62u);
    EXPECT_EQ(w[42], (cap & 0x10) ? 0x70 : 0x50);
    const bool own = (cap & 0x02) != 0;
    EXPECT_EQ(platform::LoadBe16(&w[51]), own ? 11u : 100u);
    EXPECT_EQ(platform::LoadBe16(&w[53]), own ? 22u : 100u);
    EXPECT_EQ(platform::LoadBe16(&w[55]), own ? 33u : 100u);
    scanner_.reset();
    platform::usbscan::DetachAllDevices();
  }
}

TEST_F(ScanTest, RefusedRequestsSendNoWindow) {
  struct Case {
    const char* name;
    std::function<void(ScanParameter&)> make;
  };
  const Case cases[] = {
      {"mode 6",
       [](ScanParameter& r) {
         r.ScanMode = 6;
         r.BitsPerPixel = 4;
       }},
      {"zero XRes", [](ScanParameter& r) { r.XRes = 0; }},
      {"zero YRes", [](ScanParameter& r) { r.YRes = 0; }},
      {"zero pixels", [](ScanParameter& r) { r.PixelNum = 0; }},
      {"line shorter than a byte",
       [](ScanParameter& r) {
         r.ScanMode = 0;
         r.BitsPerPixel = 1;
         r.PixelNum = 5;
       }},
      {"more pixels than the window's 16-bit count",
       [](ScanParameter& r) {
         r.Width = 0xFFFF;
         r.Flags = 0x4000;
         r.XRes = 600;
       }},
  };
  MfpScanner& s = Attach(kLow);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    device_->ClearCommandLog();
    ScanParameter r = Request(2, 8, 300);
    c.make(r);
    EXPECT_FALSE(s.SetScanParameter(&r));
    EXPECT_EQ(TakeStatus(), SEC_INVALID_FIELD_IN_CDB);
    EXPECT_TRUE(LastWindow().empty());
    // Nothing can start from a refused request, and nothing is read.
    EXPECT_FALSE(s.StartScan());
    BYTE line[64];
    EXPECT_FALSE(s.ReadScan(nullptr, line, sizeof(line)));
  }
}

TEST_F(ScanTest, LampStatesBeforeTheWindow) {
  MfpScanner& s = Attach(kLow);
  ScanParameter r = Request(2, 8, 300);
  auto lampOns = [&] {
    return CountCommands([](const devsim::LoggedCommand& c) {
      return c.cdb[0] == 0x2A && c.cdb[2] == devsim::kDataTypeLamp &&
             c.dataOut == std::vector<std::uint8_t>{1};
    });
  };

  // Warming up: nothing after the status read, no LampOn.
  State().lamp = devsim::kLampWarmingUp;
  State().warmupReads = 2;
  device_->ClearCommandLog();
  EXPECT_FALSE(s.SetScanParameter(&r));
  EXPECT_EQ(TakeStatus(), SEC_LAMP_NOT_READY);
  EXPECT_EQ(lampOns(), 0);
  EXPECT_TRUE(LastWindow().empty());

  // Off: switched on, still refused.
  State().lamp = devsim::kLampOff;
  State().warmupReads = 1;
  device_->ClearCommandLog();
  EXPECT_FALSE(s.SetScanParameter(&r));
  EXPECT_EQ(TakeStatus(), SEC_LAMP_NOT_READY);
  EXPECT_EQ(lampOns(), 1);
  EXPECT_EQ(State().lamp, devsim::kLampWarmingUp);
  // The next read finds it warm.
  EXPECT_FALSE(s.SetScanParameter(&r));
  EXPECT_TRUE(s.SetScanParameter(&r));

  // The status cannot be read.
  devsim::Fault fault;
  fault.kind = devsim::Fault::Kind::CheckCondition;
  fault.opcode = 0x28;
  fault.dataType = devsim::kDataTypeLamp;
  fault.sense = {devsim::kSenseHardwareError, 0x44, 0};
  device_->AddFault(fault);
  EXPECT_FALSE(s.SetScanParameter(&r));
  EXPECT_EQ(TakeStatus(), SEC_GENERAL_FAILURE);

  BYTE state = 9;
  EXPECT_TRUE(s.LampOff());
  EXPECT_TRUE(s.GetLightStatus(&state));
  EXPECT_EQ(state, 0);
  EXPECT_TRUE(s.LampOn());
  EXPECT_TRUE(s.GetLightStatus(&state));
  EXPECT_EQ(state, devsim::kLampReady);
}

TEST_F(ScanTest, GammaTables) {
  MfpScanner& s = Attach(kLow);
  BYTE table8[256];
  WORD table16[512];  // room for more than one table: never more than 512 bytes go out
  for (int i = 0; i < 256; ++i) table8[i] = static_cast<BYTE>(255 - i);
  for (int i = 0; i < 512; ++i) table16[i] = static_cast<WORD>(i * 7);

  EXPECT_TRUE(s.SetGammaTable(table8, 1, 256));
  EXPECT_TRUE(s.SetGammaTable(table8, 3, 256));
  EXPECT_TRUE(s.SetGammaTable(table8, 0, 256));
  EXPECT_EQ(State().gamma.at(0), std::vector<std::uint8_t>(table8, table8 + 256));
  EXPECT_EQ(State().gamma.count(2), 1u);
  EXPECT_EQ(State().gamma.count(0xFFFF), 1u);

  struct Case {
    BYTE channel;
    WORD length;
    WORD qualifier;
    DWORD sent;  // 0: refused, nothing sent
  };
  const Case cases[] = {{1, 512, 0, 512}, {3, 512, 2, 512}, {0, 512, 0, 512}, {7, 1024, 0, 512},
                        {2, 256, 1, 256}, {2, 0, 0, 0},     {2, 1, 0, 0},     {2, 301, 1, 300}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.channel) << " " << c.length);
    device_->ClearCommandLog();
    const BOOL ok = s.SetGamma16BitTable(table16, c.channel, c.length);
    const auto log = device_->CommandLog();
    if (c.sent == 0) {
      EXPECT_FALSE(ok);
      EXPECT_TRUE(log.empty());
      continue;
    }
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].cdb[2], 0x81);
    EXPECT_EQ(platform::LoadBe16(&log[0].cdb[4]), c.qualifier);
    EXPECT_EQ(platform::LoadBe24(&log[0].cdb[6]), c.sent);
    ASSERT_EQ(log[0].dataOut.size(), c.sent);
    EXPECT_EQ(std::memcmp(log[0].dataOut.data(), table16, c.sent), 0);
    // The device keeps 256- and 512-byte tables and refuses other lengths.
    EXPECT_EQ(ok != 0, c.sent == 256 || c.sent == 512);
  }
}

TEST_F(ScanTest, FeederState) {
  // Flatbed only: no feeder, nothing asked.
  MfpScanner& flatbed = Attach(kLow);
  BYTE state = 9;
  device_->ClearCommandLog();
  EXPECT_FALSE(flatbed.GetADFStatus(&state));
  EXPECT_EQ(state, 9);
  EXPECT_TRUE(device_->CommandLog().empty());
  scanner_.reset();
  platform::usbscan::DetachAllDevices();

  // Without the accessory-detect flag the feeder bits of INQUIRY byte 62 decide.
  MfpScanner& s = Attach(kHigh, false);
  ASSERT_FALSE(s.AccessoryDetect());
  EXPECT_TRUE(s.GetADFStatus(&state));
  EXPECT_EQ(state, 0);
  State().sheets = 2;
  EXPECT_TRUE(s.GetADFStatus(&state));
  EXPECT_EQ(state, 1);
  scanner_.reset();
  platform::usbscan::DetachAllDevices();

  // With accessory detection the feeder is asked for only when it is attached.
  MfpScanner& a = Attach(kHigh);
  ASSERT_TRUE(a.AccessoryDetect());
  State().sheets = 1;
  auto feederReads = [&] {
    return CountCommands(
        [](const devsim::LoggedCommand& c) { return c.cdb[0] == devsim::kOpRead6; });
  };
  state = 9;
  EXPECT_TRUE(a.GetADFStatus(&state));
  EXPECT_EQ(state, 0);
  EXPECT_EQ(feederReads(), 0);
  device_->Extension<devsim::MemoryState>().accessories[0] = 1;
  EXPECT_TRUE(a.GetADFStatus(&state));
  EXPECT_EQ(state, 1);
  EXPECT_EQ(feederReads(), 1);
}

TEST_F(ScanTest, DeviceRefusesWindowsItCannotScan) {
  MfpScanner& s = Attach(kLow);
  ScanParameter r = Request(2, 8, 300);
  ASSERT_TRUE(s.SetScanParameter(&r));
  const auto good = LastWindow();
  ASSERT_EQ(good.size(), 62u);
  auto send = [&](std::vector<BYTE> descriptor, DWORD announced = 70) {
    std::vector<BYTE> block(80, 0);
    block[7] = 62;
    std::memcpy(block.data() + 8, descriptor.data(), 62);
    BYTE cdb[10] = {
        0x24, 0, 0, 0, 0, 0, 0, static_cast<BYTE>(announced >> 8), static_cast<BYTE>(announced), 0};
    return s.OutWithIntermediateData(cdb, 10, block.data(), announced);
  };
  EXPECT_EQ(send(good), SEC_GOOD);
  struct Case {
    const char* name;
    std::function<void(std::vector<BYTE>&)> spoil;
  };
  const Case params[] = {
      {"X and Y resolution differ",
       [](auto& w) {
         w[5] = 200 & 0xFF;
         w[4] = 0;
       }},
      {"resolution 400",
       [](auto& w) {
         w[2] = w[4] = 0x01;
         w[3] = w[5] = 0x90;
       }},
      {"image composition 3", [](auto& w) { w[25] = 3; }},
      {"16 bits a sample", [](auto& w) { w[26] = 16; }},
      {"line bytes that do not cover the width", [](auto& w) { w[46] += 1; }},
      {"line count that does not fit the length", [](auto& w) { w[48] -= 1; }},
      {"window past the glass", [](auto& w) { w[6] = 0x01; }},
      {"zero width", [](auto& w) { w[14] = w[15] = w[16] = w[17] = 0; }},
      {"feeder on a flatbed-only device", [](auto& w) { w[42] |= 0x80; }},
  };
  for (const auto& c : params) {
    SCOPED_TRACE(c.name);
    auto w = good;
    c.spoil(w);
    EXPECT_EQ(send(w), SEC_INVALID_FIELD_IN_PARAMETERS);
  }
  // A transfer length other than the window block's is a bad command block.
  auto w = good;
  EXPECT_EQ(send(w, 66), SEC_INVALID_FIELD_IN_CDB);
}

// ---- Whole scans ----------------------------------------------------------------------------

// The line number the test page writes into the first 16 pixels of a line.
DWORD LineNumber(const BYTE* line, BYTE bits) {
  DWORD n = 0;
  for (int i = 0; i < 16; ++i) {
    bool dark;
    if (bits == 1) {
      dark = (line[i / 8] >> (7 - i % 8)) & 1;
    } else {
      dark = line[i * (bits / 8)] < 128;
    }
    n = (n << 1) | (dark ? 1 : 0);
  }
  return n;
}

// Error diffusion over the device lines of a page, written from the rules: errors weighed
// 7/5/3/1 from the left, up, up-right and up-left neighbours (at the last column the up-left
// error stands in for the two above), none across an edge whose grey differences sum above 70,
// and the last line of each 50-line block standing in for the line below it. A pixel is its own
// right neighbour at the last column.
std::vector<std::vector<bool>> DiffusionReference(const devsim::ScanWindow& w, DWORD lines) {
  const DWORD pixels = w.pixels;
  std::vector<std::vector<BYTE>> grey(w.lines, std::vector<BYTE>(w.lineBytes));
  for (DWORD y = 0; y < w.lines; ++y) devsim::RenderTestLine(w, y, grey[y].data());
  std::vector<std::vector<bool>> dark(lines, std::vector<bool>(pixels));
  std::vector<int> up(pixels, 0), cur(pixels, 0);
  for (DWORD y = 0; y < lines; ++y) {
    const bool blockEnd = y % 50 == 49 || y + 1 == w.lines;
    const auto& g = grey[y];
    const auto& below = blockEnd ? grey[y] : grey[y + 1];
    for (DWORD x = 0; x < pixels; ++x) {
      const bool last = x + 1 == pixels;
      const int left = x > 0 ? cur[x - 1] : 0;
      const int upLeft = x > 0 ? up[x - 1] : 0;
      const int above = last ? upLeft : up[x];
      const int upRight = last ? upLeft : up[x + 1];
      int e = (7 * left + 5 * above + 3 * upRight + upLeft) >> 4;
      const int G = g[x], R = last ? G : g[x + 1], B = below[x], BR = last ? B : below[x + 1];
      if (std::abs(BR - B) + std::abs(BR - R) + std::abs(G - B) + std::abs(G - R) > 70) e = 0;
      const int v = G + e;
      dark[y][x] = v < 128;
      cur[x] = v >= 255 ? 0 : (v >= 128 ? v - 255 : (v >= 1 ? v : 0));
    }
    std::swap(up, cur);
  }
  return dark;
}

struct PageResult {
  std::vector<BYTE> image;
  DWORD lineBytes = 0;
  DWORD lines = 0;
  bool readOk = false;
};

class WholeScanTest : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    // The worker and the consumer wait for each other up to 40 to 70 s: at this scale that is
    // still seconds of real time, however busy the machine.
    platform::SetClockScale(20);
  }

  // Scans the request and reads all its lines in strips of `strip` lines.
  PageResult Scan(ScanParameter r, DWORD strip = 37) {
    PageResult p;
    MfpScanner& s = *scanner_;
    EXPECT_TRUE(s.SetScanParameter(&r)) << int(TakeStatus());
    EXPECT_TRUE(s.StartScanJob());
    EXPECT_TRUE(s.StartScan()) << int(TakeStatus());
    p.lineBytes = DWORD{r.PixelNum} * r.BitsPerPixel / 8;
    p.lines = r.LineNum;
    p.image.assign(std::size_t{p.lineBytes} * p.lines, 0xEE);
    p.readOk = true;
    for (DWORD done = 0; done < p.lines && p.readOk;) {
      const DWORD n = std::min(strip, p.lines - done);
      p.readOk =
          s.ReadScan(nullptr, p.image.data() + std::size_t{done} * p.lineBytes, n * p.lineBytes);
      done += n;
    }
    EXPECT_TRUE(s.StopScan());
    EXPECT_TRUE(s.StopScanJob());
    EXPECT_FALSE(State().reserved);
    return p;
  }
};

struct ModeCase {
  const char* name;
  BYTE mode;
  BYTE bits;
  BYTE halftone;
};

TEST_F(WholeScanTest, EveryLineOnceInOrderAtEachResolutionAndMode) {
  const ModeCase modes[] = {{"line art", 0, 1, 0},
                            {"dither", 1, 1, 0},
                            {"diffusion", 1, 1, 2},
                            {"grey", 2, 8, 0},
                            {"colour", 4, 24, 0}};
  Attach(kLow);
  for (WORD dpi : {150, 300, 600}) {
    for (const auto& m : modes) {
      SCOPED_TRACE(testing::Message() << m.name << " at " << dpi);
      ScanParameter r = Request(m.mode, m.bits, dpi, 400, 240);
      r.Halftone = m.halftone;
      const PageResult p = Scan(r);
      ASSERT_TRUE(p.readOk) << int(TakeStatus());
      const devsim::ScanWindow& w = State().window;
      std::vector<BYTE> device(w.lineBytes);
      std::vector<std::vector<bool>> diffused;
      for (DWORD y = 0; y < p.lines; ++y) {
        const BYTE* line = p.image.data() + std::size_t{y} * p.lineBytes;
        ASSERT_EQ(LineNumber(line, m.bits), y) << "line " << y;
        devsim::RenderTestLine(w, y, device.data());
        if (m.bits >= 8) {
          // Neither cropped nor rescaled: the device line's first pixels, every one of them.
          ASSERT_EQ(std::memcmp(line, device.data(), p.lineBytes), 0) << "line " << y;
        } else if (m.halftone >= 2) {
          if (y == 0) diffused = DiffusionReference(w, p.lines);
          for (DWORD x = 0; x < r.PixelNum; ++x) {
            ASSERT_EQ(((line[x / 8] >> (7 - x % 8)) & 1) != 0, diffused[y][x]) << y << "," << x;
          }
        } else {
          // Threshold and ordered dither against their rules, with the line's page index.
          for (DWORD x = 0; x < r.PixelNum; ++x) {
            const BYTE limit = m.mode == 0 ? 127 : scanconv::kDitherMatrix[y % 8][x % 8];
            const bool dark = device[x] < limit;
            ASSERT_EQ(((line[x / 8] >> (7 - x % 8)) & 1) != 0, dark) << y << "," << x;
          }
        }
      }
    }
  }
}

TEST_F(WholeScanTest, DifferentResolutionsRescaleTheLinesToo) {
  Attach(kLow);
  // 300 x 150 dpi: scanned at 300, every second line delivered.
  ScanParameter halved = Request(2, 8, 300, 300, 400);
  halved.YRes = 150;
  halved.LineNum = 200;
  PageResult p = Scan(halved);
  ASSERT_TRUE(p.readOk);
  for (DWORD y = 0; y < p.lines; ++y) {
    ASSERT_EQ(LineNumber(p.image.data() + std::size_t{y} * p.lineBytes, 8), 2 * y) << y;
  }
  // 150 x 300 dpi: scanned at 150, every line twice as many; the even ones are scanned lines.
  ScanParameter doubled = Request(2, 8, 150, 300, 400);
  doubled.YRes = 300;
  doubled.LineNum = 400;
  p = Scan(doubled);
  ASSERT_TRUE(p.readOk);
  for (DWORD y = 0; y < p.lines; y += 2) {
    ASSERT_EQ(LineNumber(p.image.data() + std::size_t{y} * p.lineBytes, 8), y / 2) << y;
  }
}

TEST_F(WholeScanTest, RingWrapsOnALongColourPage) {
  MfpScanner& s = Attach(kLow);
  // 8.5 inch at 600 dpi colour: 15300-byte lines, 27 slots; the page needs 41 blocks.
  ASSERT_EQ(scanconv::ImageRing::SlotCountFor(15300), 27u);
  ScanParameter r = Request(4, 24, 600, 2550, 1000);
  const PageResult p = Scan(r, 100);
  ASSERT_TRUE(p.readOk);
  ASSERT_GT(p.lines, 27u * 50u);
  for (DWORD y = 0; y < p.lines; ++y) {
    ASSERT_EQ(LineNumber(p.image.data() + std::size_t{y} * p.lineBytes, 24), y);
  }
  (void)s;
}

TEST_F(WholeScanTest, AlignmentSurplusIsCutFromEveryLine) {
  MfpScanner& s = Attach(kHigh);  // alignment 4
  ScanParameter r = Request(2, 8, 300, 1001);
  r.PixelNum = 1001;
  const PageResult p = Scan(r);
  ASSERT_TRUE(p.readOk);
  const devsim::ScanWindow& w = State().window;
  ASSERT_EQ(w.pixels, 1004u);
  std::vector<BYTE> device(w.lineBytes);
  for (DWORD y = 0; y < p.lines; ++y) {
    devsim::RenderTestLine(w, y, device.data());
    ASSERT_EQ(std::memcmp(p.image.data() + std::size_t{y} * 1001, device.data(), 1001), 0);
  }
  (void)s;
}

TEST_F(WholeScanTest, FeederPageCutsTheSurplusFromTheStart) {
  MfpScanner& s = Attach(kPaired);
  State().sheets = 1;
  ScanParameter r = Request(2, 8, 300, 1001);
  r.PixelNum = 1001;
  r.Source = 1;
  const PageResult p = Scan(r);
  ASSERT_TRUE(p.readOk) << int(TakeStatus());
  EXPECT_EQ(State().sheets, 0);
  const devsim::ScanWindow& w = State().window;
  const DWORD cut = w.pixels - 1001;
  ASSERT_GT(cut, 0u);
  std::vector<BYTE> device(w.lineBytes);
  for (DWORD y = 0; y < p.lines; ++y) {
    devsim::RenderTestLine(w, y, device.data());
    ASSERT_EQ(std::memcmp(p.image.data() + std::size_t{y} * 1001, device.data() + cut, 1001), 0);
  }
  (void)s;
}

TEST_F(WholeScanTest, CheckConditionMidPageEndsTheScanWithItsCode) {
  for (bool partial : {false, true}) {
    SCOPED_TRACE(partial ? "short read" : "no data");
    MfpScanner& s = Attach(kLow);
    devsim::PageFault fault;
    fault.afterLines = 120;
    fault.sense = {devsim::kSenseHardwareError, 0x44, 0x00};
    fault.partial = partial;
    State().pageFaults.push_back(fault);
    ScanParameter r = Request(2, 8, 300, 300, 600);
    ASSERT_TRUE(s.SetScanParameter(&r));
    ASSERT_TRUE(s.StartScan());
    const DWORD lineBytes = r.PixelNum;
    std::vector<BYTE> line(lineBytes);
    DWORD delivered = 0;
    while (delivered < r.LineNum && s.ReadScan(nullptr, line.data(), lineBytes)) {
      ASSERT_EQ(LineNumber(line.data(), 8), delivered);
      ++delivered;
    }
    EXPECT_LT(delivered, 120u);
    // The byte code of the device's sense data, as the transport translates it, kept as both
    // codes like every command's result.
    BYTE by = 0;
    DWORD dw = 0;
    const auto sense = devsim::BuildSenseReply(fault.sense);
    SenseToErrorCode(sense.data(), &by, &dw);
    EXPECT_EQ(s.GetDwErrorCode(), by);
    EXPECT_EQ(TakeStatus(), by);
    EXPECT_TRUE(s.StopScan());
    EXPECT_FALSE(State().reserved);
    scanner_.reset();
    platform::usbscan::DetachAllDevices();
  }
}

// A device that ends an image block early with GOOD status has not sent the missing lines: the
// scan fails with the short transfer's code instead of handing out lines that were never filled.
TEST_F(WholeScanTest, AShortImageBlockFailsTheScan) {
  MfpScanner& s = Attach(kLow);
  ScanParameter r = Request(2, 8, 300, 300, 600);
  devsim::Fault fault;
  fault.kind = devsim::Fault::Kind::ShortData;
  fault.opcode = devsim::kOpRead10;
  fault.dataType = devsim::kDataTypeImage;
  fault.shortLength = 20 * r.PixelNum + 5;  // 20 lines and a bit of the first block
  device_->AddFault(fault);
  ASSERT_TRUE(s.SetScanParameter(&r));
  ASSERT_TRUE(s.StartScan());
  std::vector<BYTE> line(r.PixelNum);
  EXPECT_FALSE(s.ReadScan(nullptr, line.data(), r.PixelNum));
  EXPECT_EQ(s.GetDwErrorCode(), DWORD{SEC_SHORT_WRITE});
  EXPECT_EQ(TakeStatus(), SEC_SHORT_WRITE);
  EXPECT_TRUE(s.StopScan());
  EXPECT_FALSE(State().reserved);
}

TEST_F(WholeScanTest, CancelMidPageReleasesTheUnit) {
  MfpScanner& s = Attach(kLow);
  ScanParameter r = Request(2, 8, 300, 300, 900);
  ASSERT_TRUE(s.SetScanParameter(&r));
  ASSERT_TRUE(s.StartScan());
  std::vector<BYTE> strip(std::size_t{r.PixelNum} * 60);
  ASSERT_TRUE(s.ReadScan(nullptr, strip.data(), static_cast<DWORD>(strip.size())));
  EXPECT_TRUE(State().reserved);
  device_->ClearCommandLog();
  s.DoCancel();
  EXPECT_FALSE(State().reserved);
  EXPECT_FALSE(State().scanning);
  auto releases = [&](BYTE code) {
    return CountCommands(
        [code](const devsim::LoggedCommand& c) { return c.cdb[0] == 0x17 && c.cdb[5] == code; });
  };
  EXPECT_EQ(releases(1), 1);
  // A second cancel does not wait again but releases again.
  s.DoCancel();
  EXPECT_EQ(releases(1), 2);
  EXPECT_TRUE(s.StopScan());
  EXPECT_EQ(releases(0), 1);
  // The delivery has ended with the job.
  EXPECT_FALSE(s.ReadScan(nullptr, strip.data(), r.PixelNum));
}

// Forwards to a simulated device and tells when a handle closes after the first `lines` lines of
// the page under scan went out (all of them when 0): the transfer that read the last of them has
// ended.
class LinesSentDevice : public platform::usbscan::BulkDevice {
 public:
  explicit LinesSentDevice(std::shared_ptr<devsim::Device> device, std::uint32_t lines = 0)
      : device_(std::move(device)), lines_(lines) {}
  platform::usbscan::DeviceIdentity Identity() override { return device_->Identity(); }
  bool Present() override { return device_->Present(); }
  void OnOpen() override { device_->OnOpen(); }
  void OnClose() override {
    device_->OnClose();
    auto lock = device_->Lock();
    const devsim::ScanState& s = devsim::ScanStateOf(*device_);
    if (s.scanning && s.linesSent >= (lines_ != 0 ? lines_ : s.window.lines)) {
      sent.store(true);
      sent.notify_all();
    }
  }
  platform::usbscan::BulkResult BulkOut(const std::uint8_t* data, std::uint32_t length,
                                        std::uint32_t* accepted) override {
    return device_->BulkOut(data, length, accepted);
  }
  platform::usbscan::BulkResult BulkIn(std::uint8_t* data, std::uint32_t length,
                                       std::uint32_t* produced) override {
    return device_->BulkIn(data, length, produced);
  }

  std::atomic<bool> sent{false};

 private:
  std::shared_ptr<devsim::Device> device_;
  std::uint32_t lines_;
};

// The exports may be called from any thread: a cancel from another thread ends the worker, which
// destroys its ring, while the caller's thread may be copying a block out of it. Here the worker
// has read the whole page into the ring and waits for the end, so that the cancel ends it at
// once, while the reader takes block after block; the cancel comes as the reader begins another
// block. The reader gets whole lines in order until the ring is gone, then a refusal; StopScan
// ends the job.
TEST_F(WholeScanTest, CancelFromAnotherThreadWhileTheCallerReads) {
  device_ = AttachProduct(kLow);
  auto port = std::make_shared<LinesSentDevice>(device_);
  platform::usbscan::AttachDevice(0, port);
  marlo::ProcessAttach();
  ASSERT_TRUE(InitializeDriver());
  ASSERT_TRUE(InitializeScanner());
  // 8.5 inch at 600 dpi colour: 15300-byte lines, blocks of 765000 bytes, 27 slots; the device
  // sends 400 lines, 8 blocks, all of them in the ring.
  const ScanParameter r = Request(4, 24, 600, 2550, 194);
  const DWORD lineBytes = DWORD{r.PixelNum} * 3;
  const DWORD blockLines = scanconv::ImageRing::kLinesPerBlock;
  for (DWORD cancelAfter : {1u, 2u, 3u, 1u, 2u, 3u}) {
    SCOPED_TRACE(testing::Message() << "cancel after " << cancelAfter << " blocks");
    ScanParameter request = r;
    ASSERT_TRUE(SetScanParameter(&request));
    port->sent.store(false);
    ASSERT_TRUE(StartScan());
    std::atomic<DWORD> blocks{0};  // taken by the reader
    std::atomic<bool> refused{false};
    DWORD delivered = 0;
    DWORD outOfOrder = 0;
    std::thread reader([&] {
      port->sent.wait(false);
      std::vector<BYTE> strip(std::size_t{blockLines} * lineBytes);
      // Past the page's lines too: the surplus the device sent comes next, in order.
      while (ReadScan(nullptr, strip.data(), static_cast<DWORD>(strip.size()))) {
        for (DWORD i = 0; i < blockLines; ++i, ++delivered) {
          if (LineNumber(strip.data() + std::size_t{i} * lineBytes, 24) != delivered) ++outOfOrder;
        }
        blocks.fetch_add(1);
      }
      refused.store(true);
    });
    port->sent.wait(false);
    while (blocks.load() < cancelAfter && !refused.load()) std::this_thread::yield();
    DoCancel();
    reader.join();
    EXPECT_GE(delivered, cancelAfter * blockLines);
    EXPECT_EQ(outOfOrder, 0u);
    EXPECT_TRUE(StopScan());
    EXPECT_FALSE(State().reserved);
  }
  EXPECT_TRUE(TerminateDriver());
  marlo::ProcessDetach();
}

// A page longer than the ring, and a consumer that takes no block for longer than the limit once
// the worker has filled the ring: the worker stops reading from the device, and the consumer that
// comes back gets the lines already in the ring, then a failed read with the code of a failed
// transfer. A worker that waited on for a free slot would read the rest of the page.
TEST_F(WholeScanTest, WorkerStopsReadingWhenNoBlockIsTakenWithinTheLimit) {
  // The worker's wait takes its real end from the scale at its start: the scale stays.
  platform::SetClockScale(100);
  // Letter at 300 dpi colour: 7650-byte lines, 54 slots of 50 lines for the 3306 the device sends.
  ScanParameter r = Request(4, 24, 300, 2550, 3300);
  const DWORD lineBytes = DWORD{r.PixelNum} * 3;
  const DWORD ringLines =
      scanconv::ImageRing::SlotCountFor(lineBytes) * scanconv::ImageRing::kLinesPerBlock;
  device_ = AttachProduct(kLow);
  auto port = std::make_shared<LinesSentDevice>(device_, ringLines);
  platform::usbscan::AttachDevice(0, port);
  scanner_ = std::make_unique<TestScanner>();
  MfpScanner& s = *scanner_;
  ASSERT_TRUE(s.InitializeScanner());
  ASSERT_TRUE(s.SetScanParameter(&r));
  ASSERT_GT(State().window.lines, ringLines);
  ASSERT_TRUE(s.StartScan());
  // The ring is full and the worker waits for its first slot; the limit at 300 dpi is 50 s, and
  // twice that leaves the worker half a second of real time to see it pass.
  port->sent.wait(false);
  Sleep(2 * 50000);
  std::vector<BYTE> line(lineBytes);
  DWORD delivered = 0;
  while (s.ReadScan(nullptr, line.data(), lineBytes)) {
    ASSERT_EQ(LineNumber(line.data(), 24), delivered);
    ++delivered;
  }
  EXPECT_EQ(delivered, ringLines);
  EXPECT_EQ(State().linesSent, ringLines);
  EXPECT_EQ(s.GetDwErrorCode(), DWORD{SEC_IO_FAILED});
  EXPECT_EQ(TakeStatus(), SEC_IO_FAILED);
  EXPECT_TRUE(s.StopScan());
  EXPECT_FALSE(State().reserved);
}

TEST_F(WholeScanTest, ReadScanRefusedWithoutAScan) {
  MfpScanner& s = Attach(kLow);
  std::vector<BYTE> line(600);
  EXPECT_FALSE(s.ReadScan(nullptr, line.data(), 600));
  ScanParameter r = Request(2, 8, 300);
  ASSERT_TRUE(s.SetScanParameter(&r));
  EXPECT_FALSE(s.ReadScan(nullptr, line.data(), 300));  // a window, but no scan
  ASSERT_TRUE(s.StartScan());
  EXPECT_FALSE(s.ReadScan(nullptr, line.data(), 299));  // less than a line: nothing taken
  EXPECT_TRUE(s.ReadScan(nullptr, line.data(), 600));
  EXPECT_EQ(LineNumber(line.data(), 8), 0u);
  EXPECT_EQ(LineNumber(line.data() + 300, 8), 1u);
  EXPECT_TRUE(s.StopScan());
  EXPECT_FALSE(s.ReadScan(nullptr, line.data(), 300));
}

TEST_F(WholeScanTest, StartScanWaitsForTheWorkerOfAnEarlierJob) {
  MfpScanner& s = Attach(kLow);
  ScanParameter r = Request(2, 8, 300, 300, 900);
  ASSERT_TRUE(s.SetScanParameter(&r));
  std::vector<BYTE> line(r.PixelNum);
  for (int job = 0; job < 3; ++job) {
    SCOPED_TRACE(job);
    // No StopScan between the jobs: the earlier worker is still running when the next starts.
    ASSERT_TRUE(s.StartScan());
    for (DWORD y = 0; y < 75; ++y) {
      ASSERT_TRUE(s.ReadScan(nullptr, line.data(), r.PixelNum));
      ASSERT_EQ(LineNumber(line.data(), 8), y);
    }
  }
  EXPECT_TRUE(s.StopScan());
}

TEST_F(WholeScanTest, ConsumerThatStopsReadingGetsTheFilledLinesThenNothing) {
  MfpScanner& s = Attach(kLow);
  ScanParameter r = Request(2, 8, 150, 2550, 3300);  // 1275-byte lines: 250 slots of 50 lines
  ASSERT_TRUE(s.SetScanParameter(&r));
  ASSERT_TRUE(s.StartScan());
  // Longer than the 40 s limit at 150 dpi, on the platform clock; the reads then on the
  // fixture's clock again, so that a worker slowed down by a busy machine still hands its blocks
  // within the limit.
  platform::SetClockScale(100);
  Sleep(45000);
  platform::SetClockScale(20);
  std::vector<BYTE> line(r.PixelNum);
  DWORD delivered = 0;
  while (s.ReadScan(nullptr, line.data(), r.PixelNum)) {
    ASSERT_EQ(LineNumber(line.data(), 8), delivered);
    ++delivered;
  }
  // The device sends (3300 + 6) / 2 lines; all of them fit the ring, so nothing was lost before
  // the consumer came back, and the read after them fails when no block came within the limit,
  // with the code of a failed read (not 0).
  EXPECT_EQ(delivered, 1653u);
  EXPECT_EQ(s.GetDwErrorCode(), DWORD{SEC_IO_FAILED});
  EXPECT_EQ(TakeStatus(), SEC_IO_FAILED);
  EXPECT_TRUE(s.StopScan());
}

// Every operation of the window, lamp, gamma, feeder and scan job keeps its command's byte code
// as the 32-bit code too: a hardware error whose sense maps to byte code 115 and 32-bit code 3004
// answers 115 from both status calls, whichever operation failed.
TEST_F(ScanTest, EveryScanOperationKeepsTheByteCodeAsThe32BitCode) {
  const struct {
    const char* what;
    int opcode;
    int dataType;
    std::function<BOOL(MfpScanner&)> run;
  } cases[] = {
      {"SET WINDOW", devsim::kOpSetWindow, -1,
       [](MfpScanner& s) {
         ScanParameter r = Request(2, 8, 300);
         return s.SetScanParameter(&r);
       }},
      {"lamp on", devsim::kOpSend10, devsim::kDataTypeLamp,
       [](MfpScanner& s) { return s.LampOn(); }},
      {"lamp off", devsim::kOpSend10, devsim::kDataTypeLamp,
       [](MfpScanner& s) { return s.LampOff(); }},
      {"lamp state", devsim::kOpRead10, devsim::kDataTypeLamp,
       [](MfpScanner& s) {
         BYTE state = 0;
         return s.GetLightStatus(&state);
       }},
      {"gamma table", devsim::kOpSend10, devsim::kDataTypeGamma,
       [](MfpScanner& s) {
         BYTE table[256] = {};
         return s.SetGammaTable(table, 1, 256);
       }},
      {"16-bit gamma table", devsim::kOpSend10, devsim::kDataTypeGamma,
       [](MfpScanner& s) {
         WORD table[256] = {};
         return s.SetGamma16BitTable(table, 1, 512);
       }},
      {"feeder state", devsim::kOpRead6, -1,
       [](MfpScanner& s) {
         BYTE state = 0;
         return s.GetADFStatus(&state);
       }},
      {"reserve unit", devsim::kOpReserveUnit, -1,
       [](MfpScanner& s) {
         ScanParameter r = Request(2, 8, 300);
         EXPECT_TRUE(s.SetScanParameter(&r));
         return s.StartScan();
       }},
      {"release unit", devsim::kOpReleaseUnit, -1, [](MfpScanner& s) { return s.StopScan(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MfpScanner& s = Attach(kHigh, false);  // a feeder, its state read with READ(6)
    devsim::Fault fault;
    fault.kind = devsim::Fault::Kind::CheckCondition;
    fault.opcode = c.opcode;
    fault.dataType = c.dataType;
    fault.sense = {devsim::kSenseHardwareError, 0x44, 0x03};
    device_->AddFault(fault);
    EXPECT_FALSE(c.run(s));
    BYTE b[3];
    DWORD code = 0;
    s.GetScannerStatusEx(b, b + 1, b + 2, &code);
    EXPECT_EQ(code, 115u);
    s.StopScan();
    scanner_.reset();
    platform::usbscan::DetachAllDevices();
  }
}

// ---- Through the exports, as the desktop utility calls them ----------------------------------

TEST_F(WholeScanTest, WholePageThroughTheExports) {
  device_ = AttachProduct(kFax);
  marlo::ProcessAttach();
  ASSERT_TRUE(InitializeDriver());
  ASSERT_TRUE(InitializeScanner());
  BYTE feeder = 9;
  EXPECT_TRUE(GetADFStatus(&feeder));
  ScanParameter r = Request(2, 8, 300, 600, 450);
  ASSERT_TRUE(SetScanParameter(&r));
  BYTE gamma[256];
  for (int i = 0; i < 256; ++i) gamma[i] = static_cast<BYTE>(i);
  for (BYTE channel = 1; channel <= 3; ++channel) ASSERT_TRUE(SetGammaTable(gamma, channel, 256));
  ASSERT_TRUE(StartScan());
  EXPECT_TRUE(State().jobReserved);  // the fax MFP reserves the scan job as well
  // A locked export is refused while the scan runs.
  EXPECT_FALSE(LampOn());
  std::vector<BYTE> page(std::size_t{r.PixelNum} * r.LineNum);
  for (DWORD done = 0; done < r.LineNum; done += 64) {
    const DWORD n = std::min<DWORD>(64, r.LineNum - done);
    ASSERT_TRUE(ReadScan(nullptr, page.data() + std::size_t{done} * r.PixelNum, n * r.PixelNum));
  }
  EXPECT_TRUE(StopScan());
  EXPECT_FALSE(State().reserved);
  EXPECT_FALSE(State().jobReserved);
  for (DWORD y = 0; y < r.LineNum; ++y)
    ASSERT_EQ(LineNumber(page.data() + std::size_t{y} * r.PixelNum, 8), y);
  EXPECT_TRUE(TerminateDriver());
  marlo::ProcessDetach();
}

// A program with a cancel button on its window's thread may press it just as its job's thread
// starts the job, or ends the job and the driver (StopScan, then TerminateDriver). Round after
// round, cancels keep coming from another thread until the driver has ended, from just before the
// start, or from the end of the page with the stop at once, or with the stop only after a cancel
// has stopped the job. A cancel stops a job that has started whole and not begun to stop, or does
// nothing: it never sends its release after the stop's own, nor meets a job being set up or a
// scanner being ended or deleted (ThreadSanitizer sees those).
TEST_F(WholeScanTest, CancelFromAnotherThreadAsTheJobStartsAndEnds) {
  enum Round { kFromTheStart, kAtTheStop, kStopAfterACancel, kKinds };
  device_ = AttachProduct(kLow);
  marlo::ProcessAttach();
  ScanParameter r = Request(2, 8, 300, 300, 300);
  std::vector<BYTE> page(std::size_t{r.PixelNum} * r.LineNum);
  for (int round = 0; round < 4 * kKinds; ++round) {
    const Round kind = static_cast<Round>(round % kKinds);
    SCOPED_TRACE(testing::Message() << "round " << round << ", kind " << kind);
    ASSERT_TRUE(InitializeDriver());
    ASSERT_TRUE(InitializeScanner());
    ASSERT_TRUE(SetScanParameter(&r));
    device_->ClearCommandLog();
    std::atomic<bool> ended{false};
    std::atomic<int> cancels{0};
    std::thread window;
    auto press = [&] {
      window = std::thread([&] {
        while (!ended.load()) {
          DoCancel();
          cancels.fetch_add(1);
          std::this_thread::yield();
        }
      });
    };
    if (kind == kFromTheStart) press();
    // With the cancels running: a failed start still goes on to the stop, which joins them.
    EXPECT_TRUE(StartScan());
    // A cancel may take the lines away before or during the read.
    const bool read = ReadScan(nullptr, page.data(), static_cast<DWORD>(page.size()));
    if (kind != kFromTheStart) {
      ASSERT_TRUE(read);
      press();
    }
    if (kind == kStopAfterACancel) {
      while (cancels.load() == 0) std::this_thread::yield();
    }
    EXPECT_TRUE(StopScan());
    EXPECT_TRUE(TerminateDriver());
    ended.store(true);
    window.join();
    EXPECT_FALSE(State().reserved);
    EXPECT_FALSE(State().scanning);
    // The releases of the round in the order the device took them: the cancels' (1), then the
    // stop's (0) last.
    std::vector<BYTE> releases;
    for (const auto& c : device_->CommandLog()) {
      if (c.cdb[0] == 0x17) releases.push_back(c.cdb[5]);
    }
    ASSERT_FALSE(releases.empty());
    EXPECT_EQ(releases.back(), 0);
    EXPECT_EQ(std::count(releases.begin(), releases.end(), BYTE{0}), 1);
    if (kind == kStopAfterACancel) {
      EXPECT_EQ(releases.front(), 1);
    }
  }
  marlo::ProcessDetach();
}

// Forwards to a simulated device and tells when the device has left a transfer unanswered: the
// host then waits out its transfer time-out.
class StallSeenDevice : public platform::usbscan::BulkDevice {
 public:
  explicit StallSeenDevice(std::shared_ptr<devsim::Device> device) : device_(std::move(device)) {}
  platform::usbscan::DeviceIdentity Identity() override { return device_->Identity(); }
  bool Present() override { return device_->Present(); }
  void OnOpen() override { device_->OnOpen(); }
  void OnClose() override { device_->OnClose(); }
  platform::usbscan::BulkResult BulkOut(const std::uint8_t* data, std::uint32_t length,
                                        std::uint32_t* accepted) override {
    return device_->BulkOut(data, length, accepted);
  }
  platform::usbscan::BulkResult BulkIn(std::uint8_t* data, std::uint32_t length,
                                       std::uint32_t* produced) override {
    const auto result = device_->BulkIn(data, length, produced);
    if (result == platform::usbscan::BulkResult::Stalled) {
      stalled.store(true);
      stalled.notify_all();
    }
    return result;
  }

  std::atomic<bool> stalled{false};

 private:
  std::shared_ptr<devsim::Device> device_;
};

// A device that stops answering the SCAN command (its status never comes; the host gives up after
// its transfer time-out, 30 s on the platform clock): a cancel pressed on another thread while
// the start waits for that answer is taken at once, and DoCancel returns within milliseconds,
// not when the start's command times out. The start acts on the cancel as soon as its command
// has returned: the cancel's release (RELEASE UNIT 1) follows the SCAN before StartScan returns,
// and StopScan's release (0) comes last.
TEST_F(WholeScanTest, CancelDuringAStartOnADeviceThatDoesNotAnswerReturnsAtOnce) {
  // At the fixture's scale the time-out is 1.5 s of real time; a cancel that waits for it takes
  // 30 s of the platform clock, one that does not takes well under a millisecond of real time.
  struct TransferTimeout {
    DWORD kept = platform::usbscan::TransferTimeout();
    TransferTimeout() { platform::usbscan::SetTransferTimeout(30000); }
    ~TransferTimeout() { platform::usbscan::SetTransferTimeout(kept); }
  } timeout;
  constexpr std::uint64_t kBoundMs = 15000;  // half the time-out
  device_ = AttachProduct(kLow);
  auto port = std::make_shared<StallSeenDevice>(device_);
  platform::usbscan::AttachDevice(0, port);
  marlo::ProcessAttach();
  ASSERT_TRUE(InitializeDriver());
  ASSERT_TRUE(InitializeScanner());
  ScanParameter r = Request(2, 8, 300, 300, 300);
  ASSERT_TRUE(SetScanParameter(&r));
  devsim::Fault stall;
  stall.kind = devsim::Fault::Kind::Stall;
  stall.opcode = devsim::kOpScan;
  stall.phase = devsim::Fault::Phase::Status;
  device_->AddFault(stall);
  device_->ClearCommandLog();
  std::atomic<bool> startReturned{false};
  std::uint64_t cancelMs = 0;
  bool cancelBeforeTheStartReturned = false;
  std::thread window([&] {
    port->stalled.wait(false);  // the start now waits out the time-out of the SCAN's status
    const std::uint64_t pressed = platform::NowMs();
    DoCancel();
    cancelMs = platform::NowMs() - pressed;
    cancelBeforeTheStartReturned = !startReturned.load();
  });
  const std::uint64_t started = platform::NowMs();
  EXPECT_FALSE(StartScan());  // the SCAN command timed out
  const std::uint64_t startMs = platform::NowMs() - started;
  startReturned.store(true);
  const std::vector<devsim::LoggedCommand> atTheStart = device_->CommandLog();
  window.join();
  EXPECT_TRUE(port->stalled.load());
  EXPECT_GE(startMs, 30000u);
  EXPECT_LT(cancelMs, kBoundMs) << "DoCancel waited for the device (the start took " << startMs
                                << " ms)";
  EXPECT_TRUE(cancelBeforeTheStartReturned);
  // The start ended cancelled: the cancel's release went out after the SCAN, before the start
  // returned.
  auto releasesAfterTheScan = [](const std::vector<devsim::LoggedCommand>& log) {
    std::vector<BYTE> releases;
    bool scan = false;
    for (const auto& c : log) {
      if (c.cdb[0] == devsim::kOpScan) scan = true;
      if (scan && c.cdb[0] == devsim::kOpReleaseUnit) releases.push_back(c.cdb[5]);
    }
    return releases;
  };
  EXPECT_EQ(releasesAfterTheScan(atTheStart), std::vector<BYTE>({1}));
  EXPECT_TRUE(StopScan());
  EXPECT_EQ(releasesAfterTheScan(device_->CommandLog()), std::vector<BYTE>({1, 0}));
  EXPECT_FALSE(State().reserved);
  EXPECT_FALSE(State().scanning);
  EXPECT_TRUE(TerminateDriver());
  marlo::ProcessDetach();
}

// Whoever replaces or deletes the process's scanner object takes the cancel lock for it, and a
// cancel at work on the object ends first. Round after round, cancels keep coming from another
// thread from before the start until the driver has ended, while the job's thread replaces the
// scanner in the middle of the scan (a second InitializeDriver, or the setter), stops the scan,
// replaces it once more through the setter between scans, and ends the driver. A replacement or a
// deletion that skipped the lock would meet a cancel reading the pointer, or still at work on the
// object it deletes: ThreadSanitizer sees it.
TEST_F(WholeScanTest, CancelFromAnotherThreadWhileTheScannerIsReplacedOrEnded) {
  enum Round { kInitializeDriver, kSetter, kKinds };
  device_ = AttachProduct(kLow);
  marlo::ProcessAttach();
  ScanParameter r = Request(2, 8, 300, 300, 300);
  for (int round = 0; round < 8 * kKinds; ++round) {
    const Round kind = static_cast<Round>(round % kKinds);
    SCOPED_TRACE(testing::Message() << "round " << round << ", kind " << kind);
    ASSERT_TRUE(InitializeDriver());
    ASSERT_TRUE(InitializeScanner());
    ASSERT_TRUE(SetScanParameter(&r));
    std::atomic<bool> ended{false};
    std::atomic<int> cancels{0};
    std::thread window([&] {
      while (!ended.load()) {
        DoCancel();
        cancels.fetch_add(1);
        std::this_thread::yield();
      }
    });
    EXPECT_TRUE(StartScan());
    // Mid-scan, with the cancels acting on the job: a new scanner object takes the old one's
    // place (the old one, its worker ended, is deleted).
    const int before = cancels.load();
    while (cancels.load() < before + 2) std::this_thread::yield();
    EXPECT_TRUE(marlo::ProcessScanning());
    if (kind == kInitializeDriver) {
      EXPECT_TRUE(InitializeDriver());
    } else {
      marlo::InstallScanner(new MfpScanner(), kLow);
    }
    EXPECT_TRUE(StopScan());
    EXPECT_FALSE(State().reserved);
    // Between scans the cancels only look at the pointer.
    marlo::InstallScanner(new MfpScanner(), kLow);
    EXPECT_TRUE(TerminateDriver());
    EXPECT_EQ(marlo::CurrentScanner(), nullptr);
    ended.store(true);
    window.join();
  }
  marlo::ProcessDetach();
}

// A throw on the worker's thread fails the scan instead of ending the process: the caller's
// ReadScan answers FALSE with the code the status export then gives (no memory for a failed
// allocation, a failed transfer for anything else), StopScan ends the job, and the next page
// scans whole.
TEST_F(WholeScanTest, ThrowInTheWorkerFailsTheScan) {
  device_ = AttachProduct(kLow);
  marlo::ProcessAttach();
  ASSERT_TRUE(InitializeDriver());
  ASSERT_TRUE(InitializeScanner());
  ScanParameter r = Request(2, 8, 300, 300, 240);
  std::vector<BYTE> page(std::size_t{r.PixelNum} * r.LineNum);
  for (const export_fault::Fault& f : export_fault::Faults()) {
    SCOPED_TRACE(f.name);
    ASSERT_TRUE(SetScanParameter(&r));
    platform::ThrowAtFaultPoint("marlo.ScanWorker", f.fault);
    ASSERT_TRUE(StartScan());
    EXPECT_FALSE(ReadScan(nullptr, page.data(), r.PixelNum));
    EXPECT_EQ(platform::DisarmFaultPoints(), 0u) << "the worker never reached its fault point";
    BYTE b[3], code = 0;
    EXPECT_TRUE(GetScannerStatus(b, b + 1, b + 2, &code));
    EXPECT_EQ(code, f.error == ERROR_NOT_ENOUGH_MEMORY ? SEC_NO_MEMORY : SEC_IO_FAILED);
    EXPECT_TRUE(StopScan());
    EXPECT_FALSE(State().reserved);
  }
  ASSERT_TRUE(SetScanParameter(&r));
  ASSERT_TRUE(StartScan());
  for (DWORD done = 0; done < r.LineNum; done += 64) {
    const DWORD n = std::min<DWORD>(64, r.LineNum - done);
    ASSERT_TRUE(ReadScan(nullptr, page.data() + std::size_t{done} * r.PixelNum, n * r.PixelNum));
  }
  EXPECT_TRUE(StopScan());
  for (DWORD y = 0; y < r.LineNum; ++y)
    ASSERT_EQ(LineNumber(page.data() + std::size_t{y} * r.PixelNum, 8), y);
  EXPECT_TRUE(TerminateDriver());
  marlo::ProcessDetach();
}

}  // namespace
