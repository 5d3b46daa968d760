// The state of a scan: the geometry of the last SetScanParameter, the ring of image blocks
// between the worker thread and ReadScan, the worker itself and the line delivery.
#pragma once

#include <atomic>
#include <thread>

#include "scanconv/image_ring.h"
#include "scanconv/line_delivery.h"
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
  // Sets the stop flag and waits for the worker's end: polling every 50 ms for at most
  // `limitMs` (StopScan; a worker that ended is joined), or without pausing (DoCancel, which
  // may come from another thread and leaves the join to StopScan or the next job).
  void StopWorker(DWORD limitMs, bool poll);
  bool ExitRequested() const { return exitThread_.load(std::memory_order_acquire); }
  int Worker() const { return worker_.load(std::memory_order_acquire); }

  // The consumer side: waits for the next block and copies it whole; 0 for an error or a
  // time-out.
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

  ScsiErrorState* codes_;
  scanconv::ImageRing ring_;
  std::thread thread_;
  std::atomic<int> worker_{kWorkerNone};
  std::atomic<bool> exitThread_{false};
  // The worker's transfer codes, handed to the scanner object by the consumer.
  std::atomic<DWORD> workerDwError_{DEC_NONE};
  std::atomic<BYTE> workerByError_{SEC_NONE};
};
