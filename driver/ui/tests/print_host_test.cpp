// The print host with the printer's user-interface module: the job's record comes from the
// module, and the module's document events reach the graphics driver through the job's
// device context.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "devsim/printer_port.h"
#include "platform/clock.h"
#include "platform/display_list.h"
#include "platform/gdi.h"
#include "platform/print_host.h"
#include "platform/system.h"
#include "render/ddi.h"
#include "ui_fixture.h"
#include "win/engine.h"
#include "win/wingdi.h"

namespace {

// The driver's escape hook, wrapped to see what reaches it.
struct SeenEscape {
  // The escape number, the input size, and the first 8 input bytes when the input has at least
  // that many, otherwise 0.
  ULONG escape;
  ULONG cbIn;
  std::uint64_t value;
};
// Shared by every test in this file and cleared in SetUp, so each test sees only its own escapes.
std::vector<SeenEscape> g_escapes;
using EscapeHook = ULONG (*)(SURFOBJ*, ULONG, ULONG, PVOID, ULONG, PVOID);
// The driver's real escape entry. It is set by EnableWithSeenEscapes and must be set before
// SeeEscape runs.
EscapeHook g_driverEscape = nullptr;

// Records the call, then forwards every argument to the driver and returns the driver's own
// result, so printing behaves as without the wrapper.
ULONG SeeEscape(SURFOBJ* pso, ULONG escape, ULONG cbIn, PVOID in, ULONG cbOut, PVOID out) {
  SeenEscape seen{escape, cbIn, 0};
  if (in && cbIn >= 8) std::memcpy(&seen.value, in, 8);
  g_escapes.push_back(seen);
  return g_driverEscape(pso, escape, cbIn, in, cbOut, out);
}

// The entry table handed back to the print host. It is kept at namespace scope so the pointer
// stays valid after enabling returns.
DRVFN g_hooks[INDEX_LAST];

// Copies at most INDEX_LAST entries, so a longer driver table cannot overrun g_hooks. It swaps
// SeeEscape into the DrvEscape entry and points ded at the copy, with the count set to what was
// copied.
BOOL EnableWithSeenEscapes(ULONG version, ULONG size, DRVENABLEDATA* ded) {
  if (!DrvEnableDriver(version, size, ded)) return FALSE;
  const ULONG n = std::min<ULONG>(ded->c, INDEX_LAST);
  std::copy(ded->pdrvfn, ded->pdrvfn + n, g_hooks);
  for (ULONG i = 0; i < n; ++i)
    if (g_hooks[i].iFunc == INDEX_DrvEscape) {
      g_driverEscape = reinterpret_cast<EscapeHook>(reinterpret_cast<void*>(g_hooks[i].pfn));
      g_hooks[i].pfn = reinterpret_cast<PFN>(reinterpret_cast<void*>(SeeEscape));
    }
  ded->c = n;
  ded->pdrvfn = g_hooks;
  return TRUE;
}

class PrintHostWithModule : public UiPrinter {
 protected:
  // The port points at a simulated device served under the name uihost. The timeout is raised so
  // slow runs do not fail. TearDown stops the server and restores the default timeout.
  void SetUp() override {
    UiPrinter::SetUp();
    platform::SetClockScale(1000);
    platform::SetPortTimeout(0x7FFFFFFF);
    ASSERT_TRUE(platform::SetPrinterPort(name_, u"DEVSIM:uihost"));
    device_ = std::make_shared<devsim::PrinterPort>();
    server_ = std::make_unique<devsim::PrinterPortServer>("uihost", device_);
    ASSERT_TRUE(server_->Start());
    g_escapes.clear();
  }
  void TearDown() override {
    server_->Stop();
    platform::SetPortTimeout(platform::kDefaultPortTimeoutMs);
    UiPrinter::TearDown();
  }
  // Writes only the devmode through level 2, making it the printer's stored record.
  void Store(const PrinterDevMode& record) {
    PRINTER_INFO_2W p2{};
    p2.pDevMode = const_cast<DEVMODEW*>(&record.dm);
    ASSERT_TRUE(SetPrinterW(printer_, 2, reinterpret_cast<LPBYTE>(&p2), 0));
  }
  // pages_ is filled in full before its addresses are taken, so the pointers in job.pages stay
  // valid. Any error the simulated device reports fails the test.
  platform::PrintHostJob Print(int pages, const PrinterDevMode* record) {
    platform::PrintHostJob job;
    platform::DriverEntries entries;
    entries.QueryDriverInfo = reinterpret_cast<PFN>(reinterpret_cast<void*>(DrvQueryDriverInfo));
    entries.EnableDriver = reinterpret_cast<PFN>(reinterpret_cast<void*>(EnableWithSeenEscapes));
    entries.DisableDriver = reinterpret_cast<PFN>(reinterpret_cast<void*>(DrvDisableDriver));
    job.printerName = name_;
    job.devmode = record ? &record->dm : nullptr;
    job.uiModulePath = MFP_QV390BUI;
    pages_.assign(static_cast<size_t>(pages), platform::PageList());
    for (const platform::PageList& p : pages_) job.pages.push_back(&p);
    EXPECT_TRUE(platform::PrintThroughEntries(entries, job)) << "last error " << GetLastError();
    for (const devsim::PrintError& e : device_->Errors())
      ADD_FAILURE() << e.name << " at " << e.offset << ": " << e.detail;
    return job;
  }

  std::shared_ptr<devsim::PrinterPort> device_;
  std::unique_ptr<devsim::PrinterPortServer> server_;
  std::vector<platform::PageList> pages_;
};

TEST_F(PrintHostWithModule, EventsInJobOrderAndTheSaveHdcEscapeThroughTheDeviceContext) {
  const platform::PrintHostJob job = Print(2, nullptr);
  // Document events in the order the job sends them: two per page between 5 and 8, with 10 last.
  EXPECT_EQ(job.documentEvents, (std::vector<int>{1, 2, 5, 6, 7, 6, 7, 8, 10}));
  // Escape 6001 with the job's device context at the document's start and each page's.
  ASSERT_EQ(g_escapes.size(), 3u);
  for (const SeenEscape& e : g_escapes) {
    EXPECT_EQ(e.escape, 6001u);
    EXPECT_EQ(e.cbIn, 8u);
    EXPECT_NE(e.value, 0u);
    EXPECT_EQ(e.value, g_escapes[0].value) << "one device context for the job";
  }
  EXPECT_EQ(device_->Pages().size(), 2u);
}

TEST_F(PrintHostWithModule, AnAbortedDocumentSendsAbortDoc) {
  platform::PrintHostJob job;
  platform::DriverEntries entries;
  entries.QueryDriverInfo = reinterpret_cast<PFN>(reinterpret_cast<void*>(DrvQueryDriverInfo));
  entries.EnableDriver = reinterpret_cast<PFN>(reinterpret_cast<void*>(EnableWithSeenEscapes));
  entries.DisableDriver = reinterpret_cast<PFN>(reinterpret_cast<void*>(DrvDisableDriver));
  job.printerName = name_;
  job.uiModulePath = MFP_QV390BUI;
  {
    platform::PrintHostSession session;
    ASSERT_TRUE(session.Open(entries, job));
    ASSERT_NE(session.StartDoc(), 0u);
    session.AbortDoc();
  }
  // 9 comes in place of the page and end events, and 10 still comes last.
  EXPECT_EQ(job.documentEvents, (std::vector<int>{1, 2, 5, 9, 10}));
  EXPECT_EQ(g_escapes.size(), 1u) << "the document's start only";
  EXPECT_TRUE(device_->Pages().empty());
}

// With no record from the job, the stored landscape record applies, so the width exceeds the
// height.
TEST_F(PrintHostWithModule, TheRecordComesFromTheModule) {
  PrinterDevMode stored;
  SetDefaultDevMode(&stored, name_.data(), 1);
  stored.dm.dmOrientation = DMORIENT_LANDSCAPE;
  stored.dm.dmPaperSize = DMPAPER_A4;
  Store(stored);
  const platform::PrintHostJob fromPrinter = Print(1, nullptr);
  EXPECT_GT(fromPrinter.gdiInfo.ulHorzRes, fromPrinter.gdiInfo.ulVertRes)
      << "the printer's landscape record";

  // A job's own record goes in as the module's input and wins over the stored one.
  PrinterDevMode portrait = stored;
  portrait.dm.dmOrientation = DMORIENT_PORTRAIT;
  const platform::PrintHostJob fromJob = Print(1, &portrait);
  EXPECT_LT(fromJob.gdiInfo.ulHorzRes, fromJob.gdiInfo.ulVertRes);
}

// Both a relative path and a missing absolute path stop the job before any document event is sent.
TEST_F(PrintHostWithModule, AModuleThatCannotBeLoadedStopsTheJob) {
  platform::PrintHostJob job;
  platform::DriverEntries entries;
  entries.QueryDriverInfo = reinterpret_cast<PFN>(reinterpret_cast<void*>(DrvQueryDriverInfo));
  entries.EnableDriver = reinterpret_cast<PFN>(reinterpret_cast<void*>(DrvEnableDriver));
  entries.DisableDriver = reinterpret_cast<PFN>(reinterpret_cast<void*>(DrvDisableDriver));
  job.printerName = name_;
  for (const char* path : {"relative/qv390bui.so", "/nowhere/qv390bui.so"}) {
    job.uiModulePath = path;
    EXPECT_FALSE(platform::PrintThroughEntries(entries, job)) << path;
    EXPECT_TRUE(job.documentEvents.empty());
  }
  EXPECT_TRUE(device_->Pages().empty());
}

// Widens byte by byte, which keeps only ASCII characters correct.
std::u16string Wide(const char* s) {
  return std::u16string(s, s + std::strlen(s));
}

// An application's printer device context on a printer with both modules: the module
// completes the application's record and gets the same events as with the print host.
TEST_F(PrintHostWithModule, AnApplicationsPrinterDcRunsThroughTheModule) {
  ASSERT_TRUE(
      platform::SetPrinterDriver(name_, u"Laser 390", Wide(MFP_RQ77M0DR), Wide(MFP_QV390BUI)));
  PrinterDevMode stored;
  SetDefaultDevMode(&stored, name_.data(), 1);
  stored.dm.dmOrientation = DMORIENT_LANDSCAPE;
  Store(stored);

  HDC fromPrinter = CreateDCW(u"WINSPOOL", name_.c_str(), nullptr, nullptr);
  ASSERT_NE(fromPrinter, nullptr) << "last error " << GetLastError();
  EXPECT_GT(GetDeviceCaps(fromPrinter, HORZRES), GetDeviceCaps(fromPrinter, VERTRES));
  // Creating the device context alone sends events 1 and 2.
  EXPECT_EQ(platform::DocumentEventsOf(fromPrinter), (std::vector<int>{1, 2}));
  EXPECT_TRUE(DeleteDC(fromPrinter));

  // The public fields alone, as an application keeps them, go in as the module's input: its
  // portrait wins over the printer's landscape.
  DEVMODEW publicOnly = stored.dm;
  // With no private part and only the orientation flagged, the module must fill in everything else
  // from its own defaults or the stored record.
  publicOnly.dmDriverExtra = 0;
  publicOnly.dmFields = DM_ORIENTATION;
  publicOnly.dmOrientation = DMORIENT_PORTRAIT;
  HDC hdc = CreateDCW(u"WINSPOOL", name_.c_str(), nullptr, &publicOnly);
  ASSERT_NE(hdc, nullptr) << "last error " << GetLastError();
  EXPECT_LT(GetDeviceCaps(hdc, HORZRES), GetDeviceCaps(hdc, VERTRES));
  DOCINFOW info = {};
  info.cbSize = sizeof info;
  info.lpszDocName = u"letter";
  ASSERT_GT(StartDocW(hdc, &info), 0);
  for (int page = 0; page < 2; ++page) {
    ASSERT_EQ(StartPage(hdc), 1);
    RECT r = {100, 100, 400, 300};
    FillRect(hdc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    ASSERT_EQ(EndPage(hdc), 1);
  }
  ASSERT_EQ(EndDoc(hdc), 1);
  // Checked before DeleteDC, so the list ends at 8.
  EXPECT_EQ(platform::DocumentEventsOf(hdc), (std::vector<int>{1, 2, 5, 6, 7, 6, 7, 8}));
  EXPECT_TRUE(DeleteDC(hdc));
  EXPECT_EQ(device_->Pages().size(), 2u);
  for (const devsim::PrintError& e : device_->Errors())
    ADD_FAILURE() << e.name << " at " << e.offset << ": " << e.detail;

  // A user-interface module named without a full path is not loaded.
  ASSERT_TRUE(platform::SetPrinterDriver(name_, u"Laser 390", Wide(MFP_RQ77M0DR), u"qv390bui"));
  SetLastError(0);
  EXPECT_EQ(CreateDCW(u"WINSPOOL", name_.c_str(), nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_PRINTER_DRIVER));
}

}  // namespace
