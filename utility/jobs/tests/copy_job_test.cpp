// The copy job end to end: pages scanned on the simulated MFP, laid out, kept as page files,
// printed through the MFP printer's graphics module (loaded by path, on USB001) to the
// simulated device's printer port, which decodes each page. Every decoded page must equal its
// page file drawn by the engine alone.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "copy_print.h"
#include "engine_page.h"
#include "devsim/catalogue.h"
#include "devsim/memory.h"
#include "devsim/printer_port.h"
#include "devsim/scan_commands.h"
#include "drvcommon/devmode.h"
#include "logo_form.h"
#include "settings_form.h"
#include "status_form.h"
#include "platform/clock.h"
#include "platform/display_list.h"
#include "platform/engine_host.h"
#include "platform/print_host.h"
#include "platform/root.h"
#include "platform/shell.h"
#include "platform/usbscan.h"
#include "platform/user.h"
#include "program_entry.h"
#include "shell_fixture.h"
#include "win/engine.h"
#include "win/imagekit.h"
#include "win/printer_info.h"
#include "win/profile.h"
#include "win/shellapi.h"
#include "text_ids.h"

namespace {

using namespace mervo;
using mervo_test::SetMachineText;
using platform::PageList;

// The picture's rows as a page list takes them: 1 bit 0 black, 8 bits grey, 24 bits BGR.
std::vector<BYTE> ListRows(const IMGBITMAP& b) {
  const size_t stride = size_t((b.Width * b.BitsPerPixel + 31) / 32 * 4);
  std::vector<BYTE> rows(stride * size_t(b.Height), 0);
  for (LONG y = 0; y < b.Height; ++y) {
    const BYTE* s = b.Data + size_t(b.BytesPerLine) * size_t(y);
    BYTE* d = rows.data() + stride * size_t(y);
    for (LONG x = 0; x < b.Width; ++x) {
      if (b.BitsPerPixel == 1) {
        const unsigned index = (s[x / 8] >> (7 - x % 8)) & 1;
        if (b.Palette[index].rgbGreen >= 128) d[x / 8] |= BYTE(0x80 >> (x % 8));
      } else if (b.BitsPerPixel == 8) {
        d[x] = b.Palette[s[x]].rgbGreen;
      } else {
        std::memcpy(d + 3 * size_t(x), s + 3 * size_t(x), 3);
      }
    }
  }
  return rows;
}

// The scanner's line number at the start of row y (16 pixels, most significant first, dark = 1).
unsigned LineNumber(const IMGBITMAP& b, LONG y) {
  const BYTE* row = b.Data + size_t(b.BytesPerLine) * size_t(y);
  unsigned n = 0;
  for (LONG x = 0; x < 16; ++x) {
    BYTE level;
    if (b.BitsPerPixel == 1)
      level = b.Palette[(row[x / 8] >> (7 - x % 8)) & 1].rgbGreen;
    else if (b.BitsPerPixel == 8)
      level = b.Palette[row[x]].rgbGreen;
    else
      level = row[3 * x + 1];
    n = n << 1 | (level < 128 ? 1u : 0u);
  }
  return n;
}

struct Sink : platform::user::WindowSink {
  void Post(UINT, WPARAM, LPARAM) override {}
};

class CopyJobTest : public mervo_test::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    static HMODULE pinned = LoadLibraryA(MARLO_PATH);
    ASSERT_NE(pinned, nullptr);
    // Fast enough for the scanner's waits, slow enough for its time limits (the open probe's
    // 5 s, a transfer's 30 s, on this clock) in a sanitizer build on a loaded machine.
    platform::SetClockScale(3);
    platform::SetPortTimeout(0x7FFFFFFF);
    // A product with a document feeder.
    for (std::uint16_t id : devsim::CatalogueProducts()) {
      scanner_ = devsim::MakeCatalogueDevice(id);
      if (scanner_->State().inquiry[62] & 0x74) break;
    }
    scanServer_ = std::make_unique<platform::usbscan::SocketServer>(0, scanner_);
    ASSERT_TRUE(scanServer_->Start());
    SetMachineText("DLLPATH", MARLO_PATH);
    // The MFP printer on USB001, which stands for the simulated device's printer port.
    ASSERT_TRUE(platform::InstallPrinter(u"MFP"));
    ASSERT_TRUE(platform::AddPort(u"USB001", u"DEVSIM:mfp"));
    ASSERT_TRUE(platform::SetPrinterPort(u"MFP", u"USB001"));
    const std::string module = MFP_RQ77M0DR;
    ASSERT_TRUE(platform::SetPrinterDriver(u"MFP", u"MFP driver",
                                           std::u16string(module.begin(), module.end()), u""));
    PrinterDevMode stored = {};
    SetDefaultDevMode(&stored, u"MFP", 1);
    stored.dm.dmScale = 80;
    stored.dm.dmCopies = 3;
    stored.priv.Copies = 2;
    HANDLE handle = nullptr;
    std::u16string name = u"MFP";
    ASSERT_TRUE(OpenPrinterW(name.data(), &handle, nullptr));
    PRINTER_INFO_2W info = {};
    info.pDevMode = &stored.dm;
    ASSERT_TRUE(SetPrinterW(handle, 2, reinterpret_cast<LPBYTE>(&info), 0));
    ClosePrinter(handle);
    SetMachineText("PRINTER_NAME", "MFP");
    printer_ = std::make_shared<devsim::PrinterPort>();
    printServer_ = std::make_unique<devsim::PrinterPortServer>("mfp", printer_);
    ASSERT_TRUE(printServer_->Start());

    stored_ = Stored();
    ASSERT_FALSE(stored_.empty());
    forms_ = CreateForms({});
    logo_ = forms_->logo.get();
    main_ = forms_->main.get();
    ASSERT_EQ(logo_->FConnected.load(), 1);
    main_->FuncCombox->hide();  // as the copy buttons leave it
    pictures_ = Pictures() + "/" + LoadUiStringA(text::kApplicationTitle);
    main_->CopyPagesSaved = [this](const std::string& folder, int files) {
      runFolder_ = folder;
      saved_.clear();
      for (int n = 1; n <= files; ++n) {
        const std::string page = folder + "/" + std::to_string(n) + (colour_ ? ".jpg" : ".tif");
        const std::string keep = scratch_ + "/page-" + std::to_string(n);
        std::filesystem::copy_file(page, keep, std::filesystem::copy_options::overwrite_existing);
        saved_.push_back(keep);
      }
    };
  }
  void TearDown() override {
    unsetenv("MERVO_ANSWER");
    if (forms_) {
      forms_->logo->Exit1Click();
      forms_.reset();
    }
    printServer_->Stop();
    scanServer_->Stop();
    platform::SetPortTimeout(platform::kDefaultPortTimeoutMs);
    ShellTest::TearDown();
  }

  // The printer's stored settings record.
  static std::vector<BYTE> Stored() {
    HANDLE handle = nullptr;
    std::u16string name = u"MFP";
    if (!OpenPrinterW(name.data(), &handle, nullptr)) return {};
    DWORD needed = 0;
    GetPrinterW(handle, 2, nullptr, 0, &needed);
    std::vector<BYTE> block(needed);
    const bool ok = GetPrinterW(handle, 2, block.data(), needed, &needed);
    ClosePrinter(handle);
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(block.data());
    if (!ok || !info->pDevMode) return {};
    const BYTE* at = reinterpret_cast<const BYTE*>(info->pDevMode);
    return std::vector<BYTE>(at, at + info->pDevMode->dmSize + info->pDevMode->dmDriverExtra);
  }
  static std::string Pictures() {
    WCHAR wide[MAX_PATH] = {};
    EXPECT_TRUE(SHGetSpecialFolderPathW(nullptr, wide, CSIDL_MYPICTURES, TRUE));
    std::string narrow;
    for (const WCHAR* c = wide; *c; ++c) narrow += static_cast<char>(*c);
    return platform::HostPath(narrow);
  }
  // The copy settings of a layout (style 0).
  void Settings(int mode, const std::map<std::string, std::string>& keys) {
    const std::string ini = ProgramIniPath();
    const std::string section = "copy" + std::to_string(mode) + "0";
    for (const auto& [key, value] : keys)
      WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), ini.c_str());
    colour_ = keys.count("ImageType") && keys.at("ImageType") == "2";
  }
  void Sheets(int n) {
    auto lock = scanner_->Lock();
    devsim::ScanStateOf(*scanner_).sheets = n;
    scanner_->Extension<devsim::MemoryState>().accessories[0] = 1;  // the feeder is fitted
  }
  std::uint32_t PagesScanned() {
    auto lock = scanner_->Lock();
    return devsim::ScanStateOf(*scanner_).pagesStarted;
  }
  void Run(int mode) {
    logo_->FCopyMode = mode;
    main_->RunCopyJob();
  }
  // Answers the continue questions in order; `during` runs as each one is open.
  void Answer(std::deque<bool> answers, std::function<void(int)> during = {}) {
    unsetenv("MERVO_ANSWER");
    answers_ = std::move(answers);
    during_ = std::move(during);
    asked_ = 0;
    Arm();
  }
  void Arm() {
    QTimer::singleShot(0, qApp, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) {
        if (!answers_.empty()) Arm();
        return;
      }
      if (during_) during_(asked_);
      ++asked_;
      const bool yes = answers_.front();
      answers_.pop_front();
      box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
      if (!answers_.empty()) Arm();
    });
  }
  std::vector<int> BoxTexts() const {
    std::vector<int> ids;
    for (const auto& b : boxes_)
      for (int id : {text::kNoPrinterDriver, text::kScannerNotStarted, text::kDriverBusy,
                     text::kScanPrintError})
        if (b.text == LoadUiString(id)) ids.push_back(id);
    return ids;
  }
  void ExpectCleanEnd() {
    EXPECT_EQ(logo_->FJobRunning.load(), 0);
    EXPECT_EQ(logo_->FCopyMode, 0);
    EXPECT_EQ(JobWindow(), nullptr);
    EXPECT_TRUE(logo_->isEnabled());
    // The printer's own settings are never changed by a copy.
    EXPECT_EQ(Stored(), stored_);
    // Nothing of the run stays in the copy folder.
    if (std::filesystem::exists(pictures_)) {
      EXPECT_TRUE(std::filesystem::is_empty(pictures_));
    }
    for (const devsim::PrintError& e : printer_->Errors())
      ADD_FAILURE() << e.name << " at " << e.offset << ": " << e.detail;
  }

  // The device the printer's module reports for the job's record (for the reference), and
  // the record of a blank page printed with it.
  platform::PrintHostJob Probe(int scanSize, devsim::PrintedPage* blank) {
    const std::vector<BYTE> record = MakeCopyRecord(u"MFP", 100, scanSize);
    platform::PrintHostJob job;
    job.modulePath = MFP_RQ77M0DR;
    job.printerName = u"MFP";
    job.devmode = reinterpret_cast<const DEVMODEW*>(record.data());
    const PageList empty;
    job.pages = {&empty};
    EXPECT_TRUE(platform::PrintThroughDriver(job));
    const std::vector<devsim::PrintedPage> pages = printer_->Pages();
    EXPECT_EQ(pages.size(), 1u);
    if (!pages.empty()) *blank = pages[0];
    printer_->Clear();
    return job;
  }

  // The page at the device equals `file` drawn by the engine alone onto `at`, one copy on the
  // paper of a blank page.
  static void ExpectPrintedAsDrawn(const devsim::PrintedPage& got, const IMGBITMAP& file,
                                   const RECTL& at, const platform::PrintHostJob& probe,
                                   const devsim::PrintedPage& blank) {
    PageList want;
    want.Image(at, file.Width, file.Height, static_cast<int>(file.BitsPerPixel), ListRows(file),
               file.BitsPerPixel == 1 ? COLORONCOLOR : HALFTONE);
    const Reference ref = RenderAlone(want, probe);
    EXPECT_EQ(got.copies, 1);
    EXPECT_EQ(got.paperCode, blank.paperCode);
    EXPECT_EQ(got.paperWidth, blank.paperWidth);
    EXPECT_EQ(got.paperLength, blank.paperLength);
    ASSERT_TRUE(got.decoded);
    ASSERT_GE(LONG(got.width), ref.width);
    ASSERT_GE(LONG(got.height), ref.height);
    long diffs = 0, black = 0;
    for (LONG y = 0; y < ref.height; ++y)
      for (LONG x = 0; x < ref.width; ++x) {
        black += ref.Dot(x, y);
        if (got.Dot(x, y) != ref.Dot(x, y) && ++diffs <= 3)
          ADD_FAILURE() << "dot (" << x << ", " << y << ")";
      }
    EXPECT_EQ(diffs, 0);
    EXPECT_GT(black, 1000);  // the picture is there, not a blank page on both sides
  }

  std::shared_ptr<devsim::Device> scanner_;
  std::unique_ptr<platform::usbscan::SocketServer> scanServer_;
  std::shared_ptr<devsim::PrinterPort> printer_;
  std::unique_ptr<devsim::PrinterPortServer> printServer_;
  std::unique_ptr<Forms> forms_;
  TLogoForm* logo_ = nullptr;
  TMainForm* main_ = nullptr;
  std::vector<BYTE> stored_;
  std::string pictures_, runFolder_;
  std::vector<std::string> saved_;
  bool colour_ = false;
  std::deque<bool> answers_;
  std::function<void(int)> during_;
  int asked_ = 0;
};

// Each layout and image type: the pages at the device equal their page files as the engine
// draws them alone, at the scanned size at 600 dpi, one copy each.
TEST_F(CopyJobTest, PrintedPagesEqualTheirFilesDrawnByTheEngine) {
  struct Case {
    const char* name;
    int mode;
    int imageType, scanSize, sheets;
    int files;
    LONG fileW, fileH;  // the last file's size
    bool cardOffset;    // the last file prints moved by the card offset
  } const cases[] = {
      {"1-to-1 line art", 1, 0, 4, 1, 1, 600, 375, false},
      {"1-to-1 grey", 1, 1, 4, 1, 1, 600, 375, false},
      {"1-to-1 colour", 1, 2, 4, 1, 1, 600, 375, false},
      {"2-in-1 grey A5", 2, 1, 3, 2, 1, 872, 1240, false},
      {"4-in-1 line art A5", 4, 0, 3, 4, 1, 872, 1240, false},
      {"2-in-1 cards", 2, 1, 4, 2, 1, 337, 1140, false},
      // The second sheet holds one card: the top-left quarter, turned, moved by the offset.
      {"2-in-1 three cards", 2, 0, 4, 3, 2, 337, 570, true},
      {"4-in-1 cards", 4, 0, 4, 4, 1, 1140, 675, false},
  };
  setenv("MERVO_ANSWER", "no", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings(c.mode, {{"ImageType", std::to_string(c.imageType)},
                      {"ScanSize", std::to_string(c.scanSize)},
                      {"Resolution", "1"}});
    devsim::PrintedPage blank;
    const platform::PrintHostJob probe = Probe(c.scanSize, &blank);
    Sheets(c.sheets);
    boxes_.clear();
    saved_.clear();
    Run(c.mode);
    EXPECT_TRUE(boxes_.empty()) << boxes_[0].text;
    ExpectCleanEnd();
    ASSERT_EQ(saved_.size(), size_t(c.files));
    const std::vector<devsim::PrintedPage> pages = printer_->Pages();
    ASSERT_EQ(pages.size(), size_t(c.files));
    for (size_t i = 0; i < pages.size(); ++i) {
      IMGBITMAP file{};
      ASSERT_EQ(ImgLoadFile(saved_[i].c_str(), &file, 0, IMG_ORDER_BGR, nullptr), IMG_SUCCESS);
      const bool last = i + 1 == pages.size();
      if (last) {
        EXPECT_EQ(file.Width, c.fileW);
        EXPECT_EQ(file.Height, c.fileH);
      }
      EXPECT_EQ(file.BitsPerPixel, c.imageType == 0 ? 1 : c.imageType == 1 ? 8 : 24);
      if (c.mode == 1) {
        // A page as scanned: the device's lines, all of them, in order.
        LONG outOfOrder = 0;
        for (LONG y = 0; y < file.Height; ++y) outOfOrder += LineNumber(file, y) != unsigned(y);
        EXPECT_EQ(outOfOrder, 0);
      }
      // Scanned at 150 dpi, printed at 600: four dots a pixel.
      const LONG w = file.Width * 4, h = file.Height * 4;
      const LONG x = c.cardOffset && last ? h * 2 / 3 : 0;
      const LONG y = c.cardOffset && last ? static_cast<LONG>(w * 0.4) : 0;
      ExpectPrintedAsDrawn(pages[i], file, {x, y, x + w, y + h}, probe, blank);
      ImgFreeBitmap(&file);
    }
    printer_->Clear();
  }
}

// A page at the highest resolution offered (1200 dpi, in line art: 134 M pixels, 17 MB) is
// scanned whole, kept, read back and printed at the printer's 600 dpi, two pixels a dot.
TEST_F(CopyJobTest, ALineArtPageAt1200DpiPrintsWhole) {
  setenv("MERVO_ANSWER", "no", 1);
  Settings(1, {{"ImageType", "0"}, {"ScanSize", "0"}, {"Resolution", "10"}});
  devsim::PrintedPage blank;
  const platform::PrintHostJob probe = Probe(0, &blank);
  Sheets(1);
  Run(1);
  EXPECT_TRUE(boxes_.empty()) << boxes_[0].text;
  ExpectCleanEnd();
  ASSERT_EQ(saved_.size(), 1u);
  const std::vector<devsim::PrintedPage> pages = printer_->Pages();
  ASSERT_EQ(pages.size(), 1u);
  IMGBITMAP file{};
  ASSERT_EQ(ImgLoadFile(saved_[0].c_str(), &file, 0, IMG_ORDER_BGR, nullptr), IMG_SUCCESS);
  // A4's width (in 32-pixel steps), the length of the device's letter-long glass.
  EXPECT_EQ(file.Width, 9920);
  EXPECT_EQ(file.Height, 13200);
  EXPECT_EQ(file.BitsPerPixel, 1);
  ExpectPrintedAsDrawn(pages[0], file, {0, 0, file.Width / 2, file.Height / 2}, probe, blank);
  ImgFreeBitmap(&file);
}

// The page loop's questions and the feeder: pages from the glass until No; a 2-in-1 sheet
// stopped half full still prints; an empty feeder for 2-in-1 is device code 105, nothing
// printed (also after Yes without paper).
TEST_F(CopyJobTest, FeederAndContinueQuestion) {
  struct Case {
    const char* name;
    int mode, sheets;
    std::deque<bool> answers;
    std::uint32_t scanned;
    size_t printed;
    bool feederEmpty;  // the 105 box
  } const cases[] = {
      {"1-to-1 glass, Yes, No", 1, 0, {true, false}, 2, 2, false},
      {"1-to-1 glass, No", 1, 0, {false}, 1, 1, false},
      {"1-to-1 two feeder sheets, No", 1, 2, {false}, 2, 2, false},
      {"2-in-1 three sheets, No", 2, 3, {false}, 3, 2, false},
      {"2-in-1 three sheets, Yes without paper", 2, 3, {true}, 3, 0, true},
      {"2-in-1 empty feeder", 2, 0, {}, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings(c.mode, {{"ImageType", "0"}, {"ScanSize", "3"}, {"Resolution", "1"}});
    Sheets(c.sheets);
    boxes_.clear();
    saved_.clear();
    printer_->Clear();
    const std::uint32_t before = PagesScanned();
    Answer(c.answers);
    Run(c.mode);
    EXPECT_EQ(asked_, int(c.answers.size()));
    EXPECT_EQ(PagesScanned() - before, c.scanned);
    EXPECT_EQ(printer_->Pages().size(), c.printed);
    ExpectCleanEnd();
    if (c.feederEmpty) {
      ASSERT_EQ(boxes_.size(), 1u);
      EXPECT_EQ(boxes_[0].text.rfind("Error code:105", 0), 0u) << boxes_[0].text;
      EXPECT_EQ(boxes_[0].style, kStyleInformation);
    } else {
      EXPECT_TRUE(boxes_.empty()) << boxes_[0].text;
    }
  }
  // The half-full sheet: its top half holds the third page, its bottom half is white.
  ASSERT_EQ(saved_.size(), 0u);
  // Meanwhile the resident window has no border icons; it gets them back at the end.
  Settings(2, {{"ImageType", "0"}, {"ScanSize", "3"}, {"Resolution", "1"}});
  Sheets(3);
  const Qt::WindowFlags icons = logo_->windowFlags();
  ASSERT_TRUE(icons & Qt::WindowCloseButtonHint);
  Qt::WindowFlags during;
  Answer({false}, [&](int) { during = logo_->windowFlags(); });
  Run(2);
  EXPECT_FALSE(during & (Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint));
  EXPECT_EQ(logo_->windowFlags(), icons);
  ASSERT_EQ(saved_.size(), 2u);
  IMGBITMAP sheet{};
  ASSERT_EQ(ImgLoadFile(saved_[1].c_str(), &sheet, 0, IMG_ORDER_BGR, nullptr), IMG_SUCCESS);
  long top = 0, bottom = 0;
  for (LONG y = 0; y < sheet.Height; ++y)
    for (LONG x = 0; x < sheet.Width; ++x) {
      const bool dark =
          sheet.Palette[(sheet.Data[size_t(sheet.BytesPerLine) * y + x / 8] >> (7 - x % 8)) & 1]
              .rgbGreen < 128;
      (y < sheet.Height / 2 ? top : bottom) += dark;
    }
  ImgFreeBitmap(&sheet);
  EXPECT_GT(top, 1000);
  EXPECT_EQ(bottom, 0);
}

// A cancel during a scan prints nothing; one between scans prints the pages saved; a page
// that cannot be saved ends the scanning with "scan and print error" and the earlier pages
// print. No run folder is left behind in any case.
TEST_F(CopyJobTest, CancelsAndAFailedSave) {
  Settings(1, {{"ImageType", "0"}, {"ScanSize", "4"}, {"Resolution", "1"}});
  Sheets(0);
  const auto runFolder = [this] {
    for (const auto& e : std::filesystem::directory_iterator(pictures_))
      if (e.path().filename().string().rfind("copy-", 0) == 0) return e.path().string();
    return std::string();
  };
  struct Case {
    const char* name;
    std::deque<bool> answers;
    std::function<void(int)> during;
    bool cancelInScan;
    std::uint32_t scanned;
    size_t printed;
    std::vector<int> boxes;
  } const cases[] = {
      {"cancel in a scan", {}, {}, true, 1, 0, {}},
      {"cancel between scans", {true}, [](int) { JobWindow()->FCancelled = 1; }, false, 1, 1, {}},
      {"failed save",
       {true, false},
       [&](int asked) {
         // Page 2's name is taken by a folder: its save cannot replace it.
         if (asked == 1) std::filesystem::create_directory(runFolder() + "/2.tif");
       },
       false,
       2,
       1,
       {text::kScanPrintError}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes_.clear();
    printer_->Clear();
    const std::uint32_t before = PagesScanned();
    Answer(c.answers, c.during);
    if (c.cancelInScan) {
      // The first messages the job handles are inside the scan.
      QTimer::singleShot(0, qApp, [] {
        if (JobWindow()) JobWindow()->FCancelled = 1;
      });
    }
    Run(1);
    EXPECT_EQ(PagesScanned() - before, c.scanned);
    EXPECT_EQ(printer_->Pages().size(), c.printed);
    if (c.cancelInScan) {
      EXPECT_EQ(main_->FJobAborted, 1);
    } else {
      EXPECT_EQ(BoxTexts(), c.boxes);
    }
    ExpectCleanEnd();
  }
}

// The copy's settings (style out of range, the controls' limits, its own file format); the
// refusals that print nothing: no MFP printer, the scanner's own dialog open, no engine.
TEST_F(CopyJobTest, SettingsAndRefusals) {
  const std::string ini = ProgramIniPath();
  WritePrivateProfileStringA("copy", "1", "7", ini.c_str());
  Settings(1, {{"ImageType", "0"},
               {"ScanSize", "4"},
               {"Resolution", "11"},
               {"CopyPage", "0"},
               {"Scale", "500"},
               {"File Format", "2"}});
  WritePrivateProfileStringA("copy12", "ImageType", "2", ini.c_str());  // not read
  main_->CopyCombox->setCurrentIndex(2);
  main_->FFileFormat = 0;
  setenv("MERVO_ANSWER", "no", 1);
  Run(1);
  EXPECT_TRUE(boxes_.empty()) << boxes_[0].text;
  EXPECT_EQ(main_->CopyCombox->currentIndex(), 0);
  EXPECT_EQ(main_->FImageType, 0);
  EXPECT_EQ(main_->FScanDpi, 150);
  EXPECT_EQ(main_->CopyCSpinEdt->value(), 1);
  EXPECT_EQ(main_->ScaleCSpinEdt->value(), 400);
  EXPECT_EQ(main_->FFileFormat, 2);
  EXPECT_EQ(printer_->Pages().size(), 1u);
  ExpectCleanEnd();
  WritePrivateProfileStringA("copy10", "File Format", nullptr, ini.c_str());
  main_->FFileFormat = 0;
  printer_->Clear();
  Run(1);
  EXPECT_EQ(main_->FFileFormat, 3);

  // The scanner's dialog: its title from the data-source ini; an empty title is not looked for.
  const std::string dsloc = scratch_ + "/ds.ini";
  SetMachineText("DSLOC", dsloc);
  auto sink = std::make_shared<Sink>();
  HWND plain = platform::user::CreateWindowRecord({"Plain", "", nullptr, true, false}, sink);
  HWND dialog =
      platform::user::CreateWindowRecord({"Dialog", "Scan Dialog", nullptr, true, false}, sink);
  struct Case {
    const char* family;
    const char* printerName;
    size_t printed;
    std::vector<int> boxes;
  } const cases[] = {
      {"", "MFP", 1, {}},
      {"Scan Dialog", "MFP", 0, {text::kDriverBusy}},
      {"", "Office", 0, {text::kNoPrinterDriver}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.family) + " " + c.printerName);
    WritePrivateProfileStringA("DS", "PRODUCTFAMILY", c.family, dsloc.c_str());
    SetMachineText("PRINTER_NAME", c.printerName);
    boxes_.clear();
    printer_->Clear();
    const std::uint32_t before = PagesScanned();
    Run(1);
    EXPECT_EQ(BoxTexts(), c.boxes);
    EXPECT_EQ(printer_->Pages().size(), c.printed);
    EXPECT_EQ(PagesScanned() - before, c.printed);
    ExpectCleanEnd();
  }
  platform::user::DestroyWindowRecord(plain);
  platform::user::DestroyWindowRecord(dialog);

  // No engine after the reconnect (which reports its own failure): the job ends at once.
  SetMachineText("PRINTER_NAME", "MFP");
  SetMachineText("DLLPATH", scratch_ + "/missing.so");
  logo_->FConnected = 0;
  boxes_.clear();
  const std::uint32_t before = PagesScanned();
  Run(1);
  EXPECT_EQ(PagesScanned(), before);
  EXPECT_TRUE(printer_->Pages().empty());
  EXPECT_EQ(BoxTexts(), std::vector<int>{text::kScannerNotStarted});
  ExpectCleanEnd();
}

}  // namespace
