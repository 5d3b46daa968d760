// The second build's stream: no medium exception for two copies, 32 KiB of zeros before the
// job's end records, and no blank page.
#include "render_fixture.h"

namespace {

// Reuses the render fixture unchanged: a printer whose output goes to a file set per test, and a
// PDEV whose paper is 1216 by 384 dots.
class ShortBuildStream : public RenderTest {};

TEST_F(ShortBuildStream, EndPaddingAndNoBlankPage) {
  const std::string path = root_ + "/short.prn";
  ASSERT_TRUE(
      platform::SetPrinterPort(u"MFP", u"FILE:" + std::u16string(path.begin(), path.end())));
  pdev_->cCopies = 2;
  pdev_->mediaCode = 2;
  StartDoc();
  Prnt_OpenJob(pdev_.get());
  // Asked for before any page starts; the flag check shows nothing was written to the job yet.
  EXPECT_EQ(Prnt_InsertBlankPage(pdev_.get()), 1);
  EXPECT_FALSE(pdev_->flags & PDEV_JOB_STARTED) << "the blank page wrote nothing";
  pdev_->pageNumber = 1;
  ASSERT_EQ(Prnt_StartPage(pdev_.get()), 1);
  const Bitmap page = TestPage(1216, 384, 5);
  WriteBands(page, 128, [&](FM* fm) { return Prnt_WriteOneBandData(pdev_.get(), fm); });
  ASSERT_EQ(Prnt_EndPage(pdev_.get()), 1);
  ASSERT_EQ(Prnt_CloseJob(pdev_.get()), 1);
  EndDoc();

  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> s((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
  // Offset of the HOST_USE_2 record, which stands 64 bytes before the PJL trailer: 32 for it and
  // 32 for RESET.
  const std::size_t end = s.size() - PJL_TRAILER_SIZE - 64;  // HOST_USE_2 and RESET
  ASSERT_GT(end, 32768u);
  EXPECT_EQ(s[end + 2], HOST_USE_2_CMD);
  EXPECT_TRUE(std::all_of(s.begin() + static_cast<long>(end - 32768),
                          s.begin() + static_cast<long>(end),
                          [](std::uint8_t b) { return b == 0; }));
  // This byte lies inside the last record before the padding, so it is not zero.
  EXPECT_NE(s[end - 32768 - 32], 0) << "the form feed record before the padding";

  // A separate port decodes the file's bytes; one page means the blank page never reached the
  // stream.
  devsim::PrinterPort port;
  EXPECT_TRUE(port.TakeDocument(s.data(), s.size()));
  ASSERT_EQ(port.Pages().size(), 1u);
  EXPECT_EQ(port.Pages()[0].mediaCode, 2);
  ExpectSameImage(port.Pages()[0], page);
}

}  // namespace
