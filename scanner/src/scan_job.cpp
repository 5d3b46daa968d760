// The scan job: reserve, scan, the worker thread that reads the image into the ring of
// blocks, the consumer side of the ring, the line delivery, and the release.
#include "scan_job.h"

#include <new>
#include <system_error>

#include "platform/export_guard.h"
#include "product/mfp_ids.h"
#include "scanner/scanner_interface.h"
#include "win/base.h"

namespace {

constexpr DWORD kStopLimitMs = 30000;
constexpr WORD kFlagWidthFromWidth = 0x4000;

bool IsNoError(DWORD dw, BYTE by) {
  return (dw == DEC_GOOD || dw == DEC_NONE) && (by == SEC_GOOD || by == SEC_NONE);
}

}  // namespace

ScanJob::~ScanJob() {
  exitThread_.store(true, std::memory_order_release);
  Notify();
  if (thread_.joinable()) thread_.join();
}

void ScanJob::Notify() {
  // Taking the lock orders the change before a waiter's look at it: the waiter either sees it
  // or is already waiting when the notice comes.
  { std::lock_guard<std::mutex> lock(waitLock_); }
  changed_.notify_all();
}

template <class Ready>
bool ScanJob::WaitUntil(const platform::Deadline& deadline, Ready ready) {
  std::unique_lock<std::mutex> lock(waitLock_);
  while (!ready()) {
    if (deadline.Infinite()) {
      changed_.wait(lock);
      continue;
    }
    if (deadline.Passed()) return false;
    changed_.wait_until(lock, deadline.RealPoint());
  }
  return true;
}

void ScanJob::JoinIfEnded() {
  if (thread_.joinable() && worker_.load(std::memory_order_acquire) == kWorkerEnded) {
    thread_.join();
  }
}

void ScanJob::Prepare() {
  // A worker of an earlier job (one whose StopScan gave up waiting) ends before this job's
  // ring is touched.
  if (thread_.joinable()) {
    exitThread_.store(true, std::memory_order_release);
    Notify();
    thread_.join();
  }
  ring_.Reset();
  exitThread_.store(false, std::memory_order_release);
  worker_.store(kWorkerNone, std::memory_order_release);
  workerDwError_.store(DEC_NONE, std::memory_order_release);
  workerByError_.store(SEC_NONE, std::memory_order_release);
}

bool ScanJob::StartWorker() {
  worker_.store(kWorkerRunning, std::memory_order_release);
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    worker_.store(kWorkerNone, std::memory_order_release);
    return false;
  }
  return true;
}

void ScanJob::StopWorker(DWORD limitMs, bool join) {
  exitThread_.store(true, std::memory_order_release);
  Notify();
  WaitUntil(platform::Deadline::After(limitMs),
            [this] { return worker_.load(std::memory_order_acquire) != kWorkerRunning; });
  // Only the job's own thread joins: a cancel from another thread just waits for the end.
  if (join) JoinIfEnded();
}

void ScanJob::Run() {
  // A throw must not leave this thread: it would end the whole process. It fails the scan as a
  // failed read does, with the code the caller's ReadScan then hands on, and the worker ends
  // as after any failure.
  bool ring = false;
  try {
    ring = ring_.Create(geometry.deviceLineBytes);
    if (ring) {
      ReadImage();
    } else {
      SetWorkerCodes(SEC_NO_MEMORY);
    }
  } catch (const std::bad_alloc&) {
    SetWorkerCodes(SEC_NO_MEMORY);
  } catch (...) {
    SetWorkerCodes(SEC_IO_FAILED);
  }
  if (ring) {
    // The ring stays while the caller takes the remaining lines: the consumer, waiting on the
    // last block or on the end of the reading, looks again.
    Notify();
    WaitUntil(platform::Deadline::Never(), [this] { return ExitRequested(); });
    ring_.Destroy();
  }
  worker_.store(kWorkerEnded, std::memory_order_release);
  Notify();
}

void ScanJob::SetWorkerCodes(BYTE code) {
  workerByError_.store(code, std::memory_order_release);
  workerDwError_.store(code, std::memory_order_release);
}

void ScanJob::ReadImage() {
  // The worker's own port: its transfers never share a handle or the codes with the caller's
  // thread; it hands its codes over through the atomics.
  ScsiCommandPort port;
  const DWORD lineBytes = geometry.deviceLineBytes;
  DWORD remaining = TotalLines();
  while (remaining != 0) {
    if (exitThread_.load(std::memory_order_acquire)) break;
    const DWORD n = std::min(scanconv::ImageRing::kLinesPerBlock, remaining);
    BYTE* slot = ring_.ProducerBuffer();
    if (slot == nullptr) {
      // The slot is still full: wait until the consumer takes it (or the stop), for at most the
      // limit from now.
      if (!WaitUntil(platform::Deadline::After(LimitMs()),
                     [this] { return ring_.ProducerBuffer() != nullptr || ExitRequested(); }))
        break;  // the consumer stopped taking blocks
      continue;
    }
    platform::FaultPoint("marlo.ScanWorker");
    const DWORD length = n * lineBytes;
    BYTE code = port.SetReadCmd(SDT_IMAGE, &length, 0, slot);
    // Only lines the device sent are handed out: a block that came short fails the scan, with
    // the device's code when it gave one.
    if (code == SEC_GOOD && port.LastReadCount() < length) code = SEC_SHORT_WRITE;
    SetWorkerCodes(code);
    if (code != SEC_GOOD) break;
    ring_.Publish(n);
    Notify();
    remaining -= n;
  }
}

bool ScanJob::WorkerError() const {
  return !IsNoError(workerDwError_.load(std::memory_order_acquire),
                    workerByError_.load(std::memory_order_acquire));
}

DWORD ScanJob::GetOriginalData(BYTE* buffer) {
  // Nobody left to fill the ring (the worker ended) ends the wait too.
  const bool timedOut = !WaitUntil(platform::Deadline::After(LimitMs()), [this] {
    return ring_.ConsumerLines() != 0 || WorkerError() ||
           worker_.load(std::memory_order_acquire) != kWorkerRunning;
  });
  if (WorkerError()) {
    codes_->SetByErrorCode(workerByError_.load(std::memory_order_acquire));
    codes_->SetDwErrorCode(workerDwError_.load(std::memory_order_acquire));
    return 0;
  }
  if (!IsNoError(codes_->GetDwErrorCode(), codes_->GetByErrorCode())) return 0;
  const DWORD lines = ring_.Take(buffer);
  if (lines != 0) Notify();  // a slot is free for the worker
  if (lines == 0 && timedOut) {
    // No block came within the limit: the read failed as a failed transfer does, so that the
    // caller's status read tells why.
    codes_->SetByErrorCode(SEC_IO_FAILED);
    codes_->SetDwErrorCode(SEC_IO_FAILED);
  }
  return lines;
}

// ---- The job operations of the scanner ---------------------------------------------

BOOL MfpScanner::Command(const BYTE* cdb, DWORD length) {
  const BYTE code = OutWithoutIntermediateData(cdb, length);
  SetDwErrorCode(code);
  return code == SEC_GOOD;
}

BOOL MfpScanner::StartScanJob() {
  if (!mfp::ids::IsFaxProduct(ProductId())) return TRUE;
  BYTE cdb[6];
  BuildReserveUnit(cdb, RESERVE_SCAN_JOB);
  return Command(cdb, sizeof(cdb));
}

BOOL MfpScanner::StopScanJob() {
  if (!mfp::ids::IsFaxProduct(ProductId())) return TRUE;
  BYTE cdb[6];
  BuildReleaseUnit(cdb, RELEASE_SCAN_JOB);
  return Command(cdb, sizeof(cdb));
}

BOOL MfpScanner::ReleaseAbandonedUnit() {
  // The end its owner would have given it: cancel the page where it is, release the unit and,
  // on a fax MFP, end the scan job. Each is sent whatever the one before answered.
  BYTE cdb[6];
  BuildReleaseUnit(cdb, RELEASE_CANCEL);
  bool released = Command(cdb, sizeof(cdb));
  BuildReleaseUnit(cdb, RELEASE_SCAN);
  released = Command(cdb, sizeof(cdb)) && released;
  if (mfp::ids::IsFaxProduct(ProductId())) {
    BuildReleaseUnit(cdb, RELEASE_SCAN_JOB);
    released = Command(cdb, sizeof(cdb)) && released;
  }
  return released;
}

BOOL MfpScanner::StartScan() {
  ScanJob& job = Job();
  job.Prepare();
  // Without an accepted window there is nothing to scan and no line size to deliver.
  if (!job.geometryValid || !job.delivery.BeginScan(job.geometry)) {
    SetByErrorCode(SEC_INVALID_FIELD_IN_CDB);
    return FALSE;
  }
  // The device keeps one window for every process: when another process has sent one since
  // ours, ours goes again before the unit is reserved, under the lock this scan holds.
  if (windowStale_) {
    windowStale_ = false;
    if (!SendWindow()) return FALSE;
  }
  BYTE reserve[6];
  BuildReserveUnit(reserve, RESERVE_SCAN);
  if (!Command(reserve, sizeof(reserve))) return FALSE;
  BYTE scan[10];
  BuildScan(scan, speedFlag_ != 0);
  if (!Command(scan, sizeof(scan))) return FALSE;
  if (!job.StartWorker()) {
    SetByErrorCode(SEC_IO_FAILED);
    SetDwErrorCode(SEC_IO_FAILED);
    return FALSE;
  }
  return TRUE;
}

BOOL MfpScanner::StopScan() {
  ScanJob& job = Job();
  job.StopWorker(kStopLimitMs, true);
  const WORD flags = scanconv::RequestWord(keptScanRequest_, scanconv::req::kFlags);
  if (keptScanRequest_[scanconv::req::kSource] == scanconv::kSourceFeeder &&
      (flags & kFlagWidthFromWidth) != 0) {
    BYTE feeder[6];
    BuildReleaseUnit(feeder, RELEASE_CANCEL);
    Command(feeder, sizeof(feeder));
  }
  job.delivery.EndScan();
  BYTE release[6];
  BuildReleaseUnit(release, RELEASE_SCAN);
  return Command(release, sizeof(release));
}

void MfpScanner::DoCancel() {
  ScanJob* job = scanJob_.get();
  if (job != nullptr && !job->ExitRequested()) job->StopWorker(kStopLimitMs, false);
  BYTE release[6];
  BuildReleaseUnit(release, RELEASE_CANCEL);
  Command(release, sizeof(release));
}

BOOL MfpScanner::ReadScan(LPBYTE, LPBYTE buffer, DWORD count) {
  ScanJob* job = scanJob_.get();
  if (job == nullptr) return FALSE;
  return job->delivery.ReadScan(buffer, count, *job) == scanconv::ReadResult::kDelivered;
}
