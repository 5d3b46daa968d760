/*
 * Drives simulated devices through the host's usbscan calls, using the host.h helpers RunAt,
 * Transfer, OpenNumber and FindListed. The tests cover command phases, check conditions and their
 * sense, the command log, scripted faults, enumeration, unplugging, opening during a command,
 * device names and random host bytes, then the catalogue, the INQUIRY layout and a printer port
 * under an overlong root. Each DevsimTest attaches a fresh catalogue device for product 0x0201 at
 * number 0 under a fresh root. TearDown detaches every device and resets the clock scale, so no
 * device state carries from one test to the next.
 */
#include <gtest/gtest.h>
#include <sys/un.h>

#include <filesystem>
#include <memory>
#include <random>

#include "devsim/catalogue.h"
#include "devsim/printer_port.h"
#include "devsim/printer_status.h"
#include "host.h"
#include "win/spooler.h"

namespace {

using devsim::Fault;
using namespace devsim_test;

class DevsimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = UseFreshRoot();
    // The stall cases in FaultScript expect the host to spend at least this 30000 ms time-out on
    // the platform clock.
    platform::usbscan::SetTransferTimeout(30000);
    device_ = devsim::MakeCatalogueDevice(0x0201);
    ASSERT_TRUE(device_);
    devsim::Attach(0, device_);
  }
  void TearDown() override {
    platform::usbscan::DetachAllDevices();
    // FaultScript changes the clock scale, so it goes back to 1 here for the tests after it.
    platform::SetClockScale(1);
    std::filesystem::remove_all(root_);
  }

  std::vector<std::uint8_t> Inquiry() const {
    // Device state is read under the device's lock, as the other tests do.
    auto lock = device_->Lock();
    const auto& b = device_->State().inquiry;
    return {b.begin(), b.end()};
  }

  std::string root_;
  std::shared_ptr<devsim::Device> device_;
};

// Groups of commands registered from outside the core, as later command files do.
struct Collected {
  // Filled by the handler for send type 0x99.
  std::vector<std::uint8_t> bytes;
};

void RegisterTestCommands(devsim::Device& device) {
  // Keeps the whole block the host sent with type 0x99, which the test compares at its end.
  device.Registry().RegisterSend(0x99, [](devsim::Device& d, devsim::Exchange& x) {
    d.Extension<Collected>().bytes = x.dataOut;
  });
  // Answers 10 bytes whatever the block asks for.
  device.Registry().RegisterRead(0x98, [](devsim::Device&, devsim::Exchange& x) {
    for (int i = 0; i < 10; ++i) x.dataIn.push_back(static_cast<std::uint8_t>(0xA0 + i));
  });
}

TEST_F(DevsimTest, CommandPhases) {
  RegisterTestCommands(*device_);
  const std::vector<std::uint8_t> inquiry = Inquiry();
  std::vector<std::uint8_t> block(1000);
  // A pattern of i * 7 mod 256, so a lost or shifted byte shows in the final comparison.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7);

  struct Case {
    const char* name;
    std::vector<std::uint8_t> cdb;
    std::vector<std::uint8_t> out;
    // inLength is what the host asks to read; piece is the size of each read it makes, and
    // expectPieces the byte counts those reads return.
    std::uint32_t inLength;
    std::uint32_t piece;
    std::vector<std::uint8_t> expectIn;
    std::vector<DWORD> expectPieces;
    std::uint8_t expectStatus;
  };
  // Allocation length 36 in CDB byte 4 cuts INQUIRY to the reply's first 36 bytes.
  const std::vector<std::uint8_t> first36(inquiry.begin(), inquiry.begin() + 36);
  const std::vector<std::uint8_t> ten = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4,
                                         0xA5, 0xA6, 0xA7, 0xA8, 0xA9};
  // In the read cases byte 2 is the data type and bytes 6 to 8 the length, 100. Ten bytes read in
  // pieces of 64 end with one short read of 10; read in pieces of 5 they fill two reads exactly,
  // so a third, empty read marks the end. 96 INQUIRY bytes in pieces of 40 come as 40, 40 and 16.
  const Case cases[] = {
      {"test unit ready", kTestUnitReady, {}, 0, 0, {}, {}, 0},
      {"inquiry whole", kInquiry, {}, 96, 96, inquiry, {96}, 0},
      {"inquiry in pieces", kInquiry, {}, 96, 40, inquiry, {40, 40, 16}, 0},
      {"inquiry byte by byte", kInquiry, {}, 96, 1, inquiry, std::vector<DWORD>(96, 1), 0},
      {"inquiry of 36", {0x12, 0, 0, 0, 36, 0}, {}, 36, 96, first36, {36}, 0},
      {"send of a registered type",
       {0x2A, 0, 0x99, 0, 0, 0, 0, 0x03, 0xE8, 0},
       block,
       0,
       0,
       {},
       {},
       0},
      {"short data in ends with a short packet",
       {0x28, 0, 0x98, 0, 0x0A, 0x0D, 0, 0, 100, 0},
       {},
       100,
       64,
       ten,
       {10},
       0},
      {"data that ends where a read ends is closed by a zero-length packet",
       {0x28, 0, 0x98, 0, 0x0A, 0x0D, 0, 0, 100, 0},
       {},
       100,
       5,
       ten,
       {5, 5, 0},
       0},
      {"unknown opcode", {0x55, 0, 0, 0, 0, 0}, {}, 0, 0, {}, {}, 2},
      {"inquiry of a data page", {0x12, 1, 0x80, 0, 0x60, 0}, {}, 96, 96, {}, {0}, 2},
      {"send of an unknown type still takes its block",
       {0x2A, 0, 0x77, 0, 0, 0, 0, 0, 5, 0},
       {1, 2, 3, 4, 5},
       0,
       0,
       {},
       {},
       2},
      {"read of an unknown type", {0x28, 0, 0x77, 0, 0x0A, 0x0D, 0, 0, 8, 0}, {}, 8, 8, {}, {0}, 2},
  };
  // Failing cases still run all three phases: an unknown send type takes its 5 bytes, and a
  // refused read answers one empty read before its status 2.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = RunAt(0, c.cdb, c.out, c.inLength, c.piece);
    ASSERT_TRUE(o.commandOk);
    // Even 6-byte CDBs go out as a 10-byte command block.
    EXPECT_EQ(o.commandWritten, 10u);
    EXPECT_TRUE(o.dataOk);
    EXPECT_EQ(o.dataWritten, c.out.size());
    EXPECT_EQ(o.dataIn, c.expectIn);
    EXPECT_EQ(o.pieces, c.expectPieces);
    ASSERT_TRUE(o.statusOk);
    EXPECT_EQ(o.statusRead, 1u);
    EXPECT_EQ(o.status, c.expectStatus);
  }
  auto lock = device_->Lock();
  // The 1000-byte send reached its handler whole.
  EXPECT_EQ(device_->Extension<Collected>().bytes, block);
}

TEST_F(DevsimTest, CheckConditionThenRequestSense) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> cdb;
    std::vector<std::uint8_t> out;
    std::uint8_t key, asc, ascq;
  };
  // Sense expected: unknown opcode 5/0x20, unknown send type 5/0x24, a 4-byte send to a handler
  // that takes at most 3 gives 5/0x1A, and a throwing handler gives 4/0x44.
  const Case cases[] = {
      {"unknown opcode", {0xE7, 0, 0, 0, 0, 0}, {}, 5, 0x20, 0},
      {"unknown send type", {0x2A, 0, 0x77, 0, 0, 0, 0, 0, 2, 0}, {9, 9}, 5, 0x24, 0},
      {"send longer than the handler takes",
       {0x2A, 0, 0x99, 0, 0, 0, 0, 0, 4, 0},
       {1, 2, 3, 4},
       5,
       0x1A,
       0},
      {"handler that throws", {0xC5, 0, 0, 0, 0, 0}, {}, 4, 0x44, 0},
  };
  // The last argument caps type 0x99 at 3 bytes for the "send longer" case.
  device_->Registry().RegisterSend(
      0x99, [](devsim::Device&, devsim::Exchange&) {}, 3);
  device_->Registry().Register(
      0xC5, devsim::CommandHandler{devsim::DataPhase::None, nullptr, 0,
                                   [](devsim::Device&, devsim::Exchange&) { throw 1; }});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = RunAt(0, c.cdb, c.out, 0);
    ASSERT_TRUE(o.statusOk);
    EXPECT_EQ(o.status, 2);
    Outcome sense = RunAt(0, kRequestSense, {}, 22);
    ASSERT_TRUE(sense.statusOk);
    EXPECT_EQ(sense.status, 0);
    ASSERT_EQ(sense.dataIn.size(), 22u);
    // Fixed-format sense: 0x70, the key in byte 2, additional length 14 in byte 7, ASC and ASCQ in
    // bytes 12 and 13, all else zero.
    std::vector<std::uint8_t> expect(22, 0);
    expect[0] = 0x70;
    expect[2] = c.key;
    expect[7] = 14;
    expect[12] = c.asc;
    expect[13] = c.ascq;
    EXPECT_EQ(sense.dataIn, expect);
    // The sense is handed out once.
    Outcome again = RunAt(0, kRequestSense, {}, 22);
    ASSERT_EQ(again.dataIn.size(), 22u);
    EXPECT_EQ(again.dataIn[2], 0);
    EXPECT_EQ(again.dataIn[12], 0);
  }

  {
    auto lock = device_->Lock();
    // A device that is not ready fails TEST UNIT READY with key 2, ASC 0x04 and ASCQ 0x01.
    device_->State().ready = false;
  }
  Outcome notReady = RunAt(0, kTestUnitReady, {}, 0);
  EXPECT_EQ(notReady.status, 2);
  Outcome sense = RunAt(0, kRequestSense, {}, 22);
  ASSERT_EQ(sense.dataIn.size(), 22u);
  EXPECT_EQ(sense.dataIn[2], 2);
  EXPECT_EQ(sense.dataIn[12], 0x04);
  EXPECT_EQ(sense.dataIn[13], 0x01);
}

TEST_F(DevsimTest, CommandLogShowsWhatTheHostSent) {
  RegisterTestCommands(*device_);
  device_->ClearCommandLog();
  RunAt(0, kTestUnitReady, {}, 0);
  RunAt(0, {0x2A, 0, 0x99, 0, 0, 0, 0, 0, 3, 0}, {7, 8, 9}, 0);
  // A one-byte command block: the log pads its CDB with zeros and records the unknown-opcode check
  // condition.
  RunAt(0, {0x44}, {}, 0);
  const auto log = device_->CommandLog();
  ASSERT_EQ(log.size(), 3u);
  // TEST UNIT READY is all zeros, so its logged CDB equals a default Cdb.
  EXPECT_EQ(log[0].cdb, devsim::Cdb{});
  EXPECT_EQ(log[0].status, 0);
  EXPECT_EQ(log[1].cdb[0], 0x2A);
  EXPECT_EQ(log[1].dataOut, (std::vector<std::uint8_t>{7, 8, 9}));
  EXPECT_EQ(log[2].cdb, (devsim::Cdb{0x44, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(log[2].status, 2);
  EXPECT_EQ(log[2].sense.asc, 0x20);

  // A command whose data never comes stays without a status; the next one is logged apart.
  HANDLE h = OpenNumber(0);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The send announces 4 data bytes, but only 2 follow before the handle closes.
  const std::uint8_t send[10] = {0x2A, 0, 0x99, 0, 0, 0, 0, 0, 4, 0};
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, send, 10, &n, nullptr));
  ASSERT_TRUE(WriteFile(h, send, 2, &n, nullptr));
  CloseHandle(h);
  EXPECT_EQ(RunAt(0, kTestUnitReady, {}, 0).status, 0);
  const auto after = device_->CommandLog();
  // Entry 3 holds the two stray bytes as its data with kNoStatus; entry 4 is the TEST UNIT READY
  // that came after.
  ASSERT_EQ(after.size(), 5u);
  EXPECT_EQ(after[3].status, devsim::kNoStatus);
  EXPECT_EQ(after[3].dataOut, (std::vector<std::uint8_t>{0x2A, 0}));
  EXPECT_EQ(after[4].status, 0);
}

TEST_F(DevsimTest, FaultScript) {
  // The stall cases below measure the host's wait with platform::NowMs under this scale.
  platform::SetClockScale(1000);
  struct Case {
    const char* name;
    Fault fault;
    std::vector<std::uint8_t> cdb;
    std::uint32_t inLength;
    // expectations
    bool commandOk;
    DWORD commandWritten;
    bool dataOk;
    std::size_t dataIn;
    bool statusOk;
    DWORD statusRead;
    std::uint8_t status;
    DWORD error;
  };
  // An opcode of -1 lets the fault hit the next command, whatever its opcode.
  auto make = [](Fault::Kind kind, int opcode = -1) {
    Fault f;
    f.kind = kind;
    f.opcode = opcode;
    return f;
  };
  Fault checkCondition = make(Fault::Kind::CheckCondition, 0x12);
  checkCondition.sense = {3, 0x80, 0x01};
  Fault busy = make(Fault::Kind::StatusByte);
  busy.status = 8;
  Fault shortCommand = make(Fault::Kind::ShortCommand);
  shortCommand.shortLength = 6;
  Fault shortData = make(Fault::Kind::ShortData);
  shortData.shortLength = 40;
  Fault stallData = make(Fault::Kind::Stall);
  stallData.phase = Fault::Phase::Data;
  Fault stallCommand = make(Fault::Kind::Stall);
  stallCommand.phase = Fault::Phase::Command;
  Fault stallStatus = make(Fault::Kind::Stall);
  stallStatus.phase = Fault::Phase::Status;
  Fault otherCommand = make(Fault::Kind::FailStatus, 0x00);  // only TEST UNIT READY

  // A short command write takes 6 of the 10 bytes and leaves no status; short data gives 40 of 96
  // bytes with a good status; each stall ends in ERROR_SEM_TIMEOUT; a fault for TEST UNIT READY
  // leaves INQUIRY untouched.
  const Case cases[] = {
      {"check condition", checkCondition, kInquiry, 96, true, 10, true, 0, true, 1, 2, 0},
      {"busy status", busy, kTestUnitReady, 0, true, 10, true, 0, true, 1, 8, 0},
      {"failed command write", make(Fault::Kind::FailCommand), kTestUnitReady, 0, false, 0, true, 0,
       false, 0, 0xFF, ERROR_GEN_FAILURE},
      {"short command write", shortCommand, kTestUnitReady, 0, true, 6, true, 0, false, 0, 0xFF, 0},
      {"short data", shortData, kInquiry, 96, true, 10, true, 40, true, 1, 0, 0},
      {"failed data read", make(Fault::Kind::FailData), kInquiry, 96, true, 10, false, 0, false, 0,
       0xFF, ERROR_GEN_FAILURE},
      {"failed status read", make(Fault::Kind::FailStatus), kTestUnitReady, 0, true, 10, true, 0,
       false, 0, 0xFF, ERROR_GEN_FAILURE},
      {"short status read", make(Fault::Kind::ShortStatus), kTestUnitReady, 0, true, 10, true, 0,
       true, 0, 0xFF, 0},
      {"stalled data", stallData, kInquiry, 96, true, 10, false, 0, false, 0, 0xFF,
       ERROR_SEM_TIMEOUT},
      {"stalled command", stallCommand, kInquiry, 96, false, 0, true, 0, false, 0, 0xFF,
       ERROR_SEM_TIMEOUT},
      {"stalled status", stallStatus, kTestUnitReady, 0, true, 10, true, 0, false, 0, 0xFF,
       ERROR_SEM_TIMEOUT},
      {"fault for another opcode", otherCommand, kInquiry, 96, true, 10, true, 96, true, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing first drops a fault that its case never set off, such as the one for TEST UNIT
    // READY, so it cannot hit a later case.
    device_->ClearFaults();
    device_->AddFault(c.fault);
    const std::uint64_t before = platform::NowMs();
    Outcome o = RunAt(0, c.cdb, {}, c.inLength);
    const std::uint64_t spent = platform::NowMs() - before;
    EXPECT_EQ(o.commandOk, c.commandOk);
    EXPECT_EQ(o.commandWritten, c.commandWritten);
    EXPECT_EQ(o.dataOk, c.dataOk);
    EXPECT_EQ(o.dataIn.size(), c.dataIn);
    EXPECT_EQ(o.statusOk, c.statusOk);
    EXPECT_EQ(o.statusRead, c.statusRead);
    if (c.statusRead == 1) {
      EXPECT_EQ(o.status, c.status);
    }
    EXPECT_EQ(o.error, c.error);
    if (c.error == ERROR_SEM_TIMEOUT) {
      EXPECT_GE(spent, 30000u);  // the host waited its time-out on the platform clock
    }
    // A fault that applies once leaves the device working for the next command.
    if (c.fault.opcode < 0) {
      Outcome next = RunAt(0, kInquiry, {}, 96);
      EXPECT_TRUE(next.statusOk);
      EXPECT_EQ(next.status, 0);
      EXPECT_EQ(next.dataIn, Inquiry());
    }
  }
}

TEST_F(DevsimTest, FaultCountAndDataTypeFilter) {
  RegisterTestCommands(*device_);
  Fault f;
  f.kind = Fault::Kind::CheckCondition;
  f.sense = {2, 0x04, 0x01};
  f.opcode = 0x28;
  f.dataType = 0x98;
  // count 2 fails the next two matching commands, and the dataType filter limits them to reads of
  // type 0x98, so INQUIRY passes.
  f.count = 2;
  device_->AddFault(f);
  const std::vector<std::uint8_t> read98 = {0x28, 0, 0x98, 0, 0x0A, 0x0D, 0, 0, 10, 0};
  EXPECT_EQ(RunAt(0, kInquiry, {}, 96).status, 0);  // other commands pass
  EXPECT_EQ(RunAt(0, read98, {}, 10).status, 2);
  EXPECT_EQ(RunAt(0, read98, {}, 10).status, 2);
  Outcome third = RunAt(0, read98, {}, 10);
  EXPECT_EQ(third.status, 0);
  EXPECT_EQ(third.dataIn.size(), 10u);

  f.count = 0;  // every matching command from now on
  f.opcode = 0;
  // opcode 0 with dataType -1 matches every TEST UNIT READY until ClearFaults.
  f.dataType = -1;
  device_->AddFault(f);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(RunAt(0, kTestUnitReady, {}, 0).status, 2);
  device_->ClearFaults();
  EXPECT_EQ(RunAt(0, kTestUnitReady, {}, 0).status, 0);
}

TEST_F(DevsimTest, EnumerationPicksTheLowestListedNumber) {
  platform::usbscan::DetachAllDevices();
  auto unlisted = devsim::MakeCatalogueDevice(mfp::ids::kUnlistedProductId);
  auto fax = devsim::MakeCatalogueDevice(0x0401);
  auto general = devsim::MakeCatalogueDevice(0x0102);
  // At numbers 1, 4 and 9, the unlisted device comes first, so the search has to pass over it.
  devsim::Attach(1, unlisted);
  devsim::Attach(4, general);
  devsim::Attach(9, fax);

  int number = -1;
  int opened = 0;
  DEVICE_DESCRIPTOR d{};
  HANDLE h = FindListed(&number, &d, &opened);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(number, 4);
  EXPECT_EQ(opened, 2);  // the unlisted device was opened, asked and closed again
  EXPECT_EQ(d.usVendorId, 0x2F1A);
  EXPECT_EQ(d.usProductId, 0x0102);
  EXPECT_EQ(d.usBcdDevice, general->Config().identity.bcdDevice);
  EXPECT_EQ(d.usLanguageId, 0x0409);
  Outcome o = Transfer(h, kInquiry, {}, 96);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.dataIn.size(), 96u);
  CloseHandle(h);
  // Only the INQUIRY sent on the found handle is logged; the search's own opening and asking
  // logged nothing on any device.
  EXPECT_EQ(general->CommandLog().size(), 1u);
  EXPECT_TRUE(fax->CommandLog().empty());
  EXPECT_TRUE(unlisted->CommandLog().empty());

  // The descriptor request's own errors.
  h = OpenNumber(9);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  BYTE small[4];
  DWORD got = 99;
  // A 4-byte buffer is too small for the descriptor: the call fails and reports 0 bytes returned.
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_GET_DEVICE_DESCRIPTOR, nullptr, 0, small, sizeof small,
                               &got, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(got, 0u);
  // An unknown control code fails with ERROR_INVALID_FUNCTION, and a closed handle with
  // ERROR_INVALID_HANDLE.
  EXPECT_FALSE(DeviceIoControl(h, 0x80002000u, nullptr, 0, &d, sizeof d, &got, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  CloseHandle(h);
  EXPECT_FALSE(
      DeviceIoControl(h, IOCTL_GET_DEVICE_DESCRIPTOR, nullptr, 0, &d, sizeof d, &got, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(DevsimTest, UnplugAndReplugAtAnotherNumber) {
  HANDLE open = OpenNumber(0);
  ASSERT_NE(open, INVALID_HANDLE_VALUE);
  // Unplug takes number 0 away while a handle to it is still open.
  device_->Unplug();

  EXPECT_EQ(OpenNumber(0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  int number = -1;
  DEVICE_DESCRIPTOR d{};
  EXPECT_EQ(FindListed(&number, &d), INVALID_HANDLE_VALUE);
  // A handle opened before the unplug fails its transfers.
  Outcome o = Transfer(open, kTestUnitReady, {}, 0);
  EXPECT_FALSE(o.commandOk);
  EXPECT_EQ(o.error, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  CloseHandle(open);

  // Replug brings the device back and devsim::Replug moves it from number 0 to 7; the search finds
  // 7 and 0 stays empty.
  device_->Replug();
  devsim::Replug(0, 7, device_);
  HANDLE h = FindListed(&number, &d);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(number, 7);
  EXPECT_EQ(Transfer(h, kTestUnitReady, {}, 0).status, 0);
  CloseHandle(h);
  EXPECT_EQ(OpenNumber(0), INVALID_HANDLE_VALUE);
}

// Another host's search opens and closes the device while a command is under way on a first
// handle; the command goes on. A command abandoned by its host ends when that host closes.
TEST_F(DevsimTest, OpensAndClosesAroundACommandInProgress) {
  HANDLE first = OpenNumber(0);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  std::vector<std::uint8_t> cdb = kInquiry;
  cdb.resize(10);
  DWORD n = 0;
  // The first handle has sent an INQUIRY block and not yet read its data when a second handle
  // opens and closes.
  ASSERT_TRUE(WriteFile(first, cdb.data(), 10, &n, nullptr));
  HANDLE second = OpenNumber(0);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  CloseHandle(second);
  std::vector<std::uint8_t> in(96);
  ASSERT_TRUE(ReadFile(first, in.data(), 96, &n, nullptr));
  EXPECT_EQ(n, 96u);
  EXPECT_EQ(in, Inquiry());
  std::uint8_t status = 0xEE;
  ASSERT_TRUE(ReadFile(first, &status, 1, &n, nullptr));
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(status, 0);

  // Abandoned in its data-out phase: the next host's block is a command again.
  const std::uint8_t send[10] = {0x2A, 0, 0x42, 0, 0, 0, 0, 0, 12, 0};
  ASSERT_TRUE(WriteFile(first, send, 10, &n, nullptr));
  CloseHandle(first);
  Outcome o = RunAt(0, kTestUnitReady, {}, 0);
  EXPECT_TRUE(o.statusOk);
  EXPECT_EQ(o.status, 0);
}

TEST_F(DevsimTest, DeviceNamesOutsideTheRangeDoNotOpen) {
  // Number 126 is attached so that the name accepted at the end exists.
  devsim::Attach(126, device_);
  // Refused: no number, 127, a sign, a leading zero, trailing characters and four digits; each
  // fails as if no such file existed.
  const char* bad[] = {"\\\\.\\usbscan",   "\\\\.\\usbscan127", "\\\\.\\usbscan-1",
                       "\\\\.\\usbscan00", "\\\\.\\usbscan0x",  "\\\\.\\usbscan1000"};
  for (const char* name : bad) {
    SCOPED_TRACE(name);
    EXPECT_EQ(
        CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
        INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  }
  // The prefix matches in upper case too.
  HANDLE h = CreateFileA("\\\\.\\USBSCAN126", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

// Whatever the host writes and reads, the device answers and stays usable.
TEST_F(DevsimTest, SurvivesArbitraryHostBytes) {
  RegisterTestCommands(*device_);
  // A fixed seed makes each run send the same bytes.
  std::mt19937 random(12345);
  std::vector<std::uint8_t> buffer(9000);
  using platform::usbscan::BulkResult;
  for (int i = 0; i < 10000; ++i) {
    // One length in three is under 40 bytes and the others up to 8999, so both short command
    // blocks and long data blocks occur.
    const std::uint32_t length = random() % 3 == 0 ? random() % 40 : random() % 9000;
    std::uint32_t moved = 0;
    BulkResult r;
    if (random() % 2 == 0) {
      // Fresh bytes where the block and its fields lie; the rest is whatever was there.
      for (std::uint32_t k = 0; k < std::min<std::uint32_t>(length, 16); ++k) {
        buffer[k] = static_cast<std::uint8_t>(random());
      }
      // Bias towards opcodes that have handlers.
      if (length > 0 && random() % 2 == 0) {
        const std::uint8_t ops[] = {0x00, 0x03, 0x12, 0x28, 0x2A};
        buffer[0] = ops[random() % 5];
      }
      r = device_->BulkOut(buffer.data(), length, &moved);
    } else {
      r = device_->BulkIn(buffer.data(), length, &moved);
    }
    ASSERT_LE(moved, length);
    // The device may stall a transfer, but it must not fail otherwise or move more than was asked.
    ASSERT_TRUE(r == BulkResult::Ok || r == BulkResult::Stalled);
  }
  // The host's next open finds the device in its command phase.
  Outcome o = RunAt(0, kInquiry, {}, 96);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.dataIn, Inquiry());
}

// The catalogue serves the discovery table and one unlisted device, with INQUIRY replies that
// the engine can tell apart and accept.
TEST(DevsimCatalogue, ProductsAndTheirInquiryReplies) {
  const auto products = devsim::CatalogueProducts();
  // 15 products: the listed ones counted below, and the rest on the unlisted vendor.
  ASSERT_EQ(products.size(), 15u);
  std::vector<devsim::InquiryBytes> seen;
  int listed = 0;
  for (std::uint16_t pid : products) {
    SCOPED_TRACE(pid);
    auto device = devsim::MakeCatalogueDevice(pid);
    ASSERT_TRUE(device);
    const auto& id = device->Config().identity;
    EXPECT_EQ(id.productId, pid);
    if (mfp::ids::IsListed(id.vendorId, id.productId)) {
      ++listed;
      EXPECT_EQ(id.vendorId, mfp::ids::VendorOfProduct(pid));
    } else {
      EXPECT_EQ(id.vendorId, mfp::ids::kUnlistedVendorId);
    }
    EXPECT_EQ(device->IsFax(), mfp::ids::IsFaxProduct(pid));
    const devsim::InquiryBytes& b = device->State().inquiry;
    EXPECT_EQ(b[0], 0x06);
    // Texts end inside their fields.
    EXPECT_NE(std::find(b.begin() + 8, b.begin() + 16, 0), b.begin() + 16);
    EXPECT_NE(std::find(b.begin() + 16, b.begin() + 32, 0), b.begin() + 32);
    EXPECT_NE(std::find(b.begin() + 32, b.begin() + 36, 0), b.begin() + 36);
    // The flatbed passes the engine's range check.
    EXPECT_GT((b[81] << 8) | b[82], 1900);
    EXPECT_GT((b[83] << 8) | b[84], 2550);
    // Bytes 36 to 95 differ between any two products.
    for (const auto& other : seen) {
      EXPECT_FALSE(std::equal(b.begin() + 36, b.end(), other.begin() + 36));
    }
    seen.push_back(b);
  }
  EXPECT_EQ(listed, mfp::ids::kDiscoveryProductCount);
  EXPECT_FALSE(devsim::MakeCatalogueDevice(0x0999));
}

TEST(DevsimInquiry, LayoutOfTheDescription) {
  devsim::InquiryDescription d;
  d.vendor = "ABCDEFGHIJ";         // longer than its field: cut, no zero
  d.product = "0123456789abcdef";  // exactly its field: no zero
  d.firmware = "1.2";
  d.flags39 = 0xE0;
  d.auxMaxXRes = 0x1234;
  d.maxYRes = 0x0960;
  d.flatbedMaxLength = 2551;
  d.adfMaxLength = 0xFFFF;
  d.buttonCount = 5;
  d.capability95 = 0x24;
  const devsim::InquiryBytes b = devsim::BuildInquiry(d);
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "ABCDEFGH");
  EXPECT_EQ(std::string(b.begin() + 16, b.begin() + 32), "0123456789abcdef");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 32)), "1.2");
  // 91 is the number of bytes after byte 4 in the 96-byte reply.
  EXPECT_EQ(b[4], 91);
  EXPECT_EQ(b[39], 0xE0);
  EXPECT_EQ(b[40], 0x12);
  EXPECT_EQ(b[41], 0x34);
  EXPECT_EQ(b[46], 0x09);
  EXPECT_EQ(b[47], 0x60);
  // Values are big-endian: flatbedMaxLength 2551 is 0x09F7 at bytes 83 and 84, and adfMaxLength
  // sits at 87 and 88.
  EXPECT_EQ(b[83], 0x09);
  EXPECT_EQ(b[84], 0xF7);
  EXPECT_EQ(b[87], 0xFF);
  EXPECT_EQ(b[88], 0xFF);
  EXPECT_EQ(b[92], 5);
  EXPECT_EQ(b[95], 0x24);
}

}  // namespace

namespace {

// A root so deep that its sockets' paths do not fit a socket address: the printer port, its
// status socket and the spooler's port reach them all the same.
TEST(PrinterPortServing, WorksUnderARootLongerThanASocketAddress) {
  const std::string before = platform::Root();
  const std::string base = NewScratchFolder("devsim-");
  ASSERT_FALSE(base.empty());
  // Two 60-character folders push the socket path to at least the size of sun_path, as the
  // assertion below checks.
  const std::string root = base + "/" + std::string(60, 'a') + "/" + std::string(60, 'b');
  platform::SetRoot(root);
  ASSERT_GE(platform::PrinterPortSocketPath("lp").size(), sizeof(sockaddr_un{}.sun_path));
  {
    devsim::PrinterPortServer server("lp", std::make_shared<devsim::PrinterPort>());
    ASSERT_TRUE(server.Start());
    // A second server does not take the name of a live one.
    devsim::PrinterPortServer second("lp", std::make_shared<devsim::PrinterPort>());
    EXPECT_FALSE(second.Start());

    std::unique_ptr<platform::PrintPort> port = platform::OpenPort(u"DEVSIM:lp");
    ASSERT_TRUE(port);
    EXPECT_TRUE(port->StartDoc(1, u"doc"));
    char reply[96] = {};
    DWORD returned = 0;
    // Control code 0x22003C fetches the status text; with no script and no page begun, it carries
    // the code that CodeLocked gives outside a page.
    ASSERT_TRUE(port->Control(0x22003C, nullptr, 0, reinterpret_cast<BYTE*>(reply), sizeof reply,
                              &returned));
    EXPECT_EQ(std::string(reply, returned), "@PJL INFO STATUS\r\nCODE=10001\r\n");
    const BYTE request = 1;
    // Control code 0x220038 with one byte is counted once by the server's PrinterStatus.
    EXPECT_TRUE(port->Control(0x220038, &request, 1, nullptr, 0, &returned));
    EXPECT_EQ(server.Status()->VendorWrites(), 1);
  }
  // Once the server is gone, its socket file is gone too.
  EXPECT_FALSE(std::filesystem::exists(platform::PrinterPortSocketPath("lp")));
  platform::SetRoot(before);
  std::filesystem::remove_all(base);
}

}  // namespace
