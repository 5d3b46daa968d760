// The scanner engine's entry points that the utility binds at run time (24 names, in binding
// order) and the colour module's three. Each is called through a wrapper that answers 0 (the
// colour ones -1) while the entry point is empty, so no caller can call an unloaded or missing
// entry point.
#pragma once

#include "scanner/device_records.h"
#include "scanner/records.h"
#include "win/types.h"

namespace mervo {

// Every slot starts null through its default member initializer, so a fresh or cleared table makes
// each wrapper take its fallback branch.
struct ScannerDriverApi {
  BOOL (*pTerminateDriver)() = nullptr;
  BOOL (*pInitializeDriver)() = nullptr;
  BOOL (*pInitializeScanner)() = nullptr;
  BOOL (*pGetScannerAbility)(ScannerAbility*) = nullptr;
  BOOL (*pGetScannerAbilityEx)(ScannerAbilityEx*) = nullptr;
  BOOL (*pSetGammaTable)(LPBYTE, BYTE, WORD) = nullptr;
  BOOL (*pSetScanParameter)(ScanParameter*) = nullptr;
  BOOL (*pGetScannerStatus)(LPBYTE, LPBYTE, LPBYTE, LPBYTE) = nullptr;
  BOOL (*pReadScan)(LPBYTE, LPBYTE, DWORD) = nullptr;
  BOOL (*pStopScan)() = nullptr;
  BOOL (*pStartScan)() = nullptr;
  BOOL (*pGetADFStatus)(LPBYTE) = nullptr;
  BOOL (*pSetPowerSaveTime)(WORD) = nullptr;
  BOOL (*pReadLcdInformation)(LcdInformation*) = nullptr;
  BOOL (*pSendAppList)(DWORD) = nullptr;
  BOOL (*pSendApplistAndCheckSum)(WORD, AppListRecord*) = nullptr;
  BOOL (*pSendApplistKey)() = nullptr;
  BOOL (*pReadFlashRAMInfo)(FlashRamInfo*) = nullptr;
  BOOL (*pReadFlashRAMData)(LPBYTE, DWORD, FlashRamType) = nullptr;
  BOOL (*pWriteFlashRAMData)(LPBYTE, DWORD, FlashRamType) = nullptr;
  BOOL (*pReadNVMData)(NvmRecord*) = nullptr;
  BOOL (*pWriteNVMData)(LPVOID) = nullptr;
  // This entry point returns nothing, so its wrapper has no fallback value to answer.
  void (*pDoCancel)() = nullptr;
  BOOL (*pReadFaxImage)(LPCSTR, LPSTR) = nullptr;

  // Binds every name of `module` (a missing one stays empty); Clear empties all.
  void Bind(HMODULE module);
  // Assigning a default-constructed value resets all 24 slots to nullptr in one step.
  void Clear() { *this = ScannerDriverApi{}; }
  // How many of the 24 are bound.
  int BoundCount() const;

  // The fallback 0 equals FALSE, so a caller cannot tell a missing entry point from an engine call
  // that failed; BoundCount or a direct test of the p-slot makes that distinction.
  BOOL TerminateDriver() const { return pTerminateDriver ? pTerminateDriver() : 0; }
  BOOL InitializeDriver() const { return pInitializeDriver ? pInitializeDriver() : 0; }
  BOOL InitializeScanner() const { return pInitializeScanner ? pInitializeScanner() : 0; }
  BOOL GetScannerAbility(ScannerAbility* a) const {
    return pGetScannerAbility ? pGetScannerAbility(a) : 0;
  }
  BOOL GetScannerAbilityEx(ScannerAbilityEx* a) const {
    return pGetScannerAbilityEx ? pGetScannerAbilityEx(a) : 0;
  }
  BOOL SetGammaTable(LPBYTE t, BYTE c, WORD n) const {
    return pSetGammaTable ? pSetGammaTable(t, c, n) : 0;
  }
  BOOL SetScanParameter(ScanParameter* p) const {
    return pSetScanParameter ? pSetScanParameter(p) : 0;
  }
  BOOL GetScannerStatus(LPBYTE a, LPBYTE b, LPBYTE c, LPBYTE code) const {
    return pGetScannerStatus ? pGetScannerStatus(a, b, c, code) : 0;
  }
  // The buffers and the length pass to the engine unchanged; the wrapper checks only that the
  // entry point is present.
  BOOL ReadScan(LPBYTE u, LPBYTE b, DWORD n) const { return pReadScan ? pReadScan(u, b, n) : 0; }
  BOOL StopScan() const { return pStopScan ? pStopScan() : 0; }
  BOOL StartScan() const { return pStartScan ? pStartScan() : 0; }
  BOOL GetADFStatus(LPBYTE s) const { return pGetADFStatus ? pGetADFStatus(s) : 0; }
  BOOL SetPowerSaveTime(WORD v) const { return pSetPowerSaveTime ? pSetPowerSaveTime(v) : 0; }
  BOOL ReadLcdInformation(LcdInformation* i) const {
    return pReadLcdInformation ? pReadLcdInformation(i) : 0;
  }
  BOOL SendAppList(DWORD checksum) const { return pSendAppList ? pSendAppList(checksum) : 0; }
  BOOL SendApplistAndCheckSum(WORD n, AppListRecord* r) const {
    return pSendApplistAndCheckSum ? pSendApplistAndCheckSum(n, r) : 0;
  }
  BOOL SendApplistKey() const { return pSendApplistKey ? pSendApplistKey() : 0; }
  BOOL ReadFlashRAMInfo(FlashRamInfo* i) const {
    return pReadFlashRAMInfo ? pReadFlashRAMInfo(i) : 0;
  }
  BOOL ReadFlashRAMData(LPBYTE b, DWORD n, FlashRamType t) const {
    return pReadFlashRAMData ? pReadFlashRAMData(b, n, t) : 0;
  }
  BOOL WriteFlashRAMData(LPBYTE b, DWORD n, FlashRamType t) const {
    return pWriteFlashRAMData ? pWriteFlashRAMData(b, n, t) : 0;
  }
  BOOL ReadNVMData(NvmRecord* r) const { return pReadNVMData ? pReadNVMData(r) : 0; }
  BOOL WriteNVMData(LPVOID d) const { return pWriteNVMData ? pWriteNVMData(d) : 0; }
  // With no entry point bound, a cancel request silently does nothing.
  void DoCancel() const {
    if (pDoCancel) pDoCancel();
  }
  BOOL ReadFaxImage(LPCSTR path, LPSTR name) const {
    return pReadFaxImage ? pReadFaxImage(path, name) : 0;
  }
};

// Its wrappers fall back to -1, not 0, so callers must compare against -1 to detect an unbound
// colour call.
struct ColourApi {
  int (*pSetProfile)(const char*, int, int, int, int) = nullptr;
  int (*pInitial)() = nullptr;
  int (*pConvert2)(void*, void*, int) = nullptr;

  void Bind(HMODULE module);
  // Resets all three slots, so both wrappers answer -1 until the next Bind.
  void Clear() { *this = ColourApi{}; }
  int KZ_Icc_Initial() const { return pInitial ? pInitial() : -1; }
  // `data`, `buffer` and `pixels` are forwarded unchanged.
  int KZ_Icc_Convert2(void* data, void* buffer, int pixels) const {
    return pConvert2 ? pConvert2(data, buffer, pixels) : -1;
  }
};

}  // namespace mervo
