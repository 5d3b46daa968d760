// The still-image transport: discovery, the three transfers, the status and sense
// phases, every failure path, and the debug log.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <thread>
#include <fstream>
#include <sstream>

#include "scanner/usb_scan_device.h"
#include "product/mfp_ids.h"
#include "scanner_test_support.h"
#include "win/base.h"
#include "win/registry.h"

namespace {

using devsim::Fault;
using scanner_test::EngineTest;
using scanner_test::RecordingDevice;

// kGeneral matches the support header's kGeneralProduct; kOtherGeneral is a second catalogue
// product.
constexpr std::uint16_t kGeneral = 0x0201;
constexpr std::uint16_t kOtherGeneral = 0x0101;

class TransportTest : public EngineTest {};

struct Codes {
  BYTE byteCode;
  DWORD dwordCode;
};

// Reads both codes through ScsiErrorState, which a ScsiCommandPort converts to, as the calls below
// show.
Codes CodesOf(const ScsiErrorState& port) {
  return {port.GetByErrorCode(), port.GetDwErrorCode()};
}

// Devices sit at numbers 0 (unlisted, recorded), 5 and 2: the port must pass over 0 and pick 2,
// the lowest number holding a listed product, which gives the usbscan2 path.
TEST_F(TransportTest, DiscoveryTakesTheLowestListedDeviceAndSkipsUnlistedOnes) {
  auto unlisted =
      std::make_shared<RecordingDevice>(devsim::MakeCatalogueDevice(mfp::ids::kUnlistedProductId));
  platform::usbscan::AttachDevice(0, unlisted);
  AttachProduct(kOtherGeneral, 5);
  auto first = AttachProduct(kGeneral, 2);

  ScsiCommandPort port;
  // There are two transfers, each doing discovery anew and closing the handle after, as the
  // unlisted device's open and close counts of 2 show.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(port.OutWithoutIntermediateData(kCdbTestUnitReady, 6), SEC_GOOD);
    EXPECT_EQ(port.ProductId(), kGeneral);
    EXPECT_STREQ(port.DevicePath(), "\\\\.\\usbscan2");
    EXPECT_FALSE(port.IsOpen());
  }
  EXPECT_EQ(first->CommandLog().size(), 2u);
  // The unlisted device is opened, asked and closed again on every transfer.
  EXPECT_EQ(unlisted->opens, 2);
  EXPECT_EQ(unlisted->closes, 2);
}

// With only an unlisted device, each transfer answers SEC_NO_DEVICE, leaves the 32-bit code 0 and
// records no product id or path.
TEST_F(TransportTest, NoListedDeviceAnswers129) {
  platform::usbscan::AttachDevice(0, devsim::MakeCatalogueDevice(mfp::ids::kUnlistedProductId));
  ScsiCommandPort port;
  EXPECT_EQ(port.OutWithoutIntermediateData(kCdbTestUnitReady, 6), SEC_NO_DEVICE);
  EXPECT_EQ(port.GetDwErrorCode(), 0u);
  EXPECT_EQ(port.ProductId(), 0);
  EXPECT_STREQ(port.DevicePath(), "");
  BYTE reply[96];
  EXPECT_EQ(port.ReadDataIn(kCdbInquiry, 6, reply, 96), SEC_NO_DEVICE);
}

TEST_F(TransportTest, SixByteBlockReachesTheDeviceAsTenWithZeroTail) {
  auto device = AttachProduct(kGeneral);
  ScsiCommandPort port;
  // A 10-byte array is passed with length 6: only the first 6 bytes are sent, and the device sees
  // them padded to 10 with zeros, not with the AA BB CC DD tail.
  const BYTE block[10] = {0x00, 0, 0, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD};
  EXPECT_EQ(port.OutWithoutIntermediateData(block, 6), SEC_GOOD);
  const auto log = device->CommandLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].cdb, (devsim::Cdb{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(TransportTest, DataOutSendsTheBlockAndItsData) {
  auto device = AttachProduct(kGeneral);
  std::vector<std::uint8_t> seen;
  device->Registry().RegisterSend(SDT_BLOCK_C2,
                                  [&](devsim::Device&, devsim::Exchange& x) { seen = x.dataOut; });
  ScsiCommandPort port;
  const BYTE data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // SEND(10) carries the data type in byte 2 and the transfer length big-endian in bytes 6 to 8,
  // so 10 lands in byte 8; the data reaches the registered handler unchanged.
  EXPECT_EQ(port.SendData10(SDT_BLOCK_C2, 0, sizeof(data), data), SEC_GOOD);
  EXPECT_EQ(seen, std::vector<std::uint8_t>(data, data + 10));
  EXPECT_EQ(device->CommandLog().at(0).cdb, (devsim::Cdb{0x2A, 0, 0xC2, 0, 0, 0, 0, 0, 10, 0}));
}

// A device that answers READ(10) of image data with `available` bytes.
void ServeImage(devsim::Device& device, std::uint32_t available) {
  device.Registry().RegisterRead(SDT_IMAGE, [available](devsim::Device&, devsim::Exchange& x) {
    x.dataIn.resize(std::min(available, x.allocationLength));
    for (std::size_t i = 0; i < x.dataIn.size(); ++i) x.dataIn[i] = static_cast<BYTE>(i * 7);
  });
}

// For 150000 bytes, 61440 + 61440 = 122880, leaving 27120 for the third piece, followed by a
// 1-byte read for the status.
TEST_F(TransportTest, ImageDataIsReadInPiecesOfAtMost61440Bytes) {
  auto device = devsim::MakeCatalogueDevice(kGeneral);
  ServeImage(*device, 150000);
  auto recorder = std::make_shared<RecordingDevice>(device);
  platform::usbscan::AttachDevice(0, recorder);

  ScsiCommandPort port;
  std::vector<BYTE> buffer(150000);
  const DWORD length = 150000;
  EXPECT_EQ(port.SetReadCmd(SDT_IMAGE, &length, 0, buffer.data()), SEC_GOOD);
  // Three pieces, then the status byte.
  ASSERT_GE(recorder->readSizes.size(), 4u);
  EXPECT_EQ(recorder->readSizes[0], 61440u);
  EXPECT_EQ(recorder->readSizes[1], 61440u);
  EXPECT_EQ(recorder->readSizes[2], 27120u);
  EXPECT_EQ(recorder->readSizes[3], 1u);
  // Sampling every 4999 bytes checks that the pieces landed in order and back to back.
  for (std::size_t i = 0; i < buffer.size(); i += 4999) EXPECT_EQ(buffer[i], BYTE(i * 7));
}

// A device ends a reply shorter than asked with a short packet, or with a zero-length one when
// its data ended with a whole piece; either ends the data phase, and the next read is the
// status byte, at once (reading on would take the status as data and wait out the time-out).
TEST_F(TransportTest, AShortReadEndsTheDataPhaseAndTheStatusFollows) {
  const struct {
    const char* what;
    DWORD served;
    std::vector<std::uint32_t> reads;  // sizes asked, the status read last
  } cases[] = {
      {"short packet", 100000, {61440, 61440, 1}},
      {"zero-length packet after whole pieces", 122880, {61440, 61440, 27120, 1}},
  };
  // For 100000 bytes the second 61440 read gets only 38560, a short packet, so the status is read
  // next; 122880 fills two pieces exactly, and the third read meets a zero-length packet.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto device = devsim::MakeCatalogueDevice(kGeneral);
    ServeImage(*device, c.served);
    auto recorder = std::make_shared<RecordingDevice>(device);
    platform::usbscan::AttachDevice(0, recorder);

    ScsiCommandPort port;
    std::vector<BYTE> buffer(150000, 0xEE);
    const DWORD length = 150000;
    // The transfer is timed against the platform clock to catch a read that waits out the
    // time-out.
    const std::uint64_t before = platform::NowMs();
    EXPECT_EQ(port.SetReadCmd(SDT_IMAGE, &length, 0, buffer.data()), SEC_GOOD);
    // Reading on waits out the 30 s time-out; the whole page takes a small part of a second.
    EXPECT_LT(platform::NowMs() - before, 10000u);
    // LastReadCount reports the bytes delivered, not the 150000 asked.
    EXPECT_EQ(port.LastReadCount(), c.served);
    EXPECT_EQ(buffer[c.served - 1], BYTE((c.served - 1) * 7));
    // The byte after the delivered data keeps its 0xEE fill.
    EXPECT_EQ(buffer[c.served], 0xEE);
    EXPECT_EQ(recorder->readSizes, c.reads);
    // The device is detached so the next case attaches its own device at number 0.
    platform::usbscan::DetachAllDevices();
  }
}

// Reads of other data types go out as one bulk read of the full 70000 bytes; the 61440 limit
// applies to image data.
TEST_F(TransportTest, OtherReadsAskForTheWholeRest) {
  auto device = devsim::MakeCatalogueDevice(kGeneral);
  device->Registry().RegisterRead(SDT_DEVICE_STRINGS, [](devsim::Device&, devsim::Exchange& x) {
    x.dataIn.assign(x.allocationLength, 0x5A);
  });
  auto recorder = std::make_shared<RecordingDevice>(device);
  platform::usbscan::AttachDevice(0, recorder);
  ScsiCommandPort port;
  std::vector<BYTE> buffer(70000);
  const DWORD length = 70000;
  EXPECT_EQ(port.SetReadCmd(SDT_DEVICE_STRINGS, &length, 0, buffer.data()), SEC_GOOD);
  ASSERT_FALSE(recorder->readSizes.empty());
  EXPECT_EQ(recorder->readSizes[0], 70000u);
  EXPECT_EQ(buffer[69999], 0x5A);
}

// One fault, one transfer, the codes it must leave.
struct FaultCase {
  const char* name;
  Fault fault;
  bool dataOut;  // SEND(10) with data instead of INQUIRY
  BYTE byteCode;
  DWORD dwordCode;
};

Fault MakeFault(Fault::Kind kind, int opcode, Fault::Phase phase = Fault::Phase::Data,
                std::uint32_t shortLength = 0) {
  Fault f;
  f.kind = kind;
  f.opcode = opcode;
  f.phase = phase;
  f.shortLength = shortLength;
  return f;
}

TEST_F(TransportTest, EveryFailurePathLeavesItsCodes) {
  platform::SetClockScale(100);  // a transfer that wrongly stalls costs 0.3 s, not 30 s
  // Opcode 0x12 is the INQUIRY and 0x2A the SEND(10) that the cases below issue.
  Fault notReady = MakeFault(Fault::Kind::CheckCondition, 0x12);
  notReady.sense = {2, 0x04, 0x01};
  Fault illegal = MakeFault(Fault::Kind::CheckCondition, 0x2A);
  illegal.sense = {5, 0x26, 0x02};
  Fault busy = MakeFault(Fault::Kind::StatusByte, 0x12);
  busy.status = 8;
  // The 32-bit code is set only by the device's own answers, a status byte or a CHECK CONDITION;
  // transport failures leave it 0 and answer 250 or, for short writes, 163.
  const FaultCase cases[] = {
      {"command write fails", MakeFault(Fault::Kind::FailCommand, 0x12), false, 250, 0},
      {"command written short",
       MakeFault(Fault::Kind::ShortCommand, 0x12, Fault::Phase::Command, 6), false, 163, 0},
      {"data read fails", MakeFault(Fault::Kind::FailData, 0x12), false, 250, 0},
      {"data write fails", MakeFault(Fault::Kind::FailData, 0x2A), true, 250, 0},
      {"data written short", MakeFault(Fault::Kind::ShortData, 0x2A, Fault::Phase::Data, 4), true,
       163, 0},
      {"status read fails", MakeFault(Fault::Kind::FailStatus, 0x12), false, 250, 0},
      {"status read empty", MakeFault(Fault::Kind::ShortStatus, 0x12), false, 250, 0},
      {"other status byte", busy, false, 123, 2999},
      {"check condition, not ready", notReady, false, 162, 2001},
      {"check condition on data out", illegal, true, 119, 2005},
      {"sense reply short", MakeFault(Fault::Kind::ShortData, 0x03, Fault::Phase::Data, 18), false,
       157, 0},
      {"sense read fails", MakeFault(Fault::Kind::FailData, 0x03), false, 250, 0},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = AttachProduct(kGeneral);
    // A handler for the C2 block lets the data-out cases reach the device.
    device->Registry().RegisterSend(SDT_BLOCK_C2, [](devsim::Device&, devsim::Exchange&) {});
    if (c.fault.opcode == 0x03) {
      // The sense faults need a CHECK CONDITION first.
      Fault check = MakeFault(Fault::Kind::CheckCondition, 0x12);
      check.sense = {4, 0x44, 0};
      device->AddFault(check);
    }
    device->AddFault(c.fault);
    // A new port is made for each case, so no state from the previous case carries over.
    ScsiCommandPort port;
    BYTE code;
    if (c.dataOut) {
      const BYTE data[10] = {};
      code = port.SendData10(SDT_BLOCK_C2, 0, sizeof(data), data);
    } else {
      BYTE reply[96];
      code = port.ReadDataIn(kCdbInquiry, 6, reply, 96);
    }
    EXPECT_EQ(code, c.byteCode);
    EXPECT_EQ(CodesOf(port).byteCode, c.byteCode);
    EXPECT_EQ(CodesOf(port).dwordCode, c.dwordCode);
    // Every failure path must close the handle.
    EXPECT_FALSE(port.IsOpen());
    // The device is usable again by the next transfer.
    device->ClearFaults();
    EXPECT_EQ(port.OutWithoutIntermediateData(kCdbTestUnitReady, 6), SEC_GOOD);
    platform::usbscan::DetachAllDevices();
  }
}

TEST_F(TransportTest, SilentDeviceTimesOutWith250) {
  // The clock runs 1000 times fast, so a stall in either phase reaches the time-out quickly; it
  // must answer SEC_IO_FAILED with no 32-bit code.
  platform::SetClockScale(1000);
  for (Fault::Phase phase : {Fault::Phase::Data, Fault::Phase::Status}) {
    auto device = AttachProduct(kGeneral);
    device->AddFault(MakeFault(Fault::Kind::Stall, 0x12, phase));
    ScsiCommandPort port;
    BYTE reply[96];
    EXPECT_EQ(port.ReadDataIn(kCdbInquiry, 6, reply, 96), SEC_IO_FAILED);
    EXPECT_EQ(port.GetDwErrorCode(), 0u);
    platform::usbscan::DetachAllDevices();
  }
}

// Open succeeds once and a second Open fails; a transfer while the handle is held answers
// SEC_NO_DEVICE, sends nothing and leaves the handle open.
TEST_F(TransportTest, TransferWhileTheHandleIsOpenSendsNothing) {
  auto device = AttachProduct(kGeneral);
  ScsiCommandPort port;
  ASSERT_TRUE(port.Open());
  EXPECT_FALSE(port.Open());
  EXPECT_EQ(port.OutWithoutIntermediateData(kCdbTestUnitReady, 6), SEC_NO_DEVICE);
  EXPECT_EQ(port.GetDwErrorCode(), 0u);
  EXPECT_TRUE(port.IsOpen());
  EXPECT_TRUE(device->CommandLog().empty());
}

TEST_F(TransportTest, ByteOrderHelpers) {
  // Both swaps reverse the byte order.
  EXPECT_EQ(UsbScanDevice::Swap16(0x1234), 0x3412);
  EXPECT_EQ(UsbScanDevice::Swap32(0x12345678u), 0x78563412u);
}

// Reads a whole file as a string; a missing file gives an empty one.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(TransportTest, DebugLogGoesToSavePathOrTheWindowsDirectory) {
  // Without SAVEPATH: the Windows directory.
  const std::string windowsLog =
      platform::HostPath(platform::WindowsDirectory() + "\\DebugLog.txt");
  // The Windows directory is created on the host so that the log file can be made there.
  std::filesystem::create_directories(platform::HostPath(platform::WindowsDirectory()));
  UsbScanDevice::WriteDebugLog("SetScanParameter %d\n", 7);
  UsbScanDevice::WriteDebugLog("second");
  // Calls append in order, and no newline is added.
  EXPECT_EQ(ReadAll(windowsLog), "SetScanParameter 7\nsecond");
  // A null format removes the log file.
  UsbScanDevice::WriteDebugLog(nullptr);
  EXPECT_FALSE(std::filesystem::exists(windowsLog));

  CreateDirectoryA("c:\\scans", nullptr);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Pellomar\\TWAIN", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const char folder[] = "c:\\scans";
  // sizeof(folder) counts the terminating zero along with the path.
  ASSERT_EQ(RegSetValueExA(key, "SAVEPATH", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder),
                           sizeof(folder)),
            ERROR_SUCCESS);
  RegCloseKey(key);
  UsbScanDevice::WriteDebugLog("window %s\n", "refused");
  // With SAVEPATH naming an existing Windows folder, the log goes there and no file appears in the
  // Windows directory.
  EXPECT_EQ(ReadAll(platform::HostPath("c:\\scans\\DebugLog.txt")), "window refused\n");
  EXPECT_FALSE(std::filesystem::exists(windowsLog));

  // A value that is not a Windows path (a host path, a relative name) is refused: the log
  // stays in the Windows directory and nothing is made outside the root.
  const std::string outside = platform::Root() + "-outside";
  std::filesystem::create_directories(outside);
  // A host path outside the root, a relative name and a lone backslash are each refused.
  for (const std::string& value : {outside + "/out", std::string("scans"), std::string("\\")}) {
    SCOPED_TRACE(value);
    ASSERT_EQ(
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Pellomar\\TWAIN", 0, KEY_ALL_ACCESS, &key),
        ERROR_SUCCESS);
    ASSERT_EQ(
        RegSetValueExA(key, "SAVEPATH", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1)),
        ERROR_SUCCESS);
    RegCloseKey(key);
    UsbScanDevice::WriteDebugLog("line\n");
    EXPECT_EQ(ReadAll(windowsLog), "line\n");
    // The log is removed after each value so the next one starts from an empty log.
    UsbScanDevice::WriteDebugLog(nullptr);
  }
  // Nothing was created in the folder outside the root.
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  std::filesystem::remove_all(outside);
}

// The log is appended to under the engine's lock: a FIFO in its place, with or without a
// reader, neither holds the caller nor receives the line.
TEST_F(TransportTest, DebugLogNeverWaitsOnAFifo) {
  std::filesystem::create_directories(platform::HostPath(platform::WindowsDirectory()));
  const std::string log = platform::HostPath(platform::WindowsDirectory() + "\\DebugLog.txt");
  // A FIFO is made where the log file belongs.
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  for (bool withReader : {false, true}) {
    SCOPED_TRACE(withReader ? "a reader holds the FIFO" : "no reader");
    // The reader opens without blocking, so the test itself never waits on the FIFO.
    const int reader = withReader ? ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    std::promise<void> written;
    std::future<void> done = written.get_future();
    std::thread writer([&] {
      UsbScanDevice::WriteDebugLog("SetScanParameter::GetLightStatus fail\n");
      written.set_value();
    });
    // The writer has 5 seconds to return.
    const bool returned =
        done.wait_until(platform::Deadline::After(5000).RealPoint()) == std::future_status::ready;
    if (!returned) {
      // A writer held in the open: a reader lets it go, so that the test can end.
      const int release = ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      writer.join();
      ::close(release);
    } else {
      writer.join();
    }
    EXPECT_TRUE(returned);
    if (reader >= 0) {
      char byte;
      // read answering 0 means the FIFO held no bytes and had no writer, so the line never reached
      // it.
      EXPECT_EQ(::read(reader, &byte, 1), 0);
      ::close(reader);
    }
  }
}

}  // namespace
