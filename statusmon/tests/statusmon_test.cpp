// The status monitor's tables, the printer-name decoder and the program's modes.
#include <gtest/gtest.h>

#include <string>

#include "statusmon/status_texts.h"
#include "test_root.h"

namespace {

TEST(StatusMonitor, TextsAndSpoolerStatus) {
  struct Row {
    int status, detail;
    const char* key;  // null: no text
    long spooler;     // -1: left as it is
  } rows[] = {
      {126, 0, "msg001", 0x80},   {1, 0, "msg002", 0x100000},   {4, 0, nullptr, 0x2},
      {5, 3, "msg005", 0x400000}, {7, 0, "msg007", 0x40000},    {32, 0, "msg008", 0x10},
      {33, 0, "msg009", 0x8},     {35, 0, "msg011", 0x40},      {48, 0, nullptr, 0x2},
      {64, 128, "msg013", -1},    {64, 130, "msg013", 0x10000}, {64, 129, "msg014", 0},
      {64, 131, nullptr, 0},      {64, 132, nullptr, 0x400},    {64, 135, "msg017", 0x20000},
      {64, 136, nullptr, -1},     {80, 0, "msg018", 0x2000},    {112, 0, "msg012", 0x200},
      {117, 0, nullptr, -1},      {271, 0, "msg034", -1},       {272, 0, nullptr, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.status) + "/" + std::to_string(r.detail));
    const auto text = sm::StatusTextOf(r.status, r.detail);
    ASSERT_EQ(text.has_value(), r.key != nullptr);
    if (r.key) {
      EXPECT_STREQ(text->key, r.key);
    }
    const auto spooler = sm::SpoolerStatusOf(r.status, r.detail);
    ASSERT_EQ(spooler.has_value(), r.spooler >= 0);
    if (spooler) {
      EXPECT_EQ(long(*spooler), r.spooler);
    }
  }
}

class StatusTexts : public DriverRoot {};

TEST_F(StatusTexts, TextFileOverridesTheBuiltInEnglish) {
  char ini[MAX_PATH];
  ASSERT_TRUE(kzGetPathName(ini, sizeof ini, KZ_DIR_KEEP | KZ_DIR_SYSTEM | KZ_FILE_SM_INI));
  // No file: the built-in texts.
  EXPECT_EQ(sm::SM_GetStatusText(80, 0, ini), "Manual duplex middle.");
  EXPECT_EQ(sm::SM_GetStatusText(64, 131, ini), "");
  ASSERT_TRUE(WritePrivateProfileStringA("string", "msg008", "Papier leer.", ini));
  EXPECT_EQ(sm::SM_GetStatusText(32, 0, ini), "Papier leer.");
  EXPECT_EQ(sm::SM_GetStatusText(33, 0, ini), "Paper Jam.");
  // A text longer than the 128-byte buffer is cut, not overrun.
  ASSERT_TRUE(WritePrivateProfileStringA("string", "msg009", std::string(300, 'x').c_str(), ini));
  EXPECT_EQ(sm::SM_GetStatusText(33, 0, ini), std::string(127, 'x'));
}

TEST(StatusMonitor, PrinterNameDecoding) {
  struct Row {
    const char* coded;
    bool nt;
    const char* name;  // "" refused
  } rows[] = {
      {"004B-0065-0073-0000", true, "Kes"},
      {"004b-0065-0000", true, "Ke"},
      {"4B-65-73-00", false, "Kes"},
      {"4b-00", false, "K"},
      {"4G-00", false, "@"},          // a non-hex digit counts as 0
      {"0000", true, ""},             // shorter than one group and the zeros
      {"004B-0065-000", true, ""},    // does not close with four zeros
      {"004B-0065-10000", true, ""},  // length does not fit the groups
      {"004B+0065-0000", true, ""},   // no hyphen after a group
      {"4B-65-00", true, ""},         // 9x coding read on NT
      {"0000-0000", true, ""},        // no name at all
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.coded);
    EXPECT_EQ(sm::DecodePrinterName(r.coded, r.nt), r.name);
  }
  // A text past the 255 characters read is cut and then breaks the length rule.
  std::string longName;
  for (int i = 0; i < 60; ++i) longName += "0041-";
  longName += "0000";
  EXPECT_EQ(sm::DecodePrinterName(longName, true), "");
}

TEST(StatusMonitor, Modes) {
  using sm::Mode;
  struct Row {
    std::vector<std::string> args;
    Mode mode;
  } rows[] = {
      {{}, Mode::Monitor},
      {{"LMCALL"}, Mode::Monitor},
      {{"LMCALLX"}, Mode::Exit},
      {{"lmcall"}, Mode::Exit},
      {{"CreateTextBMP", "x.ini"}, Mode::CreateTextBMP},
      {{"CreateTextBMP"}, Mode::CreateTextBMP},
      {{"install"}, Mode::Install},
      {{"uninstall"}, Mode::Uninstall},
      {{"other"}, Mode::Exit},
  };
  for (const Row& r : rows) EXPECT_EQ(sm::ModeOf(r.args), r.mode);
}

}  // namespace
