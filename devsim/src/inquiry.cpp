/*
 * Builds the fixed-size INQUIRY reply from an InquiryDescription. Byte 0 marks a scanner and byte
 * 4 counts the bytes after it. The vendor, product and firmware texts go at 8, 16 and 32, and the
 * capability fields follow at fixed offsets, with multi-byte values big-endian. Bytes that are not
 * set stay zero.
 */
#include "devsim/inquiry.h"

#include <algorithm>

#include "platform/byte_order.h"

namespace devsim {
namespace {

void PutText(InquiryBytes& bytes, std::size_t offset, std::size_t width, const std::string& text) {
  // Longer texts are cut to the field, and shorter ones leave zero padding rather than spaces.
  const std::size_t n = std::min(width, text.size());
  std::copy_n(text.begin(), n, bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace

InquiryBytes BuildInquiry(const InquiryDescription& d) {
  InquiryBytes b{};
  b[0] = 0x06;  // scanner device
  b[2] = 0x02;
  b[3] = 0x02;
  b[4] = static_cast<std::uint8_t>(kInquiryLength - 5);
  PutText(b, 8, 8, d.vendor);
  PutText(b, 16, 16, d.product);
  PutText(b, 32, 4, d.firmware);
  b[36] = d.imageType;
  b[38] = d.resolutionHundreds;
  b[39] = d.flags39;
  platform::StoreBe16(b.data() + 40, d.auxMaxXRes);
  platform::StoreBe16(b.data() + 42, d.auxMaxYRes);
  platform::StoreBe16(b.data() + 44, d.maxXRes);
  platform::StoreBe16(b.data() + 46, d.maxYRes);
  b[50] = d.capability50;
  b[51] = d.capability51;
  b[52] = d.capability52;
  b[54] = d.colorAlign;
  b[55] = d.grayAlign;
  b[56] = d.spareAlign;
  b[57] = d.lineartAlign;
  b[58] = d.halftoneAlign;
  b[59] = d.altBinaryAlign;
  b[60] = d.byte60;
  b[61] = d.byte61;
  b[62] = d.scanMethod;
  b[63] = d.halftoneCount;
  b[64] = d.halftoneCount2;
  std::copy(d.extra65.begin(), d.extra65.end(), b.begin() + 65);
  platform::StoreBe16(b.data() + 75, d.word75);
  platform::StoreBe16(b.data() + 77, d.transparencyMaxWidth);
  platform::StoreBe16(b.data() + 79, d.transparencyMaxLength);
  platform::StoreBe16(b.data() + 81, d.flatbedMaxWidth);
  platform::StoreBe16(b.data() + 83, d.flatbedMaxLength);
  platform::StoreBe16(b.data() + 85, d.adfMaxWidth);
  platform::StoreBe16(b.data() + 87, d.adfMaxLength);
  platform::StoreBe16(b.data() + 89, d.opticalRes);
  b[92] = d.buttonCount;
  b[93] = d.capability93;
  b[94] = d.capability94;
  b[95] = d.capability95;
  return b;
}

}  // namespace devsim
