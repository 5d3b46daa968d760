// The exports of the scanner engine module: C functions over one scanner object.
// They answer 1 or 0 (unless noted) and leave the thread's last error alone; the
// reason of a failure is read with GetScannerStatus or GetScannerStatusEx. Only an
// export stopped by a throw (out of memory, an internal error) answers 0 with the
// last error set.
#pragma once

#include "scanner/records.h"

// extern "C" keeps each export's name unmangled, so a caller can look it up by its plain name;
// MFP_EXPORT supplies the export marking.
#define MARLO_API extern "C" MFP_EXPORT

MARLO_API BOOL CheckNVMData(NvmInitRecord* record);
MARLO_API BOOL CheckPushButton(LPWORD state);
MARLO_API BOOL DetectFirmwareStatus(FirmwareStatus* status);
MARLO_API BOOL DetectOtherAccessories(LPBYTE reply, WORD length);
MARLO_API BOOL DoCalibration(BYTE a, BYTE b, BYTE c);
// The one export with no result, so a failure inside it cannot be reported through its answer.
MARLO_API void DoCancel();
MARLO_API BOOL DoHousekeeping(LPVOID data);
MARLO_API BOOL DoPaperFeed();
MARLO_API BOOL DownLoadFirmware(LPVOID unused);
MARLO_API BOOL FlatbedTransLightSwitch(BYTE source);
MARLO_API BOOL GetADFStatus(LPBYTE state);
MARLO_API BOOL GetBackgroundRaster(LPBYTE buffer, DWORD length);
MARLO_API BOOL GetColorMatrix(ColorMatrix* matrix);
MARLO_API BOOL GetControlPanelParm(BYTE parameter, LPBYTE value);
MARLO_API BOOL GetEOPStatus();
MARLO_API BOOL GetEOPStatusEx(LPVOID data);
MARLO_API BOOL GetLCDText(LPSTR text);
MARLO_API BOOL GetLCD_String(LPSTR buffer, LPBYTE length);
MARLO_API BOOL GetLightStatus(LPBYTE state);
MARLO_API BOOL GetRawDataInfo(RawDataInfo* info);
MARLO_API BOOL GetScannerAbility(ScannerAbility* ability);
MARLO_API BOOL GetScannerAbilityEx(ScannerAbilityEx* ability);
// Gives the reason for the last failing call. On MfpScanner a single transfer's byte code is kept
// both as this byte code and as the 32-bit code of GetScannerStatusEx, so for such a transfer the
// two hold the same value.
MARLO_API BOOL GetScannerStatus(LPBYTE b1, LPBYTE b2, LPBYTE b3, LPBYTE code);
MARLO_API BOOL GetScannerStatusEx(LPBYTE b1, LPBYTE b2, LPBYTE b3, LPDWORD code);
MARLO_API BOOL InitialButton(LPVOID record);
// Until this succeeds, CurrentScanner() is null. It therefore has to run before the exports that
// use the scanner object, and TerminateDriver is its counterpart.
MARLO_API BOOL InitializeDriver();
MARLO_API BOOL InitializeNVM(NvmInitRecord* record);
MARLO_API BOOL InitializeScanner();
MARLO_API BOOL LampOff();
MARLO_API BOOL LampOn();
MARLO_API BOOL ReadAppList(LPDWORD checksum);
MARLO_API BOOL ReadAsicRegister(WORD reg, LPBYTE value);
MARLO_API BOOL ReadCaliFormat(CalibrationFormat* format);
MARLO_API BOOL ReadFlashRAMData(LPBYTE buffer, DWORD length, FlashRamType type);
MARLO_API BOOL ReadFlashRAMInfo(FlashRamInfo* info);
MARLO_API BOOL ReadLcdInformation(LcdInformation* info);
MARLO_API BOOL ReadNVMData(NvmRecord* record);
MARLO_API BOOL ReadPRNURaw(LPBYTE buffer, LPDWORD length);
MARLO_API BOOL ReadPushButton(LPVOID data);
MARLO_API BOOL ReadScan(LPBYTE unused, LPBYTE buffer, DWORD count);
MARLO_API BOOL ReadScanEx(LPVOID data);
MARLO_API BOOL ResetPushButton();
MARLO_API BOOL ResetScanner(ULONG_PTR value);
MARLO_API BOOL SaveFirmDebug();
MARLO_API BOOL SendAppList(DWORD checksum);
MARLO_API BOOL SendApplistAndCheckSum(WORD length, AppListRecord* record);
MARLO_API BOOL SendApplistKey();
MARLO_API BOOL SendAsicRegister(WORD reg, BYTE value);
MARLO_API BOOL SendButtonID(WORD id);
MARLO_API BOOL SendEdgeData(EdgeData* data, BYTE kind);
MARLO_API BOOL SendPrintableArea(PrintableArea* area);
MARLO_API BOOL SendRawDataControl(RawDataControl* control);
MARLO_API BOOL SendRegisterInfoStatus(LPVOID record);
// On MfpScanner this sets the colour-matrix flag, which the next SetScanParameter clears.
MARLO_API BOOL SetColorMatrix(ColorMatrix* matrix);
MARLO_API BOOL SetControlPanelParm(BYTE parameter, BYTE value);
MARLO_API BOOL SetConvolution(BYTE a, BYTE b, BYTE c, BYTE d, BYTE e, BYTE f);
// The length counts bytes, not entries, and MfpScanner sends at most 512 of them. A 1024-entry
// table of 2048 bytes is cut to its first 256 entries.
MARLO_API BOOL SetGamma16BitTable(LPWORD table, BYTE channel, WORD length);
MARLO_API BOOL SetGammaTable(LPBYTE table, BYTE channel, WORD length);
MARLO_API BOOL SetLCD_String(LPSTR text, BYTE length);
// On MfpScanner this sets the set-member flag, which the next SetScanParameter reads.
MARLO_API BOOL SetMemberOfStructure(DWORD a, DWORD b, MemberRecord* record, DWORD c, ULONG_PTR d);
MARLO_API BOOL SetPowerSaveTime(WORD value);
MARLO_API BOOL SetPrintPortMode(BYTE mode);
MARLO_API BOOL SetRepairValueToNVRam(NvmInitRecord* record);
// Takes the 69-byte request with sizes in 1/300 inch. The engine builds the 62-byte SET WINDOW
// descriptor from it with positions in 1/1200 inch, so an XStart of 300 (one inch) stands for 1200
// there.
MARLO_API BOOL SetScanParameter(ScanParameter* parameter);
MARLO_API BOOL SetSimulatePushButton(SimulateKeyRecord* record);
MARLO_API BOOL SetSpeedMode(BYTE mode);
MARLO_API BOOL ShadingCalibration(BYTE mode);
MARLO_API BOOL SlowDownScanSpeed();
MARLO_API BOOL SpeedUpScanSpeed();
// On MfpScanner, when the export layer has marked the window stale because another process sent
// one since, this object's window is sent again before the scan starts.
MARLO_API BOOL StartScan();
MARLO_API BOOL StopScan();
MARLO_API BOOL SwitchStrip(WORD value);
MARLO_API BOOL TerminateDriver();
MARLO_API BOOL TestNVM();
MARLO_API BOOL TruncateScanLength(WORD value);
MARLO_API BOOL TuneScanLength(WORD a, WORD b, BYTE c);
MARLO_API BOOL WriteAsicRegister(WORD reg, BYTE value);
MARLO_API BOOL WriteFlashRAMData(LPBYTE buffer, DWORD length, FlashRamType type);
MARLO_API BOOL WriteNVMData(LPVOID data);
