// Job control by id: what the monitors and the status monitor tell the spooler of a job.
#include <map>
#include <mutex>
#include <utility>

#include "internal.h"
#include "win/base.h"
#include "win/spooler.h"

namespace {

std::mutex g_controlsLock;
std::map<std::pair<std::u16string, DWORD>, std::vector<DWORD>> g_controls;

std::u16string Folded(std::u16string name) {
  for (char16_t& c : name)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return name;
}

}  // namespace

BOOL SetJobA(HANDLE printer, DWORD jobId, DWORD level, LPBYTE job, DWORD command) {
  std::u16string name;
  if (!platform::spooler_detail::HandlePrinterName(printer, &name)) return FALSE;
  if (level != 0 || job) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  if (jobId == 0 || command < JOB_CONTROL_PAUSE || command > JOB_CONTROL_LAST_PAGE_EJECTED) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Cancel and delete stop handing the job to the printer's monitor, which still ends it;
  // the process that runs the job may be another one.
  if (command == JOB_CONTROL_CANCEL || command == JOB_CONTROL_DELETE) {
    platform::spooler_detail::CancelDespool(name, jobId);
    platform::spooler_detail::PostJobControl(name, jobId, "cancel");
  }
  if (command == JOB_CONTROL_RESTART)
    platform::spooler_detail::PostJobControl(name, jobId, "restart");
  std::lock_guard<std::mutex> hold(g_controlsLock);
  g_controls[{Folded(name), jobId}].push_back(command);
  return TRUE;
}

namespace platform {

std::vector<DWORD> JobControls(const std::u16string& printer, DWORD jobId) {
  std::lock_guard<std::mutex> hold(g_controlsLock);
  auto it = g_controls.find({Folded(printer), jobId});
  return it == g_controls.end() ? std::vector<DWORD>{} : it->second;
}

}  // namespace platform
