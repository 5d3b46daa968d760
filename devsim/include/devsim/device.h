// The simulated MFP: one object holds the device's state, a dispatcher for 10-byte command
// blocks, a fault script and a log of what the host sent.
//
// Bulk-pipe model (what the host sees through \\.\usbscan<n>):
//   1. the host writes the 10-byte command block;
//   2. for a data-out command it writes the data bytes (the length the block announces),
//      for a data-in command it reads the data bytes in any piece sizes; a read that gets fewer
//      bytes than it asked for (a short packet, 0 bytes when the data ended exactly at the end
//      of the previous read) ends the data phase, as on a USB bulk pipe;
//   3. the host reads one status byte (0 good, 2 CHECK CONDITION, others).
// After CHECK CONDITION, REQUEST SENSE (03 00 00 00 16 00) hands out the 22-byte sense reply.
// A command that the host abandons ends when it writes the next command block, or when the last
// open handle to the device closes.
//
// Command handlers are registered per opcode, and per data-type code for READ(10) (0x28) and
// SEND(10) (0x2A), so that each group of commands lives in its own file (see handlers.cpp).
#pragma once

#include <any>
#include <array>
#include <deque>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <typeindex>
#include <vector>

#include "devsim/inquiry.h"
#include "platform/usbscan.h"

namespace devsim {

inline constexpr std::uint8_t kStatusGood = 0;
inline constexpr std::uint8_t kStatusCheckCondition = 2;
inline constexpr std::uint8_t kStatusBusy = 8;

inline constexpr std::uint8_t kOpTestUnitReady = 0x00;
inline constexpr std::uint8_t kOpRequestSense = 0x03;
inline constexpr std::uint8_t kOpInquiry = 0x12;
inline constexpr std::uint8_t kOpRead10 = 0x28;
inline constexpr std::uint8_t kOpSend10 = 0x2A;

inline constexpr std::uint8_t kSenseNoSense = 0;
inline constexpr std::uint8_t kSenseNotReady = 2;
inline constexpr std::uint8_t kSenseMediumError = 3;
inline constexpr std::uint8_t kSenseHardwareError = 4;
inline constexpr std::uint8_t kSenseIllegalRequest = 5;
inline constexpr std::uint8_t kSenseUnitAttention = 6;
inline constexpr std::uint8_t kSenseAbortedCommand = 11;

inline constexpr std::uint32_t kCdbLength = 10;
inline constexpr std::uint32_t kSenseLength = 22;
// Largest data-out block a command may announce (24-bit SEND(10) length).
inline constexpr std::uint32_t kMaxDataOut = 0xFFFFFF;

struct Sense {
  std::uint8_t key = 0;
  std::uint8_t asc = 0;
  std::uint8_t ascq = 0;
};

// The 22-byte sense reply: fixed format (response code 0x70, additional length 14) with the
// key at byte 2, ASC at 12, ASCQ at 13; bytes 18-21 carry the device's return data.
std::array<std::uint8_t, kSenseLength> BuildSenseReply(const Sense& sense);

using Cdb = std::array<std::uint8_t, kCdbLength>;

// Transfer length of READ(10): data type 0 carries 32 bits in bytes 6-9, other types 24 bits in
// bytes 6-8. SEND(10): 24 bits in bytes 6-8.
std::uint32_t Read10Length(const Cdb& cdb);
std::uint32_t Send10Length(const Cdb& cdb);

// One command on its way through the dispatcher.
struct Exchange {
  Cdb cdb{};
  std::vector<std::uint8_t> dataOut;   // what the host wrote after the block
  std::vector<std::uint8_t> dataIn;    // what the handler answers (cut to the allocation length)
  std::uint32_t allocationLength = 0;  // data-in bytes the block asked for
  std::uint8_t status = kStatusGood;
  Sense sense;

  void CheckCondition(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq);
  // ILLEGAL REQUEST with the given ASC (0x24: invalid field in the command block).
  void IllegalRequest(std::uint8_t asc = 0x24, std::uint8_t ascq = 0);
};

class Device;

enum class DataPhase { None, Out, In };

struct CommandHandler {
  DataPhase phase = DataPhase::None;
  // Bytes the block announces: data-out bytes to take, or the data-in allocation length.
  std::function<std::uint32_t(const Cdb&)> length;
  // Largest data-out block accepted; a longer announced block is taken and dropped, and the
  // command ends in CHECK CONDITION ILLEGAL REQUEST.
  std::uint32_t maxDataOut = kMaxDataOut;
  // Runs with the device locked, after the data-out bytes are in.
  std::function<void(Device&, Exchange&)> run;
};

class CommandRegistry {
 public:
  void Register(std::uint8_t opcode, CommandHandler handler);
  // READ(10) of one data type: data in, the length of Read10Length.
  void RegisterRead(std::uint8_t dataType, std::function<void(Device&, Exchange&)> run);
  // SEND(10) of one data type: data out, the length of Send10Length.
  void RegisterSend(std::uint8_t dataType, std::function<void(Device&, Exchange&)> run,
                    std::uint32_t maxDataOut = kMaxDataOut);
  // The handler for a block, or null (unknown opcode or data type).
  const CommandHandler* Find(const Cdb& cdb) const;
  // State that a power cycle or a replug resets (reservation, scan), run with the device locked.
  void OnPowerOn(std::function<void(Device&)> reset);
  const std::vector<std::function<void(Device&)>>& PowerOnResets() const { return powerOnResets_; }

 private:
  std::vector<std::function<void(Device&)>> powerOnResets_;
  std::map<std::uint8_t, CommandHandler> byOpcode_;
  std::map<std::uint8_t, CommandHandler> reads_;
  std::map<std::uint8_t, CommandHandler> sends_;
};

// Installs every command group of the simulated MFP into a registry.
void InstallStandardHandlers(CommandRegistry& registry);

// Faults injected into coming commands. A fault applies to the next `count` commands that match
// its opcode (and data type, for READ(10) and SEND(10)); count 0 means every matching command
// from now on. The first fault in the script that matches a command wins.
struct Fault {
  enum class Kind {
    CheckCondition,  // answer CHECK CONDITION with `sense` instead of running the command
    StatusByte,      // run the command, then answer `status` as the status byte
    FailCommand,     // the write of the command block fails
    ShortCommand,    // only `shortLength` (< 10) bytes of the block are taken; the command is lost
    FailData,        // the data phase fails (read or write)
    ShortData,       // the data phase moves only `shortLength` bytes, then ends
    FailStatus,      // the status read fails
    ShortStatus,     // the status read answers 0 bytes
    Stall,           // no answer in `phase` until the host's time-out
  };
  enum class Phase { Command, Data, Status };

  Kind kind = Kind::CheckCondition;
  int opcode = -1;    // -1: any command
  int dataType = -1;  // -1: any data type
  int count = 1;
  Sense sense;
  std::uint8_t status = kStatusBusy;
  std::uint32_t shortLength = 0;
  Phase phase = Phase::Data;
};

// The status of a logged command that never completed (lost, or its data still missing).
inline constexpr std::uint8_t kNoStatus = 0xFF;

struct LoggedCommand {
  Cdb cdb{};
  std::vector<std::uint8_t> dataOut;
  std::uint32_t dataInLength = 0;  // bytes the device had to answer
  std::uint8_t status = kNoStatus;
  Sense sense;
};

struct DeviceConfig {
  std::string name;  // a short label for logs and the program's ready line
  platform::usbscan::DeviceIdentity identity;
  bool fax = false;
  InquiryDescription inquiry;
};

// Plain state of the device that command handlers read and change.
struct DeviceState {
  InquiryBytes inquiry{};
  bool ready = true;   // false: TEST UNIT READY answers NOT READY (becoming ready)
  Sense pendingSense;  // handed out by the next REQUEST SENSE, then cleared
};

class Device : public platform::usbscan::BulkDevice {
 public:
  explicit Device(DeviceConfig config);
  ~Device() override;

  const DeviceConfig& Config() const { return config_; }
  bool IsFax() const { return config_.fax; }

  // The device lock: hold it to read or change State() or an extension from outside a handler
  // (handlers already run under it).
  std::unique_lock<std::recursive_mutex> Lock() const;
  DeviceState& State() { return state_; }
  // State of a later command group, made on first use (T must be default-constructible).
  template <class T>
  T& Extension() {
    auto& slot = extensions_[std::type_index(typeid(T))];
    if (!slot.has_value()) slot = std::make_shared<T>();
    return *std::any_cast<std::shared_ptr<T>&>(slot);
  }

  // Adds handlers (tests, later command groups); replaces an existing one.
  CommandRegistry& Registry() { return registry_; }

  void AddFault(const Fault& fault);
  void ClearFaults();

  // Unplugged, the device is not enumerated and open handles fail with a detached device.
  // Plugged in again it starts as after a power cycle (PowerOn).
  void Unplug();
  void Replug();
  // A new power cycle: every command group's volatile state starts afresh.
  void PowerOn();

  // The most recent commands, oldest first (the log keeps a bounded number of entries and
  // data-out bytes).
  std::vector<LoggedCommand> CommandLog() const;
  void ClearCommandLog();

  // platform::usbscan::BulkDevice
  platform::usbscan::DeviceIdentity Identity() override;
  bool Present() override;
  void OnOpen() override;
  void OnClose() override;
  platform::usbscan::BulkResult BulkOut(const std::uint8_t* data, std::uint32_t length,
                                        std::uint32_t* accepted) override;
  platform::usbscan::BulkResult BulkIn(std::uint8_t* data, std::uint32_t length,
                                       std::uint32_t* produced) override;

 private:
  enum class Pipe { Command, DataOut, DataIn, Status };
  void ResetPipe();
  void StartCommand();
  void Execute();
  void FinishToStatus();
  int FindFault(const Cdb& cdb) const;
  Fault ConsumeFault(int index);
  static bool IsCommandPhaseFault(const Fault& fault);
  void LogCommand(const Cdb& cdb, std::uint8_t status);
  void LogDataOut(const std::uint8_t* data, std::uint32_t length);

  DeviceConfig config_;
  mutable std::recursive_mutex mutex_;
  DeviceState state_;
  std::map<std::type_index, std::any> extensions_;
  CommandRegistry registry_;
  std::vector<Fault> faults_;
  std::deque<LoggedCommand> log_;
  std::size_t logBytes_ = 0;  // data-out bytes held by the log
  bool present_ = true;
  int openCount_ = 0;

  // Pipe state of the command in progress.
  Pipe pipe_ = Pipe::Command;
  Exchange current_;
  const CommandHandler* handler_ = nullptr;
  bool haveFault_ = false;
  Fault fault_;
  std::uint32_t cdbFill_ = 0;
  std::uint32_t outExpected_ = 0;
  bool dropDataOut_ = false;  // an announced block too long to keep: count it, drop it
  std::uint32_t outReceived_ = 0;
  std::uint32_t inSent_ = 0;
  std::uint32_t inLimit_ = 0;  // data bytes the host may receive (fault-shortened)
};

}  // namespace devsim
