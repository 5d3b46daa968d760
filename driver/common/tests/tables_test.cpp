/*
 * Checks the paper, tray, resolution and media tables and the sizes derived from them:
 * Lres_CalPaperFormat's dot counts by scale, its fallbacks and custom paper, lookups that fall
 * back to a default row, the debug gate on the page margin, page offsets for n-up and reduced
 * pages, the metric-locale check and its cache, and the scale helpers. Fixture tests start from
 * DriverRoot with debug level 0.
 */
#include <cstdlib>

#include "drvcommon/devmode.h"
#include "drvcommon/tables.h"
#include "test_root.h"

namespace {

class Tables : public DriverRoot {};

TEST_F(Tables, PaperFormatInDots) {
  struct Case {
    int scale;
    LONG outX, outY, x, y, paperX, paperY, marginX, marginY;
  } cases[] = {
      {100, 4672, 6752, 4672, 6752, 4960, 7015, 144, 131},
      {50, 4672, 6752, 2336, 3376, 2480, 3507, 72, 65},
      {0, 4672, 6752, 4672, 6752, 4960, 7015, 144, 131},  // below 1 counts as 100
  };
  PrinterDevMode dm;
  SetDefaultDevMode(&dm, nullptr, 1);
  for (const Case& c : cases) {
    PaperFormat f;
    // A4 at 600 dpi gives 4960 by 7015 paper dots; at scale 50 the scaled counts halve with
    // truncation (7015 to 3507, 131 to 65) while outXPhys and outYPhys stay full size.
    Lres_CalPaperFormat(&dm.dm, DMPAPER_A4, 600, c.scale, &f);
    EXPECT_EQ(f.code, DMPAPER_A4);
    EXPECT_EQ(f.devCode, 1);
    EXPECT_EQ(f.outXPhys, c.outX) << c.scale;
    EXPECT_EQ(f.outYPhys, c.outY) << c.scale;
    EXPECT_EQ(f.XPhys, c.x) << c.scale;
    EXPECT_EQ(f.YPhys, c.y) << c.scale;
    EXPECT_EQ(f.paperXDots, c.paperX) << c.scale;
    EXPECT_EQ(f.paperYDots, c.paperY) << c.scale;
    EXPECT_EQ(f.xMargin, c.marginX) << c.scale;
    EXPECT_EQ(f.yMargin, c.marginY) << c.scale;
  }
}

TEST_F(Tables, PaperFallbacksAndCustomPaper) {
  PrinterDevMode dm;
  SetDefaultDevMode(&dm, nullptr, 0);
  PaperFormat f;
  // An unknown paper gets A4's format; an unknown resolution the 600 dpi row.
  Lres_CalPaperFormat(&dm.dm, 8, 300, 100, &f);
  EXPECT_EQ(f.code, DMPAPER_A4);
  EXPECT_EQ(f.outXPhys, 4672);
  // Paper id 0 takes the record's paper (Letter).
  Lres_CalPaperFormat(&dm.dm, 0, 600, 100, &f);
  // With 0 as its last argument, SetDefaultDevMode gives the record Letter paper.
  EXPECT_EQ(f.code, DMPAPER_LETTER);
  // Letter is 215.9 mm wide, so width is in hundredths of a millimetre.
  EXPECT_EQ(f.width, 21590);

  // DEVMODE paper sizes are in tenths of a millimetre, so 1000 becomes 10000 in the format.
  dm.dm.dmPaperWidth = 1000;
  dm.dm.dmPaperLength = 1500;
  for (int id : {256, 270, 999}) {
    Lres_CalPaperFormat(&dm.dm, id, 600, 100, &f);
    EXPECT_EQ(f.devCode, CUSTOM_PAPER_CODE) << id;
    EXPECT_EQ(f.code, id);
    EXPECT_EQ(f.width, 10000);
    EXPECT_EQ(f.length, 15000);
    // Example: 8900 * 600 / 2540 = 2102, rounded down to a multiple of 32: 2080.
    EXPECT_EQ(f.outXPhys, (8900 * 600 / 2540) / 32 * 32);
  }
  LONG size[2];
  // Row 1 of the table is A4 here, matching the dot counts of PaperFormatInDots.
  Lres_CalPaperPixels(600, &PaperFormatTable[1], size);
  EXPECT_EQ(size[0], 4960);
  EXPECT_EQ(size[1], 7015);
}

TEST_F(Tables, LookupsFallBackToTheirRows) {
  // Each bin in this list ends on a row whose devCode is 1; bin 14 gets row 2.
  for (int bin : {7, 4, 257, 258, 0, 99})
    EXPECT_EQ(PaperTrayTable[LocatePaperTray(bin)].devCode, 1) << bin;
  EXPECT_EQ(LocatePaperTray(14), 2);
  DEVMODEW dm{};
  dm.dmPrintQuality = 300;
  EXPECT_EQ(LocateResCode(&dm), 600);
  EXPECT_EQ(LocateResTblInx(300), 2);
  EXPECT_EQ(LocateResTblInx(1200), 2);
  EXPECT_EQ(LocateMediaType(258), 2);
  EXPECT_EQ(LocateMediaType(2), 3);
  EXPECT_EQ(LocateMediaType(3), 0);
  EXPECT_EQ(LocatePaperFormatIdx(20), 10);
  EXPECT_EQ(LocatePaperFormatIdx(0), 1);
  EXPECT_EQ(DM_LocatePaperInx(43), 6);
  EXPECT_EQ(DM_LocatePaperInx(8), -1);
  EXPECT_EQ(DM_LocatePaperInx(0x10009), 1);  // compared as 16-bit
  EXPECT_EQ(DM_LocateResInx(600), 2);
  EXPECT_EQ(DM_LocateResInx(300), -1);
}

TEST_F(Tables, PageMarginIsReadOnlyWhileDebugging) {
  SetDebug("PageMargin", 30);
  PaperFormat f;
  PrinterDevMode dm;
  SetDefaultDevMode(&dm, nullptr, 1);
  Lres_CalPaperFormat(&dm.dm, DMPAPER_A4, 600, 100, &f);
  // The PageMargin key is ignored at debug level 0, so the width equals the default A4 case.
  EXPECT_EQ(f.outXPhys, 4672);  // DebugLevel 0: always 55
  SetDebug("DebugLevel", 9);
  Lres_CalPaperFormat(&dm.dm, DMPAPER_A4, 600, 100, &f);
  // At level 9 the key is used: (21000 - 600) * 600 / 2540 = 4818, rounded down to a multiple of
  // 32: 4800.
  EXPECT_EQ(f.outXPhys, ((21000 - 600) * 600 / 2540) / 32 * 32);
}

TEST_F(Tables, PageOffsets) {
  PrinterDevMode dm;
  SetDefaultDevMode(&dm, nullptr, 1);
  PaperFormat full, half;
  Lres_CalPaperFormat(&dm.dm, DMPAPER_A4, 600, 100, &full);
  Lres_CalPaperFormat(&dm.dm, DMPAPER_A4, 600, 50, &half);
  struct Case {
    const char* what;
    const PaperFormat* paper;
    WORD orientation;
    int nup;
    bool reduced;
    LONG x, y;
  } cases[] = {
      {"one page, normal margins: the caller's values", &full, 0x11, 1, false, 11, 22},
      {"4-up portrait", &full, 0x11, 4, false, 144, 132},
      // 2-up portrait swaps the sides; the negative y falls back to the margin.
      {"2-up portrait", &full, 0x11, 2, false, 1172, 130},
      {"reduced portrait", &half, 0x11, 1, true, 130, 130},
      {"reduced landscape", &half, 0x22, 1, true, 2464, 130},
  };
  for (const Case& c : cases) {
    POINT offset{11, 22};
    // The offset starts at 11, 22, so the first case shows the caller's values kept.
    Lres_CalPageMargin(PageOffsetJob{c.paper, 600, c.orientation, c.nup, c.reduced}, &offset);
    EXPECT_EQ(offset.x, c.x) << c.what;
    EXPECT_EQ(offset.y, c.y) << c.what;
  }
}

TEST_F(Tables, MetricCountryByLocale) {
  struct Case {
    const char* locale;
    int metric;
  } cases[] = {{"en_US.UTF-8", 0}, {"es_MX.UTF-8", 0}, {"fr_CA", 0},
               {"es_PE.UTF-8", 0}, {"en_GB.UTF-8", 1}, {"de_DE.UTF-8", 1},
               {"zh_CN.UTF-8", 1}, {"C", 0},           {"POSIX", 0}};
  for (const Case& c : cases) {
    // IsMetricCountry reads LC_ALL on every call.
    setenv("LC_ALL", c.locale, 1);
    EXPECT_EQ(IsMetricCountry(), c.metric) << c.locale;
  }
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  ResetMetricCountry();
  EXPECT_EQ(IsMetricCountryCached(), 1);
  setenv("LC_ALL", "en_US.UTF-8", 1);
  EXPECT_EQ(IsMetricCountryCached(), 1);  // cached until reset
  ResetMetricCountry();
  EXPECT_EQ(IsMetricCountryCached(), 0);
  // Unset and reset so later tests do not see the cached de_DE answer.
  unsetenv("LC_ALL");
  ResetMetricCountry();
}

TEST(KzScales, ImageAndPaperScales) {
  struct Image {
    LONG kind, nup, s1, s2, expected;
  } images[] = {{2, 1, 200, 150, 300}, {2, 2, 200, 150, 100}, {2, 1, 20, 150, 100},
                {2, 0, 50, 50, 25},    {1, 1, 200, 150, 100}, {2, -1, 400, 400, 1600},
                {2, 1, 401, 100, 100}};
  for (const Image& c : images)
    EXPECT_EQ(kzGetDeviceImageScale(c.kind, c.nup, c.s1, c.s2), c.expected) << c.s1;
  // 2794 / 2970 is about 0.94 and 2159 / 2100 about 1.03; the smaller ratio wins, giving 94.
  EXPECT_EQ(kzGetDevicePaperScale(2100, 2970, 2159, 2794), 94);
  EXPECT_EQ(kzGetDevicePaperScale(0, 2970, 2159, 2794), 100);
  EXPECT_EQ(kzGetDevicePaperScale(2100, -1, 2159, 2794), 100);
  // Ratios 2 and 3: the smaller gives 200; a zero or negative size gives 100.
  EXPECT_EQ(kzGetDevicePaperScale(1000, 1000, 2000, 3000), 200);
  // The first argument picks between the second value (0) and the third (1).
  EXPECT_EQ(kzGetDevicePaperSize(1, 10, 20), 20);
  EXPECT_EQ(kzGetDevicePaperSize(0, 10, 20), 10);
  EXPECT_EQ(kzGetDevicePaperSize(1, 10, 65535), 65535);
}

}  // namespace
