// The status monitor's reading of the reports and its dialog.
#include "statusmon/monitor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "drvcommon/debug.h"
#include "drvcommon/paths.h"
#include "platform/dialogs.h"
#include "statusmon/status_texts.h"
#include "win/base.h"
#include "win/printer_info.h"
#include "win/profile.h"
#include "win/spooler.h"
#include "win/windlg.h"
#include "win/wingdi.h"
#include "win/winuser.h"

namespace sm {
namespace {

// Section of the shared ini that holds Message, LastMsg, Status, PrinterName and ContinuePrint.
constexpr char kPrinterInfo[] = "Printer Information";

using platform::user::ControlKind;
// Positions are in dialog units of the 170x90 template. All texts start empty: ShowPrinterStatus
// fills the group, text, Delete and Continue controls from the text ini each time it shows a
// status.
const platform::user::ControlTemplate kControls[] = {
    {ControlKind::Static, kIdText, 12, 19, 125, 32, u"", 0},
    {ControlKind::Static, 1000, 12, 42, 125, 11, u"", 0},
    {ControlKind::GroupBox, kIdGroup, 7, 7, 156, 51, u"", 0},
    // Continue, when shown, stands over the logo's right end: the logo draws left of it.
    {ControlKind::OwnerDrawStatic, kIdLogo, 7, 65, 81, 22, u"", 0},
    {ControlKind::PushButton, kIdContinue, 71, 65, 45, 18, u"", 0},
    {ControlKind::DefPushButton, kIdDelete, 118, 65, 45, 18, u"", 0},
};

// The logo: a printed sheet coming out of a printer, and the letters MFP, on the dialog's face.
void DrawLogo(const DRAWITEMSTRUCT& item) {
  HDC dc = item.hDC;
  const RECT area = item.rcItem;
  const LONG h = area.bottom - area.top;
  HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  // The printer's body with its output slot, and the sheet standing out of it.
  const LONG left = area.left + 2, unit = std::max<LONG>(h / 8, 1);
  // All sizes come from unit = h / 8, at least 1. For h = 22, unit is 2: the body runs from top+6
  // to bottom-2 and is 14 wide. The sheet spans left+4..left+10 and top+2..top+10, so its lower
  // part lies over the black body.
  const RECT body = {left, area.top + 3 * unit, left + 7 * unit, area.bottom - unit};
  FillRect(dc, &body, black);
  const RECT sheet = {left + 2 * unit, area.top + unit, left + 5 * unit, area.top + 5 * unit};
  FillRect(dc, &sheet, white);
  // A one-pixel black frame on the top, left and right of the white sheet. No bottom edge is
  // drawn, because the sheet's bottom lies inside the black body.
  const RECT edges[] = {{sheet.left - 1, sheet.top - 1, sheet.right + 1, sheet.top},
                        {sheet.left - 1, sheet.top, sheet.left, sheet.bottom},
                        {sheet.right, sheet.top, sheet.right + 1, sheet.bottom}};
  for (const RECT& e : edges) FillRect(dc, &e, black);
  // Print lines every unit below the sheet's top while line + 1 stays inside it. For unit 2 they
  // fall at top+4, top+6 and top+8, which makes three lines.
  for (LONG line = sheet.top + unit; line + 1 < sheet.bottom; line += unit) {
    const RECT text = {sheet.left + 1, line, sheet.right - 1, line + 1};
    FillRect(dc, &text, black);
  }
  // The letters, beside it.
  LOGFONTW font{};
  // A negative height asks for that character height. For h = 22 it is 3/5 of 22, which is 13
  // pixels.
  font.lfHeight = -(h * 3 / 5);
  font.lfWeight = FW_BOLD;
  const std::u16string face = u"DejaVu Sans";
  // font was zero-filled, so the copied face name stays terminated. It is 11 units, well within
  // lfFaceName.
  std::copy(face.begin(), face.end(), font.lfFaceName);
  HFONT made = CreateFontIndirectW(&font);
  // The previous font is put back before made is deleted, so no deleted font stays selected in the
  // item's context.
  HGDIOBJ old = SelectObject(dc, made);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0, 0, 0));
  const std::u16string letters = u"MFP";
  // The letters start one unit right of the body, h / 5 below the area's top.
  ExtTextOutW(dc, body.right + unit, area.top + h / 5, 0, nullptr,
              reinterpret_cast<LPCWSTR>(letters.c_str()), UINT(letters.size()), nullptr);
  SelectObject(dc, old);
  DeleteObject(made);
}

}  // namespace

std::u16string Wide(const std::string& text) {
  // One more unit than bytes: each ANSI byte yields at most one UTF-16 unit. The explicit length
  // keeps the terminator out of the count.
  std::u16string out(text.size() + 1, u'\0');
  const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), int(text.size()),
                                    reinterpret_cast<LPWSTR>(out.data()), int(out.size()));
  // A failed or empty conversion returns 0 and leaves an empty string.
  out.resize(n > 0 ? size_t(n) : 0);
  return out;
}

Monitor::Monitor() {
  char path[MAX_PATH] = {};
  // Each path stays empty when kzGetPathName fails. The buffer is reused for the second lookup.
  if (kzGetPathName(path, sizeof path, KZ_FILE_SHARED_INI)) sharedIni_ = path;
  if (kzGetPathName(path, sizeof path, KZ_DIR_KEEP | KZ_DIR_SYSTEM | KZ_FILE_SM_INI))
    textIni_ = path;
  osCode_ = GetOSVersionCode();
  // The dialog's caption is the title text.
  caption_ = Wide(Text("title", "Kestrane MFP Status Monitor"));
  // The template points into caption_ and kControls. caption_ is a member, so the pointer lasts as
  // long as the Monitor, provided caption_ is not changed afterwards.
  dialogTemplate_ = {kDialogId,
                     caption_.c_str(),
                     170,
                     90,
                     u"Courier New",
                     10,
                     kControls,
                     sizeof kControls / sizeof kControls[0]};
  platform::user::RegisterDialogTemplate(nullptr, &dialogTemplate_);
}

Monitor::~Monitor() {
  if (dialog_) DestroyWindow(dialog_);
}

// A missing key gives ""; values longer than 255 bytes are cut.
std::string Monitor::Read(const char* section, const char* key) const {
  char buffer[256] = {};
  GetPrivateProfileStringA(section, key, "", buffer, sizeof buffer, sharedIni_.c_str());
  return buffer;
}

// 128 bytes, as for the status texts; longer texts are cut.
std::string Monitor::Text(const char* key, const char* fallback) const {
  char buffer[128] = {};
  GetPrivateProfileStringA("string", key, fallback, buffer, sizeof buffer, textIni_.c_str());
  return buffer;
}

void Monitor::Tick() {
  const long message = std::strtol(Read(kPrinterInfo, "Message").c_str(), nullptr, 10);
  // Closing happens only while something is shown or kept. After CloseSM resets the pair and the
  // dialog, later ticks that still read 1026 do nothing.
  if (message == long(kMsgExit)) {
    if (shownStatus_ != 0 || dialog_) CloseSM(64, true);
  } else if (message == long(kMsgStatus)) {
    const long last = std::strtol(Read(kPrinterInfo, "LastMsg").c_str(), nullptr, 10);
    // 0 means no report. A LastMsg equal to the one handled last is the same report again and is
    // skipped.
    if (last == 0 || last == lastMsg_) return;
    lastMsg_ = last;
    const unsigned long pair = std::strtoul(Read(kPrinterInfo, "Status").c_str(), nullptr, 10);
    // Status packs the status in its low 16 bits and the detail above them. For example, 65616 is
    // status 80 with detail 1.
    const int status = int(pair & 0xFFFF), detail = int(pair >> 16 & 0xFFFF);
    // A pair already shown is not dispatched again, so its job command and spooler status are not
    // repeated.
    if (pair != 0 && (status != shownStatus_ || detail != shownDetail_))
      DispatchStatus(status, detail);
  }
}

void Monitor::Message(UINT message, LPARAM lParam) {
  if (message == kMsgExit) {
    // Unlike Tick's 1026, which closes the dialog, this one stops the loop. Other messages, 1028
    // included, change nothing.
    running_ = false;
  } else if (message == kMsgStatus) {
    DispatchStatus(LOWORD(lParam), HIWORD(lParam));
  }
}

void Monitor::DispatchStatus(int status, int detail) {
  Dbg_Printf(3, "SM_DispatchStatus: %d %d", status, detail);
  // Job commands go before the spooler status and the dialog. On NT-family systems a cancel also
  // clears the spooler status first.
  if (status == 117) SetPrinterJob(JOB_CONTROL_CANCEL);
  if (status == 118) SetPrinterJob(JOB_CONTROL_RESTART);
  SetPrinterStatus(status, detail);
  ShowPrinterStatus(status, detail);
}

std::u16string Monitor::PrinterName() const {
  // osCode_ above 16 selects the four-digit coding. A name that fails to decode gives an empty
  // string, which the callers treat as no printer.
  const std::string name = DecodePrinterName(Read(kPrinterInfo, "PrinterName"), osCode_ > 16);
  return name.empty() ? std::u16string{} : Wide(name);
}

// The name is taken by value because OpenPrinterW needs a writable buffer. Level 0 with
// PRINTER_CONTROL_SET_STATUS hands the spooler the DWORD itself.
bool Monitor::SetSpoolerStatus(std::u16string name, DWORD value) {
  if (name.empty()) return false;
  HANDLE printer = nullptr;
  PRINTER_DEFAULTSW full{nullptr, nullptr, PRINTER_ALL_ACCESS};
  if (!OpenPrinterW(reinterpret_cast<LPWSTR>(name.data()), &printer, &full)) return false;
  const bool done = SetPrinterA(printer, 0, reinterpret_cast<LPBYTE>(&value),
                                PRINTER_CONTROL_SET_STATUS) != FALSE;
  ClosePrinter(printer);
  return done;
}

void Monitor::SetPrinterStatus(int status, int detail) {
  const std::optional<DWORD> value = SpoolerStatusOf(status, detail);
  // busy_ is set while SetPrinterJob or another SetPrinterStatus is in its spooler calls. A call
  // arriving then is dropped.
  if (!value || busy_) return;
  const std::u16string printer = PrinterName();
  if (long(*value) == spoolerStatus_ && printer == statusPrinter_) return;
  busy_ = true;
  // The record now speaks of another printer's job: what was set on the earlier one goes.
  if (printer != statusPrinter_) ClearSpoolerStatus();
  // On failure the record is left as it was, or as ClearSpoolerStatus left it: -1 and no printer.
  // The next pair is then always tried.
  if (SetSpoolerStatus(printer, *value)) {
    spoolerStatus_ = long(*value);
    statusPrinter_ = printer;
  }
  busy_ = false;
}

void Monitor::ClearSpoolerStatus() {
  // On the printer the status was set on, which a late close may no longer name.
  if (spoolerStatus_ != -1 && spoolerStatus_ != 0) SetSpoolerStatus(statusPrinter_, 0);
  spoolerStatus_ = -1;
  statusPrinter_.clear();
}

bool Monitor::SetPrinterJob(DWORD command) {
  if (busy_) return false;
  busy_ = true;
  bool done = false;
  std::u16string name = PrinterName();
  // The job the language monitor reported, never whatever job the queue lists first; it
  // must still be listed.
  const DWORD job = DWORD(std::strtoul(Read("Job Information", "JobID").c_str(), nullptr, 10));
  if (command == JOB_CONTROL_CANCEL && osCode_ > 16) {
    command = JOB_CONTROL_DELETE;
    ClearSpoolerStatus();
  }
  HANDLE printer = nullptr;
  // Job 0 means no JobID was reported.
  if (!name.empty() && job != 0 &&
      OpenPrinterW(reinterpret_cast<LPWSTR>(name.data()), &printer, nullptr)) {
    std::vector<BYTE> block(4096);
    DWORD needed = 0, count = 0;
    // Level 1 entries for all jobs, at most one retry. A 4096-byte block is tried first, then the
    // size the spooler asks for.
    bool listed = EnumJobsA(printer, 0, 0xFFFFFFFFu, 1, block.data(), DWORD(block.size()), &needed,
                            &count) != FALSE;
    if (!listed && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
      block.resize(needed);
      listed = EnumJobsA(printer, 0, 0xFFFFFFFFu, 1, block.data(), DWORD(block.size()), &needed,
                         &count) != FALSE;
    }
    for (DWORD i = 0; listed && i < count; ++i) {
      JOB_INFO_1A info;
      // The level 1 entries form an array at the start of the block. Copying each one out avoids
      // reading a misaligned struct in place.
      std::memcpy(&info, block.data() + i * sizeof info, sizeof info);
      if (info.JobId == job) done = SetJobA(printer, job, 0, nullptr, command) != FALSE;
    }
    ClosePrinter(printer);
  }
  Dbg_Printf(3, "SM_SetPrinterJob: command %u job %u -> %d", unsigned(command), unsigned(job),
             done ? 1 : 0);
  busy_ = false;
  return done;
}

bool Monitor::ShowPrinterStatus(int status, int detail) {
  // The same pair leaves the dialog and the remembered pair as they are and reports success.
  if (status == shownStatus_ && detail == shownDetail_) return true;
  const std::string text = SM_GetStatusText(status, detail, textIni_.c_str());
  // A status without text is remembered, but an open dialog stays open with its earlier text.
  if (text.empty()) {
    shownStatus_ = status;
    shownDetail_ = detail;
    return true;
  }
  if (!dialog_) {
    // The dialog is made once and reused. this reaches DialogProc through WM_INITDIALOG.
    dialog_ = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(kDialogId), nullptr, DialogProc,
                                 reinterpret_cast<LPARAM>(this));
    if (!dialog_) return false;
  }
  const std::pair<int, std::string> items[] = {
      {kIdGroup, Text("group", "Status Message")},
      {kIdDelete, Text("btn001", "Delete")},
      {kIdContinue, Text("btn002", "Continue")},
      {kIdText, text},
  };
  for (const auto& [id, value] : items) {
    const std::u16string wide = Wide(value);
    SetDlgItemTextW(dialog_, id, reinterpret_cast<LPCWSTR>(wide.c_str()));
  }
  // Only statuses 35 and 80 offer Continue, and it takes the focus. Otherwise Delete does.
  const bool canContinue = status == 35 || status == 80;
  platform::user::ShowModelWindow(GetDlgItem(dialog_, kIdContinue), canContinue);
  SetFocus(GetDlgItem(dialog_, canContinue ? kIdContinue : kIdDelete));
  platform::user::ShowModelWindow(dialog_, true);
  shownStatus_ = status;
  shownDetail_ = detail;
  return true;
}

void Monitor::HideOrEnd() {
  // From Vista on the program stays, hidden, for the next status; before, it ends and the
  // language monitor starts it again.
  if (osCode_ < 1024) running_ = false;
}

void Monitor::CloseSM(DWORD waitMs, bool clearStatus) {
  if (dialog_) {
    HWND d = dialog_;
    // dialog_ is cleared before DestroyWindow, so a CloseSM reached again during the destruction
    // finds no dialog to destroy twice.
    dialog_ = nullptr;
    DestroyWindow(d);
  }
  if (waitMs) kzSleep(waitMs);
  // When the status is kept, the spooler status and the shown pair stay. The same pair then does
  // not open the dialog again.
  if (clearStatus) {
    ClearSpoolerStatus();
    shownStatus_ = shownDetail_ = 0;
  }
  HideOrEnd();
}

INT_PTR Monitor::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    // Until this message stores the Monitor pointer, every message gets default handling.
    SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    return TRUE;
  }
  auto* self = reinterpret_cast<Monitor*>(GetWindowLongPtrW(dialog, DWLP_USER));
  if (!self) return FALSE;
  if (message == WM_DRAWITEM && wParam == WPARAM(kIdLogo)) {
    DrawLogo(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
    return TRUE;
  }
  if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
    if (LOWORD(wParam) == kIdDelete) {
      // Deletes the reported job, or cancels it before NT, then closes and clears the spooler
      // status.
      self->SetPrinterJob(JOB_CONTROL_CANCEL);
      self->CloseSM(64, true);
      return TRUE;
    }
    if (LOWORD(wParam) == kIdContinue) {
      const char* ini = self->sharedIni_.c_str();
      // Continue is refused, and the dialog stays, only when ContinuePrint could not be written
      // and does not already read 1.
      if (!WritePrivateProfileStringA(kPrinterInfo, "ContinuePrint", "1", ini) &&
          GetPrivateProfileIntA(kPrinterInfo, "ContinuePrint", 0, ini) != 1) {
        Dbg_Printf(1, "R/W ContinuePrint == 0");
        return TRUE;
      }
      self->CloseSM(64, false);
      return TRUE;
    }
  }
  if (message == WM_CLOSE) {
    // Closing by the window frame keeps the spooler status and writes no ContinuePrint.
    self->CloseSM(64, false);
    return TRUE;
  }
  return FALSE;
}

}  // namespace sm
