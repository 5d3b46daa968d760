// The colour module through its exports, as the desktop utility binds it.
#include "kzcmms.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/export_guard.h"
#include "test_profiles.h"
#include "testsupport/fresh_root.h"
#include "tiff_fixtures.h"
#include "win/base.h"

using colour_test::LibtiffImage;
using colour_test::ProfileRecipe;

namespace {

// Value the profile-setting exports, and KZ_Icc_ConvertFile when no profile is loaded, return for
// "no profile", as the expectations below compare against it; conversions report failure as -1
// instead.
constexpr int kNone = 0xffff;

// Runs first: the module as loaded, before any profile.
TEST(KzcmmsFresh, WithoutProfileNothingIsConverted) {
  // Every file this test writes lives under root.
  std::string root = NewRoot("colour-fresh-");
  // With no profile Initial answers -1; once the primary engine has a profile it answers 1.
  EXPECT_EQ(KZ_Icc_Initial(), -1);
  std::uint8_t px[6] = {1, 2, 3, 4, 5, 6};
  // Both engines refuse to convert, and the checks on the first and last byte show the buffer was
  // left untouched.
  EXPECT_EQ(KZ_Icc_Convert2(px, px, 2), -1);
  EXPECT_EQ(KZ_Icc_Convert2_Sec(px, px, 2), -1);
  EXPECT_EQ(px[0], 1);
  EXPECT_EQ(px[5], 6);
  colour_test::WriteWithLibtiff(root + "/in.tif", colour_test::Picture(3, 3, 8));
  // A file conversion without a profile answers kNone rather than -1 and creates no output file.
  EXPECT_EQ(KZ_Icc_ConvertFile((root + "/in.tif").c_str(), (root + "/out.tif").c_str()), kNone);
  EXPECT_FALSE(std::filesystem::exists(root + "/out.tif"));
  // The remaining exports answer fixed values even with nothing loaded, and copy assignment of
  // CICC4_Core returns its left operand.
  EXPECT_EQ(KZ_Icc_Convert(), 0);
  EXPECT_EQ(fnICC4_Core(), 42);
  EXPECT_EQ(nICC4_Core, 0);
  EXPECT_EQ(unsigned(KZ_Icc_DeleteWorkingBuf()), 0xffffu);
  CICC4_Core a, b;
  EXPECT_EQ(&(a = b), &a);
}

// Each test gets its own root and a profile built from the default ProfileRecipe at root/p.icc.
// Engine state belongs to the module and outlives a test, so TearDown loads "NULL" on both engines
// to unload them before the next test starts.
class KzcmmsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = NewRoot("colour-kzcmms-");
    profile = root + "/p.icc";
    colour_test::WriteProfile(profile, ProfileRecipe{});
  }
  void TearDown() override {
    KZ_Icc_SetProfile("NULL", 0, 0, 0, 8);
    KZ_Icc_SetProfile_Sec("NULL", 0, 0, 0, 8);
  }
  std::string root, profile;
};

TEST_F(KzcmmsTest, ModeAllOnesAndTheTwoEngines) {
  // 0xffff is taken as 8-bit by KZ_Icc_SetProfile only.
  EXPECT_EQ(KZ_Icc_SetProfileF(profile.c_str(), 0, 0, 0xffff, 8), kNone);
  EXPECT_EQ(KZ_Icc_SetProfile_Sec(profile.c_str(), 0, 0, 0xffff, 8), kNone);
  // On success the setup exports return the code argument, here 8.
  EXPECT_EQ(KZ_Icc_SetProfile(profile.c_str(), 0, 0, 0xffff, 8), 8);
  EXPECT_EQ(KZ_Icc_Initial(), 1);
  // The secondary engine is independent: still without profile.
  std::uint8_t px[3] = {200, 100, 50};
  // The primary engine's load did not reach the secondary engine, so it still refuses and leaves
  // px as it was.
  EXPECT_EQ(KZ_Icc_Convert2_Sec(px, px, 1), -1);
  EXPECT_EQ(px[0], 200);
  // The primary engine converts in place and changes the red value; the result is kept as the
  // reference for the 16-bit check.
  EXPECT_EQ(KZ_Icc_Convert2(px, px, 1), 0);
  const std::uint8_t primary[3] = {px[0], px[1], px[2]};
  EXPECT_NE(primary[0], 200);
  // The same profile on the secondary engine in 16-bit mode.
  EXPECT_EQ(KZ_Icc_SetProfile_Sec(profile.c_str(), 0, 0, 1, 9), 9);
  EXPECT_EQ(KZ_Icc_Initial(), 1);
  // The 8-bit inputs go into the high byte so that out >> 8 is comparable; for example 200 becomes
  // 51200.
  std::uint16_t wide[3] = {200 * 256, 100 * 256, 50 * 256}, out[3] = {};
  // The secondary engine converts out of place and leaves its input untouched. Each channel's high
  // byte must lie within 1 of the primary 8-bit result.
  EXPECT_EQ(KZ_Icc_Convert2_Sec(wide, out, 1), 0);
  EXPECT_EQ(wide[0], 200 * 256);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(out[c] >> 8, primary[c], 1) << c;
  // Intent changes through the export (mode 0xffff taken as 0).
  EXPECT_EQ(KZ_Icc_SetIntent(1, 0xffff, 8), 8);
  // Offsets and curves: an inverting curve turns black into white.
  std::uint8_t curve[256];
  // Entry i maps to 255 - i, so 0 becomes 255 and 255 becomes 0.
  for (int i = 0; i < 256; ++i) curve[i] = std::uint8_t(255 - i);
  // Zero offsets and three 256-entry curves on the primary engine; the answer is that engine's
  // current code, 8.
  EXPECT_EQ(KZ_Icc_Adjust(0, 0, 0, curve, curve, curve, 256), 8);
  std::uint8_t black[3] = {0, 0, 0};
  KZ_Icc_Convert2(black, black, 1);
  EXPECT_GE(black[0], 250);
  // Loading "NULL" unloads the profile: the answer is kNone and Initial falls back to -1.
  EXPECT_EQ(KZ_Icc_SetProfile("NULL", 0, 0, 0, 8), kNone);
  EXPECT_EQ(KZ_Icc_Initial(), -1);
}

// The two engines share nothing: one thread each, loading and converting at
// the same time, give the results each gives alone.
TEST_F(KzcmmsTest, TwoEnginesServeTwoThreads) {
  // 4096 RGB pixels whose bytes mix the index with its third, so the image is not uniform.
  std::vector<std::uint8_t> image(3 * 4096);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = std::uint8_t(i * 37 + i / 3);
  // Each run reloads its engine four times, so that one thread's loading overlaps the other's
  // converting. A failed load yields an empty vector, which the assertions below catch.
  auto run = [&](bool secondary, int intent) {
    auto setProfile = secondary ? KZ_Icc_SetProfile_Sec : KZ_Icc_SetProfileF;
    auto convert2 = secondary ? KZ_Icc_Convert2_Sec : KZ_Icc_Convert2;
    std::vector<std::uint8_t> out;
    for (int round = 0; round < 4; ++round) {
      // Unloading first makes every round load afresh.
      setProfile("NULL", 0, 0, 0, 8);
      if (setProfile(profile.c_str(), 0, intent, 0, 8) != 8) return std::vector<std::uint8_t>{};
      out = image;
      convert2(out.data(), out.data(), 4096);
    }
    return out;
  };
  // The single-thread references come first. The two engines use different intents (0 and 2) so
  // that their outputs differ, and a mix-up between engines would then show.
  const auto alonePrimary = run(false, 0);
  const auto aloneSecondary = run(true, 2);
  ASSERT_FALSE(alonePrimary.empty());
  ASSERT_NE(alonePrimary, aloneSecondary);
  std::vector<std::uint8_t> primary, secondary;
  std::thread a([&] { primary = run(false, 0); });
  std::thread b([&] { secondary = run(true, 2); });
  a.join();
  b.join();
  EXPECT_EQ(primary, alonePrimary);
  EXPECT_EQ(secondary, aloneSecondary);
}

// Captures standard output around a file conversion.
std::vector<std::string> CapturedLines(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  f();
  std::istringstream in(testing::internal::GetCapturedStdout());
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Files with FillOrder 2 (bits of each byte lowest first, as libtiff's raw2tiff
// writes them) are read with their bits put back in order and written with
// FillOrder 1; libtiff reads both ways.
TEST_F(KzcmmsTest, ConvertFileConvertsLikeTheBufferExport) {
  // The cases cover both engines, planar 1 and 2, 8 and 16 bits, and both fill orders.
  struct Case {
    int bits, planar, rows;
    bool secondary;
    int fillOrder;
  } cases[] = {{8, 1, 0, false, 1},  {8, 1, 4, false, 1}, {8, 2, 3, true, 1}, {16, 1, 5, true, 1},
               {16, 2, 0, false, 1}, {8, 1, 0, false, 2}, {8, 2, 3, true, 2}, {16, 1, 5, false, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, planar " + std::to_string(c.planar) +
                 ", fill order " + std::to_string(c.fillOrder));
    // 16-bit images load with mode 1 and code 9, 8-bit ones with mode 0 and code 8, and the code
    // is also the expected success result.
    const int mode = c.bits == 16 ? 1 : 0, code = c.bits == 16 ? 9 : 8;
    auto setProfile = c.secondary ? KZ_Icc_SetProfile_Sec : KZ_Icc_SetProfileF;
    auto convertFile = c.secondary ? KZ_Icc_ConvertFile_Sec : KZ_Icc_ConvertFile;
    auto convert2 = c.secondary ? KZ_Icc_Convert2_Sec : KZ_Icc_Convert2;
    ASSERT_EQ(setProfile(profile.c_str(), 0, 0, mode, code), code);
    LibtiffImage im = colour_test::Picture(9, 13, c.bits);
    im.planar = c.planar;
    im.rowsPerStrip = c.rows;
    im.fillOrder = c.fillOrder;
    colour_test::WriteWithLibtiff(root + "/in.tif", im);
    // The writer must round-trip the image through libtiff before its pixels can serve as the
    // comparison basis.
    ASSERT_EQ(colour_test::ReadWithLibtiff(root + "/in.tif").pixels, im.pixels);
    int result = 0;
    auto lines = CapturedLines(
        [&] { result = convertFile((root + "/in.tif").c_str(), (root + "/out.tif").c_str()); });
    EXPECT_EQ(result, code);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Start : Start Conversion");
    // rfind(prefix, 0) == 0 tests that the line starts with the prefix.
    EXPECT_EQ(lines[1].rfind("Pause : End Conversion(count : ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("Stop  : End Conversion(count : ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3].rfind("Total : End.", 0), 0u) << lines[3];
    // The Stop and Total lines carry the same count.
    EXPECT_EQ(lines[2].substr(31, lines[2].size() - 32), lines[3].substr(12));
    std::vector<std::uint8_t> want = im.pixels;
    // The expected output is the buffer export applied to the source samples, 9 * 13 pixels.
    convert2(want.data(), want.data(), 9 * 13);
    colour_test::LibtiffRead r = colour_test::ReadWithLibtiff(root + "/out.tif");
    ASSERT_TRUE(r.opened);
    // googletest evaluates the streamed message only when the expectation fails, so front() is
    // never called on an empty vector.
    EXPECT_TRUE(r.messages.empty()) << r.messages.front();
    EXPECT_EQ(r.pixels, want);
    // The output is written with FillOrder 1 even when the input used FillOrder 2.
    EXPECT_EQ(r.fillOrder, 1);
  }
}

TEST_F(KzcmmsTest, ConvertFileRefusesWhatItCannotConvert) {
  ASSERT_EQ(KZ_Icc_SetProfile(profile.c_str(), 0, 0, 0, 8), 8);
  // Builds a 5 × 4 picture with the given bit depth, sample count, compression and photometric
  // tag, one unsupported feature per case.
  auto image = [](int bits, int samples, int compression, int photometric) {
    LibtiffImage im = colour_test::Picture(5, 4, bits, samples);
    im.compression = compression;
    im.photometric = photometric;
    return im;
  };
  struct Case {
    const char* what;
    LibtiffImage im;
  } cases[] = {
      {"16 bits in 8-bit mode", image(16, 3, 1, 2)},
      {"grey", image(8, 1, 1, 1)},
      {"four samples", image(8, 4, 1, 5)},
      {"LZW", image(8, 3, 5, 2)},
  };
  for (const Case& c : cases) {
    colour_test::WriteWithLibtiff(root + "/bad.tif", c.im);
    // Removing the old output makes the existence check below reflect this case alone.
    std::filesystem::remove(root + "/out.tif");
    int result = 0;
    auto lines = CapturedLines([&] {
      result = KZ_Icc_ConvertFile((root + "/bad.tif").c_str(), (root + "/out.tif").c_str());
    });
    // A refusal returns -1 before anything is printed and creates no output.
    EXPECT_EQ(result, -1) << c.what;
    EXPECT_TRUE(lines.empty()) << c.what;
    EXPECT_FALSE(std::filesystem::exists(root + "/out.tif")) << c.what;
  }
  // Unreadable input, and an output that cannot be written.
  EXPECT_EQ(KZ_Icc_ConvertFile((root + "/none.tif").c_str(), (root + "/out.tif").c_str()), -1);
  colour_test::WriteWithLibtiff(root + "/good.tif", colour_test::Picture(5, 4, 8));
  int result = 0;
  // An output inside a directory that does not exist makes the conversion fail with -1.
  CapturedLines([&] {
    result = KZ_Icc_ConvertFile((root + "/good.tif").c_str(), (root + "/no/dir/out.tif").c_str());
  });
  EXPECT_EQ(result, -1);
  // Windows paths are taken under the root.
  std::filesystem::create_directories(root + "/c/scans");
  std::filesystem::copy_file(root + "/good.tif", root + "/c/scans/a.tif");
  CapturedLines([&] { result = KZ_Icc_ConvertFile("c:\\scans\\a.tif", "c:\\scans\\b.tif"); });
  EXPECT_EQ(result, 8);
  EXPECT_TRUE(std::filesystem::exists(root + "/c/scans/b.tif"));
}

TEST_F(KzcmmsTest, ConvertFileFollowsNoPlantedLinkAndWaitsOnNoFifo) {
  ASSERT_EQ(KZ_Icc_SetProfile(profile.c_str(), 0, 0, 0, 8), 8);
  colour_test::WriteWithLibtiff(root + "/in.tif", colour_test::Picture(5, 4, 8));
  // A link planted at the output's name is replaced, not written through.
  { std::ofstream(root + "/victim") << "keep"; }
  std::filesystem::create_symlink(root + "/victim", root + "/out.tif");
  int result = 0;
  CapturedLines([&] {
    result = KZ_Icc_ConvertFile((root + "/in.tif").c_str(), (root + "/out.tif").c_str());
  });
  EXPECT_EQ(result, 8);
  std::ifstream victim(root + "/victim");
  std::string kept((std::istreambuf_iterator<char>(victim)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "keep");
  struct stat st {};
  // lstat inspects out.tif itself rather than what it points to: it must now be a regular file
  // with mode 0600.
  ASSERT_EQ(::lstat((root + "/out.tif").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(colour_test::ReadWithLibtiff(root + "/out.tif").opened);
  // No temporary file is left beside it.
  for (auto& e : std::filesystem::directory_iterator(root))
    EXPECT_NE(e.path().filename().string().rfind('.', 0), 0u) << e.path();

  // A FIFO where a profile or an image is expected is refused at once.
  ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0600), 0);
  ::alarm(20);  // a reader stuck in open ends the test program
  // A FIFO has no writer here, so opening it for reading could block. The conversion must answer
  // -1 and the profile load kNone, both without blocking.
  CapturedLines(
      [&] { result = KZ_Icc_ConvertFile((root + "/fifo").c_str(), (root + "/out2.tif").c_str()); });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(KZ_Icc_SetProfile((root + "/fifo").c_str(), 0, 0, 0, 8), kNone);
  ::alarm(0);
}

// A throw inside an export stops at it: the exports that set up an engine answer "no
// profile", the conversions -1, each with the thread's last error telling why.
TEST_F(KzcmmsTest, ThrowInsideAnExportAnswersItsFailureValue) {
  // Both engines hold a profile, so each fault interrupts an engine that is in working state.
  ASSERT_EQ(KZ_Icc_SetProfile(profile.c_str(), 0, 0, 0, 8), 8);
  ASSERT_EQ(KZ_Icc_SetProfile_Sec(profile.c_str(), 0, 0, 0, 8), 8);
  const std::string in = root + "/in.tif", out = root + "/out.tif";
  colour_test::WriteWithLibtiff(in, colour_test::Picture(3, 3, 8));
  std::uint8_t px[3] = {200, 100, 50};
  const char* p = profile.c_str();
  // A uniform signature lets one loop drive every export. Captureless generic lambdas convert to
  // this function pointer, and each entry pairs an export with its failure value.
  const struct {
    const char* name;
    int (*call)(const char* profile, std::uint8_t* px, const char* in, const char* out);
    int failure;
  } exports[] = {
      {"SetProfile", [](auto p, auto, auto, auto) { return KZ_Icc_SetProfile(p, 0, 1, 0, 8); },
       kNone},
      {"SetProfileF", [](auto p, auto, auto, auto) { return KZ_Icc_SetProfileF(p, 0, 1, 0, 8); },
       kNone},
      {"SetProfile_Sec",
       [](auto p, auto, auto, auto) { return KZ_Icc_SetProfile_Sec(p, 0, 1, 0, 8); }, kNone},
      {"SetIntent", [](auto, auto, auto, auto) { return KZ_Icc_SetIntent(1, 0, 8); }, kNone},
      {"SetIntent_Sec", [](auto, auto, auto, auto) { return KZ_Icc_SetIntent_Sec(1, 0, 8); },
       kNone},
      {"Adjust",
       [](auto, auto, auto, auto) {
         return KZ_Icc_Adjust(0.5, 0, 0, nullptr, nullptr, nullptr, 0);
       },
       kNone},
      {"Adjust_Sec",
       [](auto, auto, auto, auto) {
         return KZ_Icc_Adjust_Sec(0.5, 0, 0, nullptr, nullptr, nullptr, 0);
       },
       kNone},
      {"Convert2", [](auto, auto px, auto, auto) { return KZ_Icc_Convert2(px, px, 1); }, -1},
      {"Convert2_Sec", [](auto, auto px, auto, auto) { return KZ_Icc_Convert2_Sec(px, px, 1); },
       -1},
      {"ConvertFile", [](auto, auto, auto in, auto out) { return KZ_Icc_ConvertFile(in, out); },
       -1},
      {"ConvertFile_Sec",
       [](auto, auto, auto in, auto out) { return KZ_Icc_ConvertFile_Sec(in, out); }, -1},
  };
  // Each thrown exception is paired with the thread's last error it must leave: bad_alloc gives
  // ERROR_NOT_ENOUGH_MEMORY, and any other exception gives ERROR_INTERNAL_ERROR.
  const struct {
    std::exception_ptr fault;
    DWORD error;
  } faults[] = {{std::make_exception_ptr(std::bad_alloc()), ERROR_NOT_ENOUGH_MEMORY},
                {std::make_exception_ptr(std::runtime_error("x")), ERROR_INTERNAL_ERROR}};
  for (const auto& e : exports) {
    for (const auto& f : faults) {
      SCOPED_TRACE(e.name);
      // Clearing the last error first stops a stale value from satisfying the check below.
      SetLastError(ERROR_SUCCESS);
      platform::ThrowInNextGuardedCall(f.fault);
      EXPECT_EQ(e.call(p, px, in.c_str(), out.c_str()), e.failure);
      EXPECT_EQ(GetLastError(), f.error);
    }
  }
  // None of the failed calls changed px or wrote the output file.
  EXPECT_EQ(px[0], 200);
  EXPECT_FALSE(std::filesystem::exists(out));
  // Both engines still work.
  EXPECT_EQ(KZ_Icc_Convert2(px, px, 1), 0);
  EXPECT_EQ(KZ_Icc_ConvertFile_Sec(in.c_str(), out.c_str()), 8);
}

}  // namespace
