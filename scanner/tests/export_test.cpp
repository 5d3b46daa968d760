// The export layer in one process: the scanner object's life, the locked call,
// the scan flag and the status exports.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <thread>

#include "fake_scanner.h"
#include "testsupport/export_fault.h"
#include "scanner/export_layer.h"
#include "scanner/marlo.h"
#include "platform/export_guard.h"
#include "product/mfp_ids.h"
#include "scanner_test_support.h"
#include "win/base.h"
#include "win/sync.h"

namespace {

using scanner_test::EngineTest;
using scanner_test::FakeScanner;
using scanner_test::kFaxProduct;
using scanner_test::kGeneralProduct;

class ExportTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    marlo::ProcessAttach();
  }
  void TearDown() override {
    StopScan();
    marlo::InstallScanner(nullptr, 0);
    marlo::ProcessDetach();
    EngineTest::TearDown();
  }
  FakeScanner* InstallFake(BOOL startJob, BOOL start, WORD productId = kGeneralProduct) {
    auto* fake = new FakeScanner(startJob, start);
    marlo::InstallScanner(fake, productId);
    return fake;
  }
  static BYTE StatusByte() {
    BYTE b[3] = {9, 9, 9};
    BYTE code = 0;
    EXPECT_TRUE(GetScannerStatus(b, b + 1, b + 2, &code));
    EXPECT_EQ(b[0] | b[1] | b[2], 0);
    return code;
  }
  static DWORD StatusCode() {
    BYTE b[3] = {9, 9, 9};
    DWORD code = 0;
    EXPECT_TRUE(GetScannerStatusEx(b, b + 1, b + 2, &code));
    EXPECT_EQ(b[0] | b[1] | b[2], 0);
    return code;
  }
  // Runs a locked export on another thread of this process (the mutex belongs to
  // the thread that owns it).
  static BOOL LampOnElsewhere() {
    BOOL result = -1;
    std::thread([&] { result = LampOn(); }).join();
    return result;
  }
};

TEST_F(ExportTest, InitializeDriverChoosesTheClassByProductId) {
  AttachProduct(kGeneralProduct);
  EXPECT_TRUE(InitializeDriver());
  EXPECT_NE(dynamic_cast<MfpScanner*>(marlo::CurrentScanner()), nullptr);
  EXPECT_EQ(dynamic_cast<FaxMfpScanner*>(marlo::CurrentScanner()), nullptr);
  EXPECT_EQ(marlo::CurrentProductId(), kGeneralProduct);
  EXPECT_TRUE(TerminateDriver());
  EXPECT_EQ(marlo::CurrentScanner(), nullptr);

  platform::usbscan::DetachAllDevices();
  AttachProduct(kFaxProduct, 3);
  EXPECT_TRUE(InitializeDriver());
  EXPECT_NE(dynamic_cast<FaxMfpScanner*>(marlo::CurrentScanner()), nullptr);
  EXPECT_EQ(marlo::CurrentProductId(), kFaxProduct);
  EXPECT_TRUE(TerminateDriver());
}

TEST_F(ExportTest, WithoutADeviceTheNoDeviceObjectAnswers) {
  platform::usbscan::AttachDevice(0, devsim::MakeCatalogueDevice(mfp::ids::kUnlistedProductId));
  EXPECT_FALSE(InitializeDriver());
  ASSERT_NE(marlo::CurrentScanner(), nullptr);
  EXPECT_EQ(StatusByte(), 129);
  // The next status comes from the no-device object, which answers FALSE.
  BYTE b[3], code = 0;
  EXPECT_FALSE(GetScannerStatus(b, b + 1, b + 2, &code));
  EXPECT_FALSE(LampOn());
  EXPECT_FALSE(InitializeScanner());
  EXPECT_EQ(TuneScanLength(1, 2, 3), 0);
  // Still no device: the no-device object is not taken for a device object.
  EXPECT_FALSE(InitializeDriver());
  EXPECT_EQ(StatusCode(), 129u);
  EXPECT_TRUE(TerminateDriver());
  EXPECT_EQ(marlo::CurrentScanner(), nullptr);
  EXPECT_TRUE(TerminateDriver());
}

TEST_F(ExportTest, InitializeDriverKeepsOrReplacesTheObject) {
  std::atomic<int> destroyed{0};
  marlo::InstallScanner(new FakeScanner(TRUE, TRUE, &destroyed), kGeneralProduct);
  // No device: the object stays and the answer is 1.
  EXPECT_TRUE(InitializeDriver());
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(marlo::CurrentProductId(), 0);
  // A device: the new object replaces the old one, which is destroyed.
  AttachProduct(kGeneralProduct);
  EXPECT_TRUE(InitializeDriver());
  EXPECT_EQ(destroyed, 1);
  EXPECT_NE(dynamic_cast<MfpScanner*>(marlo::CurrentScanner()), nullptr);
}

TEST_F(ExportTest, LockedExportsAreRefusedWhileAScanRuns) {
  FakeScanner* fake = InstallFake(TRUE, TRUE);
  ASSERT_TRUE(StartScan());
  EXPECT_TRUE(marlo::SharedScanRunning());
  EXPECT_TRUE(marlo::ProcessScanning());

  EXPECT_FALSE(LampOn());
  EXPECT_EQ(StatusByte(), 150);
  EXPECT_EQ(StatusByte(), 0);  // the device port's code again
  EXPECT_FALSE(LampOn());
  EXPECT_EQ(StatusCode(), 2000u);
  // Unlocked before, locked now: they must not reach the device during a scan.
  WORD table[256] = {};
  EXPECT_FALSE(SetGamma16BitTable(table, 1, 512));
  EXPECT_FALSE(SetMemberOfStructure(0, 0, nullptr, 0, 0));
  EXPECT_EQ(StatusCode(), 2000u);
  EXPECT_EQ(fake->deviceCalls, 0);

  EXPECT_TRUE(ReadPushButton(nullptr));
  EXPECT_EQ(fake->deviceCalls, 0);
  EXPECT_EQ(StatusByte(), 0);  // ReadPushButton left dwDriverError alone

  EXPECT_FALSE(TerminateDriver());
  EXPECT_EQ(marlo::CurrentScanner(), fake);

  DoCancel();
  EXPECT_EQ(fake->cancelCalls, 1);

  EXPECT_TRUE(StopScan());
  EXPECT_EQ(fake->stopJobCalls, 1);
  EXPECT_FALSE(marlo::SharedScanRunning());
  EXPECT_TRUE(LampOn());
  EXPECT_TRUE(SetGamma16BitTable(table, 1, 512));
  EXPECT_TRUE(SetMemberOfStructure(0, 0, nullptr, 0, 0));
  EXPECT_EQ(fake->deviceCalls, 3);
  DoCancel();
  EXPECT_EQ(fake->cancelCalls, 1);
}

TEST_F(ExportTest, FailedStartScanJobKeepsTheMutexUntilStopScan) {
  platform::SetClockScale(1000);
  FakeScanner* fake = InstallFake(FALSE, TRUE);
  EXPECT_FALSE(StartScan());
  EXPECT_FALSE(marlo::SharedScanRunning());
  EXPECT_FALSE(marlo::ProcessScanning());
  // Another thread waits the full 15000 ms and is refused as busy.
  const std::uint64_t before = platform::NowMs();
  EXPECT_FALSE(LampOnElsewhere());
  EXPECT_GE(platform::NowMs() - before, 15000u);
  EXPECT_EQ(StatusCode(), 2000u);
  EXPECT_TRUE(StopScan());
  EXPECT_EQ(fake->stopCalls, 0);
  EXPECT_TRUE(LampOnElsewhere());
}

TEST_F(ExportTest, FailedStartScanOperationLeavesTheFlagsUntilStopScan) {
  FakeScanner* fake = InstallFake(TRUE, FALSE);
  EXPECT_FALSE(StartScan());
  EXPECT_TRUE(marlo::SharedScanRunning());
  EXPECT_FALSE(LampOn());
  EXPECT_EQ(StatusCode(), 2000u);
  fake->stopResult = FALSE;
  EXPECT_FALSE(StopScan());  // the stop failed: StopScanJob is not called
  EXPECT_EQ(fake->stopCalls, 1);
  EXPECT_EQ(fake->stopJobCalls, 0);
  EXPECT_FALSE(marlo::SharedScanRunning());
  EXPECT_TRUE(LampOnElsewhere());
}

// A device that stops answering in the middle of a locked export: the transfer
// gives up with 250 and the lock is free again for everyone else.
TEST_F(ExportTest, SilentDeviceDoesNotKeepTheLock) {
  platform::SetClockScale(1000);
  auto device = AttachProduct(kGeneralProduct);
  ASSERT_TRUE(InitializeDriver());
  devsim::Fault stall;
  stall.kind = devsim::Fault::Kind::Stall;
  stall.opcode = SCSI_INQUIRY;
  stall.phase = devsim::Fault::Phase::Data;
  device->AddFault(stall);
  EXPECT_FALSE(InitializeScanner());
  EXPECT_EQ(StatusByte(), 250);
  BOOL again = FALSE;
  std::thread([&] { again = InitializeScanner(); }).join();
  EXPECT_TRUE(again);
}

TEST_F(ExportTest, StopScanWithoutAScanAnswers1) {
  InstallFake(TRUE, TRUE);
  EXPECT_TRUE(StopScan());
  EXPECT_TRUE(LampOn());
}

TEST_F(ExportTest, CheckNVMDataActsOnlyForFaxProducts) {
  FakeScanner* fake = InstallFake(TRUE, TRUE, kGeneralProduct);
  EXPECT_TRUE(CheckNVMData(nullptr));
  EXPECT_EQ(fake->deviceCalls, 0);
  fake = InstallFake(TRUE, TRUE, kFaxProduct);
  EXPECT_FALSE(CheckNVMData(nullptr));
  EXPECT_EQ(fake->deviceCalls, 1);
}

TEST_F(ExportTest, WithoutTheMutexLockedExportsAnswer2023) {
  marlo::ProcessDetach();
  InstallFake(TRUE, TRUE);
  EXPECT_FALSE(LampOn());
  EXPECT_EQ(StatusByte(), 231);
  EXPECT_FALSE(StartScan());
  EXPECT_EQ(StatusCode(), 2023u);
  marlo::ProcessAttach();
  EXPECT_TRUE(LampOn());
}

// A process that attaches while another has counted itself in but not yet made
// the mutex still gets the shared lock.
TEST_F(ExportTest, AttachAfterAnotherProcessCountedInStillGetsTheMutex) {
  marlo::ProcessDetach();
  platform::SharedSection other("mfp_driver_shared", 32);  // the section's layout
  ASSERT_NE(other.data(), nullptr);
  InterlockedIncrement(static_cast<volatile LONG*>(other.data()));
  marlo::ProcessAttach();
  EXPECT_EQ(marlo::SharedAttachCount(), 2);
  EXPECT_TRUE(marlo::HaveMutex());
  InstallFake(TRUE, TRUE);
  EXPECT_TRUE(LampOn());
}

TEST_F(ExportTest, AbilityExportsAnswerTheDevicesRecords) {
  ScannerAbility ability;
  EXPECT_FALSE(GetScannerAbility(&ability));  // no scanner object yet
  auto device = AttachProduct(kGeneralProduct);
  ASSERT_TRUE(InitializeDriver());
  ASSERT_TRUE(InitializeScanner());
  ScannerAbility viaExport;
  ScannerAbilityEx viaExportEx;
  ASSERT_TRUE(GetScannerAbility(&viaExport));
  ASSERT_TRUE(GetScannerAbilityEx(&viaExportEx));

  MfpScanner direct;
  ASSERT_TRUE(direct.InitializeScanner());
  ScannerAbility expected;
  ScannerAbilityEx expectedEx;
  ASSERT_TRUE(direct.GetScannerAbility(&expected));
  ASSERT_TRUE(direct.GetScannerAbilityEx(&expectedEx));
  EXPECT_EQ(0, std::memcmp(&viaExport, &expected, sizeof(expected)));
  EXPECT_EQ(0, std::memcmp(&viaExportEx, &expectedEx, sizeof(expectedEx)));
  devsim::DeviceConfig config;
  ASSERT_TRUE(devsim::CatalogueConfig(kGeneralProduct, &config));
  EXPECT_EQ(+viaExportEx.OpticalRes, config.inquiry.opticalRes);
  EXPECT_EQ(+viaExportEx.FlatbedMaxLength, config.inquiry.flatbedMaxLength);
  EXPECT_EQ(+viaExportEx.ButtonNumber, config.inquiry.buttonCount);
}

// Operations that throw, as an allocation that fails inside a real one does.
class ThrowingScanner : public FakeScanner {
 public:
  ThrowingScanner() : FakeScanner(TRUE, TRUE) {}
  BOOL LampOn() override { throw std::bad_alloc(); }
  BOOL GetScannerAbility(ScannerAbility*) override { throw std::length_error("ability"); }
  BOOL ReadScan(LPBYTE, LPBYTE, DWORD) override { throw 7; }
  void DoCancel() override { throw std::bad_alloc(); }
  BOOL StopScan() override {
    ++stopCalls;
    throw std::runtime_error("stop");
  }
};

TEST_F(ExportTest, ThrowingOperationAnswersFalseWithTheLastErrorAndFreesTheLock) {
  platform::SetClockScale(1000);  // a lock left owned costs 15 ms, not 15 s
  auto* scanner = new ThrowingScanner();
  marlo::InstallScanner(scanner, kGeneralProduct);
  // Another thread gets the lock at once: ReadPushButton reaches the device.
  auto lockIsFree = [scanner] {
    const int before = scanner->deviceCalls;
    std::thread([] { EXPECT_TRUE(ReadPushButton(nullptr)); }).join();
    return scanner->deviceCalls == before + 1;
  };
  ScannerAbility ability{};
  BYTE buffer[16] = {};
  const struct {
    const char* name;
    std::function<BOOL()> call;
    DWORD error;
  } cases[] = {
      {"locked", [] { return LampOn(); }, ERROR_NOT_ENOUGH_MEMORY},
      {"locked behind a gate", [&] { return GetScannerAbility(&ability); }, ERROR_INTERNAL_ERROR},
      {"unlocked", [&] { return ReadScan(nullptr, buffer, sizeof buffer); }, ERROR_INTERNAL_ERROR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(c.call(), FALSE);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_TRUE(lockIsFree());
  }

  // A scan whose cancel and stop throw still ends: flags cleared, lock released.
  ASSERT_TRUE(StartScan());
  SetLastError(ERROR_SUCCESS);
  DoCancel();
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_FALSE(StopScan());
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INTERNAL_ERROR));
  EXPECT_EQ(scanner->stopCalls, 1);
  EXPECT_EQ(scanner->stopJobCalls, 0);
  EXPECT_FALSE(marlo::SharedScanRunning());
  EXPECT_FALSE(marlo::ProcessScanning());
  EXPECT_TRUE(lockIsFree());
}

// A throw after the cross-process mutex is taken: a locked export gives it back at once; a
// StartScan keeps it, as after any failure past the wait, until the caller's StopScan.
TEST_F(ExportTest, ThrowAfterTheMutexIsTakenGivesItBack) {
  platform::SetClockScale(1000);  // a lock left owned costs 15 ms, not 15 s
  FakeScanner* fake = InstallFake(TRUE, TRUE);
  auto lockIsFree = [fake] {
    const int before = fake->deviceCalls;
    std::thread([] { EXPECT_TRUE(ReadPushButton(nullptr)); }).join();
    return fake->deviceCalls == before + 1;
  };
  export_fault::ExpectThrowAtPointGivesBack(
      "marlo.Locked", FALSE, [] { return LampOn(); }, [&] { EXPECT_TRUE(lockIsFree()); });
  export_fault::ExpectThrowAtPointGivesBack(
      "marlo.StartScan", FALSE, [] { return StartScan(); },
      [&] {
        EXPECT_FALSE(marlo::SharedScanRunning());
        EXPECT_FALSE(LampOnElsewhere());
        EXPECT_EQ(StatusCode(), 2000u);
        EXPECT_TRUE(StopScan());
        EXPECT_TRUE(lockIsFree());
      });
}

}  // namespace
