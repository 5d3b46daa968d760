// The module's bitmap resources 1000-1019, drawn here as 1-bit pictures: the logo and the
// device picture with their masks, the sheet pictures of the page preview and the collate
// pictures with their mask. A mask is black where its picture shows; the picture is black
// where it is transparent.
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/dialogs.h"
#include "ui/context.h"
#include "win/wingdi.h"

namespace {

// A 1-bit picture being drawn: true is black.
class Canvas {
 public:
  Canvas(int width, int height, bool black) : w_(width), h_(height), ink_(width * height, black) {}

  void Fill(int left, int top, int right, int bottom, bool black) {
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x) Set(x, y, black);
  }
  // A one-pixel outline of the rectangle, right and bottom excluded.
  void Frame(int left, int top, int right, int bottom) {
    Fill(left, top, right, top + 1, true);
    Fill(left, bottom - 1, right, bottom, true);
    Fill(left, top, left + 1, bottom, true);
    Fill(right - 1, top, right, bottom, true);
  }
  // A white box with a black outline.
  void Box(int left, int top, int right, int bottom) {
    Fill(left, top, right, bottom, false);
    Frame(left, top, right, bottom);
  }
  // Text in the 5 x 7 letters below, each dot `scale` pixels, in black or white.
  void Text(int x, int y, std::string_view text, int scale, bool black) {
    for (char c : text) {
      const std::array<unsigned char, 7>* glyph = Glyph(c);
      for (int row = 0; glyph && row < 7; ++row)
        for (int col = 0; col < 5; ++col)
          if (((*glyph)[row] >> (4 - col)) & 1)
            Fill(x + col * scale, y + row * scale, x + (col + 1) * scale, y + (row + 1) * scale,
                 black);
      x += 6 * scale;
    }
  }

  // The picture as a bitmap resource: header, black and white, rows from the bottom.
  std::vector<BYTE> PackedDib() const {
    const int stride = (w_ + 31) / 32 * 4;
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = w_;
    h.biHeight = h_;
    h.biPlanes = 1;
    h.biBitCount = 1;
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<DWORD>(stride * h_);
    h.biClrUsed = 2;
    const RGBQUAD colours[2] = {{0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0}};
    std::vector<BYTE> dib(sizeof h + sizeof colours + static_cast<size_t>(stride) * h_, 0);
    std::memcpy(dib.data(), &h, sizeof h);
    std::memcpy(dib.data() + sizeof h, colours, sizeof colours);
    BYTE* rows = dib.data() + sizeof h + sizeof colours;
    for (int y = 0; y < h_; ++y) {
      BYTE* row = rows + static_cast<size_t>(h_ - 1 - y) * stride;
      for (int x = 0; x < w_; ++x)
        if (!ink_[static_cast<size_t>(y * w_ + x)]) row[x / 8] |= static_cast<BYTE>(0x80 >> x % 8);
    }
    return dib;
  }

 private:
  void Set(int x, int y, bool black) {
    if (x >= 0 && y >= 0 && x < w_ && y < h_) ink_[static_cast<size_t>(y * w_ + x)] = black;
  }
  static const std::array<unsigned char, 7>* Glyph(char c) {
    static const std::array<unsigned char, 7> k1{0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
        k2{0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, k3{0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
        kA{0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}, kE{0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F},
        kK{0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}, kN{0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11},
        kR{0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}, kS{0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E},
        kT{0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04};
    switch (c) {
      case '1':
        return &k1;
      case '2':
        return &k2;
      case '3':
        return &k3;
      case 'A':
        return &kA;
      case 'E':
        return &kE;
      case 'K':
        return &kK;
      case 'N':
        return &kN;
      case 'R':
        return &kR;
      case 'S':
        return &kS;
      case 'T':
        return &kT;
      default:
        return nullptr;
    }
  }

  int w_, h_;
  std::vector<bool> ink_;
};

void Register(HMODULE instance, int id, const Canvas& picture) {
  const std::vector<BYTE> dib = picture.PackedDib();
  platform::user::RegisterBitmap(instance, id, dib.data(), dib.size());
}

// The logo (134 x 36): an emblem and the maker's name; its mask covers both.
void Logo(HMODULE instance) {
  Canvas picture(134, 36, true), mask(134, 36, false);
  mask.Fill(2, 3, 32, 33, true);
  picture.Text(7, 8, "K", 3, false);
  mask.Text(38, 11, "KESTRANE", 2, true);
  Register(instance, 1000, picture);
  Register(instance, 1001, mask);
}

// The device (171 x 180): document feeder, scanner lid, control panel, output slot, paper
// tray and base, each a white box with a black outline.
void Device(HMODULE instance) {
  struct Part {
    int left, top, right, bottom;
  };
  static constexpr Part kParts[] = {
      {30, 6, 141, 22},     // document feeder
      {14, 21, 157, 46},    // scanner lid
      {10, 45, 161, 151},   // body
      {96, 52, 154, 72},    // control panel
      {32, 78, 139, 90},    // output slot
      {20, 118, 151, 142},  // paper tray
      {14, 150, 157, 166},  // base
  };
  Canvas picture(171, 180, true), mask(171, 180, false);
  for (const Part& p : kParts) {
    picture.Box(p.left, p.top, p.right, p.bottom);
    mask.Fill(p.left, p.top, p.right, p.bottom, true);
  }
  picture.Box(101, 56, 126, 68);  // panel display
  for (int i = 0; i < 3; ++i) picture.Box(131 + i * 7, 58, 136 + i * 7, 63);
  picture.Fill(40, 83, 131, 84, true);  // a sheet in the output slot
  picture.Frame(70, 127, 102, 133);     // tray handle
  picture.Fill(45, 30, 127, 31, true);  // the lid's hinge line
  Register(instance, 1002, picture);
  Register(instance, 1003, mask);
}

// A sheet picture: the paper with its outline; its pages are the cells of the preview's
// table, left white.
void Sheet(HMODULE instance, int id, int width, int height) {
  Canvas sheet(width, height, false);
  sheet.Frame(0, 0, width, height);
  Register(instance, id, sheet);
}

// Collate pictures: groups of shingled pages, each with its number; pages 16 x 24, each
// next page 11 to the right and 3 lower. The mask covers every page.
void PageGroups(HMODULE instance, int width, int height, int top,
                const std::vector<std::string_view>& groups, int picture, int reversed, int mask) {
  constexpr int kPageW = 16, kPageH = 24, kStepX = 11, kStepY = 3;
  const int groupW = kPageW + kStepX * static_cast<int>(groups[0].size() - 1);
  const int gap = (width - 12 - groupW * static_cast<int>(groups.size())) /
                  std::max<int>(1, static_cast<int>(groups.size()) - 1);
  Canvas forward(width, height, true), backward(width, height, true), shape(width, height, false);
  for (size_t g = 0; g < groups.size(); ++g) {
    const int left = 6 + static_cast<int>(g) * (groupW + gap);
    const std::string_view pages = groups[g];
    const std::string_view back = groups[groups.size() - 1 - g];
    for (size_t i = 0; i < pages.size(); ++i) {
      const int x = left + static_cast<int>(i) * kStepX, y = top + static_cast<int>(i) * kStepY;
      const bool front = i + 1 == pages.size();
      for (Canvas* c : {&forward, &backward}) c->Box(x, y, x + kPageW, y + kPageH);
      forward.Text(x + (front ? 6 : 3), y + 8, pages.substr(i, 1), 1, true);
      // In reverse order the last page lies on top: the numbers run backwards.
      backward.Text(x + (front ? 6 : 3), y + 8, back.substr(back.size() - 1 - i, 1), 1, true);
      shape.Fill(x, y, x + kPageW, y + kPageH, true);
    }
  }
  Register(instance, picture, forward);
  Register(instance, reversed, backward);
  Register(instance, mask, shape);
}

}  // namespace

void UI_RegisterBitmaps(HMODULE instance) {
  Logo(instance);
  Device(instance);
  for (int id : {1004, 1006, 1007, 1008, 1010}) Sheet(instance, id, 102, 72);
  for (int id : {1005, 1009, 1011, 1012, 1013}) Sheet(instance, id, 72, 102);
  PageGroups(instance, 111, 39, 6, {"11", "22", "33"}, 1014, 1015, 1016);
  PageGroups(instance, 103, 38, 4, {"123", "123"}, 1017, 1018, 1019);
}
