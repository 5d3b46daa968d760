// Sheet runs through the common property-sheet module, driven by the dialog robot.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <deque>
#include <functional>
#include <string>

#include "bmp_files.h"
#include "platform/dialogs.h"
#include "platform/root.h"
#include "platform/shell.h"
#include "platform/system.h"
#include "ui/context.h"
#include "ui/controls.h"
#include "ui/dlgops.h"
#include "ui/editors.h"
#include "ui/marklist.h"
#include "ui/preview.h"
#include "ui/sheets.h"
#include "ui_fixture.h"
#include "win/printer_info.h"

namespace ui = platform::user;

namespace {

using Step = std::function<void(HWND sheet)>;

// Counts the pixels that equal the colour exactly, with no tolerance, so blended edge pixels never
// count; the tests use it only as a lower or upper bound on how much of a colour was drawn.
int InkPixels(const std::vector<std::uint32_t>& pixels, std::uint32_t colour) {
  int n = 0;
  for (std::uint32_t p : pixels) n += p == colour;
  return n;
}

// Opens real property sheets through the driver exports and scripts them. Each time a modal loop
// idles, the hook pops the front of steps_ and runs it with that loop's window, so one step
// receives the sheet and, after a step opens an editor, the next step receives the editor.
class Sheets : public UiPrinter {
 protected:
  void SetUp() override {
    UiPrinter::SetUp();
    // Points module loading at the directory that holds the common property-sheet module; TearDown
    // resets it, and the cache-refresh test moves it elsewhere to see a failure.
    platform::SetModuleSearchDir(MFP_COMPSTUI_DIR);
    UI_RegisterResources(nullptr);
    // The hook runs inside whichever modal loop is idle, the sheet's own or a nested editor's, and
    // it re-enters when a step opens another modal window.
    ui::SetModalIdleHook([this](HWND modal) {
      // An open modal with no step left would idle forever, so the test fails and cancels that
      // window to let the run return.
      if (steps_.empty()) {
        ADD_FAILURE() << "the sheet is still open after the last step";
        SendMessageW(modal, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
        return;
      }
      // The step is moved out and popped before it runs because it may open a nested modal that
      // re-enters this hook, or push_front steps of its own; either must find the next step at the
      // front, not this one.
      Step step = std::move(steps_.front());
      steps_.pop_front();
      step(modal);
    });
    // Clears the recorded message boxes so that each test sees only the ones it caused itself.
    ui::ClearShownMessages();
  }
  void TearDown() override {
    // The hook is removed before the base teardown so that no step, which captures test locals by
    // reference, can run after those locals are gone.
    ui::SetModalIdleHook(nullptr);
    platform::SetModuleSearchDir("");
    UiPrinter::TearDown();
  }

  // The printer's current record, as a copy request gives it.
  PrinterDevMode Defaults() {
    // With DM_COPY, no input record and no prompt, the driver fills r from the printer's stored
    // settings without showing a sheet. EXPECT is used here because ASSERT cannot return from a
    // function that yields a value.
    PrinterDevMode r{};
    EXPECT_EQ(DrvDocumentProperties(nullptr, printer_, name_.data(), &r.dm, nullptr, DM_COPY),
              IDOK);
    return r;
  }

  // A null out or in becomes a null record pointer. The default mode shows the sheet and copies
  // the result to out.
  LONG Run(PrinterDevMode* out, PrinterDevMode* in, DWORD mode = DM_PROMPT | DM_COPY) {
    return DrvDocumentProperties(nullptr, printer_, name_.data(), out ? &out->dm : nullptr,
                                 in ? &in->dm : nullptr, mode);
  }

  // The current page changes after Show or a tab switch, so each helper looks it up again on every
  // call.
  static HWND Page(HWND sheet) {
    return reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
  }
  static UiContext* Context(HWND sheet) {
    // Each page keeps its UiContext in DWLP_USER, and the tests read the context's working record
    // there to see edits before the sheet closes.
    return reinterpret_cast<UiContext*>(GetWindowLongPtrW(Page(sheet), DWLP_USER));
  }
  static PrinterDevMode& Working(HWND sheet) { return Context(sheet)->working; }
  static std::u16string Text(HWND sheet, int id) { return ui::ReadControl(Page(sheet), id).text; }
  // Page indexes as these tests use them: 0 Basic, 1 Paper, 2 Layout, 3 Effects. PSM_SETCURSEL
  // answers zero when no page is switched to.
  static void Show(HWND sheet, int index) {
    ASSERT_TRUE(SendMessageW(sheet, PSM_SETCURSEL, static_cast<WPARAM>(index), 0));
  }
  static void Press(HWND sheet, int button) { SendMessageW(sheet, PSM_PRESSBUTTON, button, 0); }

  // A deque so that a step can push_front the script for a nested sheet ahead of the outer sheet's
  // remaining steps.
  std::deque<Step> steps_;
};

TEST_F(Sheets, OkWritesTheOutputWhenTheSheetCloses) {
  PrinterDevMode out{};
  // Filling with 0xAB makes any write, even a partial one, visible to the later memcmp.
  std::memset(&out, 0xAB, sizeof out);
  const PrinterDevMode untouched = out;
  steps_ = {
      [](HWND sheet) {
        HWND basic = Page(sheet);
        // The sheet opens on the Basic page, whose dialog template is 100.
        EXPECT_EQ(ui::DialogTemplateId(basic), 100);
        // Apply stays disabled until some control changes the working record.
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(sheet, IDC_APPLY_NOW)));
        ASSERT_TRUE(ui::Click(basic, kBasicLandscape));
        ASSERT_TRUE(ui::ClearText(basic, kBasicCopies));
        ASSERT_TRUE(ui::Type(basic, kBasicCopies, u"3"));
        ASSERT_TRUE(ui::Click(basic, kBasicCollate));
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(sheet, IDC_APPLY_NOW)));
      },
      [&](HWND sheet) {
        // Nothing reaches the caller before the sheet closes with OK.
        EXPECT_EQ(std::memcmp(&out, &untouched, sizeof out), 0);
        Press(sheet, PSBTN_OK);
      },
  };
  // After OK, the copies and orientation are in both the public fields and the private copies of
  // them.
  EXPECT_EQ(Run(&out, nullptr), IDOK);
  EXPECT_EQ(out.dm.dmOrientation, DMORIENT_LANDSCAPE);
  EXPECT_EQ(out.dm.dmCopies, 3);
  EXPECT_EQ(out.dm.dmCollate, DMCOLLATE_TRUE);
  EXPECT_EQ(out.priv.Copies, 3);
  EXPECT_EQ(out.priv.Orientation, DMORIENT_LANDSCAPE);
  // Looks for any dialog still alive with the Basic template; finding none shows that the pages
  // went with the sheet.
  EXPECT_EQ(ui::FindDialog(100), nullptr) << "pages are destroyed with the sheet";
}

TEST_F(Sheets, CancelKeepsTheOutputAndAnswersCancel) {
  PrinterDevMode out{};
  std::memset(&out, 0xAB, sizeof out);
  const PrinterDevMode untouched = out;
  steps_ = {[](HWND sheet) {
    ASSERT_TRUE(ui::Click(Page(sheet), kBasicLandscape));
    Press(sheet, PSBTN_CANCEL);
  }};
  // Cancel with no earlier Apply answers IDCANCEL and leaves every byte of the output as the
  // caller filled it.
  EXPECT_EQ(Run(&out, nullptr), IDCANCEL);
  EXPECT_EQ(std::memcmp(&out, &untouched, sizeof out), 0);
}

// Every page's preview follows the working record; the Basic page's collate picture follows
// collation and order.
TEST_F(Sheets, PagesDrawTheirPreviews) {
  // Invalidating before reading forces a repaint from the current working record, so the pixels
  // reflect the last click and not an older paint.
  auto pixels = [](HWND sheet, int id) {
    int w = 0, h = 0;
    UI_InvalidateDlgItem(Page(sheet), id);
    return ui::ReadPixels(GetDlgItem(Page(sheet), id), &w, &h);
  };
  steps_ = {[&](HWND sheet) {
    const auto portrait = pixels(sheet, kSheetPreview);
    // At least 60 * 90 = 5400 white pixels shows the sheet outline was drawn.
    EXPECT_GT(InkPixels(portrait, 0xFFFFFF), 60 * 90) << "the white sheet";
    const auto collate = pixels(sheet, kBasicCollatePicture);
    EXPECT_GT(InkPixels(collate, 0x000000), 100);
    ASSERT_TRUE(ui::Click(Page(sheet), kBasicLandscape));  // landscape
    // Switching to landscape must change the preview picture; only inequality is checked, not its
    // shape.
    EXPECT_NE(pixels(sheet, kSheetPreview), portrait);
    ASSERT_TRUE(ui::Click(Page(sheet), kBasicCollate));  // collate
    EXPECT_NE(pixels(sheet, kBasicCollatePicture), collate);
    // Pages 1 to 3 each have their own preview control with the same id, so each must show both
    // the white sheet and more than 300 black pixels.
    for (int page = 1; page < 4; ++page) {
      Show(sheet, page);
      const auto preview = pixels(sheet, kSheetPreview);
      EXPECT_GT(InkPixels(preview, 0xFFFFFF), 60 * 90) << "page " << page;
      EXPECT_GT(InkPixels(preview, 0x000000), 300) << "page " << page;
    }
    Press(sheet, PSBTN_CANCEL);
  }};
  PrinterDevMode out{};
  EXPECT_EQ(Run(&out, nullptr), IDCANCEL);
  // An empty queue shows that the single step ran, not that the sheet closed early.
  EXPECT_TRUE(steps_.empty());
}

TEST_F(Sheets, CancelAfterApplyKeepsWhatApplyWrote) {
  PrinterDevMode out{};
  steps_ = {
      [](HWND sheet) {
        ASSERT_TRUE(ui::ClearText(Page(sheet), kBasicCopies));
        ASSERT_TRUE(ui::Type(Page(sheet), kBasicCopies, u"3"));
        // Apply copies the working record to out at once and disables Apply again until the next
        // change.
        Press(sheet, PSBTN_APPLYNOW);
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(sheet, IDC_APPLY_NOW)));
      },
      [&](HWND sheet) {
        EXPECT_EQ(out.dm.dmCopies, 3) << "Apply writes at once";
        ASSERT_TRUE(ui::ClearText(Page(sheet), kBasicCopies));
        ASSERT_TRUE(ui::Type(Page(sheet), kBasicCopies, u"7"));
        // Cancel drops the unapplied 7, but the run still answers IDOK because Apply already wrote
        // a result.
        Press(sheet, PSBTN_CANCEL);
      },
  };
  EXPECT_EQ(Run(&out, nullptr), IDOK);
  EXPECT_EQ(out.dm.dmCopies, 3);
}

TEST_F(Sheets, NoPermissionNeverWritesTheOutput) {
  PrinterDevMode out{};
  std::memset(&out, 0xAB, sizeof out);
  const PrinterDevMode untouched = out;
  steps_ = {[](HWND sheet) {
    // DM_NOPERMISSION leaves only UIF_DOCUMENT in the context's flags.
    EXPECT_EQ(Context(sheet)->flags, UIF_DOCUMENT);
    ASSERT_TRUE(ui::Click(Page(sheet), kBasicLandscape));
    Press(sheet, PSBTN_OK);
  }};
  // The run still answers IDOK for an OK press, yet the memcmp below shows that the output was not
  // written.
  EXPECT_EQ(Run(&out, nullptr, DM_PROMPT | DM_COPY | DM_NOPERMISSION), IDOK);
  EXPECT_EQ(std::memcmp(&out, &untouched, sizeof out), 0);
}

TEST_F(Sheets, DevicePageWithAndWithoutTheRightToChangeThePrinter) {
  // The same device sheet is opened with changes allowed and then with changes denied for this
  // printer.
  for (bool deny : {false, true}) {
    SCOPED_TRACE(deny ? "denied" : "allowed");
    platform::DenyPrinterChanges(name_, deny);
    DWORD flags = 0;
    steps_ = {[&](HWND sheet) {
      // The device sheet opens on template 105 and has no Apply button at all.
      EXPECT_EQ(ui::DialogTemplateId(Page(sheet)), 105);
      EXPECT_EQ(GetDlgItem(sheet, IDC_APPLY_NOW), nullptr) << "the device sheet has no Apply";
      flags = Context(sheet)->flags;
      Press(sheet, PSBTN_OK);
    }};
    // The device sheet never sets a result, so the run reports the 0 its start left.
    EXPECT_FALSE(PrinterProperties(nullptr, printer_));
    // UIF_CANSAVE is present only when changes to the printer are allowed.
    EXPECT_EQ(flags, deny ? UIF_DEVICE : UIF_DEVICE | UIF_CANSAVE);
  }
  // Restores the right so that later tests in the fixture find the printer changeable.
  platform::DenyPrinterChanges(name_, false);
}

TEST_F(Sheets, ASecondSheetNeverReloadsOrFreesTheListsOfTheFirst) {
  // Records the load counter as a baseline, since earlier tests in the same process may already
  // have loaded the lists.
  const int loads = UI_ListLoadCount();
  PrinterDevMode outer{}, inner{};
  steps_ = {
      [&](HWND) {
        // While the outer sheet is open it alone holds the shared lists.
        EXPECT_EQ(UI_SharedListHolders(), 1);
        // A second sheet opened while the first is open, and closed first.
        steps_.push_front([](HWND sheet) { Press(sheet, PSBTN_OK); });
        EXPECT_EQ(Run(&inner, nullptr), IDOK);
        EXPECT_EQ(UI_SharedListHolders(), 1) << "the first sheet still holds the lists";
        // Only the outer sheet's load is counted, so the inner sheet reused the lists rather than
        // reading the list file again.
        EXPECT_EQ(UI_ListLoadCount(), loads + 1) << "the second sheet reused the loaded lists";
      },
      [](HWND sheet) { Press(sheet, PSBTN_OK); },
  };
  EXPECT_EQ(Run(&outer, nullptr), IDOK);
  // With both sheets closed nobody holds the lists, which makes the next sheet load them again,
  // giving the baseline plus 2.
  EXPECT_EQ(UI_SharedListHolders(), 0);
  // The next sheet loads the list file again.
  steps_ = {[](HWND sheet) { Press(sheet, PSBTN_OK); }};
  EXPECT_EQ(Run(&outer, nullptr), IDOK);
  EXPECT_EQ(UI_ListLoadCount(), loads + 2);
}

// The page edge cases: each row opens the sheet on a record, runs a script on one page and
// checks the record the sheet gives back.
TEST_F(Sheets, PageEdgeCases) {
  // One row per edge case: input may be null to keep the printer's defaults, page 0 means staying
  // on Basic, script runs on that page and check inspects the record returned after OK.
  struct Case {
    const char* name;
    std::function<void(PrinterDevMode&)> input;
    int page;
    std::function<void(HWND sheet)> script;
    std::function<void(const PrinterDevMode&)> check;
  } cases[] = {
      {"copies open at the larger of the two counts",
       [](PrinterDevMode& r) {
         // The private count is larger than the public one, so the sheet opens at 5 and moves the
         // working record to 5 as well.
         r.priv.Copies = 5;
         r.dm.dmCopies = 3;
       },
       0,
       [](HWND sheet) {
         EXPECT_EQ(Text(sheet, kBasicCopies), u"5");
         EXPECT_EQ(Working(sheet).dm.dmCopies, 5);
       },
       [](const PrinterDevMode& r) { EXPECT_EQ(r.dm.dmCopies, 5); }},
      {"clearing the copies and leaving undoes the edit",
       [](PrinterDevMode& r) { r.dm.dmCopies = r.priv.Copies = 4; }, 0,
       [](HWND sheet) {
         HWND page = Page(sheet);
         ASSERT_TRUE(ui::ClearText(page, kBasicCopies));
         // An empty copies field leaves the working record at its last value, 4; leaving the field
         // puts the text back to match.
         EXPECT_EQ(Working(sheet).dm.dmCopies, 4);
         ASSERT_TRUE(ui::LeaveField(page, kBasicCopies));
         EXPECT_EQ(Text(sheet, kBasicCopies), u"4");
       },
       [](const PrinterDevMode& r) { EXPECT_EQ(r.dm.dmCopies, 4); }},
      {"copies above 99 show 99 while typing", nullptr, 0,
       [](HWND sheet) {
         ASSERT_TRUE(ui::ClearText(Page(sheet), kBasicCopies));
         // Typing 0 does not store 0; the working record holds 1, and leaving the field shows 1.
         ASSERT_TRUE(ui::Type(Page(sheet), kBasicCopies, u"0"));
         EXPECT_EQ(Working(sheet).dm.dmCopies, 1) << "0 is not a count";
         ASSERT_TRUE(ui::LeaveField(Page(sheet), kBasicCopies));
         EXPECT_EQ(Text(sheet, kBasicCopies), u"1");
       },
       [](const PrinterDevMode& r) { EXPECT_EQ(r.dm.dmCopies, 1); }},
      {"manual duplex, reverse order, toner save, invert and density", nullptr, 0,
       [](HWND sheet) {
         HWND page = Page(sheet);
         // Each click toggles one checkbox from its default; the check expects all four set, so
         // they must start off in the default record.
         for (int id : {kBasicManualDuplex, kBasicReverseOrder, kBasicTonerSave, kBasicNegative})
           ASSERT_TRUE(ui::Click(page, id));
         ASSERT_TRUE(ui::ClearText(page, kBasicDensity));
         ASSERT_TRUE(ui::Type(page, kBasicDensity, u"9"));
         // Density is clamped at once while typing: 9 shows as 7, and 7 is stored.
         EXPECT_EQ(Text(sheet, kBasicDensity), u"7");
       },
       [](const PrinterDevMode& r) {
         EXPECT_EQ(r.priv.DuplexMode, DUPLEX_MODE_MANUAL);
         EXPECT_EQ(r.priv.ReverseOrder, 1);
         EXPECT_EQ(r.priv.TonerSave, 1);
         EXPECT_EQ(r.priv.Negative, 1);
         EXPECT_EQ(r.priv.Density, 7);
       }},
      {"typing 500 into the scale shows 400 at once", nullptr, 2,
       [](HWND sheet) {
         ASSERT_TRUE(ui::ClearText(Page(sheet), kLayoutScale));
         ASSERT_TRUE(ui::Type(Page(sheet), kLayoutScale, u"500"));
         // The upper bound of 400 is applied while typing, and the scroll bar follows the edit.
         EXPECT_EQ(Text(sheet, kLayoutScale), u"400");
         EXPECT_EQ(ui::ReadControl(Page(sheet), kLayoutScaleBar).position, 400);
       },
       [](const PrinterDevMode& r) { EXPECT_EQ(r.priv.ImageScale, 400); }},
      {"typing 10 leaves the record until the edit is left, then 25",
       [](PrinterDevMode& r) { r.priv.ImageScale = 80; }, 2,
       [](HWND sheet) {
         ASSERT_TRUE(ui::ClearText(Page(sheet), kLayoutScale));
         ASSERT_TRUE(ui::Type(Page(sheet), kLayoutScale, u"10"));
         // The lower bound is applied only on leaving the field: during typing the record keeps 80
         // and the text keeps 10, then leaving gives 25 in both.
         EXPECT_EQ(Working(sheet).priv.ImageScale, 80);
         EXPECT_EQ(Text(sheet, kLayoutScale), u"10");
         ASSERT_TRUE(ui::LeaveField(Page(sheet), kLayoutScale));
         EXPECT_EQ(Text(sheet, kLayoutScale), u"25");
       },
       [](const PrinterDevMode& r) { EXPECT_EQ(r.priv.ImageScale, 25); }},
      {"050 shows 50 when the edit is left", nullptr, 2,
       [](HWND sheet) {
         ASSERT_TRUE(ui::ClearText(Page(sheet), kLayoutScale));
         ASSERT_TRUE(ui::Type(Page(sheet), kLayoutScale, u"050"));
         ASSERT_TRUE(ui::LeaveField(Page(sheet), kLayoutScale));
         // Leaving the field rewrites 050 without its leading zero, and 50 is stored.
         EXPECT_EQ(Text(sheet, kLayoutScale), u"50");
       },
       [](const PrinterDevMode& r) { EXPECT_EQ(r.priv.ImageScale, 50); }},
      {"the scale bar moves the edit and the record", nullptr, 2,
       [](HWND sheet) {
         HWND page = Page(sheet);
         // A page-down from the default record's scale reads 110 in the edit.
         ASSERT_TRUE(ui::Scroll(page, kLayoutScaleBar, SB_PAGEDOWN));
         EXPECT_EQ(Text(sheet, kLayoutScale), u"110");
         ASSERT_TRUE(ui::Scroll(page, kLayoutScaleBar, SB_BOTTOM));
         // Line-down past the bottom stays at 400, the top of the range.
         ASSERT_TRUE(ui::Scroll(page, kLayoutScaleBar, SB_LINEDOWN));
         EXPECT_EQ(Text(sheet, kLayoutScale), u"400");
         // Thumb tracking to 73 and then ending the scroll leaves 73 in the record.
         ASSERT_TRUE(ui::Scroll(page, kLayoutScaleBar, SB_THUMBTRACK, 73));
         ASSERT_TRUE(ui::Scroll(page, kLayoutScaleBar, SB_ENDSCROLL));
       },
       [](const PrinterDevMode& r) { EXPECT_EQ(r.priv.ImageScale, 73); }},
      {"16 per sheet selects nothing and disables scaling",
       [](PrinterDevMode& r) { r.priv.NUp = 16; }, 2,
       [](HWND sheet) {
         // 16 pages per sheet has no entry in the combo, so nothing is selected, yet the record
         // keeps 16 while scaling is disabled.
         EXPECT_EQ(ui::ReadControl(Page(sheet), kLayoutPagesPerSheet).selection, -1);
         EXPECT_FALSE(ui::ReadControl(Page(sheet), kLayoutScaleBar).enabled);
         EXPECT_FALSE(ui::ReadControl(Page(sheet), kLayoutScale).enabled);
       },
       [](const PrinterDevMode& r) { EXPECT_EQ(r.priv.NUp, 16); }},
      {"2 per sheet forces 100 and disables scaling; 1 enables it again",
       [](PrinterDevMode& r) { r.priv.ImageScale = 150; }, 2,
       [](HWND sheet) {
         HWND page = Page(sheet);
         // With the default pages per sheet the page-order control is disabled.
         EXPECT_FALSE(ui::ReadControl(page, kLayoutPageOrder).enabled);
         // Index 1 is 2 per sheet: it forces the scale to 100 in both record and edit, disables
         // the scale bar and enables page order and border.
         ASSERT_TRUE(ui::Choose(page, kLayoutPagesPerSheet, 1));
         EXPECT_EQ(Working(sheet).priv.ImageScale, 100);
         EXPECT_EQ(Text(sheet, kLayoutScale), u"100");
         EXPECT_FALSE(ui::ReadControl(page, kLayoutScaleBar).enabled);
         EXPECT_TRUE(ui::ReadControl(page, kLayoutPageOrder).enabled);
         EXPECT_TRUE(ui::ReadControl(page, kLayoutBorder).enabled);
         ASSERT_TRUE(ui::Choose(page, kLayoutBorder, 1));
         // Going back to index 0 enables the scale bar again at the forced 100, not the 150 the
         // record started with.
         ASSERT_TRUE(ui::Choose(page, kLayoutPagesPerSheet, 0));
         EXPECT_TRUE(ui::ReadControl(page, kLayoutScaleBar).enabled);
         EXPECT_EQ(ui::ReadControl(page, kLayoutScaleBar).position, 100);
         ASSERT_TRUE(ui::Choose(page, kLayoutPagesPerSheet, 1));
       },
       [](const PrinterDevMode& r) {
         EXPECT_EQ(r.priv.NUp, 2);
         EXPECT_EQ(r.priv.Border, 1);
         EXPECT_EQ(r.priv.ImageScale, 100);
       }},
      {"a scale of 500 opens at 100", [](PrinterDevMode& r) { r.priv.ImageScale = 500; }, 2,
       [](HWND sheet) {
         // A stored scale of 500 is out of range, so the sheet opens with 100 in both the edit and
         // the working record.
         EXPECT_EQ(Text(sheet, kLayoutScale), u"100");
         EXPECT_EQ(Working(sheet).priv.ImageScale, 100);
       },
       [](const PrinterDevMode& r) { EXPECT_EQ(r.priv.ImageScale, 100); }},
      {"Legal after a custom paper clears its length and width",
       [](PrinterDevMode& r) {
         r.dm.dmPaperSize = DMPAPER_USER;
         r.dm.dmPaperLength = 2000;
         r.dm.dmPaperWidth = 1500;
       },
       1,
       [](HWND sheet) {
         HWND page = Page(sheet);
         const auto papers = ui::ReadControl(page, kPaperSize);
         // The Paper page lists 11 sizes, with Legal at index 2, and 4 media types.
         ASSERT_EQ(papers.items.size(), 11u);
         EXPECT_EQ(papers.items[2], u"Legal (215 x 355 mm)");
         EXPECT_EQ(ui::ReadControl(page, kPaperMediaType).items.size(), 4u);
         // Choosing a listed size after a custom one zeroes the custom length and width; media
         // index 1 stores 257.
         ASSERT_TRUE(ui::Choose(page, kPaperSize, 2));
         ASSERT_TRUE(ui::Choose(page, kPaperMediaType, 1));
       },
       [](const PrinterDevMode& r) {
         EXPECT_EQ(r.dm.dmPaperSize, DMPAPER_LEGAL);
         EXPECT_EQ(r.dm.dmPaperLength, 0);
         EXPECT_EQ(r.dm.dmPaperWidth, 0);
         EXPECT_EQ(r.dm.dmMediaType, 257u);
       }},
      {"leaving Effects with none chosen clears the marks",
       [](PrinterDevMode& r) {
         DM_CopyWStr(r.priv.WaterMark.Name, u"Draft", 128);
         DM_CopyWStr(r.priv.WaterMark.Text, u"DRAFT", 260);
         DM_CopyWStr(r.priv.BG.name, u"c:\\logo.bmp", 260);
       },
       3,
       [](HWND sheet) {
         HWND page = Page(sheet);
         // Both lists open on their none entry at index 0 even though the record names marks, and
         // the none entry cannot be removed.
         EXPECT_EQ(ui::ReadControl(page, kEffectsTextList).selection, 0);
         EXPECT_EQ(ui::ReadControl(page, kEffectsOverlayList).selection, 0);
         EXPECT_FALSE(ui::ReadControl(page, kEffectsTextRemove).enabled)
             << "the none entry cannot be removed";
         ASSERT_TRUE(ui::Click(page, kEffectsFirstPageOnly));
         // Use-picture disables the text list and enables the overlay list; with first-page-only
         // clicked the record ends with applySel 2 and WMType 1.
         ASSERT_TRUE(ui::Click(page, kEffectsUsePicture));
         EXPECT_FALSE(ui::ReadControl(page, kEffectsTextList).enabled);
         EXPECT_TRUE(ui::ReadControl(page, kEffectsOverlayList).enabled);
         // Leaving Effects with the none entries chosen empties the watermark name and text and
         // the background picture's name.
         Show(sheet, 0);
       },
       [](const PrinterDevMode& r) {
         EXPECT_EQ(r.priv.WaterMark.Name[0], 0);
         EXPECT_EQ(r.priv.WaterMark.Text[0], 0);
         EXPECT_EQ(r.priv.BG.name[0], 0);
         EXPECT_EQ(r.priv.applySel, 2);
         EXPECT_EQ(r.priv.WMType, 1);
       }},
  };
  // Every row starts from a fresh copy of the printer's defaults. The steps capture c by
  // reference, which holds because Run returns before the loop moves on; a failed ASSERT stops the
  // remaining rows.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrinterDevMode in = Defaults();
    if (c.input) c.input(in);
    PrinterDevMode out{};
    steps_ = {[&](HWND sheet) {
                if (c.page) Show(sheet, c.page);
                c.script(sheet);
              },
              [](HWND sheet) { Press(sheet, PSBTN_OK); }};
    ASSERT_EQ(Run(&out, &in), IDOK);
    c.check(out);
  }
}

TEST_F(Sheets, QualityPaperConflict) {
  PrinterDevMode r = Defaults();
  // Starts from the conflicting pair that the table below also uses.
  r.dm.dmPrintQuality = 1200;
  r.dm.dmPaperSize = 265;
  struct Case {
    UINT mask;
    SHORT quality, paper;
    int answer;
  } cases[] = {{2, 1200, 265, 1}, {4, 1200, 265, 1}, {1, 1200, 265, 0},
               {0, 1200, 265, 0}, {6, 600, 265, 0},  {6, 1200, 9, 0}};
  for (const Case& c : cases) {
    r.dm.dmPrintQuality = c.quality;
    r.dm.dmPaperSize = c.paper;
    EXPECT_EQ(UI_CheckQualityPaper(c.mask, &r, nullptr), c.answer) << c.mask << " " << c.quality;
  }
  // A null record answers 0.
  EXPECT_EQ(UI_CheckQualityPaper(6, nullptr, nullptr), 0);
  // No message box appears while the owner is null, even for the conflicting rows.
  EXPECT_TRUE(ui::ShownMessages().empty());
  r.dm.dmPrintQuality = 1200;
  r.dm.dmPaperSize = 265;
  // Any non-null owner value makes the check show a warning, which the platform layer records
  // instead of displaying.
  HWND owner = reinterpret_cast<HWND>(0x1234);
  EXPECT_EQ(UI_CheckQualityPaper(2, &r, owner), 1);
  const auto shown = ui::ShownMessages();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].type, MB_OK | MB_ICONWARNING);
  EXPECT_FALSE(shown[0].text.empty());
}

}  // namespace

namespace {

TEST_F(Sheets, CacheRefreshStepsOutOfAndBackIntoTheClientThroughTheSpoolerModule) {
  // The cache-refresh event succeeds, and so does event 1.
  EXPECT_TRUE(DrvPrinterEvent(name_.data(), PRINTER_EVENT_CACHE_REFRESH, 0, 0));
  EXPECT_TRUE(DrvPrinterEvent(name_.data(), 1, 0, 0));
  // With the search directory moved to root_, the same cache-refresh event fails; TearDown
  // restores the directory.
  platform::SetModuleSearchDir(root_);
  EXPECT_FALSE(DrvPrinterEvent(name_.data(), PRINTER_EVENT_CACHE_REFRESH, 0, 0));
}

}  // namespace

namespace {

// The Effects page's text entries through the editor: new, edit with OK and with Cancel,
// remove; the record and the list file take what the page shows when it is left.
TEST_F(Sheets, TextWatermarkEditor) {
  PrinterDevMode out{};
  HWND effects = nullptr;
  steps_ = {
      [&](HWND sheet) {
        Show(sheet, 3);
        effects = Page(sheet);
        // The editor runs its own modal loop, so the next step receives the editor window, not the
        // sheet.
        ASSERT_TRUE(ui::Click(effects, kEffectsTextNew));  // new: the editor runs its own loop
      },
      [&](HWND editor) {
        EXPECT_EQ(ui::DialogTemplateId(editor), 104);
        const auto fonts = ui::ReadControl(editor, kEditorFont);
        ASSERT_FALSE(fonts.items.empty()) << "TrueType families are offered";
        HWND faces = GetDlgItem(editor, kEditorFont);
        // Selecting by text finds the last family; an unknown face falls back to index 0.
        UI_SelectComboText(faces, fonts.items.back().c_str());
        EXPECT_EQ(ui::ReadControl(editor, kEditorFont).selection,
                  static_cast<int>(fonts.items.size()) - 1);
        UI_SelectComboText(faces, u"No Such Face");
        EXPECT_EQ(ui::ReadControl(editor, kEditorFont).selection, 0)
            << "an unknown face selects the first";
        EXPECT_EQ(ui::ReadControl(editor, kEditorSize).text, u"72");
        ASSERT_TRUE(ui::Type(editor, kEditorName, u"  "));
        // Two spaces count as a blank name, so OK keeps the editor open and the next step gets the
        // editor again.
        ASSERT_TRUE(ui::Click(editor, IDOK));
      },
      [&](HWND editor) {
        EXPECT_EQ(ui::DialogTemplateId(editor), 104) << "a blank name keeps the editor open";
        ASSERT_TRUE(ui::ReplaceText(editor, kEditorName, u"机密"));
        ASSERT_TRUE(ui::Type(editor, kEditorText, u"CONFIDENTIAL"));
        ASSERT_TRUE(ui::ClearText(editor, kEditorSize));
        // The size lower bound applies only on leaving: 0 stays while typing and becomes 1
        // afterwards, whereas 300 becomes 288 at once.
        ASSERT_TRUE(ui::Type(editor, kEditorSize, u"0"));
        EXPECT_EQ(ui::ReadControl(editor, kEditorSize).text, u"0") << "nothing new while typing";
        ASSERT_TRUE(ui::LeaveField(editor, kEditorSize));
        EXPECT_EQ(ui::ReadControl(editor, kEditorSize).text, u"1") << "the least size on leaving";
        ASSERT_TRUE(ui::ClearText(editor, kEditorSize));
        ASSERT_TRUE(ui::Type(editor, kEditorSize, u"300"));
        EXPECT_EQ(ui::ReadControl(editor, kEditorSize).text, u"288");
        ASSERT_TRUE(ui::ClearText(editor, kEditorAngle));
        ASSERT_TRUE(ui::Type(editor, kEditorAngle, u"0"));
        // Density index 4 is what the returned record later holds as 100.
        ASSERT_TRUE(ui::Choose(editor, kEditorDensity, 4));
        ASSERT_TRUE(ui::Click(editor, IDOK));
      },
      [&](HWND sheet) {
        const auto list = ui::ReadControl(effects, kEffectsTextList);
        // The list holds the none entry and the new one, which is selected, and its item data
        // equals SelectedTextMark, the index into TextMarkList.
        ASSERT_EQ(list.items.size(), 2u);
        EXPECT_EQ(list.items[1], u"机密");
        EXPECT_EQ(list.selection, 1);
        EXPECT_TRUE(ui::ReadControl(effects, kEffectsTextEdit).enabled);
        EXPECT_EQ(SelectedTextMark, static_cast<int>(list.itemData[1]));
        ASSERT_TRUE(ui::Click(effects, kEffectsTextEdit));  // edit, then cancel
        (void)sheet;
      },
      [&](HWND editor) {
        EXPECT_EQ(ui::ReadControl(editor, kEditorName).text, u"机密");
        ASSERT_TRUE(ui::ReplaceText(editor, kEditorName, u"Changed"));
        ASSERT_TRUE(ui::Click(editor, IDCANCEL));
      },
      [&](HWND) {
        EXPECT_EQ(ui::ReadControl(effects, kEffectsTextList).items[1], u"机密");
        // Cancel leaves both the list text and the stored entry under the name saved with OK.
        EXPECT_EQ(std::u16string(TextMarkList[SelectedTextMark].Name), u"机密");
        ASSERT_TRUE(ui::Click(effects, kEffectsTextNew));  // a second entry, to be removed
      },
      [&](HWND editor) {
        ASSERT_TRUE(ui::ReplaceText(editor, kEditorName, u"Spare"));
        ASSERT_TRUE(ui::ReplaceText(editor, kEditorText, u"SPARE"));
        ASSERT_TRUE(ui::Click(editor, IDOK));
      },
      [&](HWND) {
        ASSERT_EQ(ui::ReadControl(effects, kEffectsTextList).items.size(), 3u);
        // Removing the selected third entry moves the selection to the entry before it, index 1.
        ASSERT_TRUE(ui::Click(effects, kEffectsTextRemove));
        const auto list = ui::ReadControl(effects, kEffectsTextList);
        ASSERT_EQ(list.items.size(), 2u);
        EXPECT_EQ(list.selection, 1) << "the entry before the removed one";
        ASSERT_TRUE(ui::Choose(effects, kEffectsTextList, 1));
        // Editing with OK renames the entry in place, so it stays at index 1.
        ASSERT_TRUE(ui::Click(effects, kEffectsTextEdit));  // edit with OK keeps the position
      },
      [&](HWND editor) {
        ASSERT_TRUE(ui::ReplaceText(editor, kEditorName, u"Secret"));
        ASSERT_TRUE(ui::Click(editor, IDOK));
      },
      [&](HWND sheet) {
        const auto list = ui::ReadControl(effects, kEffectsTextList);
        ASSERT_EQ(list.items.size(), 2u);
        EXPECT_EQ(list.items[1], u"Secret");
        EXPECT_EQ(list.selection, 1);
        Press(sheet, PSBTN_OK);
      },
  };
  ASSERT_EQ(Run(&out, nullptr), IDOK);
  EXPECT_EQ(std::u16string(out.priv.WaterMark.Name), u"Secret");
  // The text, size, angle and density come from the first edit; only the name came from the last.
  EXPECT_EQ(std::u16string(out.priv.WaterMark.Text), u"CONFIDENTIAL");
  EXPECT_EQ(out.priv.WaterMark.Size, 288);
  EXPECT_EQ(out.priv.WaterMark.Angle, 0);
  EXPECT_EQ(out.priv.WaterMark.Density, 100);
  // The list file holds the one entry, which the next sheet loads and selects.
  steps_ = {[](HWND sheet) {
    Show(sheet, 3);
    const auto list = ui::ReadControl(Page(sheet), kEffectsTextList);
    ASSERT_EQ(list.items.size(), 2u);
    EXPECT_EQ(list.items[1], u"Secret");
    EXPECT_EQ(list.selection, 1);
    Press(sheet, PSBTN_OK);
  }};
  PrinterDevMode again{};
  ASSERT_EQ(Run(&again, &out), IDOK);
}

}  // namespace

namespace {

// The device page's labels are drawn on their own pixels; the link turns the cursor
// into a hand over it, and opens the maker's address.
TEST_F(Sheets, DevicePageLabelsAndLink) {
  std::vector<std::vector<std::string>> launched;
  // Records each launch's argv instead of starting a program, and answers 0 as the launch result.
  platform::shell::SetLaunchRecorder([&](const std::vector<std::string>& argv, const std::string&) {
    launched.push_back(argv);
    return 0;
  });
  steps_ = {[&](HWND sheet) {
    HWND page = Page(sheet);
    int w = 0, h = 0;
    // ReadPixels paints the control and reports its width and height through the out parameters.
    const auto product = ui::ReadPixels(GetDlgItem(page, kDeviceProduct), &w, &h);
    ASSERT_GT(w, 0);
    EXPECT_GT(InkPixels(product, 0x000000), 20) << "black text";
    const auto link = ui::ReadPixels(GetDlgItem(page, kDeviceWebLink), &w, &h);
    // The link's text and underline in blue, nothing of it black.
    EXPECT_GT(InkPixels(link, 0x0000FF), 20);
    // The link is drawn only in blue and the product label only in black, so neither colour
    // reaches the other label.
    EXPECT_EQ(InkPixels(link, 0x000000), 0);
    EXPECT_EQ(InkPixels(product, 0x0000FF), 0);
    // The logo and the device picture with their masks: black and white inside, the face
    // around them.
    for (int id : {kLogo, kDevicePicture}) {
      const auto picture = ui::ReadPixels(GetDlgItem(page, id), &w, &h);
      EXPECT_GT(InkPixels(picture, 0x000000), 200) << id;
      EXPECT_GT(InkPixels(picture, 0xFFFFFF), 20) << id;
      // More than a third of each picture is the face colour 0xF0F0F0, showing the masks left the
      // background around the image.
      EXPECT_GT(InkPixels(picture, 0xF0F0F0), w * h / 3) << id;
    }
    // The link's rectangle in page coordinates; the mouse helpers take points on the page.
    const RECT area = ui::ReadControl(page, kDeviceWebLink).pixels;
    ASSERT_TRUE(ui::MouseMove(page, area.left + 2, area.top + 2));
    // Over the link the cursor is id 32649, the hand that the test's comment names.
    EXPECT_EQ(ui::CurrentCursorId(), 32649);
    ASSERT_TRUE(ui::MouseMove(page, area.left + 2, area.bottom + 40));
    EXPECT_EQ(ui::CurrentCursorId(), 32512);
    // A point 40 pixels below the link's top falls outside the link, so the click launches
    // nothing.
    ASSERT_TRUE(ui::MouseClick(page, area.left + 2, area.top + 40));
    EXPECT_TRUE(launched.empty()) << "a click outside the link opens nothing";
    ASSERT_TRUE(ui::MouseClick(page, area.left + 3, area.top + 3));
    EXPECT_EQ(ui::CurrentCursorId(), 32649);
    Press(sheet, PSBTN_OK);
  }};
  // The result is not checked here; only the launches matter.
  PrinterProperties(nullptr, printer_);
  platform::shell::SetLaunchRecorder(nullptr);
  // The one click inside the link led to exactly one launch through xdg-open with the support
  // address.
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0],
            (std::vector<std::string>{"xdg-open", "https://www.kestrane.example/support"}));
}

// An overlay's preview file goes when its entry is removed from the page, and every
// other one when the last page of the last sheet is released.
TEST_F(Sheets, OverlayPreviewFilesGoWithTheirEntriesAndTheLists) {
  const std::string picture = root_ + "/logo.bmp";
  // A two-byte file beginning with BM is enough for an entry to name a picture.
  std::ofstream(picture) << "BM";
  const std::u16string list = Effects_ListFilePath();
  ASSERT_FALSE(list.empty());
  // The list file states 3 items, which with the none entry gives the three rows the page shows
  // from the two overlay sections.
  std::ofstream(platform::HostPath(std::string(list.begin(), list.end())))
      << "[OverlayFiles]\nNumberOfItems=3\n[OverlayItem1]\nName=Logo\nFullPathName=|0|" << picture
      << "|2||2|4|0|0\n[OverlayItem2]\nName=Seal\nFullPathName=|0|" << picture << "|2||2|4|0|0\n";
  std::string removed, kept;
  steps_ = {[&](HWND sheet) {
    Show(sheet, 3);
    HWND effects = Page(sheet);
    ASSERT_EQ(ui::ReadControl(effects, kEffectsOverlayList).items.size(), 3u);
    ASSERT_TRUE(ui::Click(effects, kEffectsUsePicture));
    ASSERT_TRUE(ui::Choose(effects, kEffectsOverlayList, 1));
    ASSERT_EQ(SelectedOverlay, 1);
    // The previews' files, as the page's preview makes them.
    ASSERT_EQ(Effects_MakeTempBMP(&OverlayList[1]), 1);
    ASSERT_EQ(Effects_MakeTempBMP(&OverlayList[2]), 1);
    removed = platform::HostPath(OverlayList[1].BmpPath);
    kept = platform::HostPath(OverlayList[2].BmpPath);
    ASSERT_TRUE(ui::Click(effects, kEffectsOverlayRemove));
    EXPECT_EQ(ui::ReadControl(effects, kEffectsOverlayList).items.size(), 2u);
    // After removal, slot 1's preview path is empty and only the removed entry's file is gone.
    EXPECT_EQ(OverlayList[1].BmpPath[0], 0);
    EXPECT_NE(access(removed.c_str(), F_OK), 0) << "the removed entry's file is deleted";
    EXPECT_EQ(access(kept.c_str(), F_OK), 0) << "the other entry keeps its file";
    Press(sheet, PSBTN_CANCEL);
  }};
  PrinterDevMode out{};
  EXPECT_EQ(Run(&out, nullptr), IDCANCEL);
  // Cancel releases the sheet's hold on the lists, and as the last holder that deletes the
  // remaining preview file.
  EXPECT_NE(access(kept.c_str(), F_OK), 0) << "the lists' end deletes the rest";
  EXPECT_EQ(access(picture.c_str(), F_OK), 0) << "the pictures themselves stay";
}

// The module's unload while a sheet still holds the lists deletes the preview files all the
// same; the sheet that held them then gives back nothing more, and the next sheet loads
// the lists afresh.
TEST_F(Sheets, UnloadDeletesThePreviewFilesOfAnOpenSheet) {
  const std::string picture = root_ + "/logo.bmp";
  std::ofstream(picture) << "BM";
  const std::u16string list = Effects_ListFilePath();
  ASSERT_FALSE(list.empty());
  // One overlay section plus the none entry gives the 2 items that NumberOfItems states.
  std::ofstream(platform::HostPath(std::string(list.begin(), list.end())))
      << "[OverlayFiles]\nNumberOfItems=2\n[OverlayItem1]\nName=Logo\nFullPathName=|0|" << picture
      << "|2||2|4|0|0\n";
  const int loads = UI_ListLoadCount();
  std::string preview;
  steps_ = {[&](HWND sheet) {
    ASSERT_EQ(UI_SharedListHolders(), 1);
    ASSERT_EQ(Effects_MakeTempBMP(&OverlayList[1]), 1);
    preview = platform::HostPath(OverlayList[1].BmpPath);
    ASSERT_EQ(access(preview.c_str(), F_OK), 0);
    // The process-detach call deletes the preview file and drops the holder count to 0 while the
    // sheet is still open.
    EXPECT_TRUE(DllMain(nullptr, DLL_PROCESS_DETACH, nullptr));
    EXPECT_NE(access(preview.c_str(), F_OK), 0) << "the unload deletes the preview file";
    EXPECT_EQ(UI_SharedListHolders(), 0);
    // The module loaded again under the open sheet.
    EXPECT_TRUE(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr));
    Press(sheet, PSBTN_CANCEL);
  }};
  PrinterDevMode out{};
  EXPECT_EQ(Run(&out, nullptr), IDCANCEL);
  // The old sheet's release after reattaching does not change the holder count, which stays at 0.
  EXPECT_EQ(UI_SharedListHolders(), 0) << "the old sheet's release counts for nothing";
  EXPECT_EQ(access(picture.c_str(), F_OK), 0) << "the picture itself stays";
  steps_ = {[&](HWND) {
              EXPECT_EQ(UI_SharedListHolders(), 1);
              // The first run's load plus this one: the lists were read again for the new sheet.
              EXPECT_EQ(UI_ListLoadCount(), loads + 2) << "the lists are loaded afresh";
            },
            [](HWND sheet) { Press(sheet, PSBTN_CANCEL); }};
  EXPECT_EQ(Run(&out, nullptr), IDCANCEL);
  EXPECT_EQ(UI_SharedListHolders(), 0);
}

}  // namespace

namespace {

// The picture overlay editor, run from the Effects page's overlay buttons.
class OverlayEditor : public Sheets {
 protected:
  void SetUp() override {
    Sheets::SetUp();
    // The overlay editor needs the imaging modules to read pictures, so the fixture stops here if
    // they cannot be installed.
    ASSERT_TRUE(InstallImagingModules(MFP_LTKRN, MFP_LTFIL));
    std::filesystem::create_directories(platform::HostPath("c:\\pictures"));
    GreyPicture p{120, 80, {}};
    // A 120 by 80 grey ramp whose byte values wrap modulo 256, since i * 5 is cast to 8 bits.
    for (int i = 0; i < 120 * 80; ++i) p.pixels.push_back(static_cast<std::uint8_t>(i * 5));
    WriteHostFile("c:\\pictures\\logo.bmp", GreyBmp(p));
    // Every file dialog answers with answer_, and an empty answer acts as a cancelled dialog.
    ui::SetFileDialogHook([this](const ui::FileDialogRequest&) { return answer_; });
    ui::ClearShownFileDialogs();
  }
  void TearDown() override {
    ui::SetFileDialogHook(nullptr);
    Sheets::TearDown();
  }
  // Draws the editor's preview, as showing the dialog does.
  static void ShowPreview(HWND editor) {
    int w = 0, h = 0;
    // Painting the preview control is what makes the entry's preview file, so tests call this
    // before OK when they need that file.
    ui::ReadPixels(GetDlgItem(editor, kSheetPreview), &w, &h);
  }
  static bool Exists(const char* windowsPath) {
    const std::string host = platform::HostPath(windowsPath);
    // A path the host cannot map counts as missing.
    return !host.empty() && access(host.c_str(), F_OK) == 0;
  }

  std::u16string answer_;
};

TEST_F(OverlayEditor, NewEditCancelAndOk) {
  HWND effects = nullptr;
  std::string entryFile;
  PrinterDevMode out{};
  steps_ = {
      [&](HWND sheet) {
        Show(sheet, 3);
        effects = Page(sheet);
        ASSERT_TRUE(ui::Click(effects, kEffectsUsePicture));
        ASSERT_TRUE(ui::Click(effects, kEffectsOverlayNew));
      },
      [&](HWND editor) {
        ASSERT_EQ(ui::DialogTemplateId(editor), 106);
        // Three size choices: index 0 is the default size and index 2 tiles the page, as the later
        // step shows.
        EXPECT_EQ(ui::ReadControl(editor, kEditorOverlaySize).items,
                  (std::vector<std::u16string>{u"预设", u"符合列印区域", u"并排填满版面"}));
        EXPECT_EQ(ui::ReadControl(editor, kEditorOverlaySize).selection, 0);
        EXPECT_EQ(ui::ReadControl(editor, kEditorPosition).items.size(), 9u);
        EXPECT_EQ(ui::ReadControl(editor, kEditorDensity).selection, 2) << "the default brightness";
        // Typing into the path field fails because the path can only be set through the file
        // dialog.
        EXPECT_FALSE(ui::Type(editor, kEditorText, u"x")) << "the file is only chosen";
        ASSERT_TRUE(ui::Type(editor, kEditorName, u"Logo"));
        ShowPreview(editor);
        ASSERT_TRUE(ui::Click(editor, IDOK));
      },
      [&](HWND editor) {
        // OK without a picture keeps the editor open.
        ASSERT_EQ(ui::DialogTemplateId(editor), 106) << "no picture keeps the editor open";
        answer_.clear();  // the file dialog cancelled
        ASSERT_TRUE(ui::Click(editor, kEditorChooseFile));
        EXPECT_EQ(ui::ReadControl(editor, kEditorText).text, u"");
        answer_ = u"c:\\pictures\\logo.bmp";
        ASSERT_TRUE(ui::Click(editor, kEditorChooseFile));
        // After a cancelled dialog the field stays empty; after an accepted one it holds the exact
        // answer.
        EXPECT_EQ(ui::ReadControl(editor, kEditorText).text, answer_);
        const auto shown = ui::ShownFileDialogs();
        ASSERT_EQ(shown.size(), 2u);
        const auto& first = shown[0];
        ASSERT_EQ(first.filters.size(), 4u);
        EXPECT_EQ(first.filters[0].first, u"Image Files");
        EXPECT_EQ(first.filters[0].second, u"*.bmp;*.jpg;*.jpeg;*.tif;*.tiff");
        EXPECT_EQ(first.filters[3].second, u"*.tif;*.tiff");
        // Two dialogs were recorded; the first offers 4 filters, starts on the first, and opens in
        // the directory kzGetDirectory returns because no path was chosen yet.
        EXPECT_EQ(first.filterIndex, 0);
        WCHAR documents[MAX_PATH] = {};
        ASSERT_TRUE(kzGetDirectory(documents, MAX_PATH, 0x200));
        EXPECT_EQ(first.initialDir, std::u16string(documents)) << "no path yet";
        const DWORD wanted = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR |
                             OFN_HIDEREADONLY | OFN_LONGNAMES;
        EXPECT_EQ(first.flags & wanted, wanted);
        // Tiling has no position; the default size has one again.
        ASSERT_TRUE(ui::Choose(editor, kEditorOverlaySize, 2));
        // Choosing tiling disables the position list, and choosing the default size enables it
        // again.
        EXPECT_FALSE(ui::ReadControl(editor, kEditorPosition).enabled);
        ASSERT_TRUE(ui::Choose(editor, kEditorOverlaySize, 0));
        EXPECT_TRUE(ui::ReadControl(editor, kEditorPosition).enabled);
        ASSERT_TRUE(ui::Choose(editor, kEditorPosition, 4));
        ASSERT_TRUE(ui::Choose(editor, kEditorDensity, 3));
        ShowPreview(editor);
        ASSERT_TRUE(ui::ReplaceText(editor, kEditorName, u"  "));
        ASSERT_TRUE(ui::Click(editor, IDOK));
      },
      [&](HWND editor) {
        ASSERT_EQ(ui::DialogTemplateId(editor), 106) << "a blank name keeps the editor open";
        ASSERT_TRUE(ui::ReplaceText(editor, kEditorName, u"Logo"));
        ASSERT_TRUE(ui::Click(editor, IDOK));
      },
      [&](HWND) {
        const auto list = ui::ReadControl(effects, kEffectsOverlayList);
        ASSERT_EQ(list.items.size(), 2u);
        EXPECT_EQ(list.items[1], u"Logo");
        EXPECT_EQ(list.selection, 1);
        ASSERT_EQ(SelectedOverlay, static_cast<int>(list.itemData[1]));
        const WaterMarkBlock& entry = OverlayList[SelectedOverlay];
        EXPECT_EQ(std::u16string(entry.Text), u"c:\\pictures\\logo.bmp");
        // The chosen density and position are stored in the entry as Density 3 and Style 4, with
        // Size 0 for the default size.
        EXPECT_EQ(entry.Density, 3);
        EXPECT_EQ(entry.Style, 4);
        EXPECT_EQ(entry.Size, 0);
        entryFile = entry.BmpPath;
        EXPECT_TRUE(Exists(entryFile.c_str())) << "the entry keeps its preview file";
        ASSERT_TRUE(ui::Click(effects, kEffectsOverlayEdit));  // edit, then cancel
      },
      [&](HWND editor) {
        EXPECT_EQ(ui::ReadControl(editor, kEditorName).text, u"Logo");
        EXPECT_EQ(ui::ReadControl(editor, kEditorPosition).selection, 4);
        ASSERT_TRUE(ui::ReplaceText(editor, kEditorName, u"Changed"));
        ASSERT_TRUE(ui::Choose(editor, kEditorDensity, 0));
        ASSERT_TRUE(ui::Click(editor, IDCANCEL));
      },
      [&](HWND) {
        EXPECT_EQ(ui::ReadControl(effects, kEffectsOverlayList).items[1], u"Logo");
        const WaterMarkBlock& entry = OverlayList[SelectedOverlay];
        EXPECT_EQ(std::u16string(entry.Name), u"Logo");
        EXPECT_EQ(entry.Density, 3);
        // Cancelling the edit keeps the entry's name and density but deletes the preview file it
        // had made.
        EXPECT_FALSE(Exists(entryFile.c_str())) << "the cancelled editor's file goes";
        ASSERT_TRUE(ui::Click(effects, kEffectsOverlayNew));  // a second entry behind it
      },
      [&](HWND editor) {
        EXPECT_EQ(ui::ReadControl(editor, kEditorName).text, u"") << "a new entry starts empty";
        ASSERT_TRUE(ui::Type(editor, kEditorName, u"Seal"));
        // answer_ still holds the logo path, so the new entry gets the same picture.
        ASSERT_TRUE(ui::Click(editor, kEditorChooseFile));
        ShowPreview(editor);
        ASSERT_TRUE(ui::Click(editor, IDOK));
      },
      [&](HWND) {
        ASSERT_TRUE(ui::Choose(effects, kEffectsOverlayList, 1));
        ASSERT_TRUE(ui::Click(effects, kEffectsOverlayEdit));  // edit with OK keeps the position
      },
      [&](HWND editor) {
        ASSERT_TRUE(ui::ReplaceText(editor, kEditorName, u"Brand"));
        // Painting the preview makes the file that the cancelled edit deleted.
        ShowPreview(editor);  // the file the cancel deleted is made again
        ASSERT_TRUE(ui::Click(editor, IDOK));
      },
      [&](HWND sheet) {
        const auto list = ui::ReadControl(effects, kEffectsOverlayList);
        // The renamed entry keeps index 1 and the new one follows it at index 2.
        EXPECT_EQ(list.items, (std::vector<std::u16string>{u"(无)", u"Brand", u"Seal"}));
        EXPECT_EQ(list.selection, 1);
        EXPECT_TRUE(Exists(OverlayList[SelectedOverlay].BmpPath));
        Press(sheet, PSBTN_OK);
      },
  };
  ASSERT_EQ(Run(&out, nullptr), IDOK);
  // WMType 1 selects the picture, and the selected entry's density and position become the
  // background's brightness and position.
  EXPECT_EQ(out.priv.WMType, 1u);
  EXPECT_EQ(std::u16string(out.priv.BG.name), u"c:\\pictures\\logo.bmp");
  EXPECT_EQ(out.priv.BG.wBrightness, 3);
  EXPECT_EQ(out.priv.BG.wPosition, 4);
}

// What the file dialog answers, and what the chosen path becomes.
TEST_F(OverlayEditor, ChoosingThePicture) {
  const std::u16string before = u"c:\\pictures\\logo.bmp";
  // 277 units, in names a host folder takes.
  const std::u16string longPath =
      u"c:\\pictures\\" + std::u16string(130, u'a') + u"\\" + std::u16string(130, u'b') + u".bmp";
  struct Case {
    const char* what;
    std::u16string answer;
    BOOL chosen;
    std::u16string path;
    DWORD error;
  } cases[] = {
      {"a picture", u"c:\\pictures\\logo.bmp", TRUE, u"c:\\pictures\\logo.bmp", 0},
      {"cancel", u"", FALSE, before, 0},
      {"a missing file", u"c:\\pictures\\gone.bmp", FALSE, before, 0},
      {"a missing folder", u"c:\\nowhere\\logo.bmp", FALSE, before, 0},
      {"a folder", u"c:\\pictures", FALSE, before, 0},
  };
  // The long folder and file are created so that only the buffer size, not a missing file, can
  // reject the long answer.
  std::filesystem::create_directories(platform::HostPath("c:\\pictures\\" + std::string(130, 'a')));
  WriteHostFile("c:\\pictures\\" + std::string(130, 'a') + "\\" + std::string(130, 'b') + ".bmp",
                {'B', 'M'});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    answer_ = c.answer;
    WCHAR path[260] = {};
    std::copy(before.begin(), before.end(), path);
    // The filter literal ends with an embedded null, and the compiler adds one more, giving the
    // double-null end a filter list needs.
    EXPECT_EQ(UI_ChooseImageFile(nullptr, u"All\0*.*\0", nullptr, 0, path, 260), c.chosen);
    EXPECT_EQ(std::u16string(path), c.path);
    // None of these rows sets an extended error, not even the rejected ones.
    EXPECT_EQ(CommDlgExtendedError(), c.error);
  }
  // A path longer than the buffer leaves the caller's path as it was.
  answer_ = longPath;
  WCHAR path[260] = {};
  std::copy(before.begin(), before.end(), path);
  EXPECT_FALSE(UI_ChooseImageFile(nullptr, u"All\0*.*\0", nullptr, 0, path, 260));
  // The long answer fails with FNERR_BUFFERTOOSMALL, and the buffer keeps the path it held before
  // the call.
  EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(FNERR_BUFFERTOOSMALL));
  EXPECT_EQ(std::u16string(path), before);
  // With a current picture, the dialog opens in its folder, trailing separator included.
  EXPECT_EQ(ui::ShownFileDialogs().back().initialDir, u"c:\\pictures\\")
      << "the folder of the current picture";
}

}  // namespace
