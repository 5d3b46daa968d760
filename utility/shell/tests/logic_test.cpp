// The shell's plain functions: the LCD list record and its checksum, report decoding, the
// message texts, the registry pairs and the scanner key's fallback file.
#include <filesystem>
#include <fstream>

#include "app_list_record.h"
#include "button_report.h"
#include "logo_form.h"
#include "platform/system.h"
#include "polling_thread.h"
#include "shell_fixture.h"
#include "twain_key.h"
#include "ui_texts.h"
#include "win/profile.h"
#include "text_ids.h"

namespace {

using namespace mervo;
using mervo_test::SetMachineText;

class LogicTest : public mervo_test::ShellTest {
 protected:
  // ASSERT_TRUE here only leaves this helper on a failed write, so a caller keeps running after a
  // failed write unless the fixture checks for fatal failures; the write goes to the program ini
  // that BuildLcdAppList and the other tests read back.
  void Ini(const char* section, const char* key, const char* value) {
    ASSERT_TRUE(WritePrivateProfileStringA(section, key, value, ProgramIniPath().c_str()));
  }
  // Skips the 8-byte record header and returns count entries of the given size. For count 3 and
  // size 8 that is bytes 8 to 31.
  std::string Entries(const LcdListRecord& r, std::size_t size) {
    return std::string(r.bytes.begin() + 8,
                       r.bytes.begin() + 8 + static_cast<long>(r.count * size));
  }
};

// The check strings fix the table values. A null pointer or a zero length both leave the initial
// 0xFFFF untouched, and a single zero byte yields 0x0000.
TEST(AppListCrc, CheckValuesAndEdges) {
  const std::uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(AppListCrc16(digits, 9), 0x593C);
  const std::uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(AppListCrc16(abc, 3), 0x9738);
  const std::uint8_t zero = 0;
  EXPECT_EQ(AppListCrc16(&zero, 1), 0x0000);
  EXPECT_EQ(AppListCrc16(nullptr, 4), 0xFFFF);
  EXPECT_EQ(AppListCrc16(digits, 0), 0xFFFF);
  // The high table's entry 15 is the device's 0x4600: a byte whose high nibble reaches it
  // differs from the published CRC-16/ARC.
  const std::uint8_t f0 = 0xF0;
  EXPECT_EQ(AppListCrc16(&f0, 1), 0x4600 ^ 0x0000);
  // SwapBytes32 reverses all four bytes; it is not a swap within each 16-bit half.
  EXPECT_EQ(SwapBytes32(0x11223344u), 0x44332211u);
}

TEST_F(LogicTest, RecordFollowsTheListAndTheDeviceLimits) {
  Ini("0", "FName", "To File|0");
  Ini("1", "FName", "Email|1");
  Ini("2", "FName", "Paint|2");
  // limits is {most entries the device takes, bytes per entry}. Each name keeps only its text
  // before '|' and is padded with blanks up to 8 bytes, then with zeros for larger entry sizes.
  // Longer names are cut, as "To Fil" shows at size 6.
  struct Case {
    const char* name;
    bool document;
    LcdLimits limits;
    std::uint32_t count;
    std::string entries;
  } cases[] = {
      {"document first", true, {10, 8}, 4, "ScrivaneTo File Email   Paint   "},
      {"no document", false, {10, 8}, 3, "To File Email   Paint   "},
      {"device takes two", true, {2, 8}, 2, "ScrivaneTo File "},
      {"entry size 6", false, {10, 6}, 3, "To FilEmail Paint "},
      {"entry size 10",
       false,
       {10, 10},
       3,
       std::string("To File \0\0Email   \0\0Paint   \0\0", 30)},
      {"limits unknown", false, {0, 0}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // ApNumber 4 brings in section 3, the document entry. That entry goes first in the list, ahead
    // of sections 0 to 2.
    Ini("ApInfo", "ApNumber", c.document ? "4" : "3");
    // A null value deletes the key, so the "no document" cases leave no stale Scrivane entry from
    // an earlier pass.
    Ini("3", "FName", c.document ? "Scrivane|3" : nullptr);
    // 0x1234 is passed as the previous checksum, and it must come back in header bytes 2 and 3.
    const LcdListRecord r = BuildLcdAppList(ProgramIniPath(), c.limits, 0x1234);
    ASSERT_EQ(r.count, c.count);
    ASSERT_EQ(r.bytes.size(), 8 + c.count * c.limits.entrySize);
    EXPECT_EQ(Entries(r, c.limits.entrySize), c.entries);
    // Header: the previous checksum, then the count, big-endian.
    EXPECT_EQ(r.bytes[2], 0x12);
    EXPECT_EQ(r.bytes[3], 0x34);
    // Only the low byte of the big-endian count is checked; every count here is below 256.
    EXPECT_EQ(r.bytes[7], c.count);
  }
  // Limits still 0: the checksum is that of the four zero bytes of the count.
  LcdListRecord empty = BuildLcdAppList(ProgramIniPath(), {0, 0}, 0);
  // With no entries the record holds only its header. Its checksum covers the four count bytes,
  // all zero.
  EXPECT_EQ(RecordChecksum(empty), AppListCrc16(std::vector<std::uint8_t>(4, 0).data(), 4));
}

TEST_F(LogicTest, MissingAndOddIniValues) {
  // No ApNumber: 3 entries with their defaults; a negative number is none, one above 16 is 16.
  LcdListRecord r = BuildLcdAppList(ProgramIniPath(), {10, 8}, 0);
  EXPECT_EQ(Entries(r, 8), "Image   Email   Paint   ");
  Ini("ApInfo", "ApNumber", "-1");
  r = BuildLcdAppList(ProgramIniPath(), {5, 8}, 0);
  EXPECT_EQ(r.count, 0u);
  // 40 is clamped to 16. Entries 3 to 15 have no section and no default, so they come out as
  // blanks.
  Ini("ApInfo", "ApNumber", "40");
  r = BuildLcdAppList(ProgramIniPath(), {20, 8}, 0);
  EXPECT_EQ(r.count, 16u);
  EXPECT_EQ(Entries(r, 8).substr(24), std::string(13 * 8, ' '));  // entries 3 to 15: blanks
  Ini("3", "FName", "scrivane|3");                                // the test is exact
  // "scrivane" in lower case fails the exact compare, so no document entry is reported.
  EXPECT_FALSE(DocumentAppPresent(ProgramIniPath()));
}

TEST_F(LogicTest, EntryNeverSplitsADoubleByteCharacter) {
  // Under code page 936 LcdEntry steps by whole double-byte characters. The third character would
  // not fit in 5 bytes, so a blank fills the last byte.
  ASSERT_TRUE(platform::SetAnsiCodePage(936));
  // Four GBK characters (8 bytes); an entry of 5 bytes takes two of them and a blank.
  const std::string name = "\xC9\xA8\xC3\xE8\xCE\xC4\xBC\xFE|0";
  const auto five = LcdEntry(name, 5);
  EXPECT_EQ(std::string(five.begin(), five.end()), "\xC9\xA8\xC3\xE8 ");
  const auto eight = LcdEntry(name, 8);
  EXPECT_EQ(std::string(eight.begin(), eight.end()), "\xC9\xA8\xC3\xE8\xCE\xC4\xBC\xFE");
  ASSERT_TRUE(platform::SetAnsiCodePage(1252));
  // The same 5-byte entry under 1252 keeps the first five bytes as they are.
  const auto cut = LcdEntry(name, 5);  // single-byte code page: bytes are characters
  EXPECT_EQ(std::string(cut.begin(), cut.end()), "\xC9\xA8\xC3\xE8\xCE");
}

// The first byte's flags give the actions: 0x02 sends the checksum, 0x10 the list (0x14 too, so
// the list wins over cancel), 0x20 the fax pages, and 0x04 with any upper nibble from 3 to F
// cancels. In the second byte, 0x2n scans to line n and 0x10 shows the configuration.
TEST(ButtonReport, ReportsBecomeActions) {
  struct Case {
    std::uint8_t b1, b2;
    ReportAction action;
    int choice;
  } cases[] = {
      {0x01, 0x00, ReportAction::None, 0},
      {0x04, 0x00, ReportAction::CancelJob, 0},
      {0x34, 0x00, ReportAction::CancelJob, 0},  // kinds 3 to 15 are panel events
      {0xF4, 0x00, ReportAction::CancelJob, 0},
      {0x00, 0x2A, ReportAction::ScanToChosenLine, 10},
      {0x00, 0x21, ReportAction::ScanToChosenLine, 1},
      {0x00, 0x10, ReportAction::ShowConfiguration, 0},
      {0x00, 0x30, ReportAction::None, 0},
      {0x02, 0x00, ReportAction::SendChecksum, 0},
      {0x10, 0x00, ReportAction::SendList, 0},
      {0x14, 0x00, ReportAction::SendList, 0},
      {0x20, 0x00, ReportAction::TakeFaxPages, 0},
  };
  for (const Case& c : cases) {
    const DeviceButtonReport r = DecodeReport(c.b1, c.b2);
    EXPECT_EQ(ActionOf(r), c.action) << int(c.b1) << " " << int(c.b2);
    // choice is compared only for scan cases, since the other actions carry none.
    if (c.action == ReportAction::ScanToChosenLine) {
      EXPECT_EQ(r.choice, c.choice);
    }
  }
  const int withDocument[] = {3, 0, 1, 2, 4, 10};
  const int without[] = {0, 1, 2, 3, 4, 10};
  const int lines[] = {0, 1, 2, 3, 4, 10};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(ChosenLineToEntry(lines[i], true), withDocument[i]);
    EXPECT_EQ(ChosenLineToEntry(lines[i], false), without[i]);
  }
}

TEST_F(LogicTest, DeviceMessageTexts) {
  const std::string dsloc = scratch_ + "/ds.ini";
  // The DSLOC file picks English as its language section. Only code 183 has a text there.
  std::ofstream(dsloc) << "[LANGUAGE]\nLANGUAGE=English\n[English]\nErr183=Paper jam\n";
  SetMachineText("DSLOC", dsloc);
  struct Case {
    int code;
    int text;
    bool isCode;
    MessageKind kind;
    std::string box;
    UINT style;
  } cases[] = {
      {129, 0, true, MessageKind::Error, LoadUiString(text::kScannerNotStarted), kStyleError},
      {123, 0, true, MessageKind::Error, "Error code:123 " + LoadUiString(text::kScannerNotStarted),
       kStyleError},
      {150, 0, true, MessageKind::Warning, "Error code:150 The driver is busy.", kStyleWarning},
      {159, 0, true, MessageKind::Information, "Cancelled by the user.", kStyleInformation},
      {162, 0, true, MessageKind::Error, "The scanner is busy.", kStyleError},
      {183, 0, true, MessageKind::Error, "Error code:183 Paper jam", kStyleError},
      {184, 0, true, MessageKind::Error, "Error code:184 ", kStyleError},
      {0, text::kFinishTheEmailFirst, false, MessageKind::Warning,
       "Please finish the e-mail first.", kStyleWarning},
  };
  for (const Case& c : cases) {
    const MessageBoxText box =
        ComposeDeviceMessage(static_cast<DeviceCode>(c.code), TextId{c.text}, c.isCode, c.kind);
    EXPECT_EQ(box.text, c.box) << c.code;
    EXPECT_EQ(box.style, c.style);
    EXPECT_EQ(box.caption, "Mervo");
    EXPECT_TRUE(box.shown);
  }
  // Kind 3 is outside the three shown kinds, and the box is then marked not shown.
  EXPECT_FALSE(
      ComposeDeviceMessage(DeviceCode{0}, TextId{text::kFinishTheEmailFirst}, false, MessageKind{3})
          .shown);
  EXPECT_EQ(LoadUiString(0), "");  // number 0 reads key "0", which rc.ini lacks
}

// The data source's texts shipped beside rc.ini give every device code the engine can answer
// a text of its own, behind the code prefix.
TEST_F(LogicTest, ShippedDataSourceTextsNameEveryDeviceCode) {
  // The shipped data-source file replaces the scratch DSLOC file, so every code below resolves
  // against it.
  SetMachineText("DSLOC", MERVO_DATASOURCE_INI);
  EXPECT_EQ(ComposeDeviceMessage(DeviceCode{105}, TextId{0}, true, MessageKind::Information).text,
            "Error code:105 There is no paper in the document feeder, or the scanner is not "
            "ready. Load the pages into the feeder and try again.");
  // Every byte code of the engine but 0 (no error, never shown).
  const int codes[] = {103, 104, 105, 108, 109, 114, 115, 116, 117, 118, 119, 120, 121, 123,
                       127, 129, 130, 150, 151, 152, 154, 157, 159, 162, 163, 164, 166, 167,
                       174, 178, 179, 184, 187, 188, 189, 190, 191, 192, 193, 250, 255};
  for (int code : codes) {
    const std::string text =
        ComposeDeviceMessage(static_cast<DeviceCode>(code), TextId{0}, true, MessageKind::Error)
            .text;
    const std::string prefix = "Error code:" + std::to_string(code) + " ";
    // rfind with position 0 tests only for the prefix at the start. The code's own text is what
    // remains after it.
    const std::string message = text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : text;
    // More than 10 characters rules out a bare prefix or an empty text for any listed code.
    EXPECT_GT(message.size(), 10u) << code << ": '" << text << "'";
  }
}

TEST_F(LogicTest, TextsOfACodePage936File) {
  // rc.ini is replaced by a copy saved in code page 936. The expected string is its text converted
  // to UTF-8.
  std::filesystem::copy_file(MERVO_RC_936, program_ + "/rc.ini",
                             std::filesystem::copy_options::overwrite_existing);
  ASSERT_TRUE(platform::SetAnsiCodePage(936));
  EXPECT_EQ(LoadUiString(text::kExit), "\xE7\xA6\xBB\xE5\xBC\x80");  // UTF-8 of the GBK text
  // The prefix word comes from rc.ini too, so under this file the message is built from its texts
  // around ":150 ".
  EXPECT_EQ(ComposeDeviceMessage(DeviceCode{150}, TextId{0}, true, MessageKind::Error).text,
            LoadUiString(text::kErrorCode) + ":150 " + LoadUiString(text::kDriverBusy));
  ASSERT_TRUE(platform::SetAnsiCodePage(1252));
}

TEST(RegistryPairs, TableOfPairs) {
  struct Case {
    // The six values are three VID and PID pairs in order. The result is the index of the first
    // matching pair, or -1 when none matches.
    std::array<std::string, 6> values;
    std::uint16_t vid, pid;
    int pair;
  } cases[] = {
      {{"04f9", "0201", "", "", "", ""}, 0x04f9, 0x0201, 0},
      {{"", "", "04f9", "0401", "", ""}, 0x04f9, 0x0401, 1},  // pair 0 compares 0,0
      {{"04f9", "", "", "", "", ""}, 0x04f9, 0x0000, 0},      // PID empty: 0
      {{"04f9", "", "", "", "", "0300"}, 0x04f9, 0x0300, 2},  // VID2 keeps 04f9
      {{"04f9", "zz", "", "", "", ""}, 0x04f9, 0x0000, 1},    // no hex: pair 0 matches nothing
      {{"", "", "", "", "", ""}, 0x0000, 0x0000, 0},
      {{"04f9", "0201", "", "", "", ""}, 0x04f9, 0x0202, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchRegistryPair(c.values, c.vid, c.pid), c.pair) << c.values[0] << c.values[1];
  }
}

TEST_F(LogicTest, FallbackFileOnlyWithoutSavePath) {
  // An account that may write the key: no fallback.
  {
    TwainKey key;
    // A return of 1 means the value went to the machine key and no fallback file was used.
    EXPECT_EQ(key.WriteTwainValue("TESTNTFS", "OK", 2, true), 1);
    EXPECT_EQ(key.FTwainFallback, 0);
  }
  // With the machine key read-only and no SAVEPATH stored, the value goes to the twain32.ini
  // fallback file. That file also gets SAVEPATH set to c:\temp\.
  platform::SetMachineHiveReadOnly(true);
  const std::string file = platform::HostPath("c:\\temp\\twain32.ini");
  {
    TwainKey key;
    EXPECT_EQ(key.WriteTwainValue("TESTNTFS", "OK", 2, true), 0);
    EXPECT_EQ(key.FTwainIniPath, kTwainIniPath);
    char value[16];
    GetPrivateProfileStringA("TWAIN", "SAVEPATH", "", value, sizeof value, file.c_str());
    EXPECT_STREQ(value, "c:\\temp\\");
    GetPrivateProfileStringA("TWAIN", "TESTNTFS", "", value, sizeof value, file.c_str());
    EXPECT_STREQ(value, "OK");
  }
  // Removing the file and setting SAVEPATH in the machine key checks the other branch. With a save
  // path already known, no fallback file is created and FTwainIniPath stays empty.
  std::filesystem::remove(file);
  platform::SetMachineHiveReadOnly(false);
  SetMachineText("SAVEPATH", "c:\\scans\\");
  platform::SetMachineHiveReadOnly(true);
  {
    TwainKey key;
    EXPECT_EQ(key.WriteTwainValue("TESTNTFS", "OK", 2, true), 0);
    EXPECT_TRUE(key.FTwainIniPath.empty());
    EXPECT_FALSE(std::filesystem::exists(file));
  }
}

TEST_F(LogicTest, DllPathComesFromTheMachineKeyAndIsNeverCut) {
  char path[200];
  // Nothing is stored yet, so the read fails.
  EXPECT_FALSE(ReadMachineTwainText("DLLPATH", path, sizeof path));
  SetMachineText("DLLPATH", std::string(199, 'a'));
  // 199 characters plus the terminator fill the 200-byte buffer exactly.
  EXPECT_TRUE(ReadMachineTwainText("DLLPATH", path, sizeof path));
  EXPECT_EQ(std::string(path), std::string(199, 'a'));
  SetMachineText("DLLPATH", std::string(200, 'a'));
  // One character more does not fit. The read fails and leaves an empty string instead of a cut
  // path.
  EXPECT_FALSE(ReadMachineTwainText("DLLPATH", path, sizeof path));
  EXPECT_STREQ(path, "");
  // The fallback file never names the engine: a DLLPATH there is not read.
  platform::SetMachineHiveReadOnly(true);
  TwainKey key;
  // The value lands in the fallback file, but ReadMachineTwainText reads only the machine key and
  // still finds nothing.
  key.WriteTwainValue("DLLPATH", "/tmp/evil.so", 13, true);
  EXPECT_FALSE(ReadMachineTwainText("DLLPATH", path, sizeof path));
}

}  // namespace

namespace {

// The program ini's folder replaced by a link to a folder outside the root: nothing is read
// or written there and its mode stays as it was.
TEST_F(LogicTest, ProgramIniNeverFollowsALinkOutOfTheRoot) {
  namespace fs = std::filesystem;
  const std::string outside = scratch_ + "/outside";
  fs::create_directories(outside);
  // The outside folder's mode is 0755. It is recorded so the test can later confirm nothing
  // changed it.
  fs::permissions(outside, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  fs::remove_all(platform::RootPath("mervo"));
  fs::create_symlink(outside, platform::RootPath("") + "/mervo");
  // With the folder replaced by a link leaving the root, ProgramIniPath gives an empty path. The
  // write then fails, and reads return their default of 7.
  EXPECT_EQ(ProgramIniPath(), "");
  EXPECT_FALSE(WritePrivateProfileStringA("ApInfo", "ApNumber", "3", ProgramIniPath().c_str()));
  EXPECT_EQ(ProgramIniInt("ApInfo", "ApNumber", 7), 7);
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_EQ(fs::status(outside).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                fs::perms::others_read | fs::perms::others_exec);
  // Back to a folder of its own: private, and the ini is written in it.
  fs::remove(platform::RootPath("") + "/mervo");
  // Once the link is removed, the path is given again. After the write the folder's mode is
  // owner-only (0700).
  ASSERT_EQ(ProgramIniPath(), platform::RootPath("mervo/Mervo.INI"));
  EXPECT_TRUE(WritePrivateProfileStringA("ApInfo", "ApNumber", "3", ProgramIniPath().c_str()));
  EXPECT_EQ(fs::status(platform::RootPath("mervo")).permissions() & fs::perms::all,
            fs::perms::owner_all);
}

}  // namespace
