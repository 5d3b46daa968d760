/*
 * Emulates a device's bulk-pipe command protocol. BulkOut gathers a fixed-length command block,
 * and StartCommand looks up its handler in CommandRegistry: READ(10) and SEND(10) are keyed by
 * their data-type byte, other commands by opcode. StartCommand then either waits for a data-out
 * block or calls Execute, which runs the handler, trims the reply and moves the pipe to DataIn or
 * Status. BulkIn hands out the data and then the single status byte, after which the pipe returns
 * to Command. Injected faults are matched against each block and consumed per use, and every
 * command goes into a bounded log.
 */
#include "devsim/device.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "platform/byte_order.h"

namespace devsim {

using platform::usbscan::BulkResult;

namespace {

// The log keeps the most recent commands and at most this many data-out bytes in all.
constexpr std::size_t kLogEntries = 4096;
// 32u << 20 is 32 MiB. This budget counts only logged data-out bytes, not command blocks.
constexpr std::size_t kLogBytes = 32u << 20;

}  // namespace

// Fixed-format sense: the key goes in the low nibble of byte 2 and ASC/ASCQ in bytes 12 and 13.
// Byte 7 counts the bytes after it, which is kSenseLength - 8.
std::array<std::uint8_t, kSenseLength> BuildSenseReply(const Sense& sense) {
  std::array<std::uint8_t, kSenseLength> r{};
  r[0] = 0x70;  // current error, fixed format
  r[2] = sense.key & 0x0F;
  r[7] = static_cast<std::uint8_t>(kSenseLength - 8);
  r[12] = sense.asc;
  r[13] = sense.ascq;
  return r;
}

std::uint32_t Read10Length(const Cdb& c) {
  // A zero byte 2 gives a four-byte big-endian length in bytes 6..9; any other data type uses
  // three bytes 6..8. For example, 00 01 00 in bytes 6..8 gives 256.
  if (c[2] == 0) return platform::LoadBe32(c.data() + 6);
  return platform::LoadBe24(c.data() + 6);
}

std::uint32_t Send10Length(const Cdb& c) {
  return platform::LoadBe24(c.data() + 6);
}

// Clearing dataIn means a failing command returns no data. Execute later copies this sense into
// pendingSense.
void Exchange::CheckCondition(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
  status = kStatusCheckCondition;
  sense = Sense{key, asc, ascq};
  dataIn.clear();
}

void Exchange::IllegalRequest(std::uint8_t asc, std::uint8_t ascq) {
  CheckCondition(kSenseIllegalRequest, asc, ascq);
}

void CommandRegistry::Register(std::uint8_t opcode, CommandHandler handler) {
  // Registering an opcode again replaces the earlier handler.
  byOpcode_[opcode] = std::move(handler);
}

void CommandRegistry::RegisterRead(std::uint8_t dataType,
                                   std::function<void(Device&, Exchange&)> run) {
  CommandHandler h;
  h.phase = DataPhase::In;
  h.length = Read10Length;
  h.run = std::move(run);
  reads_[dataType] = std::move(h);
}

void CommandRegistry::RegisterSend(std::uint8_t dataType,
                                   std::function<void(Device&, Exchange&)> run,
                                   std::uint32_t maxDataOut) {
  CommandHandler h;
  h.phase = DataPhase::Out;
  h.length = Send10Length;
  // A longer block is still read to its end but is discarded, and Execute answers it with ASC
  // 0x1A.
  h.maxDataOut = maxDataOut;
  h.run = std::move(run);
  sends_[dataType] = std::move(h);
}

void CommandRegistry::OnPowerOn(std::function<void(Device&)> reset) {
  // The resets run in registration order on each PowerOn, which Replug calls; the constructor does
  // not call them.
  powerOnResets_.push_back(std::move(reset));
}

const CommandHandler* CommandRegistry::Find(const Cdb& cdb) const {
  const std::map<std::uint8_t, CommandHandler>* table = &byOpcode_;
  std::uint8_t key = cdb[0];
  if (cdb[0] == kOpRead10) {
    table = &reads_;
    key = cdb[2];
  } else if (cdb[0] == kOpSend10) {
    table = &sends_;
    key = cdb[2];
  }
  auto it = table->find(key);
  // The pointer goes into the map, so it stays valid until that entry is replaced.
  return it == table->end() ? nullptr : &it->second;
}

Device::Device(DeviceConfig config) : config_(std::move(config)) {
  state_.inquiry = BuildInquiry(config_.inquiry);
  InstallStandardHandlers(registry_);
}

Device::~Device() = default;

// The mutex is recursive, so a thread already holding it, such as a handler run from BulkOut, can
// call the other locking methods.
std::unique_lock<std::recursive_mutex> Device::Lock() const {
  return std::unique_lock<std::recursive_mutex>(mutex_);
}

void Device::AddFault(const Fault& fault) {
  auto lock = Lock();
  faults_.push_back(fault);
}

void Device::ClearFaults() {
  auto lock = Lock();
  faults_.clear();
}

void Device::Unplug() {
  auto lock = Lock();
  present_ = false;
  // With present_ false, BulkOut and BulkIn return Detached, and any half-done exchange is
  // dropped.
  ResetPipe();
}

void Device::Replug() {
  auto lock = Lock();
  present_ = true;
  ResetPipe();
  PowerOn();
}

void Device::PowerOn() {
  // PowerOn takes no lock itself; Replug holds the lock while the resets run.
  for (const auto& reset : registry_.PowerOnResets()) reset(*this);
}

std::vector<LoggedCommand> Device::CommandLog() const {
  auto lock = Lock();
  return {log_.begin(), log_.end()};
}

void Device::ClearCommandLog() {
  auto lock = Lock();
  log_.clear();
  logBytes_ = 0;
}

void Device::LogCommand(const Cdb& cdb, std::uint8_t status) {
  // Past kLogEntries the oldest entry goes, and its data-out bytes leave the byte budget with it.
  if (log_.size() >= kLogEntries) {
    logBytes_ -= log_.front().dataOut.size();
    log_.pop_front();
  }
  LoggedCommand entry;
  entry.cdb = cdb;
  entry.status = status;
  log_.push_back(std::move(entry));
}

void Device::LogDataOut(const std::uint8_t* data, std::uint32_t length) {
  // Data-out bytes attach to the newest entry, which StartCommand logged.
  if (log_.empty() || length == 0) return;
  const std::size_t n = std::min<std::size_t>(length, kLogBytes);
  // Older entries give way; the newest block keeps at most the whole budget.
  while (logBytes_ + n > kLogBytes && log_.size() > 1) {
    logBytes_ -= log_.front().dataOut.size();
    log_.pop_front();
  }
  auto& logged = log_.back().dataOut;
  // When only the newest entry is left, it gets only the room still free. For example, if it
  // already holds 30 MiB and 4 MiB arrive, keep = min(4, 32 - 30) = 2 MiB.
  const std::size_t keep = std::min(n, kLogBytes - std::min(kLogBytes, logBytes_));
  logged.insert(logged.end(), data, data + keep);
  logBytes_ += keep;
}

platform::usbscan::DeviceIdentity Device::Identity() {
  return config_.identity;
}

bool Device::Present() {
  auto lock = Lock();
  return present_;
}

void Device::OnOpen() {
  auto lock = Lock();
  // Only the first open resets the pipe, so nested opens leave a running exchange alone.
  if (openCount_++ == 0) ResetPipe();
}

void Device::OnClose() {
  auto lock = Lock();
  // A close without a matching open is ignored, and the last close resets the pipe.
  if (openCount_ > 0 && --openCount_ == 0) ResetPipe();
}

// present_, faults_ and the log are kept. fault_ stays as it is, but with haveFault_ false it is
// no longer used.
void Device::ResetPipe() {
  pipe_ = Pipe::Command;
  current_ = Exchange{};
  handler_ = nullptr;
  haveFault_ = false;
  cdbFill_ = 0;
  outExpected_ = 0;
  outReceived_ = 0;
  dropDataOut_ = false;
  inSent_ = 0;
  inLimit_ = 0;
}

int Device::FindFault(const Cdb& cdb) const {
  for (std::size_t i = 0; i < faults_.size(); ++i) {
    const Fault& f = faults_[i];
    // A negative opcode or dataType matches anything, and the first match in insertion order wins.
    if (f.opcode >= 0 && f.opcode != cdb[0]) continue;
    if (f.dataType >= 0) {
      if (cdb[0] != kOpRead10 && cdb[0] != kOpSend10) continue;
      if (f.dataType != cdb[2]) continue;
    }
    return static_cast<int>(i);
  }
  return -1;
}

Fault Device::ConsumeFault(int index) {
  auto it = faults_.begin() + index;
  Fault f = *it;
  // A positive count is decremented and the fault is removed at zero, so count 2 hits two
  // commands. A count of zero or less never runs out. The returned copy holds the count from
  // before the decrement.
  if (it->count > 0 && --it->count == 0) faults_.erase(it);
  return f;
}

bool Device::IsCommandPhaseFault(const Fault& f) {
  return f.kind == Fault::Kind::FailCommand || f.kind == Fault::Kind::ShortCommand ||
         (f.kind == Fault::Kind::Stall && f.phase == Fault::Phase::Command);
}

void Device::StartCommand() {
  handler_ = registry_.Find(current_.cdb);
  // This is the same first match that BulkOut checked. Since it belongs to a later phase, it is
  // consumed here and kept in fault_ for the rest of the exchange.
  const int index = FindFault(current_.cdb);
  haveFault_ = index >= 0;
  if (haveFault_) fault_ = ConsumeFault(index);

  DataPhase phase = DataPhase::None;
  std::uint32_t length = 0;
  std::uint32_t maxOut = kMaxDataOut;
  if (handler_ != nullptr) {
    phase = handler_->phase;
    length = handler_->length ? handler_->length(current_.cdb) : 0;
    maxOut = handler_->maxDataOut;
  } else if (current_.cdb[0] == kOpSend10) {
    // An unknown data type still announces its block: take it so that the pipe stays in step.
    phase = DataPhase::Out;
    length = Send10Length(current_.cdb);
  } else if (current_.cdb[0] == kOpRead10) {
    phase = DataPhase::In;
    length = Read10Length(current_.cdb);
  }

  // The entry is logged with kNoStatus before any data arrives. Execute fills in the status, so an
  // exchange that is cut off keeps kNoStatus.
  LogCommand(current_.cdb, kNoStatus);

  // A data-out command with length 0 has no data phase and runs at once.
  if (phase == DataPhase::Out && length > 0) {
    outExpected_ = length;
    outReceived_ = 0;
    dropDataOut_ = length > maxOut;
    pipe_ = Pipe::DataOut;
    return;
  }
  if (phase == DataPhase::In) current_.allocationLength = length;
  Execute();
}

void Device::Execute() {
  Exchange& x = current_;
  // Precedence: an injected check condition comes first, then an unknown command, then an
  // oversized block, and only then the handler.
  if (haveFault_ && fault_.kind == Fault::Kind::CheckCondition) {
    x.CheckCondition(fault_.sense.key, fault_.sense.asc, fault_.sense.ascq);
  } else if (handler_ == nullptr) {
    const bool typed = x.cdb[0] == kOpRead10 || x.cdb[0] == kOpSend10;
    // ASC 0x24 covers an unknown data type of READ(10) or SEND(10); 0x20 covers an unknown opcode.
    x.IllegalRequest(typed ? 0x24 : 0x20);
  } else if (dropDataOut_) {
    x.IllegalRequest(0x1A);  // parameter list length error
  } else {
    try {
      handler_->run(*this, x);
    } catch (...) {
      x.CheckCondition(kSenseHardwareError, 0x44, 0x00);  // internal target failure
    }
  }
  // The reply is cut to the allocation length. A 96-byte reply with an allocation of 36 sends 36
  // bytes.
  if (x.dataIn.size() > x.allocationLength) x.dataIn.resize(x.allocationLength);

  // Pending sense follows the last command. REQUEST SENSE is skipped here because it clears the
  // sense itself.
  if (x.status == kStatusCheckCondition) {
    state_.pendingSense = x.sense;
  } else if (x.cdb[0] != kOpRequestSense) {
    state_.pendingSense = Sense{};
  }
  // The faked status is applied after sense is decided, but before logging, so the log shows the
  // faked byte.
  if (haveFault_ && fault_.kind == Fault::Kind::StatusByte) x.status = fault_.status;

  if (!log_.empty()) {
    LoggedCommand& entry = log_.back();
    entry.dataInLength = static_cast<std::uint32_t>(x.dataIn.size());
    entry.status = x.status;
    entry.sense = x.sense;
  }

  inSent_ = 0;
  inLimit_ = static_cast<std::uint32_t>(x.dataIn.size());
  if (haveFault_ && fault_.kind == Fault::Kind::ShortData) {
    // ShortData caps only what BulkIn hands out. allocationLength is unchanged, so the data phase
    // ends with a short transfer.
    inLimit_ = std::min(inLimit_, fault_.shortLength);
  }
  // The pipe goes to DataIn whenever an allocation length was given, even for an empty reply. In
  // that case the first read returns 0 bytes and moves on to Status.
  pipe_ = x.allocationLength > 0 ? Pipe::DataIn : Pipe::Status;
}

BulkResult Device::BulkOut(const std::uint8_t* data, std::uint32_t length,
                           std::uint32_t* accepted) {
  auto lock = Lock();
  *accepted = 0;
  if (!present_) return BulkResult::Detached;
  if (length == 0) return BulkResult::Ok;

  if (pipe_ != Pipe::DataOut) {
    // A new command block; a host that abandons the data or status phase starts over.
    if (pipe_ != Pipe::Command) ResetPipe();
    // A block may come in pieces, and cdbFill_ carries the count from one write to the next.
    const std::uint32_t n = std::min(kCdbLength - cdbFill_, length);
    std::memcpy(current_.cdb.data() + cdbFill_, data, n);
    cdbFill_ += n;
    if (cdbFill_ < kCdbLength) {
      *accepted = n;
      return BulkResult::Ok;
    }
    cdbFill_ = 0;
    const int index = FindFault(current_.cdb);
    if (index >= 0 && IsCommandPhaseFault(faults_[static_cast<std::size_t>(index)])) {
      // Faults of the command phase end the command before it starts.
      const Fault f = ConsumeFault(index);
      LogCommand(current_.cdb, kNoStatus);
      ResetPipe();
      if (f.kind == Fault::Kind::FailCommand) return BulkResult::Failed;
      if (f.kind == Fault::Kind::Stall) return BulkResult::Stalled;
      *accepted = std::min(f.shortLength, kCdbLength - 1);
      return BulkResult::Ok;
    }
    StartCommand();
    *accepted = n;
    // Bytes beyond the block are fed back recursively only when a data-out phase began; otherwise
    // only the block's n bytes count as accepted.
    if (pipe_ != Pipe::DataOut || n == length) return BulkResult::Ok;
    // The rest of this write is the start of the data-out block.
    std::uint32_t more = 0;
    BulkResult r = BulkOut(data + n, length - n, &more);
    *accepted = n + more;
    return r == BulkResult::Ok ? BulkResult::Ok : r;
  }

  // Data-out phase.
  if (haveFault_ && fault_.kind == Fault::Kind::FailData) {
    ResetPipe();
    return BulkResult::Failed;
  }
  if (haveFault_ && fault_.kind == Fault::Kind::Stall && fault_.phase == Fault::Phase::Data) {
    ResetPipe();
    return BulkResult::Stalled;
  }
  // A write never takes more than the block still expects. Any surplus is left unaccepted for the
  // caller.
  std::uint32_t n = std::min(outExpected_ - outReceived_, length);
  bool cut = false;
  if (haveFault_ && fault_.kind == Fault::Kind::ShortData) {
    // Example: with shortLength 100, 60 bytes already received and a write of 80, n becomes 40 and
    // the block is cut.
    const std::uint32_t room =
        fault_.shortLength > outReceived_ ? fault_.shortLength - outReceived_ : 0;
    if (room < n) {
      n = room;
      cut = true;
    }
  }
  // Dropped bytes still count toward outReceived_, so the phase ends on time.
  if (!dropDataOut_) current_.dataOut.insert(current_.dataOut.end(), data, data + n);
  if (!dropDataOut_) LogDataOut(data, n);
  outReceived_ += n;
  *accepted = n;
  if (cut) {
    // The device gave up on the block: the command is lost.
    if (!log_.empty()) log_.back().status = kNoStatus;
    ResetPipe();
    return BulkResult::Ok;
  }
  // Execute runs inside BulkOut as soon as the last byte arrives.
  if (outReceived_ == outExpected_) Execute();
  return BulkResult::Ok;
}

BulkResult Device::BulkIn(std::uint8_t* data, std::uint32_t length, std::uint32_t* produced) {
  auto lock = Lock();
  *produced = 0;
  if (!present_) return BulkResult::Detached;
  if (length == 0) return BulkResult::Ok;

  switch (pipe_) {
    case Pipe::Command:
    case Pipe::DataOut:
      // Nothing to send: the device does not answer.
      return BulkResult::Stalled;
    case Pipe::DataIn: {
      if (haveFault_ && fault_.kind == Fault::Kind::FailData) {
        ResetPipe();
        return BulkResult::Failed;
      }
      if (haveFault_ && fault_.kind == Fault::Kind::Stall && fault_.phase == Fault::Phase::Data) {
        ResetPipe();
        return BulkResult::Stalled;
      }
      const std::uint32_t n = std::min(length, inLimit_ - inSent_);
      if (n > 0) std::memcpy(data, current_.dataIn.data() + inSent_, n);
      inSent_ += n;
      *produced = n;
      // A transfer that ends short (a short packet, or a zero-length one when the data ended on
      // a transfer's end) closes the data phase, as does the last byte the block asked for.
      if (n < length || inSent_ == current_.allocationLength) pipe_ = Pipe::Status;
      return BulkResult::Ok;
    }
    case Pipe::Status: {
      if (haveFault_) {
        const bool stall =
            fault_.kind == Fault::Kind::Stall && fault_.phase == Fault::Phase::Status;
        if (fault_.kind == Fault::Kind::FailStatus || stall ||
            fault_.kind == Fault::Kind::ShortStatus) {
          const Fault::Kind kind = fault_.kind;
          ResetPipe();
          if (kind == Fault::Kind::FailStatus) return BulkResult::Failed;
          if (stall) return BulkResult::Stalled;
          // ShortStatus ends the exchange with no status byte.
          return BulkResult::Ok;  // 0 bytes
        }
      }
      // The single status byte ends the exchange, and the pipe goes back to Command.
      data[0] = current_.status;
      *produced = 1;
      ResetPipe();
      return BulkResult::Ok;
    }
  }
  return BulkResult::Failed;
}

}  // namespace devsim
