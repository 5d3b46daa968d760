// The stream's records byte for byte, the layout of a whole job, the toner-save filter and
// what a refused write does.
#include <cstring>
#include <numeric>

#include "render_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs a record maker on a zeroed 18-byte buffer, the size of the longest records here, and keeps
// only as many bytes as the maker reports writing.
Bytes Record(int (*make)(const PDEV*, BYTE*), const PDEV* pdev) {
  BYTE r[18] = {};
  return Bytes(r, r + make(pdev, r));
}

class StreamRecords : public RenderTest {};

// Every record starts 0x0B, then its own length, then the command byte. It ends in a byte that
// brings the sum of all its bytes to 0 mod 256: for reset, 0x0B + 0x04 + 0x17 = 0x26, and 0x26 +
// 0xDA = 0x100. Multi-byte fields are little-endian, so 0x12345678 becomes 78 56 34 12 in the dot
// count record.
TEST_F(StreamRecords, EveryRecordHasTheDevicesBytes) {
  PDEV& p = *pdev_;
  p.cCopies = 2;
  p.mediaCode = 2;
  p.trayCode = 1;
  p.pageNumber = 3;
  p.tonerSave = 1;
  p.density = 4;
  BYTE r[18];
  struct Case {
    const char* name;
    Bytes got, want;
  } cases[] = {
      {"JOB_SPEC_CMD", Record(MakeJobSpecCmd, &p), {0x0B, 0x06, 0x11, 0x00, 0x10, 0xCE}},
      {"toner save", Record(MakeTonerSaveCmd, &p), {0x0B, 0x05, 0x19, 0x01, 0xD6}},
      {"density", Record(MakeDensityCmd, &p), {0x0B, 0x05, 0x15, 0x04, 0xD7}},
      // Copies 2 on medium 2: the medium byte is 0; 600 dpi; default margin 130 dots.
      {"PAGE_SPEC_CMD",
       Record(MakePageSpecCmd, &p),
       {0x0B, 0x12, 0x12, 0x01, 0x00, 0x3C, 0x3C, 0x01, 0x00, 0x02, 0x00, 0x82, 0x00, 0x82, 0x00,
        0x03, 0x00, 0x4E}},
      {"paper size",
       Record(MakePaperSizeCmd, &p),
       {0x0B, 0x0C, 0x13, 0, 0, 0, 0, 0, 0, 0, 0, 0xD6}},
      {"raster image",
       Bytes(r, r + MakeRasterImageCmd(0x20, 4768, 6816, 4768, 6816, 2, r)),
       {0x0B, 0x12, 0x0C, 0x00, 0x20, 0xA0, 0x12, 0xA0, 0x1A, 0xA0, 0x12, 0xA0, 0x1A, 0x02, 0x00,
        0x00, 0x00, 0xDD}},
      {"page checksum",
       Bytes(r, r + MakePageChecksumCmd(0x0101, r)),
       {0x0B, 0x06, 0x1A, 0x01, 0x01, 0xD3}},
      {"dot count",
       Bytes(r, r + MakeDotCountCmd(0x12345678, r)),
       {0x0B, 0x08, 0x1F, 0x78, 0x56, 0x34, 0x12, 0xBA}},
      {"reset", Bytes(r, r + MakeSimpleCmd(RESET_CMD, r)), {0x0B, 0x04, 0x17, 0xDA}},
      {"form feed", Bytes(r, r + MakeSimpleCmd(FORM_FEED_CMD, r)), {0x0B, 0x04, 0x18, 0xD9}},
      {"host use 1", Bytes(r, r + MakeSimpleCmd(HOST_USE_1_CMD, r)), {0x0B, 0x04, 0x32, 0xBF}},
      {"host use 2", Bytes(r, r + MakeSimpleCmd(HOST_USE_2_CMD, r)), {0x0B, 0x04, 0x33, 0xBE}},
      {"continue", Bytes(r, r + MakeSimpleCmd(CONTINUE_JOB_CMD, r)), {0x0B, 0x04, 0x1E, 0xD3}},
      {"abort", Bytes(r, r + MakeSimpleCmd(ABORT_JOB_CMD, r)), {0x0B, 0x04, 0x16, 0xDB}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST_F(StreamRecords, JobAndPageFieldsFollowTheJob) {
  PDEV& p = *pdev_;
  // With PDEV_TEXT_WATERMARK, a name in BG and nup 2, byte 4 of the job record becomes 0x93 and
  // the checksum follows: 0x0B + 0x06 + 0x11 + 0x93 = 0xB5, and 0xB5 + 0x4B = 0x100.
  p.flags |= PDEV_TEXT_WATERMARK;
  p.BG.name[0] = u'x';
  p.nup = 2;
  EXPECT_EQ(Record(MakeJobSpecCmd, &p), (Bytes{0x0B, 0x06, 0x11, 0x00, 0x93, 0x4B}));

  // Resets the record to its defaults so the page records below don't inherit the watermark or
  // nup.
  p = PDEV{};
  SetPaper(1216, 384);
  p.cCopies = 3;
  p.mediaCode = 2;
  p.trayCode = 1;
  p.pageNumber = 3;
  // Byte 4 is the medium: in the first test, copies 2 on medium 2 gave 0 there, while copies 3
  // leave 2.
  EXPECT_EQ(Record(MakePageSpecCmd, &p)[4], 2) << "copies 3 keep the medium";
  // The default margin of 55 tenths of a millimetre at 600 dpi.
  Bytes pageRecord = Record(MakePageSpecCmd, &p);
  // Both margins are little-endian words, at offsets 11 and 13: 5.5 mm / 25.4 × 600 ≈ 129.9, which
  // comes out as 130, 0x82.
  EXPECT_EQ(pageRecord[11] | (pageRecord[12] << 8), 130);
  EXPECT_EQ(pageRecord[13] | (pageRecord[14] << 8), 130);
  // The file's PageMargin counts only while the debug log is on.
  SetDebug("PageMargin", 0);
  EXPECT_EQ(Record(MakePageSpecCmd, &p)[11], 130);
  // Once DebugLevel is 9, the PageMargin of 0 set above takes effect. Both margins are zero,
  // copies 3 sit at offset 9, page 3 sits at offset 15, and the checksum moves to 0x4F.
  SetDebug("DebugLevel", 9);
  EXPECT_EQ(Record(MakePageSpecCmd, &p),
            (Bytes{0x0B, 0x12, 0x12, 0x01, 0x02, 0x3C, 0x3C, 0x01, 0x00, 0x03, 0x00, 0x00, 0x00,
                   0x00, 0x00, 0x03, 0x00, 0x4F}));
}

TEST_F(StreamRecords, CustomPaperSizeSwapsForLandscapeAndGrowsAt1200) {
  PDEV& p = *pdev_;
  p.curPaper.devCode = CUSTOM_PAPER_CODE;
  p.curPaper.outXPhys = 3000;
  p.curPaper.outYPhys = 5000;
  p.surfaceKind = (p.surfaceKind & ~SURFACE_ORIENT_MASK) | SURFACE_LANDSCAPE;
  p.dpi = 1200;
  Bytes r = Record(MakePaperSizeCmd, &p);
  ASSERT_EQ(r.size(), 12u);
  // In landscape the record carries outYPhys, 5000, at offset 7 and outXPhys at offset 9, where
  // 1200 dpi adds 4, so 3000 becomes 3004.
  EXPECT_EQ(r[7] | (r[8] << 8), 5000);
  EXPECT_EQ(r[9] | (r[10] << 8), 3004);
  EXPECT_EQ(std::accumulate(r.begin(), r.end(), 0u) % 256, 0u);
}

// A whole job through a file port, checked byte for byte: padding, the raster, the end
// marker, the alignment zeros (32 of them when the raster is already aligned), the sums and
// the end records.
TEST_F(StreamRecords, WholeJobLayout) {
  const std::string path = root_ + "/job.prn";
  ASSERT_TRUE(
      platform::SetPrinterPort(u"MFP", u"FILE:" + std::u16string(path.begin(), path.end())));
  StartDoc();
  pdev_->pageNumber = 1;
  Prnt_OpenJob(pdev_.get());
  ASSERT_EQ(Prnt_StartPage(pdev_.get()), 1);
  // 14 coded bytes: 18 + 14 is a multiple of 32 already.
  BYTE coded[14];
  for (int i = 0; i < 14; ++i) coded[i] = static_cast<BYTE>(0xF0 + i);
  pdev_->spoolPageWidth = 64;
  pdev_->spoolPageLines = 2;
  FM block{64, 2, 8, coded, sizeof coded};
  pdev_->stream.pageDots = 77;
  ASSERT_EQ(Prnt_WriteOneJBIGBlockData(pdev_.get(), &block, 14, 14), 1);
  ASSERT_EQ(Prnt_EndPage(pdev_.get()), 1);
  ASSERT_EQ(Prnt_CloseJob(pdev_.get()), 1);
  EndDoc();

  std::ifstream in(path, std::ios::binary);
  Bytes s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto at = [&](std::size_t offset, const Bytes& want) {
    ASSERT_LE(offset + want.size(), s.size());
    EXPECT_EQ(Bytes(s.begin() + offset, s.begin() + offset + want.size()), want) << offset;
  };
  auto zeros = [&](std::size_t offset, std::size_t n) { at(offset, Bytes(n, 0)); };
  // The PJL header, then zeros up to offset 64, where the first record slot begins.
  at(0, Bytes(kPjlHeader, kPjlHeader + PJL_HEADER_SIZE));
  zeros(39, 25);
  std::size_t pos = 64;
  // Six records follow, each padded with zeros to its own 32-byte slot. The length byte at pos + 1
  // says where the padding starts, so an 18-byte record is followed by 14 zeros.
  for (int i = 0; i < 6; ++i, pos += 32) {
    ASSERT_EQ(s[pos], 0x0B);
    zeros(pos + s[pos + 1], 32 - s[pos + 1]);
  }
  at(64 + 3 * 32, {0x0B, 0x12, 0x12});  // PAGE_SPEC_CMD after the three job records
  pos = 64 + 6 * 32;
  BYTE r[18];
  at(pos, Bytes(r, r + MakeRasterImageCmd(0x20, 64, 2, 64, 2, 14, r)));
  // The coded bytes follow the 18-byte header directly, filling 274..287. Since 18 + 14 = 32, no
  // padding comes before the end marker at 288.
  at(pos + 18, Bytes(coded, coded + 14));
  at(pos + 32, Bytes(kRasterEnd, kRasterEnd + RASTER_END_SIZE));
  // The end marker takes 41 - 32 = 9 bytes, then 23 zeros finish its 32-byte slot at pos + 64. The
  // 32 zeros after that are the alignment block for an already aligned raster.
  zeros(pos + 41, 23);
  zeros(pos + 64, 32);
  pos += 96;
  // The page checksum covers the coded bytes and the end marker: 0xF0 + … + 0xFD = 14 × 240 + 91 =
  // 3451, plus 670 gives 4121, 0x1019, which fits the WORD.
  const unsigned sum = std::accumulate(coded, coded + 14, 0u) + 670;
  at(pos, Bytes(r, r + MakePageChecksumCmd(static_cast<WORD>(sum), r)));
  // Each end record takes its own 32-byte slot: the checksum at 352, then the dot count, form
  // feed, host use 2 and reset, then the PJL trailer at 512.
  at(pos + 32, Bytes(r, r + MakeDotCountCmd(77, r)));
  at(pos + 64, {0x0B, 0x04, 0x18, 0xD9});
  at(pos + 96, {0x0B, 0x04, 0x33, 0xBE});
  at(pos + 128, {0x0B, 0x04, 0x17, 0xDA});
  at(pos + 160, Bytes(kPjlTrailer, kPjlTrailer + PJL_TRAILER_SIZE));
  EXPECT_EQ(s.size(), pos + 160 + PJL_TRAILER_SIZE);
  EXPECT_EQ(std::accumulate(kRasterEnd, kRasterEnd + RASTER_END_SIZE, 0u), 670u);
}

TEST_F(StreamRecords, DocumentWithoutPagesWritesNothing) {
  const std::string path = root_ + "/empty.prn";
  ASSERT_TRUE(
      platform::SetPrinterPort(u"MFP", u"FILE:" + std::u16string(path.begin(), path.end())));
  StartDoc();
  Prnt_OpenJob(pdev_.get());
  EXPECT_EQ(Prnt_EndPage(pdev_.get()), 1);
  EXPECT_EQ(Prnt_CloseJob(pdev_.get()), 1);
  EndDoc();
  // Not even the PJL header reaches the file when no page was started, yet both ending calls
  // report success.
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

// A block the coder refuses fails the band at once: no retry, no buffer growth, nothing sent.
TEST_F(StreamRecords, RefusedBlockFailsTheBandWithoutRetrying) {
  const std::string path = root_ + "/refused.prn";
  ASSERT_TRUE(
      platform::SetPrinterPort(u"MFP", u"FILE:" + std::u16string(path.begin(), path.end())));
  StartDoc();
  Prnt_OpenJob(pdev_.get());
  ASSERT_EQ(Prnt_StartPage(pdev_.get()), 1);
  const auto sizeBefore = GlobalSize(pdev_->outcmdBufHdl);
  pdev_->compressionMode = 5;  // no such mode
  Bitmap page = TestPage(1216, 64, 3);
  FM fm{page.width, page.height, page.rowBytes, page.bits.data(),
        static_cast<DWORD>(page.bits.size())};
  EXPECT_EQ(Prnt_WriteOneBandData(pdev_.get(), &fm), 0);
  EXPECT_EQ(GlobalSize(pdev_->outcmdBufHdl), sizeBefore);
  EndDoc();
  // 256 bytes are the header slot and the six records that opened the job and page, as in
  // WholeJobLayout.
  EXPECT_EQ(std::filesystem::file_size(path), 64u + 6 * 32) << "no raster header was written";
}

TEST(TonerSave, ThinsWithoutAddingDotsAndIsStableWhenRepeated) {
  struct {
    LONG dpi;
    BYTE in, out;
  } cases[] = {{600, 0xFF, 0x99},  {600, 0x0F, 0x09},  {600, 0x3C, 0x38},  {300, 0x33, 0x32},
               {1200, 0xFF, 0xC3}, {1200, 0x0F, 0x09}, {1200, 0xE0, 0x80}, {1200, 0x1C, 0x14}};
  for (const auto& c : cases) {
    BYTE b = c.in;
    TonerSaveFilter(&b, 1, 1, c.dpi);
    EXPECT_EQ(b, c.out) << c.dpi << " " << int(c.in);
  }
  // For every byte value at 600 and 1200 dpi, the filter only clears bits, and a second pass
  // changes nothing.
  for (LONG dpi : {600, 1200}) {
    for (unsigned v = 0; v < 256; ++v) {
      BYTE once = static_cast<BYTE>(v);
      TonerSaveFilter(&once, 1, 1, dpi);
      BYTE twice = once;
      TonerSaveFilter(&twice, 1, 1, dpi);
      EXPECT_EQ(once & ~v, 0u) << "adds a dot: " << dpi << " " << v;
      EXPECT_EQ(twice, once) << dpi << " " << v;
    }
  }
  // Only whole lines are filtered.
  BYTE row[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // Five bytes with 2 as the third argument: bytes 0..3 are filtered, and byte 4, left over, keeps
  // all its dots.
  TonerSaveFilter(row, 5, 2, 600);
  EXPECT_EQ(row[3], 0x99);
  EXPECT_EQ(row[4], 0xFF);
}

// A port that refuses everything: the writer asks six times, 100 ms apart, then the page
// start fails; nothing is reported as written.
TEST_F(StreamRecords, RefusedWritesFailAfterSixTries) {
  int calls = 0;
  // A port whose every Write fails with ERROR_WRITE_FAULT, reports 0 bytes written and counts the
  // call, while opening and closing the document succeed.
  struct Refusing : platform::PrintPort {
    int* calls;
    explicit Refusing(int* c) : calls(c) {}
    bool StartDoc(DWORD, const std::u16string&) override { return true; }
    bool Write(const BYTE*, DWORD, DWORD* written) override {
      ++*calls;
      *written = 0;
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    bool EndDoc() override { return true; }
  };
  // The hook hands the writer this port instead of the one it is given, which it drops.
  platform::SetLanguageMonitor(u"MFP",
                               [&](const std::u16string&, std::unique_ptr<platform::PrintPort>) {
                                 return std::unique_ptr<platform::PrintPort>(new Refusing(&calls));
                               });
  StartDoc();
  const DWORD before = GetTickCount();
  Prnt_OpenJob(pdev_.get());
  EXPECT_EQ(Prnt_StartPage(pdev_.get()), 0);
  EXPECT_EQ(calls, WRITE_SPOOL_TRIES);
  // Only the pauses between tries are counted, one fewer than the tries.
  EXPECT_GE(GetTickCount() - before, DWORD{(WRITE_SPOOL_TRIES - 1) * WRITE_SPOOL_RETRY_MS});
  EXPECT_FALSE(pdev_->flags & PDEV_JOB_STARTED);
  EndDoc();
  platform::SetLanguageMonitor(u"MFP", nullptr);
}

}  // namespace
