// The common property sheet: asks the caller's sheet function for its pages, shows them in a
// frame with OK, Cancel and Apply, and reports the sheet's result.
//
// The frame is a model window (platform/dialogs.h) driven by its modal loop. A page's dialog is
// made the first time the page is shown. Leaving a page asks it first (PSN_KILLACTIVE; a
// non-zero DWLP_MSGRESULT keeps it); OK and Apply send PSN_APPLY (lParam 1 and 0) and Cancel
// PSN_RESET to every page made so far. Each page's callback hears PSPCB_CREATE when the page is
// added and PSPCB_RELEASE when the sheet closes.
#include <memory>
#include <string>
#include <vector>

#include "platform/dialogs.h"
#include "win/base.h"
#include "win/compstui.h"
#include "win/windlg.h"

// Gives the sheet's entry point C linkage and default visibility, so that it is exported from the
// shared object under its plain name.
#define CPSUI_API extern "C" __attribute__((visibility("default")))

namespace {

namespace ui = platform::user;

// One added page: the caller's description is copied in, and the page's dialog is made only when
// Select first shows it.
struct Page {
  // Its address is handed to the page callback and to the dialog; pages are held by unique_ptr, so
  // this address stays the same as the pages vector grows.
  PROPSHEETPAGEW description{};
  // Stays null until the page is first shown; NotifyMadePages skips pages whose window is still
  // null.
  HWND window = nullptr;
};

// Lives on CommonPropertySheetUIW's stack for one call; its address is the hComPropSheet handle
// given to the caller's function, which SheetCallback casts back.
struct Sheet {
  PFNPROPSHEETUI function = nullptr;
  PROPSHEETUI_INFO info{};
  std::vector<std::unique_ptr<Page>> pages;
  HWND frame = nullptr;
  // Index of the shown page, or -1 before any page has been selected.
  int current = -1;
  // The modal loop's stop flag: set by OK, by Cancel, or at once when no first page can be shown.
  bool ended = false;
  // Set only by OK; it chooses CPSUI_OK over CPSUI_CANCEL and the lParam (1 or 0) of the destroy
  // call.
  bool ok = false;
  // False when the header asks for no Apply button; then no button is added, PSM_CHANGED enables
  // nothing and PSBTN_APPLYNOW is refused.
  bool applyButton = true;
};

LONG_PTR SheetCallback(HANDLE handle, UINT function, LPARAM param1, LPARAM param2);

// Sends a page notification; answers the page's DWLP_MSGRESULT.
LONG_PTR NotifyPage(const Sheet& sheet, const Page& page, UINT code, LPARAM lParam) {
  PSHNOTIFY notify{};
  notify.hdr.hwndFrom = sheet.frame;
  notify.hdr.idFrom = 0;
  notify.hdr.code = code;
  notify.lParam = lParam;
  // Cleared first, so that a page that ignores the notification reads as 0 (accepting) rather than
  // leaving an older answer in place.
  SetWindowLongPtrW(page.window, DWLP_MSGRESULT, 0);
  SendMessageW(page.window, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&notify));
  return GetWindowLongPtrW(page.window, DWLP_MSGRESULT);
}

void NotifyMadePages(const Sheet& sheet, UINT code, LPARAM lParam) {
  for (const auto& page : sheet.pages)
    if (page->window) NotifyPage(sheet, *page, code, lParam);
}

// True when the shown page lets itself be left.
bool LeaveCurrent(Sheet& sheet) {
  // Nothing is shown yet, as at the first Select, so there is nothing to refuse.
  if (sheet.current < 0) return true;
  const Page& page = *sheet.pages[static_cast<std::size_t>(sheet.current)];
  return NotifyPage(sheet, page, PSN_KILLACTIVE, 0) == 0;
}

bool Select(Sheet& sheet, int index) {
  if (index < 0 || index >= static_cast<int>(sheet.pages.size())) return false;
  // Selecting the page already shown succeeds without sending any notification.
  if (index == sheet.current) return true;
  if (!LeaveCurrent(sheet)) return false;
  if (sheet.current >= 0)
    ui::ShowModelWindow(sheet.pages[static_cast<std::size_t>(sheet.current)]->window, false);
  Page& page = *sheet.pages[static_cast<std::size_t>(index)];
  if (!page.window) {
    const PROPSHEETPAGEW& d = page.description;
    // The template is taken as an integer resource id carried in the pointer's value.
    const int id = static_cast<int>(reinterpret_cast<ULONG_PTR>(d.pszTemplate));
    page.window = ui::CreateChildDialog(d.hInstance, id, sheet.frame, d.pfnDlgProc,
                                        reinterpret_cast<LPARAM>(&page.description));
    if (!page.window) return false;
  }
  // The index changes only after the page has a window; the page is then shown and told
  // PSN_SETACTIVE.
  sheet.current = index;
  ui::ShowModelWindow(page.window, true);
  NotifyPage(sheet, page, PSN_SETACTIVE, 0);
  return true;
}

void EnableApply(const Sheet& sheet, bool enable) {
  if (HWND apply = GetDlgItem(sheet.frame, IDC_APPLY_NOW)) EnableWindow(apply, enable);
}

// Answers TRUE when the button acted; OK and Cancel set ended, which stops the modal loop.
bool Press(Sheet& sheet, int button) {
  switch (button) {
    case PSBTN_OK:
      // The shown page can refuse OK through PSN_KILLACTIVE, and the sheet then stays open.
      if (!LeaveCurrent(sheet)) return false;
      NotifyMadePages(sheet, PSN_APPLY, 1);
      sheet.ok = true;
      sheet.ended = true;
      return true;
    case PSBTN_APPLYNOW:
      // Apply counts only while its button is enabled, that is after a PSM_CHANGED since the last
      // Apply.
      if (!sheet.applyButton || !IsWindowEnabled(GetDlgItem(sheet.frame, IDC_APPLY_NOW)))
        return false;
      if (!LeaveCurrent(sheet)) return false;
      NotifyMadePages(sheet, PSN_APPLY, 0);
      // Stays disabled until a page sends PSM_CHANGED again.
      EnableApply(sheet, false);
      return true;
    case PSBTN_CANCEL:
      // Cancel asks no page first: it cannot be refused.
      NotifyMadePages(sheet, PSN_RESET, 0);
      sheet.ended = true;
      return true;
    default:
      return false;
  }
}

LRESULT FrameProcedure(Sheet& sheet, HWND /*frame*/, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case PSM_CHANGED:
      EnableApply(sheet, sheet.applyButton);
      return 0;
    case PSM_SETCURSEL:
      // A bool result, so the message answers 1 on success and 0 on failure.
      return Select(sheet, static_cast<int>(wParam));
    case PSM_PRESSBUTTON:
      return Press(sheet, static_cast<int>(wParam));
    case PSM_GETCURRENTPAGEHWND:
      return sheet.current < 0 ? 0
                               : reinterpret_cast<LRESULT>(
                                     sheet.pages[static_cast<std::size_t>(sheet.current)]->window);
    case PSM_INDEXTOHWND:
      return wParam < sheet.pages.size() ? reinterpret_cast<LRESULT>(sheet.pages[wParam]->window)
                                         : 0;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) return Press(sheet, PSBTN_OK);
      if (LOWORD(wParam) == IDCANCEL) return Press(sheet, PSBTN_CANCEL);
      if (LOWORD(wParam) == IDC_APPLY_NOW) return Press(sheet, PSBTN_APPLYNOW);
      return 0;
    // Closing the frame is taken as Cancel.
    case WM_CLOSE:
      return Press(sheet, PSBTN_CANCEL);
    default:
      (void)lParam;
      return 0;
  }
}

// The sheet's service function as the caller's sheet function sees it: adding a page answers the
// new page count (1 for the first), or 0 when the page is rejected.
LONG_PTR SheetCallback(HANDLE handle, UINT function, LPARAM param1, LPARAM param2) {
  auto* sheet = static_cast<Sheet*>(handle);
  if (!sheet) return 0;
  switch (function) {
    case CPSFUNC_ADD_PROPSHEETPAGEW: {
      const auto* given = reinterpret_cast<const PROPSHEETPAGEW*>(param1);
      if (!given) return 0;
      auto page = std::make_unique<Page>();
      page->description = *given;
      // A PSPCB_CREATE answer of zero rejects the page: it is not added and so hears no
      // PSPCB_RELEASE later.
      if ((page->description.dwFlags & PSP_USECALLBACK) && page->description.pfnCallback &&
          !page->description.pfnCallback(nullptr, PSPCB_CREATE, &page->description))
        return 0;
      sheet->pages.push_back(std::move(page));
      return static_cast<LONG_PTR>(sheet->pages.size());
    }
    case CPSFUNC_SET_RESULT: {
      SETRESULT_INFO result{};
      result.cbSize = sizeof result;
      result.hSetResult = reinterpret_cast<HANDLE>(param1);
      result.Result = param2;
      sheet->info.Reason = PROPSHEETUI_REASON_SET_RESULT;
      // The caller's function hears the result with Reason set to PROPSHEETUI_REASON_SET_RESULT;
      // each later call sets Reason again itself.
      sheet->function(&sheet->info, reinterpret_cast<LPARAM>(&result));
      return 1;
    }
    default:
      return 0;
  }
}

}  // namespace

CPSUI_API LONG CommonPropertySheetUIW(HWND owner, PFNPROPSHEETUI function, LPARAM param,
                                      LONG_PTR* result) {
  if (!function) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  Sheet sheet;
  sheet.function = function;
  sheet.info.cbSize = sizeof sheet.info;
  sheet.info.Version = 0x0100;
  sheet.info.hComPropSheet = &sheet;
  sheet.info.pfnComPropSheet = SheetCallback;
  sheet.info.lParamInit = param;
  sheet.info.Reason = PROPSHEETUI_REASON_INIT;
  // The caller adds its pages through SheetCallback; a result of zero or less ends the call with
  // -1 before any window exists.
  if (function(&sheet.info, 0) <= 0) return -1;

  PROPSHEETUI_INFO_HEADER header{};
  header.cbSize = sizeof header;
  header.hWndParent = owner;
  sheet.info.Reason = PROPSHEETUI_REASON_GET_INFO_HEADER;
  function(&sheet.info, reinterpret_cast<LPARAM>(&header));
  sheet.applyButton = !(header.Flags & PSUIHDRF_NOAPPLYNOW);
  std::u16string title = header.pTitle ? header.pTitle : u"";
  // For example a title "Printer" becomes "Printer Properties".
  if (header.Flags & PSUIHDRF_PROPTITLE) title += u" Properties";

  // The procedure captures sheet by reference; this holds because the frame is destroyed before
  // sheet leaves scope.
  sheet.frame = ui::CreateModelWindow(title, owner, [&sheet](HWND w, UINT m, WPARAM wp, LPARAM lp) {
    return FrameProcedure(sheet, w, m, wp, lp);
  });
  ui::AddButton(sheet.frame, IDOK, u"OK", true);
  ui::AddButton(sheet.frame, IDCANCEL, u"Cancel", true);
  if (sheet.applyButton) ui::AddButton(sheet.frame, IDC_APPLY_NOW, u"Apply", false);
  std::vector<std::u16string> titles;
  for (const auto& page : sheet.pages) {
    const PROPSHEETPAGEW& d = page->description;
    const auto* t = ui::FindDialogTemplate(
        d.hInstance, static_cast<int>(reinterpret_cast<ULONG_PTR>(d.pszTemplate)));
    // A tab's title is its dialog template's caption, or empty when no template is found; tabs are
    // set once, for the pages present at this point.
    titles.push_back(t && t->caption ? t->caption : u"");
  }
  ui::SetTabs(sheet.frame, titles);
  ui::ShowModelWindow(sheet.frame, true);

  // With no pages, or a first page that cannot be shown, the loop is given a flag that is already
  // set.
  if (sheet.pages.empty() || !Select(sheet, 0)) sheet.ended = true;
  ui::RunModalLoop(sheet.frame, sheet.ended, [&sheet] { Press(sheet, PSBTN_CANCEL); });

  // Page windows go before the PSPCB_RELEASE callbacks run and before the frame that holds them is
  // destroyed.
  for (auto& page : sheet.pages) {
    if (page->window) DestroyWindow(page->window);
    page->window = nullptr;
  }
  for (auto& page : sheet.pages)
    if ((page->description.dwFlags & PSP_USECALLBACK) && page->description.pfnCallback)
      page->description.pfnCallback(nullptr, PSPCB_RELEASE, &page->description);
  DestroyWindow(sheet.frame);

  sheet.info.Reason = PROPSHEETUI_REASON_DESTROY;
  // The destroy call carries 1 after OK and 0 otherwise; the caller's answer is then read back
  // from info.Result.
  function(&sheet.info, sheet.ok ? 1 : 0);
  if (result) *result = static_cast<LONG_PTR>(sheet.info.Result);
  return sheet.ok ? CPSUI_OK : CPSUI_CANCEL;
}
