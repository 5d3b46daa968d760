// An owner-drawn control's pixels: black, white, the button face around, and text drawn in a
// colour in that colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dialogs.h"
#include "win/wingdi.h"

namespace ui = platform::user;

namespace {

constexpr ui::ControlTemplate kInkControls[] = {
    {ui::ControlKind::OwnerDrawStatic, 100, 0, 0, 160, 60, u"", 0},
};
constexpr ui::DialogTemplate kInkDialog{901, u"Ink", 170, 70, u"MS Shell Dlg", 8, kInkControls, 1};
HMODULE const kInkModule = reinterpret_cast<HMODULE>(0x901);

constexpr RECT kBlackBox = {200, 4, 220, 24};
bool g_linkBlack = false;  // the next drawing has the link in black

void Text(HDC dc, int x, int y, COLORREF colour, int escapement, const char16_t* text) {
  LOGFONTW font{};
  font.lfHeight = -16;
  font.lfWeight = 700;
  font.lfEscapement = escapement;
  font.lfOrientation = escapement;
  const std::u16string face = u"DejaVu Sans";
  std::copy(face.begin(), face.end(), font.lfFaceName);
  HFONT made = CreateFontIndirectW(&font);
  HGDIOBJ old = SelectObject(dc, made);
  SetTextColor(dc, colour);
  ExtTextOutW(dc, x, y, 0, nullptr, text, static_cast<UINT>(std::u16string(text).size()), nullptr);
  SelectObject(dc, old);
  DeleteObject(made);
}

INT_PTR Draw(HWND, UINT message, WPARAM, LPARAM lParam) {
  if (message != WM_DRAWITEM) return message == WM_INITDIALOG;
  const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
  HDC dc = item->hDC;
  RECT all = item->rcItem;
  all.right = 190;  // the rest keeps the button face
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  SetBkMode(dc, TRANSPARENT);
  Text(dc, 4, 4, g_linkBlack ? RGB(0, 0, 0) : RGB(0, 0, 0xFF), 0, u"Link");  // blue
  Text(dc, 70, 4, RGB(0xC0, 0x10, 0x20), 0, u"Red");                         // dark red
  Text(dc, 4, 30, RGB(0, 0, 0), 0, u"Ink");                                  // plain black
  Text(dc, 150, 80, RGB(0, 0x80, 0), 900, u"Up");  // green, turned a quarter
  FillRect(dc, &kBlackBox, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  return TRUE;
}

int Count(const std::vector<std::uint32_t>& pixels, int width, const RECT& r, std::uint32_t c) {
  int n = 0;
  for (LONG y = r.top; y < r.bottom; ++y)
    for (LONG x = r.left; x < r.right; ++x)
      n += pixels[static_cast<std::size_t>(y * width + x)] == c;
  return n;
}

TEST(OwnerDrawn, TextInAColourShowsInItsColour) {
  ui::RegisterDialogTemplate(kInkModule, &kInkDialog);
  HWND dialog = CreateDialogParamW(kInkModule, MAKEINTRESOURCEW(901), nullptr, Draw, 0);
  ASSERT_NE(dialog, nullptr);
  int w = 0, h = 0;
  const std::vector<std::uint32_t> pixels = ui::ReadPixels(GetDlgItem(dialog, 100), &w, &h);
  ASSERT_GT(w, 230);
  ASSERT_GT(h, 90);
  const RECT blueRun = {0, 0, 66, 28}, redRun = {66, 0, 130, 28}, blackRun = {0, 28, 66, 56},
             greenRun = {130, 28, 190, h};
  EXPECT_GT(Count(pixels, w, blueRun, 0x0000FF), 30);
  EXPECT_GT(Count(pixels, w, redRun, 0xC01020), 30);
  EXPECT_GT(Count(pixels, w, blackRun, 0x000000), 30);
  EXPECT_GT(Count(pixels, w, greenRun, 0x008000), 20);
  // Every coloured glyph's dot is in its colour: no black is left in the runs.
  for (const RECT& run : {blueRun, redRun, greenRun})
    EXPECT_EQ(Count(pixels, w, run, 0x000000), 0) << run.left << "," << run.top;
  // Black drawing beside coloured text stays black; the face stays around.
  EXPECT_EQ(Count(pixels, w, kBlackBox, 0x000000), 400);
  EXPECT_EQ(Count(pixels, w, RECT{190, 30, w, h}, 0xF0F0F0), (w - 190) * (h - 30));

  // Drawn again: the earlier drawing's runs are forgotten, so the link now in black is black.
  g_linkBlack = true;
  ASSERT_TRUE(InvalidateRect(GetDlgItem(dialog, 100), nullptr, TRUE));
  const std::vector<std::uint32_t> again = ui::ReadPixels(GetDlgItem(dialog, 100), &w, &h);
  EXPECT_EQ(Count(again, w, blueRun, 0x0000FF), 0);
  EXPECT_EQ(Count(again, w, blueRun, 0x000000), Count(pixels, w, blueRun, 0x0000FF));
  EXPECT_EQ(Count(again, w, redRun, 0xC01020), Count(pixels, w, redRun, 0xC01020));
  DestroyWindow(dialog);
  ui::UnregisterResources(kInkModule);
}

}  // namespace
