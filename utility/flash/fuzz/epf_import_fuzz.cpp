// Feeds arbitrary bytes to the phone-book import: the file check, the reading of an image as a
// file stores it, and the reading of a device image of any length.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "flash/fpex_package.h"
#include "flash/phone_book.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const flash::CharacterTable table = [] {
    flash::CharacterTable t;
    for (int c = 0x21; c < 0x7F; ++c) {
      char key[4];
      std::snprintf(key, sizeof key, "%02X", c);
      t.Set(key, std::string(1, static_cast<char>(c)));
    }
    t.Set("80", "\xC4\xE3");  // a double-byte text, longer than its code
    return t;
  }();
  // Exact-size copies, so that any read past the bytes given is caught.
  std::vector<uint8_t> bytes(data, data + size);
  flash::PhoneBook book;
  if (flash::CheckPhoneBookPackage(bytes.data(), bytes.size())) {
    book.LoadImage(bytes.data() + flash::kFpexHeaderSize, flash::kPhoneBookImageSize,
                   flash::ImageForm::File, table);
  }
  book.LoadImage(bytes.data(), bytes.size(), flash::ImageForm::Device, table);
  // The input as the image of a package that passes the check.
  std::vector<uint8_t> image(flash::kPhoneBookImageSize, 0);
  std::memcpy(image.data(), data, std::min<size_t>(size, image.size()));
  DWORD total = 0;
  BYTE* package = flash::BuildFpexPackage("LDAD", 0xFE3F0000u, "RQPHBK", image.data(),
                                          flash::kPhoneBookImageSize, &total);
  if (package != nullptr && flash::CheckPhoneBookPackage(package, total)) {
    book.LoadImage(package + flash::kFpexHeaderSize, flash::kPhoneBookImageSize,
                   flash::ImageForm::File, table);
    book.MakeImage(flash::ImageForm::File, table);
    book.MakeImage(flash::ImageForm::Device, table);
  }
  flash::FreeFpexPackage(package);
  return 0;
}
