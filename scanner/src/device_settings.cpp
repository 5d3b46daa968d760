// Small operations that set or read one device setting: colour matrix, power-save
// time, ASIC registers, convolution, paper feed, light source, accessories,
// push-button information and the speed mode.
#include <cstdlib>
#include <cstring>

#include "ability_bits.h"
#include "scanner/scanner_interface.h"
#include "platform/byte_order.h"

namespace {

constexpr DWORD kColorMatrixBytes = 18;
constexpr DWORD kAccessoryBytes = 8;

// Sign and magnitude with the threshold at 127: 127 and above are negative bytes.
BYTE ConvolutionCode(BYTE v) {
  // Values below 127 pass through unchanged, so the small positive coefficients need no coding.
  if (v < 127) return v;
  // The magnitude 256 - v goes in the low bits and 0x80 marks the sign: 255 becomes 0x81 and 200
  // becomes 56 | 0x80 = 0xB8.
  return static_cast<BYTE>((256 - v) | 0x80);
}

}  // namespace

BYTE MfpScanner::KeptScanMode() const {
  // The kept request stores its x resolution little-endian at byte 32; a zero there answers mode 0
  // without reading the mode byte.
  const WORD xRes = platform::LoadLe16(keptScanRequest_ + 32);
  if (xRes == 0) return 0;
  const BYTE mode = keptScanRequest_[12];
  // Modes 0 and 1 both come back as 2, and any higher mode is returned as stored.
  return mode <= 1 ? 2 : mode;
}

BOOL MfpScanner::SetColorMatrix(ColorMatrix* matrix) {
  // Only a 3×3 matrix is accepted; any other dimension fails before the flag is set or anything is
  // sent.
  if (matrix->Dimension != 3) {
    SetByErrorCode(SEC_PARAMETER_LENGTH);
    return FALSE;
  }
  colorMatrixFlag_ = 1;
  BYTE data[kColorMatrixBytes];
  for (int i = 0; i < 9; ++i) {
    LONG c;
    // The nine LONG coefficients start at byte 2 of the record, off their natural alignment, so
    // each is copied out rather than read through a pointer.
    std::memcpy(&c, reinterpret_cast<const BYTE*>(matrix) + 2 + 4 * i, sizeof(c));
    // Widened, so that the most negative coefficient has a magnitude too.
    const long long m = std::llabs(static_cast<long long>(c));
    const unsigned long long q = static_cast<unsigned long long>(m / 10000);
    // A coefficient is in ten-thousandths: -15000 gives m = 15000, q = 1 and f = 5000 * 1024 /
    // 10000 = 512.
    const unsigned long long f = static_cast<unsigned long long>(((m % 10000) * 1024) / 10000);
    // The word holds the integer part in units of 1024 and the fraction in the low ten bits, so
    // 1024 | 512 = 0x0600, and the sign bit turns it into 0x1600.
    WORD word = static_cast<WORD>((q * 1024) | f);
    if (c < 0) word |= 0x1000;
    platform::StoreBe16(data + 2 * i, word);
  }
  const BYTE code = SendData10(SDT_COLOR_MATRIX, 0, kColorMatrixBytes, data);
  SetDwErrorCode(code);
  return code == SEC_GOOD;
}

BOOL MfpScanner::GetColorMatrix(ColorMatrix* matrix) {
  BYTE data[kColorMatrixBytes] = {};
  const DWORD length = kColorMatrixBytes;
  const BYTE code = SetReadCmd(SDT_COLOR_MATRIX, &length, 0, data);
  SetDwErrorCode(code);
  if (code != SEC_GOOD) return FALSE;
  std::memset(matrix, 0, sizeof(*matrix));
  matrix->Dimension = 3;
  for (int i = 0; i < 9; ++i) {
    const WORD w = platform::LoadBe16(data + 2 * i);
    // Only two integer bits are kept: 0x1600 gives (5 & 3) * 10000 + 512 * 10000 / 1024 = 15000,
    // negated to -15000 by bit 0x1000.
    LONG c = static_cast<LONG>(((w / 1024) & 3) * 10000 + ((w & 0x3FF) * 10000) / 1024);
    if (w & 0x1000) c = -c;
    std::memcpy(reinterpret_cast<BYTE*>(matrix) + 2 + 4 * i, &c, sizeof(c));
  }
  return TRUE;
}

BOOL MfpScanner::SetPowerSaveTime(WORD time) {
  // The time goes out big-endian, so 300 is sent as 0x01 0x2C.
  const BYTE data[2] = {static_cast<BYTE>(time >> 8), static_cast<BYTE>(time)};
  const BYTE code = SendData10(SDT_POWER_SAVE, 0, sizeof(data), data);
  SetDwErrorCode(code);
  return code == SEC_GOOD;
}

BOOL MfpScanner::SendAsicRegister(WORD address, BYTE value) {
  // Without the ASIC capability bit the write is refused with no command sent; WriteAsicRegister
  // itself skips this check.
  if ((keptAbilityEx_.Capability4 & ability::kCapability4Asic) == 0) {
    SetByErrorCode(SEC_SHORT_WRITE);
    return FALSE;
  }
  return WriteAsicRegister(address, value);
}

BOOL MfpScanner::WriteAsicRegister(WORD address, BYTE value) {
  // The address goes first, high byte then low byte, followed by the value.
  const BYTE data[3] = {static_cast<BYTE>(address >> 8), static_cast<BYTE>(address), value};
  const BYTE code = SendData10(SDT_ASIC_REGISTER, 0, sizeof(data), data);
  SetDwErrorCode(code);
  return code == SEC_GOOD;
}

BOOL MfpScanner::ReadAsicRegister(WORD address, LPBYTE value) {
  const DWORD length = 1;
  // The block carries the address big-endian in bytes 4-5, as it lies in memory.
  const BYTE be[2] = {static_cast<BYTE>(address >> 8), static_cast<BYTE>(address)};
  WORD raw;
  std::memcpy(&raw, be, sizeof(raw));
  BYTE reply = 0;
  const BYTE code = SetReadCmdEx(SDT_ASIC_REGISTER, &length, &reply, raw);
  SetDwErrorCode(code);
  if (code != SEC_GOOD) return FALSE;
  *value = reply;
  return TRUE;
}

BOOL MfpScanner::SetConvolution(BYTE a, BYTE b, BYTE c, BYTE d, BYTE e, BYTE f) {
  // The first five arguments are coded and sent in reverse order, e first; f goes last and is not
  // coded.
  const BYTE data[6] = {ConvolutionCode(e), ConvolutionCode(d), ConvolutionCode(c),
                        ConvolutionCode(b), ConvolutionCode(a), f};
  const BYTE code = SendData10(SDT_CONVOLUTION, 0, sizeof(data), data);
  SetDwErrorCode(code);
  return code == SEC_GOOD;
}

BOOL MfpScanner::DoPaperFeed() {
  const BYTE code = OutWithoutIntermediateData(kCdbObjectPosition, sizeof(kCdbObjectPosition));
  SetDwErrorCode(code);
  return code == SEC_GOOD;
}

BOOL MfpScanner::DetectOtherAccessories(LPBYTE buffer, WORD length) {
  // The whole buffer is zeroed first, so a caller sees zeros when detection is off and when the
  // read fails.
  std::memset(buffer, 0, length);
  if (!accessoryDetect_) return TRUE;
  BYTE reply[kAccessoryBytes] = {};
  const DWORD count = kAccessoryBytes;
  const BYTE code = SetReadCmd(SDT_ACCESSORIES, &count, 0, reply);
  SetDwErrorCode(code);
  if (code != SEC_GOOD) return FALSE;
  // Only bit 0 of the first two reply bytes is passed on, and only as far as length allows.
  if (length >= 1) buffer[0] = reply[0] & 1;
  if (length >= 2) buffer[1] = reply[1] & 1;
  return TRUE;
}

BOOL MfpScanner::FlatbedTransLightSwitch(BYTE mode) {
  BYTE accessories[kAccessoryBytes];
  // The switch goes ahead only when the second accessory byte reads 1.
  if (!DetectOtherAccessories(accessories, sizeof(accessories)) || accessories[1] != 1) {
    return FALSE;
  }
  BYTE light;
  // Mode 0 selects light 4 and mode 2 selects light 3; mode 1 and any other value fail with no
  // command sent.
  if (mode == 0) {
    light = 4;
  } else if (mode == 2) {
    light = 3;
  } else {
    return FALSE;
  }
  const BYTE code = SendData10(SDT_LAMP, 0, 1, &light);
  SetDwErrorCode(code);
  return code == SEC_GOOD;
}

BOOL MfpScanner::CheckPushButton(LPWORD state) {
  *state = 0x83;
  return TRUE;
}

BOOL MfpScanner::InitialButton(LPVOID record) {
  ScannerAbilityEx ability = {};
  const BOOL result = GetScannerAbilityEx(&ability);
  BYTE* bytes = static_cast<BYTE*>(record);
  const DWORD three = 3;
  const WORD buttons = ability.ButtonNumber;
  // The record receives 3 in bytes 0-3 and the button count in bytes 4-5 even when the ability
  // query failed, since the zeroed ability then gives 0 buttons.
  std::memcpy(bytes, &three, sizeof(three));
  std::memcpy(bytes + 4, &buttons, sizeof(buttons));
  return result;
}

BOOL MfpScanner::SetSpeedMode(BYTE mode) {
  // Only mode 1 sets the flag; any other value clears it, and nothing is sent to the device.
  speedFlag_ = mode == 1 ? 1 : 0;
  return TRUE;
}
