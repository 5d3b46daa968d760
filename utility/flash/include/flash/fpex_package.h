// The flash-data container: the only form in which the utility writes the device's flash.
//
// A package is one heap block: a 120-byte header (magic "FPEX", total size, two 48-byte section
// descriptors and the 4-byte value) followed by the payload, every integer little-endian. Two
// payloads travel in it: the fax phone book (section "LDAD", value 0xFE3F0000, payload
// "RQPHBK", 32768 bytes) and the watermark JBIG file (section "LDAD", value 0, payload
// "WATER_MARK"). The phone-book export file (.epf) is the same block written to disk.
//
//   BuildFpexPackage   makes the block; FreeFpexPackage releases it.
//   CheckPhoneBookPackage  tells whether a block read from a file is a phone-book package.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win/types.h"

namespace flash {

#pragma pack(push, 1)
struct FpexSection {
  DWORD marker;       // 0xFFFFFFFF
  DWORD sectionType;  // 0x00020105 value section, 0x00020113 payload section
  char sectionName[32];
  DWORD dataSize;
  DWORD dataOffset;
};

struct FpexHeader {
  char magic[4];  // "FPEX"
  DWORD totalSize;
  DWORD descriptorOffset;  // 20
  DWORD reserved;
  DWORD sectionCount;  // 2
  FpexSection valueSection;
  FpexSection payloadSection;
  DWORD value;
};
#pragma pack(pop)
MFP_ASSERT_SIZE(FpexSection, 48);
MFP_ASSERT_OFFSET(FpexSection, sectionType, 4);
MFP_ASSERT_OFFSET(FpexSection, sectionName, 8);
MFP_ASSERT_OFFSET(FpexSection, dataSize, 40);
MFP_ASSERT_OFFSET(FpexSection, dataOffset, 44);
MFP_ASSERT_SIZE(FpexHeader, 120);
MFP_ASSERT_OFFSET(FpexHeader, totalSize, 4);
MFP_ASSERT_OFFSET(FpexHeader, descriptorOffset, 8);
MFP_ASSERT_OFFSET(FpexHeader, reserved, 12);
MFP_ASSERT_OFFSET(FpexHeader, sectionCount, 16);
MFP_ASSERT_OFFSET(FpexHeader, valueSection, 20);
MFP_ASSERT_OFFSET(FpexHeader, payloadSection, 68);
MFP_ASSERT_OFFSET(FpexHeader, value, 116);

inline constexpr DWORD kFpexHeaderSize = 120;
inline constexpr DWORD kFpexMarker = 0xFFFFFFFFu;
inline constexpr DWORD kValueSectionType = 0x00020105u;
inline constexpr DWORD kPayloadSectionType = 0x00020113u;
// A section or payload name holds at most 31 characters and its terminator.
inline constexpr std::size_t kFpexNameMax = 31;

inline constexpr const char* kLoadAddressSection = "LDAD";
inline constexpr DWORD kPhoneBookAddress = 0xFE3F0000u;
inline constexpr const char* kPhoneBookPayload = "RQPHBK";
inline constexpr const char* kWatermarkPayload = "WATER_MARK";

// Builds a package; null when a name or the payload is missing, a name is longer than 31
// characters, the size does not fit 32 bits or memory runs out. *totalSize is set to 0 first and
// receives payloadSize + 120 on success.
BYTE* BuildFpexPackage(const char* sectionName, DWORD value, const char* payloadName,
                       const BYTE* payload, DWORD payloadSize, DWORD* totalSize);
// Releases a package of BuildFpexPackage; nothing for null.
void FreeFpexPackage(BYTE* package);

// Size of a phone-book package (and of an .epf file).
inline constexpr DWORD kPhoneBookImageSize = 0x8000;
inline constexpr DWORD kPhoneBookPackageSize = kPhoneBookImageSize + kFpexHeaderSize;

// True when `bytes` is exactly a phone-book package: magic, total size 32888, the layout of the
// two descriptors, section "LDAD" and payload "RQPHBK" of 32768 bytes at 120.
bool CheckPhoneBookPackage(const BYTE* bytes, std::size_t length);

}  // namespace flash
