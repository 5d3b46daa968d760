// The report-id rule: does a HID report descriptor number its reports?
#include "platform/hid.h"

namespace platform::hid {

bool DescriptorHasReportIds(const std::uint8_t* descriptor, std::size_t length) {
  std::size_t i = 0;
  while (descriptor && i < length) {
    const std::uint8_t prefix = descriptor[i];
    if (prefix == 0xFE) {  // long item: size byte, tag byte, data
      if (i + 2 >= length) return false;
      i += 3 + descriptor[i + 1];
      continue;
    }
    if ((prefix & 0xFC) == 0x84) return true;  // Report ID (global, tag 8), any data size
    const std::size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
    i += 1 + size;
  }
  return false;
}

}  // namespace platform::hid
