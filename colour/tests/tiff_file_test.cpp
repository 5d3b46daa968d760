/*
 * Exercises CTiffFile and CTiff against TIFF files laid out by hand with HandTiff or written by
 * libtiff, each test in its own fresh directory from TiffTest. Reads are checked for what they
 * refuse and for the single interleaved pixel buffer they leave behind. Writes are checked byte by
 * byte for their layout, and read back through libtiff, which must report no warnings. They are
 * also checked for replacing an existing file whole or leaving it untouched. Several tests reuse
 * one CTiffFile across reads, so each Read has to start from cleared tags.
 */
#include "tiff_file.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <filesystem>

#include "test_profiles.h"
#include "testsupport/fresh_root.h"
#include "testsupport/size_limit.h"
#include "tiff_fixtures.h"
#include "win/base.h"

using namespace KZ_Tiff_STL2;
using colour_test::HandTiff;
using colour_test::LibtiffImage;

namespace {

class TiffTest : public ::testing::Test {
 protected:
  // Every test gets its own directory, so fixed file names such as "bad.tif" cannot collide
  // between tests.
  void SetUp() override { root = NewRoot("colour-tiff-"); }
  std::string Path(const std::string& name) { return root + "/" + name; }
  std::string root;
};

// Builds a raw Exif IFD block of 42 bytes: a two-byte count of 3, three 12-byte entries, then a
// four-byte next-IFD offset left at zero. Each entry has a count of 1. The values are copied with
// memcpy, so they are in machine order.
std::vector<std::uint8_t> Exif3(std::uint16_t colourSpace, bool outOfLine = false) {
  // Three entries: ColorSpace, PixelXDimension, PixelYDimension (or a
  // RATIONAL ExposureTime whose value lies outside the block).
  std::vector<std::uint8_t> b(2 + 36 + 4, 0);
  b[0] = 3;
  auto entry = [&](int i, std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
    std::uint8_t* p = &b[2 + 12 * i];
    p[0] = std::uint8_t(tag);
    p[1] = std::uint8_t(tag >> 8);
    p[2] = std::uint8_t(type);
    p[4] = 1;
    std::memcpy(p + 8, &value, 4);
  };
  entry(0, 40961, 3, colourSpace);
  entry(1, 40962, 4, 4);
  // With outOfLine the third entry is a RATIONAL of count 1, which needs 8 bytes and so cannot sit
  // inline. The block itself does not hold those bytes, which is what makes the reader drop the
  // Exif tag.
  entry(2, outOfLine ? 33434 : 40963, outOfLine ? 5 : 4, outOfLine ? 8 : 3);
  return b;
}

TEST_F(TiffTest, ReadRefusesWhatItDoesNotHandle) {
  CTiffFile f;
  EXPECT_EQ(f.Read(nullptr), CTiffFile::kNoFile);
  EXPECT_EQ(f.Read(Path("missing.tif").c_str()), CTiffFile::kNoFile);
  HandTiff mm = HandTiff::Rgb8(4, 3);
  mm.bigEndianMagic = true;
  colour_test::WriteBytes(Path("mm.tif"), mm.Build());
  EXPECT_EQ(f.Read(Path("mm.tif").c_str()), CTiffFile::kNotIntel);
  // 29 entries are read, 30 are not.
  HandTiff t = HandTiff::Rgb8(4, 3);
  // Rgb8 starts with 9 entries, so this adds 20 SHORT tags to reach 29, the largest count Read
  // accepts.
  for (std::uint16_t tag = 40000; t.entries.size() < 29; ++tag) t.Add(tag, 3, {1});
  colour_test::WriteBytes(Path("29.tif"), t.Build());
  EXPECT_EQ(f.Read(Path("29.tif").c_str()), 0);
  EXPECT_EQ(f.tagCount, 29);
  t.Add(50000, 3, {1});
  colour_test::WriteBytes(Path("30.tif"), t.Build());
  EXPECT_EQ(f.Read(Path("30.tif").c_str()), CTiffFile::kTooManyTags);
  // Offsets and counts that leave the file.
  struct Damage {
    const char* what;
    std::function<void(HandTiff&)> apply;
  } damages[] = {
      {"strip bytes",
       [](HandTiff& h) {
         // Index 8 of Rgb8 is StripByteCounts; a count of 0x7fffffff bytes is larger than the
         // file.
         h.entries[8] = {279, 4, 1, {0xff, 0xff, 0xff, 0x7f}};
       }},
      {"value count", [](HandTiff& h) { h.entries[2].count = 0x40000000; }},
      {"strips",
       [](HandTiff& h) {
         // Two LONG strip offsets are 8 bytes, so they are stored out of line. Build only patches
         // StripOffsets when its count is 1, and there is still just one byte count, so JoinStrips
         // refuses the file.
         h.entries[5] = {273, 4, 2, {0, 0, 0, 0, 0xff, 0xff, 0, 0}};
       }},
  };
  for (const Damage& d : damages) {
    HandTiff h = HandTiff::Rgb8(4, 3);
    d.apply(h);
    colour_test::WriteBytes(Path("bad.tif"), h.Build());
    EXPECT_EQ(f.Read(Path("bad.tif").c_str()), CTiffFile::kMalformed) << d.what;
    // A failed Read must leave no tags behind, even though this object read the 29-tag file
    // earlier.
    EXPECT_TRUE(f.tags.empty());
  }
  std::vector<std::uint8_t> cut = HandTiff::Rgb8(4, 3).Build();
  // Every proper prefix of a valid file, from empty up to one byte short, must be refused with
  // some non-zero code.
  for (std::size_t len = 0; len + 1 < cut.size(); ++len) {
    colour_test::WriteBytes(Path("cut.tif"),
                            std::vector<std::uint8_t>(cut.begin(), cut.begin() + len));
    EXPECT_NE(f.Read(Path("cut.tif").c_str()), 0) << len;
  }
}

TEST_F(TiffTest, ReadIsReadOnly) {
  colour_test::WriteBytes(Path("ro.tif"), HandTiff::Rgb8(2, 2).Build());
  // With the file made owner-readable only, a successful Read shows that the file is opened for
  // reading alone.
  std::filesystem::permissions(Path("ro.tif"), std::filesystem::perms::owner_read);
  CTiff t;
  EXPECT_EQ(t.Read(Path("ro.tif").c_str()), 0);
  EXPECT_EQ(t.width, 2);
  // 2 pixels x 3 samples x 8 bits = 48 bits, which is 6 bytes per row.
  EXPECT_EQ(t.rowBytes, 6);
}

// Files written by libtiff come back as one interleaved buffer.
TEST_F(TiffTest, LibtiffFilesReadAsOneChunkyBuffer) {
  struct Case {
    int bits, planar, rowsPerStrip;
  } cases[] = {{8, 1, 0}, {8, 1, 3}, {16, 1, 4}, {8, 2, 0}, {8, 2, 3}, {16, 2, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, planar " + std::to_string(c.planar) + ", rows " +
                 std::to_string(c.rowsPerStrip));
    LibtiffImage im = colour_test::Picture(7, 11, c.bits);
    im.planar = c.planar;
    im.rowsPerStrip = c.rowsPerStrip;
    colour_test::WriteWithLibtiff(Path("in.tif"), im);
    CTiff t;
    ASSERT_EQ(t.Read(Path("in.tif").c_str()), 0);
    ASSERT_EQ(t.pixelBytes, im.pixels.size());
    EXPECT_EQ(std::memcmp(t.pixels, im.pixels.data(), im.pixels.size()), 0);
    // Planar-2 input is interleaved on reading, so PlanarConfiguration reads back as 1 (chunky).
    EXPECT_EQ(t.ValueOf(284), 1u);
    EXPECT_EQ(t.bitsPerSample, c.bits);
    EXPECT_EQ(t.xResolution, 300);
    // Written back: one strip with LONG offset and count, rows per strip the
    // whole image, read by libtiff without a warning.
    ASSERT_EQ(t.Write(Path("out.tif").c_str()), 0);
    colour_test::LibtiffRead r = colour_test::ReadWithLibtiff(Path("out.tif"));
    ASSERT_TRUE(r.opened);
    EXPECT_TRUE(r.messages.empty()) << r.messages.front();
    EXPECT_EQ(r.strips, 1);
    EXPECT_EQ(r.rowsPerStrip, 11u);
    EXPECT_EQ(r.planar, 1);
    EXPECT_EQ(r.pixels, im.pixels);
    CTiffFile back;
    ASSERT_EQ(back.Read(Path("out.tif").c_str()), 0);
    // Strip offsets and counts are written back as LONG (type 4) even when libtiff stored them
    // otherwise.
    EXPECT_EQ(back.FindTag(273)->type, 4u);
    EXPECT_EQ(back.FindTag(279)->type, 4u);
  }
  // Big-endian files are refused.
  LibtiffImage big = colour_test::Picture(3, 3, 8);
  big.bigEndian = true;
  colour_test::WriteWithLibtiff(Path("big.tif"), big);
  CTiffFile f;
  EXPECT_EQ(f.Read(Path("big.tif").c_str()), CTiffFile::kNotIntel);
}

TEST_F(TiffTest, WriterLayout) {
  // No out-of-line values: the image follows the IFD at 14 + 12 n, then the
  // Exif block. BitsPerSample as one SHORT, a SHORT pair stays inline.
  HandTiff h = HandTiff::Rgb8(4, 3);
  // A single SHORT BitsPerSample fits inline, so this file has no out-of-line values at all.
  h.entries[2] = {258, 3, 1, {8, 0}};
  h.Add(297, 3, {2, 2});
  h.Add(34665, 4, {0});
  h.exif = Exif3(1);
  colour_test::WriteBytes(Path("a.tif"), h.Build());
  CTiffFile f;
  ASSERT_EQ(f.Read(Path("a.tif").c_str()), 0);
  ASSERT_EQ(f.Write(Path("a2.tif").c_str()), 0);
  std::vector<std::uint8_t> out = colour_test::ReadBytes(Path("a2.tif"));
  const std::size_t n = h.entries.size();
  // The IFD ends at 14 + 12 n (8 header bytes, 2 count bytes, 12 per entry, 4 next-offset bytes).
  // It is followed by 36 image bytes (4 x 3 x 3) and the 42-byte Exif block.
  ASSERT_EQ(out.size(), 14 + 12 * n + 36 + 42);
  EXPECT_TRUE(std::equal(h.image.begin(), h.image.end(), out.begin() + 14 + 12 * n));
  EXPECT_TRUE(std::equal(h.exif.begin(), h.exif.end(), out.begin() + 14 + 12 * n + 36));
  // Two SHORTs of 2 packed inline read back as one little-endian word, 0x00020002.
  EXPECT_EQ(f.FindTag(297)->value, 0x00020002u);
  colour_test::LibtiffRead r = colour_test::ReadWithLibtiff(Path("a2.tif"));
  EXPECT_TRUE(r.messages.empty()) << r.messages.front();
  EXPECT_EQ(r.exifColourSpace, 1);

  // Out-of-line values of odd sizes: every value, the image and the Exif
  // block start at even offsets; a tag outside the class table (305) comes
  // back unchanged apart from its offset.
  HandTiff o = HandTiff::Rgb8(5, 3);  // 45 image bytes
  // AddAscii counts the terminating NUL, so this value is 9 bytes long and stored out of line with
  // odd length.
  o.AddAscii(305, "odd text");        // 9 bytes
  o.AddAscii(306, "2026:12:14 10:00:00");
  o.Add(34665, 4, {0});
  o.exif = Exif3(2);
  colour_test::WriteBytes(Path("o.tif"), o.Build());
  ASSERT_EQ(f.Read(Path("o.tif").c_str()), 0);
  ASSERT_EQ(f.Write(Path("o2.tif").c_str()), 0);
  CTiffFile back;
  ASSERT_EQ(back.Read(Path("o2.tif").c_str()), 0);
  for (const auto& t : back.tags) {
    // StripOffsets and the Exif pointer are checked alongside out-of-line values because they too
    // are offsets into the file.
    if (t->OutOfLine() || t->number == 273 || t->number == 34665) {
      EXPECT_EQ(t->value % 2, 0u) << "tag " << t->number;
    }
  }
  EXPECT_EQ(std::string(back.FindTag(305)->buffer.begin(), back.FindTag(305)->buffer.end()),
            std::string("odd text", 9));
  // BitsPerSample of three SHORTs is 6 bytes, so it stays out of line and its buffer holds the
  // little-endian values.
  EXPECT_EQ(back.FindTag(258)->buffer, (std::vector<std::uint8_t>{8, 0, 8, 0, 8, 0}));
  r = colour_test::ReadWithLibtiff(Path("o2.tif"));
  EXPECT_TRUE(r.messages.empty()) << r.messages.front();
  EXPECT_EQ(r.exifColourSpace, 2);
  EXPECT_EQ(r.pixels, o.image);

  // An Exif block with a value outside it cannot be moved: the tag is dropped.
  HandTiff d = HandTiff::Rgb8(4, 3);
  d.Add(34665, 4, {0});
  d.exif = Exif3(1, true);
  colour_test::WriteBytes(Path("d.tif"), d.Build());
  ASSERT_EQ(f.Read(Path("d.tif").c_str()), 0);
  // The Exif tag is dropped at read time, not refused: Read still returns 0.
  EXPECT_EQ(f.FindTag(34665), nullptr);
  ASSERT_EQ(f.Write(Path("d2.tif").c_str()), 0);
  r = colour_test::ReadWithLibtiff(Path("d2.tif"));
  EXPECT_TRUE(r.messages.empty()) << r.messages.front();
  EXPECT_EQ(r.exifColourSpace, -1);
  // Nothing read, nothing written.
  CTiffFile empty;
  // A CTiffFile with no tags refuses to write, and no file may be created.
  EXPECT_EQ(empty.Write(Path("e.tif").c_str()), -1);
  EXPECT_FALSE(std::filesystem::exists(Path("e.tif")));
  EXPECT_EQ(f.Write((root + "/no/such/dir/x.tif").c_str()), -1);
}

// A file written over another replaces it whole, exactly as a new one is written, and leaves no
// temporary; a write that fails (a file-size limit) leaves the old file as it was and its reason
// as the last error.
TEST_F(TiffTest, WriteReplacesWholeOrLeavesTheOldFile) {
  const auto names = [&] {
    std::vector<std::string> all;
    for (const auto& e : std::filesystem::directory_iterator(root))
      if (e.is_regular_file()) all.push_back(e.path().filename().string());
    std::sort(all.begin(), all.end());
    return all;
  };
  colour_test::WriteWithLibtiff(Path("small.tif"), colour_test::Picture(3, 2, 8));
  colour_test::WriteWithLibtiff(Path("large.tif"), colour_test::Picture(40, 30, 16));
  CTiff small, large;
  ASSERT_EQ(small.Read(Path("small.tif").c_str()), 0);
  ASSERT_EQ(large.Read(Path("large.tif").c_str()), 0);
  ASSERT_EQ(small.Write(Path("small-new.tif").c_str()), 0);
  ASSERT_EQ(large.Write(Path("large-new.tif").c_str()), 0);
  const auto smallBytes = colour_test::ReadBytes(Path("small-new.tif"));
  const auto largeBytes = colour_test::ReadBytes(Path("large-new.tif"));
  // The large image must go over the 4096-byte limit used below, while the small one stays under
  // it.
  ASSERT_GT(largeBytes.size(), 5000u);
  // Over a longer file and over a shorter one.
  ASSERT_EQ(large.Write(Path("out.tif").c_str()), 0);
  // Writing the small file over the longer one must truncate it: the result equals a fresh write
  // exactly.
  ASSERT_EQ(small.Write(Path("out.tif").c_str()), 0);
  EXPECT_EQ(colour_test::ReadBytes(Path("out.tif")), smallBytes);
  ASSERT_EQ(large.Write(Path("out.tif").c_str()), 0);
  EXPECT_EQ(colour_test::ReadBytes(Path("out.tif")), largeBytes);
  const std::vector<std::string> written = {"large-new.tif", "large.tif", "out.tif",
                                            "small-new.tif", "small.tif"};
  EXPECT_EQ(names(), written) << "no temporary stays";

  ASSERT_EQ(small.Write(Path("out.tif").c_str()), 0);
  // The lambda returns 0 only if the write fails with ERROR_FILE_TOO_LARGE as the last error. It
  // returns 3 if the write went through and 4 if it failed for another reason.
  EXPECT_EQ(RunUnderFileSizeLimit(4096,
                                  [&] {
                                    SetLastError(ERROR_SUCCESS);
                                    if (large.Write(Path("out.tif").c_str()) != -1) return 3;
                                    return GetLastError() == ERROR_FILE_TOO_LARGE ? 0 : 4;
                                  }),
            0)
      << "3: written, 4: another reason";
  // The failed write must leave out.tif holding the small file written just before.
  EXPECT_EQ(colour_test::ReadBytes(Path("out.tif")), smallBytes);
  EXPECT_EQ(names(), written) << "no temporary stays";

  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(small.Write((root + "/no/such/dir/x.tif").c_str()), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(TiffTest, PlanarWithoutSampleCountTakesFourPlanes) {
  HandTiff h;
  // A 2 x 2 image of 8-bit samples with PlanarConfiguration 2 and no SamplesPerPixel tag.
  h.Add(256, 4, {2});
  h.Add(257, 4, {2});
  h.Add(258, 3, {8});
  h.Add(273, 4, {0});
  h.Add(279, 4, {16});
  h.Add(284, 3, {2});
  for (int i = 0; i < 16; ++i) h.image.push_back(std::uint8_t(i));
  colour_test::WriteBytes(Path("p4.tif"), h.Build());
  CTiff t;
  ASSERT_EQ(t.Read(Path("p4.tif").c_str()), 0);
  // With no sample count, four planes of 4 bytes are assumed, and pixel i takes byte c x 4 + i
  // from each plane c.
  const std::uint8_t want[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
  ASSERT_EQ(t.pixelBytes, 16u);
  EXPECT_EQ(std::memcmp(t.pixels, want, 16), 0);
  EXPECT_EQ(t.ValueOf(284), 1u);
  // Two planes cannot be interleaved.
  h.Add(277, 3, {2});
  colour_test::WriteBytes(Path("p2.tif"), h.Build());
  // SamplesPerPixel 2 is neither 3 nor 4, so ReadPixels returns kMalformed, which CTiff::Read maps
  // to -1.
  EXPECT_EQ(t.Read(Path("p2.tif").c_str()), -1);
}

}  // namespace
