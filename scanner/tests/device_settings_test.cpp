// Device settings: colour matrix, convolution, ASIC registers, accessories, light
// source, buttons and the speed mode, through the simulated device.
#include <cstring>

#include "memory_fixture.h"

namespace {

using scanner_test::kGeneralProduct;
using scanner_test::MemoryTest;

using DeviceSettingsTest = MemoryTest;

ColorMatrix Matrix(std::initializer_list<LONG> coefficients) {
  ColorMatrix m{};
  m.Dimension = 3;
  int i = 0;
  for (LONG c : coefficients) m.Coefficients[i++] = c;
  return m;
}

// The set call stores the coefficients as device words and raises the matrix flag. Reading them
// back shows what the word form keeps: precision below 1/1024 is lost, and 40000 wraps through the
// sign bit.
TEST_F(DeviceSettingsTest, ColorMatrixWordsAndTheirWayBack) {
  auto s = Connect(kGeneralProduct);
  ColorMatrix m = Matrix({10000, -2500, 0, 15000, 12345, 40000, -9990, 39999, -1});
  ASSERT_TRUE(s->SetColorMatrix(&m));
  EXPECT_TRUE(s->ColorMatrixFlag());
  const std::array<std::uint8_t, 18> expected = {0x04, 0x00, 0x11, 0x00, 0x00, 0x00,
                                                 0x06, 0x00, 0x04, 0xF0, 0x10, 0x00,
                                                 0x13, 0xFE, 0x0F, 0xFF, 0x10, 0x00};
  EXPECT_EQ(Mem().colorMatrix, expected);

  ColorMatrix back;
  // Filling the struct with 0xAA makes any field that GetColorMatrix leaves untouched visible. The
  // Reserved check at the end shows that the get call zeroes those bytes.
  std::memset(&back, 0xAA, sizeof(back));
  ASSERT_TRUE(s->GetColorMatrix(&back));
  EXPECT_EQ(back.Dimension, 3);
  // Below 40000 a coefficient comes back less what 1/1024 cannot hold; 40000 spills
  // into the sign bit.
  const LONG kBack[9] = {10000, -2500, 0, 15000, 12343, 0, -9980, 39990, 0};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(LONG{back.Coefficients[i]}, kBack[i]) << i;
  for (BYTE b : back.Reserved) EXPECT_EQ(b, 0);
}

// The words are written straight into simulated memory, so decoding is checked on its own, without
// going through SetColorMatrix.
TEST_F(DeviceSettingsTest, ColorMatrixWordsReadFromTheDevice) {
  auto s = Connect(kGeneralProduct);
  Mem().colorMatrix = {0x16, 0x00, 0x03, 0xFF};
  ColorMatrix back{};
  ASSERT_TRUE(s->GetColorMatrix(&back));
  EXPECT_EQ(LONG{back.Coefficients[0]}, -15000);
  EXPECT_EQ(LONG{back.Coefficients[1]}, 9990);
}

// A dimension other than 3 is rejected before any command is sent. The only trace left is an error
// code that GetScannerStatus reports.
TEST_F(DeviceSettingsTest, ColorMatrixOfAnotherDimensionIsRefusedUnsent) {
  auto s = Connect(kGeneralProduct);
  ColorMatrix m = Matrix({10000});
  m.Dimension = 4;
  EXPECT_FALSE(s->SetColorMatrix(&m));
  EXPECT_FALSE(s->ColorMatrixFlag());
  EXPECT_TRUE(Sent().empty());
  BYTE code = 0;
  s->GetScannerStatus(nullptr, nullptr, nullptr, &code);
  EXPECT_EQ(code, 151);
}

// The last logged command descriptor must be the paper feed, so it is the final call here.
TEST_F(DeviceSettingsTest, ConvolutionCodesAndSmallSettings) {
  auto s = Connect(kGeneralProduct);
  ASSERT_TRUE(s->SetConvolution(1, 200, 127, 0, 255, 9));
  EXPECT_EQ(Mem().convolution, (std::array<std::uint8_t, 6>{0x81, 0x00, 0x81, 0xB8, 0x01, 0x09}));
  ASSERT_TRUE(s->SetPowerSaveTime(0x1234));
  EXPECT_EQ(Mem().powerSaveTime, 0x1234);
  ASSERT_TRUE(s->DoPaperFeed());
  EXPECT_EQ(Mem().paperFeeds, 1);
  const auto log = Sent();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().cdb, (devsim::Cdb{0x31, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// Only SendAsicRegister checks the ASIC capability. WriteAsicRegister and ReadAsicRegister go to
// the device regardless of it.
TEST_F(DeviceSettingsTest, AsicRegistersNeedTheCapabilityOnlyForSend) {
  auto s = Connect(kGeneralProduct);
  ScannerAbilityEx ability{};
  s->GetScannerAbilityEx(&ability);  // the catalogue device lacks the ASIC capability
  // Clearing the log drops the ability query's own commands, so the empty check below covers only
  // SendAsicRegister.
  device_->ClearCommandLog();
  EXPECT_FALSE(s->SendAsicRegister(0x1234, 7));
  EXPECT_TRUE(Sent().empty());
  BYTE code = 0;
  s->GetScannerStatus(nullptr, nullptr, nullptr, &code);
  EXPECT_EQ(code, 163);

  ASSERT_TRUE(s->WriteAsicRegister(0x1234, 0x5A));
  BYTE value = 0;
  ASSERT_TRUE(s->ReadAsicRegister(0x1234, &value));
  EXPECT_EQ(value, 0x5A);
  const auto log = Sent();
  EXPECT_EQ(log.back().cdb, (devsim::Cdb{0x28, 0, 0xB0, 0, 0x12, 0x34, 0, 0, 1, 0}));
}

TEST_F(DeviceSettingsTest, AccessoriesAndTheTransparencyLight) {
  auto s = Connect(kGeneralProduct);  // a model with accessory detection
  BYTE buffer[8];
  std::memset(buffer, 0xEE, sizeof(buffer));
  // Until an ability query has learned the detect flag, detection succeeds but zeroes the caller's
  // buffer and reads nothing.
  EXPECT_TRUE(s->DetectOtherAccessories(buffer, sizeof(buffer)));
  EXPECT_TRUE(Sent().empty()) << "nothing is read before the detect flag is known";
  for (BYTE b : buffer) EXPECT_EQ(b, 0);

  ScannerAbility ability{};
  s->GetScannerAbility(&ability);  // learns the accessory-detect flag
  ASSERT_TRUE(s->AccessoryDetect());
  Mem().accessories = {0x03, 0x01, 0xFF};
  ASSERT_TRUE(s->DetectOtherAccessories(buffer, sizeof(buffer)));
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(buffer[1], 1);
  EXPECT_EQ(buffer[2], 0);

  std::vector<std::uint8_t> light;
  // The handler records the first data byte of each 0xA0 send. Calls that are refused before
  // sending never reach it.
  device_->Registry().RegisterSend(
      0xA0, [&](devsim::Device&, devsim::Exchange& x) { light.push_back(x.dataOut.at(0)); });
  EXPECT_TRUE(s->FlatbedTransLightSwitch(0));
  EXPECT_TRUE(s->FlatbedTransLightSwitch(2));
  // Argument 1 is refused with the first accessory state. After the state changes, even 0 is
  // refused, so only the two accepted calls appear in the light vector.
  EXPECT_FALSE(s->FlatbedTransLightSwitch(1));
  Mem().accessories = {0x01, 0x00};
  EXPECT_FALSE(s->FlatbedTransLightSwitch(0));
  EXPECT_EQ(light, (std::vector<std::uint8_t>{4, 3}));
}

TEST_F(DeviceSettingsTest, ButtonsAndSpeedMode) {
  auto s = Connect(kGeneralProduct);
  WORD state = 0;
  EXPECT_TRUE(s->CheckPushButton(&state));
  EXPECT_EQ(state, 131);

  // The 0xEE fill exposes unwritten bytes. The record holds a 4-byte value followed by a 2-byte
  // button count.
  BYTE record[6];
  std::memset(record, 0xEE, sizeof(record));
  EXPECT_TRUE(s->InitialButton(record));
  DWORD three;
  WORD buttons;
  std::memcpy(&three, record, 4);
  std::memcpy(&buttons, record + 4, 2);
  EXPECT_EQ(three, 3u);
  // A fresh catalogue device gives the expected button count, read from its inquiry byte 92.
  EXPECT_EQ(buttons, devsim::MakeCatalogueDevice(kGeneralProduct)->State().inquiry[92]);

  EXPECT_TRUE(s->SetSpeedMode(1));
  // With speed mode 1 set, SendRegisterInfoStatus fails without sending any command.
  EXPECT_TRUE(s->SendRegisterInfoStatus(record) == FALSE);
  EXPECT_TRUE(Sent().empty());
}

// A flatbed length below the accepted range makes the ability check fail. InitialButton still
// writes 3 and the configured button count before returning FALSE.
TEST_F(DeviceSettingsTest, ButtonRecordIsFilledEvenWhenTheAbilityCheckFails) {
  devsim::DeviceConfig config;
  ASSERT_TRUE(devsim::CatalogueConfig(kGeneralProduct, &config));
  config.inquiry.buttonCount = 4;
  config.inquiry.flatbedMaxLength = 1000;  // below the range the engine accepts
  // The fixture's device is replaced and attached at index 0 before the scanner initializes, so
  // the scanner talks to this configuration.
  device_ = std::make_shared<devsim::Device>(config);
  devsim::Attach(0, device_);
  MfpScanner s;
  ASSERT_TRUE(s.InitializeScanner());
  BYTE record[6] = {};
  EXPECT_FALSE(s.InitialButton(record));
  EXPECT_EQ(record[0], 3);
  EXPECT_EQ(record[4], 4);
}

}  // namespace
