/*
 * Resolves the scanner engine's and the colour module's exports by name into the function-pointer
 * tables that the header declares. Bind writes every slot from GetProcAddress, so a name the
 * module does not export leaves that slot null rather than keeping an earlier value. BoundCount
 * then counts the non-null scanner slots, which lets a caller tell a complete bind from a partial
 * one. Bind must come before BoundCount or any wrapper call.
 */
#include "scanner_driver_api.h"

#include "win/base.h"

namespace mervo {

namespace {
// F is deduced from the slot's own pointer type, so one helper serves every signature; the cast
// goes through void* instead of converting the FARPROC straight to another function-pointer type.
template <class F>
void Take(HMODULE module, const char* name, F*& slot) {
  // GetProcAddress answers NULL for a name the module lacks, so the slot becomes empty.
  slot = reinterpret_cast<F*>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}
}  // namespace

// The pointers point into `m`, so the module must stay loaded while they are used; calling Clear
// before unloading it keeps the wrappers from calling into freed code.
void ScannerDriverApi::Bind(HMODULE m) {
  Take(m, "TerminateDriver", pTerminateDriver);
  Take(m, "InitializeDriver", pInitializeDriver);
  Take(m, "InitializeScanner", pInitializeScanner);
  Take(m, "GetScannerAbility", pGetScannerAbility);
  Take(m, "GetScannerAbilityEx", pGetScannerAbilityEx);
  Take(m, "SetGammaTable", pSetGammaTable);
  Take(m, "SetScanParameter", pSetScanParameter);
  Take(m, "GetScannerStatus", pGetScannerStatus);
  Take(m, "ReadScan", pReadScan);
  Take(m, "StopScan", pStopScan);
  Take(m, "StartScan", pStartScan);
  Take(m, "GetADFStatus", pGetADFStatus);
  Take(m, "SetPowerSaveTime", pSetPowerSaveTime);
  Take(m, "ReadLcdInformation", pReadLcdInformation);
  Take(m, "SendAppList", pSendAppList);
  Take(m, "SendApplistAndCheckSum", pSendApplistAndCheckSum);
  Take(m, "SendApplistKey", pSendApplistKey);
  Take(m, "ReadFlashRAMInfo", pReadFlashRAMInfo);
  Take(m, "ReadFlashRAMData", pReadFlashRAMData);
  Take(m, "WriteFlashRAMData", pWriteFlashRAMData);
  Take(m, "ReadNVMData", pReadNVMData);
  Take(m, "WriteNVMData", pWriteNVMData);
  Take(m, "DoCancel", pDoCancel);
  Take(m, "ReadFaxImage", pReadFaxImage);
}

// The array must list the same 24 slots that Bind fills. A new entry point has to be added here,
// in Bind and in the header. Example: a module exporting everything except DoCancel and
// ReadFaxImage gives 22.
int ScannerDriverApi::BoundCount() const {
  const void* all[] = {reinterpret_cast<const void*>(pTerminateDriver),
                       reinterpret_cast<const void*>(pInitializeDriver),
                       reinterpret_cast<const void*>(pInitializeScanner),
                       reinterpret_cast<const void*>(pGetScannerAbility),
                       reinterpret_cast<const void*>(pGetScannerAbilityEx),
                       reinterpret_cast<const void*>(pSetGammaTable),
                       reinterpret_cast<const void*>(pSetScanParameter),
                       reinterpret_cast<const void*>(pGetScannerStatus),
                       reinterpret_cast<const void*>(pReadScan),
                       reinterpret_cast<const void*>(pStopScan),
                       reinterpret_cast<const void*>(pStartScan),
                       reinterpret_cast<const void*>(pGetADFStatus),
                       reinterpret_cast<const void*>(pSetPowerSaveTime),
                       reinterpret_cast<const void*>(pReadLcdInformation),
                       reinterpret_cast<const void*>(pSendAppList),
                       reinterpret_cast<const void*>(pSendApplistAndCheckSum),
                       reinterpret_cast<const void*>(pSendApplistKey),
                       reinterpret_cast<const void*>(pReadFlashRAMInfo),
                       reinterpret_cast<const void*>(pReadFlashRAMData),
                       reinterpret_cast<const void*>(pWriteFlashRAMData),
                       reinterpret_cast<const void*>(pReadNVMData),
                       reinterpret_cast<const void*>(pWriteNVMData),
                       reinterpret_cast<const void*>(pDoCancel),
                       reinterpret_cast<const void*>(pReadFaxImage)};
  int n = 0;
  for (const void* p : all) n += p ? 1 : 0;
  return n;
}

// Only these three names are bound, and ColourApi has no counterpart to BoundCount.
void ColourApi::Bind(HMODULE m) {
  Take(m, "KZ_Icc_SetProfile", pSetProfile);
  Take(m, "KZ_Icc_Initial", pInitial);
  Take(m, "KZ_Icc_Convert2", pConvert2);
}

}  // namespace mervo
