// The copy's printer side in process: the MFP printer on USB001 with its graphics module
// loaded by path, printing to the simulated device's printer port.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/fresh_root.h"
#include "copy_print.h"
#include "devsim/printer_port.h"
#include "drvcommon/devmode.h"
#include "platform/clock.h"
#include "platform/imaging.h"
#include "platform/root.h"
#include "win/base.h"
#include "win/imagekit.h"
#include "win/printer_info.h"
#include "win/registry.h"
#include "win/wingdi.h"
#include "text_ids.h"

namespace {

class CopyPrintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = NewScratchFolder("copy");
    ASSERT_FALSE(root_.empty());
    platform::SetRoot(root_);
    platform::SetClockScale(1000);
    platform::SetPortTimeout(0x7FFFFFFF);
    ASSERT_TRUE(platform::InstallPrinter(u"MFP"));
    ASSERT_TRUE(platform::AddPort(u"USB001", u"DEVSIM:mfp"));
    ASSERT_TRUE(platform::SetPrinterPort(u"MFP", u"USB001"));
    const std::string module = MFP_RQ77M0DR;
    ASSERT_TRUE(platform::SetPrinterDriver(u"MFP", u"MFP driver",
                                           std::u16string(module.begin(), module.end()), u""));
    device_ = std::make_shared<devsim::PrinterPort>();
    server_ = std::make_unique<devsim::PrinterPortServer>("mfp", device_);
    ASSERT_TRUE(server_->Start());
    // A stored record whose own copies, pages per sheet and image scale would spoil a copy.
    SetDefaultDevMode(&stored_, u"MFP", 1);
    stored_.dm.dmPaperSize = DMPAPER_LETTER;
    stored_.dm.dmOrientation = DMORIENT_LANDSCAPE;
    stored_.dm.dmScale = 80;
    stored_.dm.dmCopies = 3;
    stored_.priv.Copies = 2;
    stored_.priv.NUp = 4;
    stored_.priv.ImageScale = 150;
    Store(stored_);
    SetPrinterName("MFP");
  }
  void TearDown() override {
    if (server_) server_->Stop();
    platform::SetClockScale(1);
    platform::SetPortTimeout(platform::kDefaultPortTimeoutMs);
    std::filesystem::remove_all(root_);
  }

  void Store(const PrinterDevMode& record) {
    HANDLE printer = nullptr;
    std::u16string name = u"MFP";
    ASSERT_TRUE(OpenPrinterW(name.data(), &printer, nullptr));
    PRINTER_INFO_2W info = {};
    info.pDevMode = const_cast<DEVMODEW*>(&record.dm);
    ASSERT_TRUE(SetPrinterW(printer, 2, reinterpret_cast<LPBYTE>(&info), 0));
    ClosePrinter(printer);
  }
  std::vector<BYTE> Stored() {
    HANDLE printer = nullptr;
    std::u16string name = u"MFP";
    EXPECT_TRUE(OpenPrinterW(name.data(), &printer, nullptr));
    DWORD needed = 0;
    GetPrinterW(printer, 2, nullptr, 0, &needed);
    std::vector<BYTE> block(needed);
    EXPECT_TRUE(GetPrinterW(printer, 2, block.data(), needed, &needed));
    ClosePrinter(printer);
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(block.data());
    if (!info->pDevMode) return {};
    const BYTE* at = reinterpret_cast<const BYTE*>(info->pDevMode);
    return std::vector<BYTE>(at, at + info->pDevMode->dmSize + info->pDevMode->dmDriverExtra);
  }
  static void SetPrinterName(const char* value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Pellomar\\TWAIN", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (value)
      RegSetValueExA(key, "PRINTER_NAME", 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                     static_cast<DWORD>(std::strlen(value) + 1));
    else
      RegDeleteValueA(key, "PRINTER_NAME");
    RegCloseKey(key);
  }

  // A 1-bit page file (scanner palette: entry 1 black): white, with black columns from
  // `blackFrom` to `blackTo`.
  static bool Bars(IMGBITMAP* b, LONG w, LONG h, LONG blackFrom, LONG blackTo) {
    if (ImgCreateBitmap(b, IMG_MEMORY_CONVENTIONAL, w, h, 1, IMG_ORDER_BGR, nullptr, 0, 0) !=
        IMG_SUCCESS)
      return false;
    for (LONG y = 0; y < h; ++y)
      for (LONG x = blackFrom; x < blackTo && x < w; ++x)
        b->Data[size_t(b->BytesPerLine) * size_t(y) + size_t(x / 8)] |=
            static_cast<BYTE>(0x80 >> (x % 8));
    return true;
  }
  // The black run on the page's row y: first dot and length.
  static std::pair<LONG, LONG> BlackRun(const devsim::PrintedPage& p, std::uint32_t y) {
    LONG first = -1, count = 0;
    for (std::uint32_t x = 0; x < p.width; ++x)
      if (p.Dot(x, y)) {
        if (first < 0) first = static_cast<LONG>(x);
        ++count;
      }
    return {first, count};
  }
  void ExpectNoDeviceErrors() {
    for (const devsim::PrintError& e : device_->Errors())
      ADD_FAILURE() << e.name << " at " << e.offset << ": " << e.detail;
  }

  std::string root_;
  std::shared_ptr<devsim::PrinterPort> device_;
  std::unique_ptr<devsim::PrinterPortServer> server_;
  PrinterDevMode stored_ = {};
};

// The printer counts under the registry's name in any case, on a usb port only.
TEST_F(CopyPrintTest, FindsTheMfpPrinterByNameAndPort) {
  ASSERT_TRUE(platform::InstallPrinter(u"Office"));
  ASSERT_TRUE(platform::SetPrinterPort(u"Office", u"LPT1:"));
  struct Row {
    const char* value;
    const char16_t* mfpPort;
    const char16_t* want;
  } rows[] = {
      {"MFP", u"USB001", u"MFP"}, {"mfp", u"usb002", u"MFP"}, {"MFP", u"LPT1:", u""},
      {"Office", u"USB001", u""}, {nullptr, u"USB001", u""},  {"", u"USB001", u""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.value ? r.value : "(none)");
    SetPrinterName(r.value);
    ASSERT_TRUE(platform::SetPrinterPort(u"MFP", r.mfpPort));
    EXPECT_EQ(mervo::FindMfpPrinter(), r.want);
    EXPECT_EQ(mervo::CheckMfpPrinter(true), r.want);
  }
  // Other systems also need a default printer with a name of three or more characters.
  SetPrinterName("MFP");
  ASSERT_TRUE(platform::SetPrinterPort(u"MFP", u"USB001"));
  EXPECT_EQ(mervo::CheckMfpPrinter(false), u"");
  ASSERT_TRUE(platform::InstallPrinter(u"ab"));
  ASSERT_TRUE(SetDefaultPrinterW(u"ab"));
  EXPECT_EQ(mervo::CheckMfpPrinter(false), u"");
  ASSERT_TRUE(SetDefaultPrinterW(u"Office"));
  EXPECT_EQ(mervo::CheckMfpPrinter(false), u"MFP");
}

// The job's record: the stored one with the copy's settings and the driver's own copies,
// pages per sheet and image scale reset; the stored record itself is never changed.
TEST_F(CopyPrintTest, PerJobRecordLeavesTheStoredOneAlone) {
  const std::vector<BYTE> before = Stored();
  ASSERT_EQ(before.size(), sizeof(PrinterDevMode));
  struct Row {
    int scanSize;
    SHORT paper;
  } rows[] = {
      {0, DMPAPER_A4}, {1, DMPAPER_LETTER}, {2, DMPAPER_B5}, {3, DMPAPER_A5}, {4, DMPAPER_A4}};
  for (const Row& r : rows) {
    const std::vector<BYTE> record = mervo::MakeCopyRecord(u"MFP", 250, r.scanSize);
    ASSERT_EQ(record.size(), sizeof(PrinterDevMode));
    PrinterDevMode got;
    std::memcpy(&got, record.data(), sizeof got);
    EXPECT_EQ(got.dm.dmPaperSize, r.paper);
    EXPECT_EQ(got.dm.dmScale, 250);
    EXPECT_EQ(got.dm.dmOrientation, DMORIENT_PORTRAIT);
    EXPECT_EQ(got.dm.dmCopies, 1);
    EXPECT_EQ(got.dm.dmFields & (DM_SCALE | DM_ORIENTATION | DM_COPIES | DM_PAPERSIZE),
              DM_SCALE | DM_ORIENTATION | DM_COPIES | DM_PAPERSIZE);
    EXPECT_EQ(got.priv.Copies, 1);
    EXPECT_EQ(got.priv.NUp, 1);
    EXPECT_EQ(got.priv.ImageScale, 100);
    EXPECT_EQ(got.priv.Orientation, stored_.priv.Orientation);
  }
  EXPECT_EQ(Stored(), before);
  // No stored record: a public record of the printer's name.
  ASSERT_TRUE(platform::InstallPrinter(u"Plain"));
  const std::vector<BYTE> plain = mervo::MakeCopyRecord(u"Plain", 100, 1);
  ASSERT_EQ(plain.size(), 220u);
  DEVMODEW dm;
  std::memcpy(&dm, plain.data(), sizeof dm);
  EXPECT_EQ(std::u16string(dm.dmDeviceName), u"Plain");
  EXPECT_EQ(dm.dmPaperSize, DMPAPER_LETTER);
  EXPECT_EQ(dm.dmDriverExtra, 0);
  EXPECT_TRUE(mervo::MakeCopyRecord(u"Nowhere", 100, 0).empty());
}

// Collation and copies give the order of the pages at the device, one copy each; the
// stored record is the same afterwards, and a document printed then gets its copies.
TEST_F(CopyPrintTest, PagesReachTheDeviceInCopyOrder) {
  const std::vector<BYTE> before = Stored();
  struct Row {
    bool collate;
    int files, copies;
    std::vector<int> order;
  } rows[] = {
      {true, 3, 2, {1, 2, 3, 1, 2, 3}},
      {false, 3, 2, {1, 1, 2, 2, 3, 3}},
      {true, 1, 3, {1, 1, 1}},
      {false, 2, 1, {1, 2}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.collate << " " << r.files << " " << r.copies);
    EXPECT_EQ(mervo::CopyPrintOrder(r.files, r.copies, r.collate), r.order);
    device_->Clear();
    mervo::CopyPrintJob job;
    job.printer = u"MFP";
    job.record = mervo::MakeCopyRecord(u"MFP", 100, 0);
    job.files = r.files;
    job.copies = r.copies;
    job.collate = r.collate;
    job.scanDpi = 100;
    // File n: black columns 20n to 20n + 10 of 100 dots (at 600 dpi, dots 120n to 120n + 60).
    job.load = [](int n, IMGBITMAP* b) { return Bars(b, 100, 30, 20 * n, 20 * n + 10); };
    const mervo::CopyPrintResult result = mervo::PrintCopyPages(job);
    EXPECT_TRUE(result.ended);
    EXPECT_EQ(result.message, 0);
    EXPECT_EQ(result.pagesPrinted, static_cast<int>(r.order.size()));
    ExpectNoDeviceErrors();
    EXPECT_EQ(device_->Documents(), 1);
    const std::vector<devsim::PrintedPage> pages = device_->Pages();
    ASSERT_EQ(pages.size(), r.order.size());
    for (size_t i = 0; i < pages.size(); ++i) {
      EXPECT_EQ(pages[i].copies, 1);
      const auto [first, count] = BlackRun(pages[i], 60);
      EXPECT_EQ(first, 120 * r.order[i]) << "page " << i;
      EXPECT_EQ(count, 60) << "page " << i;
    }
  }
  EXPECT_EQ(Stored(), before);
}

// A 2-in-1 card copy whose last sheet holds one card moves that file's pages by the card
// offset (two thirds of the printed height across, 0.4 of the printed width down); the
// other files print at the corner.
TEST_F(CopyPrintTest, CardOffsetMovesTheLastFileOnly) {
  mervo::CopyPrintJob job;
  job.printer = u"MFP";
  job.record = mervo::MakeCopyRecord(u"MFP", 100, 4);
  job.files = 2;
  job.copies = 2;
  job.collate = true;
  job.scanDpi = 100;
  job.lastSheetCards = 1;
  // Printed 600 x 180 dots.
  job.load = [](int n, IMGBITMAP* b) { return Bars(b, 100, 30, 20 * n, 20 * n + 10); };
  ASSERT_TRUE(mervo::PrintCopyPages(job).ended);
  ExpectNoDeviceErrors();
  const std::vector<devsim::PrintedPage> pages = device_->Pages();
  ASSERT_EQ(pages.size(), 4u);
  for (size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(i);
    const bool last = i % 2 == 1;
    EXPECT_EQ(BlackRun(pages[i], 60).first, last ? -1 : 120);
    if (last) {
      EXPECT_EQ(BlackRun(pages[i], 300), (std::pair<LONG, LONG>{240 + 120, 60}));
    }
  }
}

// The printed extent is the scanned width at the device's resolution times the scale; an
// A4 width (8.27 inches) is 4,960 dots, cut to the printable width.
TEST_F(CopyPrintTest, PrintedExtentFollowsScale) {
  const std::vector<BYTE> a4 = mervo::MakeCopyRecord(u"MFP", 100, 0);
  HDC probe = CreateDCW(u"WINSPOOL", u"MFP", nullptr, reinterpret_cast<const DEVMODEW*>(a4.data()));
  ASSERT_NE(probe, nullptr);
  const LONG printable = GetDeviceCaps(probe, HORZRES);
  DeleteDC(probe);
  ASSERT_LT(printable, 4960);
  struct Row {
    LONG width;
    int dpi, scale;
    LONG extent;
  } rows[] = {
      {600, 300, 50, 600},
      {600, 300, 100, 1200},
      {600, 300, 200, 2400},
      {2480, 300, 100, printable},  // 8.27 inches
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.width << " at " << r.dpi << ", " << r.scale << "%");
    device_->Clear();
    mervo::CopyPrintJob job;
    job.printer = u"MFP";
    job.record = mervo::MakeCopyRecord(u"MFP", r.scale, 0);
    job.files = 1;
    job.scanDpi = r.dpi;
    job.load = [&](int, IMGBITMAP* b) { return Bars(b, r.width, 40, 0, r.width); };
    EXPECT_TRUE(mervo::PrintCopyPages(job).ended);
    ExpectNoDeviceErrors();
    const std::vector<devsim::PrintedPage> pages = device_->Pages();
    ASSERT_EQ(pages.size(), 1u);
    const auto [first, count] = BlackRun(pages[0], 10);
    EXPECT_NEAR(count, r.extent, 1);
  }
}

// A page that cannot be loaded is skipped; the pages already sent end their document and
// the failure is reported once.
TEST_F(CopyPrintTest, FailedPageIsReportedOnceAndTheDocumentEnds) {
  mervo::CopyPrintJob job;
  job.printer = u"MFP";
  job.record = mervo::MakeCopyRecord(u"MFP", 100, 0);
  job.files = 3;
  job.copies = 1;
  job.scanDpi = 100;
  job.load = [](int n, IMGBITMAP* b) { return n != 3 && Bars(b, 100, 30, 20 * n, 20 * n + 10); };
  const mervo::CopyPrintResult result = mervo::PrintCopyPages(job);
  EXPECT_TRUE(result.ended);
  EXPECT_EQ(result.pagesPrinted, 2);
  EXPECT_EQ(result.pagesFailed, 1);
  EXPECT_EQ(result.message, mervo::text::kScanPrintError);
  EXPECT_EQ(device_->Pages().size(), 2u);
  // No printer: nothing printed, nothing to report from here.
  job.printer = u"Nowhere";
  EXPECT_FALSE(mervo::PrintCopyPages(job).printerOpened);
}

// Without the job's device context the fallback prints on the MFP printer with the
// stored orientation, each page stretched to the whole page; large A4, Letter and B5
// scans printed above 200 % are first reduced to 150 dpi.
TEST_F(CopyPrintTest, FallbackStretchesToThePage) {
  struct Size {
    int scanSize, dpi, scale;
    bool reduced;
    LONG w, h;
  } sizes[] = {
      {0, 300, 250, true, 1240, 1753}, {0, 300, 200, false, 0, 0}, {1, 300, 250, true, 1272, 1650},
      {2, 200, 300, true, 1068, 1510}, {3, 300, 400, false, 0, 0}, {0, 150, 400, false, 0, 0},
  };
  for (const Size& r : sizes) {
    LONG w = 0, h = 0;
    EXPECT_EQ(mervo::FallbackSize(r.scanSize, r.dpi, r.scale, &w, &h), r.reduced) << r.scale;
    EXPECT_EQ(w, r.w);
    EXPECT_EQ(h, r.h);
  }

  SHORT orientation = 0;
  mervo::CopyPrintJob job;
  job.printer = u"MFP";
  job.record = mervo::MakeCopyRecord(u"MFP", 250, 0, &orientation);
  EXPECT_EQ(orientation, DMORIENT_LANDSCAPE);
  job.storedOrientation = orientation;
  job.files = 1;
  job.scanDpi = 300;
  job.scale = 250;
  job.load = [](int, IMGBITMAP* b) { return Bars(b, 2480, 3508, 0, 2480); };
  std::vector<SHORT> seen;
  LONG pageW = 0, pageH = 0;
  job.createDC = [&](const std::u16string& printer, const DEVMODEW* record) -> HDC {
    seen.push_back(record->dmOrientation);
    if (seen.size() == 1) return nullptr;
    HDC hdc = CreateDCW(u"WINSPOOL", printer.c_str(), nullptr, record);
    pageW = GetDeviceCaps(hdc, HORZRES);
    pageH = GetDeviceCaps(hdc, VERTRES);
    return hdc;
  };
  const mervo::CopyPrintResult result = mervo::PrintCopyPages(job);
  EXPECT_TRUE(result.fallback);
  EXPECT_TRUE(result.ended);
  EXPECT_EQ(result.pagesPrinted, 1);
  EXPECT_EQ(seen, (std::vector<SHORT>{DMORIENT_PORTRAIT, DMORIENT_LANDSCAPE}));
  ExpectNoDeviceErrors();
  const std::vector<devsim::PrintedPage> pages = device_->Pages();
  ASSERT_EQ(pages.size(), 1u);
  // The whole printable page is black, whichever way the device turns it: the page in
  // device dots is the logical page at 100 / 250 of its size.
  long black = 0;
  for (std::uint32_t y = 0; y < pages[0].height; ++y)
    for (std::uint32_t x = 0; x < pages[0].width; ++x) black += pages[0].Dot(x, y);
  EXPECT_GT(pageW, pageH);
  const long w = pageW * 100 / 250, h = pageH * 100 / 250;
  EXPECT_NEAR(black, w * h, w + h);
}

// A toolkit bitmap printed on the printer's device context lands on the page stretched to the
// asked rectangle, top row at the top; without the printer set, printing it fails.
TEST_F(CopyPrintTest, ToolkitBitmapPrintsOnThePrinterPage) {
  IMGBITMAP page;
  ASSERT_EQ(
      ImgCreateBitmap(&page, IMG_MEMORY_CONVENTIONAL, 64, 40, 1, IMG_ORDER_BGR, nullptr, 0, 0),
      IMG_SUCCESS);
  // Entry 1 is black: columns 16 to 48 black on the top 20 rows only.
  for (LONG y = 0; y < 20; ++y)
    page.Data[std::size_t(y) * std::size_t(page.BytesPerLine) + 2] =
        page.Data[std::size_t(y) * std::size_t(page.BytesPerLine) + 3] =
            page.Data[std::size_t(y) * std::size_t(page.BytesPerLine) + 4] =
                page.Data[std::size_t(y) * std::size_t(page.BytesPerLine) + 5] = 0xFF;
  const std::vector<BYTE> record = mervo::MakeCopyRecord(u"MFP", 100, 0);
  HDC hdc =
      CreateDCW(u"WINSPOOL", u"MFP", nullptr, reinterpret_cast<const DEVMODEW*>(record.data()));
  ASSERT_NE(hdc, nullptr);
  DOCINFOW doc = {sizeof(DOCINFOW), u"MERVO", nullptr, nullptr, 0};
  ASSERT_GT(StartDocW(hdc, &doc), 0);
  ASSERT_GT(StartPage(hdc), 0);
  platform::imaging::SetDIBPrinter({});
  EXPECT_EQ(ImgPrintBitmap(hdc, &page, 100, 200, 128, 80, FALSE), nullptr);
  platform::imaging::UseGdiPrinter();
  EXPECT_EQ(ImgPrintBitmap(hdc, &page, 100, 200, 128, 80, FALSE), hdc);
  platform::imaging::SetDIBPrinter({});
  EXPECT_GT(EndPage(hdc), 0);
  EXPECT_GT(EndDoc(hdc), 0);
  DeleteDC(hdc);
  ImgFreeBitmap(&page);
  ExpectNoDeviceErrors();
  const std::vector<devsim::PrintedPage> pages = device_->Pages();
  ASSERT_EQ(pages.size(), 1u);
  for (std::uint32_t y : {200u, 239u}) {
    SCOPED_TRACE(y);
    EXPECT_EQ(BlackRun(pages[0], y), std::make_pair(LONG{132}, LONG{64}));
  }
  for (std::uint32_t y : {199u, 240u, 279u}) {
    SCOPED_TRACE(y);
    EXPECT_EQ(BlackRun(pages[0], y).second, 0);
  }
}

}  // namespace
