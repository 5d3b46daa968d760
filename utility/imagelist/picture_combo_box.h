// Pictures beside captions: an image list, and a combo box whose item texts are
// "<caption>|<image index>" drawn as the list's picture followed by the caption.
#pragma once

#include <QColor>
#include <QComboBox>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <vector>

class QPainter;

namespace mervo {

// Pictures of one size (16 x 16 unless told), by number.
class ImageList {
 public:
  explicit ImageList(int width = 16, int height = 16) : width_(width), height_(height) {}
  int Width() const { return width_; }
  int Height() const { return height_; }
  int Count() const { return static_cast<int>(images_.size()); }
  // Adds a picture, scaled to the list's size; its number.
  int Add(const QPixmap& picture);
  void Delete(int index);
  const QPixmap* Picture(int index) const;
  // Draws picture `index` with its top left at (x, y); nothing for a number outside the list.
  void Draw(QPainter& painter, int x, int y, int index) const;

 private:
  int width_;
  int height_;
  std::vector<QPixmap> images_;
};

class TPictureComboBox : public QComboBox {
 public:
  explicit TPictureComboBox(QWidget* parent = nullptr);

  // A null list is ignored. The item height grows to the pictures' height + 4 when the font's
  // point size is below it.
  void SetImageList(const ImageList* list);
  const ImageList* GetImageList() const { return imageList_; }
  bool Shadow = false;
  QColor ShadowColour = QColor(0, 0, 0);
  QColor BackgroundColour = QColor(0, 128, 0);
  int ItemHeight() const { return itemHeight_; }

  // The number after the first "|"; 0 without a bar; -1 (no picture) when it is no number.
  int GetItemImageIndex(int item) const;
  // The text before the first "|", or the whole text.
  QString GetItemCaption(int item) const;
  // Draws item `item` into `rect` (the popup's rows and the closed box use it).
  void DrawPictureItem(QPainter& painter, int item, const QRect& rect) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const ImageList* imageList_ = nullptr;
  int itemHeight_ = 16;
};

}  // namespace mervo
