/*
 * Loads the scanner engine library from a host path, binds its entry points and initialises driver
 * then scanner, and tears it down again. It also reads what the engine reports (ability record,
 * fax flag, model name) into the session, and loads the colour module. DriverModule is atomic, so
 * a reader on another thread sees either no engine or a bound one. Connected is cleared and traced
 * only when an engine is unloaded.
 */
#include "device_session.h"

#include <cstring>

#include "trace.h"
#include "win/base.h"

namespace mervo {

DeviceSession::~DeviceSession() {
  UnloadEngine();
  UnloadColourModule();
}

// DriverModule is set before the entry points are checked, so a refused engine stays bound until
// LoadEngine has called its report and unloaded it.
EngineLoad DeviceSession::Bind(const char* path, BYTE* code) {
  UnloadEngine();
  HMODULE module = path && path[0] == '/' ? LoadLibraryA(path) : nullptr;
  if (!module) return EngineLoad::NoModule;
  DriverModule = module;
  Api.Bind(module);
  if (!Api.pInitializeDriver || !Api.pInitializeScanner) return EngineLoad::NoEntryPoints;
  BYTE b1 = 0, b2 = 0, b3 = 0;
  if (!Api.InitializeDriver()) {
    // Only the fourth status byte is kept, as the refusal code; the other three are discarded.
    Api.GetScannerStatus(&b1, &b2, &b3, code);
    return EngineLoad::DriverRefused;
  }
  if (!Api.InitializeScanner()) {
    Api.GetScannerStatus(&b1, &b2, &b3, code);
    return EngineLoad::ScannerRefused;
  }
  return EngineLoad::Loaded;
}

void DeviceSession::UnloadEngine() {
  // Returns at once when no engine is bound, so a second unload or the destructor's call does
  // nothing.
  HMODULE module = DriverModule.load();
  if (!module) return;
  Api.TerminateDriver();
  Api.Clear();
  DriverModule = nullptr;
  FreeLibrary(module);
  if (Connected.exchange(0) != 0) Trace("disconnected");
}

bool DeviceSession::ReadFaxModel() {
  FlashRamInfo info{};
  // Counts as a fax model only when the read succeeds and the flags equal exactly 0x1F.
  const bool fax = Api.ReadFlashRAMInfo(&info) && info.Flags == 0x1F;
  FaxModel = fax ? 1 : 0;
  return fax;
}

void DeviceSession::ReadScannerAbility() {
  // The basic record is read into a zeroed 48-byte buffer, so fields the engine leaves alone read
  // as zero.
  std::uint8_t local[48] = {};
  auto* basic = reinterpret_cast<ScannerAbility*>(local);
  Api.GetScannerAbility(basic);
  // The reserved word at offset 76 serves as the utility's flag: bit 0, extended record read.
  Ability.Reserved2 = 0;
  if (basic->HasExtendAbility) {
    Api.GetScannerAbilityEx(&Ability);
    Ability.Reserved2 |= 1;
    return;
  }
  std::memcpy(Ability.Product, basic->Model, 8);
  std::memcpy(Ability.FirmwareVersion, basic->FirmwareVersion, 4);
  Ability.FlatbedMaxWidth = basic->FlatbedMaxWidth;
  Ability.FlatbedMaxLength = basic->FlatbedMaxLength;
  Ability.ADFMaxWidth = basic->ADFMaxWidth;
  Ability.ADFMaxLength = basic->ADFMaxLength;
  Ability.OpticalRes = basic->OpticalRes;
  // With no extended record, the auxiliary resolutions simply repeat the maximum ones.
  Ability.AuxMaxXRes = Ability.MaxXRes = basic->MaxXRes;
  Ability.AuxMaxYRes = Ability.MaxYRes = basic->MaxYRes;
  Ability.ImageType = basic->ImageType;
  Ability.ScanMethod = basic->ScanMethod;
  Ability.HalftoneNum = basic->HalftoneNum;
}

void DeviceSession::ReadModelName() {
  NvmRecord nvm{};
  // Cleared first, so a failed read leaves an empty name; strnlen stops the copy at the field's
  // end even when no terminator is present.
  std::memset(ModelName, 0, sizeof ModelName);
  if (Api.ReadNVMData(&nvm)) {
    // The model name ends with its 24-byte NVRAM field.
    std::memcpy(ModelName, nvm.DeviceText, strnlen(nvm.DeviceText, sizeof nvm.DeviceText));
  }
}

std::string DeviceSession::Model() const {
  return std::string(ModelName, strnlen(ModelName, sizeof ModelName));
}

void DeviceSession::LoadColourModule(const std::string& hostPath) {
  ColourModule = LoadLibraryA(hostPath.c_str());
  // The colour entry points are bound only when the library loaded.
  if (ColourModule) Colour.Bind(ColourModule);
}

void DeviceSession::UnloadColourModule() {
  if (!ColourModule) return;
  FreeLibrary(ColourModule);
  ColourModule = nullptr;
  Colour.Clear();
}

}  // namespace mervo
