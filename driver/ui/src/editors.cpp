// The list operations of the Effects page's controls and the two editors (text watermark and
// picture overlay).
#include <algorithm>
#include <cwctype>
#include <string>

#include "drvcommon/devmode.h"
#include "ui/context.h"
#include "ui/controls.h"
#include "ui/dlgops.h"
#include "ui/editors.h"
#include "ui/marklist.h"
#include "ui/preview.h"
#include "drvcommon/paths.h"
#include "win/wingdi.h"

namespace {

// The scratch record the editors change; the Effects page points them at it.
WaterMarkBlock g_workingCopy;
// Points the editors at the record they change. Effects_EditMark resets it to the working copy
// before each dialog, so changes reach a list slot only when that dialog is confirmed.
WaterMarkBlock* g_editing = &g_workingCopy;

// One kind's list: the control's id, whether it is a list box (else a combo box), and the slot
// array with its length.
struct ListOfKind {
  int control;
  bool listBox;
  WaterMarkBlock* slots;
  int count;
};

// Any kind other than MARK_KIND_TEXT maps to the overlay list.
ListOfKind Of(int kind) {
  return kind == MARK_KIND_TEXT
             ? ListOfKind{kEffectsTextList, true, TextMarkList, kTextMarkSlots}
             : ListOfKind{kEffectsOverlayList, false, OverlayList, kOverlaySlots};
}

// Sends the list-box or the combo-box form of a message, so each list operation serves both kinds.
LRESULT Send(HWND dialog, const ListOfKind& l, UINT listMessage, UINT comboMessage, WPARAM w,
             LPARAM p) {
  return SendDlgItemMessageW(dialog, l.control, l.listBox ? listMessage : comboMessage, w, p);
}

// Each row pairs a value with a name string. The combo shows the rows in this order, and
// ChosenValue reads them back by row.
constexpr UiChoice kStyles[] = {{0, 2160}, {1, 2161}, {2, 2162}, {3, 2163}};
constexpr UiChoice kPositions[] = {{0, 2230}, {1, 2231}};
constexpr UiChoice kDensities[] = {{20, 2200}, {40, 2201}, {60, 2202}, {80, 2203}, {100, 2204}};

// Adds each TrueType family once. EnumFontFamiliesExW reports a family once per character set,
// hence the exact-match check, and '@' names, the vertical forms, are left out. Returning 1 keeps
// the enumeration going.
int FontFamily(const LOGFONTW* font, const TEXTMETRICW*, DWORD type, LPARAM param) {
  if (!(type & TRUETYPE_FONTTYPE) || font->lfFaceName[0] == u'@') return 1;
  auto* combo = reinterpret_cast<HWND>(param);
  if (SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                   reinterpret_cast<LPARAM>(font->lfFaceName)) < 0)
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(font->lfFaceName));
  return 1;
}

// units counts the terminator; longer text is cut.
void ReadText(HWND dialog, int id, WCHAR* field, int units) {
  GetDlgItemTextW(dialog, id, field, units);
}

}  // namespace

// ---- The list controls ------------------------------------------------------

bool Effects_IsMarkListFull(int kind) {
  // Full means every slot of the kind's array has InUse set.
  const ListOfKind l = Of(kind);
  return std::all_of(l.slots, l.slots + l.count, [](const WaterMarkBlock& b) { return b.InUse; });
}

int Effects_GetListSel(HWND dialog, int kind) {
  // No selection reads as row 0.
  const LRESULT at = Send(dialog, Of(kind), LB_GETCURSEL, CB_GETCURSEL, 0, 0);
  return at < 0 ? 0 : static_cast<int>(at);
}

// True only when the control reports the asked-for row as selected; an index past the end fails.
bool Effects_SetListSel(HWND dialog, int position, int kind) {
  return Send(dialog, Of(kind), LB_SETCURSEL, CB_SETCURSEL, static_cast<WPARAM>(position), 0) ==
         position;
}

// After a removal, selects the same row, else the one before, else the first: deleting the last of
// five rows at 4 selects 3.
void Effects_SelectNearest(HWND dialog, int position, int kind) {
  if (Effects_SetListSel(dialog, position, kind)) return;
  if (position - 1 >= 0 && Effects_SetListSel(dialog, position - 1, kind)) return;
  Effects_SetListSel(dialog, 0, kind);
}

// Each row's item data holds its slot number. If that cannot be stored, the row is removed again,
// so no row is left without a slot. Returns the row, which a sorted list may place anywhere, or
// -1.
int Effects_AddListItem(HWND dialog, int kind, const WCHAR* name, int slot) {
  const ListOfKind l = Of(kind);
  const LRESULT at = Send(dialog, l, LB_ADDSTRING, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
  if (at < 0) return -1;
  if (Send(dialog, l, LB_SETITEMDATA, CB_SETITEMDATA, static_cast<WPARAM>(at), slot) < 0) {
    Send(dialog, l, LB_DELETESTRING, CB_DELETESTRING, static_cast<WPARAM>(at), 0);
    return -1;
  }
  return static_cast<int>(at);
}

// Gives the selected row's slot only for row 1 or later and a slot from 1 to count - 1, so row 0
// and slot 0 are never handed out. The out parameters are written only on success.
WaterMarkBlock* Effects_GetSelectedMark(HWND dialog, int kind, HWND* control, int* position,
                                        int* slot) {
  const ListOfKind l = Of(kind);
  HWND list = GetDlgItem(dialog, l.control);
  if (!list) return nullptr;
  const LRESULT at = Send(dialog, l, LB_GETCURSEL, CB_GETCURSEL, 0, 0);
  if (at <= 0) return nullptr;
  const LRESULT s = Send(dialog, l, LB_GETITEMDATA, CB_GETITEMDATA, static_cast<WPARAM>(at), 0);
  if (s <= 0 || s >= l.count) return nullptr;
  if (control) *control = list;
  if (position) *position = static_cast<int>(at);
  if (slot) *slot = static_cast<int>(s);
  return &l.slots[s];
}

void Effects_AddMark(HWND dialog, const WaterMarkBlock* source, int kind) {
  const ListOfKind l = Of(kind);
  if (!GetDlgItem(dialog, l.control)) return;
  // Slot 0 is skipped. The first free slot from 1 takes the record, and a full array adds nothing.
  int slot = 1;
  while (slot < l.count && l.slots[slot].InUse) ++slot;
  if (slot >= l.count) return;
  if (source)
    l.slots[slot] = *source;
  else
    Effects_InitMarkRecord(&l.slots[slot], kind, 0, 0);
  const int at = Effects_AddListItem(dialog, kind, l.slots[slot].Name, slot);
  if (at < 0) {
    l.slots[slot].InUse = 0;
    return;
  }
  // InUse is set only once the row exists, which also overrides whatever a copied source held.
  l.slots[slot].InUse = 1;
  Effects_SetListSel(dialog, at, kind);
}

int Effects_RemoveMark(HWND dialog, int kind) {
  const ListOfKind l = Of(kind);
  int position = 0, slot = 0;
  if (!Effects_GetSelectedMark(dialog, kind, nullptr, &position, &slot)) return 0;
  // The row goes first; only when that succeeds are an overlay's preview file removed and the slot
  // freed.
  if (Send(dialog, l, LB_DELETESTRING, CB_DELETESTRING, static_cast<WPARAM>(position), 0) < 0)
    return 0;
  if (kind == MARK_KIND_OVERLAY) Effects_RemoveTempBMP(&l.slots[slot]);
  l.slots[slot].InUse = 0;
  Effects_SelectNearest(dialog, position, kind);
  return 1;
}

// ---- Shared editor operations -----------------------------------------------

void UI_FillFontCombo(HWND dialog, int control) {
  HWND combo = GetDlgItem(dialog, control);
  if (!combo) return;
  HDC dc = CreateCompatibleDC(nullptr);
  LOGFONTW all{};
  all.lfCharSet = DEFAULT_CHARSET;
  EnumFontFamiliesExW(dc, &all, FontFamily, reinterpret_cast<LPARAM>(combo), 0);
  DeleteDC(dc);
}

// An empty combo is left alone, and a face not found selects the first row.
void UI_SelectComboText(HWND combo, const WCHAR* text) {
  const LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
  if (count <= 0) return;
  const LRESULT at = SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                  reinterpret_cast<LPARAM>(text));
  SendMessageW(combo, CB_SETCURSEL, at >= 0 ? static_cast<WPARAM>(at) : 0, 0);
}

// Null, empty and whitespace-only text all count as blank.
BOOL UI_IsBlankText(const WCHAR* text) {
  for (; text && *text; ++text)
    if (!std::iswspace(static_cast<wint_t>(*text))) return FALSE;
  return TRUE;
}

// ---- The text watermark editor ------------------------------------------------

namespace {

// The combo's row indexes the table, which UI_FillCombo filled in the same order. -1 means no
// usable row and is never a table value, since every value here is 0 or more.
LONG ChosenValue(HWND dialog, int id, const UiChoice* table, int count) {
  const int row = UI_GetComboSel(dialog, id, count - 1);
  return row < 0 ? -1 : table[row].value;
}

// The editor's preview: the sheet with the record being edited.
void DrawPreview(UiContext* context, LPARAM item) {
  // Only the sheet preview is drawn, from the record being edited, so unsaved changes show.
  const auto* draw = reinterpret_cast<const DRAWITEMSTRUCT*>(item);
  if (draw && draw->CtlID == kSheetPreview && context)
    kzDrawNupParer(context, draw->hwndItem, g_editing);
}

// What one editor adds to the frame both editors share: its OK check, what its Cancel
// undoes, and its own fields' commands.
struct MarkEditor {
  void (*init)(HWND dialog, UiContext* context);
  // Returns nonzero to keep the dialog open.
  int (*check)(HWND dialog, UiContext* context);
  void (*cancel)(WaterMarkBlock& mark);  // may be null
  void (*command)(HWND dialog, WaterMarkBlock& mark, int id, int code);
};

// The editors' dialog procedure: the context in the dialog's user slot, the preview drawn
// from the working copy, the name field, OK (kept open while the check fails) and Cancel.
INT_PTR MarkEditorProc(const MarkEditor& editor, HWND dialog, UINT message, WPARAM wParam,
                       LPARAM lParam) {
  // The context is read before WM_INITDIALOG stores it, so earlier messages see null, and
  // DrawPreview then draws nothing.
  auto* context = reinterpret_cast<UiContext*>(GetWindowLongPtrW(dialog, DWLP_USER));
  WaterMarkBlock& w = *g_editing;
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      editor.init(dialog, reinterpret_cast<UiContext*>(lParam));
      return TRUE;
    case WM_DRAWITEM:
      DrawPreview(context, lParam);
      return TRUE;
    case WM_HELP:
    case WM_CONTEXTMENU:
      return TRUE;
    case WM_COMMAND:
      break;
    default:
      return FALSE;
  }
  const int id = LOWORD(wParam);
  const int code = HIWORD(wParam);
  switch (id) {
    // A check of 0 closes with IDOK, which Effects_EditMark takes as confirmed; Cancel ends with
    // 0, taken as cancelled.
    case IDOK:
      if (!editor.check(dialog, context)) EndDialog(dialog, IDOK);
      break;
    case IDCANCEL:
      if (editor.cancel) editor.cancel(w);
      EndDialog(dialog, 0);
      break;
    case kEditorName:
      // The name is read on every change, up to 128 units, straight into the record.
      if (code == EN_KILLFOCUS || code == EN_CHANGE) ReadText(dialog, kEditorName, w.Name, 128);
      break;
    default:
      editor.command(dialog, w, id, code);
      break;
  }
  return TRUE;
}

}  // namespace

void TextMark_InitDlg(HWND dialog, UiContext* /*context*/) {
  WaterMarkBlock& w = *g_editing;
  // Name and text are limited to 64 units and the angle and size fields to 3 characters. Their
  // up-down controls span 0..360 and 1..288, and stored values outside those show as the nearest
  // bound.
  SendDlgItemMessageW(dialog, kEditorName, EM_LIMITTEXT, 64, 0);
  SendDlgItemMessageW(dialog, kEditorText, EM_LIMITTEXT, 64, 0);
  SetDlgItemTextW(dialog, kEditorName, w.Name);
  SetDlgItemTextW(dialog, kEditorText, w.Text);
  UI_FillFontCombo(dialog, kEditorFont);
  UI_SelectComboText(GetDlgItem(dialog, kEditorFont), w.FaceName);
  UI_FillCombo(dialog, kEditorStyle, kStyles, 4, w.Style);
  UI_FillCombo(dialog, kEditorDensity, kDensities, 5, w.Density);
  UI_FillCombo(dialog, kEditorPosition, kPositions, 2, w.Position);
  SendDlgItemMessageW(dialog, kEditorAngle, EM_LIMITTEXT, 3, 0);
  SendDlgItemMessageW(dialog, kEditorAngleUpDown, UDM_SETRANGE32, 0, 360);
  SendDlgItemMessageW(dialog, kEditorAngleUpDown, UDM_SETPOS32, 0,
                      std::clamp<int>(w.Angle, 0, 360));
  SendDlgItemMessageW(dialog, kEditorSize, EM_LIMITTEXT, 3, 0);
  SendDlgItemMessageW(dialog, kEditorSizeUpDown, UDM_SETRANGE32, 1, 288);
  SendDlgItemMessageW(dialog, kEditorSizeUpDown, UDM_SETPOS32, 0, std::clamp<int>(w.Size, 1, 288));
}

// Returns nonzero to keep the editor open: a blank name or text gets the focus; otherwise the
// quality and paper check decides.
int TextMark_CheckDlg(HWND dialog, UiContext* context) {
  if (UI_IsBlankText(g_editing->Name)) {
    SetFocus(GetDlgItem(dialog, kEditorName));
    return 1;
  }
  if (UI_IsBlankText(g_editing->Text)) {
    SetFocus(GetDlgItem(dialog, kEditorText));
    return 1;
  }
  return UI_CheckQualityPaper(6, context ? &context->working : nullptr, dialog);
}

namespace {

void TextMarkCommand(HWND dialog, WaterMarkBlock& w, int id, int code) {
  switch (id) {
    case kEditorText:
      if (code == EN_KILLFOCUS || code == EN_CHANGE) {
        // Read up to 260 units, then the preview is redrawn.
        ReadText(dialog, kEditorText, w.Text, 260);
        UI_InvalidateDlgItem(dialog, kSheetPreview);
      }
      break;
    case kEditorFont:
      if (code == CBN_SELCHANGE) {
        const LRESULT at = SendDlgItemMessageW(dialog, kEditorFont, CB_GETCURSEL, 0, 0);
        WCHAR face[64] = {};
        // The face is taken only when its length fits the 64-unit buffer; the preview is redrawn
        // either way.
        if (at >= 0 && SendDlgItemMessageW(dialog, kEditorFont, CB_GETLBTEXTLEN,
                                           static_cast<WPARAM>(at), 0) < 64) {
          SendDlgItemMessageW(dialog, kEditorFont, CB_GETLBTEXT, static_cast<WPARAM>(at),
                              reinterpret_cast<LPARAM>(face));
          DM_CopyWStr(w.FaceName, face, 32);
        }
        UI_InvalidateDlgItem(dialog, kSheetPreview);
      }
      break;
    case kEditorStyle:
    case kEditorDensity:
    case kEditorPosition:
      if (code == CBN_SELCHANGE) {
        const LONG value = id == kEditorStyle     ? ChosenValue(dialog, id, kStyles, 4)
                           : id == kEditorDensity ? ChosenValue(dialog, id, kDensities, 5)
                                                  : ChosenValue(dialog, id, kPositions, 2);
        // A combo without a usable row leaves the field unchanged.
        if (value >= 0)
          (id == kEditorStyle     ? w.Style
           : id == kEditorDensity ? w.Density
                                  : w.Position) = static_cast<WORD>(value);
        UI_InvalidateDlgItem(dialog, kSheetPreview);
      }
      break;
    case kEditorSize:
    case kEditorAngle:
      if (code == EN_KILLFOCUS || code == EN_CHANGE) {
        const bool size = id == kEditorSize;
        // While typing, only values above the maximum are clamped. A value below the minimum, such
        // as 0 in the size field, returns -1 and is neither stored nor rewritten; on losing focus
        // the field gets RANGE_ALL. Size needs 1 or more, angle 0 or more.
        const int value = UI_GetDlgItemIntRange(dialog, id, size ? 1 : 0, size ? 288 : 360,
                                                code == EN_CHANGE ? RANGE_CLAMP_HIGH : RANGE_ALL);
        if (size && value > 0) w.Size = static_cast<WORD>(value);
        if (!size && value >= 0) w.Angle = static_cast<WORD>(value);
        UI_InvalidateDlgItem(dialog, kSheetPreview);
      }
      break;
    default:
      break;
  }
}

// No cancel step: changes live only in the working copy, which Effects_EditMark copies back only
// on OK.
constexpr MarkEditor kTextMarkEditor = {TextMark_InitDlg, TextMark_CheckDlg, nullptr,
                                        TextMarkCommand};

}  // namespace

INT_PTR TextMark_DlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  return MarkEditorProc(kTextMarkEditor, dialog, message, wParam, lParam);
}

// ---- The picture overlay editor ------------------------------------------------

namespace {

constexpr UiChoice kOverlaySizes[] = {{0, 2220}, {2, 2222}, {1, 2223}};
constexpr UiChoice kOverlayPlaces[] = {{0, 2210}, {1, 2211}, {2, 2212}, {3, 2213}, {4, 2214},
                                       {5, 2215}, {6, 2216}, {7, 2217}, {8, 2218}};
constexpr UiChoice kBrightness[] = {{0, 2200}, {1, 2201}, {2, 2202}, {3, 2203}, {4, 2204}};

// The file dialog's filters: name and patterns, each ended by a 0, the list by another.
constexpr char16_t kImageFilters[] =
    u"Image Files\0*.bmp;*.jpg;*.jpeg;*.tif;*.tiff\0BMP Files\0*.bmp\0JPEG Files\0*.jpg;*.jpeg\0"
    u"TIF Files\0*.tif;*.tiff\0";

constexpr int kPathUnits = 260;

}  // namespace

// Lets the user pick an existing file, starting in the folder kzGetFilePath finds for a set path,
// else in kzGetDirectory's. On OK the whole pathSize buffer is copied into path and TRUE returned;
// on cancel FALSE is returned with path unchanged.
BOOL UI_ChooseImageFile(HWND owner, const WCHAR* filter, WCHAR* title, int titleSize, WCHAR* path,
                        int pathSize) {
  if (!path || pathSize <= 0) return FALSE;
  WCHAR folder[kPathUnits] = {};
  if (!path[0] || !kzGetFilePath(folder, path)) kzGetDirectory(folder, kPathUnits, 0x200);
  // The dialog writes into a buffer of its own, so that a cancel or a path too long for the
  // caller's buffer leaves the caller's path as it was.
  std::u16string chosen(static_cast<std::size_t>(pathSize), u'\0');
  // The current path seeds the dialog, cut to pathSize - 1 units so the buffer stays terminated.
  for (int i = 0; i + 1 < pathSize && path[i]; ++i) chosen[static_cast<std::size_t>(i)] = path[i];
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = filter;
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = chosen.data();
  dialog.nMaxFile = static_cast<DWORD>(pathSize);
  dialog.lpstrFileTitle = title;
  dialog.nMaxFileTitle = title ? static_cast<DWORD>(titleSize) : 0;
  dialog.lpstrInitialDir = folder;
  dialog.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY |
                 OFN_LONGNAMES | OFN_EXPLORER;
  if (!GetOpenFileNameW(&dialog)) return FALSE;
  std::copy(chosen.begin(), chosen.end(), path);
  return TRUE;
}

// The overlay's place is kept in Style and its picture path in Text. The place combo is disabled
// while Size is 1, the tiled mode.
void ImageMark_InitDlg(HWND dialog, UiContext* /*context*/) {
  const WaterMarkBlock& w = *g_editing;
  SendDlgItemMessageW(dialog, kEditorName, EM_LIMITTEXT, 64, 0);
  SendDlgItemMessageW(dialog, kEditorText, EM_LIMITTEXT, kPathUnits, 0);
  SetDlgItemTextW(dialog, kEditorName, w.Name);
  SetDlgItemTextW(dialog, kEditorText, w.Text);
  // kOverlaySizes lists 0, 2, 1, so a combo's row and its stored value can differ.
  UI_FillCombo(dialog, kEditorOverlaySize, kOverlaySizes, 3, w.Size);
  UI_FillCombo(dialog, kEditorPosition, kOverlayPlaces, 9, w.Style);
  UI_EnableDlgItem(dialog, kEditorPosition, w.Size != 1);
  UI_FillCombo(dialog, kEditorDensity, kBrightness, 5, w.Density);
}

int ImageMark_CheckDlg(HWND dialog, UiContext* context) {
  // The preview has built its file only from a picture it could read.
  if (!UI_IsBlankText(g_editing->Name) && g_editing->BmpPath[0])
    return UI_CheckQualityPaper(6, context ? &context->working : nullptr, dialog);
  SetFocus(GetDlgItem(dialog, kEditorName));
  return 1;
}

namespace {

// An edited entry shares the working copy's preview file: its preview makes it again when
// next needed.
void ImageMarkCancel(WaterMarkBlock& w) {
  Effects_RemoveTempBMP(&w);
}

void ImageMarkCommand(HWND dialog, WaterMarkBlock& w, int id, int code) {
  switch (id) {
    case kEditorChooseFile:
      if (code == BN_CLICKED &&
          UI_ChooseImageFile(dialog, kImageFilters, nullptr, 0, w.Text, kPathUnits)) {
        SetDlgItemTextW(dialog, kEditorText, w.Text);
        // A new file makes the old preview file stale, so it is removed and the preview redrawn
        // from the new picture.
        Effects_RemoveTempBMP(&w);
        UI_InvalidateDlgItem(dialog, kSheetPreview);
      }
      break;
    case kEditorDensity:
    case kEditorPosition:
    case kEditorOverlaySize:
      if (code == CBN_SELCHANGE) {
        const LONG value = id == kEditorDensity    ? ChosenValue(dialog, id, kBrightness, 5)
                           : id == kEditorPosition ? ChosenValue(dialog, id, kOverlayPlaces, 9)
                                                   : ChosenValue(dialog, id, kOverlaySizes, 3);
        if (value >= 0)
          (id == kEditorDensity    ? w.Density
           : id == kEditorPosition ? w.Style
                                   : w.Size) = static_cast<WORD>(value);
        // Choosing the tiled size disables the place combo, and any other size enables it.
        if (id == kEditorOverlaySize) UI_EnableDlgItem(dialog, kEditorPosition, w.Size != 1);
        UI_InvalidateDlgItem(dialog, kSheetPreview);
      }
      break;
    default:
      break;
  }
}

constexpr MarkEditor kImageMarkEditor = {ImageMark_InitDlg, ImageMark_CheckDlg, ImageMarkCancel,
                                         ImageMarkCommand};

}  // namespace

INT_PTR ImageMark_DlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  return MarkEditorProc(kImageMarkEditor, dialog, message, wParam, lParam);
}

// ---- The Effects page's new and edit commands ------------------------------------

bool Effects_EditMark(HWND page, UiContext* context, int kind, bool edit) {
  // Opens the text (resource 104) or picture (106) editor on the working copy: a fresh record for
  // a new entry, or a copy of the selected one for edit. Returns false when nothing is selected or
  // the dialog does not end with a positive result.
  const ListOfKind l = Of(kind);
  g_editing = &g_workingCopy;
  HWND list = nullptr;
  int position = 0, slot = 0;
  WaterMarkBlock* entry = nullptr;
  if (edit) {
    entry = Effects_GetSelectedMark(page, kind, &list, &position, &slot);
    if (!entry) return false;
    g_workingCopy = *entry;
  } else {
    Effects_InitMarkRecord(&g_workingCopy, kind, 0, 0);
  }
  const bool text = kind == MARK_KIND_TEXT;
  if (DialogBoxParamW(UI_ModuleInstance(), MAKEINTRESOURCEW(text ? 104 : 106), page,
                      text ? TextMark_DlgProc : ImageMark_DlgProc,
                      reinterpret_cast<LPARAM>(context)) <= 0)
    return false;
  // A new record is added at the first free slot.
  if (!edit) {
    Effects_AddMark(page, &g_workingCopy, kind);
    return true;
  }
  *entry = g_workingCopy;
  entry->InUse = 1;
  // The entry keeps its place under its new name: the new entry goes in before the old one,
  // which is then deleted.
  const LRESULT at =
      SendMessageW(list, l.listBox ? LB_INSERTSTRING : CB_INSERTSTRING,
                   static_cast<WPARAM>(position), reinterpret_cast<LPARAM>(entry->Name));
  // Once the new row's slot is set, the old row, now at position + 1, is deleted; otherwise the
  // new row is removed and the old name stays. For row 3, the insert goes to 3 and the old row
  // moves to 4, where it is deleted.
  if (at >= 0) {
    if (SendMessageW(list, l.listBox ? LB_SETITEMDATA : CB_SETITEMDATA, static_cast<WPARAM>(at),
                     slot) >= 0)
      SendMessageW(list, l.listBox ? LB_DELETESTRING : CB_DELETESTRING,
                   static_cast<WPARAM>(position + 1), 0);
    else
      SendMessageW(list, l.listBox ? LB_DELETESTRING : CB_DELETESTRING, static_cast<WPARAM>(at), 0);
  }
  // Reselects the edited entry at its former row.
  Effects_SetListSel(page, position, kind);
  return true;
}
