// The utility's link to the device, without a window: the scanner engine loaded at run time and
// its 24 entry points, the colour module, the scanner key, what the engine said about the
// scanner, and the states every part of the utility reads (connected, a job running, where the
// running job was started from).
//
// The resident window owns one session and shows it (its design fields forward here); the jobs
// take it by reference. Load and unload run on the window's thread; the polling thread reads the
// atomics.
#pragma once

#include <atomic>
#include <string>

#include "scanner_driver_api.h"
#include "twain_key.h"
#include "win/base.h"

namespace mervo {

// Whether a scan-to or copy job holds the device.
enum class JobState : int { Idle = 0, Running = 1 };

// Where the entry of the job came from: the resident window's buttons, or the device (its
// button or its configuration command).
enum class LaunchOrigin : int { None = 0, ResidentWindow = 1, Device = 2 };

// How loading the engine went (LoadEngine).
enum class EngineLoad {
  Loaded,          // bound and both initialisations answered
  NoModule,        // no library at the path (or the path is not a host path)
  NoEntryPoints,   // InitializeDriver or InitializeScanner missing
  DriverRefused,   // InitializeDriver failed; `code` is the engine's status
  ScannerRefused,  // InitializeScanner failed; `code` is the engine's status
};

class DeviceSession {
 public:
  DeviceSession() = default;
  DeviceSession(const DeviceSession&) = delete;
  DeviceSession& operator=(const DeviceSession&) = delete;
  ~DeviceSession();

  // Engine binding. LoadEngine unloads the engine in use, then loads `path` (a host path),
  // binds it and initialises driver and scanner; anything short of Loaded leaves no engine.
  // `code` is the status the engine gave for a refused initialisation, taken before it goes.
  // `beforeUnload` runs with the refusing engine still bound (its message shown while the
  // engine is there, as a person would see it).
  template <typename Report>
  EngineLoad LoadEngine(const char* path, Report&& beforeUnload);
  EngineLoad LoadEngine(const char* path) {
    return LoadEngine(path, [](EngineLoad, BYTE) {});
  }
  void UnloadEngine();
  // The scanner's ability record: the extended one when the engine has it, else the basic one
  // copied into its fields.
  void ReadScannerAbility();
  // The fax model bit of the flash information (flags 0x1F).
  bool ReadFaxModel();
  // The model name from the NVRAM record (empty when the engine has none).
  void ReadModelName();
  bool EngineLoaded() const { return DriverModule.load() != nullptr; }
  // A job may scan: connected and an engine bound.
  bool Ready() const { return Connected.load() != 0 && EngineLoaded(); }

  // The colour module beside the program.
  void LoadColourModule(const std::string& hostPath);
  void UnloadColourModule();

  bool NtFamily() const { return VersionInfo.dwPlatformId == VER_PLATFORM_WIN32_NT; }
  std::string Model() const;

  TwainKey Twain;
  ScannerDriverApi Api;
  ColourApi Colour;
  ScannerAbilityEx Ability{};
  OSVERSIONINFOA VersionInfo{};
  char DriverPath[200] = {};
  char ModelName[28] = {};
  std::atomic<HMODULE> DriverModule{nullptr};
  HMODULE ColourModule = nullptr;
  std::atomic<int> Connected{0};
  int Connecting = 0;
  int ReportConnectErrors = 0;
  int FaxModel = 0;
  int AdfLoaded = 0;
  std::atomic<JobState> Job{JobState::Idle};
  std::atomic<LaunchOrigin> Origin{LaunchOrigin::None};

 private:
  EngineLoad Bind(const char* path, BYTE* code);
};

// The design's int field over a state the session keeps as an enum: reads and writes go to the
// session.
template <typename E>
class StateField {
 public:
  explicit StateField(std::atomic<E>& state) : state_(state) {}
  StateField(const StateField&) = delete;
  StateField& operator=(const StateField&) = delete;
  StateField& operator=(int value) {
    state_.store(static_cast<E>(value));
    return *this;
  }
  StateField& operator=(E value) {
    state_.store(value);
    return *this;
  }
  operator int() const { return static_cast<int>(state_.load()); }
  int load() const { return static_cast<int>(state_.load()); }

 private:
  std::atomic<E>& state_;
};

template <typename Report>
EngineLoad DeviceSession::LoadEngine(const char* path, Report&& beforeUnload) {
  BYTE code = 0;
  const EngineLoad result = Bind(path, &code);
  if (result == EngineLoad::Loaded) return result;
  beforeUnload(result, code);
  UnloadEngine();
  Connected = 0;
  return result;
}

}  // namespace mervo
