// The exports of the module, the cross-process mutex and the shared scan flag.
#include "scanner/export_layer.h"

#include <unistd.h>

#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/export_guard.h"
#include "product/mfp_ids.h"
#include "scanner/marlo.h"
#include "win/base.h"
#include "win/sync.h"

namespace marlo {
namespace {

// The data section shared by every process that has the module loaded. The scan
// flag carries its owner, so that a process that ends during its scan does not
// leave every other process refused.
struct SharedState {
  volatile LONG gSharedAttachCount;
  volatile LONG gSharedScanRunning;
  volatile LONG ownerPid;
  LONG reserved;
  unsigned long long ownerStart;
  // 1 while the device may still hold a unit reserved by a scan that never ended (its owner
  // died, or its final release failed): the next window or scan releases it first.
  volatile LONG releasePending;
  // Counts the windows sent by any process; each process keeps the count of its own last one.
  volatile LONG windowSerial;
};

// Plain pointers and records only: the module's state must still be there when the
// library's unload detaches, whatever order the statics are destroyed in.
SharedState gLocalState;  // stands in when the shared section cannot be attached
platform::SharedSection* gSection = nullptr;
SharedState* gShared = &gLocalState;

HANDLE ghMutex = nullptr;
ScannerInterface* gpScanner = nullptr;
bool gNoDeviceObject = false;
WORD gwProductId = 0;
DWORD gblScanning = 0;
// A cancel may come from any thread of the process (a window's cancel button while another thread
// runs the job). This lock guards gpScanner, gblScanning and the cancel's own state below, and is
// only ever held for a few instructions: never across a device command or a wait for a worker,
// so that DoCancel never waits for the device.
//  - Whoever replaces or deletes the scanner (InitializeDriver, InstallScanner, TerminateDriver)
//    swaps the pointer under it, after any cancel at work has ended, and deletes the old object
//    after letting it go: no cancel can reach that object any more.
//  - While StartScan sends the job's commands (gStarting), a cancel is only noted
//    (gCancelPending); the start acts on it as soon as its commands have returned.
//  - Otherwise a cancel while this process scans marks itself at work (gCancelRunning), lets the
//    lock go and runs the scanner's DoCancel; a cancel that comes meanwhile leaves it to that one.
//    StopScan takes the flag and waits for a cancel at work before its own commands, so that a
//    cancel's release never follows the stop's.
// The order is ghMutex before this lock; DoCancel takes only this one.
std::mutex gCancelLock;
std::condition_variable gCancelEnded;  // notified when gCancelRunning is cleared
bool gStarting = false;
bool gCancelPending = false;
bool gCancelRunning = false;
bool gAttached = false;
unsigned long long gOwnStart = 0;
LONG gOwnWindowSerial = 0;  // 0: no window of this process stands on the device

bool IsFaxProduct(WORD productId) {
  return mfp::ids::IsFaxProduct(productId);
}

bool IsGeneralProduct(WORD productId) {
  return productId != 0 && mfp::ids::VendorOfProduct(productId) != 0 && !IsFaxProduct(productId);
}

void SetSharedScan() {
  __atomic_store_n(&gShared->ownerStart, gOwnStart, __ATOMIC_SEQ_CST);
  InterlockedExchange(&gShared->ownerPid, static_cast<LONG>(getpid()));
  InterlockedExchange(&gShared->gSharedScanRunning, 1);
}

void ClearSharedScan() {
  InterlockedExchange(&gShared->gSharedScanRunning, 0);
  InterlockedExchange(&gShared->ownerPid, 0);
}

// A scan that never ended may have left the unit reserved and scanning on the device, which
// then refuses every window with a command sequence error: release it with the cancel byte.
// A release that fails stays pending for the next call.
void ReleaseAbandonedUnit(ScannerInterface* scanner) {
  auto* mfp = dynamic_cast<MfpScanner*>(scanner);
  if (mfp == nullptr || InterlockedExchange(&gShared->releasePending, 0) == 0) return;
  if (!mfp->ReleaseAbandonedUnit()) InterlockedExchange(&gShared->releasePending, 1);
}

// After a window refused as out of sequence: the orphaned scan is ended; true when the device
// took the release, so that the window may go again.
bool RecoverOrphanedScan(ScannerInterface* scanner) {
  auto* mfp = dynamic_cast<MfpScanner*>(scanner);
  if (mfp == nullptr || mfp->GetByErrorCode() != SEC_COMMAND_SEQUENCE) return false;
  InterlockedExchange(&gShared->releasePending, 0);
  return mfp->ReleaseAbandonedUnit() != FALSE;
}

void SetDriverError(ScannerInterface* scanner, DWORD code) {
  if (scanner != nullptr) scanner->dwDriverError = code;
}

// With gCancelLock held by `lock`: waits until no cancel is at work on the scanner.
void WaitForCancel(std::unique_lock<std::mutex>& lock) {
  gCancelEnded.wait(lock, [] { return !gCancelRunning; });
}

// Puts `scanner` in the place of the process's scanner object and answers the one it replaces,
// for the caller to delete (no cancel can reach it any more). A cancel at work on the old object
// ends first.
ScannerInterface* SwapScanner(ScannerInterface* scanner, bool noDevice, WORD productId) {
  std::unique_lock<std::mutex> lock(gCancelLock);
  WaitForCancel(lock);
  ScannerInterface* old = gpScanner;
  gpScanner = scanner;
  gNoDeviceObject = noDevice;
  gwProductId = productId;
  return old;
}

// Runs the scanner's DoCancel as the cancel at work (gCancelRunning, set by the caller under
// gCancelLock), and clears that mark afterwards, also when it throws.
void RunCancel(ScannerInterface* scanner) {
  struct Ended {
    ~Ended() {
      {
        std::lock_guard<std::mutex> cancel(gCancelLock);
        gCancelRunning = false;
      }
      gCancelEnded.notify_all();
    }
  } ended;
  scanner->DoCancel();
}

// The locked call: refused while a scan runs anywhere, or without the mutex;
// otherwise the body runs while the mutex is owned.
template <class Body>
BOOL RunLocked(ScannerInterface* scanner, Body body) {
  if (SharedScanRunning()) {
    SetDriverError(scanner, DRIVER_ERROR_BUSY);
    return FALSE;
  }
  if (ghMutex == nullptr) {
    SetDriverError(scanner, DRIVER_ERROR_NO_MUTEX);
    return FALSE;
  }
  switch (WaitForSingleObject(ghMutex, kMutexWaitMs)) {
    case WAIT_OBJECT_0: {
      // Released also when the body throws (the export's guard answers for it).
      struct Release {
        ~Release() { ReleaseMutex(ghMutex); }
      } release;
      platform::FaultPoint("marlo.Locked");
      return body();
    }
    case WAIT_ABANDONED:
      SetDriverError(scanner, DRIVER_ERROR_BUSY);
      ReleaseMutex(ghMutex);
      return FALSE;
    default:
      SetDriverError(scanner, DRIVER_ERROR_BUSY);
      return FALSE;
  }
}

template <class Op>
BOOL Locked(Op op) {
  ScannerInterface* scanner = gpScanner;
  if (scanner == nullptr) return FALSE;
  return RunLocked(scanner, [&] { return op(scanner); });
}

template <class Op>
BOOL Unlocked(Op op) {
  ScannerInterface* scanner = gpScanner;
  if (scanner == nullptr) return FALSE;
  return op(scanner);
}

}  // namespace

unsigned long long ProcessStartTime(long pid) {
  char path[64];
  std::snprintf(path, sizeof(path), "/proc/%ld/stat", pid);
  FILE* file = std::fopen(path, "re");
  if (file == nullptr) return 0;
  char buffer[1024];
  const std::size_t n = std::fread(buffer, 1, sizeof(buffer) - 1, file);
  std::fclose(file);
  buffer[n] = '\0';
  // The command name may hold blanks and brackets: the fields start after the last ')'.
  const char* p = std::strrchr(buffer, ')');
  if (p == nullptr) return 0;
  char state = 0;
  unsigned long long start = 0;
  // state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
  // cutime cstime priority nice threads itrealvalue starttime
  if (std::sscanf(
          p + 1, " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
          &state, &start) != 2) {
    return 0;
  }
  if (state == 'Z' || state == 'X' || state == 'x') return 0;
  return start;
}

bool ProcessAlive(long pid, unsigned long long startTime) {
  if (pid <= 0) return false;
  const unsigned long long now = ProcessStartTime(pid);
  if (now == 0) return false;
  return startTime == 0 || now == startTime;
}

bool SharedScanRunning() {
  if (__atomic_load_n(&gShared->gSharedScanRunning, __ATOMIC_SEQ_CST) == 0) return false;
  const LONG pid = __atomic_load_n(&gShared->ownerPid, __ATOMIC_SEQ_CST);
  if (pid == 0 || pid == static_cast<LONG>(getpid())) return true;
  const unsigned long long start = __atomic_load_n(&gShared->ownerStart, __ATOMIC_SEQ_CST);
  if (ProcessAlive(pid, start)) return true;
  // The owner ended without StopScan: its flag goes with it, and its unit is released before
  // the next window.
  if (InterlockedCompareExchange(&gShared->ownerPid, 0, pid) == pid) {
    InterlockedExchange(&gShared->releasePending, 1);
    InterlockedExchange(&gShared->gSharedScanRunning, 0);
  }
  return __atomic_load_n(&gShared->gSharedScanRunning, __ATOMIC_SEQ_CST) != 0;
}

bool ProcessScanning() {
  std::lock_guard<std::mutex> cancel(gCancelLock);
  return gblScanning != 0;
}
ScannerInterface* CurrentScanner() {
  return gpScanner;
}
WORD CurrentProductId() {
  return gwProductId;
}
long SharedAttachCount() {
  return gShared->gSharedAttachCount;
}
bool HaveMutex() {
  return ghMutex != nullptr;
}

void InstallScanner(ScannerInterface* scanner, WORD productId) {
  ScannerInterface* old = SwapScanner(scanner, false, productId);
  if (old != scanner) delete old;
}

void ProcessAttach() {
  if (gAttached) return;
  gAttached = true;
  gOwnStart = ProcessStartTime(getpid());

  gSection = new platform::SharedSection("mfp_driver_shared", sizeof(SharedState));
  gShared =
      gSection->data() != nullptr ? static_cast<SharedState*>(gSection->data()) : &gLocalState;

  // The mutex is private to the user's processes. Every process creates it or
  // opens the existing one in one step, so that a process that attaches before
  // the first one has made it still shares the lock.
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof(attributes);
  attributes.lpSecurityDescriptor = nullptr;
  attributes.bInheritHandle = TRUE;
  InterlockedIncrement(&gShared->gSharedAttachCount);
  ghMutex = CreateMutexA(&attributes, FALSE, kMutexName);
  // Opened by name, the handle must also allow the release, whatever the system.
  if (ghMutex == nullptr) ghMutex = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, kMutexName);
}

void ProcessDetach() {
  if (!gAttached) return;
  gAttached = false;
  // A process that leaves during its own scan takes its flag with it.
  {
    std::lock_guard<std::mutex> cancel(gCancelLock);
    if (gblScanning &&
        __atomic_load_n(&gShared->ownerPid, __ATOMIC_SEQ_CST) == static_cast<LONG>(getpid())) {
      InterlockedExchange(&gShared->releasePending, 1);
      ClearSharedScan();
      gblScanning = 0;
    }
  }
  InterlockedDecrement(&gShared->gSharedAttachCount);
  if (ghMutex != nullptr) {
    CloseHandle(ghMutex);
    ghMutex = nullptr;
  }
  gShared = &gLocalState;
  delete gSection;
  gSection = nullptr;
}

}  // namespace marlo

using marlo::Locked;
using marlo::Unlocked;

// ---- Special exports ----------------------------------------------------------

BOOL InitializeDriver() {
  return platform::Guarded(FALSE, [&] {
    using namespace marlo;
    UsbScanDevice probe;
    probe.Open();
    const WORD productId = probe.ProductId();
    ScannerInterface* made = nullptr;
    if (IsFaxProduct(productId)) {
      made = new FaxMfpScanner();
    } else if (IsGeneralProduct(productId)) {
      made = new MfpScanner();
    }
    if (made != nullptr) {
      delete SwapScanner(made, false, productId);  // the object it replaces
      return TRUE;
    }
    if (gpScanner != nullptr && !gNoDeviceObject) {
      std::lock_guard<std::mutex> cancel(gCancelLock);
      gwProductId = productId;
      return TRUE;
    }
    auto* none = new ScannerInterface();
    none->dwDriverError = DRIVER_ERROR_NO_DEVICE;
    delete SwapScanner(none, true, gwProductId);
    return FALSE;
  });
}

BOOL TerminateDriver() {
  return platform::Guarded(FALSE, [&] {
    using namespace marlo;
    return RunLocked(gpScanner, [] {
      // Out of every cancel's reach first, then ended and deleted.
      ScannerInterface* old = SwapScanner(nullptr, false, gwProductId);
      if (old != nullptr) {
        // Deleted also when its end throws (the export's guard answers for the throw).
        std::unique_ptr<ScannerInterface> owned(old);
        old->TerminateScanner();
      }
      return TRUE;
    });
  });
}

BOOL StartScan() {
  return platform::Guarded(FALSE, [&] {
    using namespace marlo;
    ScannerInterface* scanner = gpScanner;
    if (scanner == nullptr) return FALSE;
    if (SharedScanRunning()) {
      scanner->dwDriverError = DRIVER_ERROR_BUSY;
      return FALSE;
    }
    if (ghMutex == nullptr) {
      scanner->dwDriverError = DRIVER_ERROR_NO_MUTEX;
      return FALSE;
    }
    switch (WaitForSingleObject(ghMutex, kMutexWaitMs)) {
      case WAIT_OBJECT_0:
        break;
      case WAIT_ABANDONED:
        scanner->dwDriverError = DRIVER_ERROR_BUSY;
        ReleaseMutex(ghMutex);
        return FALSE;
      default:
        scanner->dwDriverError = DRIVER_ERROR_BUSY;
        return FALSE;
    }
    // The mutex stays owned until StopScan, whatever happens from here (a throw too: the
    // caller ends every StartScan that got past the wait with StopScan).
    platform::FaultPoint("marlo.StartScan");
    ReleaseAbandonedUnit(scanner);
    if (auto* mfp = dynamic_cast<MfpScanner*>(scanner)) {
      const bool stale =
          __atomic_load_n(&gShared->windowSerial, __ATOMIC_SEQ_CST) != gOwnWindowSerial;
      mfp->MarkWindowStale(stale);
      if (stale) gOwnWindowSerial = InterlockedIncrement(&gShared->windowSerial);
    }
    if (!scanner->StartScanJob()) return FALSE;
    {
      std::unique_lock<std::mutex> cancel(gCancelLock);
      WaitForCancel(cancel);
      gblScanning = 1;
      SetSharedScan();
      // A cancel from another thread while the job's commands go out is only noted (it must not
      // meet the job half set up, nor wait for a device that may not answer).
      gStarting = true;
      gCancelPending = false;
    }
    // Ends the start's window, also when the start throws; answers whether a cancel came
    // meanwhile, which is then this thread's to run.
    auto endStart = [] {
      std::lock_guard<std::mutex> cancel(gCancelLock);
      gStarting = false;
      const bool pending = gCancelPending;
      gCancelPending = false;
      if (pending) gCancelRunning = true;
      return pending;
    };
    BOOL started = FALSE;
    try {
      started = scanner->StartScan();
    } catch (...) {
      if (endStart()) RunCancel(scanner);
      throw;
    }
    if (!started) gOwnWindowSerial = 0;
    // The cancel that came during the start, acted on now that the start's commands returned.
    if (endStart()) RunCancel(scanner);
    return started;
  });
}

BOOL StopScan() {
  return platform::Guarded(FALSE, [&] {
    using namespace marlo;
    ScannerInterface* scanner = gpScanner;
    const bool running = __atomic_load_n(&gShared->gSharedScanRunning, __ATOMIC_SEQ_CST) != 0;
    bool stopping = false;
    {
      // The job is this thread's to stop from here: a cancel from another thread that is still
      // at work ends first (its release goes before the stop's), and a later one finds the flag
      // clear and does nothing.
      std::unique_lock<std::mutex> cancel(gCancelLock);
      stopping = running && gblScanning && scanner != nullptr;
      if (stopping) gblScanning = 0;
      WaitForCancel(cancel);
    }
    if (stopping) {
      BOOL result = FALSE;
      // An operation that throws counts as failed: the scan still ends here.
      if (platform::Guarded(FALSE, [&] { return scanner->StopScan(); })) {
        result = platform::Guarded(FALSE, [&] { return scanner->StopScanJob(); });
      } else {
        InterlockedExchange(&gShared->releasePending, 1);  // the unit may still be reserved
      }
      ClearSharedScan();
      if (ghMutex != nullptr) ReleaseMutex(ghMutex);
      return result;
    }
    if (ghMutex != nullptr) ReleaseMutex(ghMutex);
    return TRUE;
  });
}

void DoCancel() {
  platform::Guarded([&] {
    using namespace marlo;
    ScannerInterface* scanner = nullptr;
    {
      // Held only for the test: never while the device is asked anything.
      std::lock_guard<std::mutex> cancel(gCancelLock);
      scanner = gpScanner;
      if (scanner == nullptr || gblScanning == 0) return;
      if (__atomic_load_n(&gShared->gSharedScanRunning, __ATOMIC_SEQ_CST) == 0) return;
      if (gStarting) {
        gCancelPending = true;  // the start runs it once its commands have returned
        return;
      }
      if (gCancelRunning) return;  // a cancel at work already releases this job
      // From here the scanner stays (whoever replaces or deletes it waits for this cancel), and
      // the job does not stop under it (StopScan waits for it too).
      gCancelRunning = true;
    }
    RunCancel(scanner);
  });
}

namespace {

// The driver-level answer also writes the three unused bytes, as the device-level
// answer does, so that a caller never reads them uninitialised.
BOOL AnswerDriverError(LPBYTE b1, LPBYTE b2, LPBYTE b3) {
  if (b1) *b1 = 0;
  if (b2) *b2 = 0;
  if (b3) *b3 = 0;
  return TRUE;
}

}  // namespace

BOOL GetScannerStatus(LPBYTE b1, LPBYTE b2, LPBYTE b3, LPBYTE code) {
  return platform::Guarded(FALSE, [&] {
    ScannerInterface* scanner = marlo::CurrentScanner();
    if (scanner == nullptr) return FALSE;
    if (scanner->dwDriverError != 0) {
      const DWORD error = scanner->dwDriverError;
      if (code) {
        *code = error == DRIVER_ERROR_BUSY ? static_cast<BYTE>(SEC_BUSY) : static_cast<BYTE>(error);
      }
      scanner->dwDriverError = 0;
      return AnswerDriverError(b1, b2, b3);
    }
    return scanner->GetScannerStatus(b1, b2, b3, code);
  });
}

BOOL GetScannerStatusEx(LPBYTE b1, LPBYTE b2, LPBYTE b3, LPDWORD code) {
  return platform::Guarded(FALSE, [&] {
    ScannerInterface* scanner = marlo::CurrentScanner();
    if (scanner == nullptr) return FALSE;
    if (scanner->dwDriverError != 0) {
      if (code) *code = scanner->dwDriverError;
      scanner->dwDriverError = 0;
      return AnswerDriverError(b1, b2, b3);
    }
    return scanner->GetScannerStatusEx(b1, b2, b3, code);
  });
}

BOOL ReadPushButton(LPVOID data) {
  return platform::Guarded(FALSE, [&] {
    if (marlo::SharedScanRunning()) return TRUE;
    return Locked([&](ScannerInterface* s) { return s->ReadPushButton(data); });
  });
}

BOOL CheckNVMData(NvmInitRecord* record) {
  return platform::Guarded(FALSE, [&] {
    if (!marlo::IsFaxProduct(marlo::CurrentProductId())) return TRUE;
    return Locked([&](ScannerInterface* s) { return s->CheckNVMData(record); });
  });
}

BOOL GetScannerAbility(ScannerAbility* ability) {
  return platform::Guarded(FALSE, [&] {
    if (marlo::CurrentScanner() == nullptr) return FALSE;
    return Locked([&](ScannerInterface* s) { return s->GetScannerAbility(ability); });
  });
}

BOOL GetScannerAbilityEx(ScannerAbilityEx* ability) {
  return platform::Guarded(FALSE, [&] {
    if (marlo::CurrentScanner() == nullptr) return FALSE;
    return Locked([&](ScannerInterface* s) { return s->GetScannerAbilityEx(ability); });
  });
}

// ---- Locked exports -------------------------------------------------------------

#define MARLO_LOCKED(call)        \
  return platform::Guarded(FALSE, \
                           [&] { return Locked([&](ScannerInterface* s) { return s->call; }); })
#define MARLO_UNLOCKED(call)      \
  return platform::Guarded(FALSE, \
                           [&] { return Unlocked([&](ScannerInterface* s) { return s->call; }); })

BOOL CheckPushButton(LPWORD state) {
  MARLO_LOCKED(CheckPushButton(state));
}
BOOL DetectFirmwareStatus(FirmwareStatus* status) {
  MARLO_LOCKED(DetectFirmwareStatus(status));
}
BOOL DetectOtherAccessories(LPBYTE reply, WORD length) {
  MARLO_LOCKED(DetectOtherAccessories(reply, length));
}
BOOL DoCalibration(BYTE a, BYTE b, BYTE c) {
  MARLO_LOCKED(DoCalibration(a, b, c));
}
BOOL DoHousekeeping(LPVOID data) {
  MARLO_LOCKED(DoHousekeeping(data));
}
BOOL DoPaperFeed() {
  MARLO_LOCKED(DoPaperFeed());
}
BOOL DownLoadFirmware(LPVOID unused) {
  MARLO_LOCKED(DownLoadFirmware(unused));
}
BOOL FlatbedTransLightSwitch(BYTE source) {
  MARLO_LOCKED(FlatbedTransLightSwitch(source));
}
BOOL GetADFStatus(LPBYTE state) {
  MARLO_LOCKED(GetADFStatus(state));
}
BOOL GetBackgroundRaster(LPBYTE buffer, DWORD length) {
  MARLO_LOCKED(GetBackgroundRaster(buffer, length));
}
BOOL GetColorMatrix(ColorMatrix* matrix) {
  MARLO_LOCKED(GetColorMatrix(matrix));
}
BOOL GetControlPanelParm(BYTE parameter, LPBYTE value) {
  MARLO_LOCKED(GetControlPanelParm(parameter, value));
}
BOOL GetLCDText(LPSTR text) {
  MARLO_LOCKED(GetLCDText(text));
}
BOOL GetLCD_String(LPSTR buffer, LPBYTE length) {
  MARLO_LOCKED(GetLCD_String(buffer, length));
}
BOOL GetLightStatus(LPBYTE state) {
  MARLO_LOCKED(GetLightStatus(state));
}
BOOL GetRawDataInfo(RawDataInfo* info) {
  MARLO_LOCKED(GetRawDataInfo(info));
}
BOOL InitialButton(LPVOID record) {
  MARLO_LOCKED(InitialButton(record));
}
BOOL InitializeNVM(NvmInitRecord* record) {
  MARLO_LOCKED(InitializeNVM(record));
}
BOOL InitializeScanner() {
  MARLO_LOCKED(InitializeScanner());
}
BOOL LampOff() {
  MARLO_LOCKED(LampOff());
}
BOOL LampOn() {
  MARLO_LOCKED(LampOn());
}
BOOL ReadAppList(LPDWORD checksum) {
  MARLO_LOCKED(ReadAppList(checksum));
}
BOOL ReadAsicRegister(WORD reg, LPBYTE value) {
  MARLO_LOCKED(ReadAsicRegister(reg, value));
}
BOOL ReadCaliFormat(CalibrationFormat* format) {
  MARLO_LOCKED(ReadCaliFormat(format));
}
BOOL ReadFlashRAMData(LPBYTE buffer, DWORD length, FlashRamType type) {
  MARLO_LOCKED(ReadFlashRAMData(buffer, length, type));
}
BOOL ReadFlashRAMInfo(FlashRamInfo* info) {
  MARLO_LOCKED(ReadFlashRAMInfo(info));
}
BOOL ReadLcdInformation(LcdInformation* info) {
  MARLO_LOCKED(ReadLcdInformation(info));
}
BOOL ReadNVMData(NvmRecord* record) {
  MARLO_LOCKED(ReadNVMData(record));
}
BOOL ReadPRNURaw(LPBYTE buffer, LPDWORD length) {
  MARLO_LOCKED(ReadPRNURaw(buffer, length));
}
BOOL ResetPushButton() {
  MARLO_LOCKED(ResetPushButton());
}
BOOL SaveFirmDebug() {
  MARLO_LOCKED(SaveFirmDebug());
}
BOOL SendAppList(DWORD checksum) {
  MARLO_LOCKED(SendAppList(checksum));
}
BOOL SendApplistAndCheckSum(WORD length, AppListRecord* record) {
  MARLO_LOCKED(SendApplistAndCheckSum(length, record));
}
BOOL SendApplistKey() {
  MARLO_LOCKED(SendApplistKey());
}
BOOL SendAsicRegister(WORD reg, BYTE value) {
  MARLO_LOCKED(SendAsicRegister(reg, value));
}
BOOL SendButtonID(WORD id) {
  MARLO_LOCKED(SendButtonID(id));
}
BOOL SendEdgeData(EdgeData* data, BYTE kind) {
  MARLO_LOCKED(SendEdgeData(data, kind));
}
BOOL SendPrintableArea(PrintableArea* area) {
  MARLO_LOCKED(SendPrintableArea(area));
}
BOOL SendRawDataControl(RawDataControl* control) {
  MARLO_LOCKED(SendRawDataControl(control));
}
BOOL SetColorMatrix(ColorMatrix* matrix) {
  MARLO_LOCKED(SetColorMatrix(matrix));
}
BOOL SetControlPanelParm(BYTE parameter, BYTE value) {
  MARLO_LOCKED(SetControlPanelParm(parameter, value));
}
BOOL SetConvolution(BYTE a, BYTE b, BYTE c, BYTE d, BYTE e, BYTE f) {
  MARLO_LOCKED(SetConvolution(a, b, c, d, e, f));
}
// Both talk to the device: another process's scan or NVRAM write must not see their
// commands in the middle of its own, so they take the lock like every device export.
BOOL SetGamma16BitTable(LPWORD table, BYTE channel, WORD length) {
  MARLO_LOCKED(SetGamma16BitTable(table, channel, length));
}
BOOL SetMemberOfStructure(DWORD a, DWORD b, MemberRecord* record, DWORD c, ULONG_PTR d) {
  MARLO_LOCKED(SetMemberOfStructure(a, b, record, c, d));
}
BOOL SetGammaTable(LPBYTE table, BYTE channel, WORD length) {
  MARLO_LOCKED(SetGammaTable(table, channel, length));
}
BOOL SetLCD_String(LPSTR text, BYTE length) {
  MARLO_LOCKED(SetLCD_String(text, length));
}
BOOL SetPowerSaveTime(WORD value) {
  MARLO_LOCKED(SetPowerSaveTime(value));
}
BOOL SetPrintPortMode(BYTE mode) {
  MARLO_LOCKED(SetPrintPortMode(mode));
}
BOOL SetRepairValueToNVRam(NvmInitRecord* record) {
  MARLO_LOCKED(SetRepairValueToNVRam(record));
}
BOOL SetScanParameter(ScanParameter* parameter) {
  return platform::Guarded(FALSE, [&] {
    using namespace marlo;
    return Locked([&](ScannerInterface* s) {
      ReleaseAbandonedUnit(s);
      // Any window sent from now on, accepted or not, may replace what the device holds.
      const LONG serial = InterlockedIncrement(&gShared->windowSerial);
      BOOL accepted = s->SetScanParameter(parameter);
      // With the lock held and no scan flag set, no live process of ours scans: a device that
      // still refuses the window as out of sequence runs the scan of a process that died when
      // no other process was left to notice. End that scan and send the window once more.
      if (!accepted && RecoverOrphanedScan(s)) accepted = s->SetScanParameter(parameter);
      gOwnWindowSerial = accepted ? serial : 0;
      return accepted;
    });
  });
}
BOOL SetSimulatePushButton(SimulateKeyRecord* record) {
  MARLO_LOCKED(SetSimulatePushButton(record));
}
BOOL SetSpeedMode(BYTE mode) {
  MARLO_LOCKED(SetSpeedMode(mode));
}
BOOL ShadingCalibration(BYTE mode) {
  MARLO_LOCKED(ShadingCalibration(mode));
}
BOOL SwitchStrip(WORD value) {
  MARLO_LOCKED(SwitchStrip(value));
}
BOOL TestNVM() {
  MARLO_LOCKED(TestNVM());
}
BOOL TruncateScanLength(WORD value) {
  MARLO_LOCKED(TruncateScanLength(value));
}
BOOL TuneScanLength(WORD a, WORD b, BYTE c) {
  MARLO_LOCKED(TuneScanLength(a, b, c));
}
BOOL WriteAsicRegister(WORD reg, BYTE value) {
  MARLO_LOCKED(WriteAsicRegister(reg, value));
}
BOOL WriteFlashRAMData(LPBYTE buffer, DWORD length, FlashRamType type) {
  MARLO_LOCKED(WriteFlashRAMData(buffer, length, type));
}
BOOL WriteNVMData(LPVOID data) {
  MARLO_LOCKED(WriteNVMData(data));
}

// ---- Unlocked exports -------------------------------------------------------------

BOOL GetEOPStatus() {
  MARLO_UNLOCKED(GetEOPStatus());
}
BOOL GetEOPStatusEx(LPVOID data) {
  MARLO_UNLOCKED(GetEOPStatusEx(data));
}
BOOL ReadScan(LPBYTE unused, LPBYTE buffer, DWORD count) {
  MARLO_UNLOCKED(ReadScan(unused, buffer, count));
}
BOOL ReadScanEx(LPVOID data) {
  MARLO_UNLOCKED(ReadScanEx(data));
}
BOOL ResetScanner(ULONG_PTR value) {
  MARLO_UNLOCKED(ResetScanner(value));
}
BOOL SendRegisterInfoStatus(LPVOID record) {
  MARLO_UNLOCKED(SendRegisterInfoStatus(record));
}
BOOL SlowDownScanSpeed() {
  MARLO_UNLOCKED(SlowDownScanSpeed());
}
BOOL SpeedUpScanSpeed() {
  MARLO_UNLOCKED(SpeedUpScanSpeed());
}
