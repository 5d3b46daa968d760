// Fixture of the device-memory, panel, calibration, firmware and service tests: a
// catalogue device with the simulated memory state, a connected scanner object and
// the commands it sent.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "devsim/memory.h"
#include "scanner/scanner_interface.h"
#include "scanner_test_support.h"

namespace scanner_test {

class MemoryTest : public EngineTest {
 protected:
  // Attaches a catalogue device and makes a connected scanner of class S.
  template <class S = MfpScanner>
  std::unique_ptr<S> Connect(std::uint16_t productId) {
    device_ = AttachProduct(productId);
    auto scanner = std::make_unique<S>();
    EXPECT_TRUE(scanner->InitializeScanner());
    device_->ClearCommandLog();
    return scanner;
  }
  devsim::MemoryState& Mem() { return device_->Extension<devsim::MemoryState>(); }

  // The commands sent since the last ClearCommandLog, as (opcode, data type) pairs
  // with their data.
  std::vector<devsim::LoggedCommand> Sent() { return device_->CommandLog(); }
  // The data of every SEND(10) of one data type, in order.
  std::vector<std::vector<std::uint8_t>> SentData(std::uint8_t dataType) {
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& c : device_->CommandLog()) {
      if (c.cdb[0] == 0x2A && c.cdb[2] == dataType) out.push_back(c.dataOut);
    }
    return out;
  }
  // NVRAM writes as (address, bytes), from the address and write commands.
  std::vector<std::pair<int, std::vector<std::uint8_t>>> NvramWrites() {
    std::vector<std::pair<int, std::vector<std::uint8_t>>> out;
    int address = -1;
    for (const auto& c : device_->CommandLog()) {
      if (c.cdb[0] != 0x2A) continue;
      if (c.cdb[2] == 0xD0) address = (c.dataOut[0] << 8) | c.dataOut[1];
      if (c.cdb[2] == 0x85) out.emplace_back(address, c.dataOut);
    }
    return out;
  }
  void FillNvram(int address, std::initializer_list<std::uint8_t> bytes) {
    int i = address;
    for (std::uint8_t b : bytes) Mem().nvram[i++] = b;
  }

  std::shared_ptr<devsim::Device> device_;
};

}  // namespace scanner_test
