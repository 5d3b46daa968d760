// The print host: the caller that drives a graphics driver module through a job. It
// loads the module by absolute path, enables the driver, a device state and its surface,
// and plays each page's drawing into the driver band by band (or whole for an unbanded
// surface), so that the driver writes the job's stream to the printer. The job's
// printer device context names the band being played from its replay until the driver's
// DrvNextBand (or DrvSendPage) returns, so that the driver can draw through it.
//
// A job runs in steps, so that a printer device context can drive it as an application
// draws: PrintHostSession::Open enables the driver for the printer, StartDoc begins the
// document at the spooler and the driver, PrintPage plays one page, EndDoc or AbortDoc
// ends the document, Close disables the driver again. PrintThroughEntries runs them all
// for a job's list of pages.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/display_list.h"
#include "win/devmode.h"
#include "win/winddi.h"

namespace platform {

struct PrintHostJob {
  std::string modulePath;             // absolute host path of the driver module
  std::u16string printerName;         // an installed printer
  const DEVMODEW* devmode = nullptr;  // the settings record (public part and private bytes)
  std::u16string docName = u"document";
  std::vector<const PageList*> pages;
  // Act as the 64-bit print host: for the job, the process's image name is the print
  // host's, so that a driver takes its path for 32-bit applications.
  bool asPrintHost64 = false;
  // The host makes a printer device context for the job and sends its handle with escape
  // 6001 at document start and at every page start, as the user-interface module does;
  // false sends no escape.
  bool sendSaveHdc = true;
  // The printer's user-interface module (absolute host path), or empty. With one, the host
  // takes the job's settings record from the module's DrvDocumentProperties (with the record
  // above as its input, when there is one) and sends the module's DrvDocumentEvent at each
  // step of the job on its printer device context, whose ExtEscape reaches the driver's
  // DrvEscape: the module sends escape 6001, the host sends none itself.
  std::string uiModulePath;
  // Set by the host with a user-interface module: the events sent, in order.
  std::vector<int> documentEvents;
  // Set by the host: what the driver reported for the device. The halftone pattern is
  // copied, and gdiInfo's pattern pointers point at the copy once the job is done.
  GDIINFO gdiInfo = {};
  DEVINFO devInfo = {};
  std::vector<BYTE> htPattern;
};

// Prints the job. TRUE when the driver took every call; FALSE (last error set where the
// failing call set it) when a call failed, the job then being stopped and aborted at the
// spooler.
BOOL PrintThroughDriver(PrintHostJob& job);

// The same with the driver's three entry points at hand (a driver linked into this
// process, which then shares the process's spooler and engine objects).
struct DriverEntries {
  PFN QueryDriverInfo = nullptr;
  PFN EnableDriver = nullptr;
  PFN DisableDriver = nullptr;
};
BOOL PrintThroughEntries(const DriverEntries& entries, PrintHostJob& job);

// One job taken step by step. The job and the driver's entries stay the caller's and must
// outlive the session; each step answers FALSE (last error set) when a call failed.
class PrintHostSession {
 public:
  PrintHostSession();
  ~PrintHostSession();  // ends an open document by aborting it, then closes
  PrintHostSession(const PrintHostSession&) = delete;
  PrintHostSession& operator=(const PrintHostSession&) = delete;

  // Enables the driver, its device state and surface for job.printerName with
  // job.devmode; fills job.gdiInfo, devInfo and htPattern.
  BOOL Open(const DriverEntries& entries, PrintHostJob& job);
  // Begins job.docName at the spooler and the driver; answers the spooler's job id, or 0.
  DWORD StartDoc();
  // Plays one page into the driver; FALSE when the driver refused a call.
  BOOL PrintPage(const PageList& page);
  // Ends the document: at the driver in every case, at the spooler when every step
  // succeeded, else the spooler's document is aborted. FALSE when it was aborted.
  BOOL EndDoc();
  // Aborts the document at the driver and the spooler.
  void AbortDoc();
  // Disables everything Open enabled (aborting an open document first).
  void Close();
  bool docStarted() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace platform
