// Bitmap resources and BMP files loaded as bitmaps.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport/fresh_root.h"
#include "platform/dialogs.h"
#include "platform/root.h"
#include "win/windlg.h"
#include "win/wingdi.h"

namespace {

// A 1-bit picture 9 x 2, black, white, as a packed bitmap (rows from the bottom).
std::vector<BYTE> PackedDib(LONG width = 9, LONG height = 2, DWORD colours = 2) {
  // The header fields in order are size, width, height, one plane, one bit per pixel, BI_RGB,
  // image size 0, both resolutions 0, `colours` as the count of palette entries used, and no
  // important-colour count.
  BITMAPINFOHEADER h{sizeof h, width, height, 1, 1, BI_RGB, 0, 0, 0, colours, 0};
  // The buffer is the 40-byte header, then an 8-byte palette of two RGBQUADs, then 4 bytes for
  // each row whatever the width. A 9-pixel 1-bit row needs 2 bytes padded to 4, so the defaults
  // give 40 + 8 + 8 = 56 bytes.
  std::vector<BYTE> dib(sizeof h + 8 + 4 * static_cast<size_t>(height), 0);
  std::memcpy(dib.data(), &h, sizeof h);
  // Palette entry 0 stays all zero, which is black; entry 1, at offset 4 in the palette, is white.
  const RGBQUAD white{0xFF, 0xFF, 0xFF, 0};
  std::memcpy(dib.data() + sizeof h + 4, &white, 4);
  // Only the first byte of the bottom row is set; every other pixel byte stays zero, which is
  // palette index 0.
  dib[sizeof h + 8] = 0xAA;  // bottom row: black, white, black ...
  return dib;
}

using Bitmaps = FreshRoot;

TEST_F(Bitmaps, ResourcesByModuleAndId) {
  const auto dib = PackedDib();
  // The handle value only serves as the key that the bitmap is registered under.
  HMODULE module = reinterpret_cast<HMODULE>(0x5000);
  ASSERT_TRUE(platform::user::RegisterBitmap(module, 7, dib.data(), dib.size()));
  HBITMAP b = LoadBitmapW(module, MAKEINTRESOURCEW(7));
  ASSERT_NE(b, nullptr);
  BITMAP info{};
  ASSERT_TRUE(GetObjectW(b, sizeof info, &info));
  EXPECT_EQ(info.bmWidth, 9);
  EXPECT_EQ(info.bmHeight, 2);
  EXPECT_EQ(info.bmBitsPixel, 1);
  DeleteObject(b);
  // A resource is found only by the same module and the same id.
  EXPECT_EQ(LoadBitmapW(module, MAKEINTRESOURCEW(8)), nullptr);
  EXPECT_EQ(LoadBitmapW(nullptr, MAKEINTRESOURCEW(7)), nullptr) << "another module";
  // Once the module's resources are unregistered, the same load finds nothing.
  platform::user::UnregisterResources(module);
  EXPECT_EQ(LoadBitmapW(module, MAKEINTRESOURCEW(7)), nullptr);
}

// A BMP file at its own size; files that are no sound BMP, and folders, give none.
TEST_F(Bitmaps, FilesAreCheckedBeforeTheyAreRead) {
  // Writes a file header with the BMP signature, a file size of 14 + the packed bitmap's size and
  // the given offset of the rows, followed by the packed bitmap.
  auto write = [&](const std::string& name, const std::vector<BYTE>& dib, DWORD offBits) {
    BITMAPFILEHEADER fh{0x4D42, static_cast<DWORD>(14 + dib.size()), 0, 0, offBits};
    std::ofstream f(platform::HostPath("c:\\" + name), std::ios::binary);
    f.write(reinterpret_cast<const char*>(&fh), sizeof fh);
    f.write(reinterpret_cast<const char*>(dib.data()), static_cast<std::streamsize>(dib.size()));
  };
  std::filesystem::create_directories(platform::HostPath("c:\\"));
  // A directory named like a BMP file, to check that a folder is refused.
  std::filesystem::create_directories(platform::HostPath("c:\\folder.bmp"));
  // Offset 62 = 14 (file header) + 40 (info header) + 8 (palette), so the rows start right after
  // the palette.
  write("good.bmp", PackedDib(), 14 + 40 + 8);
  auto shortRows = PackedDib();
  // The packed bitmap drops to 54 bytes, so the second row has 2 of its 4 bytes.
  shortRows.resize(shortRows.size() - 2);
  write("short.bmp", shortRows, 14 + 40 + 8);
  // The file is 70 bytes; rows from offset 66 leave 4 bytes where two rows need 8.
  write("past.bmp", PackedDib(), 14 + 40 + 8 + 4);        // rows begin too late
  // Three palette entries are claimed, but a 1-bit picture has two and the buffer holds two.
  write("colours.bmp", PackedDib(9, 2, 3), 14 + 40 + 8);  // three colours in a 1-bit picture
  // A 65536-pixel 1-bit row needs 8192 bytes, but the file holds 4 bytes for it.
  write("wide.bmp", PackedDib(0x10000, 1), 14 + 40 + 8);
  HANDLE good = LoadImageW(nullptr, u"c:\\good.bmp", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE);
  ASSERT_NE(good, nullptr);
  BITMAP info{};
  ASSERT_TRUE(GetObjectW(good, sizeof info, &info));
  EXPECT_EQ(info.bmWidth, 9);
  EXPECT_EQ(info.bmHeight, 2);
  DeleteObject(good);
  // The path is narrowed one UTF-16 unit per char only to name the failing case.
  for (const char16_t* bad : {u"c:\\short.bmp", u"c:\\past.bmp", u"c:\\colours.bmp",
                              u"c:\\wide.bmp", u"c:\\folder.bmp", u"c:\\missing.bmp"})
    EXPECT_EQ(LoadImageW(nullptr, bad, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr)
        << platform::HostPath(std::string(bad, bad + std::char_traits<char16_t>::length(bad)));
}

}  // namespace
