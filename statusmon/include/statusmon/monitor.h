// The status monitor: reads the language monitor's reports from RQ77Mx.ini every tick,
// acts on the device-cancel and restart reports, and shows the status dialog (102) with
// its Delete and, for paper mismatch and the manual-duplex pause, Continue button.
#pragma once

#include <string>
#include <utility>

#include "platform/dialogs.h"
#include "win/types.h"

namespace sm {

inline constexpr char kWindowClass[] = "KestraneMFPStatusMonitor";
inline constexpr UINT kMsgExit = 1026, kMsgStatus = 1027, kMsgAlive = 1028;
inline constexpr int kDialogId = 102, kIdText = 1001, kIdDelete = 1002, kIdGroup = 1003,
                     kIdContinue = 1004, kIdLogo = 1005;

// The 8-bit text in UTF-16.
std::u16string Wide(const std::string& text);

class Monitor {
 public:
  // Locates RQ77Mx.ini and RQ77MxSM.ini and registers dialog 102.
  Monitor();
  ~Monitor();
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // One timer tick: Message 1026 closes what is shown; 1027 with a new LastMsg dispatches
  // a new Status pair.
  void Tick();
  // A message for the monitor's window (1026, 1027 with the pair in lParam, 1028).
  void Message(UINT message, LPARAM lParam);
  void DispatchStatus(int status, int detail);
  // Shows the pair's text in the dialog; remembers the pair.
  bool ShowPrinterStatus(int status, int detail);
  void CloseSM(DWORD waitMs, bool clearStatus);
  // Applies the command to the reported job when the printer still lists it (cancel becomes
  // delete on NT-family systems); false when the printer or the job cannot be named.
  bool SetPrinterJob(DWORD command);
  // The spooler's status of the printer for the pair, when the pair names one and it differs
  // from the one set last.
  void SetPrinterStatus(int status, int detail);
  // Sets the spooler's status back to 0, on the printer it was set on, when a status was set;
  // it is then unknown (-1).
  void ClearSpoolerStatus();
  long SpoolerStatusSet() const { return spoolerStatus_; }

  HWND Dialog() const { return dialog_; }
  std::pair<int, int> Shown() const { return {shownStatus_, shownDetail_}; }
  const std::string& TextIniPath() const { return textIni_; }
  const std::string& SharedIniPath() const { return sharedIni_; }
  // False when the program should end (the window was destroyed, before Vista).
  bool Running() const { return running_; }

 private:
  static INT_PTR DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
  std::string Read(const char* section, const char* key) const;
  std::string Text(const char* key, const char* fallback) const;
  void HideOrEnd();
  std::u16string PrinterName() const;
  bool SetSpoolerStatus(std::u16string printer, DWORD value);

  std::string sharedIni_, textIni_;
  std::u16string caption_;
  platform::user::DialogTemplate dialogTemplate_{};
  int osCode_ = 0;
  HWND dialog_ = nullptr;
  int shownStatus_ = 0, shownDetail_ = 0;
  long lastMsg_ = 0;
  long spoolerStatus_ = 0;        // set last; -1 unknown
  std::u16string statusPrinter_;  // the printer it was set on
  bool busy_ = false;             // guards the spooler calls against re-entry
  bool running_ = true;
};

}  // namespace sm
