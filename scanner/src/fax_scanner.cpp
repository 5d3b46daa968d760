// The fax-MFP class: its ability record, the NVRAM contents check, the panel
// operations (printable area, simulated keys, button id, LCD text) and the NVRAM
// value accessors.
#include <cstring>
#include <string>

#include "scanner/scanner_interface.h"
#include "platform/byte_order.h"

namespace {

// Length of the panel key table reply; ReadPanelKeyTable asks for this many bytes and keeps the
// leading sizeof(panelKeyTable_) of them.
constexpr DWORD kPanelKeyTableBytes = 40;
// Qualifier sent with SDT_PANEL_KEY for a simulated key press; SendButtonID passes the same value
// 3 as a literal.
constexpr BYTE kQualifierKey = 3;
// Qualifier for reading the LCD text through SDT_PANEL_KEY.
constexpr BYTE kQualifierLcdText = 1;

// Whether the panel key table has been read; lives as long as the module.
bool gPanelKeyTableRead = false;

// Key codes for digits 0 to 9, indexed by the digit's value; SetSimulatePushButton indexes it with
// d - '0' from a decimal string, so the index is always 0..9.
constexpr WORD kDigitKeys[10] = {0xF7F7, 0xF7FB, 0xF7FE, 0xF7EF, 0xFBDF,
                                 0xF7FD, 0xF7DF, 0xFBBF, 0xF77F, 0xF7BF};
// Navigation keys for SetSimulatePushButton: Menu, Next and Enter move through the panel menu,
// Start closes the opening sequence and Finish is sent after the digits.
constexpr WORD kKeyMenu = 0xFBF7;
constexpr WORD kKeyNext = 0xFBFB;
constexpr WORD kKeyEnter = 0xFBFE;
constexpr WORD kKeyStart = 0xEFEF;
constexpr WORD kKeyFinish = 0xEFFB;

}  // namespace

// Clears the module-wide flag, so the next ReadPanelKeyTable, and with it SendButtonID or
// GetLCDText, queries the device again.
void FaxMfpScanner::ForgetPanelKeyTable() {
  gPanelKeyTableRead = false;
}

BOOL FaxMfpScanner::GetScannerAbilityEx(ScannerAbilityEx* record) {
  // Without the stored inquiry reply there is no text to fill in, so the base call is not made
  // either.
  if (!HaveInquiry()) return FALSE;
  // Zeroes the last byte of the vendor (8..15) and product (16..31) ranges in the stored reply
  // itself, so the copies below end there and the change persists for every later use of inquiry_.
  inquiry_[15] = 0;
  inquiry_[31] = 0;
  // The base record is filled first and the fields below override it; its result is returned
  // whatever the overrides do.
  const BOOL result = MfpScanner::GetScannerAbilityEx(record);
  // The caller's record and the kept copy get the same overrides, so later reads of keptAbilityEx_
  // agree with what the caller saw.
  for (ScannerAbilityEx* r : {record, &keptAbilityEx_}) {
    std::memset(r->Vendor, 0, sizeof(r->Vendor));
    std::memcpy(r->Vendor, inquiry_ + 8, 8);
    TrimTrailingBlanks(r->Vendor, sizeof(r->Vendor));
    std::memset(r->Product, 0, sizeof(r->Product));
    std::memcpy(r->Product, inquiry_ + 16, 16);
    TrimTrailingBlanks(r->Product, sizeof(r->Product));
    std::memcpy(r->FirmwareVersion, inquiry_ + 32, 4);
    // The firmware text is inquiry bytes 32..35 followed by the suffix and its terminating zero, 8
    // bytes in all.
    std::memcpy(r->FirmwareVersion + 4, "-14", 4);
    std::memset(r->Interface, 0, sizeof(r->Interface));
    std::memcpy(r->Interface, "USB", 3);
    // All four resolution limits become 9600 regardless of what the base call reported.
    r->AuxMaxXRes = r->AuxMaxYRes = r->MaxXRes = r->MaxYRes = 9600;
  }
  return result;
}

// The record's bytes from offset 14 are compared as text with the 24 bytes at NVRAM 46, the
// address where InitializeNVM writes the record text.
BOOL FaxMfpScanner::CheckNVMData(NvmInitRecord* record) {
  const char* suffix = reinterpret_cast<const char*>(record) + 14;
  // A length of 7 means a zero at offset 21; any other length, including no zero in the first 8
  // bytes, fails without touching the device.
  if (strnlen(suffix, 8) != 7) return FALSE;
  // The 25th byte is never written, which keeps the NVRAM text terminated for strcmp; a match also
  // needs NVRAM byte 53, the eighth, to be zero, since the suffix has 7 characters.
  char text[25] = {};
  if (!ReadNVRamBlock(46, 24, reinterpret_cast<BYTE*>(text))) return FALSE;
  return std::strcmp(text, suffix) == 0 ? TRUE : FALSE;
}

// Packs the four values as big-endian 16-bit words in bytes 0..7 and appends Extra unchanged; the
// caller's record is not modified.
BOOL FaxMfpScanner::SendPrintableArea(PrintableArea* area) {
  PrintableArea copy = *area;
  BYTE data[sizeof(PrintableArea)];
  for (int i = 0; i < 4; ++i) {
    platform::StoreBe16(data + 2 * i, copy.Values[i]);
  }
  std::memcpy(data + 8, copy.Extra, sizeof(copy.Extra));
  // The device status byte becomes the error code, and only SEC_GOOD gives TRUE.
  const BYTE code = SendData10(SDT_PRINTABLE_AREA, 0, sizeof(data), data);
  SetDwErrorCode(code);
  return code == SEC_GOOD;
}

BOOL FaxMfpScanner::SendPanelKey(WORD key) {
  // The key code goes out high byte first; a failure here stops any sequence SetSimulatePushButton
  // is sending.
  const BYTE data[2] = {static_cast<BYTE>(key >> 8), static_cast<BYTE>(key)};
  const BYTE code = SendData10(SDT_PANEL_KEY, kQualifierKey, sizeof(data), data);
  SetDwErrorCode(code);
  return code == SEC_GOOD;
}

BOOL FaxMfpScanner::ReadPanelKeyTable() {
  // Reads the device only while the module-wide flag is clear; after one success every call
  // returns TRUE at once until ForgetPanelKeyTable clears it.
  if (gPanelKeyTableRead) return TRUE;
  BYTE reply[kPanelKeyTableBytes] = {};
  const DWORD length = kPanelKeyTableBytes;
  if (SetReadCmd(SDT_PANEL_KEYS, &length, 0, reply) != SEC_GOOD) return FALSE;
  // The raw bytes go in first, then the 16 words at offsets 2..33 are rewritten in host order;
  // e.g. reply bytes 0x01 0x20 at offset 4 become the WORD 0x0120 that GetLCDText reads.
  std::memcpy(panelKeyTable_, reply, sizeof(panelKeyTable_));
  for (int i = 0; i < 16; ++i) {
    const WORD w = platform::LoadBe16(reply + 2 + 2 * i);
    std::memcpy(panelKeyTable_ + 2 + 2 * i, &w, sizeof(w));
  }
  gPanelKeyTableRead = true;
  return TRUE;
}

BOOL FaxMfpScanner::SendButtonID(WORD id) {
  // The table read is only a precondition here; the id is sent big-endian like a key, through the
  // extended send with qualifier 3.
  if (!ReadPanelKeyTable()) return FALSE;
  const BYTE data[2] = {static_cast<BYTE>(id >> 8), static_cast<BYTE>(id)};
  const BYTE code = SendData10Ex(SDT_PANEL_KEY, 3, 0, sizeof(data), data);
  SetDwErrorCode(code);
  return code == SEC_GOOD;
}

BOOL FaxMfpScanner::GetLCDText(LPSTR text) {
  if (!ReadPanelKeyTable()) return FALSE;
  WORD size;
  // The read length is the table's host-order word at offset 4, so text must hold that many bytes.
  std::memcpy(&size, panelKeyTable_ + 4, sizeof(size));
  const DWORD length = size;
  return SetReadCmd(SDT_PANEL_KEY, &length, kQualifierLcdText, text) == SEC_GOOD;
}

// Drives the panel menu with key presses: an opening sequence, an optional menu choice set by
// FirstChoice and SecondChoice, then the digits of the record's WORD at offset 3 and Finish.
BOOL FaxMfpScanner::SetSimulatePushButton(SimulateKeyRecord* record) {
  // Size must be 5; any other value fails with SEC_PARAMETER_LENGTH before a key is sent.
  if (record->Size != 5) {
    SetByErrorCode(SEC_PARAMETER_LENGTH);
    return FALSE;
  }
  // Sends each key its count of times in list order and stops at the first failure; a count of 0
  // sends nothing.
  auto keys = [&](std::initializer_list<std::pair<WORD, int>> list) {
    for (const auto& [key, times] : list) {
      for (int i = 0; i < times; ++i) {
        if (!SendPanelKey(key)) return false;
      }
    }
    return true;
  };
  // The opening path runs for every record that passes the size check, even when FirstChoice is 0.
  if (!keys({{kKeyMenu, 1},
             {kKeyNext, 7},
             {kKeyEnter, 1},
             {kKeyNext, 4},
             {kKeyEnter, 2},
             {kKeyStart, 1}})) {
    return FALSE;
  }
  const BYTE first = record->FirstChoice;
  // FirstChoice 0 skips both menu choices and goes straight to the number.
  if (first != 0) {
    if (!keys({{kKeyMenu, 1}, {kKeyNext, 6}, {kKeyEnter, 1}, {kKeyNext, 1}, {kKeyEnter, 1}})) {
      return FALSE;
    }
    // Menu position of each first choice; -1 for choices the menu does not have.
    static const int kPosition[10] = {-1, 5, 0, 1, 6, -1, 2, 3, 4, 7};
    // Choices above 9 and the -1 entries fail, and keys already sent are not undone; e.g.
    // FirstChoice 4 maps to position 6, so Next is pressed six times before Enter.
    const int position = first <= 9 ? kPosition[first] : -1;
    if (position < 0) {
      SetByErrorCode(SEC_PARAMETER_LENGTH);
      return FALSE;
    }
    if (!keys({{kKeyNext, position}, {kKeyEnter, 1}})) return FALSE;
    if (!keys({{kKeyMenu, 1}, {kKeyEnter, 1}, {kKeyNext, 1}, {kKeyEnter, 1}})) return FALSE;
    // SecondChoice 1 selects the current entry, 3 moves one step and 2 moves two; any other value
    // fails after the keys above.
    switch (record->SecondChoice) {
      case 1:
        if (!keys({{kKeyEnter, 1}})) return FALSE;
        break;
      case 2:
        if (!keys({{kKeyNext, 2}, {kKeyEnter, 1}})) return FALSE;
        break;
      case 3:
        if (!keys({{kKeyNext, 1}, {kKeyEnter, 1}})) return FALSE;
        break;
      default:
        SetByErrorCode(SEC_PARAMETER_LENGTH);
        return FALSE;
    }
  }
  // Every decimal digit of the number, the most significant first.
  WORD number;
  // The number is a host-order WORD at record offset 3, so it is 0..65535 and to_string yields 1
  // to 5 digits; e.g. 305 sends the keys for 3, 0 and 5.
  std::memcpy(&number, reinterpret_cast<const BYTE*>(record) + 3, sizeof(number));
  const std::string digits = std::to_string(number);
  for (char d : digits) {
    if (!SendPanelKey(kDigitKeys[d - '0'])) return FALSE;
  }
  return SendPanelKey(kKeyFinish);
}

// The float is stored as its four host-order bytes at NVRAM 622, and GetNVRamFloat reads them back
// the same way.
BOOL FaxMfpScanner::SetNVRamFloat(float value) {
  BYTE bytes[4];
  std::memcpy(bytes, &value, sizeof(bytes));
  return NvramWrite(622, bytes, sizeof(bytes));
}

BOOL FaxMfpScanner::GetNVRamFloat(float* value) {
  BYTE bytes[4] = {};
  if (!NvramRead(622, bytes, sizeof(bytes))) return FALSE;
  std::memcpy(value, bytes, sizeof(bytes));
  return TRUE;
}

// Two floats in host byte order at NVRAM 626..633, the first at the lower address.
BOOL FaxMfpScanner::SetNVRamFloatPair(float first, float second) {
  BYTE bytes[8];
  std::memcpy(bytes, &first, 4);
  std::memcpy(bytes + 4, &second, 4);
  return NvramWrite(626, bytes, sizeof(bytes));
}

BOOL FaxMfpScanner::GetNVRamFloatPair(float* first, float* second) {
  BYTE bytes[8] = {};
  if (!NvramRead(626, bytes, sizeof(bytes))) return FALSE;
  std::memcpy(first, bytes, 4);
  std::memcpy(second, bytes + 4, 4);
  return TRUE;
}

// Four big-endian words from NVRAM 608, with the middle two exchanged on the way out: stored words
// A B C D return as A C B D.
BOOL FaxMfpScanner::GetNVRamWords608(LPWORD words) {
  BYTE bytes[8] = {};
  if (!NvramRead(608, bytes, sizeof(bytes))) return FALSE;
  WORD w[4];
  for (int i = 0; i < 4; ++i) w[i] = platform::LoadBe16(bytes + 2 * i);
  words[0] = w[0];
  words[1] = w[2];
  words[2] = w[1];
  words[3] = w[3];
  return TRUE;
}

// Two host-order words at NVRAM 634..637, unlike the big-endian words at 608.
BOOL FaxMfpScanner::SetNVRamWordPair(WORD first, WORD second) {
  BYTE bytes[4];
  std::memcpy(bytes, &first, 2);
  std::memcpy(bytes + 2, &second, 2);
  return NvramWrite(634, bytes, sizeof(bytes));
}

BOOL FaxMfpScanner::GetNVRamWordPair(LPWORD first, LPWORD second) {
  BYTE bytes[4] = {};
  if (!NvramRead(634, bytes, sizeof(bytes))) return FALSE;
  std::memcpy(first, bytes, 2);
  std::memcpy(second, bytes + 2, 2);
  return TRUE;
}
