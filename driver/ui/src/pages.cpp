// The document pages (Basic, Paper, Layout, Effects) and the device page: set-up from the
// working record, the commands that write it, and the notifications of the sheet.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "drvcommon/debug.h"
#include "drvcommon/tables.h"
#include "ui/context.h"
#include "ui/controls.h"
#include "ui/dlgops.h"
#include "ui/editors.h"
#include "ui/marklist.h"
#include "ui/preview.h"
#include "win/shellapi.h"

namespace {

// Drawn unchanged as the product label of the device page by Device_DrawItem.
constexpr const char16_t* kProductText = u"Kestrane Printer Driver";
// Appended to the loaded version prefix text to form the version label, so the version shown comes
// from this constant and not from a resource.
constexpr const char16_t* kVersionText = u"1, 2, 0, 11";
// Resource id of the notice text that the device page loads into a 128-character buffer and draws.
constexpr UINT kNoticeTextId = 2602;

// Reads back the context that KeepContext stored. It gives null before WM_INITDIALOG or when the
// stored pointer fails UI_IsValidContext, and every handler below skips its work on null.
UiContext* PageContext(HWND dialog) {
  auto* context = reinterpret_cast<UiContext*>(GetWindowLongPtrW(dialog, DWLP_USER));
  return UI_IsValidContext(context) ? context : nullptr;
}

// WM_INITDIALOG: keeps the context of the page description in the dialog's user data.
UiContext* KeepContext(HWND dialog, LPARAM lParam) {
  auto* page = reinterpret_cast<PROPSHEETPAGEW*>(lParam);
  auto* context = page ? reinterpret_cast<UiContext*>(page->lParam) : nullptr;
  // When the page carries no valid context, the user data is left unset and the page's setup is
  // not run, so PageContext returns null for every later message.
  if (!UI_IsValidContext(context)) return nullptr;
  SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(context));
  return context;
}

void Changed(HWND dialog) {
  // PSM_CHANGED tells the sheet that this page has unsaved changes, so the sheet enables Apply.
  // DocumentPage sends it only after a command handler returns true.
  SendMessageW(GetParent(dialog), PSM_CHANGED, reinterpret_cast<WPARAM>(dialog), 0);
}

// The notification handler every page shares; `leave` answers PSN_KILLACTIVE (non-zero keeps
// the page shown).
template <typename Leave>
INT_PTR OnNotify(HWND dialog, UiContext* context, LPARAM lParam, Leave leave) {
  const auto* notify = reinterpret_cast<const PSHNOTIFY*>(lParam);
  if (!notify) return FALSE;
  switch (notify->hdr.code) {
    // Activation and help are accepted with nothing else done.
    case PSN_SETACTIVE:
    case PSN_HELP:
      return TRUE;
    case PSN_APPLY:
    // Both go to UI_OnApplyNotify, which records in ApplyState whether the settings are to be
    // saved.
    case PSN_RESET:
      UI_OnApplyNotify(context, notify);
      return TRUE;
    case PSN_KILLACTIVE: {
      // With no context the page is always let go. The answer is also stored in DWLP_MSGRESULT
      // because the sheet reads a dialog procedure's notification answer from there, not from the
      // return value.
      const LONG_PTR keep = context ? leave(context) : 0;
      SetWindowLongPtrW(dialog, DWLP_MSGRESULT, keep);
      return keep;
    }
    default:
      return FALSE;
  }
}

// Messages every page answers the same way; -1 when the page handles the message itself.
INT_PTR CommonMessage(UINT message) {
  // WM_HELP and WM_CONTEXTMENU are marked handled with nothing shown. Any other message gives -1,
  // so the caller goes on to its own switch.
  switch (message) {
    case WM_HELP:
    case WM_CONTEXTMENU:
      return TRUE;
    default:
      return -1;
  }
}

// ---- Basic --------------------------------------------------------------------

void Basic_GetDlgSettings(HWND dialog, UiContext* context) {
  PrinterDevMode& r = context->working;
  // Any orientation other than portrait checks Landscape, so an unknown value shows as landscape.
  UI_SetCheck(dialog, r.dm.dmOrientation != DMORIENT_PORTRAIT ? kBasicLandscape : kBasicPortrait,
              1);
  // Logs the private orientation, while the check above follows the public one.
  Dbg_Printf(1, "Basic_GetDlgSettings::lpDM->pdm.Orientation == %d", r.priv.Orientation);
  // Two characters and the range 1 to 99 keep the copies box within what dmCopies is given here.
  SendDlgItemMessageW(dialog, kBasicCopies, EM_LIMITTEXT, 2, 0);
  SendDlgItemMessageW(dialog, kBasicCopiesUpDown, UDM_SETRANGE32, 1, 99);
  // The larger of the private and public counts wins and is written back: private 3 and public 1
  // give 3. The clamp below changes only what the spin control shows.
  r.dm.dmCopies = std::max<SHORT>(r.priv.Copies, r.dm.dmCopies);
  SendDlgItemMessageW(dialog, kBasicCopiesUpDown, UDM_SETPOS32, 0,
                      std::clamp<int>(r.dm.dmCopies, 1, 99));
  // The private collate flag overrides the public one whenever they differ.
  if (r.priv.Collate != r.dm.dmCollate) r.dm.dmCollate = r.priv.Collate;
  UI_SetCheck(dialog, kBasicCollate, r.dm.dmCollate);
  Dbg_Printf(1, "Basic_GetDlgSettings::lpDM->pdm.Collate == %d", r.priv.Collate);
  UI_SetCheck(dialog, kBasicReverseOrder, r.priv.ReverseOrder);
  UI_SetCheck(dialog, kBasicManualDuplex, r.priv.DuplexMode == DUPLEX_MODE_MANUAL);
  // Normal quality is always checked; no other quality is read or written on this page.
  UI_SetCheck(dialog, kBasicNormalQuality, 1);
  SendDlgItemMessageW(dialog, kBasicDensity, EM_LIMITTEXT, 1, 0);
  SendDlgItemMessageW(dialog, kBasicDensityUpDown, UDM_SETRANGE32, 1, 7);
  // A stored density of 0 shows as 1 and 9 shows as 7. The record keeps its value until the user
  // edits the box.
  SendDlgItemMessageW(dialog, kBasicDensityUpDown, UDM_SETPOS32, 0,
                      std::clamp<LONG>(r.priv.Density, 1, 7));
  UI_SetCheck(dialog, kBasicTonerSave, r.priv.TonerSave);
  UI_SetCheck(dialog, kBasicNegative, r.priv.Negative);
}

LONG_PTR Basic_CheckSettings(HWND dialog, UiContext* context) {
  // A non-zero result keeps the Basic page shown when the user tries to leave it.
  const int conflict = UI_CheckQualityPaper(6, &context->working, dialog);
  // The vertical resolution is made equal to the print quality on every leave, whatever the check
  // found.
  context->working.dm.dmYResolution = context->working.dm.dmPrintQuality;
  return conflict;
}

bool Basic_OnCommand(HWND dialog, UiContext* context, int id, int code) {
  PrinterDevMode& r = context->working;
  switch (id) {
    case kBasicPortrait:
    case kBasicLandscape:
      // Portrait stores 1 and Landscape stores 2, in both records, and the preview is redrawn for
      // the new shape.
      r.dm.dmOrientation = r.priv.Orientation = static_cast<SHORT>(id == kBasicPortrait ? 1 : 2);
      Dbg_Printf(1, "Basic_DlgProc::Orientation %d", r.priv.Orientation);
      UI_InvalidateDlgItem(dialog, kSheetPreview);
      return true;
    case kBasicCopies:
    case kBasicDensity: {
      // Only typing and losing focus read the number. Other edit notifications return false, so no
      // change is reported.
      if (code != EN_KILLFOCUS && code != EN_CHANGE) return false;
      const bool copies = id == kBasicCopies;
      // Copies accept 1 to 99 and density 1 to 7. While typing, only the high end is clamped; on
      // focus loss the whole range applies.
      const int value = UI_GetDlgItemIntRange(dialog, id, 1, copies ? 99 : 7,
                                              code == EN_CHANGE ? RANGE_CLAMP_HIGH : RANGE_ALL);
      // A value of zero or less counts as no usable number: the record stays as it was and nothing
      // is marked changed.
      if (value <= 0) return false;
      if (copies)
        r.dm.dmCopies = r.priv.Copies = static_cast<SHORT>(value);
      else
        r.priv.Density = value;
      return true;
    }
    case kBasicCollate:
      // Both records get the collate state and the collate picture is redrawn; the reverse-order
      // case below redraws the same picture.
      r.dm.dmCollate = r.priv.Collate = static_cast<SHORT>(UI_GetCheck(dialog, kBasicCollate));
      Dbg_Printf(1, "Basic_DlgProc::dmCollate %d", r.dm.dmCollate);
      UI_InvalidateDlgItem(dialog, kBasicCollatePicture);
      return true;
    case kBasicReverseOrder:
      r.priv.ReverseOrder = UI_GetCheck(dialog, kBasicReverseOrder);
      UI_InvalidateDlgItem(dialog, kBasicCollatePicture);
      return true;
    case kBasicManualDuplex:
      // Manual duplex toggles only between manual and simplex, so any other stored duplex mode is
      // replaced once the box is clicked.
      r.priv.DuplexMode = static_cast<SHORT>(
          UI_GetCheck(dialog, kBasicManualDuplex) ? DUPLEX_MODE_MANUAL : DUPLEX_MODE_SIMPLEX);
      return true;
    case kBasicNegative:
      r.priv.Negative = UI_GetCheck(dialog, kBasicNegative);
      UI_InvalidateDlgItem(dialog, kSheetPreview);
      return true;
    case kBasicTonerSave:
      r.priv.TonerSave = UI_GetCheck(dialog, kBasicTonerSave);
      return true;
    default:
      return false;
  }
}

// ---- Paper --------------------------------------------------------------------

std::vector<UiChoice> PaperChoices() {
  std::vector<UiChoice> rows;
  // The scan stops at the first row with code 0 or a clear enable bit, so rows after such a row
  // are never offered. Combo positions are indices into this list, so the fill and Paper_OnCommand
  // must build it from the same table.
  for (int i = 0; PaperFormatTable[i].code != 0 && (PaperFormatTable[i].enabled & 1); ++i)
    rows.push_back({PaperFormatTable[i].code, static_cast<UINT>(PaperFormatTable[i].nameId)});
  return rows;
}

std::vector<UiChoice> MediaChoices() {
  std::vector<UiChoice> rows;
  // Same stop rule as PaperChoices, applied to the media table.
  for (int i = 0; MediaTypeTable[i].id != 0 && (MediaTypeTable[i].enabled & 1); ++i)
    rows.push_back({MediaTypeTable[i].id, static_cast<UINT>(MediaTypeTable[i].nameId)});
  return rows;
}

void Paper_GetDlgSettings(HWND dialog, UiContext* context) {
  const auto papers = PaperChoices();
  const auto media = MediaChoices();
  // The current value is passed along with the list so the matching row can be selected.
  UI_FillCombo(dialog, kPaperSize, papers.data(), static_cast<int>(papers.size()),
               context->working.dm.dmPaperSize);
  UI_FillCombo(dialog, kPaperMediaType, media.data(), static_cast<int>(media.size()),
               static_cast<LONG>(context->working.dm.dmMediaType));
}

bool Paper_OnCommand(HWND dialog, UiContext* context, int id, int code) {
  if (code != CBN_SELCHANGE) return false;
  if (id == kPaperSize) {
    const auto papers = PaperChoices();
    // The selection is bounded by the last row index. A negative row means nothing usable is
    // selected, and no change is reported.
    const int row = UI_GetComboSel(dialog, kPaperSize, static_cast<int>(papers.size()) - 1);
    if (row < 0) return false;
    context->working.dm.dmPaperSize =
        static_cast<SHORT>(papers[static_cast<std::size_t>(row)].value);
    // Leaving a custom size clears its length and width, so the dimensions of a user-defined form
    // do not stay with a standard one.
    if (context->working.dm.dmPaperSize != DMPAPER_USER) {
      context->working.dm.dmPaperLength = 0;
      context->working.dm.dmPaperWidth = 0;
    }
    UI_InvalidateDlgItem(dialog, kSheetPreview);
    return true;
  }
  if (id == kPaperMediaType) {
    const auto media = MediaChoices();
    const int row = UI_GetComboSel(dialog, kPaperMediaType, static_cast<int>(media.size()) - 1);
    if (row < 0) return false;
    context->working.dm.dmMediaType =
        static_cast<DWORD>(media[static_cast<std::size_t>(row)].value);
    return true;
  }
  return false;
}

// ---- Layout -------------------------------------------------------------------

constexpr UiChoice kPagesPerSheet[] = {{1, 2170}, {2, 2171}, {4, 2172}, {9, 2173}};
// Each row pairs a stored value with a text resource id. The row counts are written out as 3 and 4
// in Layout_GetDlgSettings and Layout_OnCommand, and they must match these arrays.
constexpr UiChoice kBorders[] = {{0, 2180}, {1, 2181}, {2, 2182}};
constexpr UiChoice kPageOrders[] = {{1, 2190}, {2, 2191}, {3, 2192}, {4, 2193}};

void Layout_UpdateItemsEnabled(HWND dialog, UiContext* context) {
  Dbg_Printf(1, "Layout_UpdateItemsEnabled in 20080219_0956");
  const bool single = context->working.priv.NUp == 1;
  UI_EnableDlgItem(dialog, kLayoutPageOrder, !single);
  UI_EnableDlgItem(dialog, kLayoutBorder, !single);
  // With more than one page per sheet, the scale is forced to 100 in the record, the bar and the
  // box, and both scale controls are disabled: choosing 2 pages turns a scale of 150 into 100.
  if (!single) {
    context->working.priv.ImageScale = 100;
    SendDlgItemMessageW(dialog, kLayoutScaleBar, SBM_SETPOS, 100, TRUE);
    SetDlgItemInt(dialog, kLayoutScale, 100, FALSE);
  }
  UI_EnableDlgItem(dialog, kLayoutScaleBar, single);
  UI_EnableDlgItem(dialog, kLayoutScale, single);
}

void Layout_GetDlgSettings(HWND dialog, UiContext* context) {
  PrivateDevMode& p = context->working.priv;
  UI_FillCombo(dialog, kLayoutPagesPerSheet, kPagesPerSheet, 4, p.NUp);
  UI_FillCombo(dialog, kLayoutPageOrder, kPageOrders, 4, p.NUpOrder);
  UI_FillCombo(dialog, kLayoutBorder, kBorders, 3, p.Border);
  SHORT scale = p.ImageScale;
  // A scale outside 25 to 400, or any quality and paper conflict found without a dialog, is reset
  // to 100: 500 becomes 100, while 25 stays.
  if (scale < 25 || scale > 400 || UI_CheckQualityPaper(6, &context->working, nullptr)) scale = 100;
  if (p.ImageScale != scale) p.ImageScale = scale;
  // Three characters are enough for the largest accepted scale, 400.
  SendDlgItemMessageW(dialog, kLayoutScale, EM_LIMITTEXT, 3, 0);
  SendDlgItemMessageW(dialog, kLayoutScaleBar, SBM_SETRANGE, 25, 400);
  SendDlgItemMessageW(dialog, kLayoutScaleBar, SBM_SETPOS, static_cast<WPARAM>(scale), TRUE);
  SetDlgItemInt(dialog, kLayoutScale, static_cast<UINT>(scale), FALSE);
  // Runs last so that a multi-page setting overrides the scale just shown.
  Layout_UpdateItemsEnabled(dialog, context);
}

bool Layout_OnCommand(HWND dialog, UiContext* context, int id, int code) {
  PrivateDevMode& p = context->working.priv;
  switch (id) {
    case kLayoutPagesPerSheet:
    case kLayoutBorder:
    case kLayoutPageOrder: {
      if (code != CBN_SELCHANGE) return false;
      const UiChoice* table = id == kLayoutPagesPerSheet ? kPagesPerSheet
                              : id == kLayoutBorder      ? kBorders
                                                         : kPageOrders;
      // Border has three rows and the other two combos have four, matching the arrays.
      const int count = id == kLayoutBorder ? 3 : 4;
      const int row = UI_GetComboSel(dialog, id, count - 1);
      if (row < 0) return false;
      (id == kLayoutPagesPerSheet ? p.NUp
       : id == kLayoutBorder      ? p.Border
                                  : p.NUpOrder) = table[row].value;
      // Pages per sheet and page order refresh the enable states; border changes never affect
      // them.
      if (id != kLayoutBorder) Layout_UpdateItemsEnabled(dialog, context);
      break;
    }
    case kLayoutScale: {
      if (code != EN_KILLFOCUS && code != EN_CHANGE) return false;
      const int value = UI_GetDlgItemIntRange(dialog, kLayoutScale, 25, 400,
                                              code == EN_CHANGE ? RANGE_CLAMP_HIGH : RANGE_ALL);
      // A value below 25 is rejected without touching the record. An accepted value also moves the
      // scroll bar, so bar and box agree.
      if (value < 25) return false;
      p.ImageScale = static_cast<SHORT>(value);
      SendDlgItemMessageW(dialog, kLayoutScaleBar, SBM_SETPOS, static_cast<WPARAM>(value), TRUE);
      break;
    }
    default:
      return false;
  }
  // Every accepted Layout change redraws the sheet preview.
  UI_InvalidateDlgItem(dialog, kSheetPreview);
  return true;
}

// ---- Effects ------------------------------------------------------------------

// Selects the entry at `position`, else the one before it, else the first.
void SelectNearestEntry(HWND dialog, int id, UINT setMessage, UINT countMessage, int position) {
  const int count = static_cast<int>(SendDlgItemMessageW(dialog, id, countMessage, 0, 0));
  if (count <= 0) return;
  // Clamping picks the nearest valid entry: with 3 entries, a stored position of 5 selects entry 2
  // and -1 selects entry 0. An empty list is left without a selection.
  SendDlgItemMessageW(dialog, id, setMessage,
                      static_cast<WPARAM>(std::clamp(position, 0, count - 1)), 0);
}

// Each added entry carries its slot index as item data, so later lookups use the slot and not the
// entry's position.
void FillMarkList(HWND dialog, int id, const WaterMarkBlock* list, int slots, bool listBox) {
  const UINT reset = listBox ? LB_RESETCONTENT : CB_RESETCONTENT;
  const UINT add = listBox ? LB_ADDSTRING : CB_ADDSTRING;
  const UINT data = listBox ? LB_SETITEMDATA : CB_SETITEMDATA;
  SendDlgItemMessageW(dialog, id, reset, 0, 0);
  // Listing stops at the first unused slot, so slots after a gap are not shown.
  for (int slot = 0; slot < slots && list[slot].InUse; ++slot) {
    const LRESULT at =
        SendDlgItemMessageW(dialog, id, add, 0, reinterpret_cast<LPARAM>(list[slot].Name));
    SendDlgItemMessageW(dialog, id, data, static_cast<WPARAM>(at), slot);
  }
}

bool ListFull(const WaterMarkBlock* list, int slots) {
  // True only when every slot is in use, in which case the New button is disabled.
  return std::all_of(list, list + slots, [](const WaterMarkBlock& b) { return b.InUse != 0; });
}

int SelectedSlot(HWND dialog, int id, bool listBox) {
  const LRESULT at = SendDlgItemMessageW(dialog, id, listBox ? LB_GETCURSEL : CB_GETCURSEL, 0, 0);
  // No selection gives slot 0, the same as when the first entry is picked.
  if (at < 0) return 0;
  const LRESULT slot = SendDlgItemMessageW(dialog, id, listBox ? LB_GETITEMDATA : CB_GETITEMDATA,
                                           static_cast<WPARAM>(at), 0);
  return slot < 0 ? 0 : static_cast<int>(slot);
}

void Effects_UpdateItemsEnabled(HWND dialog, UiContext* context) {
  // WMType 0 means text marks: the text controls are enabled and the overlay ones disabled. Any
  // other value does the reverse.
  const bool text = context->working.priv.WMType == 0;
  const LRESULT textAt = SendDlgItemMessageW(dialog, kEffectsTextList, LB_GETCURSEL, 0, 0);
  const LRESULT overlayAt = SendDlgItemMessageW(dialog, kEffectsOverlayList, CB_GETCURSEL, 0, 0);
  UI_EnableDlgItem(dialog, kEffectsTextList, text);
  UI_EnableDlgItem(dialog, kEffectsTextNew, text && !ListFull(TextMarkList, kTextMarkSlots));
  // Edit and Remove need a selection past position 0; the entry at position 0 can only be chosen,
  // not changed.
  UI_EnableDlgItem(dialog, kEffectsTextEdit, text && textAt > 0);
  UI_EnableDlgItem(dialog, kEffectsTextRemove, text && textAt > 0);
  UI_EnableDlgItem(dialog, kEffectsOverlayList, !text);
  UI_EnableDlgItem(dialog, kEffectsOverlayNew, !text && !ListFull(OverlayList, kOverlaySlots));
  UI_EnableDlgItem(dialog, kEffectsOverlayEdit, !text && overlayAt > 0);
  UI_EnableDlgItem(dialog, kEffectsOverlayRemove, !text && overlayAt > 0);
}

void Effects_GetDlgSettings(HWND dialog, UiContext* context) {
  const PrivateDevMode& p = context->working.priv;
  // applySel 2 checks First page only.
  UI_SetCheck(dialog, kEffectsFirstPageOnly, p.applySel == 2);
  UI_SetCheck(dialog, p.WMType != 0 ? kEffectsUsePicture : kEffectsUseText, 1);
  FillMarkList(dialog, kEffectsTextList, TextMarkList, kTextMarkSlots, true);
  // The selection kept from the last visit is restored, clamped to the entries now listed.
  SelectNearestEntry(dialog, kEffectsTextList, LB_SETCURSEL, LB_GETCOUNT, SelectedTextMark);
  FillMarkList(dialog, kEffectsOverlayList, OverlayList, kOverlaySlots, false);
  SelectNearestEntry(dialog, kEffectsOverlayList, CB_SETCURSEL, CB_GETCOUNT, SelectedOverlay);
  Effects_UpdateItemsEnabled(dialog, context);
}

// Gives the slot numbers of positions 1 onward in their list order; position 0 is left out.
std::vector<int> SlotsInListOrder(HWND dialog, int id, bool listBox) {
  std::vector<int> slots;
  const int count =
      static_cast<int>(SendDlgItemMessageW(dialog, id, listBox ? LB_GETCOUNT : CB_GETCOUNT, 0, 0));
  for (int i = 1; i < count; ++i)
    slots.push_back(static_cast<int>(SendDlgItemMessageW(
        dialog, id, listBox ? LB_GETITEMDATA : CB_GETITEMDATA, static_cast<WPARAM>(i), 0)));
  return slots;
}

LONG_PTR Effects_Leave(HWND dialog, UiContext* context) {
  // Both lists are written back in on-screen order each time the page is left.
  Effects_WriteMarkList(MARK_KIND_TEXT, SlotsInListOrder(dialog, kEffectsTextList, true));
  Effects_WriteMarkList(MARK_KIND_OVERLAY, SlotsInListOrder(dialog, kEffectsOverlayList, false));
  PrivateDevMode& p = context->working.priv;
  const int text = SelectedSlot(dialog, kEffectsTextList, true);
  // Slot 0, or a slot outside the list, clears the mark's name and text, so no text mark is
  // applied.
  if (text > 0 && text < kTextMarkSlots) {
    p.WaterMark = TextMarkList[text];
  } else {
    p.WaterMark.Name[0] = 0;
    p.WaterMark.Text[0] = 0;
  }
  const int overlay = SelectedSlot(dialog, kEffectsOverlayList, false);
  if (overlay > 0 && overlay < kOverlaySlots) {
    const WaterMarkBlock& slot = OverlayList[overlay];
    // The overlay's Text, not its Name, becomes the background name. The element at 259 is set to
    // 0 so the name always ends.
    std::memcpy(p.BG.name, slot.Text, sizeof p.BG.name);
    p.BG.name[259] = 0;
#ifndef MFP_SHORT_DEVMODE
    // Builds with MFP_SHORT_DEVMODE copy only the name; brightness, resize and position stay as
    // they were.
    p.BG.wBrightness = slot.Density;
    p.BG.wResize = slot.Size;
    p.BG.wPosition = slot.Style;
#endif
  } else {
    p.BG.name[0] = 0;
  }
  // The Effects page never blocks leaving.
  return 0;
}

bool Effects_OnCommand(HWND dialog, UiContext* context, int id, int code) {
  PrivateDevMode& p = context->working.priv;
  switch (id) {
    case kEffectsFirstPageOnly:
      // Checked stores 2 and unchecked stores 1.
      p.applySel = UI_GetCheck(dialog, kEffectsFirstPageOnly) ? 2 : 1;
      break;
    case kEffectsTextList:
      if (code != LBN_SELCHANGE) return false;
      // The selection is kept in SelectedTextMark, which Effects_GetDlgSettings reads back on the
      // next visit. The overlay branch does the same with SelectedOverlay.
      SelectedTextMark = SelectedSlot(dialog, kEffectsTextList, true);
      break;
    case kEffectsOverlayList:
      if (code != CBN_SELCHANGE) return false;
      SelectedOverlay = SelectedSlot(dialog, kEffectsOverlayList, false);
      break;
    case kEffectsUseText:
      p.WMType = 0;
      break;
    case kEffectsUsePicture:
      p.WMType = 1;
      break;
    case kEffectsTextRemove:
    case kEffectsOverlayRemove: {
      const int kind = id == kEffectsTextRemove ? MARK_KIND_TEXT : MARK_KIND_OVERLAY;
      // When Effects_RemoveMark reports nothing removed, the command is treated as no change.
      // Otherwise the kept selection is re-read from the list.
      if (!Effects_RemoveMark(dialog, kind)) return false;
      (kind == MARK_KIND_TEXT ? SelectedTextMark : SelectedOverlay) =
          SelectedSlot(dialog, kind == MARK_KIND_TEXT ? kEffectsTextList : kEffectsOverlayList,
                       kind == MARK_KIND_TEXT);
      break;
    }
    case kEffectsTextNew:
    case kEffectsTextEdit:
      // The last argument is true for Edit and false for New.
      if (!Effects_EditMark(dialog, context, MARK_KIND_TEXT, id == kEffectsTextEdit)) return false;
      SelectedTextMark = SelectedSlot(dialog, kEffectsTextList, true);
      break;
    case kEffectsOverlayNew:
    case kEffectsOverlayEdit:
      if (!Effects_EditMark(dialog, context, MARK_KIND_OVERLAY, id == kEffectsOverlayEdit))
        return false;
      SelectedOverlay = SelectedSlot(dialog, kEffectsOverlayList, false);
      break;
    default:
      return false;
  }
  // Every handled Effects command refreshes the enable states and the preview, since the mode, the
  // selection and list fullness may all have changed.
  Effects_UpdateItemsEnabled(dialog, context);
  UI_InvalidateDlgItem(dialog, kSheetPreview);
  return true;
}

// ---- The page procedure every document page runs --------------------------------

template <typename Setup, typename Command, typename Leave>
INT_PTR DocumentPage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam, Setup setup,
                     Command command, Leave leave) {
  // Help and context-menu messages are answered before the page's own handlers see them.
  if (const INT_PTR common = CommonMessage(message); common >= 0) return common;
  switch (message) {
    case WM_INITDIALOG:
      // Setup runs only with a valid context. Returning TRUE lets the dialog set the default
      // focus.
      if (UiContext* context = KeepContext(dialog, lParam)) setup(dialog, context);
      return TRUE;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (UiContext* context = PageContext(dialog); context && item) {
        // The preview passes no record, so kzDrawNupParer returns without drawing.
        if (item->CtlID == kSheetPreview) kzDrawNupParer(context, item->hwndItem, nullptr);
        if (item->CtlID == kBasicCollatePicture) Basic_DrawCollatePicture(context, item);
      }
      return TRUE;
    }
    case WM_NOTIFY:
      return OnNotify(dialog, PageContext(dialog), lParam,
                      [&](UiContext* context) { return leave(dialog, context); });
    case WM_COMMAND: {
      UiContext* context = PageContext(dialog);
      // Changed is sent only when the handler reports that it changed the record.
      if (context && command(dialog, context, LOWORD(wParam), HIWORD(wParam))) Changed(dialog);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// Layout has no leave check, so the page can always be left.
LONG_PTR AlwaysLeave(HWND, UiContext*) {
  return 0;
}

LONG_PTR Paper_CheckSettings(HWND dialog, UiContext* context) {
  // Runs the same quality and paper check as the Basic page, without setting the vertical
  // resolution.
  return UI_CheckQualityPaper(6, &context->working, dialog);
}

}  // namespace

INT_PTR Basic_DlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  return DocumentPage(dialog, message, wParam, lParam, Basic_GetDlgSettings, Basic_OnCommand,
                      Basic_CheckSettings);
}

INT_PTR Paper_DlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  return DocumentPage(dialog, message, wParam, lParam, Paper_GetDlgSettings, Paper_OnCommand,
                      Paper_CheckSettings);
}

INT_PTR Layout_DlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // The scale bar's scroll messages are handled here, before DocumentPage, which would return
  // FALSE for them. UI_OnScroll gets the scale box and the 25 to 400 range. Every WM_HSCROLL is
  // answered TRUE, even from other controls.
  if (message == WM_HSCROLL) {
    if (PageContext(dialog) &&
        reinterpret_cast<HWND>(lParam) == GetDlgItem(dialog, kLayoutScaleBar))
      UI_OnScroll(dialog, wParam, reinterpret_cast<HWND>(lParam), kLayoutScale, 25, 400);
    return TRUE;
  }
  return DocumentPage(dialog, message, wParam, lParam, Layout_GetDlgSettings, Layout_OnCommand,
                      AlwaysLeave);
}

INT_PTR Effects_DlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  return DocumentPage(dialog, message, wParam, lParam, Effects_GetDlgSettings, Effects_OnCommand,
                      Effects_Leave);
}

namespace {

// The device page's link: the rectangle of label kDeviceWebLink in the dialog, kept when it is
// first drawn.
RECT g_linkArea{};
// The area is shared by every device page in the process and is kept from the first draw only, so
// later draws do not move it.
bool g_linkKept = false;

bool OverLink(LPARAM lParam) {
  // Coordinates are taken as signed 16-bit values, so positions left of or above the client area
  // come out negative. The area's right and bottom edges count as outside.
  const int x = static_cast<SHORT>(LOWORD(lParam));
  const int y = static_cast<SHORT>(HIWORD(lParam));
  return g_linkKept && x >= g_linkArea.left && x < g_linkArea.right && y >= g_linkArea.top &&
         y < g_linkArea.bottom;
}

void Device_DrawItem(HWND dialog, const DRAWITEMSTRUCT* item) {
  switch (item->CtlID) {
    case kDevicePicture:
      UI_DrawItemBitmap(PageContext(dialog), item, 1002, 1003, UI_CENTER_X | UI_CENTER_Y);
      break;
    case kLogo:
      UI_DrawItemBitmap(PageContext(dialog), item, 1000, 1001, UI_CENTER_Y);
      break;
    case kDeviceProduct:
      UI_DrawDlgItemLabel(dialog, kDeviceProduct, 0x000000, 0, kProductText, 0, 0, nullptr);
      break;
    case kDeviceVersion: {
      WCHAR version[64] = {};
      // Loads at most 32 characters of the version prefix, then kVersionText is appended.
      UI_LoadText(2502, version, 32);
      std::u16string text = std::u16string(version) + kVersionText;
      UI_DrawDlgItemLabel(dialog, kDeviceVersion, 0x000000, 0, text.c_str(), 0, 0, nullptr);
      break;
    }
    case kDeviceNotice: {
      WCHAR notice[128] = {};
      UI_LoadText(kNoticeTextId, notice, 128);
      UI_DrawDlgItemLabel(dialog, kDeviceNotice, 0x000000, 0, notice, 0, 0, nullptr);
      break;
    }
    case kDeviceWebLink: {
      RECT area{};
      UI_DrawDlgItemLabel(dialog, kDeviceWebLink, 0x0000FF, 4, kWebAddress, 0, 0, &area);
      // Only the first drawn area is kept.
      if (!g_linkKept) {
        g_linkArea = area;
        g_linkKept = true;
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace

INT_PTR Device_DlgProc(HWND dialog, UINT message, WPARAM /*wParam*/, LPARAM lParam) {
  if (const INT_PTR common = CommonMessage(message); common >= 0) return common;
  switch (message) {
    case WM_INITDIALOG:
      // The device page has no setup, so a failed KeepContext changes nothing here.
      KeepContext(dialog, lParam);
      return TRUE;
    case WM_DRAWITEM:
      Device_DrawItem(dialog, reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      return TRUE;
    case WM_MOUSEMOVE:
      // Returning FALSE lets default processing go on after the cursor is set.
      UI_SetCursor(OverLink(lParam) ? IDC_HAND : IDC_ARROW);
      return FALSE;
    case WM_LBUTTONUP:
      if (OverLink(lParam)) {
        // The wait cursor shows while ShellExecuteW opens kWebAddress with the shell's open verb.
        // The hand comes back afterwards because the pointer is still on the link.
        UI_SetCursor(IDC_WAIT);
        ShellExecuteW(dialog, u"open", kWebAddress, nullptr, nullptr, SW_SHOWNORMAL);
        UI_SetCursor(IDC_HAND);
      }
      return FALSE;
    case WM_NOTIFY:
      // The device page has no leave check.
      return OnNotify(dialog, PageContext(dialog), lParam, [](UiContext*) { return LONG_PTR{0}; });
    default:
      return FALSE;
  }
}
