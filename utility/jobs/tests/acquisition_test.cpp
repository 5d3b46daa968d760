// Page acquisition through the scanner engine against a simulated MFP served in this process:
// geometry and row order of the page bitmap, the tone tables the device received, the warm-up
// waits on a fast platform clock, cancels and read faults. Every failure must leave the unit
// released and the engine's lock free, which the next page proves.
#include <QAbstractEventDispatcher>
#include <QTest>
#include <memory>

#include "button_report.h"
#include "devsim/catalogue.h"
#include "devsim/scan_commands.h"
#include "logo_form.h"
#include "settings_form.h"
#include "status_form.h"
#include "platform/clock.h"
#include "platform/usbscan.h"
#include "program_entry.h"
#include "shell_fixture.h"
#include "win/winuser.h"
#include "text_ids.h"

namespace {

using namespace mervo;
using mervo_test::Page;
using mervo_test::SetMachineText;

constexpr double kClockScale = 4;
TMainForm* gMain = nullptr;
int gConvertCalls = 0;
int gCancelAt = -1;
bool gCancelByEsc = false;

// Stands in for the colour module's conversion: counts strips and cancels at strip gCancelAt.
int ConvertHook(void*, void*, int) {
  if (gConvertCalls++ == gCancelAt) {
    if (gCancelByEsc) {
      QTest::keyClick(JobWindow(), Qt::Key_Escape);
    } else {
      PostMessageA(gMain->Handle(), WM_DEVICE_COMMAND, 0, dcCancelJob);
    }
  }
  return -1;
}

class AcquisitionTest : public mervo_test::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // The engine stays mapped for the program's life (its statics outlive an unload).
    static HMODULE pinned = LoadLibraryA(MARLO_PATH);
    ASSERT_NE(pinned, nullptr);
    // Four times as fast: the engine's settling waits pass sooner, while its time limits, which run
    // on the same clock (the open probe's 5 s, a transfer's 30 s), keep seconds of real time
    // for a device server on a loaded machine.
    platform::SetClockScale(kClockScale);
    device_ = devsim::MakeCatalogueDevice(devsim::CatalogueProducts().front());
    server_ = std::make_unique<platform::usbscan::SocketServer>(0, device_);
    ASSERT_TRUE(server_->Start());
    SetMachineText("DLLPATH", MARLO_PATH);
    forms_ = CreateForms({});
    logo_ = forms_->logo.get();
    main_ = forms_->main.get();
    gMain = main_;
    ASSERT_EQ(logo_->FConnected.load(), 1);
    main_->FFileFormat = 1;
    main_->FTargetFolder = "C:\\Scans";
    logo_->FCopyMode = 0;
    logo_->FLaunchOrigin = 2;
    gConvertCalls = 0;
    gCancelAt = -1;
  }
  void TearDown() override {
    if (forms_) {
      forms_->logo->Exit1Click();
      forms_.reset();
    }
    server_->Stop();
    ShellTest::TearDown();
  }
  devsim::ScanState State() {
    auto lock = device_->Lock();
    return devsim::ScanStateOf(*device_);
  }
  // The row's line number as the test page writes it: 16 pixels, most significant bit first,
  // dark for a set bit.
  static int RowNumber(const IMGBITMAP& bm, int row) {
    const std::uint8_t* p = bm.Data + static_cast<std::size_t>(row) * bm.BytesPerLine;
    int n = 0;
    for (int i = 0; i < 16; ++i) {
      bool set = false;
      if (bm.BitsPerPixel == 1)
        set = (p[i / 8] >> (7 - i % 8)) & 1;  // entry 1 is black
      else if (bm.BitsPerPixel == 8)
        set = p[i] < 128;
      else
        set = p[i * 3] < 128 && p[i * 3 + 1] < 128 && p[i * 3 + 2] < 128;
      n = n << 1 | (set ? 1 : 0);
    }
    return n;
  }
  void ExpectUnitFreeAndNextPageGood() {
    const devsim::ScanState s = State();
    EXPECT_FALSE(s.reserved);
    EXPECT_FALSE(s.scanning);
    main_->FImageType = 0;
    main_->FScanSizeIndex = 4;
    main_->FScanDpi = 100;
    Page next;
    EXPECT_EQ(main_->ScanOnePage(&next.bm), 1) << "lock or unit left taken";
  }
  std::shared_ptr<devsim::Device> device_;
  std::unique_ptr<platform::usbscan::SocketServer> server_;
  std::unique_ptr<Forms> forms_;
  TLogoForm* logo_ = nullptr;
  TMainForm* main_ = nullptr;
};

TEST_F(AcquisitionTest, PagesInEveryModeSizeAndResolution) {
  struct Size {
    const char* name;
    int index;
    int origin;
  } const sizes[] = {{"A4", 0, 2}, {"Letter", 1, 2}, {"B5 from the buttons", 2, 0}};
  for (int type = 0; type < 3; ++type) {
    for (const Size& size : sizes) {
      for (int dpi : {150, 300}) {
        SCOPED_TRACE(std::string(size.name) + " type " + std::to_string(type) + " dpi " +
                     std::to_string(dpi));
        main_->FImageType = type;
        main_->FScanSizeIndex = size.index;
        main_->FScanDpi = dpi;
        logo_->FLaunchOrigin = size.origin;
        Page page;
        IMGBITMAP& bm = page.bm;
        ASSERT_EQ(main_->ScanOnePage(&bm), 1) << (boxes_.empty() ? "" : boxes_[0].text);
        EXPECT_TRUE(boxes_.empty());
        const int bits = type == 0 ? 1 : type == 1 ? 8 : 24;
        EXPECT_EQ(bm.BitsPerPixel, bits);
        EXPECT_EQ(bm.XResolution, dpi);
        EXPECT_EQ(bm.ColorCount, type == 0 ? 2u : type == 1 ? 256u : 0u);
        EXPECT_EQ(bm.Flags & IMG_ACCESSED, IMG_ACCESSED);
        EXPECT_EQ(bm.BytesPerLine % (type == 0 ? 1 : 4), 0);
        if (size.index == 0 && dpi == 300 && type == 1) {
          EXPECT_EQ(bm.Width, 2480);
          EXPECT_EQ(bm.BytesPerLine, 2480);
        }
        if (size.index == 0 && dpi == 300 && type == 0) {
          EXPECT_EQ(bm.BytesPerLine, 310);
        }
        // The window the device took has as many lines as the bitmap, which holds them in order.
        const devsim::ScanState s = State();
        EXPECT_EQ(static_cast<int>(s.window.resolution), dpi);
        EXPECT_FALSE(s.reserved);
        bool inOrder = true;
        for (int row = 0; row < bm.Height && inOrder; ++row)
          inOrder = RowNumber(bm, row) == (row & 0xFFFF);
        EXPECT_TRUE(inOrder);
        // Tone tables: identity for line art, the square-root curve otherwise.
        ASSERT_FALSE(s.gamma.empty());
        for (const auto& [qualifier, table] : s.gamma) {
          ASSERT_EQ(table.size(), 256u);
          EXPECT_EQ(table[128], type == 0 ? 128 : 181) << "qualifier " << qualifier;
          EXPECT_EQ(table[255], 255);
        }
      }
    }
  }
}

TEST_F(AcquisitionTest, WarmUpWaits) {
  struct Case {
    const char* name;
    std::uint8_t lamp;
    int warmupReads;
    int result;
    int waits;
    int boxText;  // 0: no box
  } const cases[] = {
      {"warming throughout", devsim::kLampOff, 20, 0, 2, text::kScanNotStarted},
      {"ready after the first wait", devsim::kLampWarmingUp, 1, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes_.clear();
    {
      auto lock = device_->Lock();
      devsim::ScanStateOf(*device_).lamp = c.lamp;
      devsim::ScanStateOf(*device_).warmupReads = c.warmupReads;
    }
    // At the fixture's speed: a faster clock would also shorten the engine's device time-outs
    // below what a loaded machine needs to answer (the waits still take only seconds).
    TStatusForm status(main_);
    main_->FImageType = 1;
    main_->FScanSizeIndex = 4;
    main_->FScanDpi = 100;
    device_->ClearCommandLog();
    const std::uint64_t start = platform::NowMs();
    Page page;
    IMGBITMAP& bm = page.bm;
    EXPECT_EQ(main_->ScanOnePage(&bm), c.result);
    const std::uint64_t took = platform::NowMs() - start;
    EXPECT_GE(took, 30000u * c.waits);
    // Each start attempt asks the lamp first; one attempt before the waits and one after each.
    int lampReads = 0;
    for (const devsim::LoggedCommand& command : device_->CommandLog())
      lampReads += command.cdb[0] == 0x28 && command.cdb[2] == devsim::kDataTypeLamp;
    EXPECT_EQ(lampReads, c.waits + 1);
    EXPECT_EQ(status.StatusText->text().toStdString(), "30");
    if (c.boxText) {
      ASSERT_EQ(boxes_.size(), 1u);
      EXPECT_EQ(boxes_[0].text, LoadUiString(c.boxText));
      EXPECT_EQ(boxes_[0].style, kStyleWarning);
      EXPECT_EQ(bm.Flags & IMG_ALLOCATED, 0u);
    } else {
      EXPECT_TRUE(boxes_.empty());
      EXPECT_EQ(status.StatusLabel->text().toStdString(),
                LoadUiString(text::kScanningImage) + "...Page1");
      // The folder as the host folder it stands for, never a drive path.
      EXPECT_EQ(status.PathLbl->text().toStdString(),
                LoadUiString(text::kDisplayName) + " " + platform::HostPath("C:\\Scans"));
    }
    {
      auto lock = device_->Lock();
      devsim::ScanStateOf(*device_).lamp = devsim::kLampReady;
    }
    platform::SetClockScale(kClockScale);
    ExpectUnitFreeAndNextPageGood();
  }
}

// Starts a scan of the engine's own while the warm-up wait shows its first second: the engine
// then refuses every other call as busy until StopScan.
class ScanDuringTheWait : public QObject {
 public:
  ScanDuringTheWait(TStatusForm* status, ScannerDriverApi* api) : status_(status), api_(api) {}
  bool started = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!started && watched == status_ && event->type() == QEvent::Paint &&
        status_->StatusText->text() == "1") {
      started = true;
      api_->StartScan();
    }
    return false;
  }

 private:
  TStatusForm* status_;
  ScannerDriverApi* api_;
};

TEST_F(AcquisitionTest, AStartRefusedAfterTheWarmUpNamesItsCause) {
  const std::string busyDriver =
      LoadUiString(text::kErrorCode) + ":150 " + LoadUiString(text::kDriverBusy);
  struct Case {
    const char* name;
    int refusedOpcode;  // the retry's command refused as not ready; -1 none
    bool engineBusy;    // another scan holds the engine during the wait
    std::string box;
  } const cases[] = {
      {"the engine busy with another scan", -1, true, busyDriver},
      {"the window refused, the scanner not ready", devsim::kOpSetWindow, false,
       LoadUiString(text::kScannerBusy)},
      // StartScan's own message, and no second box for the empty status after it.
      {"the scan refused, the scanner not ready", devsim::kOpScan, false,
       LoadUiString(text::kScannerBusy)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes_.clear();
    {
      auto lock = device_->Lock();
      devsim::ScanStateOf(*device_).lamp = devsim::kLampWarmingUp;
      devsim::ScanStateOf(*device_).warmupReads = 1;  // ready at the retry
    }
    if (c.refusedOpcode >= 0) {
      devsim::Fault fault;
      fault.opcode = c.refusedOpcode;
      fault.sense = {devsim::kSenseNotReady, 0x04, 0x01};
      device_->AddFault(fault);
    }
    TStatusForm status(main_);
    ScanDuringTheWait other(&status, &logo_->Api);
    if (c.engineBusy) status.installEventFilter(&other);
    main_->FImageType = 1;
    main_->FScanSizeIndex = 4;
    main_->FScanDpi = 100;
    Page page;
    EXPECT_EQ(main_->ScanOnePage(&page.bm), 0);
    EXPECT_EQ(other.started, c.engineBusy);
    if (other.started) logo_->Api.StopScan();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, c.box);
    EXPECT_NE(boxes_[0].text, LoadUiString(text::kScanNotStarted));
    device_->ClearFaults();
    {
      auto lock = device_->Lock();
      devsim::ScanStateOf(*device_).lamp = devsim::kLampReady;
    }
    ExpectUnitFreeAndNextPageGood();
  }
}

TEST_F(AcquisitionTest, RefusedStartsShowOneMessage) {
  struct Case {
    const char* name;
    int opcode;
  } const cases[] = {{"window refused", devsim::kOpSetWindow}, {"scan refused", devsim::kOpScan}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes_.clear();
    devsim::Fault fault;
    fault.opcode = c.opcode;
    fault.sense = {devsim::kSenseHardwareError, 0x44, 0};
    device_->AddFault(fault);
    main_->FImageType = 2;
    main_->FScanSizeIndex = 0;
    main_->FScanDpi = 150;
    const std::uint64_t start = platform::NowMs();
    Page page;
    IMGBITMAP& bm = page.bm;
    EXPECT_EQ(main_->ScanOnePage(&bm), 0);
    EXPECT_LT(platform::NowMs() - start, 30000u) << "no warm-up wait";
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_NE(boxes_[0].text.find(LoadUiString(text::kErrorCode)), std::string::npos);
    EXPECT_EQ(boxes_[0].text.find(":255"), std::string::npos);
    device_->ClearFaults();
    ExpectUnitFreeAndNextPageGood();
  }
}

TEST_F(AcquisitionTest, CancelAndReadFaults) {
  struct Case {
    const char* name;
    int cancelAt;  // strip whose conversion cancels; -2 before the page, -1 none
    bool esc;
    bool readFault;
    int boxText;
  } const cases[] = {
      {"ESC mid-page", 1, true, false, text::kCancelledByUser},
      {"device cancel mid-page", 2, false, false, text::kCancelledByUser},
      {"device cancel before the first strip", -2, false, false, text::kCancelledByUser},
      {"read fault", -1, false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes_.clear();
    gConvertCalls = 0;
    gCancelAt = c.cancelAt;
    gCancelByEsc = c.esc;
    main_->FJobAborted = 0;
    logo_->Colour.pConvert2 = ConvertHook;
    if (c.readFault) {
      auto lock = device_->Lock();
      devsim::ScanStateOf(*device_).pageFaults.push_back(devsim::PageFault{400});
    }
    auto status = std::make_unique<TStatusForm>(main_);
    status->show();
    if (c.cancelAt == -2) PostMessageA(main_->Handle(), WM_DEVICE_COMMAND, 0, dcCancelJob);
    main_->FImageType = 2;
    main_->FScanSizeIndex = 0;
    main_->FScanDpi = 150;
    Page page;
    IMGBITMAP& bm = page.bm;
    EXPECT_EQ(main_->ScanOnePage(&bm), 0);
    EXPECT_EQ(bm.Flags & IMG_ALLOCATED, 0u);
    ASSERT_EQ(boxes_.size(), 1u);
    SCOPED_TRACE(boxes_[0].text);
    if (c.boxText) {
      EXPECT_EQ(boxes_[0].text, LoadUiString(c.boxText));
      EXPECT_EQ(status->FCancelled, 1);
      EXPECT_EQ(main_->FJobAborted, 1);
    }
    if (c.cancelAt >= 0) {
      EXPECT_EQ(gConvertCalls, c.cancelAt + 1);
    }
    EXPECT_TRUE(status->isVisible());
    status.reset();
    logo_->Colour.pConvert2 = nullptr;
    main_->FJobAborted = 0;
    ExpectUnitFreeAndNextPageGood();
  }
}

// Between strips the loop runs the messages that are there and goes on: the event loop never
// blocks for one more while a page of several strips is read.
TEST_F(AcquisitionTest, ThePageLoopNeverWaitsForAWindowMessage) {
  int blocked = 0;
  const QMetaObject::Connection watch =
      QObject::connect(QAbstractEventDispatcher::instance(),
                       &QAbstractEventDispatcher::aboutToBlock, main_, [&blocked] { ++blocked; });
  logo_->Colour.pConvert2 = ConvertHook;  // counts the strips
  TStatusForm status(main_);
  status.show();
  main_->FImageType = 2;
  main_->FScanSizeIndex = 0;
  main_->FScanDpi = 150;
  Page page;
  const int result = main_->ScanOnePage(&page.bm);
  QObject::disconnect(watch);
  logo_->Colour.pConvert2 = nullptr;
  ASSERT_EQ(result, 1);
  EXPECT_GT(gConvertCalls, 2);
  EXPECT_EQ(blocked, 0);
}

TEST_F(AcquisitionTest, CopyPagesTakeTheStyleLevels) {
  logo_->FCopyMode = 1;
  main_->FuncCombox->hide();
  struct Case {
    int style;
    std::uint8_t highlight, shadow;
  } const cases[] = {{1, 180, 0}, {2, 160, 20}, {-1, 140, 40}};  // none chosen: text
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    main_->CopyCombox->setCurrentIndex(c.style);
    main_->FImageType = 1;
    main_->FScanSizeIndex = 4;
    main_->FScanDpi = 100;
    Page page;
    ASSERT_EQ(main_->ScanOnePage(&page.bm), 1);
    ScanSettings want;
    want.Highlight = c.highlight;
    want.Shadow = c.shadow;
    want.Mode = 2;
    const auto table = BuildToneTable(&want);
    const devsim::ScanState s = State();
    ASSERT_FALSE(s.gamma.empty());
    EXPECT_EQ(s.gamma.begin()->second, std::vector<std::uint8_t>(table.begin(), table.end()));
  }
}

TEST_F(AcquisitionTest, RefusedWindows) {
  struct Case {
    const char* name;
    int index;
    std::uint16_t maxWidth;
  } const cases[] = {{"paper index 11", 11, 2550}, {"no flatbed width", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes_.clear();
    logo_->FAbility.FlatbedMaxWidth = c.maxWidth;
    main_->FScanSizeIndex = c.index;
    main_->FScanDpi = 150;
    const std::uint32_t pages = State().pagesStarted;
    Page page;
    IMGBITMAP& bm = page.bm;
    EXPECT_EQ(main_->ScanOnePage(&bm), 0);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, LoadUiString(text::kScanNotStarted));
    EXPECT_EQ(boxes_[0].style, kStyleError);
    EXPECT_EQ(State().pagesStarted, pages);
  }
}

}  // namespace
