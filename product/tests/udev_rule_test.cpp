#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <utility>

#include "product/mfp_ids.h"

namespace {

// The udev rule shipped for the libusb backend grants access to exactly the devices of the
// discovery table, never to everybody.
TEST(UdevRule, CoversTheDiscoveryTable) {
  std::ifstream rules(MFP_UDEV_RULES);
  ASSERT_TRUE(rules.good()) << MFP_UDEV_RULES;
  std::set<std::pair<unsigned, unsigned>> granted;
  std::string line;
  while (std::getline(rules, line)) {
    unsigned vendor = 0, product = 0;
    if (std::sscanf(line.c_str(), "ATTR{idVendor}==\"%x\", ATTR{idProduct}==\"%x\"", &vendor,
                    &product) != 2) {
      continue;
    }
    EXPECT_NE(line.find("MODE=\"0660\""), std::string::npos) << line;
    EXPECT_NE(line.find("TAG+=\"uaccess\""), std::string::npos) << line;
    granted.emplace(vendor, product);
  }
  std::set<std::pair<unsigned, unsigned>> listed;
  for (const auto& v : mfp::ids::kDiscoveryTable) {
    for (int i = 0; i < v.productCount; ++i) listed.emplace(v.vendorId, v.productIds[i]);
  }
  EXPECT_EQ(granted, listed);
}

}  // namespace
