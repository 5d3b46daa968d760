#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "testsupport/alarm.h"
#include "testsupport/fresh_root.h"
#include "testsupport/fuse_disk.h"
#include "testsupport/skipped_part.h"
#include "testsupport/small_disk.h"
#include "platform/clock.h"
#include "platform/profile.h"
#include "platform/root.h"
#include "platform/system.h"
#include "platform/writer_temp.h"
#include "win/base.h"
#include "win/profile.h"

namespace fs = std::filesystem;

namespace {

class ProfileTest : public FreshRoot {
 protected:
  void TearDown() override {
    platform::SetAnsiCodePage(1252);
    FreshRoot::TearDown();
  }
  std::string Host(const std::string& windows) { return platform::HostPath(windows); }
  void Put(const std::string& windows, const std::string& text) {
    fs::create_directories(fs::path(Host(windows)).parent_path());
    std::ofstream(Host(windows), std::ios::binary) << text;
  }
  std::string Get(const std::string& windows) {
    std::ifstream in(Host(windows), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string Value(const char* section, const char* key, const char* def = "DEF",
                    const char* file = "C:\\temp\\t.ini") {
    char buffer[256];
    DWORD n = GetPrivateProfileStringA(section, key, def, buffer, sizeof buffer, file);
    EXPECT_EQ(n, std::strlen(buffer));
    return buffer;
  }
  // A double-null list as its strings.
  static std::vector<std::string> Split(const char* buffer, DWORD n) {
    std::vector<std::string> out;
    for (DWORD i = 0; i < n;) {
      std::string s(buffer + i);
      out.push_back(s);
      i += static_cast<DWORD>(s.size()) + 1;
    }
    return out;
  }
};

const char kSample[] =
    "; leading comment\r\n"
    "orphan=before any section\r\n"
    "[General]\r\n"
    "Name=Alpha\r\n"
    "  Spaced Key  =   padded value   \r\n"
    "Quoted=\"  kept spaces  \"\r\n"
    "Single='x'\r\n"
    "Mismatched=\"x'\r\n"
    "Doubled=\"\"inner\"\"\r\n"
    "Inline=value ; not a comment\r\n"
    "; Commented=yes\r\n"
    "   ;Indented=comment\r\n"
    "Empty=\r\n"
    "NoEquals\r\n"
    "Dup=first\r\n"
    "dup=second\r\n"
    "Eq=a=b\r\n"
    "\r\n"
    "[ Spaced Section ]\r\n"
    "k=v\r\n"
    "[general]\r\n"
    "Later=ignored\r\n";

TEST_F(ProfileTest, ReadsValuesAsWindowsDoes) {
  Put("C:\\temp\\t.ini", kSample);
  struct Case {
    const char* section;
    const char* key;
    const char* def;
    std::string expected;
  };
  const Case cases[] = {
      {"General", "Name", "DEF", "Alpha"},
      {"GENERAL", "name", "DEF", "Alpha"},  // case-insensitive
      {"General", "spaced key", "DEF", "padded value"},
      {"General", "Quoted", "DEF", "  kept spaces  "},
      {"General", "Single", "DEF", "x"},
      {"General", "Mismatched", "DEF", "\"x'"},
      {"General", "Doubled", "DEF", "\"inner\""},
      {"General", "Inline", "DEF", "value ; not a comment"},
      {"General", "; Commented", "DEF", "DEF"},
      {"General", "Commented", "DEF", "DEF"},
      {"General", "Indented", "DEF", "DEF"},
      {"General", "Empty", "DEF", ""},
      {"General", "NoEquals", "DEF", ""},
      {"General", "Dup", "DEF", "first"},
      {"General", "Eq", "DEF", "a=b"},
      {"General", "Later", "DEF", "DEF"},  // a repeated header is not read
      {"Spaced Section", "K", "DEF", "v"},
      {"General", "orphan", "DEF", "DEF"},
      {"General", "Missing", "dflt  \t", "dflt"},  // trailing blanks of the default go
      {"General", "Missing", nullptr, ""},
      {"Nope", "Name", "DEF", "DEF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(Value(c.section, c.key, c.def), c.expected);
  }
  // Missing file: the default, and the last error says so.
  SetLastError(0);
  EXPECT_EQ(Value("General", "Name", "d", "C:\\temp\\none.ini"), "d");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(ProfileTest, ReadsIntegers) {
  Put("C:\\temp\\n.ini",
      "[N]\nplain=42\nneg=-5\nlead=12abc\nword=abc\nempty=\nquoted=\"17\"\nplus=+3\n"
      "wrap=4294967297\nspace=  8\n");
  struct Case {
    const char* key;
    INT def;
    UINT expected;
  };
  const Case cases[] = {
      {"plain", 7, 42u}, {"neg", 7, static_cast<UINT>(-5)},
      {"lead", 7, 12u},  {"word", 7, 0u},
      {"empty", 7, 7u},  {"quoted", 7, 17u},
      {"plus", 7, 3u},   {"wrap", 7, 1u},
      {"space", 7, 8u},  {"missing", -9, static_cast<UINT>(-9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(GetPrivateProfileIntA("N", c.key, c.def, "C:\\temp\\n.ini"), c.expected);
  }
  EXPECT_EQ(GetPrivateProfileIntW(u"n", u"NEG", 0, u"C:\\temp\\n.ini"), static_cast<UINT>(-5));
  EXPECT_EQ(GetPrivateProfileIntA("N", "plain", 3, "C:\\temp\\absent.ini"), 3u);
}

TEST_F(ProfileTest, ListsKeysSectionsAndSectionLines) {
  Put("C:\\temp\\t.ini", kSample);
  char buffer[512];
  DWORD n =
      GetPrivateProfileStringA("general", nullptr, "DEF", buffer, sizeof buffer, "C:\\temp\\t.ini");
  EXPECT_EQ(Split(buffer, n), (std::vector<std::string>{"Name", "Spaced Key", "Quoted", "Single",
                                                        "Mismatched", "Doubled", "Inline", "Empty",
                                                        "NoEquals", "Dup", "dup", "Eq"}));
  EXPECT_EQ(buffer[n], '\0');

  n = GetPrivateProfileStringA(nullptr, "ignored", "DEF", buffer, sizeof buffer, "C:\\temp\\t.ini");
  EXPECT_EQ(Split(buffer, n), (std::vector<std::string>{"General", "Spaced Section"}));
  n = GetPrivateProfileSectionNamesA(buffer, sizeof buffer, "C:\\temp\\t.ini");
  EXPECT_EQ(Split(buffer, n), (std::vector<std::string>{"General", "Spaced Section"}));

  n = GetPrivateProfileSectionA("SPACED SECTION", buffer, sizeof buffer, "C:\\temp\\t.ini");
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(std::string(buffer, 5), std::string("k=v\0\0", 5));
  n = GetPrivateProfileSectionA("General", buffer, sizeof buffer, "C:\\temp\\t.ini");
  std::vector<std::string> lines = Split(buffer, n);
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[1], "Spaced Key=padded value");
  EXPECT_EQ(lines[2], "Quoted=\"  kept spaces  \"");  // raw, quotes kept
  EXPECT_EQ(lines[8], "NoEquals");

  // Missing section or file: an empty list.
  buffer[0] = buffer[1] = 'x';
  EXPECT_EQ(
      GetPrivateProfileStringA("Nope", nullptr, "DEF", buffer, sizeof buffer, "C:\\temp\\t.ini"),
      0u);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[1], '\0');
  EXPECT_EQ(GetPrivateProfileSectionNamesA(buffer, sizeof buffer, "C:\\temp\\none.ini"), 0u);

  WCHAR wide[128];
  n = GetPrivateProfileSectionNamesW(wide, 128, u"C:\\temp\\t.ini");
  EXPECT_EQ(std::u16string(wide, n), std::u16string(u"General\0Spaced Section\0", 23));
  n = GetPrivateProfileSectionW(u"spaced section", wide, 128, u"C:\\temp\\t.ini");
  EXPECT_EQ(std::u16string(wide, n + 1), std::u16string(u"k=v\0\0", 5));
}

TEST_F(ProfileTest, ShortBuffersCutAsWindowsDoes) {
  Put("C:\\temp\\s.ini", "[S]\nkey=abcdef\nk2=x\n[T]\n");
  struct Case {
    const char* section;
    const char* key;
    DWORD size;
    DWORD result;
    std::string contents;  // the first `size` characters of the buffer
  };
  const Case cases[] = {
      {"S", "key", 7, 6, std::string("abcdef\0", 7)},  // fits exactly
      {"S", "key", 4, 3, std::string("abc\0", 4)},     // value cut: size - 1
      {"S", "key", 1, 0, std::string("\0", 1)},
      {"S", nullptr, 9, 7, std::string("key\0k2\0\0", 8) + 'x'},  // fits, one spare
      {"S", nullptr, 7, 5, std::string("key\0k\0\0", 7)},         // list cut: size - 2
      {"S", nullptr, 4, 2, std::string("ke\0\0", 4)},
      {"S", nullptr, 2, 0, std::string("\0\0", 2)},
      {nullptr, nullptr, 5, 4, std::string("S\0T\0\0", 5)},  // names fit exactly
      {nullptr, nullptr, 4, 2, std::string("S\0\0\0", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section ? c.section : "null") + "/" + (c.key ? c.key : "null") +
                 " size " + std::to_string(c.size));
    char buffer[32];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(GetPrivateProfileStringA(c.section, c.key, "", buffer, c.size, "C:\\temp\\s.ini"),
              c.result);
    EXPECT_EQ(std::string(buffer, c.size), c.contents);
    EXPECT_EQ(buffer[c.size], 'x');  // nothing written past the buffer
  }
  char buffer[8];
  EXPECT_EQ(GetPrivateProfileSectionA("S", buffer, 8, "C:\\temp\\s.ini"), 6u);
  EXPECT_EQ(std::string(buffer, 8), std::string("key=ab\0\0", 8));
  EXPECT_EQ(GetPrivateProfileSectionNamesA(buffer, 3, "C:\\temp\\s.ini"), 1u);
  EXPECT_EQ(std::string(buffer, 3), std::string("S\0\0", 3));
  WCHAR wide[4];
  EXPECT_EQ(GetPrivateProfileStringW(u"S", u"key", u"", wide, 4, u"C:\\temp\\s.ini"), 3u);
  EXPECT_EQ(std::u16string(wide), u"abc");
  EXPECT_EQ(GetPrivateProfileStringA("S", "key", "", buffer, 0, "C:\\temp\\s.ini"), 0u);
}

TEST_F(ProfileTest, WritesKeepUnknownLinesAndLayout) {
  const std::string file = "C:\\temp\\w.ini";
  Put(file,
      "; header comment\n"
      "[One]\n"
      "a=1\n"
      "; about b\n"
      "B = 2\n"
      "\n"
      "; trailing comment of One\n"
      "[Two]\n"
      "x=9\n");
  EXPECT_TRUE(WritePrivateProfileStringA("one", "b", "two", file.c_str()));       // update in place
  EXPECT_TRUE(WritePrivateProfileStringA("ONE", "c", "3", file.c_str()));         // after last key
  EXPECT_TRUE(WritePrivateProfileStringA("Three", "y", "new", file.c_str()));     // new section
  EXPECT_TRUE(WritePrivateProfileStringA("Two", "X", nullptr, file.c_str()));     // delete key
  EXPECT_TRUE(WritePrivateProfileStringA("Two", "gone", nullptr, file.c_str()));  // no-op
  EXPECT_EQ(Get(file),
            "; header comment\n"
            "[One]\n"
            "a=1\n"
            "; about b\n"
            "B=two\n"
            "c=3\n"
            "\n"
            "; trailing comment of One\n"
            "[Two]\n"
            "\n"
            "[Three]\n"
            "y=new\n");
  EXPECT_TRUE(WritePrivateProfileStringA("one", nullptr, nullptr, file.c_str()));  // section
  EXPECT_EQ(Get(file),
            "; header comment\n"
            "[Two]\n"
            "\n"
            "[Three]\n"
            "y=new\n");
  EXPECT_EQ(Value("Three", "Y", "", file.c_str()), "new");
  // Only the ini and its lock file are in the folder: no temporary file left.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(Host("C:\\temp")))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".w.ini.lock", "w.ini"}));
}

TEST_F(ProfileTest, CreatesFilesAndReportsErrors) {
  fs::create_directories(Host("C:\\temp"));
  EXPECT_TRUE(
      WritePrivateProfileStringA("TWAIN", "SAVEPATH", "c:\\temp\\", "c:\\temp\\twain32.ini"));
  EXPECT_TRUE(WritePrivateProfileStringA("TWAIN", "TESTNTFS", "OK", "C:\\TEMP\\TWAIN32.INI"));
  EXPECT_EQ(Get("c:\\temp\\twain32.ini"), "[TWAIN]\r\nSAVEPATH=c:\\temp\\\r\nTESTNTFS=OK\r\n");
  struct stat st;
  ASSERT_EQ(::stat(Host("c:\\temp\\twain32.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Deleting in a missing file creates nothing.
  EXPECT_TRUE(WritePrivateProfileStringA("S", "k", nullptr, "C:\\temp\\absent.ini"));
  EXPECT_TRUE(WritePrivateProfileStringA("S", nullptr, nullptr, "C:\\temp\\absent.ini"));
  EXPECT_FALSE(fs::exists(Host("C:\\temp\\absent.ini")));

  struct Bad {
    const char* section;
    const char* key;
    const char* value;
    const char* file;
    DWORD error;
  };
  const Bad bad[] = {
      {"S", "k", "v", "C:\\nofolder\\x.ini", ERROR_PATH_NOT_FOUND},
      {nullptr, "k", "v", "C:\\temp\\x.ini", ERROR_INVALID_PARAMETER},
      {"S", "k", "v\r\n[Injected]\r\nevil=1", "C:\\temp\\x.ini", ERROR_INVALID_PARAMETER},
      {"S\n", "k", "v", "C:\\temp\\x.ini", ERROR_INVALID_PARAMETER},
      {"S", "k\nk2", "v", "C:\\temp\\x.ini", ERROR_INVALID_PARAMETER},
      // Names that would read back as another line.
      {"S", "[Debug]", "v", "C:\\temp\\x.ini", ERROR_INVALID_PARAMETER},
      {"S", "a=b", "v", "C:\\temp\\x.ini", ERROR_INVALID_PARAMETER},
      {"S", " ;k", "v", "C:\\temp\\x.ini", ERROR_INVALID_PARAMETER},
      {"S", "k]", nullptr, "C:\\temp\\x.ini", ERROR_INVALID_PARAMETER},
      {"Sec]tion", "k", "v", "C:\\temp\\x.ini", ERROR_INVALID_PARAMETER},
      {"[S", "k", "v", "C:\\temp\\x.ini", ERROR_INVALID_PARAMETER},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.file);
    SetLastError(0);
    EXPECT_FALSE(WritePrivateProfileStringA(b.section, b.key, b.value, b.file));
    EXPECT_EQ(GetLastError(), b.error);
  }
  EXPECT_FALSE(fs::exists(Host("C:\\temp\\x.ini")));

  // A kept file keeps its permission bits.
  ::chmod(Host("c:\\temp\\twain32.ini").c_str(), 0640);
  EXPECT_TRUE(WritePrivateProfileStringA("TWAIN", "TESTNTFS", "NO", "c:\\temp\\twain32.ini"));
  ASSERT_EQ(::stat(Host("c:\\temp\\twain32.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A settings file on a USB stick (exFAT, FAT through FUSE: no hard links, no modes, no folder
// that can be made private) is written and read back, and no writer's temporary or folder is
// left beside it.
TEST_F(ProfileTest, SettingsOnAStickAreSavedAndLeaveNothingBehind) {
  OnEachStick(Host("C:\\stick"), [&](const FuseDisk& disk) {
    for (int round = 0; round < 3; ++round) {
      const std::string value = "round " + std::to_string(round);
      EXPECT_TRUE(WritePrivateProfileStringA("Scan", "Folder", value.c_str(), "C:\\stick\\s.ini"))
          << GetLastError();
      EXPECT_EQ(Value("Scan", "Folder", "DEF", "C:\\stick\\s.ini"), value);
    }
    EXPECT_EQ(Get("C:\\stick\\s.ini"), "[Scan]\r\nFolder=round 2\r\n");

    // A program's settings changed on a copy of its own (RewriteProfile), as at each start of
    // the utility: made from nothing, then grown, then cut shorter. The copy grows write by
    // write, which FAT through FUSE takes only from plain writes (it refuses to size a file to
    // its size or larger).
    using Writes = std::vector<std::pair<const char*, const char*>>;
    const auto rewrite = [&](bool fresh, const Writes& writes) {
      return platform::RewriteProfile(
          Host("C:\\stick\\m.ini"), fresh, [&](const std::string& copy) {
            for (const auto& [key, value] : writes)
              if (!WritePrivateProfileStringA("Main", key, value, copy.c_str())) return false;
            return true;
          });
    };
    EXPECT_TRUE(rewrite(true, {{"Left", "10"}, {"Top", "20"}})) << GetLastError();
    EXPECT_EQ(Get("C:\\stick\\m.ini"), "[Main]\r\nLeft=10\r\nTop=20\r\n");
    EXPECT_TRUE(rewrite(false, {{"Folder", "a folder of some length"}})) << GetLastError();
    EXPECT_TRUE(rewrite(false, {{"Folder", "short"}, {"Top", nullptr}})) << GetLastError();
    EXPECT_EQ(Get("C:\\stick\\m.ini"), "[Main]\r\nLeft=10\r\nFolder=short\r\n");

    // Nothing is left but the files and their shared lock files.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(disk.Folder()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".m.ini.lock", ".s.ini.lock", "m.ini", "s.ini"}));
  });
}

TEST_F(ProfileTest, RefusesFilesItCannotReadWhole) {
  fs::create_directories(Host("C:\\temp"));
  char buffer[64];
  // A FIFO in place of the file: refused at once, not waited on for a writer.
  ASSERT_EQ(::mkfifo(Host("C:\\temp\\fifo.ini").c_str(), 0600), 0);
  AlarmAfter(20, "an ini file that is a FIFO");  // a reader stuck in open ends the test program
  EXPECT_EQ(Value("S", "k", "DEF", "C:\\temp\\fifo.ini"), "DEF");
  EXPECT_EQ(GetPrivateProfileSectionNamesA(buffer, sizeof buffer, "C:\\temp\\fifo.ini"), 0u);
  EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "v", "C:\\temp\\fifo.ini"));
  CancelAlarm();
  struct stat st;
  ASSERT_EQ(::lstat(Host("C:\\temp\\fifo.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  // A file over the size cap reads as missing and is never replaced by a write.
  std::string big = "[S]\r\nk=old\r\n" + std::string(17u << 20, 'x');
  Put("C:\\temp\\big.ini", big);
  EXPECT_EQ(Value("S", "k", "DEF", "C:\\temp\\big.ini"), "DEF");
  EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "new", "C:\\temp\\big.ini"));
  EXPECT_EQ(fs::file_size(Host("C:\\temp\\big.ini")), big.size());
}

TEST_F(ProfileTest, LongFileNamesAndManySections) {
  fs::create_directories(Host("C:\\temp"));
  // The longest names a folder takes: the temporary file and the lock still fit.
  for (std::size_t length : {248u, 255u}) {
    std::string name = "C:\\temp\\" + std::string(length - 4, 'n') + ".ini";
    SCOPED_TRACE(length);
    EXPECT_TRUE(WritePrivateProfileStringA("S", "k", "v", name.c_str()));
    EXPECT_TRUE(WritePrivateProfileStringA("S", "k2", "w", name.c_str()));
    EXPECT_EQ(Value("s", "K2", "DEF", name.c_str()), "w");
  }

  // Section names are listed once each, case-insensitively, in file order.
  std::string text;
  const int kSections = 100000;
  for (int i = 0; i < kSections; ++i) text += "[Sec" + std::to_string(i) + "]\r\nk=1\r\n";
  text += "[SEC7]\r\n[sec99999]\r\n";
  Put("C:\\temp\\many.ini", text);
  std::vector<char> names(4u << 20);
  DWORD n = GetPrivateProfileSectionNamesA(names.data(), static_cast<DWORD>(names.size()),
                                           "C:\\temp\\many.ini");
  std::vector<std::string> listed = Split(names.data(), n);
  ASSERT_EQ(listed.size(), static_cast<std::size_t>(kSections));
  EXPECT_EQ(listed.front(), "Sec0");
  EXPECT_EQ(listed.back(), "Sec99999");
}

TEST_F(ProfileTest, FoldersLinkedOutOfTheRootAreRefused) {
  // The temp folder replaced by a link to a folder outside the root.
  const std::string outside = scratch_ + "/outside";
  fs::create_directories(outside);
  const std::string temp = Host(platform::TempDirectory());
  fs::remove_all(temp);
  fs::create_directory_symlink(outside, temp);
  const std::string ini = platform::TempDirectory() + "\\RQ77Mx.ini";
  EXPECT_EQ(Host(ini), "");
  SetLastError(0);
  EXPECT_FALSE(WritePrivateProfileStringA("Debug", "Level", "1", ini.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(Value("Debug", "Level", "DEF", ini.c_str()), "DEF");
  HANDLE h = CreateFileA(ini.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(fs::is_empty(outside));

  // A link that stays inside the root is followed.
  fs::remove(temp);
  fs::create_directories(root_ + "/c/elsewhere");
  fs::create_directory_symlink(root_ + "/c/elsewhere", temp);
  EXPECT_TRUE(WritePrivateProfileStringA("Debug", "Level", "1", ini.c_str()));
  EXPECT_TRUE(fs::exists(root_ + "/c/elsewhere/RQ77Mx.ini"));
}

TEST_F(ProfileTest, BareNamesLiveInWindowsDirectory) {
  EXPECT_TRUE(WritePrivateProfileStringA("CALI_INFO", "CheckFirmVersion", "0", "Bare.ini"));
  EXPECT_TRUE(fs::exists(root_ + "/c/Windows/Bare.ini"));
  EXPECT_EQ(GetPrivateProfileIntA("cali_info", "checkfirmversion", 1, "C:\\Windows\\bare.ini"), 0u);

  EXPECT_TRUE(WriteProfileStringA("CALI_INFO", "CheckFirmVersion", "0"));
  EXPECT_TRUE(fs::exists(root_ + "/c/Windows/win.ini"));
  EXPECT_EQ(GetProfileIntA("CALI_INFO", "CheckFirmVersion", 1), 0u);
  EXPECT_EQ(GetProfileIntA("CALI_INFO", "Other", 1), 1u);
  char buffer[16];
  EXPECT_EQ(GetProfileStringA("cali_info", "CHECKFIRMVERSION", "", buffer, sizeof buffer), 1u);
  EXPECT_STREQ(buffer, "0");
}

TEST_F(ProfileTest, EncodingFollowsTheCall) {
  fs::create_directories(Host("C:\\temp"));
  // W calls: UTF-8 in the file, non-ASCII names case-insensitive.
  EXPECT_TRUE(
      WritePrivateProfileStringW(u"Caf\u00E9", u"Cl\u00E9", u"\u4E2D\u6587", u"C:\\temp\\u.ini"));
  EXPECT_EQ(Get("C:\\temp\\u.ini"), "[Caf\xC3\xA9]\r\nCl\xC3\xA9=\xE4\xB8\xAD\xE6\x96\x87\r\n");
  WCHAR wide[16];
  EXPECT_EQ(GetPrivateProfileStringW(u"CAF\u00C9", u"CL\u00C9", u"", wide, 16, u"C:\\temp\\u.ini"),
            2u);
  EXPECT_EQ(std::u16string(wide), u"\u4E2D\u6587");

  // A calls: the ANSI code page.
  EXPECT_TRUE(WritePrivateProfileStringA("Caf\xE9", "k", "\xC9t\xE9", "C:\\temp\\a.ini"));
  EXPECT_EQ(Get("C:\\temp\\a.ini"), "[Caf\xE9]\r\nk=\xC9t\xE9\r\n");
  EXPECT_EQ(Value("CAF\xC9", "K", "", "C:\\temp\\a.ini"), "\xC9t\xE9");
  ASSERT_TRUE(platform::SetAnsiCodePage(936));
  EXPECT_TRUE(WritePrivateProfileStringA("\xD6\xD0", "k", "\xCE\xC4", "C:\\temp\\g.ini"));
  EXPECT_EQ(Get("C:\\temp\\g.ini"), "[\xD6\xD0]\r\nk=\xCE\xC4\r\n");
  EXPECT_EQ(Value("\xD6\xD0", "K", "", "C:\\temp\\g.ini"), "\xCE\xC4");
  ASSERT_TRUE(platform::SetAnsiCodePage(1252));

  // A host path given to an A call is the host file of that UTF-8 name (a root whose folder
  // names lie outside ASCII); its values stay in the ANSI code page.
  for (const std::string folder : {"ren\xC3\xA9"
                                   "e",
                                   "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD"}) {
    const std::string host = platform::Root() + "/" + folder + "/h.ini";
    fs::create_directories(fs::path(host).parent_path());
    EXPECT_TRUE(WritePrivateProfileStringA("s", "k", "\xE9t\xE9", host.c_str()));
    std::ifstream in(host, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "[s]\r\nk=\xE9t\xE9\r\n") << folder;
    EXPECT_EQ(Value("s", "k", "", host.c_str()), "\xE9t\xE9");
  }
}

// Two processes write many distinct keys into one file at the same time while
// this one reads it: no reader sees a half-written file, no key is lost.
TEST_F(ProfileTest, ConcurrentWritersInTwoProcessesLoseNothing) {
  const char* file = "C:\\Users\\Public\\Documents\\shared.ini";
  const int kKeys = 150;
  std::vector<pid_t> children;
  for (int writer = 0; writer < 2; ++writer) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = true;
      for (int i = 0; i < kKeys; ++i) {
        std::string key = "w" + std::to_string(writer) + "_" + std::to_string(i);
        std::string section = i % 2 ? "Odd" : "Even";
        ok = WritePrivateProfileStringA(section.c_str(), key.c_str(), std::to_string(i).c_str(),
                                        file) &&
             ok;
      }
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  // Keys only ever get added, so the count a reader sees never drops.
  std::size_t lastCount = 0;
  bool running = true;
  std::vector<char> buffer(1 << 16);
  while (running) {
    std::size_t count = 0;
    for (const char* section : {"Even", "Odd"}) {
      DWORD n = GetPrivateProfileSectionA(section, buffer.data(), static_cast<DWORD>(buffer.size()),
                                          file);
      count += Split(buffer.data(), n).size();
    }
    EXPECT_GE(count, lastCount);
    lastCount = count;
    int status = 0;
    running = false;
    for (pid_t& pid : children) {
      if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        pid = 0;
      }
      running = running || pid > 0;
    }
  }
  for (int writer = 0; writer < 2; ++writer) {
    for (int i = 0; i < kKeys; ++i) {
      std::string key = "w" + std::to_string(writer) + "_" + std::to_string(i);
      ASSERT_EQ(GetPrivateProfileIntA(i % 2 ? "Odd" : "Even", key.c_str(), -1, file),
                static_cast<UINT>(i))
          << key;
    }
  }
}

}  // namespace

namespace {

// Values a read would change (blanks at an end, a text wholly in quotes) read back as written;
// others are stored as they are.
TEST_F(ProfileTest, ValuesReadBackAsWritten) {
  const char* file = "C:\\temp\\t.ini";
  Put(file, "");
  const struct {
    const char* value;
    const char* line;  // as the file keeps it
  } cases[] = {
      {"plain", "k=plain"},
      {"Folder ", "k=\"Folder \""},
      {" lead", "k=\" lead\""},
      {"\tboth\t", "k=\"\tboth\t\""},
      {"\"quoted\"", "k=\"\"quoted\"\""},
      {"'single'", "k=\"'single'\""},
      {"\"open", "k=\"open"},
      {"in side", "k=in side"},
      {"", "k="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_TRUE(WritePrivateProfileStringA("s", "k", c.value, file));
    EXPECT_EQ(Value("s", "k", "DEF", file), c.value);
    EXPECT_NE(Get(file).find(std::string(c.line) + "\r\n"), std::string::npos) << Get(file);
    // Writing the same value again changes nothing in the file.
    const std::string before = Get(file);
    ASSERT_TRUE(WritePrivateProfileStringA("s", "k", c.value, file));
    EXPECT_EQ(Get(file), before);
  }
}

// A change over many keys on a copy of the writer's own: published over the file when it ends;
// the file left as it was when the change fails. The copy is the writer's by its descriptor:
// its name taken from the folder (a cleaner) or a FIFO put in its place meanwhile changes
// nothing of what is published, and what took its name stays.
TEST_F(ProfileTest, RewritesOnACopyUnderTheLock) {
  Put("C:\\temp\\r.ini", "[a]\r\nx=1\r\n");
  const std::string host = Host("C:\\temp\\r.ini");
  ::chmod(host.c_str(), 0640);
  std::string seen;
  ASSERT_TRUE(platform::RewriteProfile(host, false, [&](const std::string& copy) {
    seen = copy;
    EXPECT_NE(copy, host);
    char b[16];
    GetPrivateProfileStringA("a", "x", "", b, sizeof b, copy.c_str());
    EXPECT_STREQ(b, "1");
    return WritePrivateProfileStringA("a", "y", "2", copy.c_str()) != FALSE;
  }));
  EXPECT_EQ(Get("C:\\temp\\r.ini"), "[a]\r\nx=1\r\ny=2\r\n");
  EXPECT_FALSE(fs::exists(seen));
  struct stat st {};
  ASSERT_EQ(::stat(host.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  const std::string kept = Get("C:\\temp\\r.ini");
  EXPECT_FALSE(platform::RewriteProfile(host, true, [](const std::string& copy) {
    WritePrivateProfileStringA("a", "z", "3", copy.c_str());
    return false;
  }));
  EXPECT_EQ(Get("C:\\temp\\r.ini"), kept);
  const struct {
    const char* what;
    bool fifo;
  } takers[] = {{"name taken", false}, {"a FIFO in its place", true}};
  for (const auto& taker : takers) {
    SCOPED_TRACE(taker.what);
    std::string copyName;
    ASSERT_TRUE(platform::RewriteProfile(host, false, [&](const std::string& copy) {
      copyName = copy;
      WritePrivateProfileStringA("a", "z", "3", copy.c_str());
      ::unlink(copy.c_str());
      if (taker.fifo) {
        EXPECT_EQ(::mkfifo(copy.c_str(), 0600), 0);
      }
      char b[16];
      GetPrivateProfileStringA("a", "z", "", b, sizeof b, copy.c_str());
      EXPECT_STREQ(b, "3");
      return WritePrivateProfileStringA("a", taker.fifo ? "f" : "n", "4", copy.c_str()) != FALSE;
    }));
    EXPECT_EQ(Get("C:\\temp\\r.ini"), kept + "z=3\r\n" + (taker.fifo ? "f" : "n") + "=4\r\n");
    Put("C:\\temp\\r.ini", kept);
    struct stat at {};
    EXPECT_EQ(::lstat(copyName.c_str(), &at) == 0 && S_ISFIFO(at.st_mode), taker.fifo);
    ::unlink(copyName.c_str());
  }
  // A fresh copy starts empty; a file that was not there is made.
  ASSERT_TRUE(platform::RewriteProfile(host, true, [](const std::string& copy) {
    return WritePrivateProfileStringA("b", "k", "v", copy.c_str()) != FALSE;
  }));
  EXPECT_EQ(Get("C:\\temp\\r.ini"), "[b]\r\nk=v\r\n");
  const std::string made = Host("C:\\temp") + "/new.ini";
  ASSERT_TRUE(platform::RewriteProfile(made, false, [](const std::string& copy) {
    return WritePrivateProfileStringA("c", "k", "v", copy.c_str()) != FALSE;
  }));
  EXPECT_EQ(Get("C:\\temp\\new.ini"), "[c]\r\nk=v\r\n");
  // Nothing of the writers' copies is left but the files' shared lock files.
  for (const auto& entry : fs::directory_iterator(Host("C:\\temp"))) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "r.ini" || name == "new.ini" || name == ".r.ini.lock" ||
                name == ".new.ini.lock" || name == ".t.ini.lock" || name == "t.ini")
        << name;
  }
}

}  // namespace

namespace {

std::string FileBytes(const std::string& host) {
  std::ifstream in(host, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A child process that raises `signal` on itself in the middle of a rewrite of `host`, holding
// the file's lock and its copy; returns once the child has stopped or ended.
pid_t SignalledInARewrite(const std::string& host, int signal) {
  const pid_t child = ::fork();
  if (child == 0) {
    platform::RewriteProfile(host, false, [signal](const std::string&) {
      ::raise(signal);
      return true;
    });
    ::_exit(0);
  }
  int status = 0;
  if (child > 0) ::waitpid(child, &status, WUNTRACED);
  return child;
}

// On a full disk a single write and a rewrite are refused with ERROR_DISK_FULL and leave the
// file as it was, a rewrite even when its change goes on past a write that failed; with room
// both are made. No copy is left beside the file.
TEST_F(ProfileTest, WritesOnAFullDiskAreWholeOrRefused) {
  std::string why;
  if (!SmallDisk::CanMount(&why)) GTEST_SKIP() << why;
  SmallDisk disk(scratch_ + "/disk", 64 * 1024);
  ASSERT_TRUE(disk.Mounted());
  const std::string host = disk.Folder() + "/t.ini";
  std::string text = "[a]\r\n";
  for (int i = 0; text.size() < 3000; ++i) text += "key" + std::to_string(i) + "=value\r\n";
  std::ofstream(host, std::ios::binary) << text;
  const std::string grown(2000, 'x');  // the file needs a second page
  auto rewrite = [&] {
    return platform::RewriteProfile(host, false, [&](const std::string& copy) {
      WritePrivateProfileStringA("a", "big", grown.c_str(), copy.c_str());
      WritePrivateProfileStringA("b", "k", "v", copy.c_str());
      return true;  // whatever the writes answered
    });
  };
  // Room for the copy, not for it grown; then none at all.
  for (std::uint64_t free : {4096u, 0u}) {
    SCOPED_TRACE(free);
    disk.LeaveFree(free);
    SetLastError(0);
    EXPECT_FALSE(WritePrivateProfileStringA("a", "big", grown.c_str(), host.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    SetLastError(0);
    EXPECT_FALSE(rewrite());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_EQ(FileBytes(host), text);
  }
  disk.LeaveFree(16384);
  ASSERT_TRUE(rewrite());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  char value[16];
  EXPECT_EQ(GetPrivateProfileStringA("b", "k", "", value, sizeof value, host.c_str()), 1u);
  EXPECT_TRUE(WritePrivateProfileStringA("a", "key0", "changed", host.c_str()));
  disk.LeaveFree(std::uint64_t{1} << 30);
  for (const auto& entry : fs::directory_iterator(disk.Folder())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "t.ini" || name == ".t.ini.lock") << name;
  }
}

// A writer that holds the lock and is stopped: other writers give up after the lock's time
// limit on the platform clock with ERROR_TIMEOUT, the file as it was (a write that changes
// nothing is done at once); once the holder is gone they write again.
TEST_F(ProfileTest, AStoppedLockHolderMakesWritersGiveUpInTime) {
  Put("C:\\temp\\held.ini", "[a]\r\nx=1\r\n");
  const std::string host = Host("C:\\temp\\held.ini");
  const pid_t holder = SignalledInARewrite(host, SIGSTOP);
  ASSERT_GT(holder, 0);
  platform::SetClockScale(50);
  const std::uint64_t start = platform::NowMs();
  SetLastError(0);
  EXPECT_FALSE(WritePrivateProfileStringA("a", "x", "2", host.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  const std::uint64_t waited = platform::NowMs() - start;
  EXPECT_GE(waited, 5000u);
  EXPECT_LT(waited, 60000u);
  SetLastError(0);
  EXPECT_FALSE(platform::RewriteProfile(host, false, [](const std::string&) { return true; }));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_EQ(Get("C:\\temp\\held.ini"), "[a]\r\nx=1\r\n");
  // A write that changes nothing waits for no lock: on a clock at its own speed, where waiting
  // would take the lock's 5 s and a read of the file on a loaded machine a small part of it.
  platform::SetClockScale(1);
  const std::uint64_t again = platform::NowMs();
  EXPECT_TRUE(WritePrivateProfileStringA("a", "x", "1", host.c_str()));
  EXPECT_LT(platform::NowMs() - again, 5000u);
  ::kill(holder, SIGKILL);
  ASSERT_EQ(::waitpid(holder, nullptr, 0), holder);
  EXPECT_TRUE(WritePrivateProfileStringA("a", "x", "2", host.c_str()));
  EXPECT_EQ(Get("C:\\temp\\held.ini"), "[a]\r\nx=2\r\n");
}

// What writers that are gone left beside a file goes with the next write under its lock: the
// copy of a writer killed in a rewrite, shown dead by the writer-temporary scheme. Nothing goes
// by its name alone: a person's backups and copies named like the file with any suffix (six
// letters or digits too), a live writer's temporary, the shared lock file and links stay.
TEST_F(ProfileTest, LeftoversOfGoneWritersGoWithTheNextWrite) {
  Put("C:\\temp\\t.ini", "[a]\r\nx=1\r\n");
  const std::string host = Host("C:\\temp\\t.ini");
  const std::string dir = Host("C:\\temp");
  ASSERT_GT(SignalledInARewrite(host, SIGKILL), 0);
  platform::WriterTemp live;
  ASSERT_TRUE(live.Create(host));
  const char* const kept[] = {
      ".t.ini.lock",           ".t.ini.notes",  ".t.ini.aB3dE9x",      "..t.ini.aB3dE9.lockx",
      ".u.ini.aB3dE9",         ".t.ini.aB3dE9", "..t.ini.aB3dE9.lock", "..t.ini.ABC123.lock",
      "..t.ini.aB3dE9.Zz9Yy8", ".t.ini.backup", ".t.ini.orig01",       ".t.ini.before"};
  for (const char* name : kept) std::ofstream(dir + "/" + name) << "keep";
  std::ofstream(dir + "/target") << "target";
  ASSERT_EQ(::symlink("target", (dir + "/.t.ini.Q1w2E3").c_str()), 0);
  std::vector<std::string> before;
  for (const auto& entry : fs::directory_iterator(dir)) before.push_back(entry.path().filename());
  EXPECT_EQ(std::count_if(before.begin(), before.end(),
                          [](const std::string& n) { return platform::IsWriterTempName(n); }),
            2);  // the killed writer's copy and the live one's temporary

  for (const char* value : {"2", "3", "4"})
    EXPECT_TRUE(WritePrivateProfileStringA("a", "x", value, host.c_str()));
  std::vector<std::string> after;
  for (const auto& entry : fs::directory_iterator(dir)) after.push_back(entry.path().filename());
  std::sort(after.begin(), after.end());
  std::vector<std::string> expected = {"t.ini", "target", ".t.ini.Q1w2E3",
                                       fs::path(live.Path()).filename()};
  expected.insert(expected.end(), std::begin(kept), std::end(kept));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(after, expected);
  EXPECT_EQ(Get("C:\\temp\\target"), "target");
}

}  // namespace
