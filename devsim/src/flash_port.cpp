// The fax phone book in flash area 1 and the upload port of area 2 (the rules are in
// devsim/memory.h).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "devsim/device.h"
#include "devsim/memory.h"
#include "platform/byte_order.h"
#include "platform/regular_file.h"

extern "C" {
#include <jbig.h>
}

namespace devsim {
namespace {

// The 20-byte preamble plus two 48-byte descriptors (ending at 68 and 116) plus the four-byte
// value at 116 make 120 bytes; the payload follows.
constexpr std::uint32_t kHeaderBytes = 120;
// A phone book upload must carry this value at offset 116.
constexpr std::uint32_t kPhoneBookAddress = 0xFE3F0000u;

// A 32-byte name field: the name, its NUL, zeros behind it.
bool NameIs(const std::uint8_t* field, const char* name) {
  const std::size_t n = std::strlen(name);
  if (std::memcmp(field, name, n) != 0) return false;
  // Bytes up to 32 behind the name must be zero, so a longer text in the field fails the match.
  return std::all_of(field + n, field + 32, [](std::uint8_t b) { return b == 0; });
}

// payload points into area 2's bytes and is valid only while those bytes stay unchanged.
struct Package {
  std::uint32_t value = 0;
  const char* payloadName = nullptr;
  const std::uint8_t* payload = nullptr;
  std::uint32_t payloadSize = 0;
};

// Checks the container at the start of the port; false for anything a device would refuse.
bool ParsePackage(const std::uint8_t* p, std::uint32_t length, Package* out) {
  if (length < kHeaderBytes || std::memcmp(p, "FPEX", 4) != 0) return false;
  // total is the package size. It must cover the header and fit in the port; bytes past it are
  // ignored.
  const std::uint32_t total = platform::LoadLe32(p + 4);
  if (total < kHeaderBytes || total > length || platform::LoadLe32(p + 8) != 20 ||
      platform::LoadLe32(p + 16) != 2) {
    return false;
  }
  const std::uint8_t* v = p + 20;
  const std::uint8_t* d = p + 68;
  if (platform::LoadLe32(v) != 0xFFFFFFFFu || platform::LoadLe32(v + 4) != 0x00020105u ||
      !NameIs(v + 8, "LDAD") || platform::LoadLe32(v + 40) != 4 ||
      platform::LoadLe32(v + 44) != 116) {
    return false;
  }
  if (platform::LoadLe32(d) != 0xFFFFFFFFu || platform::LoadLe32(d + 4) != 0x00020113u ||
      platform::LoadLe32(d + 40) != total - kHeaderBytes ||
      platform::LoadLe32(d + 44) != kHeaderBytes) {
    return false;
  }
  for (const char* name : {"RQPHBK", "WATER_MARK"}) {
    // payloadName points at the literal itself, which Take then compares by text.
    if (NameIs(d + 8, name)) out->payloadName = name;
  }
  if (out->payloadName == nullptr) return false;
  out->value = platform::LoadLe32(p + 116);
  out->payload = p + kHeaderBytes;
  out->payloadSize = total - kHeaderBytes;
  return true;
}

// Decodes a watermark: one plane of the page size, every byte of the entity used.
bool DecodeWatermark(const std::uint8_t* data, std::uint32_t length,
                     std::vector<std::uint8_t>* rows) {
  jbg_dec_state state;
  jbg_dec_init(&state);
  jbg_dec_maxsize(&state, kWatermarkWidth, kWatermarkHeight);
  std::size_t used = 0;
  const int result = jbg_dec_in(&state, const_cast<std::uint8_t*>(data), length, &used);
  // Accepted only if decoding succeeds, every byte is consumed, there is one plane, and the size
  // is exactly the watermark size.
  const bool ok = result == JBG_EOK && used == length && jbg_dec_getplanes(&state) == 1 &&
                  jbg_dec_getwidth(&state) == kWatermarkWidth &&
                  jbg_dec_getheight(&state) == kWatermarkHeight;
  if (ok) {
    const std::uint8_t* image = jbg_dec_getimage(&state, 0);
    rows->assign(image, image + jbg_dec_getsize(&state));
  }
  // The decoder state is freed whether decoding succeeded or not.
  jbg_dec_free(&state);
  return ok;
}

bool WriteFileAtomically(const std::string& path, const std::string& head, const std::uint8_t* data,
                         std::size_t length) {
  // The temporary file sits beside the target, so rename swaps the whole file in one step.
  const std::string temp = path + ".tmp";
  const int fd = platform::OpenRegularFile(temp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
  if (fd < 0) return false;
  bool ok = platform::WriteAll(fd, head.data(), head.size()) == 0 &&
            platform::WriteAll(fd, data, length) == 0;
  // close is checked too, so write errors reported at close fail the write.
  ok = ::close(fd) == 0 && ok;
  return ok && ::rename(temp.c_str(), path.c_str()) == 0;
}

void Dump(const MemoryState& m) {
  if (m.flashDumpFolder.empty()) return;
  const auto& area1 = m.areas.at(1).bytes;
  // The phone book is written on every dump, the watermark only once one has been taken; failures
  // are ignored.
  WriteFileAtomically(m.flashDumpFolder + "/phonebook.bin", "", area1.data(), kPhoneBookBytes);
  if (!m.watermark.empty()) {
    const std::string head =
        "P4\n" + std::to_string(m.watermarkWidth) + " " + std::to_string(m.watermarkHeight) + "\n";
    WriteFileAtomically(m.flashDumpFolder + "/watermark.pbm", head, m.watermark.data(),
                        m.watermark.size());
  }
}

bool Take(MemoryState& m, const Package& package) {
  if (std::strcmp(package.payloadName, "RQPHBK") == 0) {
    // The book must be exactly kPhoneBookBytes and must carry this address.
    if (package.value != kPhoneBookAddress || package.payloadSize != kPhoneBookBytes) return false;
    auto& area1 = m.areas[1].bytes;
    std::copy_n(package.payload, kPhoneBookBytes, area1.begin());
  } else {
    if (package.value != 0) return false;
    std::vector<std::uint8_t> rows;
    // The whole image is decoded before it replaces the stored watermark, so a failed decode keeps
    // the old one.
    if (!DecodeWatermark(package.payload, package.payloadSize, &rows)) return false;
    m.watermark = std::move(rows);
    m.watermarkWidth = kWatermarkWidth;
    m.watermarkHeight = kWatermarkHeight;
  }
  ++m.uploadsTaken;
  Dump(m);
  return true;
}

void PutField(std::uint8_t* field, std::size_t length, const char* text) {
  // Copies the text with its NUL, cut to the field. "Head Office" needs 12 of the 21 bytes; a text
  // of 21 or more loses its NUL.
  std::memcpy(field, text, std::min(std::strlen(text) + 1, length));
}

// One record of 63 bytes: blank (spaces, NULs at 20 and 61, code 255), then the texts.
void PutEntry(std::vector<std::uint8_t>& image, std::size_t at, const char* name,
              const char* number, std::uint8_t code) {
  std::uint8_t* r = image.data() + at;
  std::memset(r, ' ', 62);
  r[20] = 0;
  r[61] = 0;
  r[62] = code;
  if (name != nullptr) PutField(r, 21, name);
  if (number != nullptr) PutField(r + 21, 41, number);
}

}  // namespace

std::vector<std::uint8_t> FixturePhoneBook() {
  std::vector<std::uint8_t> image(kPhoneBookBytes, 0);
  // Each of the three blocks starts with a four-byte tag, and its records begin 4 bytes in.
  for (std::size_t block : {0x0000u, 0x2000u, 0x4000u}) std::memcpy(&image[block], "KBHP", 4);
  for (int k = 0; k < 12; ++k) PutEntry(image, 4 + 63 * k, nullptr, nullptr, 0xFF);
  PutEntry(image, 4 + 63 * 0, "Head Office", "0312345678", 100);
  PutEntry(image, 4 + 63 * 1, nullptr, nullptr, 113);
  PutEntry(image, 4 + 63 * 2, "Sales Desk", "0398765432", 102);
  for (int k = 0; k < 100; ++k) PutEntry(image, 0x2004 + 63 * k, nullptr, nullptr, 0xFF);
  PutEntry(image, 0x2004 + 63 * 0, "Alice Archer", "5550100", 0);
  PutEntry(image, 0x2004 + 63 * 1, "Bob Baker", "5550101", 1);
  PutEntry(image, 0x2004 + 63 * 5, "Carol Chen", "5550105", 5);
  PutEntry(image, 0x2004 + 63 * 7, "Dan Diaz", "5550107", 7);
  PutEntry(image, 0x2004 + 63 * 12, "Eve Evans", "44-20-7946-0012", 12);
  // The third block holds six 51-byte groups filled with 0xFF; the second group then gets a few
  // bytes set.
  std::memset(&image[0x4004], 0xFF, 6 * 51);
  std::uint8_t* group2 = &image[0x4004 + 51];
  group2[0] = 0;
  group2[1] = 5;
  group2[3] = 100;
  return image;
}

void ConfigureFaxFlash(MemoryState& m, std::uint32_t area1Size, std::uint32_t area2Size) {
  m.info.flags = kFaxFlashFlags;
  m.info.area1Size = area1Size;
  m.info.area2Size = area2Size;
  m.uploadPort = true;
  m.uploadFill = 0;
  // Storage: area 1 holds at least the book; area 2 also the panel's copy of the LCD string at
  // offset area1Size, which the engine reads back as area1Size + area2Size bytes.
  auto& area1 = m.areas[1].bytes;
  // Sizes only grow, and area 1 always holds at least the book.
  area1.resize(std::max<std::size_t>({area1.size(), area1Size, kPhoneBookBytes}), 0);
  auto& area2 = m.areas[2].bytes;
  area2.resize(std::max<std::size_t>(area2.size(), std::size_t{area1Size} + area2Size), 0);
  const auto book = FixturePhoneBook();
  // The fixture book overwrites the start of area 1 on every call.
  std::copy(book.begin(), book.end(), area1.begin());
}

void UploadPortWrite(MemoryState& m, Exchange& x) {
  FlashArea& area = m.areas[2];
  const std::uint32_t port =
      static_cast<std::uint32_t>(std::min<std::size_t>(m.info.area2Size, area.bytes.size()));
  const std::uint32_t n = static_cast<std::uint32_t>(x.dataOut.size());
  // Once the port is full, the next write must be the checksum. The fill is reset first, so any
  // failure restarts the upload from empty.
  if (m.uploadFill == port && port != 0) {
    // The checksum of a full port; it is not stored.
    m.uploadFill = 0;
    area.writePosition = 0;
    if (n != 4) return x.IllegalRequest(0x1A);
    std::uint32_t sum = 0;
    // The byte sum covers the whole port, not just the package, and wraps at 2^32. It is compared
    // with the big-endian word sent.
    for (std::uint32_t i = 0; i < port; ++i) sum += area.bytes[i];
    const std::uint32_t sent = platform::LoadBe32(x.dataOut.data());
    Package package;
    if (sum != sent || !ParsePackage(area.bytes.data(), port, &package) || !Take(m, package)) {
      return x.IllegalRequest(0x26);
    }
    return;
  }
  // The 64-bit sum avoids wraparound. An oversized chunk or a port overflow discards the upload so
  // far.
  if (n > kFlashChunk || m.uploadFill + static_cast<std::uint64_t>(n) > port) {
    m.uploadFill = 0;
    area.writePosition = 0;
    return x.IllegalRequest();
  }
  std::copy(x.dataOut.begin(), x.dataOut.end(), area.bytes.begin() + m.uploadFill);
  m.uploadFill += n;
  area.writePosition = m.uploadFill;
}

}  // namespace devsim
