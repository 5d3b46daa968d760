// NVRAM initialisation and repair of the fax MFP: one 2048-byte image built from
// the caller's serial number, the OEM part-number table and the defaults ini,
// written to the device and verified by reading it back.
#include <cctype>
#include <cstring>
#include <string>

#include "platform/byte_order.h"
#include "product/mfp_ids.h"
#include "scanner/scanner_interface.h"
#include "win/base.h"
#include "win/profile.h"

namespace {

// Size of the in-memory image and of the read-back buffer; the body write covers bytes 0 to 2043
// of it, and bytes 2044, 2045 and 2047 are written separately as zero.
constexpr DWORD kImageBytes = 2048;
// Only this prefix is compared after writing, so the entries from 1720 and the 0xFF-filled tail
// are written but never checked.
constexpr DWORD kVerifiedBytes = 1712;
// Read for every entry of kKeys; when the file or a key is missing, GetPrivateProfileIntA returns
// the entry's fallback instead.
constexpr char kDefaultsIni[] = "c:\\MarloInitNVRam.ini";
constexpr char kSection[] = "MarloNVRamDefault";
constexpr char kDelaySection[] = "Marlo NVRam";
constexpr char kMaker[] = "Dorvick International";

// One row per accepted part number; b287, b601, b605 and b606 are copied unchanged into the image
// bytes at the offsets of the same numbers.
struct PartRow {
  const char* part;
  const char* model;
  int productIndex;  // 0 first, 1 second fax-MFP product id
  BYTE b287, b601, b605, b606;
};

// Searched with the seven characters after the serial's prefix; a serial whose part number is not
// listed fails in both modes.
constexpr PartRow kParts[] = {
    {"61M5310", "Dorvick ZF41", 0, 0, 0, 240, 4},   {"61M5314", "Dorvick ZF41", 0, 0, 1, 240, 4},
    {"61M5330", "Dorvick ZF41", 0, 0, 1, 240, 4},   {"61M5370", "Dorvick ZF41", 0, 1, 0, 240, 8},
    {"61M5350", "Dorvick ZF41", 0, 1, 0, 240, 8},   {"61M5354", "Dorvick ZF41", 0, 1, 0, 240, 8},
    {"61M5312", "Dorvick ZF43n", 1, 1, 0, 124, 16}, {"61M5316", "Dorvick ZF43n", 1, 1, 1, 124, 16},
    {"61M5332", "Dorvick ZF43n", 1, 1, 1, 124, 16}, {"61M5352", "Dorvick ZF43n", 1, 1, 0, 124, 16},
    {"61M5356", "Dorvick ZF43n", 1, 1, 0, 124, 16},
};

// Serial-number format (after lower-casing): "dv" + part number + "-s" + one of
// "ab" + five characters.
constexpr char kSerialPrefix[] = "dv";
constexpr char kSerialMiddle[] = "-s";
// The character at serial index 11 must be one of these two, after kSerialMiddle at indices 9 and
// 10.
constexpr char kSerialKinds[] = "ab";

// How an ini value is stored: Byte as one byte, Be16 as two bytes big-endian, Be32 as four bytes
// in two big-endian halves, high half first.
enum class Form { Be16, Byte, Be32 };

// address is the image offset the value goes to; fallback is passed to GetPrivateProfileIntA as
// its default.
struct IniKey {
  const char* section;
  const char* key;
  int fallback;
  WORD address;
  Form form;
};

// The two delay keys come from kDelaySection, the rest from kSection; every value, fallback
// included, overwrites its bytes in both modes, so a repair resets these fields rather than
// keeping the device's values.
constexpr IniKey kKeys[] = {
    {kSection, "Entries_wroted", 0, 1204, Form::Be16},
    {kSection, "Entries_used", 0, 1206, Form::Be16},
    {kSection, "FAX_PHBK_OFFSET_ADDR", 0, 1208, Form::Be16},
    {kSection, "ONETOUCH_OFFSET_ADDR", 0, 1210, Form::Be16},
    {kSection, "GROUP_DIAL_OFFSET_ADDR", 0, 1212, Form::Be16},
    {kSection, "BLOCK_FAX_OFFSET_ADDR", 0, 1214, Form::Be16},
    {kDelaySection, "Delay_Hour", 0, 1216, Form::Byte},
    {kDelaySection, "Delay_min", 0, 1217, Form::Byte},
    {kSection, "FAX_LOG_JOBS", 0, 1024, Form::Be32},
    {kSection, "RANSMIT_LEVEL", -11, 1280, Form::Be32},
    {kSection, "ENABLE_CEQ", 0, 1284, Form::Be32},
    {kSection, "DISABLE_V17TX_FILTER", 0, 1288, Form::Be32},
    {kSection, "IMPEDANCE", 0, 1292, Form::Be32},
    {kSection, "DIAL_TIMEOUT", 59, 1296, Form::Be32},
    {kSection, "RECEIVE_THRESHOLD", -43, 1300, Form::Be32},
    {kSection, "DTMF_LOW_POWER_LEVEL", -7, 1304, Form::Be32},
    {kSection, "DTMF_HIGH_POWER_LEVEL", -4, 1308, Form::Be32},
    {kSection, "POSITIVE_TWIST_CONTROL", 0, 1312, Form::Be32},
    {kSection, "NEGATIVE_TWIST_CONTROL", 0, 1316, Form::Be32},
    {kSection, "ARA_EQM_BIAS", -1, 1320, Form::Be32},
    {kSection, "V34_PREEMPHASIS_FILTER", 15, 1324, Form::Be32},
    {kSection, "DIALTONE_TIMEOUT", 1000, 1328, Form::Be32},
    {kSection, "MAX_BUSY_CHECK", 1500, 1332, Form::Be32},
    {kSection, "FLAG_DT_ON_LINE", 250, 1336, Form::Be32},
    {kSection, "ATV25_ON_LINE", 400, 1340, Form::Be32},
    {kSection, "PULSE_MAKE_TIME", 40, 1344, Form::Be32},
    {kSection, "PULSE_BREAK_TIME", 60, 1348, Form::Be32},
    {kSection, "PULSE_DIAL_TYPE", 0, 1352, Form::Be32},
    {kSection, "PULSE_INTERDIGIT_DELAY", 850, 1356, Form::Be32},
    {kSection, "DIAL_WAIT_TIME", 1, 1360, Form::Be32},
    {kSection, "PAUSE_TIMEOUT", 2, 1364, Form::Be32},
    {kSection, "DIGITAL_AGC_REFERENCE", 65280, 1368, Form::Be32},
    {kSection, "xxx_empty", 0, 1372, Form::Be32},
    {kSection, "PROGRESS_THRESHOLD", 0, 1376, Form::Be32},
    {kSection, "PROGRESS_THRESHU", 512, 1380, Form::Be32},
    {kSection, "DIALTONE_THRESHOLD", 0, 1384, Form::Be32},
    {kSection, "ENABLE_DIAL_MODE", 0, 1388, Form::Be32},
    {kSection, "BIQUAD1_A3", 2242, 1392, Form::Be32},
    {kSection, "BIQUAD1_A2", 61052, 1396, Form::Be32},
    {kSection, "BIQUAD1_A1", 2242, 1400, Form::Be32},
    {kSection, "BIQUAD1_B2", 51060, 1404, Form::Be32},
    {kSection, "BIQUAD1_B1", 29950, 1408, Form::Be32},
    {kSection, "BIQUAD2_A3", 2242, 1412, Form::Be32},
    {kSection, "BIQUAD2_A2", 4484, 1416, Form::Be32},
    {kSection, "BIQUAD2_A1", 2242, 1420, Form::Be32},
    {kSection, "BIQUAD2_B2", 52559, 1424, Form::Be32},
    {kSection, "BIQUAD2_B1", 25749, 1428, Form::Be32},
    {kSection, "LPFBK", 32560, 1432, Form::Be32},
    {kSection, "LPGAIN", 207, 1436, Form::Be32},
    {kSection, "THRESHU", 2176, 1440, Form::Be32},
    {kSection, "THRESHL", 1408, 1444, Form::Be32},
    {kSection, "DCCHARACTERISTIC", 2, 1448, Form::Be32},
    {kSection, "BT_CYCLES", 3, 1452, Form::Be32},
    {kSection, "BT_MIN_ON_TIME", 45, 1456, Form::Be32},
    {kSection, "BT_MAX_ON_TIME", 55, 1460, Form::Be32},
    {kSection, "BT_MIN_OFF_TIME", 45, 1464, Form::Be32},
    {kSection, "BT_MAX_OFF_TIME", 55, 1468, Form::Be32},
    {kSection, "CT_CYCLES", 4, 1472, Form::Be32},
    {kSection, "CT_MIN_ON_TIME", 19, 1476, Form::Be32},
    {kSection, "CT_MAX_ON_TIME", 31, 1480, Form::Be32},
    {kSection, "CT_MIN_OFF_TIME", 19, 1484, Form::Be32},
    {kSection, "CT_MAX_OFF_TIME", 31, 1488, Form::Be32},
    {kSection, "FAX_OLD_COUNTRY", 89, 1492, Form::Be32},
    {kSection, "FAX_CALLER_ID_PATTERN", 5, 1496, Form::Be32},
    {kSection, "FAX_MODEM_TYPE", 0, 1500, Form::Be32},
    {kSection, "FAX_DISABLE_2ND_JACK", 1, 1504, Form::Be32},
    {kSection, "FAX_AUTO_PRINT_T30_LOGS", 0, 1508, Form::Be32},
    {kSection, "FAX_DETECT_EOLS", 3, 1512, Form::Be32},
    {kSection, "FAX_SEND_MAXSPEED", 0, 1516, Form::Be32},
    {kSection, "FAX_SEND_ALLOW_V34", 1, 1520, Form::Be32},
    {kSection, "FAX_SEND_ALLOW_V17", 1, 1524, Form::Be32},
    {kSection, "FAX_SEND_ALLOW_V27", 1, 1528, Form::Be32},
    {kSection, "FAX_SEND_ALLOW_V29", 1, 1532, Form::Be32},
    {kSection, "FAX_RECEIVE_MAXSPEED", 0, 1536, Form::Be32},
    {kSection, "FAX_RECEIVE_ALLOW_V34", 1, 1540, Form::Be32},
    {kSection, "FAX_RECEIVE_ALLOW_V17", 1, 1544, Form::Be32},
    {kSection, "FAX_RECEIVE_ALLOW_V27", 1, 1548, Form::Be32},
    {kSection, "FAX_RECEIVE_ALLOW_V29", 1, 1552, Form::Be32},
    {kSection, "ADJUST_POWER_FSK", -150, 1556, Form::Be32},
    {kSection, "FAX_REPORT_BACKUP", 0, 1560, Form::Be32},
    {kSection, "FAX_FAXQUEUE_BACKUP", 0, 1564, Form::Be32},
    {kSection, "FAX_STATION_ID", 0, 1568, Form::Be32},
    {kSection, "FAX_SEND_BEHIND_PABX", 0, 1572, Form::Be32},
    {kSection, "FAX_DEBUG_LEVEL", 0, 1576, Form::Be32},
    {kSection, "FAX_DEBUG_MASK", 1431655765, 1580, Form::Be32},
    {kSection, "MarloUse_0x25C", 0, 604, Form::Byte},
};
// Pins the entry count, so an entry added or dropped by mistake stops the build.
static_assert(sizeof(kKeys) / sizeof(kKeys[0]) == 86);

// Takes serial[2..8], the seven characters after "dv", upper-cases them and compares them with
// each row; e.g. "dv61m5312-sa1b2c3" gives "61M5312", the row with productIndex 1. The serial's
// case therefore never matters here, but at least nine readable characters are needed.
const PartRow* FindPart(const char* serial) {
  // Eight zeroed bytes, so the seven copied characters end in a terminator for strcmp.
  char part[8] = {};
  for (int i = 0; i < 7; ++i)
    part[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(serial[2 + i])));
  for (const PartRow& row : kParts) {
    if (std::strcmp(row.part, part) == 0) return &row;
  }
  return nullptr;
}

// Works on the lower-cased serial: exactly 17 characters, "dv" first, 'm' at index 4, "-s" at 9
// and 10, 'a' or 'b' at 11, then five more; "dv61m5312-sa1b2c3" passes, while "dv61m5312-sc1b2c3"
// fails at index 11.
bool SerialMatchesFormat(const char* s) {
  // strnlen stops at 18, so a longer string is refused without scanning the rest.
  if (strnlen(s, 18) != 17) return false;
  if (s[0] != kSerialPrefix[0] || s[1] != kSerialPrefix[1]) return false;
  if (s[9] != kSerialMiddle[0] || s[10] != kSerialMiddle[1]) return false;
  if (s[4] != 'm') return false;  // the third character that all part numbers share
  if (s[11] != kSerialKinds[0] && s[11] != kSerialKinds[1]) return false;
  // The last five may be digits or lowercase letters other than a, e, i, o, u, j, q and s; upper
  // case always fails, so the check must run after lower-casing.
  for (int i = 12; i < 17; ++i) {
    const char c = s[i];
    const bool letter = c >= 'a' && c <= 'z';
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit) return false;
    if (std::strchr("aeioujqs", c) != nullptr) return false;
  }
  return true;
}

// Whether an ini value fits the NVRAM field it goes to.
bool FitsForm(long long v, Form form) {
  // Byte accepts signed or unsigned 8-bit values and Be16 signed or unsigned 16-bit ones; Be32
  // takes anything, since the value already comes from a 32-bit INT. For example, Delay_Hour 300
  // fails, while -1 passes and is stored as 0xFF.
  switch (form) {
    case Form::Byte:
      return v >= -128 && v <= 255;
    case Form::Be16:
      return v >= -32768 && v <= 65535;
    case Form::Be32:
      return true;
  }
  // Reached only for a value outside the enum.
  return false;
}

}  // namespace

// Repair: keeps the device's current NVRAM except for the cleared ranges and the fields set below.
BOOL FaxMfpScanner::SetRepairValueToNVRam(NvmInitRecord* record) {
  return InitializeNvramImage(record, 0);
}

// Fresh initialisation: starts from a zeroed image with the two 0xFF fills.
BOOL FaxMfpScanner::InitializeNVM(NvmInitRecord* record) {
  return InitializeNvramImage(record, 1);
}

// Both modes fill the image, then check the serial and every ini value, and write only after that;
// a failure before the writes leaves the device NVRAM as it was.
BOOL FaxMfpScanner::InitializeNvramImage(NvmInitRecord* record, int mode) {
  // The serial starts at record offset 4 and is lower-cased in place further down, so the caller's
  // record changes.
  char* serial = reinterpret_cast<char*>(record) + 4;
  // Offset 14 lies inside the serial, at serial[10], so these seven bytes are the serial's tail
  // from the 's' of "-s" ("sa1b2c3" for "dv61m5312-sa1b2c3"); every copy of it is made before
  // lower-casing and keeps the caller's case.
  const char* suffix = reinterpret_cast<const char*>(record) + 14;
  const WORD firstFax = mfp::ids::kDiscoveryTable[3].productIds[0];
  // In repair mode the device read replaces all of this starting content.
  BYTE image[kImageBytes] = {};
  std::memset(image + 512, 0xFF, 608 - 512);
  std::memset(image + 1792, 0xFF, 2044 - 1792);

  if (mode == 0) {
    // Searched before the serial is lower-cased or checked; FindPart upper-cases, so it finds the
    // same row as the later search.
    const PartRow* row = FindPart(serial);
    if (row == nullptr) return FALSE;
    if (!NvramRead(0, image, kImageBytes)) return FALSE;
    // Inclusive ranges, so {0, 15} clears 16 bytes; 384..407 is cleared before the suffix goes to
    // 384, and 1072..1278 covers the ini fields at 1204..1217, which are rewritten anyway.
    static const struct {
      int from, to;
    } kCleared[] = {{0, 15},    {34, 39},   {206, 247},   {256, 265},  {278, 283},
                    {287, 307}, {384, 407}, {1028, 1048}, {1072, 1278}};
    for (const auto& range : kCleared)
      std::memset(image + range.from, 0, range.to - range.from + 1);
    // productIndex 0 or 1 picks the first or second product id of discovery entry 3.
    platform::StoreBe16(image + 310, mfp::ids::kDiscoveryTable[3].productIds[row->productIndex]);
    std::memcpy(image + 384, suffix, 7);
  } else {
    // Init always writes the first id, whatever the part; the part's row still sets the four row
    // bytes and the model below.
    platform::StoreBe16(image + 310, firstFax);
    image[261] = 1;
    // A fixed seven-character value sits where repair puts the suffix; init puts the suffix at
    // 1028 instead.
    std::memcpy(image + 384, "9999999", 7);
    std::memcpy(image + 1028, suffix, 7);
    // Bytes 608..615, just past the 0xFF fill that ends at 607.
    std::memset(image + 608, 0xFF, 8);
  }
  // Eighteen 4-byte entries from 1720 to 1791, each little-endian 1 then 0, set in both modes.
  for (int i = 0; i < 18; ++i) {
    platform::StoreLe16(image + 1720 + 4 * i, 1);
    platform::StoreLe16(image + 1722 + 4 * i, 0);
  }
  image[71] = 15;
  // 1935 lies in the 0xFF fill, so init sets it back to 0; in repair it replaces the device's
  // value.
  image[1935] = 0;
  // Changes the caller's record, not the image.
  if (record->Tag == 40) record->Byte260 = 0;

  SYSTEMTIME now{};
  // Today's month, day and year are stored little-endian at 28, 30 and 32.
  GetLocalTime(&now);
  platform::StoreLe16(image + 28, now.wMonth);
  platform::StoreLe16(image + 30, now.wDay);
  platform::StoreLe16(image + 32, now.wYear);
  std::memcpy(image + 46, suffix, 7);

  // Stops at the first NUL or after 17 characters; anything past index 16 is left as it is.
  for (int i = 0; i < 17 && serial[i] != 0; ++i) {
    serial[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(serial[i])));
  }
  // Checked only after the image is filled; a failure returns before any write.
  if (!SerialMatchesFormat(serial)) {
    SetDwErrorCode(DEC_ILLEGAL_REQUEST);
    return FALSE;
  }
  const PartRow* row = FindPart(serial);
  // In init mode this is the only part check; in repair it finds the row already found above.
  if (row == nullptr) return FALSE;
  image[287] = row->b287;
  image[601] = row->b601;
  image[605] = row->b605;
  image[606] = row->b606;
  const std::size_t modelLength = std::strlen(row->model);
  // The model and maker are stored as length-prefixed strings back to back: for the 13-character
  // model the maker's length byte lands at 326 and its 21 characters at 327..347.
  image[312] = static_cast<BYTE>(modelLength);
  std::memcpy(image + 313, row->model, modelLength);
  const std::size_t makerAt = 313 + modelLength;
  image[makerAt] = static_cast<BYTE>(sizeof(kMaker) - 1);
  std::memcpy(image + makerAt + 1, kMaker, sizeof(kMaker) - 1);

  // Every value from the defaults ini must fit its field before anything is written.
  for (const IniKey& key : kKeys) {
    // GetPrivateProfileIntA returns UINT; the cast to INT turns a configured -11 back into -11 for
    // the range check, instead of 4294967285.
    const long long value =
        static_cast<INT>(GetPrivateProfileIntA(key.section, key.key, key.fallback, kDefaultsIni));
    // The error codes are set and nothing is written; keys already stored have touched only the
    // image.
    if (!FitsForm(value, key.form)) {
      SetByErrorCode(SEC_PARAMETER_LENGTH);
      SetDwErrorCode(DEC_ILLEGAL_REQUEST);
      return FALSE;
    }
    // Negative values wrap: -11 becomes 0xFFFFFFF5, so a Be32 field gets FF FF FF F5.
    const DWORD v = static_cast<DWORD>(value);
    BYTE* at = image + key.address;
    switch (key.form) {
      case Form::Byte:
        at[0] = static_cast<BYTE>(v);
        break;
      case Form::Be16:
        platform::StoreBe16(at, v);
        break;
      case Form::Be32:
        // High half first: DIALTONE_TIMEOUT 1000 (0x3E8) is written as 00 00 03 E8.
        platform::StoreBe16(at, v >> 16);
        platform::StoreBe16(at + 2, v);
        break;
    }
  }

  const BYTE zero = 0;
  // Byte 2044 is cleared before the body, and 2045 and 2047 after it; 2046 is never written. A
  // failed write returns FALSE and may leave the device partly written.
  if (!NvramWrite(2044, &zero, 1)) return FALSE;
  if (!NvramWrite(0, image, 2044)) return FALSE;
  if (!NvramWrite(2045, &zero, 1)) return FALSE;
  if (!NvramWrite(2047, &zero, 1)) return FALSE;

  // Reads back all 2048 bytes but compares only the first 1712; TRUE needs that prefix to match
  // byte for byte.
  BYTE seen[kImageBytes] = {};
  if (!ReadNVRamBlock(0, kImageBytes, seen)) return FALSE;
  return std::memcmp(seen, image, kVerifiedBytes) == 0 ? TRUE : FALSE;
}
