// The device is the judge of every end-to-end print test, so its printer port must refuse
// any single fault put into a good stream. A two-page job of each driver build, printed
// through the module loaded by path, passes unchanged; each mutation of the table below
// is refused, and the first fault the port names is the rule the mutation breaks.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "ddi_fixture.h"
#include "platform/display_list.h"
#include "platform/print_host.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fault = devsim::print_error;

// Where the records of a good stream stand: the job's, the first page's and the job end's.
struct Stream {
  Bytes s;
  std::size_t rasterBytes = 0;  // coded bytes of the first page
  static constexpr std::size_t kJobSpec = 64, kTonerSave = 96, kDensity = 128, kPageSpec = 160,
                               kPaperSize = 192, kHostUse1 = 224, kRaster = 256, kData = 274;
  std::size_t Marker() const { return kData + rasterBytes; }
  std::size_t Alignment() const { return 32 - (18 + rasterBytes) % 32; }
  std::size_t Checksum() const { return Marker() + 32 + Alignment(); }
  std::size_t DotCount() const { return Checksum() + 32; }
  std::size_t FormFeed() const { return Checksum() + 64; }
  std::size_t NextPage() const { return Checksum() + 96; }
  std::size_t Trailer() const { return s.size() - 34; }
  std::size_t Reset() const { return Trailer() - 32; }
  std::size_t HostUse2() const { return Trailer() - 64; }

  // Sets a byte of the record at `record` and mends the record's checksum.
  void Set(std::size_t record, std::size_t field, std::uint8_t value) {
    s[record + field] = value;
    Rechecksum(record);
  }
  void Rechecksum(std::size_t record) {
    const std::size_t length = s[record + 1];
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i + 1 < length; ++i)
      sum = static_cast<std::uint8_t>(sum + s[record + i]);
    s[record + length - 1] = static_cast<std::uint8_t>(-sum);
  }
  void Erase(std::size_t at, std::size_t n) {
    s.erase(s.begin() + static_cast<long>(at), s.begin() + static_cast<long>(at + n));
  }
  void InsertZeros(std::size_t at, std::size_t n) {
    s.insert(s.begin() + static_cast<long>(at), n, std::uint8_t{0});
  }
  void Swap(std::size_t a, std::size_t b) {
    std::swap_ranges(s.begin() + static_cast<long>(a), s.begin() + static_cast<long>(a + 32),
                     s.begin() + static_cast<long>(b));
  }
};

struct Mutation {
  const char* name;
  std::function<void(Stream&)> apply;
  const char* fault;
  int build = -1;  // -1 both builds, else only this one
};

// A page with text-like runs and a grey area, so that the coded raster has stripes of many
// sizes.
platform::PageList SamplePage(LONG w, LONG h, LONG seed) {
  platform::PageList page;
  page.Rect({0, 0, w, 6}, 0);
  page.Rect({seed, 40, seed + 300, 400}, 0x808080);
  page.Line(20, 20, w - 20, h - 20, 0, 3);
  for (LONG y = 500; y < h - 100; y += 90)
    page.Rect({100, y, 100 + (y * 7 + seed) % (w - 200), y + 30}, 0);
  return page;
}

class StreamCheck : public DdiTest {
 protected:
  // Prints two pages on a postcard (or as `change` sets the job) through the module, or
  // through the driver linked into this test when `module` is null, and answers the stream it
  // wrote.
  Stream Print(const char* module, const std::function<void(DEVMODEW&)>& change = {}) {
    const std::string path = root_ + "/stream.prn";
    std::filesystem::remove(path);
    EXPECT_TRUE(
        platform::SetPrinterPort(u"MFP", u"FILE:" + std::u16string(path.begin(), path.end())));
    DEVMODEW dm = dm_.dm;  // the public part only: the builds' private parts differ
    dm.dmDriverExtra = 0;
    dm.dmFields |= DM_PAPERSIZE;
    dm.dmPaperSize = DMPAPER_JAPANESE_POSTCARD;
    if (change) change(dm);
    platform::PrintHostJob job;
    job.modulePath = module ? module : "";
    job.printerName = u"MFP";
    job.devmode = &dm;
    auto print = [&] {
      if (module) return platform::PrintThroughDriver(job);
      platform::DriverEntries linked;
      linked.QueryDriverInfo = reinterpret_cast<PFN>(reinterpret_cast<void*>(DrvQueryDriverInfo));
      linked.EnableDriver = reinterpret_cast<PFN>(reinterpret_cast<void*>(DrvEnableDriver));
      linked.DisableDriver = reinterpret_cast<PFN>(reinterpret_cast<void*>(DrvDisableDriver));
      return platform::PrintThroughEntries(linked, job);
    };
    EXPECT_TRUE(print());
    const LONG w = static_cast<LONG>(job.gdiInfo.ulHorzRes);
    const LONG h = static_cast<LONG>(job.gdiInfo.ulVertRes);
    EXPECT_GT(w, 400);
    EXPECT_GT(h, 1000);
    std::filesystem::remove(path);
    const platform::PageList a = SamplePage(w, h, 17), b = SamplePage(w, h, 90);
    job.pages = {&a, &b};
    EXPECT_TRUE(print());
    std::ifstream in(path, std::ios::binary);
    Stream stream;
    stream.s.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return stream;
  }
};

TEST_F(StreamCheck, EverySinglePointFaultIsRefusedByName) {
  const Mutation mutations[] = {
      // Records missing, swapped or out of the order of a job and a page.
      {"job record missing", [](Stream& m) { m.Erase(Stream::kJobSpec, 32); }, fault::kOrder},
      {"toner save missing", [](Stream& m) { m.Erase(Stream::kTonerSave, 32); }, fault::kOrder},
      {"toner save and density swapped",
       [](Stream& m) { m.Swap(Stream::kTonerSave, Stream::kDensity); }, fault::kOrder},
      {"paper size missing", [](Stream& m) { m.Erase(Stream::kPaperSize, 32); }, fault::kOrder},
      {"host use 1 missing", [](Stream& m) { m.Erase(Stream::kHostUse1, 32); }, fault::kOrder},
      {"paper size and host use 1 swapped",
       [](Stream& m) { m.Swap(Stream::kPaperSize, Stream::kHostUse1); }, fault::kOrder},
      {"page checksum and dot count swapped", [](Stream& m) { m.Swap(m.Checksum(), m.DotCount()); },
       fault::kOrder},
      {"form feed missing", [](Stream& m) { m.Erase(m.FormFeed(), 32); }, fault::kOrder},
      {"host use 2 missing", [](Stream& m) { m.Erase(m.HostUse2(), 32); }, fault::kOrder},
      {"reset missing", [](Stream& m) { m.Erase(m.Reset(), 32); }, fault::kOrder},
      {"host use 2 and reset swapped", [](Stream& m) { m.Swap(m.HostUse2(), m.Reset()); },
       fault::kOrder},
      // Zero blocks between the records; only the second build's 32 KiB before the end.
      {"zero block after the job record", [](Stream& m) { m.InsertZeros(Stream::kTonerSave, 32); },
       fault::kZeroBlock},
      {"zero block in the page start", [](Stream& m) { m.InsertZeros(Stream::kHostUse1, 32); },
       fault::kZeroBlock},
      {"zero block before the page checksum", [](Stream& m) { m.InsertZeros(m.Checksum(), 32); },
       fault::kZeroBlock},
      {"zero block between pages", [](Stream& m) { m.InsertZeros(m.NextPage(), 32); },
       fault::kZeroBlock},
      {"zero block before the end records", [](Stream& m) { m.InsertZeros(m.HostUse2(), 32); },
       fault::kEndPadding},
      {"32 KiB of zeros in the first build", [](Stream& m) { m.InsertZeros(m.HostUse2(), 32768); },
       fault::kEndPadding, 0},
      {"end padding a block short", [](Stream& m) { m.Erase(m.HostUse2() - 32, 32); },
       fault::kEndPadding, 1},
      {"end padding missing", [](Stream& m) { m.Erase(m.HostUse2() - 32768, 32768); },
       fault::kEndPadding, 1},
      // Field values outside what the device takes.
      {"job record reserved byte", [](Stream& m) { m.Set(Stream::kJobSpec, 3, 1); },
       fault::kReserved},
      {"unknown job flag", [](Stream& m) { m.Set(Stream::kJobSpec, 4, 0x14); }, fault::kJobFlags},
      {"job without its raw flag", [](Stream& m) { m.Set(Stream::kJobSpec, 4, 0x00); },
       fault::kJobFlags},
      {"toner save 2", [](Stream& m) { m.Set(Stream::kTonerSave, 3, 2); }, fault::kTonerSave},
      {"density 0", [](Stream& m) { m.Set(Stream::kDensity, 3, 0); }, fault::kDensity},
      {"density 8", [](Stream& m) { m.Set(Stream::kDensity, 3, 8); }, fault::kDensity},
      {"unknown paper code", [](Stream& m) { m.Set(Stream::kPageSpec, 3, 9); }, fault::kPaperCode},
      {"unknown media code", [](Stream& m) { m.Set(Stream::kPageSpec, 4, 4); }, fault::kMediaCode},
      {"unknown resolution", [](Stream& m) { m.Set(Stream::kPageSpec, 5, 61); },
       fault::kResolution},
      {"resolution differing across", [](Stream& m) { m.Set(Stream::kPageSpec, 6, 30); },
       fault::kResolution},
      {"unknown tray code", [](Stream& m) { m.Set(Stream::kPageSpec, 7, 9); }, fault::kTrayCode},
      {"unknown page flag", [](Stream& m) { m.Set(Stream::kPageSpec, 8, 0x01); },
       fault::kPageFlags},
      {"page raster flag in a raw job", [](Stream& m) { m.Set(Stream::kPageSpec, 8, 0x80); },
       fault::kJobFlags},
      {"copies 0",
       [](Stream& m) {
         m.s[Stream::kPageSpec + 10] = 0;
         m.Set(Stream::kPageSpec, 9, 0);
       },
       fault::kCopies},
      {"left offset past the paper", [](Stream& m) { m.Set(Stream::kPageSpec, 12, 0x20); },
       fault::kOffset},
      {"top offset past the paper", [](Stream& m) { m.Set(Stream::kPageSpec, 14, 0xF0); },
       fault::kOffset},
      {"300 dpi with the offsets of 600",
       [](Stream& m) {
         m.s[Stream::kPageSpec + 5] = 30;
         m.Set(Stream::kPageSpec, 6, 30);
       },
       fault::kMargin},
      {"top offset a dot below the margin", [](Stream& m) { m.Set(Stream::kPageSpec, 13, 131); },
       fault::kMargin},
      {"size given for a standard paper", [](Stream& m) { m.Set(Stream::kPaperSize, 7, 1); },
       fault::kPaperSize},
      {"raster reserved byte", [](Stream& m) { m.Set(Stream::kRaster, 3, 1); }, fault::kReserved},
      {"unknown compression", [](Stream& m) { m.Set(Stream::kRaster, 4, 0x30); },
       fault::kRasterHeader},
      {"band width not whole words",
       [](Stream& m) {
         m.Set(Stream::kRaster, 9, static_cast<std::uint8_t>(m.s[Stream::kRaster + 9] + 8));
       },
       fault::kRasterHeader},
      {"first block a byte longer",
       [](Stream& m) {
         m.Set(Stream::kRaster, 13, static_cast<std::uint8_t>(m.s[Stream::kRaster + 13] + 1));
       },
       fault::kFirstBlock},
      {"first block a byte shorter",
       [](Stream& m) {
         m.Set(Stream::kRaster, 13, static_cast<std::uint8_t>(m.s[Stream::kRaster + 13] - 1));
       },
       fault::kFirstBlock},
      // Framing, checksums and sums.
      {"PJL header", [](Stream& m) { m.s[5] = 'x'; }, fault::kPjlHeader},
      {"header padding", [](Stream& m) { m.s[50] = 1; }, fault::kPadding},
      {"record padding", [](Stream& m) { m.s[Stream::kDensity + 20] = 1; }, fault::kPadding},
      {"record mark", [](Stream& m) { m.s[Stream::kDensity] = 0x0C; }, fault::kRecordMark},
      {"record length", [](Stream& m) { m.s[Stream::kDensity + 1] = 6; }, fault::kRecordLength},
      {"record checksum", [](Stream& m) { m.s[Stream::kDensity + 3] ^= 1; },
       fault::kRecordChecksum},
      {"unknown command", [](Stream& m) { m.Set(Stream::kHostUse1, 2, 0x34); },
       fault::kUnknownCommand},
      {"end marker", [](Stream& m) { m.s[m.Marker() + 1] = 0xFE; }, fault::kEndMarker},
      {"alignment zero missing", [](Stream& m) { m.Erase(m.Marker() + 32, 1); }, fault::kAlignment},
      {"page checksum",
       [](Stream& m) {
         m.Set(m.Checksum(), 3, static_cast<std::uint8_t>(m.s[m.Checksum() + 3] ^ 0x10));
       },
       fault::kPageChecksum},
      {"dot count",
       [](Stream& m) {
         m.Set(m.DotCount(), 3, static_cast<std::uint8_t>(m.s[m.DotCount() + 3] ^ 1));
       },
       fault::kDotCount},
      {"page a line taller than its stripes",
       [](Stream& m) {
         const unsigned h = (m.s[Stream::kRaster + 7] | m.s[Stream::kRaster + 8] << 8) + 1;
         m.s[Stream::kRaster + 8] = static_cast<std::uint8_t>(h >> 8);
         m.Set(Stream::kRaster, 7, static_cast<std::uint8_t>(h));
       },
       fault::kDecode},
      {"stripe end marker lost", [](Stream& m) { m.s[m.Marker() - 1] = 0x04; }, fault::kDecode},
      {"PJL trailer", [](Stream& m) { m.s[m.Trailer() + 20] = 'x'; }, fault::kPjlTrailer},
      {"truncated", [](Stream& m) { m.Erase(m.s.size() - 40, 40); }, fault::kTruncated},
  };
  const char* modules[] = {MFP_RQ77M0DR, MFP_RQ77M1DR};
  for (int build = 0; build < 2; ++build) {
    SCOPED_TRACE(modules[build]);
    Stream good = Print(modules[build]);
    devsim::PrinterPort check;
    check.SetEndPadding(build == 0 ? devsim::EndPadding::kNone : devsim::EndPadding::kZeros32K);
    ASSERT_TRUE(check.TakeDocument(good.s.data(), good.s.size()))
        << (check.Errors().empty() ? "" : check.Errors()[0].name);
    const auto pages = check.Pages();
    ASSERT_EQ(pages.size(), 2u);
    ASSERT_TRUE(pages[0].decoded && pages[1].decoded);
    EXPECT_EQ(pages[0].paperCode, 8);
    good.rasterBytes = pages[0].rasterBytes;
    ASSERT_EQ(good.s[good.Checksum() + 2], 0x1A);
    ASSERT_EQ(good.s[good.NextPage() + 2], 0x12);
    ASSERT_EQ(good.s[good.HostUse2() + 2], 0x33);
    ASSERT_GT(good.rasterBytes, 96u);
    for (const Mutation& m : mutations) {
      if (m.build >= 0 && m.build != build) continue;
      Stream bad = good;
      m.apply(bad);
      devsim::PrinterPort port;
      port.SetEndPadding(build == 0 ? devsim::EndPadding::kNone : devsim::EndPadding::kZeros32K);
      EXPECT_FALSE(port.TakeDocument(bad.s.data(), bad.s.size())) << m.name;
      const auto errors = port.Errors();
      if (errors.empty()) continue;
      EXPECT_EQ(errors[0].name, m.fault)
          << m.name << ": at " << errors[0].offset << ", " << errors[0].detail;
    }
  }
}

// A port that takes either build's end takes a job with no end padding and one with 32 KiB
// of zeros, and still no other amount.
TEST_F(StreamCheck, EitherEndPaddingByDefault) {
  Stream good = Print(MFP_RQ77M0DR);
  devsim::PrinterPort port;
  EXPECT_TRUE(port.TakeDocument(good.s.data(), good.s.size()));
  Stream padded = good;
  padded.InsertZeros(padded.HostUse2(), 32768);
  EXPECT_TRUE(port.TakeDocument(padded.s.data(), padded.s.size()));
  padded.InsertZeros(padded.HostUse2(), 32);
  EXPECT_FALSE(port.TakeDocument(padded.s.data(), padded.s.size()));
  EXPECT_TRUE(port.HasError(fault::kEndPadding));
}

// Jobs of other settings pass the port's rules too: a custom paper (its sizes in PAPER_SIZE,
// the offsets within it), landscape, copies on thick paper, and the page margins that the
// debug settings give (none, or one smaller than the device's), in both builds.
TEST_F(StreamCheck, OtherJobsPass) {
  using Page = devsim::PrintedPage;
  struct Job {
    const char* name;
    std::function<void(DEVMODEW&)> change;
    int pageMargin;  // [Debug] PageMargin in 0.1 mm, -1 none set
    std::function<void(const Page&)> check;
  } jobs[] = {
      {"custom paper",
       [](DEVMODEW& dm) {
         dm.dmFields |= DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH;
         dm.dmPaperSize = DMPAPER_USER;
         dm.dmPaperWidth = 1200;  // 0.1 mm
         dm.dmPaperLength = 1500;
       },
       -1,
       [](const Page& p) {
         EXPECT_EQ(p.paperCode, 255);
         EXPECT_GT(p.paperWidth, 0);
         EXPECT_GT(p.imageHeight, 0);
       }},
      {"landscape, 2 copies on envelopes",
       [](DEVMODEW& dm) {
         dm.dmFields |= DM_ORIENTATION | DM_COPIES | DM_MEDIATYPE;
         dm.dmOrientation = DMORIENT_LANDSCAPE;
         dm.dmCopies = 2;
         dm.dmMediaType = 258;
       },
       -1,
       [](const Page& p) {
         EXPECT_EQ(p.copies, 2);
         EXPECT_NE(p.mediaCode, 0);
       }},
      // Offsets of the margin at 600 dpi: none, and 3 mm (70 dots, under the device's 130).
      {"PageMargin 0",
       {},
       0,
       [](const Page& p) {
         EXPECT_EQ(p.leftOffset, 0);
         EXPECT_EQ(p.topOffset, 0);
       }},
      {"PageMargin 30",
       {},
       30,
       [](const Page& p) {
         EXPECT_EQ(p.leftOffset, 70);
         EXPECT_EQ(p.topOffset, 70);
       }},
  };
  char ini[MAX_PATH];
  ASSERT_TRUE(kzGetPathName(ini, sizeof ini, KZ_FILE_SHARED_INI));
  for (const Job& job : jobs) {
    // The file's PageMargin counts while the debug log is on. A module reads both once, when a
    // process loads it, and stays loaded: a margin is printed by the driver linked into this
    // test, which reads them again.
    const bool margin = job.pageMargin >= 0;
    const std::string value = std::to_string(job.pageMargin);
    WritePrivateProfileStringA("Debug", "DebugLevel", margin ? "4" : "0", ini);
    WritePrivateProfileStringA("Debug", "PageMargin", margin ? value.c_str() : nullptr, ini);
    Dbg_ReadDebugLevel();
    const std::vector<const char*> drivers =
        margin ? std::vector<const char*>{nullptr}
               : std::vector<const char*>{MFP_RQ77M0DR, MFP_RQ77M1DR};
    for (const char* module : drivers) {
      SCOPED_TRACE(std::string(module ? module : "linked driver") + ", " + job.name);
      const Stream stream = Print(module, job.change);
      devsim::PrinterPort port;
      EXPECT_TRUE(port.TakeDocument(stream.s.data(), stream.s.size()))
          << (port.Errors().empty() ? "" : port.Errors()[0].name + ": " + port.Errors()[0].detail);
      const auto pages = port.Pages();
      ASSERT_EQ(pages.size(), 2u);
      job.check(pages[0]);
    }
  }
  WritePrivateProfileStringA("Debug", "DebugLevel", "0", ini);
  WritePrivateProfileStringA("Debug", "PageMargin", nullptr, ini);
  Dbg_ReadDebugLevel();
}

}  // namespace
