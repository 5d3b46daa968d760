// The phone-book image: field decoding and encoding through the character table, the image
// layout, and the .epf export and import with the files they refuse.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "flash/fpex_package.h"
#include "flash/phone_book.h"
#include "flash/phone_book_transfer.h"
#include "flash_test_support.h"
#include "platform/system.h"
#include "win/base.h"
#include "testsupport/size_limit.h"

namespace {

using flash::CharacterTable;
using flash::PhoneBook;
using flash_test::ReadFile;
using flash_test::WriteFile;

// Keys are two-digit hex device codes and values the text each decodes to; 0x20 maps to '_' so a
// test can show decoding ignores that entry.
CharacterTable Abc() {
  CharacterTable t;
  t.Set("41", "A");
  t.Set("42", "B");
  t.Set("43", "C");
  t.Set("20", "_");
  return t;
}

TEST(PhoneBookFields, DecodingStopsAtTheFirstNulAndKeepsSpaces) {
  struct Case {
    std::vector<BYTE> field;
    std::string text;
  } cases[] = {
      {{'A', 'B', 'C'}, "ABC"},
      {{'A', 'B', 'C', 0, 'A', 'B'}, "ABC"},
      {{'A', 0x20, 'C'}, "A C"},  // 0x20 is a space whatever the table says
      {{'A', 0x7F, 'C'}, "AC"},   // a code without an entry adds nothing
      {{0, 'A'}, ""},
  };
  // Each field is padded with NULs to the 21 bytes a name field takes: 20 characters plus a
  // terminator.
  for (const Case& c : cases) {
    std::vector<BYTE> field = c.field;
    field.resize(21, 0);
    EXPECT_EQ(flash::DecodeDeviceField(field.data(), 21, Abc()), c.text);
  }
  // Twenty bytes of "ABC" and spaces, then the terminator: trailing spaces survive decoding as
  // "ABC" plus 17 spaces.
  std::vector<BYTE> padded = {'A', 'B', 'C'};
  padded.resize(20, 0x20);
  padded.push_back(0);
  EXPECT_EQ(flash::DecodeDeviceField(padded.data(), 21, Abc()), "ABC" + std::string(17, ' '));
}

TEST(PhoneBookFields, EncodingThroughTheTable) {
  // Encoding looks up the four-digit hex of the character's code and reads the entry's value as a
  // decimal device code.
  CharacterTable t;
  t.Set("0041", "65");
  t.Set("0042", "0");      // the value 0 is a missing character
  t.Set("0043", "0x1C3");  // only the decimal part counts: 0 -> '?'
  t.Set("0044", "324");    // low 8 bits: 0x44
  std::vector<BYTE> want(21, 0);
  want[0] = 0x41;
  EXPECT_EQ(flash::MapTextToDeviceCodes(0, "A", t), want);
  want[0] = '?';
  // A character with no entry becomes '?'.
  EXPECT_EQ(flash::MapTextToDeviceCodes(0, "Z", t), want);
  EXPECT_EQ(flash::MapTextToDeviceCodes(0, "B", t), want);
  EXPECT_EQ(flash::MapTextToDeviceCodes(0, "C", t), want);
  want[0] = 0x44;
  EXPECT_EQ(flash::MapTextToDeviceCodes(0, "D", t), want);

  // Field 0 is a name of 21 bytes, so 25 characters are cut to 20 codes followed by the NUL at
  // index 20.
  const auto name = flash::MapTextToDeviceCodes(0, std::string(25, 'A'), t);
  ASSERT_EQ(name.size(), 21u);
  EXPECT_EQ(name[19], 0x41);
  EXPECT_EQ(name[20], 0) << "20 codes and the terminator";
  // Field 1 is a number of 41 bytes, so 45 characters keep 40 codes and the NUL at index 40.
  const auto number = flash::MapTextToDeviceCodes(1, std::string(45, 'A'), t);
  ASSERT_EQ(number.size(), 41u);
  EXPECT_EQ(number[39], 0x41);
  EXPECT_EQ(number[40], 0);
}

TEST(PhoneBookFields, CutsNeverSplitADoubleByteCharacter) {
  // Code page 936 is double-byte; the limit counts bytes, and a cut lands only on a character
  // boundary.
  ASSERT_TRUE(platform::SetAnsiCodePage(936));
  const std::string kana = "\xC4\xE3";  // one double-byte character
  // "A" plus two 2-byte characters is 5 bytes; a limit of 4 keeps "A" and one character (3 bytes),
  // since the second would end at byte 5.
  EXPECT_EQ(flash::CutAnsiText("A" + kana + kana, 4), "A" + kana);
  EXPECT_EQ(flash::CutAnsiText("A" + kana + kana, 5), "A" + kana + kana);
  // The 2-byte character would take bytes 20 and 21, past the limit of 20, so only the 19 'x'
  // remain.
  EXPECT_EQ(flash::CutAnsiText(std::string(19, 'x') + kana, 20), std::string(19, 'x'));
  ASSERT_TRUE(platform::SetAnsiCodePage(65001));
  // Under UTF-8 the euro sign takes 3 bytes, ending at byte 5, so a limit of 4 keeps "ab".
  EXPECT_EQ(flash::CutAnsiText("ab\xE2\x82\xAC", 4), "ab");
  ASSERT_TRUE(platform::SetAnsiCodePage(1252));
  // Code page 1252 is single-byte, so the cut falls exactly at byte 20 and keeps the lone 0xC4.
  EXPECT_EQ(flash::CutAnsiText(std::string(19, 'x') + "\xC4\xE3", 20),
            std::string(19, 'x') + "\xC4");
}

TEST(PhoneBookImage, LayoutTagsRecordsAndGroups) {
  PhoneBook book;
  book.oneTouch[0] = {"Front", "123", 100};
  book.speedDial[7] = {"Dan", "555-0107", 7};
  book.groups[1].members[0] = 7;
  // The device image is 0x8000 bytes: one-touch, speed-dial and group blocks at 0x0000, 0x2000 and
  // 0x4000, each opened by the tag "KBHP".
  const auto image = book.MakeImage(flash::ImageForm::Device, Abc());
  ASSERT_EQ(image.size(), 0x8000u);
  for (std::size_t block : {0x0000u, 0x2000u, 0x4000u}) {
    EXPECT_EQ(std::string(image.begin() + block, image.begin() + block + 4), "KBHP");
  }
  // One-touch 1: codes of the table ('?' for what it lacks), NUL, the blank record's spaces.
  const BYTE* key1 = &image[4];
  // Records are 63 bytes from offset 4 of their block; "Front" has no letter in Abc, so five '?'
  // and the NUL fill the name's first 6 bytes.
  EXPECT_EQ(std::string(key1, key1 + 6), std::string("?????\0", 6));
  EXPECT_EQ(key1[6], ' ') << "bytes behind the terminator keep the blank record";
  EXPECT_EQ(key1[20], 0);
  // Byte 62 of a record holds its code.
  EXPECT_EQ(key1[62], 100);
  // Speed dial 7 starts at 0x2004 + 63 * 7.
  const BYTE* sd7 = &image[0x2004 + 63 * 7];
  EXPECT_EQ(sd7[62], 7);
  EXPECT_EQ(image[0x2004 + 63 * 8 + 62], 255) << "an unused speed dial stays blank";
  // Groups are 51-byte records from 0x4004 with member codes first.
  for (int g = 0; g < 6; ++g) EXPECT_EQ(image[0x4004 + 51 * g + 50], 255) << "byte 50";
  EXPECT_EQ(image[0x4004 + 51], 7);
  // 0x4004 + 6 * 51 = 0x4136, the first byte past the sixth group.
  EXPECT_EQ(image[0x4136], 0) << "nothing behind the last group";

  // Read back: the table's texts; a group key keeps its code.
  PhoneBook back;
  // Both texts are empty, yet its code 113 must still come back after the round trip.
  book.oneTouch[1] = {"", "", 113};
  const auto again = book.MakeImage(flash::ImageForm::Device, Abc());
  const auto r = back.LoadImage(again.data(), again.size(), flash::ImageForm::Device, Abc());
  EXPECT_TRUE(r.oneTouch && r.speedDial && r.groups && r.complete);
  EXPECT_EQ(back.oneTouch[1].code, 113);
  EXPECT_EQ(back.speedDial[7].code, 7);
  EXPECT_EQ(back.groups[1].members[0], 7);
}

TEST(PhoneBookImage, UntaggedBlocksGroupSlotsAndShortImages) {
  PhoneBook book;
  book.oneTouch[0] = {"AB", "1", 100};
  book.speedDial[3] = {"C", "2", 3};
  book.groups[0].members[0] = 3;
  auto image = book.MakeImage(flash::ImageForm::Device, Abc());
  // Slots holding 112 to 254 are read as free: member codes index the 112 entries.
  image[0x4004 + 1] = 112;
  image[0x4004 + 2] = 150;
  image[0x4004 + 3] = 254;
  image[0x4004 + 4] = 111;
  PhoneBook back;
  auto r = back.LoadImage(image.data(), image.size(), flash::ImageForm::Device, Abc());
  EXPECT_EQ(back.groups[0].members[0], 3);
  EXPECT_EQ(back.groups[0].members[1], 255);
  EXPECT_EQ(back.groups[0].members[2], 255);
  EXPECT_EQ(back.groups[0].members[3], 255);
  EXPECT_EQ(back.groups[0].members[4], 111);

  // A speed-dial block without its tag is left; the rest is read.
  image[0x2000] = 'X';
  r = back.LoadImage(image.data(), image.size(), flash::ImageForm::Device, Abc());
  EXPECT_TRUE(r.oneTouch);
  EXPECT_FALSE(r.speedDial);
  EXPECT_TRUE(r.groups);
  // The list is cleared rather than kept from the previous load: entry 3 had code 3 and now reads
  // 255.
  EXPECT_EQ(back.speedDial[3].code, 255);
  EXPECT_EQ(back.oneTouch[0].code, 100);

  // 4096 bytes hold the one-touch block only; nothing past them is read.
  std::vector<BYTE> shortImage(image.begin(), image.begin() + 4096);
  r = back.LoadImage(shortImage.data(), shortImage.size(), flash::ImageForm::Device, Abc());
  EXPECT_TRUE(r.oneTouch);
  EXPECT_FALSE(r.speedDial || r.groups || r.complete);
}

class EpfFileTest : public flash_test::ScratchTest {};

TEST_F(EpfFileTest, ExportFileNames) {
  // ".epf" is appended unless the name already ends in lowercase ".epf"; the check is
  // case-sensitive, so ".EPF" gets a second extension.
  EXPECT_EQ(flash::EpfFileName("/x/book.epf"), "/x/book.epf");
  EXPECT_EQ(flash::EpfFileName("/x/book"), "/x/book.epf");
  EXPECT_EQ(flash::EpfFileName("/x/book.EPF"), "/x/book.EPF.epf");
}

TEST_F(EpfFileTest, ExportThenImportGivesTheBookBack) {
  const auto table = AsciiTable();
  PhoneBook book;
  book.oneTouch[0] = {"Front desk", "0312345678", 100};
  book.oneTouch[2] = {"", "", 114};
  book.speedDial[7] = {"Dan Diaz", "555-0107", 7};
  book.speedDial[9] = {"No number", "   ", 9};
  book.speedDial[10] = {std::string(25, 'L'), std::string(45, '9'), 10};
  book.groups[2].members[4] = 7;
  const std::string path = scratch_ + "/book.epf";
  ASSERT_EQ(flash::ExportPhoneBook(path, table, book), 0);
  const auto bytes = ReadFile(path);
  // 120 header bytes plus the 0x8000 image.
  ASSERT_EQ(bytes.size(), 32888u);
  EXPECT_TRUE(flash::CheckPhoneBookPackage(bytes.data(), bytes.size()));
  // Byte 124 is offset 4 of the image behind the 120-byte header, where the first one-touch
  // record's name starts.
  EXPECT_EQ(std::string(bytes.begin() + 124, bytes.begin() + 134), "Front desk")
      << "a file stores the texts, not device codes";

  // The import needs a fax device for its write size; a device that answers 0x1F.
  flash::FlashEngineCalls engine;
  // Only the device's answer is faked, and the write size the import reports comes from Area2Size.
  engine.ReadFlashRAMInfo = [](FlashRamInfo* info) -> BOOL {
    info->Flags = 0x1F;
    info->Area1Size = 0x8000;
    info->Area2Size = 0x40000;
    return TRUE;
  };
  PhoneBook back;
  const auto r = flash::DownloadPhoneBook(engine, table, back, &path);
  EXPECT_EQ(r.message, 0);
  EXPECT_TRUE(r.uploadAllowed);
  EXPECT_EQ(r.writeSize, 0x40000u);
  EXPECT_EQ(back.oneTouch[0].name, "Front desk");
  EXPECT_EQ(back.oneTouch[0].number, "0312345678");
  EXPECT_EQ(back.oneTouch[2].code, 114);
  EXPECT_EQ(back.speedDial[7].name, "Dan Diaz");
  EXPECT_EQ(back.speedDial[7].number, "555-0107");
  EXPECT_EQ(back.speedDial[9].code, 255) << "a blank number comes back empty";
  EXPECT_EQ(back.speedDial[9].name, "");
  // The 25 and 45 characters were cut to 20 and 40 on export.
  EXPECT_EQ(back.speedDial[10].name, std::string(20, 'L'));
  EXPECT_EQ(back.speedDial[10].number, std::string(40, '9'));
  EXPECT_EQ(back.groups[2].members[4], 7);
}

TEST_F(EpfFileTest, RefusedFilesChangeNothing) {
  const auto table = AsciiTable();
  PhoneBook book;
  book.speedDial[1] = {"Keep", "1", 1};
  const std::string good = scratch_ + "/good.epf";
  ASSERT_EQ(flash::ExportPhoneBook(good, table, book), 0);
  const auto bytes = ReadFile(good);

  auto variant = [&](const std::string& name, std::vector<unsigned char> b) {
    WriteFile(scratch_ + "/" + name, b);
    return scratch_ + "/" + name;
  };
  // Each variant breaks one property: the length (truncated, header only, too long), the magic,
  // the payload name, or it is empty, missing or a folder.
  std::vector<unsigned char> wrongMagic = bytes;
  wrongMagic[1] = 'Q';
  std::vector<unsigned char> longer = bytes;
  longer.resize(40000, 0);
  std::vector<unsigned char> otherPayload = bytes;
  std::memcpy(&otherPayload[76], "WATER_MARK", 11);
  const std::vector<std::string> files = {
      variant("truncated.epf", std::vector<unsigned char>(bytes.begin(), bytes.begin() + 20000)),
      variant("header-only.epf", std::vector<unsigned char>(bytes.begin(), bytes.begin() + 120)),
      variant("long.epf", longer),
      variant("magic.epf", wrongMagic),
      variant("payload.epf", otherPayload),
      variant("empty.epf", {}),
      scratch_ + "/missing.epf",
      scratch_,  // a folder
  };
  int calls = 0;
  // The lambda captures nothing, so it counts its calls through a static pointer to the local
  // count.
  static int* counter = nullptr;
  counter = &calls;
  flash::FlashEngineCalls engine;
  engine.ReadFlashRAMInfo = [](FlashRamInfo* info) -> BOOL {
    ++*counter;
    info->Flags = 0x1F;
    return TRUE;
  };
  PhoneBook shown;
  // Stands for lists already on show; every refused download must leave it untouched.
  shown.speedDial[4] = {"Shown", "4", 4};
  for (const std::string& f : files) {
    const auto r = flash::DownloadPhoneBook(engine, table, shown, &f);
    EXPECT_EQ(r.message, flash::kTextDownloadFailed) << f;
    EXPECT_FALSE(r.uploadAllowed);
    EXPECT_EQ(shown.speedDial[4].name, "Shown") << f << ": the lists stay as they were";
  }
  EXPECT_EQ(calls, 0) << "a refused file is refused before anything else";
}

// An export over a file replaces it whole, exactly as a new export is written, and leaves no
// temporary; one that fails (a file-size limit, a folder without write permission, a folder in
// the way) leaves the old file as it was and its reason as the last error.
TEST_F(EpfFileTest, ExportReplacesWholeOrKeepsTheOldFile) {
  const auto table = AsciiTable();
  PhoneBook book;
  book.speedDial[1] = {"Old", "1", 1};
  const std::string dir = scratch_ + "/locked";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  const std::string path = dir + "/book.epf";
  // The old file is longer than an export, so matching fresh.epf byte for byte shows none of its
  // tail remains.
  WriteFile(path, std::vector<unsigned char>(40000, 'x'));  // longer than an export
  ASSERT_EQ(flash::ExportPhoneBook(path, table, book), 0);
  ASSERT_EQ(flash::ExportPhoneBook(dir + "/fresh.epf", table, book), 0);
  const auto old = ReadFile(path);
  EXPECT_EQ(old.size(), 32888u);
  EXPECT_EQ(old, ReadFile(dir + "/fresh.epf"));
  // Removed so that book.epf is the folder's only entry, as the final count expects.
  std::filesystem::remove(dir + "/fresh.epf");
  book.speedDial[1] = {"New", "2", 1};

  // The helper's result is 0 only when the export under a 4096-byte size limit fails with
  // ERROR_FILE_TOO_LARGE; 3 and 4 tell the other outcomes apart.
  EXPECT_EQ(RunUnderFileSizeLimit(4096,
                                  [&] {
                                    // Cleared first so that a stale error cannot pass the check.
                                    SetLastError(ERROR_SUCCESS);
                                    if (flash::ExportPhoneBook(path, table, book) !=
                                        flash::kTextUploadFailed)
                                      return 3;
                                    return GetLastError() == ERROR_FILE_TOO_LARGE ? 0 : 4;
                                  }),
            0)
      << "3: written, 4: another reason";
  // The failed export leaves the previous file byte for byte.
  EXPECT_EQ(ReadFile(path), old);

  // Mode 0500 takes write permission off the folder, so no new entry can be created in it.
  ASSERT_EQ(::chmod(dir.c_str(), 0500), 0);
  SetLastError(ERROR_SUCCESS);
  // The message and the error are both taken before the mode is restored, which is done at once so
  // later steps and TearDown can write and delete in the folder.
  const int message = flash::ExportPhoneBook(path, table, book);
  const DWORD reason = GetLastError();
  ::chmod(dir.c_str(), 0700);
  // Root ignores the folder's permissions, so these checks hold only for other users.
  if (::geteuid() != 0) {
    EXPECT_EQ(message, flash::kTextUploadFailed);
    EXPECT_EQ(reason, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(ReadFile(path), old);
  }
  // A target that is a folder cannot be replaced either; the folder stays.
  EXPECT_EQ(flash::ExportPhoneBook(dir, table, book), flash::kTextUploadFailed);
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  // rfind('.', 0) returns 0 only for a name starting with '.', the form a leftover temporary is
  // checked for here.
  for (const std::string& folder : {dir, scratch_})
    for (const auto& e : std::filesystem::directory_iterator(folder))
      EXPECT_NE(e.path().filename().string().rfind('.', 0), 0u)
          << "a temporary stays: " << e.path();
  // Only book.epf is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

}  // namespace
