// The bits of the kept INQUIRY reply that the ability records are made from, and the flags of
// the extended record's capability words that the engine reads back itself.
//
// GetScannerAbilityEx builds each capability word from a base value and a table of rows: a row
// adds its flags when its INQUIRY bit is set (bit n of a byte has the value 2 to the power n).
// The rows are flags, not sums: a row whose flags are already there changes nothing. Most of
// these bits mean nothing to the engine, which passes them on to the caller; the ones it acts
// on itself are named here.
#pragma once

#include "win/types.h"

namespace ability {

// Bit `bit` of INQUIRY byte `byte`.
struct InquiryBit {
  int byte;
  int bit;
};

// Set: the extended record withholds the transparency sizes (and Capability's 0x00000005 and
// Capability2's 0x01000000, which stand for them).
inline constexpr InquiryBit kNoTransparency{39, 7};
// Set: bytes 40-47 hold exact maximum resolutions; clear: byte 38 holds them in hundreds of dpi.
inline constexpr InquiryBit kExactResolutions{39, 5};
// Set: no high-shadow and invert choice in the basic record; clear: Capability's 0x004C0000.
inline constexpr InquiryBit kNoHighShadow{50, 3};
// Set: the device reports its accessories, the feeder among them.
inline constexpr InquiryBit kAccessoryDetect{93, 7};
// Set: the ASIC registers may be sent (Capability4's kCapability4Asic).
inline constexpr InquiryBit kAsicRegisters{93, 3};
// Set: the extended record's ScanMethod gets kScanMethodExtra.
inline constexpr InquiryBit kScanMethodExtraBit{94, 5};
inline constexpr WORD kScanMethodExtra = 0x0004;

// Byte 62, the scan methods: any of these bits (2, 4, 5, 6) means a feeder whose state can be
// read.
inline constexpr int kScanMethodByte = 62;
inline constexpr BYTE kFeederMethods = 0x74;

// Flags of the kept extended record that the engine reads back.
inline constexpr DWORD kCapabilityExposure = 0x0002;  // the caller's exposures are used
inline constexpr DWORD kCapabilityFilter = 0x0010;    // colour filter 0 sets filter bits 0x30
inline constexpr DWORD kCapability4Asic = 0x0040;     // the ASIC registers may be sent

}  // namespace ability
