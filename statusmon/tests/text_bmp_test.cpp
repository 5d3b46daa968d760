// The text-watermark bitmap: the request reader's refusals, the halftone and the BMP
// file, which netpbm's bmptopnm reads back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bmp_files.h"
#include "statusmon/text_bmp.h"
#include "test_root.h"
#include "win/registry.h"
#include "testsupport/run_program.h"

namespace {

// Holds one request file's contents. The Param items are named by the refusal test below: 1
// darkness, 2 font, 3 size, 4 style, 5 angle, 6 width, 7 height, 8 factor, 9 density, 10 highest
// density, 11 and 12 matrix sides, 13 scale, 14 position and 15 the BMP path.
struct Request {
  std::string text = "DRAFT";
  std::string items[16] = {"",  "100", "Arial", "72", "0",  "0",   "600", "400",
                           "1", "7",   "7",     "16", "16", "100", "0",   ""};
  // Sets how many Table rows Write adds and how many cells each row has. It has to match items 11
  // and 12, or the request is refused as a short or missing row.
  int matrixSide = 16;
  BYTE value = 128;  // every matrix cell
};

class TextBmp : public DriverRoot {
 protected:
  void SetUp() override {
    DriverRoot::SetUp();
    // The request and the BMP get two temporary names. The BMP is removed first, so BmpExists only
    // sees what this test's own call wrote.
    ASSERT_TRUE(kzGetPathName(request_, sizeof request_, KZ_FILE_TEMP + 3));
    ASSERT_TRUE(kzGetPathName(bmp_, sizeof bmp_, KZ_FILE_TEMP));
    std::filesystem::remove(platform::HostPath(bmp_));
  }

  // With no explicit param, the list is a leading bar and then the 16 items joined by bars. The
  // defaults give "||100|Arial|72|0|0|600|400|1|7|7|16|16|100|0|" followed by the BMP path. An
  // explicit param is written exactly as given, which is how the malformed lists are built.
  void Write(Request r, const std::string& param = "") {
    r.items[15] = bmp_;
    std::string p = param;
    if (p.empty()) {
      p = "|";
      for (int i = 0; i < 16; ++i) p += r.items[i] + (i < 15 ? "|" : "");
    }
    ASSERT_TRUE(WritePrivateProfileStringA("Watermarks", "Text", r.text.c_str(), request_));
    ASSERT_TRUE(WritePrivateProfileStringA("Watermarks", "Param", p.c_str(), request_));
    for (int j = 0; j < r.matrixSide; ++j) {
      std::string row;
      for (int i = 0; i < r.matrixSide; ++i) row += "|" + std::to_string(r.value);
      ASSERT_TRUE(WritePrivateProfileStringA("Watermarks", ("Table" + std::to_string(j)).c_str(),
                                             row.c_str(), request_));
    }
  }

  bool BmpExists() const { return std::filesystem::exists(platform::HostPath(bmp_)); }

  // Returns an empty vector when no file was written.
  std::vector<std::uint8_t> Bmp() const {
    std::ifstream in(platform::HostPath(bmp_), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // Black dots in the file's image.
  static long Black(const std::vector<std::uint8_t>& b) {
    // Rows are padded to whole 4-byte words: a width of 600 gives (600 + 31) / 32 * 4 = 76 bytes.
    const long w = GetLe(b, 18), h = GetLe(b, 22), stride = (w + 31) / 32 * 4;
    long n = 0;
    for (long y = 0; y < h; ++y)
      for (long x = 0; x < w; ++x)
        if (!((b[62 + y * stride + x / 8] >> (7 - x % 8)) & 1)) ++n;
    return n;
  }

  char request_[MAX_PATH] = {}, bmp_[MAX_PATH] = {};
};

TEST_F(TextBmp, WritesAOneBitBmpThatNetpbmReads) {
  Write(Request{});
  ASSERT_EQ(SM_CreateTextBMPUsingIni(request_), 1);
  const std::vector<std::uint8_t> b = Bmp();
  // 400 rows of 76 bytes each make 30400 bytes of pixel data.
  const std::uint32_t image = 76 * 400;  // 600 dots -> 75 bytes, padded to 76
  ASSERT_EQ(b.size(), 62 + image);
  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(b[1], 'M');
  struct Field {
    size_t at;
    int n;
    std::uint32_t value;
  } fields[] = {{2, 4, 62 + image}, {6, 4, 0},      {10, 4, 62},    {14, 4, 40},
                {18, 4, 600},       {22, 4, 400},   {26, 2, 1},     {28, 2, 1},
                {30, 4, 0},         {34, 4, image}, {38, 4, 23622}, {42, 4, 23622},
                {46, 4, 2},         {50, 4, 2},     {54, 4, 0},     {58, 4, 0x00FFFFFF}};
  for (const Field& f : fields) EXPECT_EQ(GetLe(b, f.at, f.n), f.value) << "offset " << f.at;
  EXPECT_GT(Black(b), 500);
  // netpbm reads it as a 600 x 400 bitmap.
  const ProgramRun pnm = RunProgram({"bmptopnm", platform::HostPath(bmp_)});
  ASSERT_EQ(pnm.status, 0);
  std::istringstream in(pnm.out);
  std::string magic;
  int w = 0, h = 0;
  in >> magic >> w >> h;
  EXPECT_EQ(magic, "P4");
  EXPECT_EQ(w, 600);
  EXPECT_EQ(h, 400);
}

// (darkness, density, matrix value) -> text dots kept black or all white.
TEST_F(TextBmp, DarknessAndPattern) {
  struct Row {
    const char* darkness;
    const char* density;
    const char* maxDensity;
    BYTE value;
    bool black;
  } rows[] = {
      {"20", "1", "7", 20, true},    // level 20 (f = 0.4)
      {"20", "1", "7", 21, false},   // cells above the level turn the dots white
      {"100", "7", "7", 255, true},  // f = 1.0, level 255
      {"100", "1", "7", 102, true},  // level 102
      {"100", "1", "7", 103, false}, {"100", "1", "1", 255, true},  // highest density 1: f = 1.0
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.darkness) + " " + r.density + "/" + r.maxDensity + " " +
                 std::to_string(r.value));
    Request q;
    q.items[1] = r.darkness;
    q.items[9] = r.density;
    q.items[10] = r.maxDensity;
    q.value = r.value;
    Write(q);
    ASSERT_EQ(SM_CreateTextBMPUsingIni(request_), 1);
    EXPECT_EQ(Black(Bmp()) > 0, r.black);
  }
}

TEST_F(TextBmp, PatternBitsFollowTheMatrix) {
  // Row 0 of a 32 x 32 matrix: only the first value of each group passes, so bit 0 (the
  // rightmost dot of a byte) stays black; the other rows pass nothing.
  Request q;
  // Both sides go in the Param and in matrixSide, so the list and the rows agree at 32.
  q.items[11] = q.items[12] = "32";
  q.matrixSide = 32;
  q.value = 255;
  // At darkness 20, cells of 255 pass nothing. Only the cells of 0 written into Table0 let dots
  // through.
  q.items[1] = "20";
  Write(q);
  std::string row0;
  // Every eighth cell is 0, so a dot can only stay black at bit 0 of each byte.
  for (int i = 0; i < 32; ++i) row0 += i % 8 == 0 ? "|0" : "|255";
  ASSERT_TRUE(WritePrivateProfileStringA("Watermarks", "Table0", row0.c_str(), request_));
  ASSERT_EQ(SM_CreateTextBMPUsingIni(request_), 1);
  const std::vector<std::uint8_t> b = Bmp();
  ASSERT_GT(Black(b), 0);
  const size_t stride = 76;
  for (size_t y = 0; y < 400; ++y)
    for (size_t x = 0; x < stride; ++x) {
      const BYTE v = b[62 + y * stride + x];
      if (y % 32 == 0)
        EXPECT_EQ(v | 0x01, 0xFF) << y << " " << x;
      else
        ASSERT_EQ(v, 0xFF) << y << " " << x;
    }
}

TEST_F(TextBmp, RefusedRequestsWriteNoFile) {
  struct Row {
    const char* what;
    int item;
    const char* value;
  } items[] = {
      {"scale 24", 13, "24"},     {"darkness 19", 1, "19"}, {"size 0", 3, "0"},
      {"style 4", 4, "4"},        {"angle 361", 5, "361"},  {"width 19201", 6, "19201"},
      {"factor 3", 8, "3"},       {"density 8", 9, "8"},    {"matrix 15", 11, "15"},
      {"sides differ", 12, "32"}, {"position 2", 14, "2"},  {"not a number", 7, "4x"},
  };
  for (const Row& r : items) {
    SCOPED_TRACE(r.what);
    Request q;
    q.items[r.item] = r.value;
    Write(q);
    // Each request that is refused answers -11 and creates no file.
    EXPECT_EQ(SM_CreateTextBMPUsingIni(request_), -11);
    EXPECT_FALSE(BmpExists());
  }
  // These are a list with no bar at all, a lone bar, and a list one item short that has no BMP
  // path.
  const std::string lists[] = {"no bar", "|", "||100|Arial|72|0|0|600|400|1|7|7|16|16|100"};
  for (const std::string& p : lists) {
    SCOPED_TRACE(p);
    Write(Request{}, p);
    EXPECT_EQ(SM_CreateTextBMPUsingIni(request_), -11);
    EXPECT_FALSE(BmpExists());
  }
  // Empty text, a missing row, a short row, a value above 255.
  Request empty;
  empty.text = "";
  Write(empty);
  // Deleting the Text key turns the empty text into a missing one, and that is refused too.
  ASSERT_TRUE(WritePrivateProfileStringA("Watermarks", "Text", nullptr, request_));
  EXPECT_EQ(SM_CreateTextBMPUsingIni(request_), -11);
  // The cases are a missing row, a row of three cells, a cell of 256, a row of 17 cells, and a row
  // with no leading bar.
  const char* badRows[] = {nullptr, "|1|2|3", "|256|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1",
                           "|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1", "1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1"};
  for (const char* row : badRows) {
    SCOPED_TRACE(row ? row : "(missing)");
    Write(Request{});
    // Table15 is the last of the 16 rows, so every earlier row is well formed.
    ASSERT_TRUE(WritePrivateProfileStringA("Watermarks", "Table15", row, request_));
    EXPECT_EQ(SM_CreateTextBMPUsingIni(request_), -11);
    EXPECT_FALSE(BmpExists());
  }
}

TEST_F(TextBmp, FilesOutsideTheirFolderOrThroughLinksAreRefused) {
  // A BMP path in another folder.
  Request q;
  Write(q);
  std::string param = "||100|Arial|72|0|0|600|400|1|7|7|16|16|100|0|C:\\Windows\\x.bmp";
  ASSERT_TRUE(WritePrivateProfileStringA("Watermarks", "Param", param.c_str(), request_));
  EXPECT_EQ(SM_CreateTextBMPUsingIni(request_), -11);
  // A request in another folder.
  EXPECT_EQ(SM_CreateTextBMPUsingIni("C:\\Windows\\req.ini"), -11);
  // A request that is a link, and a BMP name that is a link: nothing written through them.
  Write(q);
  const std::string target = root_ + "/victim";
  { std::ofstream(target) << "keep"; }
  const std::string link = platform::HostPath(request_) + "l";
  ASSERT_EQ(symlink(platform::HostPath(request_).c_str(), link.c_str()), 0);
  // Opening the request through a link is refused with the same -11.
  EXPECT_EQ(SM_CreateTextBMPUsingIni((std::string(request_) + "l").c_str()), -11);
  ASSERT_EQ(symlink(target.c_str(), platform::HostPath(bmp_).c_str()), 0);
  // When the BMP name is a link, the answer is -4 rather than -11. The target keeps its contents.
  EXPECT_EQ(SM_CreateTextBMPUsingIni(request_), -4);
  std::ifstream in(target);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "keep");
}

TEST_F(TextBmp, BadRenderArgumentsAnswerMinusSeven) {
  sm::TextMark mark{"X", "Arial", 100, 72, 0, 0, 0};
  // The matrix buffer is large enough for every size below, so only the sizes and densities
  // themselves can cause the refusal.
  std::vector<BYTE> matrix(64 * 33, 0);
  struct Row {
    LONG mw, mh, density, maxDensity;
  } rows[] = {{12, 12, 1, 7}, {64, 16, 1, 7}, {16, 33, 1, 7}, {16, 16, 0, 7}, {16, 16, 4, 3}};
  for (const Row& r : rows)
    EXPECT_EQ(kzCreateTextBMP(bmp_, &mark, 100, 100, 1, r.density, r.maxDensity, 1.0, matrix.data(),
                              r.mw, r.mh),
              -7);
  EXPECT_EQ(kzCreateTextBMP(bmp_, nullptr, 100, 100, 1, 1, 7, 1.0, matrix.data(), 16, 16), -7);
  EXPECT_EQ(kzCreateTextBMP("", &mark, 100, 100, 1, 1, 7, 1.0, matrix.data(), 16, 16), -7);
  EXPECT_FALSE(BmpExists());
}

TEST_F(TextBmp, ProgramMakesTheBitmapAndAlwaysExitsWithOne) {
  Write(Request{});
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), RQ77MXSM);
    // MFP_ROOT points the program at this test's root, where the request was written.
    return RunProgram(args, {.environment = {"MFP_ROOT=" + root_}}).status;
  };
  // CreateTextBMP with no request path still exits with 1 but writes nothing.
  EXPECT_EQ(run({"CreateTextBMP"}), 1);
  EXPECT_FALSE(BmpExists());
  EXPECT_EQ(run({"CreateTextBMP", request_}), 1);
  EXPECT_TRUE(BmpExists());
  // An argument that names no mode ends the program with 0.
  EXPECT_EQ(run({"something"}), 0);
}

}  // namespace

namespace {

// Windows 10's code (128) is below Vista's: uninstall, like install, leaves the Run value (and
// its autostart entry) as it is.
TEST_F(TextBmp, UninstallLeavesTheRunValueBelowVistasCode) {
  setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
  HKEY key = nullptr;
  const char* run = "software\\microsoft\\windows\\currentversion\\run";
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, run, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  const char value[] = "C:\\Windows\\System32\\RQ77MxSM.exe";
  ASSERT_EQ(
      RegSetValueExA(key, "RQ7700", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof value),
      ERROR_SUCCESS);
  RegCloseKey(key);
  // Uninstall exits with 1, the same code it returns when it ends a running instance.
  EXPECT_EQ(RunProgram({RQ77MXSM, "uninstall"}, {.environment = {"MFP_ROOT=" + root_}}).status, 1);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, run, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExA(key, "RQ7700", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_TRUE(std::filesystem::exists(root_ + "/config/autostart/mfp-HKLM-RQ7700.desktop"));
  // Restoring the environment keeps later tests from writing their autostart entries here.
  unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
