// The two ability records, derived from the kept INQUIRY reply.
#include <cstring>
#include <span>

#include "ability_bits.h"
#include "platform/byte_order.h"
#include "scanner/scanner_interface.h"

namespace {

using ability::InquiryBit;

// Answers bit `bit` of byte `byte` of the reply, counting bit 0 as the lowest; for example {51, 3}
// tests the 0x08 of byte 51.
bool Bit(const BYTE* p, InquiryBit b) {
  return (p[b.byte] >> b.bit) & 1;
}

// Maximum resolution from bytes `offset`-`offset+1` when they are exact, else from the
// hundreds in byte 38.
WORD Resolution(const BYTE* inq, int offset) {
  // Without exact values, byte 38 of 12 gives 1200; the largest byte, 255, gives 25500, which
  // still fits a WORD.
  if (Bit(inq, ability::kExactResolutions)) return platform::LoadBe16(inq + offset);
  return static_cast<WORD>(inq[38] * 100);
}

// Length of the text at `offset`, never looking past the reply's end.
std::size_t TextLength(const BYTE* inq, int offset) {
  // The limit is 96 minus the offset, so text at offset 16 is searched over at most 80 bytes, and
  // text with no zero answers that limit.
  return strnlen(reinterpret_cast<const char*>(inq + offset), kInquiryReplySize - offset);
}

// Both records fail with SEC_ABILITY_OUT_OF_RANGE when the flatbed width is below 1901 or the
// length below 2551.
constexpr WORD kMinFlatbedWidth = 1901;
constexpr WORD kMinFlatbedLength = 2551;

// One row of a capability word: `flags` are added when the INQUIRY bit is set.
struct CapabilityRow {
  InquiryBit when;
  DWORD flags;
};

// Capability: the rows that a set bit adds (the conditions on clear bits and on the feeder's
// length are in FillAbilityEx).
constexpr CapabilityRow kCapabilityRows[] = {
    {{51, 7}, ability::kCapabilityExposure},
    {{51, 3}, 0x00000009},
    {{52, 7}, ability::kCapabilityFilter},
    {{52, 2}, 0x00000020},
    {{52, 6}, 0x00000080},
    {{52, 5}, 0x00000080},
    {{51, 5}, 0x00000100},
    {{51, 6}, 0x00000200},
    {{52, 4}, 0x00001000},
    {{52, 3}, 0x00002000},
    {{52, 1}, 0x00004000},
    {{94, 0}, 0x00008000},
    {{39, 6}, 0x00100000},
    {{50, 6}, 0x00800000},
    {{50, 2}, 0x01000000},
    {{50, 1}, 0x02000000},
    {{50, 0}, 0x04000000},
    {{50, 7}, 0x10000000},
    {{51, 4}, 0x20000000},
};
// Both base flags are in every Capability word, whatever the reply holds.
constexpr DWORD kCapabilityBase = 0x00010000;
constexpr DWORD kCapabilityAlways = 0x00200000;
// These four flags are added by conditions in FillAbilityEx, not by table rows.
constexpr DWORD kCapabilityTransparency = 0x00000005;   // unless kNoTransparency
constexpr DWORD kCapabilityHighShadow = 0x004C0000;     // unless kNoHighShadow
constexpr DWORD kCapabilityEndlessFeeder = 0x00000400;  // feeder length 0xFFFF

// Capability2.
constexpr CapabilityRow kCapability2Rows[] = {
    {{50, 4}, 0x00002000},
    {{50, 7}, 0x00300000},
    {{50, 6}, 0x7C000000},
    {{52, 1}, 0x80000000},
};
// Every Capability2 word starts from this base; the rows and the two conditions can only add bits
// to it.
constexpr DWORD kCapability2Base = 0x02412BD7;
constexpr DWORD kCapability2Feeder = 0x00000008;        // any of the feeder scan methods
constexpr DWORD kCapability2Transparency = 0x01000000;  // unless kNoTransparency

// Capability3.
constexpr CapabilityRow kCapability3Rows[] = {
    {{95, 5}, 0x00020000},
    {{95, 2}, 0x00040000},
};

// Capability4.
constexpr CapabilityRow kCapability4Rows[] = {
    {{52, 4}, 0x0001},
    {{52, 0}, 0x0004},
    {ability::kAccessoryDetect, 0x0008},
    {ability::kAsicRegisters, ability::kCapability4Asic},
    {{93, 4}, 0x00B0},
    {{94, 0}, 0x8000},
};

// `base` with the flags of every row whose bit is set.
DWORD Flags(const BYTE* inq, DWORD base, std::span<const CapabilityRow> rows) {
  // Rows are ORed into the local copy of `base`, so their order does not matter and a flag named
  // twice adds nothing.
  for (const CapabilityRow& row : rows) {
    if (Bit(inq, row.when)) base |= row.flags;
  }
  return base;
}

}  // namespace

// Every ability call needs the kept INQUIRY reply; without it both codes are set to a general
// failure and the call fails.
bool MfpScanner::HaveInquiry() {
  if (inquiry_ != nullptr) return true;
  SetByErrorCode(SEC_GENERAL_FAILURE);
  SetDwErrorCode(DEC_GENERAL_ERROR);
  return false;
}

// Writes into the kept reply itself. Product text with no zero before byte 32 is cut to 15
// characters by a zero at byte 31; a version longer than 4 characters is cut to 3 by a zero at
// byte 35, so afterwards the version is at most 4 characters.
void MfpScanner::CutInquiryTexts() {
  if (TextLength(inquiry_, 16) > 16) inquiry_[31] = 0;
  if (TextLength(inquiry_, 32) > 4) inquiry_[35] = 0;
}

BOOL MfpScanner::GetScannerAbility(ScannerAbility* record) {
  if (!HaveInquiry()) return FALSE;
  BYTE* inq = inquiry_;
  // The accessory flag is set here as well as in GetScannerAbilityEx, so either record call
  // enables it.
  if (Bit(inq, ability::kAccessoryDetect)) accessoryDetect_ = 1;
  CutInquiryTexts();

  std::memset(record, 0, sizeof(*record));
  BYTE* bytes = reinterpret_cast<BYTE*>(record);
  // The product text: more than 8 characters keep 7 and a zero; up to 8 are
  // copied with their zero, which for 8 lands on the version's first byte.
  const std::size_t product = TextLength(inq, 16);
  if (product > 8) {
    std::memcpy(bytes, inq + 16, 7);
    bytes[7] = 0;
  } else {
    std::memcpy(bytes, inq + 16, product);
    bytes[product] = 0;
  }
  // After CutInquiryTexts the version has at most 4 characters, so it and its zero stay within
  // bytes 8 to 12.
  const std::size_t version = TextLength(inq, 32);
  std::memcpy(bytes + 8, inq + 32, version);
  bytes[8 + version] = 0;

  record->OpticalRes = platform::LoadBe16(inq + 89);
  record->MaxXRes = Resolution(inq, 44);
  record->MaxYRes = Resolution(inq, 46);
  record->DataWidth = 0x89;
  record->HasExtendAbility = 1;
  record->ImageType = 0xA0;
  record->ScanMethod = inq[62];
  // The width is fixed at 2550, so of the two range checks below only the length from bytes 83-84
  // can fail.
  record->FlatbedMaxWidth = 2550;
  record->FlatbedMaxLength = platform::LoadBe16(inq + 83);
  record->ADFMaxWidth = 2550;
  record->ADFMaxLength = platform::LoadBe16(inq + 87);
  // The sum of the two halftone counts is cast to a byte, so it wraps: 200 plus 100 gives 44.
  record->HalftoneNum = static_cast<BYTE>(inq[63] + inq[64]);
  record->HighShadow = Bit(inq, ability::kNoHighShadow) ? 0 : 1;
  record->Invert = record->HighShadow;
  record->TransparencyMaxWidth = platform::LoadBe16(inq + 77);
  record->TransparencyMaxLength = platform::LoadBe16(inq + 79);

  // On failure the record stays filled and only the byte code is set; the 32-bit code keeps its
  // earlier value.
  if (record->FlatbedMaxWidth < kMinFlatbedWidth || record->FlatbedMaxLength < kMinFlatbedLength) {
    SetByErrorCode(SEC_ABILITY_OUT_OF_RANGE);
    return FALSE;
  }
  return TRUE;
}

// Does not check for the reply, so callers must call HaveInquiry first. The zeroed record leaves
// each copied text, which is copied without its zero, followed by zeros.
void MfpScanner::FillAbilityEx(ScannerAbilityEx* record) {
  BYTE* inq = inquiry_;
  std::memset(record, 0, sizeof(*record));

  // Vendor text with no zero before byte 16 is cut to 7 characters by a zero at byte 15.
  if (TextLength(inq, 8) > 8) inq[15] = 0;
  CutInquiryTexts();
  std::memcpy(record->Vendor, inq + 8, TextLength(inq, 8));
  std::memcpy(record->Product, inq + 16, TextLength(inq, 16));
  std::memcpy(record->FirmwareVersion, inq + 32, TextLength(inq, 32));
  std::memcpy(record->Interface, "USB_", 4);
  const BYTE extra[4] = {0x4E, 0x6F, 0x6E, 0x00};
  std::memcpy(record->InterfaceExtra, extra, 4);
  std::memcpy(record->InquiryExtra, inq + 65, 8);

  const bool transparency = !Bit(inq, ability::kNoTransparency);
  DWORD cap = Flags(inq, kCapabilityBase | kCapabilityAlways, kCapabilityRows);
  if (transparency) cap |= kCapabilityTransparency;
  // A feeder length of 0xFFFF in bytes 87-88 means a feeder with no length limit.
  if (inq[87] == 0xFF && inq[88] == 0xFF) cap |= kCapabilityEndlessFeeder;
  if (!Bit(inq, ability::kNoHighShadow)) cap |= kCapabilityHighShadow;
  record->Capability = cap;

  DWORD cap2 = Flags(inq, kCapability2Base, kCapability2Rows);
  // 0x74 covers bits 2, 4, 5 and 6; a byte 62 of 0x10, for example, adds 0x08.
  if (inq[ability::kScanMethodByte] & ability::kFeederMethods) cap2 |= kCapability2Feeder;
  if (transparency) cap2 |= kCapability2Transparency;
  record->Capability2 = cap2;

  record->FlatbedMaxWidth = platform::LoadBe16(inq + 81);
  record->FlatbedMaxLength = platform::LoadBe16(inq + 83);
  record->ADFMaxWidth = platform::LoadBe16(inq + 85);
  record->ADFMaxLength = platform::LoadBe16(inq + 87);
  record->OpticalRes = platform::LoadBe16(inq + 89);
  record->AuxMaxXRes = Resolution(inq, 40);
  record->AuxMaxYRes = Resolution(inq, 42);
  record->MaxXRes = Resolution(inq, 44);
  record->MaxYRes = Resolution(inq, 46);

  // Bits 4-6 of byte 36 choose the image types: 0x10 gives 0xC0; 0x20 or 0x50 gives 0xA0; any
  // other value, 0 included, gives 0x80.
  const BYTE imageCode = inq[36] & 0x70;
  if (imageCode == 0x10) {
    record->ImageType = 0xC0;
  } else if (imageCode == 0x20 || imageCode == 0x50) {
    record->ImageType = 0xA0;
  } else {
    record->ImageType = 0x80;
  }
  record->ScanMethod = static_cast<WORD>(
      inq[62] | (Bit(inq, ability::kScanMethodExtraBit) ? ability::kScanMethodExtra : 0));

  record->InquiryByte60 = inq[60];
  record->InquiryByte61 = inq[61];
  record->HalftoneNum = inq[63];
  record->HalftoneNum2 = inq[64];
  record->LineartAlign = inq[57];
  record->GrayAlign = inq[55];
  record->ColorAlign = inq[54];
  record->HalftoneAlign = inq[58];
  record->AltBinaryAlign = inq[59];
  record->SpareAlign = inq[56];

  record->Capability3 = Flags(inq, 0, kCapability3Rows);
  record->Capability4 = Flags(inq, 0, kCapability4Rows);

  // With kNoTransparency set, the transparency sizes stay zero from the memset.
  if (transparency) {
    record->TransparencyMaxWidth = platform::LoadBe16(inq + 77);
    record->TransparencyMaxLength = platform::LoadBe16(inq + 79);
  }
  record->InquiryWord75 = platform::LoadBe16(inq + 75);
  record->ButtonNumber = inq[92];
}

BOOL MfpScanner::GetScannerAbilityEx(ScannerAbilityEx* record) {
  if (!HaveInquiry()) return FALSE;
  if (Bit(inquiry_, ability::kAccessoryDetect)) accessoryDetect_ = 1;
  FillAbilityEx(record);

  BOOL result = TRUE;
  if (record->FlatbedMaxWidth < kMinFlatbedWidth || record->FlatbedMaxLength < kMinFlatbedLength) {
    SetByErrorCode(SEC_ABILITY_OUT_OF_RANGE);
    result = FALSE;
  }
  // The kept copy holds the values as derived, even when out of range, before the filter flag and
  // the alignments below are changed for the caller; DoCalibration later reads InquiryWord75 from
  // it.
  keptAbilityEx_ = *record;

  record->Capability &= ~ability::kCapabilityFilter;
  record->LineartAlign = 8;
  record->GrayAlign = 1;
  record->ColorAlign = 1;
  record->HalftoneAlign = 8;
  record->AltBinaryAlign = 8;
  record->SpareAlign = 2;
  return result;
}
