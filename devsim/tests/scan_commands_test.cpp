// The scan commands of the simulated MFP, driven over the bulk pipe as a host drives them.
#include <gtest/gtest.h>

#include <filesystem>

#include "devsim/catalogue.h"
#include "devsim/scan_commands.h"
#include "host.h"
#include "platform/byte_order.h"

namespace {

using namespace devsim_test;

// A flatbed window of one by `inches` inch at `dpi`, grey or colour.
std::vector<std::uint8_t> Window(std::uint16_t dpi, bool colour = false, double inches = 1.0,
                                 bool feeder = false) {
  std::vector<std::uint8_t> b(70, 0);
  b[7] = 62;
  std::uint8_t* d = b.data() + 8;
  const std::uint32_t pixels = dpi;
  const std::uint32_t length = static_cast<std::uint32_t>(300 * inches);
  platform::StoreBe16(d + 2, dpi);
  platform::StoreBe16(d + 4, dpi);
  platform::StoreBe32(d + 14, 1200);
  platform::StoreBe32(d + 18, length * 4);
  d[25] = colour ? 5 : 2;
  d[26] = 8;
  d[42] = feeder ? 0xC8 : 0x48;
  platform::StoreBe16(d + 45, pixels * (colour ? 3 : 1));
  platform::StoreBe16(d + 47, length * dpi / 300);
  return b;
}

const std::vector<std::uint8_t> kSetWindow = {0x24, 0, 0, 0, 0, 0, 0, 0, 70, 0};
const std::vector<std::uint8_t> kReserve = {0x16, 0, 0, 0, 0, 0};
const std::vector<std::uint8_t> kRelease = {0x17, 0, 0, 0, 0, 0};
const std::vector<std::uint8_t> kScan = {0x1B, 0, 0, 0, 1, 0, 0, 0, 0, 0};

std::vector<std::uint8_t> ReadImage(std::uint32_t bytes) {
  return {0x28,
          0,
          0,
          0,
          0x0A,
          0x0D,
          static_cast<std::uint8_t>(bytes >> 24),
          static_cast<std::uint8_t>(bytes >> 16),
          static_cast<std::uint8_t>(bytes >> 8),
          static_cast<std::uint8_t>(bytes)};
}

class ScanCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = UseFreshRoot();
    device_ = devsim::MakeCatalogueDevice(0x0102);  // a model with a feeder
    ASSERT_TRUE(device_);
    devsim::Attach(0, device_);
  }
  void TearDown() override {
    platform::usbscan::DetachAllDevices();
    std::filesystem::remove_all(root_);
  }
  // The ASC of the last CHECK CONDITION.
  std::uint8_t Asc() {
    const Outcome o = RunAt(0, kRequestSense, {}, 22);
    return o.dataIn.size() == 22 ? o.dataIn[12] : 0xFF;
  }
  std::uint8_t Key() {
    const Outcome o = RunAt(0, kRequestSense, {}, 22);
    return o.dataIn.size() == 22 ? o.dataIn[2] : 0xFF;
  }

  std::string root_;
  std::shared_ptr<devsim::Device> device_;
};

TEST_F(ScanCommandsTest, ScanNeedsReservationWindowAndPaper) {
  // No window, no reservation.
  EXPECT_EQ(RunAt(0, kScan, {}, 0).status, devsim::kStatusCheckCondition);
  EXPECT_EQ(Asc(), 0x2C);
  EXPECT_EQ(RunAt(0, kSetWindow, Window(300), 0).status, devsim::kStatusGood);
  EXPECT_EQ(RunAt(0, kScan, {}, 0).status, devsim::kStatusCheckCondition);
  EXPECT_EQ(Asc(), 0x2C);
  // Nothing to read before a scan.
  EXPECT_EQ(RunAt(0, ReadImage(300), {}, 300).status, devsim::kStatusCheckCondition);
  EXPECT_EQ(Asc(), 0x2C);

  EXPECT_EQ(RunAt(0, kReserve, {}, 0).status, devsim::kStatusGood);
  // An empty feeder.
  EXPECT_EQ(RunAt(0, kSetWindow, Window(300, false, 1.0, true), 0).status, devsim::kStatusGood);
  EXPECT_EQ(RunAt(0, kScan, {}, 0).status, devsim::kStatusCheckCondition);
  EXPECT_EQ(Key(), devsim::kSenseNotReady);
  {
    auto lock = device_->Lock();
    devsim::ScanStateOf(*device_).sheets = 1;
  }
  EXPECT_EQ(RunAt(0, kScan, {}, 0).status, devsim::kStatusGood);
  {
    auto lock = device_->Lock();
    EXPECT_EQ(devsim::ScanStateOf(*device_).sheets, 0);
  }
  // A read that is not whole lines is refused; so is a new window while scanning.
  EXPECT_EQ(RunAt(0, ReadImage(301), {}, 301).status, devsim::kStatusCheckCondition);
  EXPECT_EQ(Asc(), 0x24);
  EXPECT_EQ(RunAt(0, kSetWindow, Window(300), 0).status, devsim::kStatusCheckCondition);
  EXPECT_EQ(RunAt(0, kRelease, {}, 0).status, devsim::kStatusGood);
  auto lock = device_->Lock();
  EXPECT_FALSE(devsim::ScanStateOf(*device_).reserved);
  EXPECT_FALSE(devsim::ScanStateOf(*device_).scanning);
}

TEST_F(ScanCommandsTest, LinesStreamInOrderAndThePageEnds) {
  ASSERT_EQ(RunAt(0, kSetWindow, Window(150, true, 0.5), 0).status, devsim::kStatusGood);
  ASSERT_EQ(RunAt(0, kReserve, {}, 0).status, devsim::kStatusGood);
  ASSERT_EQ(RunAt(0, kScan, {}, 0).status, devsim::kStatusGood);
  const std::uint32_t line = 150 * 3;
  std::uint32_t next = 0;
  // 75 lines: 50, then 25 of the 50 asked for and CHECK CONDITION for the read past the end of
  // the window (a device never answers lines it has not got as good), then no line at all.
  for (std::uint32_t expected : {50u, 25u, 0u}) {
    const Outcome o = RunAt(0, ReadImage(50 * line), {}, 50 * line);
    ASSERT_EQ(o.status, expected == 50 ? devsim::kStatusGood : devsim::kStatusCheckCondition);
    if (expected < 50) {
      EXPECT_EQ(Asc(), 0x24);
    }
    ASSERT_EQ(o.dataIn.size(), expected * line);
    for (std::uint32_t y = 0; y < expected; ++y, ++next) {
      std::uint32_t n = 0;
      for (int i = 0; i < 16; ++i) {
        const std::uint8_t* p = o.dataIn.data() + y * line + i * 3;
        ASSERT_TRUE((p[0] == 0 || p[0] == 255) && p[0] == p[1] && p[1] == p[2]);
        n = (n << 1) | (p[0] == 0 ? 1 : 0);
      }
      ASSERT_EQ(n, next);
    }
  }
}

// Unplugged in the middle of a page and plugged in again, the device starts as after a power
// cycle: no reservation, no scan, no window; a new window is taken at once.
TEST_F(ScanCommandsTest, AReplugStartsAfreshInTheMiddleOfAPage) {
  ASSERT_EQ(RunAt(0, kSetWindow, Window(150, true, 0.5), 0).status, devsim::kStatusGood);
  ASSERT_EQ(RunAt(0, kReserve, {}, 0).status, devsim::kStatusGood);
  ASSERT_EQ(RunAt(0, kScan, {}, 0).status, devsim::kStatusGood);
  ASSERT_EQ(RunAt(0, ReadImage(10 * 450), {}, 10 * 450).status, devsim::kStatusGood);
  EXPECT_EQ(RunAt(0, kSetWindow, Window(150, true, 0.5), 0).status,
            devsim::kStatusCheckCondition);  // refused while scanning
  device_->Unplug();
  device_->Replug();
  {
    auto lock = device_->Lock();
    const devsim::ScanState& s = devsim::ScanStateOf(*device_);
    EXPECT_FALSE(s.reserved);
    EXPECT_FALSE(s.scanning);
    EXPECT_FALSE(s.haveWindow);
  }
  EXPECT_EQ(RunAt(0, kScan, {}, 0).status, devsim::kStatusCheckCondition);
  EXPECT_EQ(Asc(), 0x2C);
  EXPECT_EQ(RunAt(0, kSetWindow, Window(150, true, 0.5), 0).status, devsim::kStatusGood);
}

TEST_F(ScanCommandsTest, TestPageIsTheSameAtEveryResolution) {
  devsim::ScanWindow w300;
  devsim::ScanWindow w600;
  const auto inquiry = [&] {
    auto lock = device_->Lock();
    return device_->State().inquiry;
  }();
  ASSERT_EQ(devsim::ParseWindow(Window(300).data(), 70, inquiry, &w300), 0);
  ASSERT_EQ(devsim::ParseWindow(Window(600).data(), 70, inquiry, &w600), 0);
  std::vector<std::uint8_t> a(w300.lineBytes);
  std::vector<std::uint8_t> b(w600.lineBytes);
  int differing = 0;
  for (std::uint32_t y = 0; y < w300.lines; y += 7) {
    devsim::RenderTestLine(w300, y, a.data());
    devsim::RenderTestLine(w600, 2 * y, b.data());
    for (std::uint32_t x = 24; x < w300.pixels; ++x) differing += a[x] != b[2 * x];
  }
  EXPECT_EQ(differing, 0);
}

// SEND type 0x81: a 256-byte tone table for `qualifier`.
std::vector<std::uint8_t> SendGamma(std::uint16_t qualifier) {
  return {0x2A,
          0,
          0x81,
          0,
          static_cast<std::uint8_t>(qualifier >> 8),
          static_cast<std::uint8_t>(qualifier),
          0,
          0x01,
          0x00,
          0};
}

// The page comes through the tone tables the host sent, channel by channel; the line number
// does not, and a device that got no table (or an identity table) sends the page as drawn.
TEST_F(ScanCommandsTest, ToneTablesMapThePageButNotTheLineNumber) {
  std::vector<std::uint8_t> identity(256), invert(256), dark(256);
  for (int i = 0; i < 256; ++i) {
    identity[i] = static_cast<std::uint8_t>(i);
    invert[i] = static_cast<std::uint8_t>(255 - i);
    dark[i] = static_cast<std::uint8_t>(i / 2);
  }
  const auto inquiry = [&] {
    auto lock = device_->Lock();
    return device_->State().inquiry;
  }();
  struct Case {
    const char* name;
    bool colour;
    std::vector<std::pair<std::uint16_t, const std::vector<std::uint8_t>*>> tables;
    const std::vector<std::uint8_t>* want[3];  // per sample; null: as drawn
  } const cases[] = {
      {"grey, none", false, {}, {nullptr}},
      {"grey, identity for all", false, {{0xFFFF, &identity}}, {&identity}},
      {"grey takes green", false, {{0, &dark}, {1, &invert}, {2, &dark}}, {&invert}},
      {"grey, all channels", false, {{0xFFFF, &dark}}, {&dark}},
      {"colour by channel",
       true,
       {{0, &invert}, {1, &identity}, {2, &dark}},
       {&invert, &identity, &dark}},
      {"colour, red alone and all", true, {{0xFFFF, &dark}, {0, &invert}}, {&invert, &dark, &dark}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device_->Unplug();  // a fresh device: no tables
    device_->Replug();
    for (const auto& [qualifier, table] : c.tables)
      ASSERT_EQ(RunAt(0, SendGamma(qualifier), *table, 0).status, devsim::kStatusGood);
    devsim::ScanWindow w;
    ASSERT_EQ(devsim::ParseWindow(Window(150, c.colour, 0.5).data(), 70, inquiry, &w), 0);
    ASSERT_EQ(RunAt(0, kSetWindow, Window(150, c.colour, 0.5), 0).status, devsim::kStatusGood);
    ASSERT_EQ(RunAt(0, kReserve, {}, 0).status, devsim::kStatusGood);
    ASSERT_EQ(RunAt(0, kScan, {}, 0).status, devsim::kStatusGood);
    const Outcome o = RunAt(0, ReadImage(w.lines * w.lineBytes), {}, w.lines * w.lineBytes);
    ASSERT_EQ(o.status, devsim::kStatusGood);
    ASSERT_EQ(RunAt(0, kRelease, {}, 0).status, devsim::kStatusGood);
    const std::uint32_t samples = c.colour ? 3 : 1;
    std::vector<std::uint8_t> drawn(w.lineBytes);
    int wrong = 0;
    for (std::uint32_t y = 0; y < w.lines; ++y) {
      devsim::RenderTestLine(w, y, drawn.data());
      const std::uint8_t* got = o.dataIn.data() + std::size_t{y} * w.lineBytes;
      for (std::uint32_t i = 0; i < w.pixels; ++i) {
        for (std::uint32_t k = 0; k < samples; ++k) {
          const std::uint32_t at = i * samples + k;
          const bool page = i >= devsim::kLineNumberPixels + devsim::kLineNumberMargin;
          const auto* table = page ? c.want[k] : nullptr;
          wrong += got[at] != (table ? (*table)[drawn[at]] : drawn[at]);
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace
