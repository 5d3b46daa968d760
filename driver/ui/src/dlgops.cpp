// Small dialog operations the pages and the editors share.
#include <algorithm>
#include <cwchar>
#include <string>

#include "ui/dlgops.h"
#include "win/wingdi.h"
#include "ui/ui.h"

// Loads string resource id into buffer, size counting WCHARs with the terminator, and returns 1
// whatever LoadStringW reports.
int UI_LoadText(UINT id, WCHAR* buffer, int size) {
  LoadStringW(UI_ModuleInstance(), id, buffer, size);
  return 1;
}

int UI_ShowWarning(HWND window, UINT textId, UINT captionId) {
  WCHAR text[64] = {};
  WCHAR caption[64] = {};
  UI_LoadText(textId, text, 64);
  UI_LoadText(captionId, caption, 64);
  return MessageBoxW(window, text, caption, MB_OK | MB_ICONWARNING);
}

// Returns 1, warning first when a window is given, only when mask has bit 2 or 4 set and the
// record holds print quality 1200 with paper size 265; otherwise, a null record included, it
// returns 0. The editors' OK checks pass this on, so 1 keeps their dialog open.
int UI_CheckQualityPaper(UINT mask, const PrinterDevMode* record, HWND window) {
  if (!record || !(mask & 6u)) return 0;
  if (record->dm.dmPrintQuality != 1200 || record->dm.dmPaperSize != 265) return 0;
  if (window) UI_ShowWarning(window, kQualityPaperTextId, kQualityPaperCaptionId);
  return 1;
}

// EnableWindow is called only when the control's state differs from the one asked for; any nonzero
// enable counts as enabling.
void UI_EnableDlgItem(HWND dialog, int id, BOOL enable) {
  HWND control = GetDlgItem(dialog, id);
  if (control && (IsWindowEnabled(control) != FALSE) != (enable != FALSE))
    EnableWindow(control, enable);
}

void UI_SetCursor(LPCWSTR cursor) {
  SetCursor(LoadCursorW(nullptr, cursor));
}

// Returns the field's signed number within min..max, or -1 when it is rejected; flags choose
// undoing, clamping and rewriting.
int UI_GetDlgItemIntRange(HWND dialog, int id, int min, int max, UINT flags) {
  WCHAR text[32] = {};
  GetDlgItemTextW(dialog, id, text, 32);
  BOOL number = FALSE;
  const int value = static_cast<int>(GetDlgItemInt(dialog, id, &number, TRUE));
  if (!number) {
    if (flags & RANGE_UNDO_TEXT) SendDlgItemMessageW(dialog, id, EM_UNDO, 0, 0);
    return -1;
  }
  // Below or above the range, the matching clamp flag writes and returns the bound; without it the
  // result is -1.
  if (value < min) {
    if (!(flags & RANGE_CLAMP_LOW)) return -1;
    SetDlgItemInt(dialog, id, static_cast<UINT>(min), TRUE);
    return min;
  }
  if (value > max) {
    if (!(flags & RANGE_CLAMP_HIGH)) return -1;
    SetDlgItemInt(dialog, id, static_cast<UINT>(max), TRUE);
    return max;
  }
  // Leading zeros are dropped only from text of three or more units: "007" is rewritten as 7,
  // while "05" stays as typed.
  if ((flags & RANGE_DROP_ZEROS) && std::char_traits<char16_t>::length(text) > 2 && text[0] == u'0')
    SetDlgItemInt(dialog, id, static_cast<UINT>(value), TRUE);
  return value;
}

// When min exceeds max, max wins: min 10, max 5 and value 3 give 10, then 5.
void UI_SetDlgItemIntClamped(HWND dialog, int id, int min, int max, int value) {
  if (value < min) value = min;
  if (value > max) value = max;
  SetDlgItemInt(dialog, id, static_cast<UINT>(value), FALSE);
}

// Applies a scroll request to the bar, copies the position into edit when edit is nonzero, and
// gives the bar focus. Lines step 1 and pages 10, clamped, so 95 paged down with max 100 gives
// 100.
void UI_OnScroll(HWND dialog, WPARAM code, HWND bar, int edit, int min, int max) {
  int position = static_cast<int>(SendMessageW(bar, SBM_GETPOS, 0, 0));
  switch (LOWORD(code)) {
    case SB_LINEUP:
      position = position - 1 < min ? min : position - 1;
      break;
    case SB_LINEDOWN:
      position = position + 1 > max ? max : position + 1;
      break;
    case SB_PAGEUP:
      position = position - 10 < min ? min : position - 10;
      break;
    case SB_PAGEDOWN:
      position = position + 10 > max ? max : position + 10;
      break;
    // The thumb's position is the high word, sign-extended and not clamped.
    case SB_THUMBTRACK:
      position = static_cast<SHORT>(HIWORD(code));
      break;
    case SB_TOP:
      position = min;
      break;
    case SB_BOTTOM:
      position = max;
      break;
    // Other requests, such as SB_ENDSCROLL, leave both the bar and edit alone.
    default:
      return;
  }
  if (edit) SetDlgItemInt(dialog, edit, static_cast<UINT>(position), TRUE);
  SendMessageW(bar, SBM_SETPOS, static_cast<WPARAM>(position), TRUE);
  SetFocus(bar);
}

int UI_GetCheck(HWND dialog, int id) {
  return IsDlgButtonChecked(dialog, id) == BST_CHECKED ? 1 : 0;
}

BOOL UI_IsChecked(HWND dialog, int id) {
  return IsDlgButtonChecked(dialog, id) == BST_CHECKED;
}

void UI_SetCheck(HWND dialog, int id, int state) {
  CheckDlgButton(dialog, id, state ? BST_CHECKED : BST_UNCHECKED);
}

// Row i holds table[i] only in an unsorted combo, which ChosenValue relies on. With no matching
// value the selection is cleared, and with duplicates the last match wins.
void UI_FillCombo(HWND dialog, int id, const UiChoice* table, int count, LONG value) {
  SendDlgItemMessageW(dialog, id, CB_RESETCONTENT, 0, 0);
  int chosen = -1;
  for (int i = 0; i < count; ++i) {
    WCHAR name[64] = {};
    UI_LoadText(table[i].nameId, name, 64);
    SendDlgItemMessageW(dialog, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    if (table[i].value == value) chosen = i;
  }
  SendDlgItemMessageW(dialog, id, CB_SETCURSEL, static_cast<WPARAM>(chosen), 0);
}

// -1 for a missing control, no selection, or a row above max.
int UI_GetComboSel(HWND dialog, int id, int max) {
  if (!GetDlgItem(dialog, id)) return -1;
  const int selection = static_cast<int>(SendDlgItemMessageW(dialog, id, CB_GETCURSEL, 0, 0));
  return selection < 0 || selection > max ? -1 : selection;
}

void UI_InvalidateDlgItem(HWND dialog, int id) {
  if (HWND control = GetDlgItem(dialog, id)) InvalidateRect(control, nullptr, TRUE);
}

const char16_t* const kWebAddress = u"https://www.kestrane.example/support";

// Flag 2 sets italic, 4 underline and 8 strike-out, and 0x10 centres the text in rect, which it
// then needs. A given rect gets its right and bottom set from the text's extent, giving the caller
// the label's bounds.
void UI_DrawLabel(HDC dc, DWORD colour, UINT flags, const WCHAR* text, int x, int y, RECT* rect) {
  if (!dc || !text || ((flags & 0x10) && !rect)) return;
  LOGFONTW font{};
  font.lfHeight = -13;
  font.lfWeight = 400;
  font.lfItalic = (flags & 2) ? 1 : 0;
  font.lfUnderline = (flags & 4) ? 1 : 0;
  font.lfStrikeOut = (flags & 8) ? 1 : 0;
  font.lfCharSet = DEFAULT_CHARSET;
  // A fixed-pitch face that also holds the Chinese texts of the labels.
  const std::u16string face = u"WenQuanYi Micro Hei Mono";
  std::copy(face.begin(), face.end(), font.lfFaceName);
  HFONT created = CreateFontIndirectW(&font);
  HGDIOBJ oldFont = SelectObject(dc, created);
  const int oldMode = SetBkMode(dc, TRANSPARENT);
  const UINT oldAlign = SetTextAlign(dc, TA_LEFT | TA_TOP);
  // 0xRRGGBB into the device context's colour order.
  const COLORREF oldColour =
      SetTextColor(dc, RGB((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF));
  const UINT length = static_cast<UINT>(std::char_traits<char16_t>::length(text));
  SIZE extent{};
  GetTextExtentPoint32W(dc, text, static_cast<int>(length), &extent);
  // A rect 100 wide and text 40 wide give a shift of 50 - 20 = 30.
  if (flags & 0x10) {
    const int shift = (rect->right - rect->left) / 2 - extent.cx / 2;
    rect->left += shift;
    x += shift;
  }
  if (rect) {
    rect->right = rect->left + extent.cx;
    rect->bottom = rect->top + extent.cy;
  }
  ExtTextOutW(dc, x, y, 0, nullptr, text, length, nullptr);
  // Settings are restored and the font deselected before deletion, since a font still selected
  // into a DC must not be deleted.
  SetTextColor(dc, oldColour);
  SetTextAlign(dc, oldAlign);
  SetBkMode(dc, oldMode);
  SelectObject(dc, oldFont);
  DeleteObject(created);
}

// The control's client rectangle serves as the rect, so flag 0x10 centres across the control.
// inDialog gets that whole rectangle in dialog coordinates, not the label's extent.
void UI_DrawDlgItemLabel(HWND dialog, int id, DWORD colour, UINT flags, const WCHAR* text, int x,
                         int y, RECT* inDialog) {
  HWND control = GetDlgItem(dialog, id);
  if (!control) return;
  HDC dc = GetDC(control);
  RECT client{};
  GetClientRect(control, &client);
  UI_DrawLabel(dc, colour, flags, text, x, y, &client);
  ReleaseDC(control, dc);
  if (inDialog) {
    GetClientRect(control, inDialog);
    MapWindowPoints(control, dialog, reinterpret_cast<POINT*>(inDialog), 2);
  }
}
