// The fax phone book's image and entries (see flash/phone_book.h).
#include "flash/phone_book.h"

#include <algorithm>
#include <cstring>

#include "win/base.h"

namespace flash {
namespace {

// The four-byte marker in front of each of the three blocks of an image. BlockRead checks for it,
// and MakeImage writes it.
constexpr char kTag[kBlockTag] = {'K', 'B', 'H', 'P'};
// Records are copied to and from images as raw bytes, so these struct sizes are the record sizes
// inside an image.
constexpr std::size_t kEntrySize = sizeof(PhoneBookEntry);
constexpr std::size_t kGroupSize = sizeof(PhoneBookGroup);

// Bytes of the character that starts with `b` in the ANSI code page.
std::size_t CharacterBytes(UINT codePage, BYTE b) {
  // The listed code pages have their own double-byte lead-byte ranges. UTF-8 lead bytes give 2 to
  // 4 according to their high bits. Every other code page is treated as one byte per character.
  switch (codePage) {
    case 932:
      return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC) ? 2 : 1;
    case 936:
    case 949:
    case 950:
      return b >= 0x81 && b <= 0xFE ? 2 : 1;
    case CP_UTF8:
      return b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    default:
      return 1;
  }
}

// Whether a tagged block of `bytes` bytes at `offset` lies wholly within what was read.
bool BlockRead(const BYTE* image, std::size_t length, std::size_t offset, std::size_t bytes) {
  // Fails without touching the bytes unless the tag and the whole block lie within length. Only
  // after that is the tag compared.
  return length >= offset + kBlockTag + bytes && std::memcmp(image + offset, kTag, kBlockTag) == 0;
}

// The text of a field as an .epf file stores it: up to its first NUL, bounded by the field.
std::string FileField(const BYTE* field, std::size_t length) {
  // A field with no NUL yields all length bytes.
  const std::size_t n = ::strnlen(reinterpret_cast<const char*>(field), length);
  return std::string(reinterpret_cast<const char*>(field), n);
}

std::string ReadField(const BYTE* field, std::size_t length, ImageForm form,
                      const CharacterTable& table) {
  // Device fields are decoded through the character table, and file fields are taken as raw bytes.
  // Both are then cut to whole ANSI characters that fit within the field length.
  std::string text = form == ImageForm::Device ? DecodeDeviceField(field, length, table)
                                               : FileField(field, length);
  return CutAnsiText(text, length);
}

void ReadEntry(const BYTE* record, ImageForm form, const CharacterTable& table,
               PhoneBookItem& item) {
  const auto* e = reinterpret_cast<const PhoneBookEntry*>(record);
  item.name = ReadField(e->name, kNameField, form, table);
  item.number = ReadField(e->number, kNumberField, form, table);
  item.code = e->code;
}

void Empty(PhoneBookItem& item) {
  item.name.clear();
  item.number.clear();
  // An item with code kCodeEmpty is an unused slot, and its text is cleared with it so no stale
  // name or number remains.
  item.code = kCodeEmpty;
}

// A speed dial read from a file is in use when the first 40 characters of its number are not
// all spaces or NUL.
bool NumberBlank(const std::string& number) {
  // Only the first kNumberField - 1 characters are examined, and an empty number counts as blank.
  const std::size_t n = std::min<std::size_t>(number.size(), kNumberField - 1);
  return std::all_of(number.begin(), number.begin() + static_cast<std::ptrdiff_t>(n),
                     [](char c) { return c == ' ' || c == '\0'; });
}

// Copies a zero-terminated text with its terminator over the start of a field.
void CopyOver(BYTE* field, std::size_t length, const std::string& text) {
  // Copies at most length - 1 bytes so the terminator always fits. The bytes after the terminator
  // keep the record's earlier content, such as the spaces left by ClearPhoneBookEntry.
  const std::size_t n = std::min(text.size(), length - 1);
  std::memcpy(field, text.data(), n);
  field[n] = 0;
}

void FillRecord(PhoneBookEntry& record, const PhoneBookItem& item, ImageForm form,
                const CharacterTable& table) {
  if (form == ImageForm::Device) {
    const std::vector<BYTE> name = MapTextToDeviceCodes(0, item.name, table);
    const std::vector<BYTE> number = MapTextToDeviceCodes(1, item.number, table);
    // The code vector is zero-padded, so building a string from it stops at the first zero. A
    // character that maps to 0 therefore ends the stored text.
    CopyOver(record.name, kNameField, reinterpret_cast<const char*>(name.data()));
    CopyOver(record.number, kNumberField, reinterpret_cast<const char*>(number.data()));
  } else {
    // Text in the file form is cut to whole ANSI characters, leaving one byte free for the
    // terminator.
    CopyOver(record.name, kNameField, CutAnsiText(item.name, kNameField - 1));
    CopyOver(record.number, kNumberField, CutAnsiText(item.number, kNumberField - 1));
  }
  // Only the low byte of the code is stored in the record.
  record.code = static_cast<BYTE>(item.code & 0xFF);
}

}  // namespace

void ClearPhoneBookEntry(PhoneBookEntry* entry) {
  if (entry == nullptr) return;
  // A cleared field is all spaces except a NUL in its last byte.
  std::memset(entry->name, ' ', kNameField - 1);
  entry->name[kNameField - 1] = 0;
  std::memset(entry->number, ' ', kNumberField - 1);
  entry->number[kNumberField - 1] = 0;
  entry->code = kCodeEmpty;
}

std::string CutAnsiText(const std::string& text, std::size_t maxBytes) {
  // The process's ANSI code page decides the character widths, so the same text can be cut
  // differently on systems with other code pages.
  const UINT codePage = GetACP();
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t step =
        std::min(CharacterBytes(codePage, static_cast<BYTE>(text[at])), text.size() - at);
    // Stops before any character that would cross maxBytes, so a multibyte character is never
    // split. With maxBytes 3 and two 2-byte characters, 2 bytes are kept.
    if (at + step > maxBytes) break;
    at += step;
  }
  return text.substr(0, at);
}

std::string DecodeDeviceField(const BYTE* field, std::size_t length, const CharacterTable& table) {
  std::string text;
  // Stops at the first NUL or at the end of the field. Spaces (0x20) pass straight through, and
  // codes the table cannot map are dropped.
  for (std::size_t i = 0; i < length && field[i] != 0; ++i) {
    if (field[i] == 0x20) {
      text += ' ';
    } else if (auto shown = table.FromDevice(field[i])) {
      text += *shown;
    }
  }
  return text;
}

std::vector<BYTE> MapTextToDeviceCodes(int isNumber, const std::string& text,
                                       const CharacterTable& table) {
  // The result always has the full field size, and at least its last byte is zero.
  const std::size_t field = isNumber ? kNumberField : kNameField;
  std::vector<BYTE> codes(field, 0);
  const std::size_t n = std::min(text.size(), field - 1);
  for (std::size_t i = 0; i < n; ++i) {
    WCHAR unit = 0;
    // Each byte is converted on its own, so the bytes of a multibyte character are mapped
    // separately. A failed conversion hands unit 0 to the table.
    if (MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, &text[i], 1, &unit, 1) != 1) unit = 0;
    codes[i] = table.ToDevice(unit);
  }
  return codes;
}

PhoneBook::PhoneBook() {
  // Clear resets both the raw records and the items, so a new book starts with every slot empty.
  Clear();
}

void PhoneBook::ClearBlock(DWORD address) {
  switch (address) {
    case kOneTouchAddress:
      for (auto& r : oneTouchRecords) ClearPhoneBookEntry(&r);
      break;
    case kSpeedDialAddress:
      for (auto& r : speedDialRecords) ClearPhoneBookEntry(&r);
      break;
    case kGroupAddress:
      // Members and end alike are filled byte by byte with kCodeEmpty.
      for (auto& g : groups) std::memset(&g, kCodeEmpty, sizeof g);
      break;
    default:
      break;
  }
}

void PhoneBook::Clear() {
  ClearBlock(kOneTouchAddress);
  ClearBlock(kSpeedDialAddress);
  ClearBlock(kGroupAddress);
  for (auto& item : oneTouch) Empty(item);
  for (auto& item : speedDial) Empty(item);
}

ImageReading PhoneBook::LoadImage(const BYTE* image, std::size_t length, ImageForm form,
                                  const CharacterTable& table) {
  // Clearing first means a block that is missing or cut short reads as empty rather than keeping
  // entries from an earlier load.
  Clear();
  ImageReading r;
  if (image == nullptr) return r;
  // complete only records whether the whole extent was read. Each block is still parsed if it fits
  // within a shorter read.
  r.complete = length >= kPhoneBookExtent;

  if (BlockRead(image, length, kOneTouchBlock, kOneTouchKeys * kEntrySize)) {
    r.oneTouch = true;
    for (int k = 0; k < kOneTouchKeys; ++k) {
      ReadEntry(image + kOneTouchBlock + kBlockTag + k * kEntrySize, form, table, oneTouch[k]);
      if (oneTouch[k].code == kCodeEmpty) Empty(oneTouch[k]);
    }
  }
  if (BlockRead(image, length, kSpeedDialBlock, kSpeedDials * kEntrySize)) {
    r.speedDial = true;
    for (int k = 0; k < kSpeedDials; ++k) {
      PhoneBookItem& item = speedDial[k];
      ReadEntry(image + kSpeedDialBlock + kBlockTag + k * kEntrySize, form, table, item);
      // Speed-dial codes in a file are not used. A slot counts as in use when its number is not
      // blank, and its code becomes its own index.
      if (form == ImageForm::File) item.code = NumberBlank(item.number) ? kCodeEmpty : k;
      if (item.code == kCodeEmpty) Empty(item);
    }
  }
  if (BlockRead(image, length, kGroupBlock, kGroups * kGroupSize)) {
    r.groups = true;
    for (int g = 0; g < kGroups; ++g) {
      const BYTE* slots = image + kGroupBlock + kBlockTag + g * kGroupSize;
      for (int s = 0; s < kGroupSlots; ++s) {
        // Member codes index the 112 entries; anything else is a free slot.
        groups[g].members[s] = slots[s] < kCodeGroupBase ? slots[s] : kCodeEmpty;
      }
      // end is forced to kCodeEmpty whatever the image holds in that byte.
      groups[g].end = kCodeEmpty;
    }
  }
  return r;
}

std::vector<BYTE> PhoneBook::MakeImage(ImageForm form, const CharacterTable& table) {
  // The records are rebuilt from the items on every call. Text bytes past each terminator keep
  // what the record held before.
  for (int i = 0; i < kSpeedDials; ++i) FillRecord(speedDialRecords[i], speedDial[i], form, table);
  for (int j = 0; j < kOneTouchKeys; ++j) FillRecord(oneTouchRecords[j], oneTouch[j], form, table);

  // The image is 0x8000 zero bytes, so everything outside the three blocks stays zero.
  std::vector<BYTE> image(0x8000, 0);
  for (std::size_t block : {kOneTouchBlock, kSpeedDialBlock, kGroupBlock}) {
    std::memcpy(image.data() + block, kTag, kBlockTag);
  }
  std::memcpy(image.data() + kOneTouchBlock + kBlockTag, oneTouchRecords.data(),
              sizeof oneTouchRecords);
  std::memcpy(image.data() + kSpeedDialBlock + kBlockTag, speedDialRecords.data(),
              sizeof speedDialRecords);
  for (int g = 0; g < kGroups; ++g) {
    PhoneBookGroup group = groups[g];
    // Only the copy written into the image gets the end marker, and the stored group is left
    // unchanged.
    group.end = kCodeEmpty;
    std::memcpy(image.data() + kGroupBlock + kBlockTag + g * kGroupSize, &group, kGroupSize);
  }
  return image;
}

}  // namespace flash
