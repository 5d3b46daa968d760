// Command block builders and the translation of sense data into error codes.
#include "scanner/scsi.h"

#include <cstring>

#include "platform/byte_order.h"

// Fills 10-byte command blocks for send, read, reserve, release and scan, each zeroed first so
// that any byte not set goes out as 0. SenseToErrorCode turns a sense reply into the engine's byte
// and DWORD error codes: first a base pair chosen by the sense key, then, for most keys, an
// override from the first table row whose ASC and ASCQ match. Multi-byte lengths and qualifiers
// are stored big-endian.
void BuildSend10(BYTE cdb[10], BYTE dataType, BYTE byte3, WORD qualifier, DWORD length) {
  std::memset(cdb, 0, kCommandBlockSize);
  cdb[0] = SCSI_SEND10;
  cdb[2] = dataType;
  cdb[3] = byte3;
  platform::StoreBe16(cdb + 4, qualifier);
  platform::StoreBe24(cdb + 6, length);
}

// Image reads carry a 32-bit length in bytes 6..9. Every other data type carries 24 bits in bytes
// 6..8, so byte 9 stays 0.
void BuildRead10(BYTE cdb[10], BYTE dataType, BYTE qualifier, DWORD length) {
  std::memset(cdb, 0, kCommandBlockSize);
  cdb[0] = SCSI_READ10;
  cdb[2] = dataType;
  cdb[3] = qualifier;
  cdb[4] = 0x0A;
  cdb[5] = 0x0D;
  if (dataType == SDT_IMAGE) {
    platform::StoreBe32(cdb + 6, length);
  } else {
    platform::StoreBe24(cdb + 6, length);
  }
}

void BuildRead10Ex(BYTE cdb[10], BYTE dataType, DWORD length, WORD value) {
  BuildRead10(cdb, dataType, 0, length);
  // Overwrites bytes 4..5, which BuildRead10 set to 0x0A 0x0D, with the value's bytes in host
  // memory order.
  std::memcpy(&cdb[4], &value, sizeof(value));
}

void BuildReserveUnit(BYTE cdb[6], BYTE code) {
  std::memset(cdb, 0, 6);
  cdb[0] = SCSI_RESERVE_UNIT;
  cdb[5] = code;
}

void BuildReleaseUnit(BYTE cdb[6], BYTE code) {
  std::memset(cdb, 0, 6);
  cdb[0] = SCSI_RELEASE_UNIT;
  cdb[5] = code;
}

// Byte 4 is always 1. Speed mode sets only the top bit of byte 5.
void BuildScan(BYTE cdb[10], bool speedMode) {
  std::memset(cdb, 0, kCommandBlockSize);
  cdb[0] = SCSI_SCAN;
  cdb[4] = 0x01;
  cdb[5] = speedMode ? 0x80 : 0x00;
}

namespace {

// A cell that keeps the base code of the sense key.
constexpr int kBase = -1;

// One override row. Either code may be kBase, which keeps the base code set for the sense key.
struct SenseRow {
  BYTE asc;
  BYTE ascq;
  int byteCode;
  long dwordCode;
};

// Searched front to back, and only the first row with a matching ASC/ASCQ pair is used.
constexpr SenseRow kSenseRows[] = {
    {0x00, 0x00, 123, 2999},   {0x00, 0x06, 163, 2023},   {0x15, 0x01, 114, 2999},
    {0x15, 0x02, 188, 3001},   {0x15, 0x03, 189, 3002},   {0x15, 0x04, 179, kBase},
    {0x1A, 0x00, 151, 2005},   {0x20, 0x00, 116, 2005},   {0x24, 0x00, 117, 2005},
    {0x25, 0x00, 118, 2005},   {0x26, 0x00, 119, 2005},   {0x26, 0x01, 118, 2005},
    {0x26, 0x02, 119, 2005},   {0x29, 0x00, 0, 0},        {0x2C, 0x00, 120, 2005},
    {0x2F, 0x00, 130, 2018},   {0x3D, 0x00, 121, 2999},   {0x43, 0x00, 121, 2999},
    {0x44, 0x00, 109, 2999},   {0x44, 0x01, 190, kBase},  {0x44, 0x02, 191, 3003},
    {0x44, 0x03, kBase, 3004}, {0x47, 0x00, 174, 2999},   {0x49, 0x00, 121, 2999},
    {0x60, 0x00, 178, 2007},   {0x60, 0x01, 192, 3005},   {0x60, 0x02, 193, 3006},
    {0x62, 0x00, 115, 2021},   {0x80, 0x01, 103, 2013},   {0x80, 0x02, 104, 2014},
    {0x80, 0x03, 105, 2015},   {0x80, 0x04, 184, 2022},   {0x80, 0x05, 187, 3101},
    {0x80, 0x06, 108, 2017},   {0x80, 0x07, kBase, 3007}, {0xA0, 0x01, 115, 115},
};

}  // namespace

// Reads the sense key from the low nibble of byte 2, and ASC and ASCQ from bytes 12 and 13.
void SenseToErrorCode(const BYTE sense[22], BYTE* byteCode, DWORD* dwordCode) {
  const BYTE key = sense[2] & 0x0F;
  const BYTE asc = sense[12];
  const BYTE ascq = sense[13];
  BYTE by;
  DWORD dw;
  switch (key) {
    case 0:
    case 6:
      by = 0;
      dw = 0;
      break;
    case 2:
    case 8:
      by = SEC_NOT_READY;
      dw = DEC_NOT_READY;
      break;
    case 3:
      by = SEC_MEDIUM_ERROR;
      dw = DEC_VENDOR_80_01;
      break;
    case 4:
      by = SEC_HARDWARE_ERROR;
      dw = DEC_HARDWARE_ERROR;
      break;
    case 5:
      by = SEC_ILLEGAL_REQUEST;
      dw = DEC_ILLEGAL_REQUEST;
      break;
    case 11:
      by = SEC_ABORTED_COMMAND;
      dw = DEC_ABORTED_COMMAND;
      break;
    default:
      by = SEC_GENERAL_FAILURE;
      dw = DEC_GENERAL_ERROR;
      break;
  }
  // For keys 2, 8 and 11 the base codes stand, whatever the ASC and ASCQ. For example, key 5 with
  // ASC 0x24/0x00 becomes 117 and 2005. Key 5 with 0x15/0x04 becomes 179 and keeps
  // DEC_ILLEGAL_REQUEST, because that row's DWORD cell is kBase.
  if (key != 2 && key != 8 && key != 11) {
    for (const SenseRow& row : kSenseRows) {
      if (row.asc == asc && row.ascq == ascq) {
        if (row.byteCode != kBase) by = static_cast<BYTE>(row.byteCode);
        if (row.dwordCode != kBase) dw = static_cast<DWORD>(row.dwordCode);
        break;
      }
    }
  }
  *byteCode = by;
  *dwordCode = dw;
}
