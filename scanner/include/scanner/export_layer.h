// The module state behind the exports: attach and detach of a process, the
// scanner object, and the cross-process lock and scan flag.
#pragma once

#include "scanner/scanner_interface.h"

namespace marlo {

// Process attach and detach of the module (the shared library runs them when it
// is loaded and unloaded; programs that link the engine statically call them).
void ProcessAttach();
void ProcessDetach();

// Name of the mutex that serialises device access across processes.
inline constexpr const char* kMutexName = "mfp_driver_qir";
// Longest wait for the mutex, in milliseconds of the platform clock.
inline constexpr DWORD kMutexWaitMs = 15000;

// The process's scanner object (null before InitializeDriver).
ScannerInterface* CurrentScanner();
WORD CurrentProductId();
// True while some live process runs a scan job.
bool SharedScanRunning();
// True while this process runs the scan job.
bool ProcessScanning();
// The shared attach count.
long SharedAttachCount();
// True when this process has the mutex handle.
bool HaveMutex();

// Replaces the scanner object (destroying the old one) and the product id that the
// export layer compares; for programs that drive the export layer with their own
// scanner class.
void InstallScanner(ScannerInterface* scanner, WORD productId);

// Liveness of a process as the scan flag's owner check sees it: false for a process
// that has ended (also when it is a zombie) or whose pid now names a newer process.
bool ProcessAlive(long pid, unsigned long long startTime);
// Start time of a process (clock ticks since boot), 0 when unknown.
unsigned long long ProcessStartTime(long pid);

}  // namespace marlo
