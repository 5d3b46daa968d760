// The previews' drawing on pixels: bitmaps with masks, the sheet's cells and borders, the
// first page only, the page preview on a control at its scales, and the collate pictures.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bmp_files.h"
#include "drvcommon/nup.h"
#include "platform/dialogs.h"
#include "test_root.h"
#include "ui/context.h"
#include "ui/controls.h"
#include "ui/marklist.h"
#include "ui/preview.h"
#include "win/windlg.h"

namespace ui = platform::user;

namespace {

// A 1-bit top-down picture in a memory device context, read back pixel by pixel.
class Canvas {
 public:
  Canvas(int width, int height, bool black = false) : w_(width), h_(height) {
    struct {
      BITMAPINFOHEADER header;
      RGBQUAD colours[2];
    } info{};
    info.header = {sizeof info.header, width, -height, 1, 1, BI_RGB, 0, 0, 0, 2, 0};
    info.colours[1] = RGBQUAD{0xFF, 0xFF, 0xFF, 0};
    dc_ = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    bitmap_ = CreateDIBSection(dc_, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits,
                               nullptr, 0);
    bits_ = static_cast<BYTE*>(bits);
    old_ = SelectObject(dc_, bitmap_);
    std::fill(bits_, bits_ + Stride() * height, static_cast<BYTE>(black ? 0x00 : 0xFF));
  }
  ~Canvas() {
    SelectObject(dc_, old_);
    DeleteDC(dc_);
    DeleteObject(bitmap_);
  }
  HDC dc() const { return dc_; }
  bool Black(int x, int y) const { return !((bits_[y * Stride() + x / 8] >> (7 - x % 8)) & 1); }
  int InkIn(int left, int top, int right, int bottom) const {
    int n = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x) n += Black(x, y);
    return n;
  }
  int Width() const { return w_; }
  int Height() const { return h_; }

 private:
  int Stride() const { return (w_ + 31) / 32 * 4; }
  int w_, h_;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
  BYTE* bits_ = nullptr;
};

// A resource bitmap's pixels (true black), read through GetDIBits.
std::vector<std::vector<bool>> Pixels(HBITMAP bitmap) {
  struct {
    BITMAPINFOHEADER header;
    RGBQUAD colours[2];
  } info{};
  info.header.biSize = sizeof info.header;
  HDC dc = CreateCompatibleDC(nullptr);
  GetDIBits(dc, bitmap, 0, 0, nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
  const int w = info.header.biWidth, h = info.header.biHeight;
  const int stride = (w + 31) / 32 * 4;
  std::vector<BYTE> rows(static_cast<size_t>(stride * h));
  GetDIBits(dc, bitmap, 0, static_cast<UINT>(h), rows.data(), reinterpret_cast<BITMAPINFO*>(&info),
            DIB_RGB_COLORS);
  DeleteDC(dc);
  std::vector<std::vector<bool>> out(static_cast<size_t>(h), std::vector<bool>(w));
  for (int y = 0; y < h; ++y)  // GetDIBits gives rows from the bottom
    for (int x = 0; x < w; ++x)
      out[y][x] = !((rows[static_cast<size_t>((h - 1 - y) * stride + x / 8)] >> (7 - x % 8)) & 1);
  return out;
}

class Drawing : public DriverRoot {
 protected:
  void SetUp() override {
    DriverRoot::SetUp();
    UI_RegisterResources(nullptr);
    context_.self = context_.self2 = &context_;
    context_.size = sizeof context_;
    PrinterDevMode& w = context_.working;
    w.dm.dmOrientation = 1;
    w.dm.dmPaperSize = 9;
    w.dm.dmScale = 100;
    w.dm.dmPrintQuality = 600;
    w.priv.NUp = 1;
    w.priv.NUpOrder = 1;
    w.priv.ImageScale = 100;
  }
  void TearDown() override {
    UI_FreeBitmapCache();
    DriverRoot::TearDown();
  }
  UiContext context_{};
};

TEST_F(Drawing, EveryBitmapHasItsSize) {
  struct Case {
    int first, last, width, height;
  } cases[] = {
      {1000, 1001, 134, 36}, {1002, 1003, 171, 180}, {1014, 1016, 111, 39}, {1017, 1019, 103, 38}};
  for (const Case& c : cases)
    for (int id = c.first; id <= c.last; ++id) {
      BITMAP info{};
      ASSERT_TRUE(GetObjectW(UI_GetCachedBitmap(&context_, id), sizeof info, &info)) << id;
      EXPECT_EQ(info.bmWidth, c.width) << id;
      EXPECT_EQ(info.bmHeight, c.height) << id;
    }
  for (int id : {1004, 1006, 1007, 1008, 1010, 1005, 1009, 1011, 1012, 1013}) {
    BITMAP info{};
    ASSERT_TRUE(GetObjectW(UI_GetCachedBitmap(&context_, id), sizeof info, &info)) << id;
    const bool landscape = id == 1004 || id == 1006 || id == 1007 || id == 1008 || id == 1010;
    EXPECT_EQ(info.bmWidth, landscape ? 102 : 72) << id;
    EXPECT_EQ(info.bmHeight, landscape ? 72 : 102) << id;
  }
  // Loaded once and kept; nothing outside 1000..1023.
  EXPECT_EQ(UI_GetCachedBitmap(&context_, 1017), UI_GetCachedBitmap(&context_, 1017));
  EXPECT_EQ(UI_GetCachedBitmap(&context_, 999), nullptr);
  EXPECT_EQ(UI_GetCachedBitmap(&context_, 1024), nullptr);
  EXPECT_EQ(UI_GetCachedBitmap(&context_, 1020), nullptr) << "not drawn, not made";
}

// The cache lives from the first sheet holding the lists to the last: a second sheet's
// release leaves the first one's bitmaps alone, the last release deletes them.
TEST_F(Drawing, CachedBitmapsLiveWithTheSharedLists) {
  UiContext first = context_, second = context_;
  first.holdsLists = second.holdsLists = false;
  UI_AcquireSharedLists(&first);
  HBITMAP sheet = UI_GetCachedBitmap(&first, 1009);
  ASSERT_NE(sheet, nullptr);
  UI_AcquireSharedLists(&second);
  UI_ReleaseSharedLists(&second);
  BITMAP info{};
  EXPECT_EQ(UI_GetCachedBitmap(&first, 1009), sheet);
  EXPECT_TRUE(GetObjectW(sheet, sizeof info, &info)) << "still the first sheet's";
  UI_ReleaseSharedLists(&first);
  EXPECT_FALSE(GetObjectW(sheet, sizeof info, &info)) << "deleted with the lists";
  HBITMAP again = UI_GetCachedBitmap(&context_, 1009);
  EXPECT_TRUE(GetObjectW(again, sizeof info, &info)) << "loaded again on use";
}

// A picture with its mask shows the picture where the mask is black and leaves the
// background everywhere else, on white as on black; centring moves it.
TEST_F(Drawing, MaskedBitmapsKeepTheirBackground) {
  const auto picture = Pixels(UI_GetCachedBitmap(&context_, 1000));
  const auto mask = Pixels(UI_GetCachedBitmap(&context_, 1001));
  for (bool black : {false, true}) {
    Canvas canvas(200, 60, black);
    UI_DrawBitmap(&context_, nullptr, 0, 0, 200, 60, 1000, canvas.dc(), 0, 0, 1001, 0, 100,
                  UI_CENTER_Y);
    const int dy = (60 - 36) / 2;
    int shown = 0;
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 200; ++x) {
        const bool inside = x < 134 && y >= dy && y < dy + 36;
        const bool masked = inside && mask[y - dy][x];
        const bool expected = masked ? picture[y - dy][x] : black;
        ASSERT_EQ(canvas.Black(x, y), expected) << x << "," << y << " on black " << black;
        shown += masked;
      }
    EXPECT_GT(shown, 300);
  }
  // Both ways centred; an unknown id draws nothing.
  Canvas canvas(200, 200);
  UI_DrawBitmap(&context_, nullptr, 0, 0, 200, 200, 1002, canvas.dc(), 0, 0, 1003, 0, 100,
                UI_CENTER_X | UI_CENTER_Y);
  EXPECT_EQ(canvas.InkIn(0, 0, 14, 200), 0);
  EXPECT_EQ(canvas.InkIn(0, 0, 200, 10), 0);
  EXPECT_GT(canvas.InkIn(14, 10, 185, 190), 500);
  Canvas empty(50, 50);
  UI_DrawBitmap(&context_, nullptr, 0, 0, 50, 50, 1021, empty.dc(), 0, 0, 0, 0, 100, 0);
  UI_DrawBitmap(nullptr, nullptr, 0, 0, 50, 50, 1000, empty.dc(), 0, 0, 0, 0, 100, 0);
  EXPECT_EQ(empty.InkIn(0, 0, 50, 50), 0);
}

// Every row of the cell table: with a solid border exactly the cells' outlines are black;
// dotted borders stay on those outlines with gaps; one page per sheet has no border.
TEST_F(Drawing, CellsOfEverySheetWithTheirBorders) {
  struct Row {
    int pages, orientation, width, height, columns, rows, left, top, cellW, cellH, gapX, gapY;
  } rows[] = {
      {1, 1, 72, 102, 1, 1, 3, 4, 66, 95, 0, 0},  {1, 2, 102, 72, 1, 1, 4, 4, 95, 64, 0, 0},
      {2, 1, 102, 72, 2, 1, 2, 3, 47, 65, 3, 0},  {2, 2, 72, 102, 1, 2, 3, 2, 66, 48, 0, 2},
      {4, 1, 72, 102, 2, 2, 2, 2, 33, 48, 2, 2},  {4, 2, 102, 72, 2, 2, 2, 3, 48, 32, 2, 2},
      {9, 1, 72, 102, 3, 3, 2, 2, 22, 32, 1, 1},  {9, 2, 102, 72, 3, 3, 2, 4, 32, 21, 1, 1},
      {16, 1, 72, 102, 4, 4, 3, 4, 16, 23, 1, 1}, {16, 2, 102, 72, 4, 4, 3, 3, 23, 16, 1, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.pages) + " pages, orientation " + std::to_string(r.orientation));
    std::vector<std::vector<bool>> outline(static_cast<size_t>(r.height),
                                           std::vector<bool>(static_cast<size_t>(r.width)));
    int outlinePixels = 0;
    for (int row = 0; row < r.rows && r.pages > 1; ++row)
      for (int column = 0; column < r.columns; ++column) {
        const int l = r.left + column * (r.cellW + r.gapX), t = r.top + row * (r.cellH + r.gapY);
        for (int y = t; y < t + r.cellH; ++y)
          for (int x = l; x < l + r.cellW; ++x)
            if (x == l || y == t || x == l + r.cellW - 1 || y == t + r.cellH - 1) {
              outlinePixels += !outline[y][x];
              outline[y][x] = true;
            }
      }
    Canvas solid(r.width, r.height), dotted(r.width, r.height);
    kzDrawNupWatermarkAndBorder(&context_, solid.dc(), nullptr, TRUE, r.orientation, r.pages, 1,
                                600, r.width, r.height, 100, 100);
    kzDrawNupWatermarkAndBorder(&context_, dotted.dc(), nullptr, TRUE, r.orientation, r.pages, 2,
                                600, r.width, r.height, 100, 100);
    int dots = 0;
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x) {
        ASSERT_EQ(solid.Black(x, y), outline[y][x]) << x << "," << y;
        if (dotted.Black(x, y)) {
          ASSERT_TRUE(outline[y][x]) << x << "," << y;
          ++dots;
        }
      }
    if (r.pages > 1) {
      EXPECT_GT(dots, outlinePixels / 3);
      EXPECT_LT(dots, outlinePixels * 2 / 3);
    } else {
      EXPECT_EQ(dots, 0);
    }
  }
}

// First page only: with four pages per sheet only the cell that the layout gives logical
// page 0 carries the watermark, for every page order; all four borders are drawn.
TEST_F(Drawing, FirstPageOnlyFollowsTheLayout) {
  WaterMarkBlock mark{};
  Effects_InitMarkRecord(&mark, MARK_KIND_TEXT, 1, 0);
  const std::u16string text = u"WWWW";
  std::copy(text.begin(), text.end(), mark.Text);
  mark.Size = 40;
  mark.Angle = 0;
  PrinterDevMode& w = context_.working;
  struct Cell {
    int left, top;
  } cells[] = {{2, 2}, {37, 2}, {2, 52}, {37, 52}};  // 4 per sheet, portrait: 33 x 48
  for (int order = 1; order <= 4; ++order) {
    SCOPED_TRACE("order " + std::to_string(order));
    w.priv.NUpOrder = order;
    const LONG* layout = Lib_GetNUPLayout(1, w.dm.dmPaperSize, 4, order);
    ASSERT_NE(layout, nullptr);
    for (LONG applySel : {2, 1}) {
      w.priv.applySel = applySel;
      Canvas sheet(72, 102);
      kzDrawNupWatermarkAndBorder(&context_, sheet.dc(), &mark, TRUE, 1, 4, 1, 600, 72, 102, 100,
                                  100);
      for (int p = 0; p < 4; ++p) {
        const Cell& c = cells[p];
        // The border.
        EXPECT_EQ(sheet.InkIn(c.left, c.top, c.left + 33, c.top + 1), 33) << "cell " << p;
        const int inside = sheet.InkIn(c.left + 1, c.top + 1, c.left + 32, c.top + 47);
        if (applySel == 2 && layout[p] != 0)
          EXPECT_EQ(inside, 0) << "cell " << p << " holds logical page " << layout[p];
        else
          EXPECT_GT(inside, 10) << "cell " << p << " holds logical page " << layout[p];
      }
    }
  }
}

// The page preview on a control of its own dialog, read back through the control's pixels.
UiContext* g_previewContext = nullptr;

INT_PTR PreviewDlgProc(HWND, UINT message, WPARAM, LPARAM lParam) {
  if (message != WM_DRAWITEM) return message == WM_INITDIALOG;
  const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
  if (item->CtlID == kSheetPreview) kzDrawNupParer(g_previewContext, item->hwndItem, nullptr);
  if (item->CtlID == kBasicCollatePicture) Basic_DrawCollatePicture(g_previewContext, item);
  return TRUE;
}

constexpr std::uint32_t kBlack = 0, kWhite = 0xFFFFFF, kFace = 0xF0F0F0;

class ControlPreview : public Drawing {
 protected:
  void SetUp() override {
    Drawing::SetUp();
    g_previewContext = &context_;
    platform::user::RegisterDialogTemplate(nullptr, &kTemplate);
    dialog_ =
        CreateDialogParamW(nullptr, MAKEINTRESOURCEW(kTemplate.id), nullptr, PreviewDlgProc, 0);
    ASSERT_NE(dialog_, nullptr);
  }
  void TearDown() override {
    if (dialog_) DestroyWindow(dialog_);
    g_previewContext = nullptr;
    Drawing::TearDown();
  }
  // The control's pixels after a repaint.
  std::vector<std::uint32_t> Draw(int id, int* w, int* h) {
    InvalidateRect(GetDlgItem(dialog_, id), nullptr, TRUE);
    return ui::ReadPixels(GetDlgItem(dialog_, id), w, h);
  }

  static constexpr platform::user::ControlTemplate kControls[] = {
      {platform::user::ControlKind::OwnerDrawButton, kSheetPreview, 4, 4, 90, 90, nullptr, 0},
      {platform::user::ControlKind::OwnerDrawButton, kBasicCollatePicture, 100, 4, 80, 44, nullptr,
       0},
  };
  static constexpr platform::user::DialogTemplate kTemplate{
      9951, u"preview", 200, 100, u"MS Shell Dlg", 8, kControls, 2};
  HWND dialog_ = nullptr;
};

// Scale 100 shows the sheet picture centred in a solid frame; 50 shows it at half size from
// the top-left of that area with the area around it cleared to white and a solid frame; 200
// enlarges its top-left quarter to fill the area and dashes the frame's right and bottom.
TEST_F(ControlPreview, SheetAtItsScalesAndNegative) {
  const auto sheet = Pixels(UI_GetCachedBitmap(&context_, 1009));
  PrinterDevMode& r = context_.working;
  struct Case {
    short dmScale, imageScale;
    LONG negative;
    int scale;
  } cases[] = {{100, 100, 0, 100}, {50, 100, 0, 50}, {100, 200, 0, 200}, {100, 100, 1, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE("scale " + std::to_string(c.scale) + (c.negative ? " negative" : ""));
    r.dm.dmScale = c.dmScale;
    r.priv.ImageScale = c.imageScale;
    r.priv.Negative = c.negative;
    int w = 0, h = 0;
    const auto px = Draw(kSheetPreview, &w, &h);
    ASSERT_GT(w, 80);
    ASSERT_GT(h, 110);
    auto at = [&](int x, int y) { return px[static_cast<size_t>(y * w + x)]; };
    const int x0 = (w - 72) / 2, y0 = (h - 102) / 2;
    const int drawnW = c.scale < 100 ? 36 : 72, drawnH = c.scale < 100 ? 51 : 102;
    // The sheet: every pixel against the picture (at scale 200 pixel p shows p / 2).
    if (c.scale != 50) {
      for (int y = 0; y < 102; ++y)
        for (int x = 0; x < 72; ++x) {
          const bool black = c.scale == 200 ? sheet[y / 2][x / 2] : sheet[y][x];
          ASSERT_EQ(at(x0 + x, y0 + y), black != (c.negative != 0) ? kBlack : kWhite)
              << x << "," << y;
        }
    } else {
      EXPECT_EQ(at(x0, y0 + 20), kBlack) << "the sheet's left edge";
      EXPECT_EQ(at(x0 + 35, y0 + 20), kBlack) << "its right edge (70), at half size";
      EXPECT_EQ(at(x0 + 10, y0 + 20), kWhite);
      // Cleared from 2 before to 4 past the shown area; the face beyond.
      EXPECT_EQ(at(x0 + 60, y0 + 80), kWhite);
      EXPECT_EQ(at(x0 - 2, y0 - 2), kWhite);
      EXPECT_EQ(at(x0 + 75, y0 + 105), kWhite);
      EXPECT_EQ(at(x0 - 3, y0 + 10), kFace);
      EXPECT_EQ(at(x0 + 76, y0 + 10), kFace);
    }
    // The frame: left and top solid; right and bottom dashed only when enlarged.
    int right = 0, bottom = 0;
    for (int y = y0 - 1; y <= y0 + drawnH; ++y) {
      ASSERT_EQ(at(x0 - 1, y), kBlack) << y;
      right += at(x0 + drawnW, y) == kBlack;
    }
    for (int x = x0 - 1; x <= x0 + drawnW; ++x) {
      ASSERT_EQ(at(x, y0 - 1), kBlack) << x;
      bottom += at(x, y0 + drawnH) == kBlack;
    }
    if (c.scale > 100) {
      EXPECT_GT(right, drawnH / 2);
      EXPECT_LT(right, drawnH);
      EXPECT_LT(bottom, drawnW);
    } else {
      EXPECT_EQ(right, drawnH + 2);
      EXPECT_EQ(bottom, drawnW + 2);
    }
    if (c.scale >= 100) {
      EXPECT_EQ(at(x0 - 2, y0 - 2), kFace) << "nothing cleared";
    }
  }
}

// Without a record the preview shows the selected entry of the list the working record's
// kind names; slot 0 ("none") and the other list's selection show nothing.
TEST_F(ControlPreview, SelectedEntryOfTheChosenList) {
  WaterMarkBlock& mark = TextMarkList[2];
  Effects_InitMarkRecord(&mark, MARK_KIND_TEXT, 1, 0);
  const std::u16string text = u"WWWW";
  std::copy(text.begin(), text.end(), mark.Text);
  mark.Size = 40;
  auto inkOnThePage = [&] {
    int w = 0, h = 0;
    const auto px = Draw(kSheetPreview, &w, &h);
    const int x0 = (w - 72) / 2, y0 = (h - 102) / 2;
    int n = 0;
    for (int y = y0 + 5; y < y0 + 97; ++y)
      for (int x = x0 + 5; x < x0 + 67; ++x) n += px[static_cast<size_t>(y * w + x)] == kBlack;
    return n;
  };
  context_.working.priv.WMType = 0;
  SelectedTextMark = 0;
  EXPECT_EQ(inkOnThePage(), 0);
  SelectedTextMark = 2;
  EXPECT_GT(inkOnThePage(), 20);
  context_.working.priv.WMType = 1;  // overlays chosen, none selected
  SelectedOverlay = 0;
  EXPECT_EQ(inkOnThePage(), 0);
  SelectedTextMark = 0;
}

// The collate picture by collation (either field) and order, with its mask: drawn at the
// control's top-left, the face everywhere the mask leaves.
TEST_F(ControlPreview, CollatePictures) {
  struct Case {
    short dmCollate, collate;
    LONG reverse;
    int picture, mask;
  } cases[] = {{0, 0, 0, 1014, 1016}, {0, 0, 1, 1015, 1016}, {1, 0, 0, 1017, 1019},
               {0, 1, 0, 1017, 1019}, {1, 1, 1, 1018, 1019}, {2, 2, 2, 1014, 1016}};
  std::vector<std::vector<std::uint32_t>> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture);
    context_.working.dm.dmCollate = c.dmCollate;
    context_.working.priv.Collate = c.collate;
    context_.working.priv.ReverseOrder = c.reverse;
    const auto picture = Pixels(UI_GetCachedBitmap(&context_, c.picture));
    const auto mask = Pixels(UI_GetCachedBitmap(&context_, c.mask));
    int w = 0, h = 0;
    const auto px = Draw(kBasicCollatePicture, &w, &h);
    ASSERT_GE(w, static_cast<int>(picture[0].size()));
    ASSERT_GE(h, static_cast<int>(picture.size()));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool inside = y < static_cast<int>(picture.size()) &&
                            x < static_cast<int>(picture[0].size()) && mask[y][x];
        const std::uint32_t expected = !inside ? kFace : picture[y][x] ? kBlack : kWhite;
        ASSERT_EQ(px[static_cast<size_t>(y * w + x)], expected) << x << "," << y;
      }
    seen.push_back(px);
  }
  EXPECT_NE(seen[0], seen[1]) << "reverse order shows other numbers";
  EXPECT_NE(seen[2], seen[4]);
  EXPECT_NE(seen[0], seen[2]);
}

// The selected overlay on the preview's pages: converted once, drawn again from its file at
// each repaint and on a switch between default and fit size, converted again when its
// brightness changes or tiling is switched on.
TEST_F(ControlPreview, OverlayConvertedOnlyWhenBrightnessOrTilingChanges) {
  ASSERT_TRUE(InstallImagingModules(MFP_LTKRN, MFP_LTFIL));
  GreyPicture picture{120, 90, {}};
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 120; ++x) picture.pixels.push_back(x < 60 ? 0 : 255);  // left half black
  WriteHostFile("c:\\logo.bmp", GreyBmp(picture));
  WaterMarkBlock& overlay = OverlayList[1];
  Effects_InitMarkRecord(&overlay, MARK_KIND_OVERLAY, 1, 0);
  const std::u16string path = u"c:\\logo.bmp";
  std::copy(path.begin(), path.end(), overlay.Text);
  overlay.Density = 2;
  overlay.Size = 3;   // stretched over the page
  overlay.Style = 4;  // centred
  SelectedOverlay = 1;
  context_.working.priv.WMType = 1;
  int w = 0, h = 0;
  std::vector<std::string> made;
  auto repaint = [&] {
    const auto px = Draw(kSheetPreview, &w, &h);
    made.push_back(overlay.BmpPath);
    return px;
  };
  const auto first = repaint();
  ASSERT_FALSE(made.back().empty());
  // The page's left half is inked by the picture's black half, its right half stays white.
  const int x0 = (w - 72) / 2, y0 = (h - 102) / 2;
  int left = 0, right = 0;
  for (int y = y0 + 10; y < y0 + 90; ++y) {
    left += first[static_cast<size_t>(y * w + x0 + 15)] == kBlack;
    right += first[static_cast<size_t>(y * w + x0 + 55)] == kBlack;
  }
  EXPECT_GT(left, 60);
  EXPECT_EQ(right, 0);
  repaint();
  overlay.Size = 2;  // fit
  repaint();
  overlay.Size = 0;  // default size
  repaint();
  EXPECT_EQ(made[1], made[0]);
  EXPECT_EQ(made[2], made[0]);
  EXPECT_EQ(made[3], made[0]);
  overlay.Density = 5;
  repaint();
  EXPECT_NE(made[4], made[3]) << "brightness changed";
  overlay.Size = 1;
  repaint();
  EXPECT_NE(made[5], made[4]) << "tiling switched on";
  repaint();
  EXPECT_EQ(made[6], made[5]);
  Effects_RemoveAllTempBMPs();
  SelectedOverlay = 0;
}

}  // namespace
