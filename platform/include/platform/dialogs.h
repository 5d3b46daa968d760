// Linux-only controls of the dialog model behind win/windlg.h: resources, the modal loop, and
// the robot that tests use in place of a person.
//
// A module registers its dialog templates and its string table under its HMODULE (usually from
// DllMain); CreateDialogParamW, DialogBoxParamW and LoadStringW find them there. Templates are
// in dialog units; a unit is a quarter of the average character width and an eighth of the
// height of the template's font (for "MS Shell Dlg" 8 pt at 96 dpi: DejaVu Sans 8 pt, whose cell
// is 6 x 13 pixels).
//
// Every modal loop (a modal dialog, a property sheet) calls the idle hook with its window each
// time it has no message left to deliver; the hook acts as the user would (Click, Type, Choose,
// ...) and the loop runs until the window is ended. Without a hook the loop ends the window as
// if the user had closed it (IDCANCEL), so a headless program never hangs.
//
// The actions send exactly the notifications a real control sends: a click on a check box flips
// it and sends BN_CLICKED; typing sends one EN_CHANGE per character; leaving an edit sends
// EN_KILLFOCUS; choosing a list entry sends CBN_SELCHANGE / LBN_SELCHANGE; scrolling sends
// WM_HSCROLL with the bar's handle. A disabled control takes no action (the call answers false).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "win/windlg.h"

namespace platform::user {

enum class ControlKind {
  Static,
  OwnerDrawStatic,
  PushButton,
  DefPushButton,
  CheckBox,
  RadioButton,
  GroupBox,
  OwnerDrawButton,
  Edit,
  DropDownList,  // a combo box whose list is chosen from, not typed into
  ListBox,
  UpDown,  // attached to the control before it (its buddy)
  HScrollBar,
};

// Control styles the model acts on.
constexpr DWORD kReadOnly = 0x0001;  // edits
constexpr DWORD kSorted = 0x0002;    // combo and list boxes
constexpr DWORD kDisabled = 0x0004;  // initially disabled

struct ControlTemplate {
  ControlKind kind;
  int id;
  int x, y, cx, cy;  // dialog units
  const char16_t* text;
  DWORD style;
};

struct DialogTemplate {
  int id;
  const char16_t* caption;
  int cx, cy;  // dialog units
  const char16_t* font;
  int pointSize;
  const ControlTemplate* controls;
  std::size_t controlCount;
};

// Resources of a module (the program itself is the null module).
void RegisterDialogTemplate(HMODULE module, const DialogTemplate* dialog);
void RegisterStrings(HMODULE module, const std::pair<UINT, const char16_t*>* table,
                     std::size_t count);
// A bitmap resource: a packed device-independent bitmap (BITMAPINFOHEADER, its colours and
// rows, as a bitmap resource holds it), copied. LoadBitmapW makes a bitmap from it.
bool RegisterBitmap(HMODULE module, int id, const void* packedDib, std::size_t size);
void UnregisterBitmaps(HMODULE module);
void UnregisterResources(HMODULE module);
const DialogTemplate* FindDialogTemplate(HMODULE module, int id);

// Pixels of one dialog unit for a template's font (x: a quarter cell, y: an eighth).
double DialogUnitX(const DialogTemplate& dialog);
double DialogUnitY(const DialogTemplate& dialog);

// ---- Windows the model keeps that are not dialogs (a property sheet's frame) ----
// A window whose messages go to `procedure`; its children are dialogs and controls.
HWND CreateModelWindow(const std::u16string& caption, HWND parent,
                       std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)> procedure);
// A push button on a model window (the sheet's OK, Cancel and Apply).
HWND AddButton(HWND window, int id, const std::u16string& text, bool enabled);
// A dialog made from a template, as a child of `parent` (a property page): not shown until
// asked; WM_INITDIALOG is sent before it returns.
HWND CreateChildDialog(HINSTANCE instance, int templateId, HWND parent, DLGPROC procedure,
                       LPARAM param);
void ShowModelWindow(HWND window, bool shown);

// ---- The modal loop -------------------------------------------------------------
using IdleHook = std::function<void(HWND modal)>;
void SetModalIdleHook(IdleHook hook);
// Runs until `ended` is set (by EndDialog or the window's own close): delivers posted messages,
// then calls the idle hook.
void RunModalLoop(HWND window, const bool& ended, const std::function<void()>& cancel);

// Delivers WM_TIMER for every timer that is due on the platform clock (a modal loop does so
// whenever no posted message is left); the number delivered.
int DeliverDueTimers();

// ---- Reading the model ----------------------------------------------------------
struct ControlState {
  int id = 0;
  ControlKind kind = ControlKind::Static;
  std::u16string text;
  int check = 0;
  bool enabled = true;
  bool shown = true;
  int limit = 0;          // edits: most characters (0 none)
  bool readOnly = false;  // edits
  std::vector<std::u16string> items;
  std::vector<LPARAM> itemData;
  int selection = -1;
  int rangeMin = 0, rangeMax = 100, position = 0;  // up-downs and scroll bars
  RECT pixels{};                                   // within the dialog
};
// The dialog's template id (0 for a window not made from a template).
int DialogTemplateId(HWND dialog);
// The most recently created dialog made from `templateId` that still exists, or null.
HWND FindDialog(int templateId);
// The control's state; `found` false for an id the dialog does not hold.
ControlState ReadControl(HWND dialog, int id, bool* found = nullptr);
std::vector<ControlState> ReadControls(HWND dialog);
// An owner-drawn control's pixels (0x00RRGGBB, rows from the top): drawn first when the control
// was never drawn or was asked to repaint since (the dialog hears WM_DRAWITEM).
std::vector<std::uint32_t> ReadPixels(HWND control, int* width, int* height);
// The mouse over a dialog (client coordinates): WM_MOUSEMOVE, and WM_LBUTTONUP for a click.
bool MouseMove(HWND dialog, int x, int y);
bool MouseClick(HWND dialog, int x, int y);
// How many times a control was asked to repaint (InvalidateRect).
int RepaintCount(HWND dialog, int id);

// ---- The robot ------------------------------------------------------------------
bool Click(HWND dialog, int id);
bool Type(HWND dialog, int id, const std::u16string& text);
// Empties an edit as select-all-and-delete does (one EN_CHANGE).
bool ClearText(HWND dialog, int id);
bool LeaveField(HWND dialog, int id);
// Replaces an edit's whole text at once, as pasting over a selection does (one EN_CHANGE).
bool ReplaceText(HWND dialog, int id, const std::u16string& text);
// Presses an up-down's arrow (delta +1 up, -1 down): moves its position within its range and
// writes it into the buddy edit, which sends EN_CHANGE.
bool Spin(HWND dialog, int id, int delta);
bool Choose(HWND dialog, int id, int index);
bool Scroll(HWND dialog, int id, int code, int position = 0);

// ---- Message boxes and cursors ----------------------------------------------------
struct ShownMessage {
  HWND owner;
  std::u16string text;
  std::u16string caption;
  UINT type;
};
// Answers message boxes (default: IDOK for MB_OK and MB_OKCANCEL, IDYES for MB_YESNO).
void SetMessageBoxHook(std::function<int(const ShownMessage&)> hook);
std::vector<ShownMessage> ShownMessages();
void ClearShownMessages();
// The cursor last set, by its IDC_ number (0 none).
int CurrentCursorId();

// ---- File dialogs ------------------------------------------------------------------
struct FileDialogRequest {
  HWND owner = nullptr;
  std::vector<std::pair<std::u16string, std::u16string>> filters;  // name, patterns ("*.a;*.b")
  int filterIndex = 0;                                             // from 0, the one chosen first
  std::u16string initialDir;
  std::u16string title;
  std::u16string file;  // the path the dialog opens with
  DWORD flags = 0;
};
// Answers open-file dialogs as the user would: the chosen path (a Windows or host path), or
// empty for Cancel. Without a hook every file dialog is cancelled, so a headless program never
// hangs. A path that a dialog asked to exist and that does not is taken as Cancel.
void SetFileDialogHook(std::function<std::u16string(const FileDialogRequest&)> hook);
std::vector<FileDialogRequest> ShownFileDialogs();
void ClearShownFileDialogs();

// ---- What a view needs ---------------------------------------------------------------
struct WindowInfo {
  bool exists = false;
  HWND parent = nullptr;
  bool isDialog = false;
  bool isControl = false;
  bool shown = false;
  int templateId = 0;
  std::u16string caption;
  RECT pixels{};  // a dialog's size, or a control's place in its dialog
  std::vector<HWND> children;
  std::vector<std::u16string> tabs;
  // A dialog's: the window SetFocus gave the focus last (its control, or itself), and how many
  // times SetFocus was called for it, so that a view moves the focus once for each call.
  HWND focus = nullptr;
  unsigned focusRequests = 0;
};
WindowInfo DescribeWindow(HWND window);
ControlState ReadControlWindow(HWND control);
// The titles of a model window's tabs (a property sheet's pages, made or not).
void SetTabs(HWND window, const std::vector<std::u16string>& titles);

// ---- A view -----------------------------------------------------------------------
// Told after every change of a dialog or control the model makes (the Qt view repaints).
void SetChangeObserver(std::function<void(HWND window)> observer);

}  // namespace platform::user
