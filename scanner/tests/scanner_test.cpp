// The scanner classes: defaults, InitializeScanner, the status operations and the
// life of the object.
#include <gtest/gtest.h>

#include <cstring>

#include "scanner/scanner_interface.h"
#include "scanner_test_support.h"

namespace {

using devsim::Fault;
using scanner_test::EngineTest;
using scanner_test::kGeneralProduct;

// Inherits EngineTest's SetUp, so every test starts on the simulated backend with no device
// attached; a device exists only where a test calls AttachProduct.
class ScannerTest : public EngineTest {};

// Every operation that an export reaches, called with harmless arguments; answers
// what the operation answered.
std::vector<std::pair<const char*, BOOL>> CallExportedOperations(ScannerInterface& s) {
  // Zeroed scratch shared by all the calls: b is 64 bytes, so the sizeof(b) lengths and the b + 1
  // to b + 3 status outputs all stay inside it.
  BYTE b[64] = {};
  WORD w[8] = {};
  DWORD d[4] = {};
  char text[128] = {};
  BYTE length = 0;
  // The elements of a braced list are evaluated left to right, so the operations run in the listed
  // order and each meets whatever state the earlier calls left, InitializeScanner before LampOff
  // for example.
  return {
      {"CheckNVMData", s.CheckNVMData(nullptr)},
      {"CheckPushButton", s.CheckPushButton(w)},
      {"DetectFirmwareStatus", s.DetectFirmwareStatus(nullptr)},
      {"DetectOtherAccessories", s.DetectOtherAccessories(b, 2)},
      {"DoCalibration", s.DoCalibration(0, 0, 0)},
      {"DoHousekeeping", s.DoHousekeeping(nullptr)},
      {"DoPaperFeed", s.DoPaperFeed()},
      {"DownLoadFirmware", s.DownLoadFirmware(nullptr)},
      {"FlatbedTransLightSwitch", s.FlatbedTransLightSwitch(0)},
      {"GetADFStatus", s.GetADFStatus(b)},
      {"GetBackgroundRaster", s.GetBackgroundRaster(b, sizeof(b))},
      {"GetColorMatrix", s.GetColorMatrix(nullptr)},
      {"GetControlPanelParm", s.GetControlPanelParm(0, b)},
      {"GetEOPStatus", s.GetEOPStatus()},
      {"GetEOPStatusEx", s.GetEOPStatusEx(nullptr)},
      {"GetLCDText", s.GetLCDText(text)},
      {"GetLCD_String", s.GetLCD_String(text, &length)},
      {"GetLightStatus", s.GetLightStatus(b)},
      {"GetRawDataInfo", s.GetRawDataInfo(nullptr)},
      {"GetScannerAbility", s.GetScannerAbility(nullptr)},
      {"GetScannerAbilityEx", s.GetScannerAbilityEx(nullptr)},
      {"GetScannerStatus", s.GetScannerStatus(b, b + 1, b + 2, b + 3)},
      {"GetScannerStatusEx", s.GetScannerStatusEx(b, b + 1, b + 2, d)},
      {"InitialButton", s.InitialButton(b)},
      {"InitializeNVM", s.InitializeNVM(nullptr)},
      {"InitializeScanner", s.InitializeScanner()},
      {"LampOff", s.LampOff()},
      {"LampOn", s.LampOn()},
      {"ReadAppList", s.ReadAppList(d)},
      {"ReadAsicRegister", s.ReadAsicRegister(0, b)},
      {"ReadCaliFormat", s.ReadCaliFormat(nullptr)},
      {"ReadFlashRAMData", s.ReadFlashRAMData(b, sizeof(b), 1)},
      {"ReadFlashRAMInfo", s.ReadFlashRAMInfo(nullptr)},
      {"ReadLcdInformation", s.ReadLcdInformation(nullptr)},
      {"ReadNVMData", s.ReadNVMData(nullptr)},
      {"ReadPRNURaw", s.ReadPRNURaw(b, d)},
      {"ReadPushButton", s.ReadPushButton(nullptr)},
      {"ReadScan", s.ReadScan(nullptr, nullptr, 0)},
      {"ReadScanEx", s.ReadScanEx(nullptr)},
      {"ResetPushButton", s.ResetPushButton()},
      {"ResetScanner", s.ResetScanner(0)},
      {"SaveFirmDebug", s.SaveFirmDebug()},
      {"SendAppList", s.SendAppList(0)},
      {"SendApplistAndCheckSum", s.SendApplistAndCheckSum(0, nullptr)},
      {"SendApplistKey", s.SendApplistKey()},
      {"SendAsicRegister", s.SendAsicRegister(0, 0)},
      {"SendButtonID", s.SendButtonID(0)},
      {"SendEdgeData", s.SendEdgeData(nullptr, 0)},
      {"SendPrintableArea", s.SendPrintableArea(nullptr)},
      {"SendRawDataControl", s.SendRawDataControl(nullptr)},
      {"SendRegisterInfoStatus", s.SendRegisterInfoStatus(nullptr)},
      {"SetColorMatrix", s.SetColorMatrix(nullptr)},
      {"SetControlPanelParm", s.SetControlPanelParm(0, 0)},
      {"SetConvolution", s.SetConvolution(0, 0, 0, 0, 0, 0)},
      {"SetGamma16BitTable", s.SetGamma16BitTable(w, 1, 0)},
      {"SetGammaTable", s.SetGammaTable(b, 1, 0)},
      {"SetLCD_String", s.SetLCD_String(text, 0)},
      {"SetMemberOfStructure", s.SetMemberOfStructure(0, 0, nullptr, 0, 0)},
      {"SetPowerSaveTime", s.SetPowerSaveTime(0)},
      {"SetPrintPortMode", s.SetPrintPortMode(0)},
      {"SetRepairValueToNVRam", s.SetRepairValueToNVRam(nullptr)},
      {"SetScanParameter", s.SetScanParameter(nullptr)},
      {"SetSimulatePushButton", s.SetSimulatePushButton(nullptr)},
      {"SetSpeedMode", s.SetSpeedMode(0)},
      {"ShadingCalibration", s.ShadingCalibration(0)},
      {"SlowDownScanSpeed", s.SlowDownScanSpeed()},
      {"SpeedUpScanSpeed", s.SpeedUpScanSpeed()},
      {"StartScanJob", s.StartScanJob()},
      {"StartScan", s.StartScan()},
      {"StopScan", s.StopScan()},
      {"StopScanJob", s.StopScanJob()},
      {"SwitchStrip", s.SwitchStrip(0)},
      {"TerminateScanner", s.TerminateScanner()},
      {"TestNVM", s.TestNVM()},
      {"TruncateScanLength", s.TruncateScanLength(0)},
      {"TuneScanLength", s.TuneScanLength(0, 0, 0)},
      {"WriteAsicRegister", s.WriteAsicRegister(0, 0)},
      {"WriteFlashRAMData", s.WriteFlashRAMData(b, sizeof(b), 2)},
      {"WriteNVMData", s.WriteNVMData(nullptr)},
  };
}

// A bare ScannerInterface must answer FALSE to every exported operation; each check streams the
// name, so a failure names its operation.
TEST_F(ScannerTest, NoDeviceObjectAnswersFalseEverywhere) {
  ScannerInterface none;
  for (const auto& [name, result] : CallExportedOperations(none)) {
    EXPECT_EQ(result, FALSE) << name;
  }
  // DoCancel answers nothing, so only its effect is checked: the driver error stays 0.
  none.DoCancel();
  EXPECT_EQ(none.dwDriverError, 0u);
}

// A device is attached only so that any command sent would show in its log; the empty log at the
// end proves that none of these calls, for either class, reached it.
TEST_F(ScannerTest, TrueBodiesAndFaxOnlyOperationsTouchNoDevice) {
  auto device = AttachProduct(kGeneralProduct);
  // fax 0 builds an MfpScanner and fax 1 a FaxMfpScanner, both held as MfpScanner, so the checks
  // outside the if hold for both classes.
  for (int fax = 0; fax < 2; ++fax) {
    std::unique_ptr<MfpScanner> scanner(fax ? new FaxMfpScanner() : new MfpScanner());
    EXPECT_TRUE(scanner->WriteNVMData(nullptr));
    EXPECT_TRUE(scanner->GetEOPStatus());
    EXPECT_TRUE(scanner->ResetPushButton());
    EXPECT_TRUE(scanner->ReadPushButton(nullptr));
    EXPECT_TRUE(scanner->ResetScanner(0));
    EXPECT_TRUE(scanner->TerminateScanner());
    EXPECT_EQ(scanner->TuneScanLength(1, 2, 3), 0);
    EXPECT_EQ(scanner->SwitchStrip(1), 0);
    // Only the plain class is required to refuse these panel and NVM operations; what the fax
    // class answers to them is not checked here.
    if (!fax) {
      char text[64] = {};
      EXPECT_FALSE(scanner->SendPrintableArea(nullptr));
      EXPECT_FALSE(scanner->SetSimulatePushButton(nullptr));
      EXPECT_FALSE(scanner->SendButtonID(1));
      EXPECT_FALSE(scanner->GetLCDText(text));
      EXPECT_FALSE(scanner->CheckNVMData(nullptr));
      EXPECT_FALSE(scanner->SetRepairValueToNVRam(nullptr));
    }
    EXPECT_EQ(scanner->GetByErrorCode(), SEC_NONE);
    EXPECT_EQ(scanner->GetDwErrorCode(), DEC_NONE);
  }
  EXPECT_TRUE(device->CommandLog().empty());
}

// Two calls give three commands: TEST UNIT READY, INQUIRY, then TEST UNIT READY again, so INQUIRY
// goes out only while no reply is kept.
TEST_F(ScannerTest, InitializeScannerSendsInquiryOncePerObject) {
  auto device = AttachProduct(kGeneralProduct);
  MfpScanner scanner;
  // Before InitializeScanner the object holds its default of 50 lines per block and no INQUIRY
  // buffer.
  EXPECT_EQ(scanner.LinesPerBlock(), 50u);
  EXPECT_EQ(scanner.InquiryData(), nullptr);
  ASSERT_TRUE(scanner.InitializeScanner());
  ASSERT_TRUE(scanner.InitializeScanner());
  const auto log = device->CommandLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].cdb[0], SCSI_TEST_UNIT_READY);
  // The logged INQUIRY is opcode 0x12 with 0x60 = 96 in the allocation byte, padded to ten bytes
  // with zeros.
  EXPECT_EQ(log[1].cdb, (devsim::Cdb{0x12, 0, 0, 0, 0x60, 0, 0, 0, 0, 0}));
  EXPECT_EQ(log[2].cdb[0], SCSI_TEST_UNIT_READY);
  {
    // The device's state is read under its lock, released at the scope's end; the 96 bytes
    // compared match the allocation length above.
    auto lock = device->Lock();
    EXPECT_EQ(0, std::memcmp(scanner.InquiryData(), device->State().inquiry.data(), 96));
  }
  EXPECT_EQ(scanner.GetByErrorCode(), 0);
  EXPECT_EQ(scanner.GetDwErrorCode(), 0u);
}

// A not-ready device fails InitializeScanner and leaves 162 in both the byte code and the 32-bit
// code.
TEST_F(ScannerTest, NotReadyDeviceStoresTheByteCodeInBothCodes) {
  auto device = AttachProduct(kGeneralProduct);
  {
    auto lock = device->Lock();
    device->State().ready = false;
  }
  MfpScanner scanner;
  EXPECT_FALSE(scanner.InitializeScanner());
  BYTE b[3] = {9, 9, 9}, code = 0;
  DWORD code32 = 0;
  EXPECT_EQ(scanner.GetDwErrorCode(), 162u);
  // GetScannerStatus answers TRUE even while it reports the stored failure through its code
  // argument, and it writes the three other outputs to 0.
  EXPECT_TRUE(scanner.GetScannerStatus(b, b + 1, b + 2, &code));
  EXPECT_EQ(code, 162);
  EXPECT_EQ(b[0] + b[1] + b[2], 0);
  EXPECT_EQ(scanner.InquiryData(), nullptr);

  // A failed INQUIRY keeps no reply; the next call sends it again.
  {
    auto lock = device->Lock();
    device->State().ready = true;
  }
  // With the device ready again, the INQUIRY data phase is made to fail; the log is cleared so
  // that only the next two calls are counted.
  Fault fail;
  fail.kind = Fault::Kind::FailData;
  fail.opcode = SCSI_INQUIRY;
  device->AddFault(fail);
  device->ClearCommandLog();
  EXPECT_FALSE(scanner.InitializeScanner());
  EXPECT_EQ(scanner.InquiryData(), nullptr);
  // The Ex form reports 250 here, the byte code widened, since this failure leaves no 32-bit code.
  EXPECT_TRUE(scanner.GetScannerStatusEx(b, b + 1, b + 2, &code32));
  EXPECT_EQ(code32, 250u);
  // The fault hits only the one INQUIRY, so this call succeeds and keeps the reply.
  EXPECT_TRUE(scanner.InitializeScanner());
  EXPECT_NE(scanner.InquiryData(), nullptr);
  // Four commands: TEST UNIT READY and INQUIRY for each of the two calls, the failed INQUIRY
  // included.
  EXPECT_EQ(device->CommandLog().size(), 4u);
}

// No device is attached, so InitializeScanner fails and the status code is 129, the same code the
// transport answers as SEC_NO_DEVICE.
TEST_F(ScannerTest, NoDeviceAnswers129) {
  MfpScanner scanner;
  EXPECT_FALSE(scanner.InitializeScanner());
  BYTE b[3], code = 0;
  scanner.GetScannerStatus(b, b + 1, b + 2, &code);
  EXPECT_EQ(code, 129);
}

// Each status read hands out the stored code once; a later read answers 255, or 65535 from the Ex
// form.
TEST_F(ScannerTest, StatusOperationsAnswerOnceThenNone) {
  MfpScanner scanner;
  BYTE b[3] = {1, 1, 1}, code = 0;
  DWORD code32 = 0;
  // Only the 32-bit code set: the byte answer is 123.
  scanner.SetByErrorCode(0);
  scanner.SetDwErrorCode(2008);
  EXPECT_TRUE(scanner.GetScannerStatus(b, b + 1, b + 2, &code));
  EXPECT_EQ(code, 123);
  // The first read consumed the code: the byte form now answers 255 and the Ex form 65535.
  EXPECT_TRUE(scanner.GetScannerStatus(b, b + 1, b + 2, &code));
  EXPECT_EQ(code, 255);
  EXPECT_TRUE(scanner.GetScannerStatusEx(b, b + 1, b + 2, &code32));
  EXPECT_EQ(code32, 65535u);
  // A 32-bit code of 0 answers the byte code widened.
  scanner.SetByErrorCode(154);
  scanner.SetDwErrorCode(0);
  EXPECT_TRUE(scanner.GetScannerStatusEx(b, b + 1, b + 2, &code32));
  EXPECT_EQ(code32, 154u);
  // With both codes set, the Ex form prefers the 32-bit code: 2001, not 162.
  scanner.SetByErrorCode(162);
  scanner.SetDwErrorCode(2001);
  EXPECT_TRUE(scanner.GetScannerStatusEx(b, b + 1, b + 2, &code32));
  EXPECT_EQ(code32, 2001u);
}

// Each object is deleted through a different base pointer, ScsiCommandPort* for the fax scanner
// and ScannerInterface* for the plain one; this is defined only when those bases have virtual
// destructors.
TEST_F(ScannerTest, DestroyedThroughEitherBase) {
  AttachProduct(kGeneralProduct);
  ScsiCommandPort* port = new FaxMfpScanner();
  // The cross-cast from the port base to MfpScanner relies on FaxMfpScanner deriving from both;
  // InitializeScanner allocates the INQUIRY buffer, so the delete has something to free.
  ASSERT_TRUE(dynamic_cast<MfpScanner*>(port)->InitializeScanner());
  delete port;  // frees the INQUIRY buffer (the sanitizer build checks)
  ScannerInterface* scanner = new MfpScanner();
  ASSERT_TRUE(scanner->InitializeScanner());
  delete scanner;
}

}  // namespace
