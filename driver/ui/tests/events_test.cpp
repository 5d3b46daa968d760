/*
 * Tests the printer user-interface module's exported entry points. DrvDocumentEvent is checked
 * against a printer device context whose escape hook records each call. DrvPrinterEvent and
 * DrvUpgradePrinter are checked for their results and last-error values. Other tests load the
 * module by path and check which symbols it exports and how its dialogs and strings follow the
 * load count. A last test calls every export with a fault forced inside and expects each to return
 * its failure value.
 */
#include <gtest/gtest.h>

#include "platform/dialogs.h"

#include <cstring>
#include <vector>

#include "drvcommon/overlay.h"
#include "drvcommon/paths.h"
#include "testsupport/export_fault.h"
#include "platform/gdi.h"
#include "ui/sheets.h"
#include "ui/ui.h"
#include "ui_fixture.h"
#include "win/base.h"

namespace {

class Events : public UiPrinter {};

// Every event from 1 to 10 returns 1, but only 5 and 6 send an escape. After event 5 the count is
// 1, and from event 6 on it stays 2. For example, event 7 expects 2 because 7 sends nothing new.
// The extra event 6 below brings the total to 3.
TEST_F(Events, DocumentEventsAndTheSaveHdcEscape) {
  HDC dc = platform::CreatePrinterDC(nullptr, GDIINFO{});
  ASSERT_NE(dc, nullptr);
  struct Sent {
    int escape, cbIn;
    ULONGLONG value;
    int cbOut;
  };
  std::vector<Sent> sent;
  // The hook stands in for the driver. It copies the 8-byte input into value and returns 1, which
  // counts as success to the caller. Inputs of any other size leave value at 0, so the later check
  // on value also proves cbIn was 8.
  platform::SetPrinterDCEscape(dc, [&](int escape, int cbIn, const char* in, int cbOut, char*) {
    Sent s{escape, cbIn, 0, cbOut};
    if (cbIn == 8) std::memcpy(&s.value, in, 8);
    sent.push_back(s);
    return 1;
  });
  for (int event = 1; event <= 10; ++event) {
    EXPECT_EQ(DrvDocumentEvent(printer_, dc, event, 0, nullptr, 0, nullptr), 1) << event;
    const size_t expected = event < 5 ? 0 : event == 5 ? 1 : 2;
    EXPECT_EQ(sent.size(), expected) << event;
  }
  // Another page, then events the module does not take.
  EXPECT_EQ(DrvDocumentEvent(printer_, dc, 6, 0, nullptr, 0, nullptr), 1);
  for (int event : {0, 11, 12, 14, -1})
    EXPECT_EQ(DrvDocumentEvent(printer_, dc, event, 0, nullptr, 0, nullptr), 0) << event;
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& s : sent) {
    EXPECT_EQ(s.escape, 6001);
    EXPECT_EQ(s.cbIn, 8);
    // Each escape carries the device context's own handle as its 8-byte payload.
    EXPECT_EQ(s.value, reinterpret_cast<ULONG_PTR>(dc));
    EXPECT_EQ(s.cbOut, 0);
  }
  DeleteDC(dc);
}

// Printer event 1 succeeds on its own. A cache refresh needs the spooler's module and fails
// without it.
TEST_F(Events, PrinterEventsAndUpgrade) {
  EXPECT_TRUE(DrvPrinterEvent(name_.data(), 1, 0, 0));
  // Without the spooler's own module the cache refresh fails.
  EXPECT_FALSE(DrvPrinterEvent(name_.data(), PRINTER_EVENT_CACHE_REFRESH, 0, 0));

  // Laid out as a name pointer followed by a second pointer, because the module reads the buffer
  // as that level-1 structure through an LPBYTE.
  struct {
    LPWSTR name;
    void* old;
  } upgrade{name_.data(), nullptr};
  EXPECT_TRUE(DrvUpgradePrinter(1, reinterpret_cast<LPBYTE>(&upgrade)));
  // Clears the error first, so the check below proves that level 2 itself set
  // ERROR_INVALID_PARAMETER.
  SetLastError(0);
  EXPECT_FALSE(DrvUpgradePrinter(2, reinterpret_cast<LPBYTE>(&upgrade)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(DrvUpgradePrinter(1, nullptr));
  WCHAR missing[] = u"Nobody";
  upgrade.name = missing;
  // A printer name the spooler does not know makes level 1 fail too.
  EXPECT_FALSE(DrvUpgradePrinter(1, reinterpret_cast<LPBYTE>(&upgrade)));
}

TEST_F(Events, TheModuleLoadsByPathAndAnswers) {
  HMODULE module = LoadLibraryA(MFP_QV390BUI);
  ASSERT_NE(module, nullptr);
  using Caps = DWORD (*)(HANDLE, LPWSTR, WORD, void*, DEVMODEW*);
  auto caps = reinterpret_cast<Caps>(
      reinterpret_cast<void*>(GetProcAddress(module, "DrvDeviceCapabilities")));
  ASSERT_NE(caps, nullptr);
  // With no output buffer, DC_PAPERS returns only the number of papers, which is 11.
  EXPECT_EQ(caps(printer_, name_.data(), DC_PAPERS, nullptr, nullptr), 11u);
  EXPECT_EQ(GetProcAddress(module, "ConvertDevmodeOut"), nullptr);
  EXPECT_NE(GetProcAddress(module, "kzGetDirectory"), nullptr);
  // Loading runs the module's DllMain, which registers its dialogs and strings under its own
  // instance; the last free takes them away again.
  HMODULE again = LoadLibraryA(MFP_QV390BUI);
  // A second load returns the same handle and only raises the load count, so one FreeLibrary
  // leaves the module loaded.
  ASSERT_EQ(again, module);
  for (int id : {100, 101, 102, 103, 104, 105})
    EXPECT_NE(platform::user::FindDialogTemplate(module, id), nullptr) << id;
  WCHAR text[8] = {};
  // The string fits in the 8-character buffer, and the call returns its length of 3.
  EXPECT_EQ(LoadStringW(module, 2502, text, 8), 3);
  FreeLibrary(again);
  EXPECT_NE(platform::user::FindDialogTemplate(module, 100), nullptr) << "still loaded once";
  FreeLibrary(module);
  // After the last free, the dialog templates and strings registered under that instance are gone.
  EXPECT_EQ(platform::user::FindDialogTemplate(module, 100), nullptr);
  EXPECT_EQ(LoadStringW(module, 2502, text, 8), 0);
}

// Every export of the loaded module: a throw inside answers its failure value with the last
// error set.
TEST(UiModule, ThrowInsideAnExportAnswersItsFailureValue) {
  HMODULE module = LoadLibraryA(MFP_QV390BUI);
  ASSERT_NE(module, nullptr);
  auto proc = [&](const char* name) {
    return reinterpret_cast<const void*>(GetProcAddress(module, name));
  };
// The macro passes the export's quoted name, its declared symbol, the address found in the loaded
// module and the value it must return when something throws inside.
#define EXPORT(name, failure) EXPORT_FAULT_ENTRY(#name, name, proc(#name), failure)
  export_fault::ExpectFailureAnswers({
      EXPORT(DllMain, TRUE),
      EXPORT(DrvDocumentPropertySheets, -1),
      EXPORT(DrvDevicePropertySheets, -1),
      EXPORT(DrvDocumentProperties, -1),
      EXPORT(DrvAdvancedDocumentProperties, 0),
      EXPORT(PrinterProperties, FALSE),
      EXPORT(DrvDocumentEvent, DOCUMENTEVENT_FAILURE),
      EXPORT(DrvPrinterEvent, FALSE),
      EXPORT(DrvUpgradePrinter, FALSE),
      EXPORT(UI_PropSheets, 0),
      EXPORT(DrvDeviceCapabilities, GDI_ERROR),
      EXPORT(DevQueryPrintEx, TRUE),
      EXPORT(DrvConvertDevMode, FALSE),
      EXPORT(kzGetPathName, 0),
      EXPORT(kzGetDirectory, 0),
      EXPORT(kzGetFilePath, 0),
      EXPORT(kzCreateOverlayBMP, KZ_ERR_ALLOC),
  });
#undef EXPORT
  FreeLibrary(module);
}

}  // namespace
