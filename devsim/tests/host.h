// The host side of the bulk-pipe model, as the scanner engine drives it through the device
// files: find the first listed device, write a command block, move the data, read the status.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "product/mfp_ids.h"
#include "platform/root.h"
#include "platform/usbscan.h"
#include "testsupport/fresh_root.h"
#include "win/base.h"
#include "win/usbscan.h"

namespace devsim_test {

// A fresh root made the platform's, with the simulated devices as the USB backend and none
// attached yet; answers the root.
inline std::string UseFreshRoot() {
  const std::string root = NewRoot("devsim-");
  EXPECT_FALSE(root.empty());
  platform::usbscan::SetBackend(platform::usbscan::Backend::Devsim);
  platform::usbscan::DetachAllDevices();
  return root;
}

inline std::string DeviceName(int number) {
  return "\\\\.\\usbscan" + std::to_string(number);
}

inline HANDLE OpenNumber(int number) {
  return CreateFileA(DeviceName(number).c_str(), GENERIC_READ | GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

// The engine's search: the lowest device number whose descriptor pair is listed. Every other
// device that opens is closed again; `opened` counts them all.
inline HANDLE FindListed(int* number, DEVICE_DESCRIPTOR* descriptor, int* opened = nullptr) {
  for (int n = 0; n < platform::usbscan::kDeviceNameCount; ++n) {
    HANDLE h = OpenNumber(n);
    if (h == INVALID_HANDLE_VALUE) continue;
    if (opened) ++*opened;
    DEVICE_DESCRIPTOR d{};
    DWORD got = 0;
    if (DeviceIoControl(h, IOCTL_GET_DEVICE_DESCRIPTOR, &d, sizeof d, &d, sizeof d, &got,
                        nullptr) &&
        got == sizeof d && mfp::ids::IsListed(d.usVendorId, d.usProductId)) {
      *number = n;
      *descriptor = d;
      return h;
    }
    CloseHandle(h);
  }
  return INVALID_HANDLE_VALUE;
}

struct Outcome {
  bool commandOk = false;
  DWORD commandWritten = 0;
  bool dataOk = true;
  DWORD dataWritten = 0;
  std::vector<std::uint8_t> dataIn;
  std::vector<DWORD> pieces;  // the size of every data read
  bool statusOk = false;
  DWORD statusRead = 0;
  std::uint8_t status = 0xFF;
  DWORD error = 0;  // last error of the first failed call
};

// One command on an open handle. Data in is read in pieces of at most `piece` bytes until
// `inLength` bytes are in or a read answers 0 bytes; then the status byte is read.
inline Outcome Transfer(HANDLE h, std::vector<std::uint8_t> cdb,
                        const std::vector<std::uint8_t>& out, std::uint32_t inLength,
                        std::uint32_t piece = 0xFFFFFFFF) {
  Outcome o;
  cdb.resize(10, 0);
  o.commandOk = WriteFile(h, cdb.data(), 10, &o.commandWritten, nullptr) != 0;
  if (!o.commandOk) o.error = GetLastError();
  if (!o.commandOk || o.commandWritten != 10) return o;
  if (!out.empty()) {
    o.dataOk = WriteFile(h, out.data(), static_cast<DWORD>(out.size()), &o.dataWritten, nullptr);
    if (!o.dataOk) o.error = GetLastError();
    if (!o.dataOk || o.dataWritten != out.size()) return o;
  }
  if (inLength > 0) {
    o.dataIn.resize(inLength);
    std::uint32_t have = 0;
    while (have < inLength) {
      DWORD got = 0;
      const DWORD ask = std::min(piece, inLength - have);
      if (!ReadFile(h, o.dataIn.data() + have, ask, &got, nullptr)) {
        o.dataOk = false;
        o.error = GetLastError();
        o.dataIn.resize(have);
        return o;
      }
      o.pieces.push_back(got);
      have += got;
      if (got < ask) break;  // a short packet ends the data phase
    }
    o.dataIn.resize(have);
  }
  o.statusOk = ReadFile(h, &o.status, 1, &o.statusRead, nullptr) != 0;
  if (!o.statusOk) o.error = GetLastError();
  return o;
}

// Opens device `number`, runs one command and closes again, as the engine does.
inline Outcome RunAt(int number, std::vector<std::uint8_t> cdb,
                     const std::vector<std::uint8_t>& out, std::uint32_t inLength,
                     std::uint32_t piece = 0xFFFFFFFF) {
  HANDLE h = OpenNumber(number);
  if (h == INVALID_HANDLE_VALUE) {
    Outcome o;
    o.error = GetLastError();
    return o;
  }
  Outcome o = Transfer(h, std::move(cdb), out, inLength, piece);
  CloseHandle(h);
  return o;
}

inline const std::vector<std::uint8_t> kTestUnitReady = {0, 0, 0, 0, 0, 0};
inline const std::vector<std::uint8_t> kInquiry = {0x12, 0, 0, 0, 0x60, 0};
inline const std::vector<std::uint8_t> kRequestSense = {0x03, 0, 0, 0, 0x16, 0};

}  // namespace devsim_test
