// The 96-byte INQUIRY reply of the simulated MFP, built from a structured description.
// Multi-byte numbers are big-endian; sizes in 1/300 inch, resolutions in dots per inch.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace devsim {

inline constexpr std::uint32_t kInquiryLength = 96;
using InquiryBytes = std::array<std::uint8_t, kInquiryLength>;

struct InquiryDescription {
  // Texts are written at their field (vendor 8-15, product 16-31, firmware 32-35) and
  // zero-padded; a text as long as its field has no terminating zero there, and a longer
  // text is cut at the field's end.
  std::string vendor;
  std::string product;
  std::string firmware;
  std::uint8_t imageType = 0;           // byte 36 (bits 4-6 carry the image-type code)
  std::uint8_t resolutionHundreds = 6;  // byte 38
  std::uint8_t flags39 = 0x20;          // byte 39: bit 7 no transparency, 6 capability, 5 exact res
  std::uint16_t auxMaxXRes = 0;         // 40-41
  std::uint16_t auxMaxYRes = 0;         // 42-43
  std::uint16_t maxXRes = 0;            // 44-45
  std::uint16_t maxYRes = 0;            // 46-47
  std::uint8_t capability50 = 0;
  std::uint8_t capability51 = 0;
  std::uint8_t capability52 = 0;
  std::uint8_t colorAlign = 1;      // 54
  std::uint8_t grayAlign = 1;       // 55
  std::uint8_t spareAlign = 2;      // 56
  std::uint8_t lineartAlign = 8;    // 57
  std::uint8_t halftoneAlign = 8;   // 58
  std::uint8_t altBinaryAlign = 8;  // 59
  std::uint8_t byte60 = 0;
  std::uint8_t byte61 = 0;
  std::uint8_t scanMethod = 0x01;           // 62: bit 0 flatbed; bits 2, 4, 5, 6 a feeder
  std::uint8_t halftoneCount = 0;           // 63
  std::uint8_t halftoneCount2 = 0;          // 64
  std::array<std::uint8_t, 8> extra65{};    // 65-72
  std::uint16_t word75 = 0;                 // 75-76
  std::uint16_t transparencyMaxWidth = 0;   // 77-78
  std::uint16_t transparencyMaxLength = 0;  // 79-80
  std::uint16_t flatbedMaxWidth = 2550;     // 81-82
  std::uint16_t flatbedMaxLength = 3508;    // 83-84
  std::uint16_t adfMaxWidth = 0;            // 85-86
  std::uint16_t adfMaxLength = 0;           // 87-88
  std::uint16_t opticalRes = 600;           // 89-90
  std::uint8_t buttonCount = 0;             // 92
  std::uint8_t capability93 = 0;            // bit 7: accessory detection
  std::uint8_t capability94 = 0;
  std::uint8_t capability95 = 0;
};

// Bytes 0-7 are a standard header: device type 6 (scanner), version 2, response format 2,
// additional length 91.
InquiryBytes BuildInquiry(const InquiryDescription& description);

}  // namespace devsim
