// The state of a scan: the geometry of the last SetScanParameter, the ring of image blocks
// between the worker thread and ReadScan, the worker itself and the line delivery.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "scanconv/image_ring.h"
#include "scanconv/line_delivery.h"
#include "platform/clock.h"
#include "scanconv/scan_geometry.h"
#include "scanner/usb_scan_device.h"

class ScanJob : public scanconv::BlockSource {
 public:
  enum WorkerState : int { kWorkerNone = 0, kWorkerRunning = 1, kWorkerEnded = 2 };

  // `codes` are the scanner object's two error codes, written on the caller's thread only.
  explicit ScanJob(ScsiErrorState* codes) : codes_(codes) {}
  ~ScanJob() override;

  // Geometry of the last SetScanParameter; valid only when it was accepted.
  scanconv::ScanGeometry geometry{};
  bool geometryValid = false;

  scanconv::LineDelivery delivery;

  // Start of a job: an earlier worker is stopped and joined first, then the ring, the stop flag
  // and the worker's codes are cleared.
  void Prepare();
  // Starts the worker; false when the thread cannot be made.
  bool StartWorker();
  // Sets the stop flag and waits at most `limitMs` for the worker's end; with `join` (StopScan)
  // a worker that ended is joined; without (DoCancel, which may come from another thread) the
  // join is left to StopScan or the next job.
  void StopWorker(DWORD limitMs, bool join);
  bool ExitRequested() const { return exitThread_.load(std::memory_order_acquire); }
  int Worker() const { return worker_.load(std::memory_order_acquire); }

  // The consumer side: waits for the next block (woken by the worker when it publishes one,
  // fails or ends) and copies it whole; 0 for an error or a time-out.
  DWORD GetOriginalData(BYTE* buffer) override;

  // Time-out of the worker's wait for a free slot and of the consumer's wait for a full one.
  DWORD LimitMs() const { return (DWORD{geometry.scanResolution} / 150 + 3) * 10000; }
  // The lines the device sends for the window (without the doubling for source 4).
  DWORD TotalLines() const {
    return static_cast<DWORD>((DWORD{geometry.length} + 6) * geometry.scanResolution / 300);
  }

 private:
  void Run();
  void ReadImage();
  void SetWorkerCodes(BYTE code);
  void JoinIfEnded();
  bool WorkerError() const;
  // Every wait of a job (the consumer's for a block, the worker's for a free slot or for the stop,
  // a stopping caller's for the worker's end) is woken by the change it waits for: whoever makes
  // one calls Notify after it. WaitUntil answers whether `ready` holds, false once `deadline`
  // passed without it.
  void Notify();
  template <class Ready>
  bool WaitUntil(const platform::Deadline& deadline, Ready ready);

  ScsiErrorState* codes_;
  scanconv::ImageRing ring_;
  std::thread thread_;
  std::atomic<int> worker_{kWorkerNone};
  std::atomic<bool> exitThread_{false};
  // The worker's transfer codes, handed to the scanner object by the consumer.
  std::atomic<DWORD> workerDwError_{DEC_NONE};
  std::atomic<BYTE> workerByError_{SEC_NONE};
  std::mutex waitLock_;
  std::condition_variable changed_;
};
