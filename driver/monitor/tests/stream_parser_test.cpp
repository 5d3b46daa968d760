// The stream parser against the graphics module's own two-page job: the places it cuts the
// stream must be the boundary records the device reads, whatever the size of the writes.
#include "monitor/stream_parser.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ddi_fixture.h"
#include "platform/display_list.h"
#include "platform/print_host.h"
#include "stream_records.h"
#include "testsupport/patience.h"
#include "win/spooler.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Cut {
  std::size_t at;  // where the span ended
  BYTE command;    // the last command type it left
  bool operator==(const Cut&) const = default;
};

struct Offered {
  std::vector<Cut> cuts;
  lm::StreamState state;
  std::size_t rasterBytes = 0;
};

// Offers the stream as the spooler does: `chunk` bytes from where the last span ended.
Offered Offer(const Bytes& s, std::size_t chunk, lm::StreamState state = {}) {
  Offered run;
  run.state = state;
  std::size_t at = 0;
  while (at < s.size()) {
    const std::size_t n = std::min(chunk, s.size() - at);
    const Bytes offer(s.begin() + static_cast<long>(at), s.begin() + static_cast<long>(at + n));
    const lm::Span span = lm::ParseCommand(run.state, offer.data(), offer.size());
    EXPECT_GT(span.bytes, 0u);
    EXPECT_LE(span.bytes, n);
    if (span.bytes == 0) break;
    lm::NoteTaken(run.state, span, span.bytes);
    run.rasterBytes += span.rasterBytes;
    at += span.bytes;
    if (span.boundary) run.cuts.push_back({at, run.state.lastCommand});
  }
  return run;
}

bool IsBoundary(BYTE code) {
  return code == lm::kJobSpecCmd || code == lm::kHostUse1Cmd || code == lm::kRasterImageCmd ||
         code == lm::kFormFeedCmd || code == lm::kHostUse2Cmd || code == devsim::kStreamTrailer;
}

// The boundaries as the device reads the stream.
std::vector<Cut> DeviceBoundaries(const Bytes& s) {
  std::vector<devsim::PrintError> errors;
  std::vector<Cut> cuts;
  for (const devsim::StreamRecord& r : devsim::ReadRecords(s.data(), s.size(), &errors))
    if (IsBoundary(r.code)) cuts.push_back({r.offset + r.length, r.code});
  EXPECT_TRUE(errors.empty()) << errors.front().name;
  return cuts;
}

platform::PageList SamplePage(LONG w, LONG h, LONG seed) {
  platform::PageList page;
  page.Rect({0, 0, w, 6}, 0);
  page.Rect({seed, 40, seed + 300, 400}, 0x808080);
  page.Line(20, 20, w - 20, h - 20, 0, 3);
  for (LONG y = 500; y < h - 100; y += 90)
    page.Rect({100, y, 100 + (y * 7 + seed) % (w - 200), y + 30}, 0);
  return page;
}

class StreamParser : public DdiTest {
 protected:
  // The graphics module's two-page A4 job, as it reaches the port.
  Bytes TwoPageJob() {
    const std::string path = root_ + "/stream.prn";
    EXPECT_TRUE(
        platform::SetPrinterPort(u"MFP", u"FILE:" + std::u16string(path.begin(), path.end())));
    DEVMODEW dm = dm_.dm;
    dm.dmDriverExtra = 0;
    platform::PrintHostJob job;
    job.modulePath = MFP_RQ77M0DR;
    job.printerName = u"MFP";
    job.devmode = &dm;
    EXPECT_TRUE(platform::PrintThroughDriver(job));  // learns the page size
    std::filesystem::remove(path);
    const LONG w = static_cast<LONG>(job.gdiInfo.ulHorzRes);
    const LONG h = static_cast<LONG>(job.gdiInfo.ulVertRes);
    const platform::PageList a = SamplePage(w, h, 17), b = SamplePage(w, h, 90);
    job.pages = {&a, &b};
    EXPECT_TRUE(platform::PrintThroughDriver(job));
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

TEST_F(StreamParser, CutsWhereTheDeviceReadsBoundaries) {
  const Bytes s = TwoPageJob();
  ASSERT_GT(s.size(), 4096u);
  const std::vector<Cut> device = DeviceBoundaries(s);
  // Job start, two pages of (HOST_USE_1, RASTER_IMAGE, FORM_FEED), job end and trailer.
  ASSERT_EQ(device.size(), 9u);

  for (std::size_t chunk : {std::size_t{32}, std::size_t{33}, std::size_t{4096}, s.size()}) {
    SCOPED_TRACE(chunk);
    const Offered run = Offer(s, chunk);
    std::vector<Cut> want = device;
    // A write shorter than the trailer cannot show it whole; the job ends there anyway.
    if (chunk < sizeof lm::kPjlTrailer) want.pop_back();
    EXPECT_EQ(run.cuts.size(), want.size());
    for (std::size_t i = 0; i < std::min(run.cuts.size(), want.size()); ++i) {
      EXPECT_EQ(run.cuts[i].at, want[i].at) << "boundary " << i;
      EXPECT_EQ(run.cuts[i].command, want[i].command) << "boundary " << i;
    }
    EXPECT_EQ(run.state.pageNumber, 2u);
    EXPECT_FALSE(run.state.jobOpen);  // RESET seen
    EXPECT_FALSE(run.state.inRaster);
    EXPECT_TRUE(run.state.raw);
    EXPECT_EQ(run.state.rasterOwed, 0u);
    EXPECT_GT(run.rasterBytes, 0u);
  }

  // Writes shorter than 32 bytes pass whole, unparsed.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{31}}) {
    const Offered run = Offer(s, chunk);
    EXPECT_TRUE(run.cuts.empty()) << chunk;
  }
}

TEST_F(StreamParser, WrongChecksumIsNoBoundary) {
  Bytes s = TwoPageJob();
  std::vector<Cut> device = DeviceBoundaries(s);
  // The first page's FORM_FEED, its checksum spoilt: the scan goes on to the next page's
  // HOST_USE_1.
  auto formFeed = std::find_if(device.begin(), device.end(),
                               [](const Cut& c) { return c.command == lm::kFormFeedCmd; });
  ASSERT_NE(formFeed, device.end());
  s[formFeed->at - 1] ^= 0x01;
  device.erase(formFeed);
  const Offered run = Offer(s, 4096);
  EXPECT_EQ(run.cuts, device);
}

using lm_test::Record;

TEST(StreamParserRaster, LookalikesInsideRasterCutNothing) {
  // A page's raster header announcing a first block of 5000 bytes, then raster that holds
  // well-formed records, a trailer and the record mark with every length, then the end
  // marker, the page's closing records and its FORM_FEED.
  Bytes s =
      Record(lm::kRasterImageCmd, 18, {0, 0x30, 0, 0, 0, 0, 0, 0, 0, 0, 0x88, 0x13, 0, 0}, false);
  const std::size_t header = s.size();
  Bytes raster;
  for (BYTE code : {lm::kFormFeedCmd, lm::kHostUse1Cmd, lm::kHostUse2Cmd, lm::kResetCmd}) {
    const Bytes r = Record(code, 4, {}, false);
    raster.insert(raster.end(), r.begin(), r.end());
  }
  const Bytes job = Record(lm::kJobSpecCmd, 6, {0, 0x10}, false);
  raster.insert(raster.end(), job.begin(), job.end());
  raster.insert(raster.end(), std::begin(lm::kPjlTrailer), std::end(lm::kPjlTrailer));
  for (int n = 0; n < 40; ++n) raster.insert(raster.end(), {0x0B, BYTE(n), 0x18, 0xFF, 0x00});
  raster.resize(6000, 0x5A);
  s.insert(s.end(), raster.begin(), raster.end());
  s.insert(s.end(), std::begin(lm::kRasterEnd), std::end(lm::kRasterEnd));
  s.resize(s.size() + 23, 0);
  const std::size_t rasterEnd = s.size();
  for (const Bytes& r :
       {Record(0x1A, 6, {1, 2}), Record(0x1F, 8, {1, 2, 3, 4}), Record(lm::kFormFeedCmd, 4)})
    s.insert(s.end(), r.begin(), r.end());

  lm::StreamState afterHostUse1;
  afterHostUse1.lastCommand = lm::kHostUse1Cmd;
  const std::vector<Cut> want = {{header, lm::kRasterImageCmd},
                                 {s.size() - 32 + 4, lm::kFormFeedCmd}};
  for (std::size_t chunk :
       {std::size_t{32}, std::size_t{33}, std::size_t{100}, std::size_t{4096}, s.size()}) {
    const Offered run = Offer(s, chunk, afterHostUse1);
    EXPECT_EQ(run.cuts, want) << chunk;
    EXPECT_FALSE(run.state.inRaster) << chunk;
    EXPECT_TRUE(run.state.jobOpen == false) << chunk;  // the JOB_SPEC inside the raster is data
    // The raster passed after the header pays off what it announced.
    EXPECT_EQ(run.rasterBytes, rasterEnd - 23 - header) << chunk;
    EXPECT_EQ(run.state.rasterOwed, 0u) << chunk;
  }

  // Cut off inside the raster: the bytes owed are what the header announced less what passed.
  lm::StreamState state = afterHostUse1;
  lm::Span first = lm::ParseCommand(state, s.data(), s.size());
  lm::NoteTaken(state, first, first.bytes);
  EXPECT_EQ(state.rasterOwed, 5000u);
  lm::Span part = lm::ParseCommand(state, s.data() + header, 1200);
  lm::NoteTaken(state, part, 1000);  // the port took only 1000 of them
  EXPECT_EQ(state.rasterOwed, 4000u);
}

}  // namespace

namespace {

// Prints `s` through the language monitor to the device served as DEVSIM:mfp, in writes of
// 1000 bytes, and waits until the monitor is done with it.
void PrintThroughMonitor(const Bytes& s) {
  ASSERT_TRUE(platform::AddPort(u"USB001", u"DEVSIM:mfp"));
  ASSERT_TRUE(platform::SetPrinterPort(u"MFP", u"USB001"));
  ASSERT_TRUE(platform::SetPrinterMonitor(u"MFP", MFP_QV390BLM));
  platform::SetClockScale(50);
  HANDLE printer = nullptr;
  char16_t name[] = u"MFP";
  ASSERT_TRUE(OpenPrinterW(name, &printer, nullptr));
  DOC_INFO_1W doc{name, nullptr, nullptr};
  ASSERT_NE(StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc)), 0u);
  for (std::size_t at = 0; at < s.size(); at += 1000) {
    DWORD written = 0;
    const DWORD n = static_cast<DWORD>(std::min<std::size_t>(1000, s.size() - at));
    ASSERT_TRUE(WritePrinter(printer, const_cast<std::uint8_t*>(s.data()) + at, n, &written));
  }
  ASSERT_TRUE(EndDocPrinter(printer));
  ClosePrinter(printer);
  EXPECT_TRUE(platform::WaitForPrinterIdle(u"MFP", PatienceMs()));
  platform::SetClockScale(1);
  platform::SetPrinterMonitor(u"MFP", "");
}

TEST_F(StreamParser, CutOffJobIsAbortedAtTheDevice) {
  const Bytes s = TwoPageJob();
  std::vector<devsim::PrintError> errors;
  std::size_t header = 0, rasterAt = 0, formFeedAt = 0;
  for (const devsim::StreamRecord& r : devsim::ReadRecords(s.data(), s.size(), &errors)) {
    if (r.code == lm::kRasterImageCmd && !rasterAt) {
      header = r.offset;
      rasterAt = r.offset + r.length;
    }
    if (r.code == lm::kFormFeedCmd && !formFeedAt) formFeedAt = r.offset + 32;
  }
  ASSERT_NE(rasterAt, 0u);
  ASSERT_NE(formFeedAt, 0u);
  // The same job whose first raster header announces a first block of 5000 bytes: cut off
  // right after that header, the monitor owes all 5000 of them as filler.
  Bytes announcing5000 = s;
  BYTE* r = announcing5000.data() + header;
  const std::uint32_t size = 5000;
  for (int i = 0; i < 4; ++i) r[13 + i] = static_cast<BYTE>(size >> (8 * i));
  BYTE sum = 0;
  for (int i = 0; i < 17; ++i) sum = static_cast<BYTE>(sum + r[i]);
  r[17] = static_cast<BYTE>(-sum);
  struct Case {
    const Bytes* job;
    std::size_t cut;
    std::size_t pages;
  };
  // Inside the first page's raster (the monitor fills the rest of its first block), right
  // after its header, and between the pages. The device takes the filler and the abort
  // sequence only when they are exact.
  for (const Case& c : {Case{&s, rasterAt + 1000, 0}, Case{&announcing5000, rasterAt, 0},
                        Case{&s, formFeedAt, 1}}) {
    SCOPED_TRACE(c.cut);
    device_->Clear();
    PrintThroughMonitor(Bytes(c.job->begin(), c.job->begin() + static_cast<long>(c.cut)));
    EXPECT_EQ(device_->ErrorCount(), 0u)
        << (device_->Errors().empty() ? "" : device_->Errors().front().name);
    ASSERT_EQ(device_->Jobs().size(), 1u);
    EXPECT_TRUE(device_->Jobs()[0].aborted);
    EXPECT_EQ(device_->Pages().size(), c.pages);
  }
}

TEST_F(StreamParser, ThroughTheMonitorTheDevicePrintsTheSamePages) {
  const Bytes s = TwoPageJob();
  devsim::PrinterPort direct;
  ASSERT_TRUE(direct.TakeDocument(s.data(), s.size()))
      << direct.Errors().front().name << " " << direct.Errors().front().detail;
  ASSERT_EQ(direct.Pages().size(), 2u);

  const std::shared_ptr<devsim::PrinterPort> device = device_;  // served as DEVSIM:mfp
  device->Clear();
  PrintThroughMonitor(s);

  EXPECT_EQ(device->ErrorCount(), 0u);
  const auto pages = device->Pages(), expected = direct.Pages();
  ASSERT_EQ(pages.size(), expected.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    EXPECT_TRUE(pages[i].decoded);
    EXPECT_EQ(pages[i].bits, expected[i].bits) << "page " << i;
  }
  ASSERT_EQ(device->Jobs().size(), 1u);
  EXPECT_TRUE(device->Jobs()[0].complete);
}

}  // namespace
