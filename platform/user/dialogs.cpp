// The dialog model: dialogs and controls made from registered templates, their messages, the
// modal loop with its idle hook and timers, string resources, message boxes, cursors and the
// open-file dialog.
#include <algorithm>
#include <cstddef>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/gdi.h"
#include "platform/root.h"
#include "platform/user.h"
#include "platform/utf8.h"
#include "win/base.h"
#include "win/windlg.h"
#include "win/wingdi.h"

namespace platform::user {
namespace {

// Keeps an in-memory model of Win32 dialogs. Templates registered per module become dialog and
// control records in one locked, process-wide model, and the Windows calls at the end answer from
// those records. Control messages are answered by ControlMessage; everything else goes through
// Dispatch to a dialog procedure or a stored procedure. A modal dialog runs RunModalLoop, which
// sends posted messages, then due timers, then the idle hook, until EndDialog sets the dialog's
// ended flag. Test-side functions read controls back, render owner-drawn ones into pixels and act
// on controls as a user would, while a change observer hears of every change.
struct Control;

// One record per handle, shared by dialogs, controls and plain model windows; isDialog and
// isControl choose how Dispatch answers its messages, and a window with neither uses procedure.
struct Window {
  HWND handle = nullptr;
  HWND parent = nullptr;
  bool isDialog = false;
  bool isControl = false;
  int templateId = 0;
  const DialogTemplate* tmpl = nullptr;
  DLGPROC dialogProc = nullptr;
  std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)> procedure;
  // What a dialog procedure stored under DWLP_MSGRESULT; Dispatch returns it for any message the
  // procedure reports handled, other than WM_INITDIALOG.
  LONG_PTR msgResult = 0;
  LONG_PTR user = 0;
  LONG_PTR userData = 0;
  // Set by EndDialog; DialogBoxParamW's modal loop watches this flag by reference and then returns
  // endResult.
  bool ended = false;
  INT_PTR endResult = 0;
  bool shown = false;
  bool enabled = true;
  std::u16string caption;
  // Handles in creation order; ReadControls, DestroyTree and the radio groups in Click walk them
  // in this order.
  std::vector<HWND> children;
  // Control state.
  ControlState state;
  DWORD style = 0;
  // The text before the last change made by WM_SETTEXT, typing, clearing or replacing; EM_UNDO
  // swaps it with the current text, so a second undo restores the change.
  std::u16string undoText;
  // Counts InvalidateRect calls so RepaintCount can report them.
  int repaints = 0;
  HWND buddy = nullptr;  // an up-down's edit
  // A dialog's own size in pixels from its template; a control's rectangle is kept in state.pixels
  // instead.
  RECT pixels{};
  // Tab titles stored by SetTabs and reported through DescribeWindow.
  std::vector<std::u16string> tabs;
  // A dialog's: the control SetFocus named last, and how many times it was asked.
  HWND focus = nullptr;
  unsigned focusRequests = 0;
  // An owner-drawn control's surface: drawn twice, once on white and once on black; a
  // pixel that comes out the same both times was drawn, any other shows the button face.
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr, backBitmap = nullptr;
  HGDIOBJ oldBitmap = nullptr;
  // 1-bit rows from the top (0 black, 1 white), padded to 4 bytes.
  BYTE* bits = nullptr;
  BYTE* backBits = nullptr;
  LONG stride = 0;
  // True from creation and set again by InvalidateRect; ReadPixels redraws through WM_DRAWITEM
  // only while it is set.
  bool dirty = true;
  // Only a window that got a surface from EnsureSurface owns these objects; the original bitmap
  // goes back into the DC before the DC is deleted.
  ~Window() {
    if (dc) {
      SelectObject(dc, oldBitmap);
      DeleteDC(dc);
      DeleteObject(bitmap);
      DeleteObject(backBitmap);
    }
  }
};

// A message queued by a window's sink and handed to Dispatch on the next pass of RunModalLoop.
struct PostedMessage {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// Receives messages posted to a window record and appends them to the model's queue under that
// window's handle.
class QueueSink : public WindowSink {
 public:
  void Post(UINT message, WPARAM wParam, LPARAM lParam) override;
  HWND handle = nullptr;  // set once the registry has answered
};

// A timer is named by its window and id together; for a null window the id comes from the model's
// counter. due is the absolute time of its next tick.
struct Timer {
  HWND window;
  UINT_PTR id;
  UINT elapse;
  std::uint64_t due;  // platform clock, milliseconds
  TIMERPROC procedure;
};

// Dialog templates and string table entries by id, registered per module; only pointers are
// stored, so the tables must outlive their registration.
struct Resources {
  std::map<int, const DialogTemplate*> dialogs;
  std::map<UINT, const char16_t*> strings;
};

// All model state sits behind one recursive mutex, which lets a thread that holds it call Find or
// other locking helpers again.
struct Model {
  std::recursive_mutex mutex;
  std::map<HWND, std::shared_ptr<Window>> windows;
  std::map<HMODULE, Resources> resources;
  std::vector<PostedMessage> posted;
  std::vector<Timer> timers;
  // SetTimer increments before use, so the first windowless timer gets 0x8000.
  UINT_PTR nextTimerId = 0x7FFF;  // ids of timers without a window
  // Handles in the order they were made, so FindDialog can return the newest dialog for a template
  // id.
  std::vector<HWND> creationOrder;
  IdleHook idle;
  std::function<int(const ShownMessage&)> messageBox;
  std::vector<ShownMessage> shown;
  std::function<std::u16string(const FileDialogRequest&)> fileDialog;
  std::vector<FileDialogRequest> fileDialogs;
  std::function<void(HWND)> observer;
  int cursor = 0;
};

// Created on first use and never freed, so the model stays reachable from code that runs while
// other statics are destroyed.
Model& M() {
  static Model* model = new Model();
  return *model;
}

// The lock keeps this append from racing RunModalLoop, which swaps the whole queue out under the
// same lock.
void QueueSink::Post(UINT message, WPARAM wParam, LPARAM lParam) {
  std::lock_guard<std::recursive_mutex> lock(M().mutex);
  M().posted.push_back({handle, message, wParam, lParam});
}

// Returns a shared pointer, so the record stays alive while the caller uses it even if the window
// is destroyed meanwhile.
std::shared_ptr<Window> Find(HWND window) {
  std::lock_guard<std::recursive_mutex> lock(M().mutex);
  auto it = M().windows.find(window);
  return it == M().windows.end() ? nullptr : it->second;
}

// Searches only the dialog's direct children and returns the first control with that id; plain
// child windows are skipped.
std::shared_ptr<Window> FindChild(HWND dialog, int id) {
  auto parent = Find(dialog);
  if (!parent) return nullptr;
  for (HWND child : parent->children) {
    auto c = Find(child);
    if (c && c->isControl && c->state.id == id) return c;
  }
  return nullptr;
}

// The observer is copied under the lock and called after releasing it, so it may call back into
// the model or replace itself.
void Changed(HWND window) {
  std::function<void(HWND)> observer;
  {
    std::lock_guard<std::recursive_mutex> lock(M().mutex);
    observer = M().observer;
  }
  if (observer) observer(window);
}

// The window record is made first because its handle keys the model's map. The record's caption is
// ASCII only, each other character becoming a question mark, while the full caption stays on the
// Window. A child is appended to its parent's children list.
std::shared_ptr<Window> NewWindow(const std::u16string& caption, HWND parent) {
  auto w = std::make_shared<Window>();
  auto sink = std::make_shared<QueueSink>();
  WindowOptions options;
  options.className = "#32770";
  for (char16_t c : caption) options.caption.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  options.parent = parent;
  HWND handle = CreateWindowRecord(options, sink);
  // The sink learns its handle only here, after CreateWindowRecord has returned it.
  sink->handle = handle;
  w->handle = handle;
  w->parent = parent;
  w->caption = caption;
  std::lock_guard<std::recursive_mutex> lock(M().mutex);
  M().windows[handle] = w;
  M().creationOrder.push_back(handle);
  if (parent) {
    auto it = M().windows.find(parent);
    if (it != M().windows.end()) it->second->children.push_back(handle);
  }
  return w;
}

LRESULT Dispatch(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The parent's WM_COMMAND for a control's notification.
void Notify(const Window& control, int code) {
  // The low word of wParam carries the control id and the high word the notification code.
  Dispatch(control.parent, WM_COMMAND, MAKEWPARAM(control.state.id, code),
           reinterpret_cast<LPARAM>(control.handle));
}

// Decimal text of a value; the digits and minus sign are ASCII, so widening each char gives the
// same UTF-16 text.
std::u16string IntText(long value) {
  std::string s = std::to_string(value);
  return std::u16string(s.begin(), s.end());
}

// Keeps an up-down's position and its buddy edit's text together.
void SetUpDownPosition(Window& updown, int position) {
  // Clamps whichever way round the range was set: with range 10 to 0, asking for 15 gives 10 and
  // asking for -3 gives 0.
  updown.state.position =
      std::clamp(position, std::min(updown.state.rangeMin, updown.state.rangeMax),
                 std::max(updown.state.rangeMin, updown.state.rangeMax));
  // The buddy's text is written directly, not through WM_SETTEXT, so no EN_CHANGE comes from here;
  // Spin sends that itself.
  if (auto buddy = Find(updown.buddy)) {
    buddy->state.text = IntText(updown.state.position);
    Changed(buddy->handle);
  }
}

// With a null buffer only the length is returned, so callers can size a buffer first; a buffer
// must hold the length plus one unit.
LRESULT ItemText(const Window& w, WPARAM index, LPARAM buffer) {
  if (index >= w.state.items.size()) return -1;
  const std::u16string& text = w.state.items[index];
  if (buffer) {
    auto* out = reinterpret_cast<char16_t*>(buffer);
    std::copy(text.begin(), text.end(), out);
    out[text.size()] = 0;
  }
  return static_cast<LRESULT>(text.size());
}

// In a sorted control a new item goes after any equal ones: items a and c plus b gives index 1. A
// selection at or after the insertion point moves down by one, so it keeps the same item.
LRESULT AddItem(Window& w, LPARAM text) {
  std::u16string item = text ? std::u16string(reinterpret_cast<const char16_t*>(text)) : u"";
  std::size_t at = w.state.items.size();
  if (w.style & kSorted)
    at = static_cast<std::size_t>(
        std::upper_bound(w.state.items.begin(), w.state.items.end(), item) - w.state.items.begin());
  w.state.items.insert(w.state.items.begin() + static_cast<std::ptrdiff_t>(at), item);
  w.state.itemData.insert(w.state.itemData.begin() + static_cast<std::ptrdiff_t>(at), 0);
  if (w.state.selection >= static_cast<int>(at)) ++w.state.selection;
  return static_cast<LRESULT>(at);
}

// Messages a control answers itself.
LRESULT ControlMessage(Window& w, UINT message, WPARAM wParam, LPARAM lParam) {
  // Cases that break end in one Changed call and return answer; reading cases return early without
  // it, and the edit cases that notify call Changed themselves before returning.
  ControlState& s = w.state;
  const int count = static_cast<int>(s.items.size());
  LRESULT answer = 0;
  switch (message) {
    case WM_SETTEXT:
      w.undoText = s.text;
      s.text = lParam ? std::u16string(reinterpret_cast<const char16_t*>(lParam)) : u"";
      // Only an edit is cut to its EM_LIMITTEXT limit, and a limit of zero means no limit.
      if (s.limit > 0 && s.text.size() > static_cast<std::size_t>(s.limit) &&
          s.kind == ControlKind::Edit)
        s.text.resize(static_cast<std::size_t>(s.limit));
      answer = TRUE;
      // An edit reports EN_CHANGE to its parent after the observer has seen the new text.
      if (s.kind == ControlKind::Edit) {
        Changed(w.handle);
        Notify(w, EN_CHANGE);
        return answer;
      }
      break;
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(s.text.size());
    case WM_GETTEXT: {
      if (wParam == 0 || !lParam) return 0;
      // wParam is the buffer size including the terminator: size 4 with text hello copies hel and
      // returns 3.
      std::size_t n = std::min<std::size_t>(s.text.size(), wParam - 1);
      auto* out = reinterpret_cast<char16_t*>(lParam);
      std::copy(s.text.begin(), s.text.begin() + static_cast<std::ptrdiff_t>(n), out);
      out[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case BM_GETCHECK:
      return s.check;
    case BM_SETCHECK:
      s.check = static_cast<int>(wParam);
      break;
    case EM_LIMITTEXT:
      s.limit = static_cast<int>(wParam);
      break;
    case EM_UNDO: {
      std::swap(s.text, w.undoText);
      Changed(w.handle);
      Notify(w, EN_CHANGE);
      return TRUE;
    }
    case CB_ADDSTRING:
    case LB_ADDSTRING:
      answer = AddItem(w, lParam);
      break;
    case CB_INSERTSTRING:
    case LB_INSERTSTRING: {
      // A negative index appends; an index past the end is refused with -1.
      const int at = static_cast<int>(static_cast<INT_PTR>(wParam));
      if (at > count) return -1;
      const std::size_t where = at < 0 ? s.items.size() : static_cast<std::size_t>(at);
      s.items.insert(s.items.begin() + static_cast<std::ptrdiff_t>(where),
                     lParam ? std::u16string(reinterpret_cast<const char16_t*>(lParam)) : u"");
      s.itemData.insert(s.itemData.begin() + static_cast<std::ptrdiff_t>(where), 0);
      if (s.selection >= static_cast<int>(where)) ++s.selection;
      answer = static_cast<LRESULT>(where);
      break;
    }
    case CB_FINDSTRINGEXACT: {
      if (!lParam) return -1;
      const std::u16string wanted(reinterpret_cast<const char16_t*>(lParam));
      const int start = static_cast<int>(static_cast<INT_PTR>(wParam));
      // Starts after the start index and wraps, so start -1 searches from item 0, and start 2
      // among 4 items tries 3, 0, 1 and 2. An empty control is not searched.
      for (int k = 1; k <= count; ++k) {
        const int i = (start + k) % count;
        if (i >= 0 && s.items[static_cast<std::size_t>(i)] == wanted) return i;
      }
      return -1;
    }
    case CB_DELETESTRING:
    case LB_DELETESTRING:
      if (static_cast<int>(wParam) >= count) return -1;
      s.items.erase(s.items.begin() + static_cast<std::ptrdiff_t>(wParam));
      s.itemData.erase(s.itemData.begin() + static_cast<std::ptrdiff_t>(wParam));
      // Deleting the selected item leaves no selection, and deleting one before it moves the
      // selection up by one. The answer is the count left.
      if (s.selection == static_cast<int>(wParam))
        s.selection = -1;
      else if (s.selection > static_cast<int>(wParam))
        --s.selection;
      answer = count - 1;
      break;
    case CB_RESETCONTENT:
    case LB_RESETCONTENT:
      s.items.clear();
      s.itemData.clear();
      s.selection = -1;
      break;
    case CB_GETCOUNT:
    case LB_GETCOUNT:
      return count;
    case CB_GETCURSEL:
    case LB_GETCURSEL:
      return s.selection;
    case CB_SETCURSEL:
    case LB_SETCURSEL: {
      const int index = static_cast<int>(static_cast<INT_PTR>(wParam));
      // An out-of-range index, -1 included, clears the selection and is answered with -1.
      s.selection = index >= 0 && index < count ? index : -1;
      // A drop-down list shows its selected item as its text, and empty text when nothing is
      // selected.
      if (s.kind == ControlKind::DropDownList)
        s.text = s.selection >= 0 ? s.items[s.selection] : u"";
      answer = index >= 0 && index < count ? index : -1;
      break;
    }
    case CB_GETLBTEXT:
    case LB_GETTEXT:
      return ItemText(w, wParam, lParam);
    case CB_GETLBTEXTLEN:
      return wParam < s.items.size() ? static_cast<LRESULT>(s.items[wParam].size()) : -1;
    case CB_GETITEMDATA:
    case LB_GETITEMDATA:
      return wParam < s.itemData.size() ? s.itemData[wParam] : -1;
    case CB_SETITEMDATA:
    case LB_SETITEMDATA:
      if (wParam >= s.itemData.size()) return -1;
      s.itemData[wParam] = lParam;
      break;
    case UDM_SETRANGE32:
      s.rangeMin = static_cast<int>(wParam);
      s.rangeMax = static_cast<int>(lParam);
      break;
    case UDM_GETRANGE32:
      if (wParam) *reinterpret_cast<int*>(wParam) = s.rangeMin;
      if (lParam) *reinterpret_cast<int*>(lParam) = s.rangeMax;
      return 0;
    case UDM_SETPOS32:
      // Answers the previous position, then clamps the new one and updates the buddy's text.
      answer = s.position;
      SetUpDownPosition(w, static_cast<int>(lParam));
      break;
    case UDM_GETPOS32:
      return s.position;
    case SBM_SETRANGE:
      s.rangeMin = static_cast<int>(wParam);
      s.rangeMax = static_cast<int>(lParam);
      // Keeps the position inside the new range: range 0 to 10 with position 15 gives 10. When the
      // minimum exceeds the maximum, both bounds become the minimum.
      s.position = std::clamp(s.position, s.rangeMin, std::max(s.rangeMin, s.rangeMax));
      break;
    case SBM_SETPOS:
      answer = s.position;
      s.position =
          std::clamp(static_cast<int>(wParam), s.rangeMin, std::max(s.rangeMin, s.rangeMax));
      break;
    case SBM_GETPOS:
      return s.position;
    default:
      return 0;
  }
  Changed(w.handle);
  return answer;
}

// An unknown handle sets ERROR_INVALID_WINDOW_HANDLE and answers 0. For WM_INITDIALOG the dialog
// procedure's own return is passed back; for other messages a handled one answers DWLP_MSGRESULT
// and an unhandled one 0.
LRESULT Dispatch(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto w = Find(window);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (w->isControl) return ControlMessage(*w, message, wParam, lParam);
  if (w->isDialog && w->dialogProc) {
    INT_PTR handled = w->dialogProc(window, message, wParam, lParam);
    if (message == WM_INITDIALOG) return handled;
    return handled ? w->msgResult : 0;
  }
  if (w->procedure) return w->procedure(window, message, wParam, lParam);
  return 0;
}

// Children go first, from a copy of the list, because removing each child edits the parent's
// children. The dialog procedure gets WM_DESTROY while the record is still findable; then the
// window leaves the map, its parent's list, the creation order and the timers, and the observer is
// told last.
void DestroyTree(HWND window) {
  auto w = Find(window);
  if (!w) return;
  for (HWND child : std::vector<HWND>(w->children)) DestroyTree(child);
  if (w->isDialog && w->dialogProc) w->dialogProc(window, WM_DESTROY, 0, 0);
  {
    std::lock_guard<std::recursive_mutex> lock(M().mutex);
    M().windows.erase(window);
    if (auto parent = M().windows.find(w->parent); parent != M().windows.end()) {
      auto& siblings = parent->second->children;
      siblings.erase(std::remove(siblings.begin(), siblings.end(), window), siblings.end());
    }
    auto& order = M().creationOrder;
    order.erase(std::remove(order.begin(), order.end(), window), order.end());
    auto& timers = M().timers;
    timers.erase(std::remove_if(timers.begin(), timers.end(),
                                [window](const Timer& t) { return t.window == window; }),
                 timers.end());
  }
  DestroyWindowRecord(window);
  Changed(window);
}

constexpr double kCellWidth = 6.0;  // DejaVu Sans 8 pt at 96 dpi
constexpr double kCellHeight = 13.0;

// Converts dialog units to pixels, rounding each edge on its own. At 8 points a unit is 1.5 by
// 1.625 pixels, so x 10, y 7, cx 50, cy 14 become left 15, top 11, right 90, bottom 34.
RECT ToPixels(const DialogTemplate& dialog, const ControlTemplate& c) {
  const double ux = DialogUnitX(dialog), uy = DialogUnitY(dialog);
  return RECT{static_cast<LONG>(std::lround(c.x * ux)), static_cast<LONG>(std::lround(c.y * uy)),
              static_cast<LONG>(std::lround((c.x + c.cx) * ux)),
              static_cast<LONG>(std::lround((c.y + c.cy) * uy))};
}

// Only integer resource names are looked up, in the module's registered templates. Every control
// exists before WM_INITDIALOG, so the dialog procedure can reach them all. An up-down takes as its
// buddy the control just before it in the template, or none when it comes first.
HWND MakeDialog(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC procedure, LPARAM param,
                bool initialise) {
  if (!IS_INTRESOURCE(name)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  const int id = static_cast<int>(reinterpret_cast<ULONG_PTR>(name));
  const DialogTemplate* t = FindDialogTemplate(instance, id);
  if (!t) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  auto dialog = NewWindow(t->caption ? t->caption : u"", parent);
  dialog->isDialog = true;
  dialog->templateId = id;
  dialog->tmpl = t;
  dialog->dialogProc = procedure;
  // The dialog's own pixel size, from its template size in dialog units.
  dialog->pixels = RECT{0, 0, static_cast<LONG>(std::lround(t->cx * DialogUnitX(*t))),
                        static_cast<LONG>(std::lround(t->cy * DialogUnitY(*t)))};
  HWND previous = nullptr;
  for (std::size_t i = 0; i < t->controlCount; ++i) {
    const ControlTemplate& ct = t->controls[i];
    auto c = NewWindow(ct.text ? ct.text : u"", dialog->handle);
    c->isControl = true;
    c->shown = true;
    c->style = ct.style;
    c->state.readOnly = (ct.style & kReadOnly) != 0;
    c->enabled = !(ct.style & kDisabled);
    c->state.id = ct.id;
    c->state.kind = ct.kind;
    c->state.text = ct.text ? ct.text : u"";
    c->state.enabled = c->enabled;
    c->state.pixels = ToPixels(*t, ct);
    if (ct.kind == ControlKind::UpDown) c->buddy = previous;
    previous = c->handle;
  }
  if (initialise) Dispatch(dialog->handle, WM_INITDIALOG, 0, param);
  Changed(dialog->handle);
  return dialog->handle;
}

}  // namespace

// ---- Resources ----------------------------------------------------------------
void RegisterDialogTemplate(HMODULE module, const DialogTemplate* dialog) {
  std::lock_guard<std::recursive_mutex> lock(M().mutex);
  // A second template with the same id in the same module replaces the first.
  M().resources[module].dialogs[dialog->id] = dialog;
}

void RegisterStrings(HMODULE module, const std::pair<UINT, const char16_t*>* table,
                     std::size_t count) {
  std::lock_guard<std::recursive_mutex> lock(M().mutex);
  for (std::size_t i = 0; i < count; ++i)
    M().resources[module].strings[table[i].first] = table[i].second;
}

void UnregisterResources(HMODULE module) {
  // Bitmaps registered for the module are dropped along with its dialogs and strings.
  UnregisterBitmaps(module);
  std::lock_guard<std::recursive_mutex> lock(M().mutex);
  M().resources.erase(module);
}

const DialogTemplate* FindDialogTemplate(HMODULE module, int id) {
  std::lock_guard<std::recursive_mutex> lock(M().mutex);
  auto r = M().resources.find(module);
  if (r == M().resources.end()) return nullptr;
  auto d = r->second.dialogs.find(id);
  return d == r->second.dialogs.end() ? nullptr : d->second;
}

double DialogUnitX(const DialogTemplate& dialog) {
  // A horizontal dialog unit is a quarter of the cell width, scaled from 8 points: pointSize 8
  // gives 1.5 pixels, pointSize 10 gives 1.875.
  return kCellWidth * dialog.pointSize / 8.0 / 4.0;
}

double DialogUnitY(const DialogTemplate& dialog) {
  // A vertical unit is an eighth of the cell height: pointSize 8 gives 1.625 pixels.
  return kCellHeight * dialog.pointSize / 8.0 / 8.0;
}

// ---- Model windows --------------------------------------------------------------
HWND CreateModelWindow(const std::u16string& caption, HWND parent,
                       std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)> procedure) {
  // A plain model window, neither dialog nor control, so Dispatch hands its messages to procedure.
  auto w = NewWindow(caption, parent);
  w->procedure = std::move(procedure);
  Changed(w->handle);
  return w->handle;
}

// Adds a push button outside any template; its rectangle stays empty.
HWND AddButton(HWND window, int id, const std::u16string& text, bool enabled) {
  auto c = NewWindow(text, window);
  c->isControl = true;
  c->shown = true;
  c->state.id = id;
  c->state.kind = ControlKind::PushButton;
  c->state.text = text;
  c->enabled = enabled;
  c->state.enabled = enabled;
  Changed(c->handle);
  return c->handle;
}

HWND CreateChildDialog(HINSTANCE instance, int templateId, HWND parent, DLGPROC procedure,
                       LPARAM param) {
  return MakeDialog(instance, MAKEINTRESOURCEW(templateId), parent, procedure, param, true);
}

void ShowModelWindow(HWND window, bool shown) {
  if (auto w = Find(window)) {
    w->shown = shown;
    Changed(window);
  }
}

// ---- The modal loop ---------------------------------------------------------------
void SetModalIdleHook(IdleHook hook) {
  std::lock_guard<std::recursive_mutex> lock(M().mutex);
  M().idle = std::move(hook);
}

// Each due timer gets its next due time before any delivery, so a nested modal loop run from a
// handler does not deliver it again. Delivery happens outside the lock, and the count returned
// tells RunModalLoop that work was done.
int DeliverDueTimers() {
  struct DueTimer {
    Timer timer;          // as it was when found due
    std::uint64_t armed;  // the due time it was given for its next tick
  };
  std::vector<DueTimer> due;
  {
    std::lock_guard<std::recursive_mutex> lock(M().mutex);
    const std::uint64_t now = platform::NowMs();
    for (Timer& t : M().timers)
      if (t.due <= now) {
        due.push_back({t, now + t.elapse});
        t.due = now + t.elapse;
      }
  }
  // The one due first goes first.
  std::stable_sort(due.begin(), due.end(),
                   [](const DueTimer& a, const DueTimer& b) { return a.timer.due < b.timer.due; });
  int delivered = 0;
  for (const DueTimer& d : due) {
    const Timer& t = d.timer;
    {
      // A timer killed by an earlier one's message is not delivered.
      std::lock_guard<std::recursive_mutex> lock(M().mutex);
      const auto& timers = M().timers;
      if (std::none_of(timers.begin(), timers.end(),
                       [&](const Timer& k) { return k.window == t.window && k.id == t.id; }))
        continue;
    }
    ++delivered;
    // A timer with a procedure gets it called with the current time; one without goes to its
    // window as WM_TIMER through Dispatch.
    if (t.procedure)
      t.procedure(t.window, WM_TIMER, t.id, static_cast<DWORD>(platform::NowMs()));
    else
      Dispatch(t.window, WM_TIMER, t.id, 0);
    // The next tick is due a whole period after this one was handled, so two ticks are never
    // closer than the period however long the delivery took. A timer the handler set again (or
    // a nested loop delivered again) keeps the due time it got there.
    std::lock_guard<std::recursive_mutex> lock(M().mutex);
    // Example: a period of 100 at time 1000 is armed for 1100; if the handler ends at 1030, the
    // next tick is due at 1130.
    for (Timer& k : M().timers)
      if (k.window == t.window && k.id == t.id && k.due == d.armed)
        k.due = platform::NowMs() + k.elapse;
  }
  return delivered;
}

// Runs until ended turns true, through EndDialog. Each pass sends every queued message first, then
// due timers, and only when neither had work calls the idle hook. With no idle hook nothing else
// could end the loop, so cancel is called once and the loop stops.
void RunModalLoop(HWND window, const bool& ended, const std::function<void()>& cancel) {
  while (!ended) {
    std::vector<PostedMessage> posted;
    IdleHook idle;
    {
      std::lock_guard<std::recursive_mutex> lock(M().mutex);
      // The whole queue is taken at once, so messages posted while these are handled wait for the
      // next pass.
      posted.swap(M().posted);
      idle = M().idle;
    }
    for (const PostedMessage& m : posted) Dispatch(m.window, m.message, m.wParam, m.lParam);
    // A message that ended the dialog stops the loop before any timer or idle work.
    if (ended) break;
    if (!posted.empty()) continue;
    if (DeliverDueTimers() > 0) continue;
    if (!idle) {
      cancel();
      break;
    }
    idle(window);
  }
}

// ---- Reading the model ------------------------------------------------------------
int DialogTemplateId(HWND dialog) {
  auto w = Find(dialog);
  return w ? w->templateId : 0;
}

HWND FindDialog(int templateId) {
  std::lock_guard<std::recursive_mutex> lock(M().mutex);
  // Walks from newest to oldest, so the most recently created live dialog from the template wins.
  for (auto it = M().creationOrder.rbegin(); it != M().creationOrder.rend(); ++it) {
    auto w = M().windows.find(*it);
    if (w != M().windows.end() && w->second->isDialog && w->second->templateId == templateId)
      return *it;
  }
  return nullptr;
}

// Enabled and shown come from the window rather than the stored state, since EnableWindow and
// ShowModelWindow change the window's flags.
ControlState ReadControl(HWND dialog, int id, bool* found) {
  auto c = FindChild(dialog, id);
  if (found) *found = c != nullptr;
  if (!c) return ControlState{};
  ControlState s = c->state;
  s.enabled = c->enabled;
  s.shown = c->shown;  // ShowModelWindow hides a control
  return s;
}

// Controls in creation order, each read back by its id.
std::vector<ControlState> ReadControls(HWND dialog) {
  std::vector<ControlState> all;
  auto w = Find(dialog);
  if (!w) return all;
  for (HWND child : w->children)
    if (auto c = Find(child); c && c->isControl) all.push_back(ReadControl(dialog, c->state.id));
  return all;
}

namespace {

// The same value GetSysColor gives for COLOR_BTNFACE, already in 0x00RRGGBB order.
constexpr std::uint32_t kButtonFace = 0xF0F0F0;

LONG Width(const RECT& r) {
  return r.right - r.left;
}
LONG Height(const RECT& r) {
  return r.bottom - r.top;
}

// Sets every bit to 1, which the two-entry palette shows as white.
void FillFace(Window& w, LONG /*width*/, LONG height) {
  std::fill(w.bits, w.bits + w.stride * height, BYTE{0xFF});
}

// A control's own pixels. The drawing engine draws on 1-bit pictures only, so a control
// holds black, white and its button face; text drawn in a colour shows in that colour, as
// the bitmap notes where each coloured run went.
struct OneBitInfo {
  BITMAPINFOHEADER header;
  RGBQUAD colours[2];
};

// Makes the control's surface when it has none: a top-down 1-bit picture of its size.
bool EnsureSurface(Window& w) {
  if (w.dc) return true;
  // Width and height are at least 1, so a control with an empty rectangle still gets a one-pixel
  // surface.
  const LONG width = std::max<LONG>(1, Width(w.state.pixels));
  const LONG height = std::max<LONG>(1, Height(w.state.pixels));
  OneBitInfo info{};
  info.header.biSize = sizeof info.header;
  info.header.biWidth = width;
  // A negative height makes the picture top-down, so row 0 of the bits is the top row.
  info.header.biHeight = -height;
  info.header.biPlanes = 1;
  info.header.biBitCount = 1;
  info.header.biCompression = BI_RGB;
  info.header.biClrUsed = 2;
  // Palette entry 0 stays zero, black, and entry 1 is white, so a set bit is white.
  info.colours[1] = RGBQUAD{0xFF, 0xFF, 0xFF, 0};
  void* bits = nullptr;
  void* backBits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = dc ? CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS,
                                         &bits, nullptr, 0)
                      : nullptr;
  HBITMAP backBitmap = bitmap ? CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&info),
                                                 DIB_RGB_COLORS, &backBits, nullptr, 0)
                              : nullptr;
  // Both pictures must exist, or the control gets no surface and ReadPixels and GetDC answer
  // empty.
  if (!bitmap || !bits || !backBitmap || !backBits) {
    if (bitmap) DeleteObject(bitmap);
    if (dc) DeleteDC(dc);
    return false;
  }
  w.dc = dc;
  w.bitmap = bitmap;
  w.backBitmap = backBitmap;
  w.bits = static_cast<BYTE*>(bits);
  w.backBits = static_cast<BYTE*>(backBits);
  // Rows are padded to 32 bits: width 50 needs 7 bytes but takes 8, and width 1 takes 4.
  w.stride = (width + 31) / 32 * 4;
  w.oldBitmap = SelectObject(dc, bitmap);
  FillFace(w, width, height);
  return true;
}

bool OwnerDrawn(const Window& w) {
  return w.isControl && (w.state.kind == ControlKind::OwnerDrawButton ||
                         w.state.kind == ControlKind::OwnerDrawStatic);
}

}  // namespace

// Draws the control only when it is dirty, asking its parent for WM_DRAWITEM once per surface,
// then compares the two surfaces pixel by pixel. Pixels come back row by row as 0x00RRGGBB, with
// width and height through the out-parameters, which stay zero when there is nothing to read.
std::vector<std::uint32_t> ReadPixels(HWND control, int* width, int* height) {
  auto w = Find(control);
  if (width) *width = 0;
  if (height) *height = 0;
  if (!w || !OwnerDrawn(*w) || !EnsureSurface(*w)) return {};
  const LONG cx = std::max<LONG>(1, Width(w->state.pixels));
  const LONG cy = std::max<LONG>(1, Height(w->state.pixels));
  if (w->dirty) {
    w->dirty = false;
    DRAWITEMSTRUCT item{};
    item.CtlType = w->state.kind == ControlKind::OwnerDrawStatic ? ODT_STATIC : ODT_BUTTON;
    item.CtlID = static_cast<UINT>(w->state.id);
    item.itemAction = ODA_DRAWENTIRE;
    item.hwndItem = control;
    item.hDC = w->dc;
    item.rcItem = RECT{0, 0, cx, cy};
    // On black first, then on white; the white one stays selected.
    SelectObject(w->dc, w->backBitmap);
    // The back surface is cleared to black before the first draw.
    std::fill(w->backBits, w->backBits + w->stride * cy, BYTE{0});
    Dispatch(w->parent, WM_DRAWITEM, static_cast<WPARAM>(w->state.id),
             reinterpret_cast<LPARAM>(&item));
    SelectObject(w->dc, w->bitmap);
    FillFace(*w, cx, cy);
    // Coloured runs are kept against the white surface only, so any runs from earlier drawing are
    // dropped before it is drawn.
    platform::ClearColouredInk(w->bitmap);
    Dispatch(w->parent, WM_DRAWITEM, static_cast<WPARAM>(w->state.id),
             reinterpret_cast<LPARAM>(&item));
  }
  // Drawing outside WM_DRAWITEM (GetDC) lands on the white surface too.
  const std::vector<platform::ColouredInk> inks = platform::ColouredInkOf(w->bitmap);
  if (width) *width = cx;
  if (height) *height = cy;
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(cx * cy));
  for (LONG y = 0; y < cy; ++y)
    for (LONG x = 0; x < cx; ++x) {
      const int shift = 7 - x % 8;
      // Bit 7 of each byte is the leftmost pixel: x 10 is bit 5 of byte 1 of its row.
      const bool onWhite = (w->bits[y * w->stride + x / 8] >> shift) & 1;
      const bool onBlack = (w->backBits[y * w->stride + x / 8] >> shift) & 1;
      std::uint32_t& pixel = pixels[static_cast<std::size_t>(y * cx + x)];
      // Equal on both surfaces means drawn, so that shared colour stands; differing means
      // untouched, which shows the button face.
      pixel = onWhite != onBlack ? kButtonFace : onWhite ? 0xFFFFFFu : 0u;
      if (onWhite || onBlack) continue;
      // Ink: the latest coloured run over it gives its colour (0x00BBGGRR to 0x00RRGGBB).
      for (auto ink = inks.rbegin(); ink != inks.rend(); ++ink)
        if (x >= ink->area.left && x < ink->area.right && y >= ink->area.top &&
            y < ink->area.bottom) {
          // Swaps red and blue: a run in 0x000000FF comes out as 0x00FF0000.
          pixel = (ink->colour & 0xFF) << 16 | (ink->colour & 0xFF00) | (ink->colour >> 16 & 0xFF);
          break;
        }
    }
  return pixels;
}

bool MouseMove(HWND dialog, int x, int y) {
  if (!Find(dialog)) return false;
  // The move goes to the dialog alone; no control under the point is looked up.
  Dispatch(dialog, WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
  return true;
}

bool MouseClick(HWND dialog, int x, int y) {
  if (!Find(dialog)) return false;
  Dispatch(dialog, WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
  // A click is a move then a button-up, with no button-down before it.
  Dispatch(dialog, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
  return true;
}

int RepaintCount(HWND dialog, int id) {
  auto c = FindChild(dialog, id);
  return c ? c->repaints : 0;
}

// ---- The robot ----------------------------------------------------------------------
namespace {
// A control the robot may act on must exist in the dialog and be enabled; a hidden control still
// qualifies.
std::shared_ptr<Window> Actionable(HWND dialog, int id) {
  auto c = FindChild(dialog, id);
  return c && c->enabled ? c : nullptr;
}
}  // namespace

// Toggles a check box, checks a radio button within its group and leaves other kinds unchanged;
// every kind then notifies BN_CLICKED. A disabled or missing control returns false and nothing is
// sent.
bool Click(HWND dialog, int id) {
  auto c = Actionable(dialog, id);
  if (!c) return false;
  switch (c->state.kind) {
    case ControlKind::CheckBox:
      c->state.check = c->state.check ? 0 : 1;
      break;
    case ControlKind::RadioButton:
      // A click checks this button and clears the other radio buttons of its group (the
      // radio buttons that follow each other in the template).
      {
        auto parent = Find(dialog);
        std::vector<std::shared_ptr<Window>> group;
        bool inGroup = false;
        // With radio A, radio B, an edit, then radio C and radio D, clicking C clears the group at
        // the edit, so only C and D form the group and D is unchecked.
        for (HWND child : parent->children) {
          auto other = Find(child);
          if (!other || !other->isControl) continue;
          if (other->state.kind == ControlKind::RadioButton) {
            group.push_back(other);
            if (other == c) inGroup = true;
          } else if (other->state.kind != ControlKind::GroupBox &&
                     other->state.kind != ControlKind::Static) {
            if (inGroup) break;
            group.clear();
          }
        }
        for (auto& other : group) other->state.check = other == c ? 1 : 0;
      }
      break;
    default:
      break;
  }
  Changed(c->handle);
  Notify(*c, BN_CLICKED);
  return true;
}

bool Type(HWND dialog, int id, const std::u16string& text) {
  auto c = Actionable(dialog, id);
  if (!c || c->state.kind != ControlKind::Edit || (c->style & kReadOnly)) return false;
  // One character at a time, each with its own undo text and EN_CHANGE, so EM_UNDO removes only
  // the last character. Typing stops silently at the limit and still returns true.
  for (char16_t ch : text) {
    if (c->state.limit > 0 && c->state.text.size() >= static_cast<std::size_t>(c->state.limit))
      break;
    c->undoText = c->state.text;
    c->state.text.push_back(ch);
    Changed(c->handle);
    Notify(*c, EN_CHANGE);
  }
  return true;
}

bool ClearText(HWND dialog, int id) {
  auto c = Actionable(dialog, id);
  if (!c || c->state.kind != ControlKind::Edit || (c->style & kReadOnly)) return false;
  c->undoText = c->state.text;
  c->state.text.clear();
  Changed(c->handle);
  Notify(*c, EN_CHANGE);
  return true;
}

// Only notifies EN_KILLFOCUS; the dialog's focus record is not changed.
bool LeaveField(HWND dialog, int id) {
  auto c = Actionable(dialog, id);
  if (!c || c->state.kind != ControlKind::Edit) return false;
  Notify(*c, EN_KILLFOCUS);
  return true;
}

bool ReplaceText(HWND dialog, int id, const std::u16string& text) {
  auto c = Actionable(dialog, id);
  if (!c || c->state.kind != ControlKind::Edit || (c->style & kReadOnly)) return false;
  c->undoText = c->state.text;
  c->state.text = text;
  if (c->state.limit > 0 && c->state.text.size() > static_cast<std::size_t>(c->state.limit))
    c->state.text.resize(static_cast<std::size_t>(c->state.limit));
  Changed(c->handle);
  Notify(*c, EN_CHANGE);
  return true;
}

// Moves the position by delta within the range, writes it into the buddy edit and notifies
// EN_CHANGE from the buddy, as if the edit had been typed in; with no buddy there is no
// notification.
bool Spin(HWND dialog, int id, int delta) {
  auto c = Actionable(dialog, id);
  if (!c || c->state.kind != ControlKind::UpDown) return false;
  auto buddy = Find(c->buddy);
  SetUpDownPosition(*c, c->state.position + delta);
  Changed(c->handle);
  if (buddy) Notify(*buddy, EN_CHANGE);
  return true;
}

// Reads under the lock so the copied fields come from one moment; a missing window gives a
// default-made WindowInfo.
WindowInfo DescribeWindow(HWND window) {
  WindowInfo info;
  auto w = Find(window);
  if (!w) return info;
  std::lock_guard<std::recursive_mutex> lock(M().mutex);
  info.exists = true;
  info.parent = w->parent;
  info.isDialog = w->isDialog;
  info.isControl = w->isControl;
  info.shown = w->shown;
  info.templateId = w->templateId;
  info.caption = w->caption;
  info.pixels = w->isControl ? w->state.pixels : w->pixels;
  info.children = w->children;
  info.tabs = w->tabs;
  info.focus = w->focus;
  info.focusRequests = w->focusRequests;
  return info;
}

ControlState ReadControlWindow(HWND control) {
  auto c = Find(control);
  if (!c || !c->isControl) return ControlState{};
  ControlState s = c->state;
  s.enabled = c->enabled;
  s.shown = c->shown;
  return s;
}

void SetTabs(HWND window, const std::vector<std::u16string>& titles) {
  if (auto w = Find(window)) {
    w->tabs = titles;
    Changed(window);
  }
}

// A list box also goes through CB_SETCURSEL, whose handling is shared with LB_SETCURSEL, then the
// selection-change code of the control's own kind is sent.
bool Choose(HWND dialog, int id, int index) {
  auto c = Actionable(dialog, id);
  if (!c || index < 0 || index >= static_cast<int>(c->state.items.size())) return false;
  if (c->state.kind != ControlKind::DropDownList && c->state.kind != ControlKind::ListBox)
    return false;
  ControlMessage(*c, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  Notify(*c, c->state.kind == ControlKind::ListBox ? LBN_SELCHANGE : CBN_SELCHANGE);
  return true;
}

bool Scroll(HWND dialog, int id, int code, int position) {
  auto c = Actionable(dialog, id);
  if (!c || c->state.kind != ControlKind::HScrollBar) return false;
  // The scroll code goes in the low word and the position in the high word; the scroll bar's own
  // position is left to the dialog procedure.
  Dispatch(dialog, WM_HSCROLL, MAKEWPARAM(code, position), reinterpret_cast<LPARAM>(c->handle));
  return true;
}

// ---- Message boxes, cursors, the view -----------------------------------------------
void SetMessageBoxHook(std::function<int(const ShownMessage&)> hook) {
  std::lock_guard<std::recursive_mutex> lock(M().mutex);
  M().messageBox = std::move(hook);
}

std::vector<ShownMessage> ShownMessages() {
  std::lock_guard<std::recursive_mutex> lock(M().mutex);
  // Messages stay recorded until ClearShownMessages, whether or not a hook answered them.
  return M().shown;
}

void ClearShownMessages() {
  std::lock_guard<std::recursive_mutex> lock(M().mutex);
  M().shown.clear();
}

void SetFileDialogHook(std::function<std::u16string(const FileDialogRequest&)> hook) {
  std::lock_guard<std::recursive_mutex> lock(M().mutex);
  M().fileDialog = std::move(hook);
}

std::vector<FileDialogRequest> ShownFileDialogs() {
  std::lock_guard<std::recursive_mutex> lock(M().mutex);
  return M().fileDialogs;
}

void ClearShownFileDialogs() {
  std::lock_guard<std::recursive_mutex> lock(M().mutex);
  M().fileDialogs.clear();
}

int CurrentCursorId() {
  std::lock_guard<std::recursive_mutex> lock(M().mutex);
  return M().cursor;
}

void SetChangeObserver(std::function<void(HWND window)> observer) {
  std::lock_guard<std::recursive_mutex> lock(M().mutex);
  M().observer = std::move(observer);
}

}  // namespace platform::user

using platform::user::ControlKind;
using platform::user::Dispatch;
using platform::user::Find;
using platform::user::FindChild;
using platform::user::M;

// ---- The Windows calls --------------------------------------------------------------
HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC procedure,
                        LPARAM param) {
  // WM_INITDIALOG is sent before the dialog is shown.
  HWND dialog = platform::user::MakeDialog(instance, templateName, parent, procedure, param, true);
  if (dialog) platform::user::ShowModelWindow(dialog, true);
  return dialog;
}

// Returns -1 when the template is missing. A dialog that called EndDialog during WM_INITDIALOG is
// never shown and runs no loop; otherwise the modal loop runs and, without an idle hook, ends the
// dialog with IDCANCEL. The dialog and its children are destroyed before the result is returned.
INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC procedure,
                        LPARAM param) {
  HWND dialog = platform::user::MakeDialog(instance, templateName, parent, procedure, param, true);
  if (!dialog) return -1;
  auto w = Find(dialog);
  INT_PTR result = IDCANCEL;
  if (!w->ended) {
    platform::user::ShowModelWindow(dialog, true);
    platform::user::RunModalLoop(dialog, w->ended, [&] { EndDialog(dialog, IDCANCEL); });
  }
  result = w->endResult;
  platform::user::DestroyTree(dialog);
  return result;
}

// Only marks the dialog; DialogBoxParamW destroys it after its loop returns.
BOOL EndDialog(HWND dialog, INT_PTR result) {
  auto w = Find(dialog);
  if (!w || !w->isDialog) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  w->ended = true;
  w->endResult = result;
  return TRUE;
}

BOOL DestroyWindow(HWND window) {
  if (!Find(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  platform::user::DestroyTree(window);
  return TRUE;
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Answered at once through Dispatch; nothing goes through the posted queue.
  return Dispatch(window, message, wParam, lParam);
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND control = GetDlgItem(dialog, id);
  return control ? Dispatch(control, message, wParam, lParam) : 0;
}

HWND GetDlgItem(HWND dialog, int id) {
  auto c = FindChild(dialog, id);
  if (!c) {
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
  }
  return c->handle;
}

int GetDlgCtrlID(HWND control) {
  auto c = Find(control);
  return c && c->isControl ? c->state.id : 0;
}

LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
  auto w = Find(window);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // Three slots can be set; DWLP_DLGPROC can only be read.
  LONG_PTR* slot = index == DWLP_MSGRESULT  ? &w->msgResult
                   : index == DWLP_USER     ? &w->user
                   : index == GWLP_USERDATA ? &w->userData
                                            : nullptr;
  if (!slot) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  LONG_PTR old = *slot;
  *slot = value;
  return old;
}

LONG_PTR GetWindowLongPtrW(HWND window, int index) {
  auto w = Find(window);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (index == DWLP_MSGRESULT) return w->msgResult;
  if (index == DWLP_USER) return w->user;
  if (index == GWLP_USERDATA) return w->userData;
  if (index == DWLP_DLGPROC) return reinterpret_cast<LONG_PTR>(w->dialogProc);
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
  HWND control = GetDlgItem(dialog, id);
  return control
             ? static_cast<BOOL>(Dispatch(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)))
             : FALSE;
}

// A size of 0 or less returns 0 without writing; a missing control with a positive size gets an
// empty string.
UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int size) {
  HWND control = GetDlgItem(dialog, id);
  if (!control || size <= 0) {
    if (text && size > 0) text[0] = 0;
    return 0;
  }
  return static_cast<UINT>(
      Dispatch(control, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(text)));
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
  // When signed, the bits are read as an int: value 0xFFFFFFFF sets the text -1.
  std::u16string text = platform::user::IntText(
      isSigned ? static_cast<long>(static_cast<int>(value)) : static_cast<long>(value));
  return SetDlgItemTextW(dialog, id, text.c_str());
}

// Accepts leading spaces, a minus sign when signed, then digits only; anything else, trailing
// spaces included, gives 0 with translated false. Example: "  -42" signed returns -42 as a UINT.
// Unsigned values pass up to 4294967295, signed ones from -2147483648 to 2147483647.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
  if (translated) *translated = FALSE;
  auto c = FindChild(dialog, id);
  if (!c) return 0;
  const std::u16string& s = c->state.text;
  std::size_t i = 0;
  while (i < s.size() && s[i] == u' ') ++i;
  bool negative = false;
  if (isSigned && i < s.size() && s[i] == u'-') {
    negative = true;
    ++i;
  }
  if (i >= s.size()) return 0;
  long long value = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < u'0' || s[i] > u'9') return 0;
    value = value * 10 + (s[i] - u'0');
    // Checked at each digit, so the running value never grows far past the 32-bit range.
    if (value > 0xFFFFFFFFll) return 0;
  }
  if (isSigned && value > 0x7FFFFFFFll + (negative ? 1 : 0)) return 0;
  if (translated) *translated = TRUE;
  return static_cast<UINT>(negative ? -value : value);
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND control = GetDlgItem(dialog, id);
  if (!control) return FALSE;
  Dispatch(control, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  return control ? static_cast<UINT>(Dispatch(control, BM_GETCHECK, 0, 0)) : 0;
}

// Ids between first and last with no control are skipped.
BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
  for (int id = first; id <= last; ++id)
    if (GetDlgItem(dialog, id))
      CheckDlgButton(dialog, id, id == check ? BST_CHECKED : BST_UNCHECKED);
  return TRUE;
}

BOOL EnableWindow(HWND window, BOOL enable) {
  auto w = Find(window);
  if (!w) return FALSE;
  // Returns whether the window was disabled before, and mirrors the new flag into the control
  // state.
  const BOOL wasDisabled = !w->enabled;
  w->enabled = enable != FALSE;
  w->state.enabled = w->enabled;
  platform::user::Changed(window);
  return wasDisabled;
}

BOOL IsWindowEnabled(HWND window) {
  auto w = Find(window);
  return w && w->enabled;
}

// The rectangle is ignored: the whole control is marked for ReadPixels to redraw.
BOOL InvalidateRect(HWND window, const RECT* /*rect*/, BOOL /*erase*/) {
  auto w = Find(window);
  if (!w) return FALSE;
  ++w->repaints;
  w->dirty = true;
  platform::user::Changed(window);
  return TRUE;
}

// Elapse is clamped to the USER_TIMER range. Setting an existing window timer again replaces its
// period, due time and procedure. A null window gets a new id from the counter on every call, so a
// windowless timer is never replaced.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure) {
  if (window && !Find(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  elapse = std::clamp(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
  std::lock_guard<std::recursive_mutex> lock(M().mutex);
  auto& timers = M().timers;
  if (!window) id = ++M().nextTimerId;
  const std::uint64_t due = platform::NowMs() + elapse;
  for (platform::user::Timer& t : timers)
    if (t.window == window && t.id == id) {
      t.elapse = elapse;
      t.due = due;
      t.procedure = procedure;
      return id;
    }
  timers.push_back({window, id, elapse, due, procedure});
  return window ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
  std::lock_guard<std::recursive_mutex> lock(M().mutex);
  auto& timers = M().timers;
  // A windowless timer is named by the id SetTimer returned for it.
  const auto it = std::find_if(timers.begin(), timers.end(), [&](const platform::user::Timer& t) {
    return t.window == window && t.id == id;
  });
  if (it == timers.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  timers.erase(it);
  return TRUE;
}

// Records the focus without sending any focus message, and counts each request; the answer is the
// holder's previously recorded focus.
HWND SetFocus(HWND window) {
  auto w = Find(window);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // A control's focus is kept by its dialog, which a view shows it in.
  auto holder = w->isControl ? Find(w->parent) : w;
  if (!holder) return nullptr;
  HWND previous = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(M().mutex);
    previous = holder->focus;
    holder->focus = window;
    ++holder->focusRequests;
  }
  platform::user::Changed(holder->handle);
  return previous;
}

// The message is recorded before the hook is asked. Without a hook a yes/no box answers IDYES and
// every other type IDOK.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  platform::user::ShownMessage shown{owner, text ? text : u"", caption ? caption : u"", type};
  std::function<int(const platform::user::ShownMessage&)> hook;
  {
    std::lock_guard<std::recursive_mutex> lock(M().mutex);
    M().shown.push_back(shown);
    hook = M().messageBox;
  }
  if (hook) return hook(shown);
  // The low four bits of type select the buttons.
  return (type & 0xF) == MB_YESNO ? IDYES : IDOK;
}

// Copies at most bufferMax - 1 units and terminates: a 10-unit string in a buffer of 5 gives 4
// units and returns 4. A missing string leaves an empty buffer and returns 0.
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax) {
  if (!buffer || bufferMax <= 0) return 0;
  const char16_t* text = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(M().mutex);
    auto r = M().resources.find(instance);
    if (r != M().resources.end()) {
      auto s = r->second.strings.find(id);
      if (s != r->second.strings.end()) text = s->second;
    }
  }
  if (!text) {
    buffer[0] = 0;
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  std::u16string s(text);
  const std::size_t n = std::min<std::size_t>(s.size(), static_cast<std::size_t>(bufferMax - 1));
  std::copy(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n), buffer);
  buffer[n] = 0;
  return static_cast<int>(n);
}

HCURSOR LoadCursorW(HINSTANCE /*instance*/, LPCWSTR name) {
  // The name itself becomes the handle, so an id made with MAKEINTRESOURCE passes through as a
  // number that SetCursor then records.
  return reinterpret_cast<HCURSOR>(const_cast<char16_t*>(name));
}

HCURSOR SetCursor(HCURSOR cursor) {
  std::lock_guard<std::recursive_mutex> lock(M().mutex);
  const int old = M().cursor;
  // The handle's value is kept as an int and read back by CurrentCursorId.
  M().cursor = static_cast<int>(reinterpret_cast<ULONG_PTR>(cursor));
  return reinterpret_cast<HCURSOR>(static_cast<ULONG_PTR>(old));
}

HDC GetDC(HWND window) {
  auto w = Find(window);
  // Only controls get a DC; it is the white surface ReadPixels reads, made on first use.
  if (!w || !w->isControl || !platform::user::EnsureSurface(*w)) return nullptr;
  return w->dc;
}

int ReleaseDC(HWND window, HDC dc) {
  auto w = Find(window);
  // Releasing the control's own DC tells the observer, since drawing may have changed its pixels.
  if (w && dc == w->dc) platform::user::Changed(window);
  return w && dc == w->dc ? 1 : 0;
}

BOOL GetClientRect(HWND window, RECT* rect) {
  auto w = Find(window);
  if (!w || !rect) return FALSE;
  // Client coordinates start at 0,0; only the size comes from the stored rectangle.
  const RECT& r = w->isControl ? w->state.pixels : w->pixels;
  *rect = RECT{0, 0, r.right - r.left, r.bottom - r.top};
  return TRUE;
}

int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count) {
  // Only a control's points into its own dialog (or back) are asked for here.
  auto control = Find(from);
  LONG dx = 0, dy = 0;
  if (control && control->isControl && control->parent == to) {
    dx = control->state.pixels.left;
    dy = control->state.pixels.top;
  } else if (auto back = Find(to); back && back->isControl && back->parent == from) {
    dx = -back->state.pixels.left;
    dy = -back->state.pixels.top;
  }
  // Example: for a control at left 15, top 11, the point 2,3 maps into its dialog as 17,14, and
  // the reverse direction subtracts. Any other pair of windows leaves points unmoved.
  for (UINT i = 0; points && i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  // The answer packs the x shift in the low word and the y shift in the high word.
  return static_cast<int>(MAKELPARAM(dx, dy));
}

DWORD GetSysColor(int index) {
  return index == COLOR_BTNFACE ? 0xF0F0F0u : 0u;
}

// ---- The open-file dialog -------------------------------------------------------------
namespace {

// Per thread, since CommDlgExtendedError reads it on the calling thread; reset at the start of
// each GetOpenFileNameW.
thread_local DWORD t_fileDialogError = 0;

// The pairs of a filter list: name, 0, patterns, 0, ..., 0.
std::vector<std::pair<std::u16string, std::u16string>> FilterPairs(LPCWSTR list) {
  std::vector<std::pair<std::u16string, std::u16string>> pairs;
  // Example: Text, 0, *.txt, 0, 0 gives one pair. A name with no patterns after it ends the list,
  // and a null list gives no pairs.
  while (list && *list) {
    std::u16string name(list);
    list += name.size() + 1;
    if (!*list) break;
    std::u16string patterns(list);
    list += patterns.size() + 1;
    pairs.emplace_back(std::move(name), std::move(patterns));
  }
  return pairs;
}

// The path is converted to UTF-8 and then to a host path, and an empty host path counts as
// missing. folder asks for a directory; otherwise a regular file is needed.
bool Exists(const std::u16string& path, bool folder) {
  const std::string host = platform::HostPath(platform::Utf8(path));
  struct stat st {};
  if (host.empty() || stat(host.c_str(), &st) != 0) return false;
  return folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

// Everything before the last backslash or slash; a bare name has no folder.
std::u16string FolderOf(const std::u16string& path) {
  const std::size_t cut = path.find_last_of(u"\\/");
  return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut);
}

}  // namespace

// The request is recorded before the hook answers it; an empty answer, or no hook, counts as a
// cancel and returns FALSE with error 0. On success the buffer gets the chosen path, with its name
// and extension offsets, plus the file title when a title buffer is given.
BOOL GetOpenFileNameW(LPOPENFILENAMEW dialog) {
  t_fileDialogError = 0;
  // The structure must at least reach pvReserved.
  if (!dialog || dialog->lStructSize < offsetof(OPENFILENAMEW, pvReserved)) {
    t_fileDialogError = CDERR_STRUCTSIZE;
    return FALSE;
  }
  if (!dialog->lpstrFile || dialog->nMaxFile == 0) {
    t_fileDialogError = CDERR_INITIALIZATION;
    return FALSE;
  }
  platform::user::FileDialogRequest request;
  request.owner = dialog->hwndOwner;
  request.filters = FilterPairs(dialog->lpstrFilter);
  // The structure counts filters from 1 and the request from 0; an index of 0 also maps to the
  // first filter.
  request.filterIndex = dialog->nFilterIndex > 0 ? static_cast<int>(dialog->nFilterIndex) - 1 : 0;
  request.initialDir = dialog->lpstrInitialDir ? dialog->lpstrInitialDir : u"";
  request.title = dialog->lpstrTitle ? dialog->lpstrTitle : u"";
  // The starting file name is read up to its terminator or the end of the buffer.
  for (DWORD i = 0; i < dialog->nMaxFile && dialog->lpstrFile[i]; ++i)
    request.file.push_back(dialog->lpstrFile[i]);
  request.flags = dialog->Flags;
  std::function<std::u16string(const platform::user::FileDialogRequest&)> hook;
  {
    std::lock_guard<std::recursive_mutex> lock(M().mutex);
    M().fileDialogs.push_back(request);
    hook = M().fileDialog;
  }
  const std::u16string chosen = hook ? hook(request) : std::u16string();
  if (chosen.empty()) return FALSE;
  // The real dialog does not let a missing file or folder be chosen when they must exist.
  if ((dialog->Flags & OFN_FILEMUSTEXIST) && !Exists(chosen, false)) return FALSE;
  if ((dialog->Flags & (OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST)) && !FolderOf(chosen).empty() &&
      !Exists(FolderOf(chosen), true))
    return FALSE;
  if (chosen.size() + 1 > dialog->nMaxFile) {
    // The first unit of the buffer tells the size it would take.
    dialog->lpstrFile[0] = static_cast<WCHAR>(std::min<std::size_t>(chosen.size() + 1, 0xFFFF));
    t_fileDialogError = FNERR_BUFFERTOOSMALL;
    return FALSE;
  }
  std::copy(chosen.begin(), chosen.end(), dialog->lpstrFile);
  dialog->lpstrFile[chosen.size()] = 0;
  const std::size_t slash = chosen.find_last_of(u"\\/");
  const std::size_t nameAt = slash == std::u16string::npos ? 0 : slash + 1;
  const std::size_t dot = chosen.find_last_of(u'.');
  dialog->nFileOffset = static_cast<WORD>(nameAt);
  // For C:\docs\a.txt the name starts at 8 and the extension at 10; a dot only in a folder name,
  // or no dot, points the extension at the terminator.
  dialog->nFileExtension =
      static_cast<WORD>(dot != std::u16string::npos && dot >= nameAt ? dot + 1 : chosen.size());
  if (dialog->lpstrFileTitle && dialog->nMaxFileTitle > 0) {
    const std::u16string name = chosen.substr(nameAt);
    // The title is cut to fit its buffer along with its terminator.
    const std::size_t n = std::min<std::size_t>(name.size(), dialog->nMaxFileTitle - 1);
    std::copy_n(name.begin(), n, dialog->lpstrFileTitle);
    dialog->lpstrFileTitle[n] = 0;
  }
  // The chosen file is always reported as not read-only.
  dialog->Flags &= ~OFN_READONLY;
  return TRUE;
}

DWORD CommDlgExtendedError() {
  // The error from this thread's last GetOpenFileNameW, or 0 after a success or a cancel.
  return t_fileDialogError;
}
