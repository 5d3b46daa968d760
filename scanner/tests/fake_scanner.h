// A scanner object whose scan-job operations answer what a test sets, so that the
// export layer's lock and scan flag can be driven without the scan path.
#pragma once

#include <atomic>

#include "scanner/scanner_interface.h"

namespace scanner_test {

// Counts each call in public fields that tests read and set directly; every operation here answers
// at once without reaching a device.
class FakeScanner : public ScannerInterface {
 public:
  // StartScanJob and StartScan return startJob and start unchanged, so a test picks which step of
  // a scan start fails; destroyed, when given, is bumped by the destructor so a test can see the
  // export layer delete the object.
  FakeScanner(BOOL startJob, BOOL start, std::atomic<int>* destroyed = nullptr)
      : startJob_(startJob), start_(start), destroyed_(destroyed) {}
  ~FakeScanner() override {
    if (destroyed_) ++*destroyed_;
  }

  BOOL StartScanJob() override {
    ++startJobCalls;
    return startJob_;
  }
  BOOL StartScan() override { return start_; }
  BOOL StopScan() override {
    ++stopCalls;
    return stopResult;
  }
  BOOL StopScanJob() override {
    ++stopJobCalls;
    return TRUE;
  }
  BOOL LampOn() override {
    ++deviceCalls;
    return TRUE;
  }
  BOOL SetGamma16BitTable(LPWORD, BYTE, WORD) override {
    ++deviceCalls;
    return TRUE;
  }
  BOOL SetMemberOfStructure(DWORD, DWORD, MemberRecord*, DWORD, ULONG_PTR) override {
    ++deviceCalls;
    return TRUE;
  }
  BOOL ReadPushButton(LPVOID) override {
    ++deviceCalls;
    return TRUE;
  }
  BOOL CheckNVMData(NvmInitRecord*) override {
    ++deviceCalls;
    return FALSE;
  }
  BOOL TerminateScanner() override {
    ++terminateCalls;
    return TRUE;
  }
  void DoCancel() override { ++cancelCalls; }
  // Writes zeros through all four pointers without checking them, so callers must pass valid
  // pointers.
  BOOL GetScannerStatus(LPBYTE b1, LPBYTE b2, LPBYTE b3, LPBYTE code) override {
    *b1 = *b2 = *b3 = 0;
    *code = 0;
    return TRUE;
  }
  BOOL GetScannerStatusEx(LPBYTE b1, LPBYTE b2, LPBYTE b3, LPDWORD code) override {
    *b1 = *b2 = *b3 = 0;
    *code = 0;
    return TRUE;
  }

  int startJobCalls = 0;
  int stopCalls = 0;
  int stopJobCalls = 0;
  // Shared by LampOn, SetGamma16BitTable, SetMemberOfStructure, ReadPushButton and CheckNVMData,
  // so one count tells whether any of them was let through.
  int deviceCalls = 0;
  int terminateCalls = 0;
  int cancelCalls = 0;
  // Returned by StopScan; a test sets it to FALSE to make the stop fail.
  BOOL stopResult = TRUE;

 private:
  BOOL startJob_;
  BOOL start_;
  std::atomic<int>* destroyed_;
};

}  // namespace scanner_test
