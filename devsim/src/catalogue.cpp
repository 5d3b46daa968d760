/*
 * Builds simulated device configurations from the discovery table. Each product ID found there
 * gets a DeviceConfig whose identity and INQUIRY description are derived from the product's
 * running index across the whole table. One unlisted product gets a fixed, plainer description
 * instead. MakeCatalogueDevice turns a config into a Device and, for fax models, sets up the fax
 * flash under the device lock. CatalogueProducts lists every ID in table order plus the unlisted
 * one, and Attach, Detach and Replug hand devices to the platform usbscan layer.
 */
#include "devsim/catalogue.h"
#include "devsim/memory.h"

#include <cstdio>

#include "devsim/memory.h"
#include "product/mfp_ids.h"

namespace devsim {
namespace {

// Models differ in what the engine reads from INQUIRY: texts, resolutions, flatbed and feeder
// sizes, capability bits, alignment and the number of panel buttons.
InquiryDescription ListedInquiry(int index, std::uint16_t vendorId, std::uint16_t productId,
                                 bool fax) {
  InquiryDescription d;
  char text[24];
  // The vendor letter is the offset of vendorId from 0x2F1A: vendor 0x2F1A gives "PLMA", 0x2F1B
  // gives "PLMB".
  std::snprintf(text, sizeof text, "PLM%c", 'A' + (vendorId - 0x2F1A));
  d.vendor = text;
  std::snprintf(text, sizeof text, fax ? "FAXMFP-%04X" : "MFP-%04X", productId);
  d.product = text;
  // The firmware text is derived from the index: index 13 gives "2.3", index 0 gives "1.0".
  std::snprintf(text, sizeof text, "%d.%d", 1 + index / 10, index % 10);
  d.firmware = text;

  // Odd indices are the 1200 dpi models. A fax model always has a feeder; other models have one
  // unless the index is a multiple of 3 (index 3 without fax: high, no feeder).
  const bool high = (index % 2) == 1;
  const bool feeder = fax || (index % 3) != 0;
  d.imageType = (index % 4 == 3) ? 0x10 : 0x20;
  d.resolutionHundreds = high ? 12 : 6;
  // Bit 0x20 is always set, 0x80 is added when index % 5 == 4 and 0x40 on odd indices: index 9
  // gives 0xE0.
  d.flags39 = static_cast<std::uint8_t>(0x20 | ((index % 5 == 4) ? 0x80 : 0x00) |
                                        ((index % 2) ? 0x40 : 0x00));
  d.opticalRes = high ? 1200 : 600;
  d.maxXRes = static_cast<std::uint16_t>(d.opticalRes * 2);
  d.maxYRes = static_cast<std::uint16_t>(d.opticalRes * 2);
  d.auxMaxXRes = d.opticalRes;
  d.auxMaxYRes = d.opticalRes;
  d.capability50 =
      static_cast<std::uint8_t>(0x01 | (index % 3 == 2 ? 0x08 : 0x00) | (high ? 0x40 : 0x00));
  // index & 0x30 copies bits 4 and 5 of the index into this byte, so models 16 to 63 differ here
  // too.
  d.capability51 = static_cast<std::uint8_t>(0x80 | (feeder ? 0x08 : 0x00) | (index & 0x30));
  d.capability52 = static_cast<std::uint8_t>(0x04 | ((index % 4) << 5));
  d.colorAlign = high ? 4 : 1;
  d.grayAlign = high ? 4 : 1;
  d.lineartAlign = high ? 32 : 8;
  d.halftoneAlign = 8;
  d.altBinaryAlign = 8;
  d.spareAlign = 2;
  d.byte60 = static_cast<std::uint8_t>(0x10 + index);
  d.byte61 = static_cast<std::uint8_t>(0x20 + index);
  d.scanMethod = static_cast<std::uint8_t>(0x01 | (feeder ? 0x04 : 0x00));
  d.halftoneCount = static_cast<std::uint8_t>(2 + index % 3);
  d.halftoneCount2 = static_cast<std::uint8_t>(index % 2);
  for (int i = 0; i < 8; ++i) d.extra65[i] = static_cast<std::uint8_t>(index * 8 + i);
  d.word75 = static_cast<std::uint16_t>(0x0100 + index);
  d.transparencyMaxWidth = (index % 5 == 4) ? 0 : 1800;
  d.transparencyMaxLength = (index % 5 == 4) ? 0 : 2400;
  d.flatbedMaxWidth = 2550;
  d.flatbedMaxLength = (index % 2) ? 3300 : 3508;  // letter or A4
  d.adfMaxWidth = feeder ? 2550 : 0;
  d.adfMaxLength = feeder ? 4200 : 0;
  // Fax models always report 8 buttons; the others report 3 to 6, cycling with the index.
  d.buttonCount = static_cast<std::uint8_t>(fax ? 8 : 3 + index % 4);
  d.capability93 = static_cast<std::uint8_t>((feeder ? 0x80 : 0x00) | (fax ? 0x18 : 0x00));
  d.capability94 = static_cast<std::uint8_t>((fax ? 0x21 : 0x00));
  d.capability95 = static_cast<std::uint8_t>(high ? 0x20 : 0x04);
  return d;
}

InquiryDescription UnlistedInquiry() {
  InquiryDescription d;
  d.vendor = "OTHER";
  d.product = "STILL CAMERA";
  d.firmware = "0.9";
  d.imageType = 0x30;
  d.resolutionHundreds = 3;
  d.flags39 = 0x80;
  d.opticalRes = 300;
  d.flatbedMaxWidth = 2550;
  d.flatbedMaxLength = 3300;
  d.scanMethod = 0x01;
  return d;
}

}  // namespace

bool CatalogueConfig(std::uint16_t productId, DeviceConfig* config) {
  // The index counts products across every vendor, so it follows the same order CatalogueProducts
  // returns and each listed product gets its own index.
  int index = 0;
  for (const auto& vendor : mfp::ids::kDiscoveryTable) {
    for (int i = 0; i < vendor.productCount; ++i, ++index) {
      if (vendor.productIds[i] != productId) continue;
      DeviceConfig c;
      c.identity.vendorId = vendor.vendorId;
      c.identity.productId = productId;
      // bcdDevice reveals the index: the third product in the table (index 2) reports 0x0102.
      c.identity.bcdDevice = static_cast<std::uint16_t>(0x0100 + index);
      c.identity.languageId = 0x0409;
      c.fax = vendor.faxClass;
      c.inquiry = ListedInquiry(index, vendor.vendorId, productId, vendor.faxClass);
      char name[32];
      std::snprintf(name, sizeof name, "%04x:%04x", vendor.vendorId, productId);
      c.name = name;
      *config = std::move(c);
      return true;
    }
  }
  // The unlisted ID is tried only after the table, so it matters only when no table entry has that
  // ID.
  if (productId == mfp::ids::kUnlistedProductId) {
    DeviceConfig c;
    c.identity.vendorId = mfp::ids::kUnlistedVendorId;
    c.identity.productId = mfp::ids::kUnlistedProductId;
    c.identity.bcdDevice = 0x0001;
    c.identity.languageId = 0x0409;
    c.inquiry = UnlistedInquiry();
    c.name = "3f00:0001";
    *config = std::move(c);
    return true;
  }
  return false;
}

std::shared_ptr<Device> MakeCatalogueDevice(std::uint16_t productId) {
  DeviceConfig config;
  if (!CatalogueConfig(productId, &config)) return nullptr;
  auto device = std::make_shared<Device>(std::move(config));
  // The device lock is held while the fax flash is configured in its memory extension.
  if (device->IsFax()) {
    auto lock = device->Lock();
    ConfigureFaxFlash(device->Extension<MemoryState>());
  }
  return device;
}

std::vector<std::uint16_t> CatalogueProducts() {
  std::vector<std::uint16_t> ids;
  for (const auto& vendor : mfp::ids::kDiscoveryTable) {
    for (int i = 0; i < vendor.productCount; ++i) ids.push_back(vendor.productIds[i]);
  }
  // The unlisted product always comes last, after every listed one.
  ids.push_back(mfp::ids::kUnlistedProductId);
  return ids;
}

void Attach(int number, std::shared_ptr<Device> device) {
  platform::usbscan::AttachDevice(number, std::move(device));
}

void Detach(int number) {
  platform::usbscan::DetachDevice(number);
}

void Replug(int fromNumber, int toNumber, std::shared_ptr<Device> device) {
  platform::usbscan::DetachDevice(fromNumber);
  platform::usbscan::AttachDevice(toNumber, std::move(device));
}

}  // namespace devsim
