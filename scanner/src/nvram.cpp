// NVRAM access of the general MFP: the NVRAM commands, the summary record, the
// edge data, the member structure, blocks, the self-test and the initialisation.
#include <cctype>
#include <cstring>

#include "platform/byte_order.h"
#include "product/mfp_ids.h"
#include "scanner/scanner_interface.h"
#include "win/base.h"

namespace {

// The NVRAM byte that NvramFlag sets to 1 before an update and to 0 after, on paired products
// only; InitializeNVM presets it to 1 in its image.
constexpr WORD kUpdateFlagAddress = 751;
// Size of the whole NVRAM image, which InitializeNVM writes in 128-byte blocks.
constexpr DWORD kNvramSize = 2048;
// Length of the summary record read from address 0.
constexpr DWORD kSummaryBytes = 128;

// Linear search through one vendor's product ids in the discovery table; vendorIndex must be a
// valid table index.
bool VendorHasProduct(int vendorIndex, WORD productId) {
  const mfp::ids::VendorProducts& v = mfp::ids::kDiscoveryTable[vendorIndex];
  for (int i = 0; i < v.productCount; ++i) {
    if (v.productIds[i] == productId) return true;
  }
  return false;
}

// The products whose NVRAM takes record byte 44 at 260: the first and third vendors'.
bool Byte260Product(WORD productId) {
  // A zero id is rejected before the table search, so an unset id never matches.
  return productId != 0 && (VendorHasProduct(0, productId) || VendorHasProduct(2, productId));
}

bool SecondPairedProduct(WORD productId) {
  // Matches only the second product id of the fifth vendor in the table.
  return productId != 0 && productId == mfp::ids::kDiscoveryTable[4].productIds[1];
}

}  // namespace

bool MfpScanner::PairedProduct() const {
  // Paired products are the fifth vendor's, and only they get the update flag written by
  // NvramFlag.
  return m_UsbProductId != 0 && VendorHasProduct(4, m_UsbProductId);
}

BOOL MfpScanner::NvramWrite(WORD address, const BYTE* data, DWORD length) {
  BYTE be[2];
  // Two commands: the big-endian address, then the data with qualifier 2; if the address step
  // fails, no data goes out.
  platform::StoreBe16(be, address);
  BYTE code = SendData10(SDT_NVRAM_ADDRESS, 0, sizeof(be), be);
  SetDwErrorCode(code);
  if (code != SEC_GOOD) return FALSE;
  code = SendData10(SDT_NVRAM_WRITE, 2, length, data);
  SetDwErrorCode(code);
  return code == SEC_GOOD;
}

BOOL MfpScanner::NvramRead(WORD address, BYTE* buffer, DWORD length) {
  BYTE be[2];
  platform::StoreBe16(be, address);
  // The same address step as NvramWrite, then a read of length bytes from that address.
  BYTE code = SendData10(SDT_NVRAM_ADDRESS, 0, sizeof(be), be);
  SetDwErrorCode(code);
  if (code != SEC_GOOD) return FALSE;
  code = SetReadCmd(SDT_NVRAM_READ, &length, 0, buffer);
  SetDwErrorCode(code);
  return code == SEC_GOOD;
}

BOOL MfpScanner::NvramFlag(BYTE value) {
  // Other products skip the write and succeed, so callers can bracket every update with
  // NvramFlag(1) and NvramFlag(0).
  if (!PairedProduct()) return TRUE;
  return NvramWrite(kUpdateFlagAddress, &value, 1);
}

BOOL MfpScanner::ReadNVMData(NvmRecord* record) {
  // The record mirrors NVRAM 0-127, so the read starts at address 0.
  BYTE reply[kSummaryBytes] = {};
  if (!NvramRead(0, reply, sizeof(reply))) return FALSE;
  // Bytes 0..15 are four big-endian counters and 16..43 are fourteen big-endian words; DeviceText
  // starts at 46, where CheckNVMData compares.
  for (int i = 0; i < 4; ++i) {
    record->Counters[i] = platform::LoadBe32(reply + 4 * i);
  }
  for (int i = 0; i < 14; ++i) record->Words[i] = platform::LoadBe16(reply + 16 + 2 * i);
  std::memcpy(record->DeviceText, reply + 46, sizeof(record->DeviceText));
  return TRUE;
}

namespace {

// NVRAM address and the two word positions of an edge-data kind; false for others.
bool EdgeKind(BYTE kind, WORD* address, int* first, int* second) {
  // Kind 0 maps to NVRAM 16 with words 0 and 1, kind 1 to 20 with words 2 and 4, and kind 5 to 24
  // with words 3 and 5; each pair fills four bytes.
  switch (kind) {
    case 0:
      *address = 16, *first = 0, *second = 1;
      return true;
    case 1:
      *address = 20, *first = 2, *second = 4;
      return true;
    case 5:
      *address = 24, *first = 3, *second = 5;
      return true;
    default:
      return false;
  }
}

}  // namespace

// Writes the kind's two words big-endian at its address, between the update flag writes.
BOOL MfpScanner::SendEdgeData(EdgeData* data, BYTE kind) {
  if (!NvramFlag(1)) return FALSE;
  WORD address;
  int first, second;
  if (!EdgeKind(kind, &address, &first, &second)) return FALSE;
  BYTE bytes[4];
  platform::StoreBe16(bytes, data->Words[first]);
  platform::StoreBe16(bytes + 2, data->Words[second]);
  if (!NvramWrite(address, bytes, sizeof(bytes))) return FALSE;
  return NvramFlag(0);
}

// Reading needs no flag, and only the kind's two words change in data.
BOOL MfpScanner::ReadEdgeData(EdgeData* data, BYTE kind) {
  WORD address;
  int first, second;
  if (!EdgeKind(kind, &address, &first, &second)) return FALSE;
  BYTE bytes[4] = {};
  if (!NvramRead(address, bytes, sizeof(bytes))) return FALSE;
  data->Words[first] = platform::LoadBe16(bytes);
  data->Words[second] = platform::LoadBe16(bytes + 2);
  return TRUE;
}

// The count n is bits 8..11 of Header; the record holds 2n words, the first n go to a slot chosen
// by Header, the second n to NVRAM 144, and then n and 1 are written at 78.
BOOL MfpScanner::SetMemberOfStructure(DWORD, DWORD, MemberRecord* record, DWORD, ULONG_PTR) {
  // setMemberFlag_ stays 1 only when n is 0; any non-zero n clears it.
  setMemberFlag_ = 1;
  if (!NvramFlag(1)) return FALSE;
  const DWORD header = record->Header;
  const DWORD n = (header >> 8) & 0x0F;
  // With n = 0, a fixed 8-byte record is written at 72 and the method returns.
  if (n == 0) {
    static const BYTE kEmpty[8] = {0x00, 0x00, 0x00, 0xFF, 0x00, 0x01, 0x00, 0x01};
    return NvramWrite(72, kEmpty, sizeof(kEmpty));
  }
  setMemberFlag_ = 0;
  // Each word passes through Swap16 in place, in the caller's record itself, so the record is
  // changed even if a write below fails.
  for (DWORD i = 0; i < 2 * n; ++i) record->Words[i] = UsbScanDevice::Swap16(record->Words[i]);
  WORD slot = 128;
  // Bit 5 of Header selects slot 80, 96 or 112 by bits 3..4, where a value of 0 fails; without bit
  // 5 the slot is 128. E.g. Header 0x0228 has n = 2, bit 5 set and bits 3..4 = 1, giving slot 80.
  if (header & 0x20) {
    switch ((header >> 3) & 3) {
      case 1:
        slot = 80;
        break;
      case 2:
        slot = 96;
        break;
      case 3:
        slot = 112;
        break;
      default:
        return FALSE;
    }
  }
  const BYTE* words = reinterpret_cast<const BYTE*>(record->Words);
  // The 2n bytes are the first n words; the second n words follow them at 144.
  if (!NvramWrite(slot, words, 2 * n)) return FALSE;
  if (!NvramWrite(144, words + 2 * n, 2 * n)) return FALSE;
  const BYTE count[2] = {static_cast<BYTE>(n), 1};
  if (!NvramWrite(78, count, sizeof(count))) return FALSE;
  return NvramFlag(0);
}

// Works like NvramRead but leaves the error codes untouched.
BOOL MfpScanner::ReadNVRamBlock(WORD address, WORD length, LPBYTE buffer) {
  BYTE be[2];
  platform::StoreBe16(be, address);
  if (SendData10(SDT_NVRAM_ADDRESS, 0, sizeof(be), be) != SEC_GOOD) return FALSE;
  const DWORD count = length;
  return SetReadCmd(SDT_NVRAM_READ, &count, 0, buffer) == SEC_GOOD;
}

BOOL MfpScanner::WriteNVRamBlock(WORD address, WORD length, LPBYTE data) {
  BYTE be[2];
  platform::StoreBe16(be, address);
  if (SendData10(SDT_NVRAM_ADDRESS, 0, sizeof(be), be) != SEC_GOOD) return FALSE;
  return SendData10(SDT_NVRAM_WRITE, 2, length, data) == SEC_GOOD;
}

// Reads the whole image from address 0 in one command of length bytes.
BOOL MfpScanner::ReadNVRamImage(LPBYTE buffer, DWORD length) {
  return NvramRead(0, buffer, length);
}

// For each of three addresses, the two bytes are saved, overwritten with a pattern, read back and
// restored before the comparison, so the original bytes are back in place when a mismatch is
// reported.
BOOL MfpScanner::TestNVM() {
  if (!NvramFlag(1)) return FALSE;
  static const struct {
    WORD address;
    BYTE pattern;
  } kChecks[] = {{16, 10}, {28, 20}, {36, 30}};
  for (const auto& check : kChecks) {
    BYTE saved[2] = {};
    BYTE seen[2] = {};
    const BYTE pattern[2] = {check.pattern, 0};
    if (!NvramRead(check.address, saved, 2)) return FALSE;
    if (!NvramWrite(check.address, pattern, 2)) return FALSE;
    if (!NvramRead(check.address, seen, 2)) return FALSE;
    if (!NvramWrite(check.address, saved, 2)) return FALSE;
    if (std::memcmp(seen, pattern, 2) != 0) return FALSE;
  }
  return NvramFlag(0);
}

// Builds a 2048-byte image and writes it in 16 blocks of 128 bytes, then writes the date, the
// record text and the product-specific bytes, all between the update flag writes.
BOOL MfpScanner::InitializeNVM(NvmInitRecord* record) {
  if (!NvramFlag(1)) return FALSE;
  const WORD product = m_UsbProductId;
  bool rq6650 = false;
  // The model check compares inquiry bytes 16..21, upper-cased, with kModel; without an inquiry
  // reply it is false.
  if (inquiry_ != nullptr) {
    static const char kModel[] = "RQ6650";
    rq6650 = true;
    for (int i = 0; i < 6; ++i) {
      if (std::toupper(inquiry_[16 + i]) != kModel[i]) rq6650 = false;
    }
  }

  BYTE image[kNvramSize] = {};
  // These bytes are fixed for every product; 751 is the update flag address, preset to 1 within
  // the image.
  image[71] = 15;
  image[751] = 1;
  // Bytes 1792..2043 are 0xFF and the last four hold kEnd.
  std::memset(image + 1792, 0xFF, 2044 - 1792);
  const BYTE kEnd[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  std::memcpy(image + 2044, kEnd, sizeof(kEnd));
  // Extra bytes for the matching model, which is also sent ModelBytes at 1024 after the blocks.
  if (rq6650) {
    image[1036] = 10;
    image[1037] = 1;
    image[1044] = 10;
    image[1045] = 1;
    image[1046] = 20;
    image[1047] = 202;
    image[1048] = image[1049] = image[1050] = 0xFF;
    image[1051] = 0;
  }
  // For the second paired product, bytes 1193..1257 are 0xFF except 1195..1200, which are zeroed
  // before 1197 is set to 0xA0.
  if (SecondPairedProduct(product)) {
    std::memset(image + 1193, 0xFF, 1258 - 1193);
    std::memset(image + 1195, 0, 6);
    image[1197] = 0xA0;
  }
  for (WORD address = 0; address < kNvramSize; address += 128) {
    if (!NvramWrite(address, image + address, 128)) return FALSE;
  }
  // A record with Tag 40 has Byte260 cleared before it is written at 260 below.
  if (record->Tag == 40) record->Byte260 = 0;

  SYSTEMTIME now{};
  GetLocalTime(&now);
  BYTE date[6];
  // Month, day and year are written as big-endian words at NVRAM 28..33; e.g. month 3 goes as 0x00
  // 0x03.
  platform::StoreBe16(date, now.wMonth);
  platform::StoreBe16(date + 2, now.wDay);
  platform::StoreBe16(date + 4, now.wYear);
  if (!NvramWrite(28, date, sizeof(date))) return FALSE;
  if (!NvramWrite(46, reinterpret_cast<const BYTE*>(record->Text), sizeof(record->Text))) {
    return FALSE;
  }
  // Byte 260 is written only for the products of the first and third vendors.
  if (Byte260Product(product) && !NvramWrite(260, &record->Byte260, 1)) return FALSE;
  if (SecondPairedProduct(product)) {
    BYTE ff[24];
    std::memset(ff, 0xFF, sizeof(ff));
    // Overwrites 1197..1220 with 0xFF after the block writes, replacing the 0xA0 set in the image.
    if (!NvramWrite(1197, ff, sizeof(ff))) return FALSE;
  }
  if (rq6650 && !NvramWrite(1024, record->ModelBytes, sizeof(record->ModelBytes))) return FALSE;
  return NvramFlag(0);
}
