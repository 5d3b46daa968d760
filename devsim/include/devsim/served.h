// Pieces that mfp-devsim serves beside each device's still-image socket: the HID panel, the
// control socket. Each piece lives in its own file and adds one line to MakeServedPieces
// (served_pieces.cpp).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "devsim/device.h"

namespace devsim {

struct ServedDevice {
  int number;  // the device's \\.\usbscan<n>
  std::shared_ptr<Device> device;
};

class ServedPiece {
 public:
  virtual ~ServedPiece() = default;
  // Starts serving; appends its words (" hid0=04f9:0201") to the ready line. False: the
  // program stops with an error.
  virtual bool Start(const std::vector<ServedDevice>& devices, std::string* readyWords) = 0;
  virtual void Stop() = 0;
};

std::vector<std::unique_ptr<ServedPiece>> MakeServedPieces();

// The pieces, each in its own file.
std::unique_ptr<ServedPiece> MakePanelPiece();
std::unique_ptr<ServedPiece> MakeControlPiece();

// The control socket: RuntimeDirectory()/devsim-control (0600). One request line per
// connection, "<n> report B1 B2" | "<n> lcd-list" | "<n> unplug" | "<n> replug"; the answer is
// text lines, the last "ok" or "error <why>".
std::string ControlSocketPath();
// Runs one control request on the served devices (also what tests call in process).
std::string RunControlRequest(const std::string& request, const std::vector<ServedDevice>& devices);

// The LCD lines of the list the device holds, one per entry (its bytes up to the entry size,
// cut at the first zero), or none when it holds no list.
std::vector<std::string> LcdListLines(Device& device);

}  // namespace devsim
