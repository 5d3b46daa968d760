// Ready-made devices: one for every product of the discovery table, and one still-image
// device that the table does not list. Their INQUIRY replies differ in the bytes that the
// scanner engine reads (texts, resolutions, sizes, capability bits, buttons).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devsim/device.h"

namespace devsim {

// The configuration of a catalogue product, or false when there is none.
bool CatalogueConfig(std::uint16_t productId, DeviceConfig* config);
// A new device of a catalogue product (the unlisted one is kUnlistedProductId with vendor
// kUnlistedVendorId), or null for an unknown product id.
std::shared_ptr<Device> MakeCatalogueDevice(std::uint16_t productId);
// The product ids of the catalogue: the 14 listed ones in search order, then the unlisted one.
std::vector<std::uint16_t> CatalogueProducts();

// In-process attach for tests: the device answers at \\.\usbscan<number> (Devsim backend).
void Attach(int number, std::shared_ptr<Device> device);
void Detach(int number);
// Moves a device to another number, as a replug into another port would.
void Replug(int fromNumber, int toNumber, std::shared_ptr<Device> device);

}  // namespace devsim
