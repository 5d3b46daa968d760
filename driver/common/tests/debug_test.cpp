/*
 * Tests the driver's debug helpers: a log written to c:\debug.log, gated by the DebugLevel
 * setting; integers read from the debug section; and page dumps saved as 1-bit BMP files. The
 * Debug fixture reads the log back and lists the .bmp files in the directory kzGetPathName
 * reports. A bitmap test opens a file with Dbg_OpenBitmapFile, which returns the file's end
 * offset. It then passes bands, top first, to Dbg_WriteBitmapData, which moves that offset back
 * toward the headers. The bmptopnm tool and ReadPbm decode the result, which is compared pixel by
 * pixel.
 */
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "drvcommon/debug.h"
#include "drvcommon/devmode.h"
#include "drvcommon/tables.h"
#include "test_root.h"
#include "platform/byte_order.h"
#include "testsupport/run_program.h"

namespace {

class Debug : public DriverRoot {
 protected:
  // Returns the whole log, or an empty string when the file does not exist yet, because an
  // unopened stream yields no characters.
  std::string LogText() {
    std::ifstream in(platform::HostPath("c:\\debug.log"));
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::string DumpDir() {
    char dir[MAX_PATH];
    EXPECT_TRUE(kzGetPathName(dir, sizeof dir, 0));
    return platform::HostPath(dir);
  }
  // Lists only .bmp entries, so other files in the dump directory do not change the counts the
  // tests check.
  std::vector<std::string> Dumps() {
    std::vector<std::string> files;
    for (auto& e : std::filesystem::directory_iterator(DumpDir()))
      if (e.path().extension() == ".bmp") files.push_back(e.path().string());
    return files;
  }
};

// Nothing is written while DebugLevel is unset. With DebugLevel 3, levels 1 and 2 are dropped and
// levels 3 and up are written, each followed by a newline.
TEST_F(Debug, LevelGatesTheLog) {
  Dbg_Printf(4, "silent %d", 1);
  EXPECT_EQ(LogText(), "");
  SetDebug("DebugLevel", 3);
  EXPECT_EQ(Dbg_GetDebugLevel(), 3u);
  for (int level = 1; level <= 4; ++level) Dbg_Printf(static_cast<WORD>(level), "line %d", level);
  EXPECT_EQ(LogText(), "line 3\nline 4\n");
  // A line longer than the buffer is cut at 1023 characters.
  std::string longText(2000, 'a');
  // Level 5 passes the gate of 3, and the 2000-character argument is longer than the formatting
  // buffer.
  Dbg_Printf(5, "%s", longText.c_str());
  EXPECT_EQ(LogText(), "line 3\nline 4\n" + std::string(1023, 'a') + "\n");
  // The log lives under the user's private root.
  EXPECT_EQ(platform::HostPath("c:\\debug.log").rfind(root_, 0), 0u);
}

// With a directory at the log path, Dbg_Printf must neither fail nor replace the directory with a
// file.
TEST_F(Debug, UnopenableLogIsSkipped) {
  SetDebug("DebugLevel", 1);
  std::filesystem::create_directories(platform::HostPath("c:\\debug.log"));  // a folder now
  Dbg_Printf(4, "nowhere");
  EXPECT_TRUE(std::filesystem::is_directory(platform::HostPath("c:\\debug.log")));
}

// Dbg_GetDebugInt returns the caller's default while DebugLevel is 0 and for a missing key, and
// returns the stored value once the level is nonzero.
TEST_F(Debug, IntegersFromTheDebugSection) {
  SetDebug("PageMargin", 30);
  SetDebug("SaveBmp", 1);
  EXPECT_EQ(Dbg_GetDebugInt("PageMargin", 55), 55);  // DebugLevel 0
  EXPECT_EQ(Dbg_GetSaveBmp(), 1);                    // read whatever the level
  SetDebug("DebugLevel", 2);
  EXPECT_EQ(Dbg_GetDebugInt("PageMargin", 55), 30);
  EXPECT_EQ(Dbg_GetDebugInt("Missing", 17), 17);
}

// Reads a PBM (plain or raw) as rows of 0/1 with 1 black.
bool ReadPbm(const std::string& text, int* w, int* h, std::vector<std::vector<int>>* rows) {
  std::string magic;
  size_t pos = 0;
  // Returns the next token. Whitespace and '#' comments running to the line end are skipped, and
  // at the end of the text the token is empty.
  auto token = [&]() {
    while (pos < text.size() &&
           (isspace(static_cast<unsigned char>(text[pos])) || text[pos] == '#')) {
      if (text[pos] == '#')
        while (pos < text.size() && text[pos] != '\n') ++pos;
      else
        ++pos;
    }
    size_t start = pos;
    while (pos < text.size() && !isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    return text.substr(start, pos - start);
  };
  magic = token();
  if (magic != "P4") return false;
  *w = std::stoi(token());
  *h = std::stoi(token());
  // Skips the single whitespace byte that ends the header; the raster starts right after it.
  ++pos;
  // Rows are padded to whole bytes: a width of 100 gives 13 bytes.
  int rowBytes = (*w + 7) / 8;
  // Rejects output shorter than the raster, so the loop below never reads past the text.
  if (text.size() < pos + static_cast<size_t>(rowBytes) * *h) return false;
  rows->assign(*h, std::vector<int>(*w));
  for (int y = 0; y < *h; ++y)
    for (int x = 0; x < *w; ++x)
      (*rows)[y][x] =
          (static_cast<unsigned char>(text[pos + y * rowBytes + x / 8]) >> (7 - x % 8)) & 1;
  return true;
}

// The black top row and black rightmost column make a dump that is flipped or mirrored fail the
// comparison. The diagonal stripes catch a shift between bands.
bool Black(int x, int y) {
  return (x * 3 + y) % 11 == 0 || y == 0 || x == 99;
}

TEST_F(Debug, PageDumpIsABottomUpBmpFilledBandByBand) {
  const int width = 100, height = 6600, bandRows = 128;
  // 100 pixels at 1 bit need 13 bytes, rounded up to a multiple of 4: 16.
  const int rowBytes = MISC_CalcRowBytes(1, width);
  ASSERT_EQ(rowBytes, 16);
  DWORD end = 0;
  int fd = Dbg_OpenBitmapFile(&end, 0, 1, 600, width, height);
  ASSERT_GE(fd, 0);
  // The offset starts at the file's end: 62 header and palette bytes plus 6600 rows of 16 bytes,
  // 105662 in all.
  EXPECT_EQ(end, 62u + static_cast<DWORD>(height) * rowBytes);
  // 6600 rows make 51 bands of 128 plus a last band of 72. Each write moves the offset back by
  // rows × 16, so the top band lands at the end of the bottom-up file.
  for (int top = 0; top < height; top += bandRows) {
    int rows = std::min(bandRows, height - top);
    std::vector<BYTE> band(static_cast<size_t>(rows) * rowBytes, 0);
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < width; ++x)
        if (Black(x, top + y)) band[y * rowBytes + x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
    Dbg_WriteBitmapData(fd, &end, band.data(), width, rows, rowBytes);
  }
  EXPECT_EQ(end, 62u);  // the last band ends right after the palette
  // One more band would overwrite the headers: refused.
  std::vector<BYTE> extra(static_cast<size_t>(rowBytes) * 2, 0xFF);
  Dbg_WriteBitmapData(fd, &end, extra.data(), width, 2, rowBytes);
  EXPECT_EQ(end, 62u);
  EXPECT_EQ(Dbg_CloseBitmapFile(fd), -1);

  std::vector<std::string> files = Dumps();
  ASSERT_EQ(files.size(), 1u);
  std::string name = std::filesystem::path(files[0]).filename().string();
  EXPECT_EQ(name.size(), 13u);
  EXPECT_EQ(name[0], 'p');

  std::string pbm = RunProgram({"bmptopnm", files[0]}).out;
  int w = 0, h = 0;
  std::vector<std::vector<int>> rows;
  ASSERT_TRUE(ReadPbm(pbm, &w, &h, &rows)) << pbm.substr(0, 20);
  ASSERT_EQ(w, width);
  ASSERT_EQ(h, height);
  int wrong = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) wrong += rows[y][x] != (Black(x, y) ? 1 : 0);
  EXPECT_EQ(wrong, 0);

  // Header fields an outside reader does not show.
  std::ifstream in(files[0], std::ios::binary);
  std::vector<unsigned char> head(62);
  in.read(reinterpret_cast<char*>(head.data()), 62);
  // Offset 38 holds the horizontal resolution in pixels per metre: 600 × 10000 / 254 = 23622.
  EXPECT_EQ(platform::LoadLe32(head, 38), 600u * 10000u / 254u);
  // Offset 46 is the palette's colour count, 2; the palette itself starts at 54.
  EXPECT_EQ(platform::LoadLe32(head, 46), 2u);
  EXPECT_EQ(platform::LoadLe32(head, 54), 0x00FFFFFFu);  // index 0 white
  EXPECT_EQ(platform::LoadLe32(head, 58), 0u);           // index 1 black
}

// Each case opens a 100 × 300 page and reads back the sheet size. Nup 2 on the long edge gives 200
// × 300, and on the short edge 100 × 600. Nup 4, 9 and 16 give 2×2, 3×3 and 4×4 grids, and nup 3
// leaves the page unchanged.
TEST_F(Debug, SheetSizeForNup) {
  struct Case {
    int longEdge, nup, width, height;
  } cases[] = {{1, 2, 200, 300}, {0, 2, 100, 600},   {0, 4, 200, 600},
               {0, 9, 300, 900}, {0, 16, 400, 1200}, {0, 3, 100, 300}};
  for (const Case& c : cases) {
    DWORD end = 0;
    int fd = Dbg_OpenBitmapFile(&end, c.longEdge, c.nup, 600, 100, 300);
    ASSERT_GE(fd, 0);
    unsigned char head[26];
    ASSERT_EQ(pread(fd, head, 26, 0), 26);
    // Reads the width at offset 18 and the height at offset 22 from their low two little-endian
    // bytes; every size here fits in 16 bits.
    int w = head[18] | head[19] << 8, h = head[22] | head[23] << 8;
    EXPECT_EQ(w, c.width) << c.nup;
    EXPECT_EQ(h, c.height) << c.nup;
    EXPECT_EQ(end, 62u + static_cast<DWORD>(c.height) * MISC_CalcRowBytes(1, c.width));
    Dbg_CloseBitmapFile(fd);
  }
  // Pages started within the same hundredth of a second keep their own files.
  EXPECT_EQ(Dumps().size(), std::size(cases));
}

// With saveBmp clear, BMP_StartPage succeeds but opens nothing. With it set, bands from
// BMP_WriteOneBand go to a dump that BMP_EndPage closes, setting handle back to -1.
TEST_F(Debug, PageHooksFollowSaveBmp) {
  PrinterDevMode dm;
  SetDefaultDevMode(&dm, nullptr, 1);
  PaperFormat paper;
  Lres_CalPaperFormat(&dm.dm, DMPAPER_A5, 600, 100, &paper);
  PageDump off;
  EXPECT_EQ(BMP_StartPage(&off, &paper, 0x11, 600, 0, 1), 1);
  EXPECT_EQ(off.handle, -1);
  EXPECT_TRUE(Dumps().empty());

  PageDump on;
  on.saveBmp = 1;
  ASSERT_EQ(BMP_StartPage(&on, &paper, 0x22, 600, 0, 1), 1);
  ASSERT_NE(on.handle, -1);
  // Four rows of all-black bytes, each outYPhys/8 bytes long, passed as one band.
  std::vector<BYTE> rows(static_cast<size_t>(paper.outYPhys / 8) * 4, 0xFF);
  FM band{static_cast<DWORD>(paper.outYPhys), 4, static_cast<DWORD>(paper.outYPhys / 8),
          rows.data(), static_cast<DWORD>(rows.size())};
  BMP_WriteOneBand(&on, &band);
  BMP_EndPage(&on);
  EXPECT_EQ(on.handle, -1);
  std::string pbm = RunProgram({"bmptopnm", Dumps().at(0)}).out;
  int w = 0, h = 0;
  std::vector<std::vector<int>> px;
  ASSERT_TRUE(ReadPbm(pbm, &w, &h, &px));
  EXPECT_EQ(w, paper.outYPhys);  // landscape: width and length swapped
  EXPECT_EQ(h, paper.outXPhys);
  // The first band is the top of the page: it ends at the file's end.
  EXPECT_EQ(px[0][0], 1);
  EXPECT_EQ(px[3][w - 1], 1);
  EXPECT_EQ(px[4][0], 0);
  EXPECT_EQ(px[h - 1][0], 0);
}

}  // namespace
