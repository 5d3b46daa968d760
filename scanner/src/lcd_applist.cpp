// LCD information and the application-list commands (data type 0xC1).
#include <cstring>

#include "scanner/scanner_interface.h"
#include "platform/byte_order.h"

namespace {

// Qualifiers on SDT_APP_LIST: 0 carries the checksum both ways, 1 the LCD information on read and
// the list on send, and 2 the key.
constexpr BYTE kQualifierChecksum = 0;
constexpr BYTE kQualifierInfo = 1;
constexpr BYTE kQualifierList = 1;
constexpr BYTE kQualifierKey = 2;
// Length of the LCD information reply; only bytes 0..7 are used.
constexpr DWORD kLcdInfoBytes = 32;
// The key that tells the device the list is being handed over.
constexpr BYTE kListKey[4] = {'M', 'R', 'L', 'K'};

}  // namespace

BOOL MfpScanner::ReadLcdInformation(LcdInformation* info) {
  BYTE reply[kLcdInfoBytes] = {};
  const DWORD length = kLcdInfoBytes;
  const BYTE code = SetReadCmd(SDT_APP_LIST, &length, kQualifierInfo, reply);
  SetDwErrorCode(code);
  if (code != SEC_GOOD) return FALSE;
  info->Byte0 = reply[0];
  info->Byte1 = reply[1];
  // Words at offsets 2 and 4 are big-endian; the entry count and entry size are the single bytes 6
  // and 7.
  info->Word2 = platform::LoadBe16(reply + 2);
  info->Word4 = platform::LoadBe16(reply + 4);
  info->MaxEntries = reply[6];
  info->EntrySize = reply[7];
  return TRUE;
}

BOOL MfpScanner::ReadAppList(LPDWORD checksum) {
  BYTE reply[4] = {};
  const DWORD length = sizeof(reply);
  const BYTE code = SetReadCmd(SDT_APP_LIST, &length, kQualifierChecksum, reply);
  SetDwErrorCode(code);
  if (code != SEC_GOOD) return FALSE;
  *checksum = platform::LoadBe16(reply);
  return TRUE;
}

BOOL MfpScanner::SendAppList(DWORD checksum) {
  // Mirror of ReadAppList: the low 16 bits go big-endian in bytes 0..1, higher bits are dropped
  // and bytes 2..3 are zero.
  const BYTE data[4] = {static_cast<BYTE>(checksum >> 8), static_cast<BYTE>(checksum), 0, 0};
  const BYTE code = SendData10(SDT_APP_LIST, kQualifierChecksum, sizeof(data), data);
  SetDwErrorCode(code);
  return code == SEC_GOOD;
}

BOOL MfpScanner::SendApplistAndCheckSum(WORD length, AppListRecord* record) {
  // The whole record goes out, whatever its length.
  const BYTE code = SendData10(SDT_APP_LIST, kQualifierList, length, record);
  SetDwErrorCode(code);
  return code == SEC_GOOD;
}

BOOL MfpScanner::SendApplistKey() {
  // Sends the fixed four-byte list key with qualifier 2.
  const BYTE code = SendData10(SDT_APP_LIST, kQualifierKey, sizeof(kListKey), kListKey);
  SetDwErrorCode(code);
  return code == SEC_GOOD;
}
