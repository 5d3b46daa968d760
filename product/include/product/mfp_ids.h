// USB identities of the MFP family: the discovery table that the scanner engine searches
// and the simulated device serves. Vendors are listed in search order; each vendor's
// products in the order they are tried. The fourth vendor's products are the fax-MFP class,
// all others the general class.
#pragma once

#include <cstdint>

namespace mfp::ids {

struct VendorProducts {
  std::uint16_t vendorId;
  std::uint16_t productIds[5];
  int productCount;
  bool faxClass;
};

inline constexpr VendorProducts kDiscoveryTable[] = {
    {0x2F1A, {0x0101, 0x0102}, 2, false},
    {0x2F1B, {0x0201, 0x0202, 0x0203, 0x0204, 0x0205}, 5, false},
    {0x2F1C, {0x0301, 0x0302, 0x0303}, 3, false},
    {0x2F1D, {0x0401, 0x0402}, 2, true},
    {0x2F1E, {0x0501, 0x0502}, 2, false},
};
inline constexpr int kDiscoveryVendorCount = 5;
inline constexpr int kDiscoveryProductCount = 14;

// A still-image device that is not in the table (the simulator offers one).
inline constexpr std::uint16_t kUnlistedVendorId = 0x3F00;
inline constexpr std::uint16_t kUnlistedProductId = 0x0001;

// True when (vendorId, productId) is a pair of the discovery table.
constexpr bool IsListed(std::uint16_t vendorId, std::uint16_t productId) {
  for (const VendorProducts& v : kDiscoveryTable) {
    if (v.vendorId != vendorId) continue;
    for (int i = 0; i < v.productCount; ++i) {
      if (v.productIds[i] == productId) return true;
    }
  }
  return false;
}

// The vendor id that lists `productId`, or 0 when no vendor does.
constexpr std::uint16_t VendorOfProduct(std::uint16_t productId) {
  for (const VendorProducts& v : kDiscoveryTable) {
    for (int i = 0; i < v.productCount; ++i) {
      if (v.productIds[i] == productId) return v.vendorId;
    }
  }
  return 0;
}

// True for a product id of the fax-MFP class.
constexpr bool IsFaxProduct(std::uint16_t productId) {
  for (const VendorProducts& v : kDiscoveryTable) {
    if (!v.faxClass) continue;
    for (int i = 0; i < v.productCount; ++i) {
      if (v.productIds[i] == productId) return true;
    }
  }
  return false;
}

static_assert(IsListed(0x2F1D, 0x0402) && !IsListed(0x2F1D, 0x0201));
static_assert(IsFaxProduct(0x0401) && !IsFaxProduct(0x0101));

}  // namespace mfp::ids
