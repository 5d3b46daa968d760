// The print spooler: printers and the forms database.
#pragma once

#include <string>

#include "win/devmode.h"
#include "win/types.h"

#ifndef ERROR_INVALID_LEVEL
#define ERROR_INVALID_LEVEL 124L
#endif

typedef DWORD ACCESS_MASK;
#define PRINTER_ACCESS_ADMINISTER 0x00000004u
#define PRINTER_ACCESS_USE 0x00000008u
#define PRINTER_ALL_ACCESS 0x000F000Cu
#define SERVER_ACCESS_ADMINISTER 0x00000001u

struct PRINTER_DEFAULTSW {
  LPWSTR pDatatype;
  LPDEVMODEW pDevMode;
  ACCESS_MASK DesiredAccess;
};
typedef PRINTER_DEFAULTSW* LPPRINTER_DEFAULTSW;

// Form flags.
#define FORM_USER 0x00000000u
#define FORM_BUILTIN 0x00000001u
#define FORM_PRINTER 0x00000002u

struct FORM_INFO_1W {
  DWORD Flags;
  LPWSTR pName;
  SIZEL Size;           // thousandths of a millimetre
  RECTL ImageableArea;  // thousandths of a millimetre
};
typedef FORM_INFO_1W* PFORM_INFO_1W;
typedef FORM_INFO_1W* LPFORM_INFO_1W;

BOOL OpenPrinterW(LPWSTR printerName, LPHANDLE printer, LPPRINTER_DEFAULTSW defaults);
BOOL ClosePrinter(HANDLE printer);

// Level 1 only. The caller's buffer receives the FORM_INFO_1W records followed by
// their names; a null or short buffer fails with ERROR_INSUFFICIENT_BUFFER and the
// size needed in *needed.
BOOL EnumFormsW(HANDLE printer, DWORD level, LPBYTE forms, DWORD size, LPDWORD needed,
                LPDWORD returned);
BOOL GetFormW(HANDLE printer, LPWSTR formName, DWORD level, LPBYTE form, DWORD size,
              LPDWORD needed);
BOOL AddFormW(HANDLE printer, DWORD level, LPBYTE form);
BOOL SetFormW(HANDLE printer, LPWSTR formName, DWORD level, LPBYTE form);
BOOL DeleteFormW(HANDLE printer, LPWSTR formName);

namespace platform {

// Installs a printer under this name in the spooler's store (under the root), as
// an administrator's printer set-up would. Answers false for an empty name, one
// with a backslash or comma, or one longer than 220 units.
bool InstallPrinter(const std::u16string& name);
// Removes it again; false when there is no such printer.
bool RemovePrinter(const std::u16string& name);

}  // namespace platform

// ---- Jobs, printer data and ports ----------------------------------------------

#include <functional>
#include <memory>
#include <vector>

#ifndef ERROR_PRINT_CANCELLED
#define ERROR_PRINT_CANCELLED 63L
#endif
#ifndef ERROR_SPL_NO_STARTDOC
#define ERROR_SPL_NO_STARTDOC 3003L
#endif
#ifndef ERROR_INVALID_PRINTER_STATE
#define ERROR_INVALID_PRINTER_STATE 1906L
#endif

struct DOC_INFO_1W {
  LPWSTR pDocName;
  LPWSTR pOutputFile;
  LPWSTR pDatatype;
};
typedef DOC_INFO_1W* LPDOC_INFO_1W;

// A document goes to the printer's port as it is written: StartDocPrinterW opens the
// port (through the printer's language monitor, when one is set) and answers the job
// id, or 0 with the last error set; WritePrinter hands the bytes on and answers TRUE
// with *written the bytes taken (all of them unless the port fails); EndDocPrinter
// closes the document at the port. One document at a time per handle.
DWORD StartDocPrinterW(HANDLE printer, DWORD level, LPBYTE docInfo);
BOOL StartPagePrinter(HANDLE printer);
BOOL EndPagePrinter(HANDLE printer);
BOOL WritePrinter(HANDLE printer, LPVOID buffer, DWORD size, LPDWORD written);
BOOL EndDocPrinter(HANDLE printer);
BOOL AbortPrinter(HANDLE printer);

// Printer data: named values kept with the printer. GetPrinterDataW answers
// ERROR_SUCCESS, ERROR_MORE_DATA (short buffer, *needed set) or ERROR_FILE_NOT_FOUND.
DWORD SetPrinterDataW(HANDLE printer, LPWSTR valueName, DWORD type, LPBYTE data, DWORD size);
DWORD GetPrinterDataW(HANDLE printer, LPWSTR valueName, LPDWORD type, LPBYTE data, DWORD size,
                      LPDWORD needed);

namespace platform {

// Where a printer's documents go. The spooler opens one per document.
class PrintPort {
 public:
  virtual ~PrintPort() = default;
  virtual bool StartDoc(DWORD jobId, const std::u16string& docName) = 0;
  // Takes what it can of the bytes; *written 0 with true means "not now, call again".
  virtual bool Write(const BYTE* data, DWORD size, DWORD* written) = 0;
  virtual bool EndDoc() = 0;
  // A device control request (GetPrinterDataFromPort with a control code): false with
  // ERROR_INVALID_FUNCTION on a port that has none.
  virtual bool Control(DWORD code, const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize,
                       DWORD* returned);
};

// Ports by name:
//   "FILE:<path>"   the document is written to that file (a Windows path under the root,
//                   or a host path), replacing it; the file is opened without following
//                   a symbolic link.
//   "DEVSIM:<name>" the printer port that the simulated device serves at
//                   PrinterPortSocketPath(name); EndDoc waits for the device to take the
//                   whole document.
// Null (with last error) for a name of no known kind.
std::unique_ptr<PrintPort> OpenPort(const std::u16string& portName);
std::string PrinterPortSocketPath(const std::string& name);

// Sets the port of an installed printer (kept in the spooler's store).
bool SetPrinterPort(const std::u16string& printer, const std::u16string& portName);
std::u16string GetPrinterPort(const std::u16string& printer);

// Adds a named port (a port monitor's port such as "USB001") that stands for a port of
// the kinds above: a printer set on it keeps the port's name, and its documents go to
// the target. False for a name other than letters and digits (with one trailing ':'), or
// a target that is not a FILE: or DEVSIM: port.
bool AddPort(const std::u16string& portName, const std::u16string& target);

// A language monitor sits between the spooler and the port: given the printer and its
// opened port, it answers what the spooler writes the document to. Set per printer name
// for this process; an empty function removes it.
using LanguageMonitor = std::function<std::unique_ptr<PrintPort>(const std::u16string& printer,
                                                                 std::unique_ptr<PrintPort> port)>;
void SetLanguageMonitor(const std::u16string& printer, LanguageMonitor monitor);

// Pause between two calls of a port that took nothing (platform clock).
constexpr DWORD kPortRetryMs = 100;

// How long a port waits for a device that takes or answers nothing (platform clock,
// from the last byte that moved) before the document fails with ERROR_TIMEOUT; a
// write that timed out ends the job (further writes answer ERROR_PRINT_CANCELLED); a job
// handed to a language monitor whose write failed so is listed with JOB_STATUS_ERROR and waits
// for a restart or a cancel. Short enough that a printer which stopped answering is reported
// to the person within a minute.
constexpr DWORD kDefaultPortTimeoutMs = 30000;
void SetPortTimeout(DWORD ms);
DWORD PortTimeout();

}  // namespace platform

// ---- Job control ------------------------------------------------------------------

#define JOB_CONTROL_PAUSE 1u
#define JOB_CONTROL_RESUME 2u
#define JOB_CONTROL_CANCEL 3u
#define JOB_CONTROL_RESTART 4u
#define JOB_CONTROL_DELETE 5u
#define JOB_CONTROL_SENT_TO_PRINTER 6u
#define JOB_CONTROL_LAST_PAGE_EJECTED 7u

// Level 0 with a command only (job records of other levels are not taken: ERROR_INVALID_LEVEL).
// Fails with ERROR_INVALID_HANDLE for a handle that is no printer and ERROR_INVALID_PARAMETER
// for job id 0 or an unknown command. Cancel and delete end a listed job of any process
// (its document is still ended at the monitor); restart hands a job that goes through a
// language monitor to it again from its first byte. A job whose monitor refused its port, its
// document or a write stays listed with
// JOB_STATUS_ERROR, its data kept, until it is restarted (the monitor is tried again) or
// cancelled. A job whose process died is taken off the list by the next process that lists
// the printer's jobs.
BOOL SetJobA(HANDLE printer, DWORD jobId, DWORD level, LPBYTE job, DWORD command);

#define JOB_STATUS_PAUSED 0x00000001u
#define JOB_STATUS_ERROR 0x00000002u
#define JOB_STATUS_DELETING 0x00000004u
#define JOB_STATUS_SPOOLING 0x00000008u
#define JOB_STATUS_PRINTING 0x00000010u
#define JOB_STATUS_RESTART 0x00000800u

struct JOB_INFO_1A {
  DWORD JobId;
  LPSTR pPrinterName;
  LPSTR pMachineName;
  LPSTR pUserName;
  LPSTR pDocument;
  LPSTR pDatatype;
  LPSTR pStatus;
  DWORD Status;
  DWORD Priority;
  DWORD Position;
  DWORD TotalPages;
  DWORD PagesPrinted;
  SYSTEMTIME Submitted;
};

// The printer's jobs of every process under the root, oldest first, from `firstJob` (0 the
// first), at most `count`: level 1 only; the records, then their texts, in the caller's
// block. A null or short block fails with ERROR_INSUFFICIENT_BUFFER and the size needed.
BOOL EnumJobsA(HANDLE printer, DWORD firstJob, DWORD count, DWORD level, LPBYTE block, DWORD size,
               LPDWORD needed, LPDWORD returned);

namespace platform {
// The commands SetJobA took for a job of this printer, oldest first.
std::vector<DWORD> JobControls(const std::u16string& printer, DWORD jobId);
}  // namespace platform

struct DOC_INFO_2W {
  LPWSTR pDocName;
  LPWSTR pOutputFile;
  LPWSTR pDatatype;
  DWORD dwMode;
  DWORD JobId;
};

namespace platform {

// A printer whose documents go through the language monitor module at `modulePath` (a host
// path): its InitializeMonitorEx gives the monitor's table. Such a printer spools: WritePrinter
// appends to a private spool file, EndDocPrinter returns once the document is spooled, and a
// thread per job hands the file to the monitor (OpenPortEx with the spooler's port-monitor
// table, StartDocPort level 2, WritePort with reads of 4096 bytes, the untaken rest offered
// again, EndDocPort, ClosePort); jobs on one port go one after the other. An empty path returns the
// printer to the direct path. For this process. False when the module or its entry point cannot be
// loaded.
bool SetPrinterMonitor(const std::u16string& printer, const std::string& modulePath);

// Waits until no job of the printer is being handed to its monitor (platform clock). False
// when the time ran out first.
bool WaitForPrinterIdle(const std::u16string& printer, DWORD timeoutMs);

}  // namespace platform
