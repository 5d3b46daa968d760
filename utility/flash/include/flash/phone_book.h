// The fax phone book: its device image, the in-memory entries the phone-book form shows, and
// the translation between them.
//
// PhoneBookImage (32768 bytes, device addresses 0xFE3F0000...):
//   0x0000 "KBHP", 12 PhoneBookEntry records (one-touch keys 1-12)
//   0x2000 "KBHP", 100 PhoneBookEntry records (speed dials 00-99)
//   0x4000 "KBHP", 6 PhoneBookGroup records (groups 1-6)
// A block without its tag is not read. Names and numbers travel as device codes through the
// character table; in an export file (.epf) they are stored as the utility's own texts.
//
// Reading an image (LoadImage) fills a PhoneBook from the bytes actually read; building one
// (MakeImage) copies the entries into the kept device records and lays them out. The texts of
// PhoneBookItem are in the ANSI code page, as the form holds them; a cut to a field's length
// never splits a double-byte character.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "flash/character_table.h"
#include "win/types.h"

namespace flash {

#pragma pack(push, 1)
struct PhoneBookEntry {
  BYTE name[21];    // at most 20 codes and a NUL
  BYTE number[41];  // at most 40 codes and a NUL
  BYTE code;
};
struct PhoneBookGroup {
  BYTE members[50];  // member codes, 255 free
  BYTE end;          // always written as 255
};
#pragma pack(pop)
MFP_ASSERT_SIZE(PhoneBookEntry, 63);
MFP_ASSERT_OFFSET(PhoneBookEntry, number, 21);
MFP_ASSERT_OFFSET(PhoneBookEntry, code, 62);
MFP_ASSERT_SIZE(PhoneBookGroup, 51);

inline constexpr int kOneTouchKeys = 12;
inline constexpr int kSpeedDials = 100;
inline constexpr int kGroups = 6;
inline constexpr int kGroupSlots = 50;
inline constexpr std::size_t kNameField = 21;
inline constexpr std::size_t kNumberField = 41;

inline constexpr std::size_t kOneTouchBlock = 0x0000;
inline constexpr std::size_t kSpeedDialBlock = 0x2000;
inline constexpr std::size_t kGroupBlock = 0x4000;
inline constexpr std::size_t kBlockTag = 4;  // "KBHP"
// End of the last record of the image: the group block's tag and six groups.
inline constexpr std::size_t kPhoneBookExtent = kGroupBlock + kBlockTag + kGroups * 51;
static_assert(kPhoneBookExtent == 0x4136);

inline constexpr DWORD kOneTouchAddress = 0xFE3F0000u;
inline constexpr DWORD kSpeedDialAddress = 0xFE3F2000u;
inline constexpr DWORD kGroupAddress = 0xFE3F4000u;

// Code values of an entry and of a group member.
inline constexpr int kCodeEmpty = 255;
inline constexpr int kCodeOneTouchBase = 100;  // 100 + key index: an ordinary one-touch entry
inline constexpr int kCodeGroupBase = 112;     // 112 + k: one-touch key k dials group k + 1

struct PhoneBookItem {
  std::string name;
  std::string number;
  int code = kCodeEmpty;
};

// Where an image comes from or goes to: the device (device codes) or an .epf file (texts).
enum class ImageForm { Device, File };

// What LoadImage found.
struct ImageReading {
  bool oneTouch = false;   // the one-touch block was tagged and read
  bool speedDial = false;  // the speed-dial block was tagged and read
  bool groups = false;     // the group block was tagged and read
  bool complete = false;   // the bytes read cover the whole phone book
};

class PhoneBook {
 public:
  PhoneBook();

  std::array<PhoneBookItem, kOneTouchKeys> oneTouch;
  std::array<PhoneBookItem, kSpeedDials> speedDial;
  std::array<PhoneBookGroup, kGroups> groups;
  // The device records the upload fills from the items; blanked by Clear.
  std::array<PhoneBookEntry, kOneTouchKeys> oneTouchRecords;
  std::array<PhoneBookEntry, kSpeedDials> speedDialRecords;

  // Blanks the records and groups and empties every item (code 255).
  void Clear();
  // ClearPhoneBookBlock: blanks the block at a device address; other addresses change nothing.
  void ClearBlock(DWORD address);

  // Clears, then reads the tagged blocks of `image` that lie wholly within its `length` bytes.
  ImageReading LoadImage(const BYTE* image, std::size_t length, ImageForm form,
                         const CharacterTable& table);
  // Fills the device records from the items and lays out a 32768-byte image.
  std::vector<BYTE> MakeImage(ImageForm form, const CharacterTable& table);
};

// A blank record: name of 20 spaces, number of 40 spaces (each NUL-terminated), code 255.
void ClearPhoneBookEntry(PhoneBookEntry* entry);

// Decodes a device field: the table's texts of its codes up to the first NUL; code 0x20 is a
// space whatever the table says; a code without an entry adds nothing.
std::string DecodeDeviceField(const BYTE* field, std::size_t length, const CharacterTable& table);
// MapTextToDeviceCodes: the zero-terminated device codes of a text, in a field of 21 bytes for a
// name (isNumber 0) or 41 for a number (at most 20 or 40 codes); each byte of the text is
// taken alone through the ANSI code page to one UTF-16 unit and looked up.
std::vector<BYTE> MapTextToDeviceCodes(int isNumber, const std::string& text,
                                       const CharacterTable& table);
// The first at most `maxBytes` bytes of an ANSI text, shortened by one byte where the cut would
// fall inside a double-byte character of the ANSI code page.
std::string CutAnsiText(const std::string& text, std::size_t maxBytes);

}  // namespace flash
