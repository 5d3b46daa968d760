/*
 * Checks DrvDeviceCapabilities through the Caps fixture, together with the user-form functions
 * that feed its paper lists. Scalar queries are asked with and without a buffer, and the test
 * confirms no byte is written either way. List queries are checked for their count and for
 * contents in fixed-width slots, with sentinel fills proving nothing lands past the answered
 * count. The paper queries show the 11 built-in papers followed by the printer forms marked as the
 * module's, which UI_EnumUserForms, UI_AddUserForm, UI_SetUserForm and UI_DeleteUserForm list and
 * change.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ui_fixture.h"

namespace {

class Caps : public UiPrinter {
 protected:
  // Output and record default to null, so Ask(q) is the count-only form of a query.
  DWORD Ask(WORD query, void* out = nullptr, DEVMODEW* record = nullptr) {
    return DrvDeviceCapabilities(printer_, name_.data(), query, out, record);
  }
};

// Copies exactly `units` code units and cuts at the first NUL. If a slot has no terminator, the
// whole slot is kept, so a missing NUL shows up as a longer string.
std::u16string Unit(const WCHAR* p, int units) {
  std::u16string s(p, p + units);
  return s.substr(0, s.find(u'\0'));
}

TEST_F(Caps, ValuesWithAndWithoutBuffer) {
  struct Case {
    WORD query;
    DWORD answer;
  } cases[] = {
      {DC_FIELDS, 0x0200EF03u},
      {DC_MINEXTENT, (1480u << 16) | 984u},
      {DC_MAXEXTENT, (3556u << 16) | 2159u},
      {DC_DUPLEX, 0},
      {DC_SIZE, 220},
      {DC_EXTRA, 1702},
      {DC_VERSION, 0x401},
      {DC_DRIVER, 0x500},
      {DC_TRUETYPE, 1},
      {DC_ORIENTATION, 270},
      {DC_COPIES, 9999},
      {DC_COLLATE, 1},
      {DC_MEDIAREADY, 0},
      {DC_COLORDEVICE, 0xFFFFFFFFu},
      {DC_NUP, 0xFFFFFFFFu},
      {0, 0xFFFFFFFFu},
      {36, 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    BYTE buffer[64];
    // The 0xCD fill makes any write by a scalar query visible in buffer[0].
    std::memset(buffer, 0xCD, sizeof buffer);
    EXPECT_EQ(Ask(c.query), c.answer) << c.query;
    EXPECT_EQ(Ask(c.query, buffer), c.answer) << c.query;
    // Scalar answers write nothing.
    EXPECT_EQ(buffer[0], 0xCD) << c.query;
  }
}

TEST_F(Caps, ListQueries) {
  WORD bins[4] = {};
  EXPECT_EQ(Ask(DC_BINS), 1u);
  EXPECT_EQ(Ask(DC_BINS, bins), 1u);
  EXPECT_EQ(bins[0], 14);

  // Room for two 24-unit names, filled with '#' so that any unit written past the first slot
  // shows.
  WCHAR binNames[2 * 24];
  std::fill(std::begin(binNames), std::end(binNames), u'#');
  EXPECT_EQ(Ask(DC_BINNAMES), 1u);
  EXPECT_EQ(Ask(DC_BINNAMES, binNames), 1u);
  EXPECT_EQ(Unit(binNames, 24), u"自动选择");
  EXPECT_EQ(binNames[23], 0);
  EXPECT_EQ(binNames[24], u'#');  // one 24-unit name only

  // One resolution pair of 600 by 600; res[2] still being zero shows that only the one pair was
  // written.
  LONG res[4] = {};
  EXPECT_EQ(Ask(DC_ENUMRESOLUTIONS), 1u);
  EXPECT_EQ(Ask(DC_ENUMRESOLUTIONS, res), 1u);
  EXPECT_EQ(res[0], 600);
  EXPECT_EQ(res[1], 600);
  EXPECT_EQ(res[2], 0);

  // The fifth slot staying 0 shows only four codes were written. The names below follow the same
  // code order, so 信封 (string id 2103) comes before 透明胶片 (2102).
  DWORD media[5] = {};
  EXPECT_EQ(Ask(DC_MEDIATYPES), 4u);
  EXPECT_EQ(Ask(DC_MEDIATYPES, media), 4u);
  EXPECT_EQ(std::vector<DWORD>(media, media + 5), (std::vector<DWORD>{1, 257, 258, 2, 0}));

  WCHAR mediaNames[4 * 64] = {};
  EXPECT_EQ(Ask(DC_MEDIATYPENAMES), 4u);
  EXPECT_EQ(Ask(DC_MEDIATYPENAMES, mediaNames), 4u);
  EXPECT_EQ(Unit(mediaNames, 64), u"普通纸");
  EXPECT_EQ(Unit(mediaNames + 64, 64), u"厚纸");
  EXPECT_EQ(Unit(mediaNames + 128, 64), u"信封");
  EXPECT_EQ(Unit(mediaNames + 192, 64), u"透明胶片");

  // Prefilled with 'x', so deps[0] becoming 0 shows an empty dependency list still writes a
  // terminator.
  WCHAR deps[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(Ask(DC_FILEDEPENDENCIES), 0u);
  EXPECT_EQ(Ask(DC_FILEDEPENDENCIES, deps), 0u);
  EXPECT_EQ(deps[0], 0);
}

// Only the two forms added with the flag set are listed: 11 table papers + 2 = 13. The unmarked
// form is left out.
TEST_F(Caps, PapersWithTwoMarkedPrinterForms) {
  AddForm(u"Plain printer form", 100000, 150000, false, 0);
  AddForm(u"Label 80", 80000, 120000, true, 270);
  AddForm(u"A very long form name that goes past the field", 90000, 130000, true, 271);

  // Form sizes go from thousandths to tenths of a millimetre by dividing by 100: 80000 becomes 800
  // and 130000 becomes 1300.
  const std::vector<WORD> codes{1, 9, 5, 11, 13, 7, 43, 37, 27, 28, 20, 270, 271};
  const std::vector<POINT> sizes{{2159, 2794}, {2100, 2970}, {2159, 3556}, {1480, 2100},
                                 {1820, 2570}, {1842, 2667}, {1000, 1480}, {984, 1905},
                                 {1100, 2200}, {1620, 2290}, {1048, 2413}, {800, 1200},
                                 {900, 1300}};
  EXPECT_EQ(Ask(DC_PAPERS), 13u);
  EXPECT_EQ(Ask(DC_PAPERSIZE), 13u);
  EXPECT_EQ(Ask(DC_PAPERNAMES), 13u);

  // The extra slot preset to 0xFFFF proves that only 13 codes are written.
  std::vector<WORD> gotCodes(14, 0xFFFF);
  EXPECT_EQ(Ask(DC_PAPERS, gotCodes.data()), 13u);
  EXPECT_EQ(gotCodes.back(), 0xFFFF);
  gotCodes.pop_back();
  EXPECT_EQ(gotCodes, codes);

  std::vector<POINT> gotSizes(13);
  EXPECT_EQ(Ask(DC_PAPERSIZE, gotSizes.data()), 13u);
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(gotSizes[i].x, sizes[i].x) << i;
    EXPECT_EQ(gotSizes[i].y, sizes[i].y) << i;
  }

  std::vector<WCHAR> names(13 * 64);
  EXPECT_EQ(Ask(DC_PAPERNAMES, names.data()), 13u);
  EXPECT_EQ(Unit(names.data(), 64), u"Letter (215 x 279 mm)");
  EXPECT_EQ(Unit(&names[6 * 64], 64), u"Japanse PostCard (100 x 148 mm)");
  EXPECT_EQ(Unit(&names[10 * 64], 64), u"Envelope #10 (104 x 241 mm)");
  EXPECT_EQ(Unit(&names[11 * 64], 64), u"Label 80");
  // The long form name is kept to 31 units even though the slot holds 64, which matches the
  // 32-unit entry name checked below.
  EXPECT_EQ(Unit(&names[12 * 64], 64), u"A very long form name that goes");
}

TEST_F(Caps, PaperQueriesWithoutAFormListAnswerTheTablePapers) {
  // A handle that names no printer: its forms cannot be enumerated.
  ClosePrinter(printer_);
  printer_ = nullptr;
  // Without a printer handle, only the 11 table papers answer, from Letter (code 1) to Envelope
  // #10 (code 20).
  EXPECT_EQ(DrvDeviceCapabilities(nullptr, name_.data(), DC_PAPERS, nullptr, nullptr), 11u);
  WORD codes[11] = {};
  EXPECT_EQ(DrvDeviceCapabilities(nullptr, name_.data(), DC_PAPERS, codes, nullptr), 11u);
  EXPECT_EQ(codes[0], 1);
  EXPECT_EQ(codes[10], 20);
  POINT sizes[11] = {};
  EXPECT_EQ(DrvDeviceCapabilities(nullptr, name_.data(), DC_PAPERSIZE, sizes, nullptr), 11u);
  EXPECT_EQ(sizes[7].x, 984);
  EXPECT_EQ(sizes[7].y, 1905);
  std::vector<WCHAR> names(11 * 64);
  EXPECT_EQ(DrvDeviceCapabilities(nullptr, name_.data(), DC_PAPERNAMES, names.data(), nullptr),
            11u);
  EXPECT_EQ(Unit(&names[64], 64), u"A4 (210 x 297 mm)");
}

TEST_F(Caps, MarkedFormsAsEntries) {
  AddForm(u"Plain", 100000, 150000, false, 0);
  AddForm(u"Label 80", 80000, 120000, true, 270);
  AddForm(u"A very long form name that goes past the field", 90000, 130000, true, 272);
  DWORD bytes = 0, count = 0;
  // Passing a null buffer with size 0 still succeeds and reports both the entry count and the
  // bytes needed: 2 entries × 76 = 152.
  ASSERT_TRUE(UI_EnumUserForms(printer_, nullptr, 0, &bytes, &count));
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(bytes, 152u);
  std::vector<BYTE> buffer(152 + 75, 0xEE);  // room for two entries and not a third
  // Offering 151 bytes fits only one 76-byte entry. The call still succeeds, reports 76 bytes, and
  // leaves byte 76 untouched.
  ASSERT_TRUE(UI_EnumUserForms(printer_, buffer.data(), 151, &bytes, &count));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(bytes, 76u);
  EXPECT_EQ(buffer[76], 0xEE);
  ASSERT_TRUE(UI_EnumUserForms(printer_, buffer.data(), 152, &bytes, &count));
  EXPECT_EQ(count, 2u);
  UiFormEntry e[2];
  std::memcpy(e, buffer.data(), sizeof e);
  EXPECT_EQ(Unit(e[0].name, 32), u"Label 80");
  EXPECT_EQ(e[0].width, 80000);
  EXPECT_EQ(e[0].height, 120000);
  EXPECT_EQ(e[0].paperCode, 270);
  EXPECT_EQ(Unit(e[1].name, 32), u"A very long form name that goes");
  EXPECT_EQ(e[1].name[31], 0);
  EXPECT_EQ(e[1].paperCode, 272);

  // A new form takes the smallest free code from 270 up.
  UiFormEntry added{};
  DM_CopyWStr(added.name, u"Card", 32);
  added.width = 50000;
  added.height = 70000;
  WORD code = 0;
  // Codes 270 and 272 are taken, so the new form gets 271 in both the out value and the entry
  // itself.
  ASSERT_TRUE(UI_AddUserForm(printer_, &added, &code));
  EXPECT_EQ(code, 271);
  EXPECT_EQ(added.paperCode, 271);
  EXPECT_EQ(Ask(DC_PAPERS), 14u);
  added.width = 55000;
  ASSERT_TRUE(UI_SetUserForm(printer_, &added));
  std::vector<POINT> sizes(14);
  Ask(DC_PAPERSIZE, sizes.data());
  // A width of 55000 is read back as 550 in the new last slot, slot 13.
  EXPECT_EQ(sizes[13].x, 550);
  WCHAR card[] = u"Card";
  // Forms are deleted by name; the paper count returns to 13.
  ASSERT_TRUE(UI_DeleteUserForm(printer_, card));
  EXPECT_EQ(Ask(DC_PAPERS), 13u);
}

}  // namespace
