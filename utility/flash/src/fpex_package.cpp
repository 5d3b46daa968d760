// The flash-data container (see flash/fpex_package.h).
#include "flash/fpex_package.h"

#include <cstdlib>
#include <cstring>

namespace flash {
namespace {

bool NameFits(const char* name) {
  // strnlen stops after kFpexNameMax + 1 bytes, so an unterminated long name is refused without
  // reading past that.
  return name != nullptr && ::strnlen(name, kFpexNameMax + 1) <= kFpexNameMax;
}

void FillSection(FpexSection& s, DWORD type, const char* name, DWORD size, DWORD offset) {
  // Zeroing first leaves the name padded with zeros, the form NameIs checks for. The name is
  // copied without its terminator, and NameFits has already bounded its length.
  std::memset(&s, 0, sizeof s);
  s.marker = kFpexMarker;
  s.sectionType = type;
  std::memcpy(s.sectionName, name, std::strlen(name));
  s.dataSize = size;
  s.dataOffset = offset;
}

// A name field: NUL-terminated within its 32 bytes, zero behind the terminator.
bool NameIs(const char (&field)[32], const char* want) {
  const std::size_t n = std::strlen(want);
  // The zero check behind the name makes "LDA" fail against a field holding "LDAD".
  if (std::memcmp(field, want, n) != 0) return false;
  for (std::size_t i = n; i < sizeof field; ++i) {
    if (field[i] != 0) return false;
  }
  return true;
}

}  // namespace

BYTE* BuildFpexPackage(const char* sectionName, DWORD value, const char* payloadName,
                       const BYTE* payload, DWORD payloadSize, DWORD* totalSize) {
  // Cleared first, so every failure leaves 0 in *totalSize.
  if (totalSize != nullptr) *totalSize = 0;
  if (!NameFits(sectionName) || !NameFits(payloadName) || payload == nullptr) return nullptr;
  // Refuses a payload whose size plus the header would wrap a DWORD.
  if (payloadSize > 0xFFFFFFFFu - kFpexHeaderSize) return nullptr;
  const DWORD total = payloadSize + kFpexHeaderSize;
  // Allocated with malloc, so FreeFpexPackage must release it.
  BYTE* block = static_cast<BYTE*>(std::malloc(total));
  if (block == nullptr) return nullptr;

  FpexHeader h;
  std::memset(&h, 0, sizeof h);
  std::memcpy(h.magic, "FPEX", 4);
  h.totalSize = total;
  // The block is the header, which holds both section descriptors and the 4-byte value they point
  // to, followed by the payload at kFpexHeaderSize.
  h.descriptorOffset = offsetof(FpexHeader, valueSection);
  h.reserved = 0;
  h.sectionCount = 2;
  FillSection(h.valueSection, kValueSectionType, sectionName, sizeof(DWORD),
              offsetof(FpexHeader, value));
  FillSection(h.payloadSection, kPayloadSectionType, payloadName, payloadSize, kFpexHeaderSize);
  h.value = value;
  std::memcpy(block, &h, sizeof h);
  if (payloadSize != 0) std::memcpy(block + kFpexHeaderSize, payload, payloadSize);
  if (totalSize != nullptr) *totalSize = total;
  return block;
}

void FreeFpexPackage(BYTE* package) {
  std::free(package);
}

bool CheckPhoneBookPackage(const BYTE* bytes, std::size_t length) {
  if (bytes == nullptr || length != kPhoneBookPackageSize) return false;
  FpexHeader h;
  // Copied out so the fields are read aligned, whatever the alignment of `bytes`.
  std::memcpy(&h, bytes, sizeof h);
  // Accepts only the layout BuildFpexPackage makes for a phone book: exact sizes, both markers and
  // types, the zero-padded names kLoadAddressSection and kPhoneBookPayload, and the payload right
  // behind the header.
  return std::memcmp(h.magic, "FPEX", 4) == 0 && h.totalSize == kPhoneBookPackageSize &&
         h.descriptorOffset == offsetof(FpexHeader, valueSection) && h.sectionCount == 2 &&
         h.valueSection.marker == kFpexMarker && h.valueSection.sectionType == kValueSectionType &&
         NameIs(h.valueSection.sectionName, kLoadAddressSection) &&
         h.valueSection.dataSize == sizeof(DWORD) &&
         h.valueSection.dataOffset == offsetof(FpexHeader, value) &&
         h.payloadSection.marker == kFpexMarker &&
         h.payloadSection.sectionType == kPayloadSectionType &&
         NameIs(h.payloadSection.sectionName, kPhoneBookPayload) &&
         h.payloadSection.dataSize == kPhoneBookImageSize &&
         h.payloadSection.dataOffset == kFpexHeaderSize;
}

}  // namespace flash
