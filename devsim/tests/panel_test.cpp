// The HID panel of the simulated MFP and the control requests of mfp-devsim.
#include <gtest/gtest.h>

#include "devsim/catalogue.h"
#include "devsim/device.h"
#include "devsim/hid_panel.h"
#include "devsim/memory.h"
#include "devsim/scan_commands.h"
#include "devsim/served.h"
#include "product/mfp_ids.h"

namespace {

using devsim::Device;

std::vector<std::uint8_t> Next(devsim::HidPanel& panel) {
  std::vector<std::uint8_t> report;
  EXPECT_EQ(panel.ReadReport(&report, std::chrono::steady_clock::now()),
            platform::hid::ReadResult::Ok);
  return report;
}

// SEND(10) of the application-list data type with a qualifier, as the engine sends it.
std::uint8_t SendList(Device& d, std::uint16_t qualifier, std::vector<std::uint8_t> data) {
  devsim::Exchange x;
  x.cdb = {0x2A,
           0,
           0xC1,
           0,
           static_cast<std::uint8_t>(qualifier >> 8),
           static_cast<std::uint8_t>(qualifier),
           0,
           0,
           static_cast<std::uint8_t>(data.size()),
           0};
  x.dataOut = std::move(data);
  auto lock = d.Lock();
  const devsim::CommandHandler* h = d.Registry().Find(x.cdb);
  EXPECT_NE(h, nullptr);
  h->run(d, x);
  return x.status;
}

std::shared_ptr<Device> AnyDevice(bool fax) {
  for (std::uint16_t id : devsim::CatalogueProducts()) {
    auto d = devsim::MakeCatalogueDevice(id);
    if (d->IsFax() == fax) return d;
  }
  return nullptr;
}

TEST(HidPanel, ReportsQueueInOrderAndGoWithTheCable) {
  auto device = AnyDevice(false);
  devsim::HidPanel panel(device);
  EXPECT_EQ(panel.DeviceIdentity().vendorId, device->Config().identity.vendorId);
  panel.Report(0x02, 0x00);
  panel.Report(0x00, 0x21);
  EXPECT_EQ(Next(panel), (std::vector<std::uint8_t>{0x00, 0x02, 0x00}));
  EXPECT_EQ(Next(panel), (std::vector<std::uint8_t>{0x00, 0x00, 0x21}));
  std::vector<std::uint8_t> report;
  EXPECT_EQ(panel.ReadReport(&report, std::chrono::steady_clock::now()),
            platform::hid::ReadResult::TimedOut);
  panel.Report(0x04, 0x00);
  panel.Unplug();
  EXPECT_FALSE(panel.Present());
  EXPECT_EQ(panel.ReadReport(&report, std::chrono::steady_clock::now()),
            platform::hid::ReadResult::Detached);
  panel.Replug();
  EXPECT_EQ(panel.Pending(), 0u);  // what was queued went with the cable
}

TEST(HidPanel, AChecksumUnlikeTheStoredListAsksForTheList) {
  auto device = AnyDevice(false);
  devsim::HidPanel panel(device);
  // No list stored: any checksum is unlike it.
  EXPECT_EQ(SendList(*device, 0, {0x12, 0x34, 0, 0}), devsim::kStatusGood);
  EXPECT_EQ(Next(panel), (std::vector<std::uint8_t>{0x00, 0x10, 0x00}));
  // A list whose header carries its checksum is stored; its own checksum then asks for nothing.
  std::vector<std::uint8_t> record = {0,   0,   0,   0,   0,   0,   0,   1,
                                      'A', 'B', 'C', ' ', ' ', ' ', ' ', ' '};
  const std::uint16_t sum = devsim::AppListChecksum(record.data() + 4, record.size() - 4);
  record[2] = static_cast<std::uint8_t>(sum >> 8);
  record[3] = static_cast<std::uint8_t>(sum);
  EXPECT_EQ(SendList(*device, 1, record), devsim::kStatusGood);
  EXPECT_EQ(SendList(*device, 0, {record[2], record[3], 0, 0}), devsim::kStatusGood);
  EXPECT_EQ(panel.Pending(), 0u);
  // A record whose checksum is wrong is refused and not stored.
  record[3] ^= 1;
  EXPECT_EQ(SendList(*device, 1, record), devsim::kStatusCheckCondition);
  EXPECT_EQ(devsim::LcdListLines(*device), (std::vector<std::string>{"ABC     "}));
}

// Bit 4 of flash byte 1 marks the fax products; they also hold the phone book (0x1F).
TEST(HidPanel, FlashByteOneMarksFaxProducts) {
  for (bool fax : {false, true}) {
    auto device = AnyDevice(fax);
    ASSERT_NE(device, nullptr);
    auto lock = device->Lock();
    const std::uint8_t flags = device->Extension<devsim::MemoryState>().info.flags;
    EXPECT_EQ(flags, fax ? devsim::kFaxFlashFlags : 0x0B);
    EXPECT_EQ((flags & 0x10) != 0, fax);
  }
}

TEST(ControlRequests, Table) {
  auto device = AnyDevice(false);
  const std::vector<devsim::ServedDevice> served = {{2, device}};
  devsim::HidPanel panel(device);
  struct Case {
    const char* request;
    const char* answer;
  } cases[] = {
      {"2 report 00 2A", "ok\n"},
      {"2 report 0G 00", "error report takes two hex bytes\n"},
      {"2 report 00", "error report takes two hex bytes\n"},
      {"2 report 00 21 ff", "error report takes two hex bytes\n"},
      {"3 unplug", "error no device 3\n"},
      {"2 lcd-list", "ok\n"},
      {"2 dance", "error unknown command dance\n"},
      {"", "error usage: <n> report B1 B2 | lcd-list | unplug | replug | sheets COUNT\n"},
      {"2 sheets 3", "ok\n"},
      {"2 sheets -1", "error sheets takes a count from 0 to 100\n"},
      {"2 sheets 101", "error sheets takes a count from 0 to 100\n"},
      {"2 sheets x", "error sheets takes a count from 0 to 100\n"},
      {"2 sheets 2 4", "error sheets takes a count from 0 to 100\n"},
      {"2 unplug", "ok\n"},
      {"2 report 04 00", "error device unplugged\n"},
      {"2 replug", "ok\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(devsim::RunControlRequest(c.request, served), c.answer) << c.request;
  EXPECT_TRUE(panel.Present());
  auto lock = device->Lock();
  EXPECT_EQ(devsim::ScanStateOf(*device).sheets, 3);  // the refused counts changed nothing
  // Paper in the feeder means the feeder is fitted, as the accessory read reports it.
  EXPECT_EQ(device->Extension<devsim::MemoryState>().accessories[0], 1);
}

}  // namespace
