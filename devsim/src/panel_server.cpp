// Serves each device's HID panel as the socket hid<n>, n the device's still-image number.
#include <cstdio>

#include "devsim/hid_panel.h"
#include "devsim/served.h"

namespace devsim {

namespace {

// Starts one HID socket server per device, each holding a shared HidPanel for that device, and
// keeps the servers until Stop.
class PanelPiece : public ServedPiece {
 public:
  bool Start(const std::vector<ServedDevice>& devices, std::string* readyWords) override {
    for (const ServedDevice& d : devices) {
      // Devices numbered above the HID limit are skipped without failing the start.
      if (d.number > platform::hid::kMaxDeviceNumber) continue;
      auto panel = std::make_shared<HidPanel>(d.device);
      auto server = std::make_unique<platform::hid::SocketServer>(d.number, panel);
      if (!server->Start()) {
        std::fprintf(stderr, "mfp-devsim: cannot serve %s\n",
                     platform::hid::SocketPath(d.number).c_str());
        // One failing server fails the whole start; those already started stay in servers_ until
        // Stop.
        return false;
      }
      servers_.push_back(std::move(server));
      const auto id = panel->DeviceIdentity();
      char item[48];
      // Appends the number and hex ids, e.g. device 2 with ids 0x1234 and 0x5678 adds "
      // hid2=1234:5678".
      std::snprintf(item, sizeof item, " hid%d=%04x:%04x", d.number, id.vendorId, id.productId);
      *readyWords += item;
    }
    return true;
  }
  void Stop() override {
    for (auto& s : servers_) s->Stop();
    servers_.clear();
  }

 private:
  std::vector<std::unique_ptr<platform::hid::SocketServer>> servers_;
};

}  // namespace

std::unique_ptr<ServedPiece> MakePanelPiece() {
  return std::make_unique<PanelPiece>();
}

}  // namespace devsim
