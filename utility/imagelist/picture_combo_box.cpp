/*
 * Draws combo box items as a picture from an image list followed by a caption, both taken from
 * item texts of the form caption|index. ImageList keeps its pictures stretched to one size.
 * TPictureComboBox splits each item text, and DrawPictureItem paints the background, the picture
 * and the caption with an optional shadow. The same drawing serves the popup rows, through a
 * delegate that also sets each row to the box's item height, and the closed box, whose paintEvent
 * draws the bare control and then the current item in its edit field.
 */
#include "picture_combo_box.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QPainter>
#include <QStyleOptionComboBox>
#include <QStylePainter>

namespace mervo {
namespace {

// Rows of the popup drawn by the box itself, at the box's item height.
class PictureItemDelegate : public QStyledItemDelegate {
 public:
  // The box is also the delegate's QObject parent, so the box deletes it.
  explicit PictureItemDelegate(TPictureComboBox* box) : QStyledItemDelegate(box), box_(box) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    // The box draws the whole row and the style's item drawing is skipped, so only a dotted focus
    // frame is added here.
    box_->DrawPictureItem(*painter, index.row(), option.rect);
    if (option.state & QStyle::State_HasFocus) {
      painter->save();
      painter->setPen(QPen(box_->palette().color(QPalette::Text), 1, Qt::DotLine));
      painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
      painter->restore();
    }
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(box_->ItemHeight());
    return size;
  }

 private:
  TPictureComboBox* box_;
};

}  // namespace

int ImageList::Add(const QPixmap& picture) {
  // Null pictures and pictures already the list's size are kept as they are. Any other picture is
  // stretched to the size without keeping its proportions.
  images_.push_back(
      picture.isNull() || picture.size() == QSize(width_, height_)
          ? picture
          : picture.scaled(width_, height_, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  return Count() - 1;
}

void ImageList::Delete(int index) {
  if (index >= 0 && index < Count()) images_.erase(images_.begin() + index);
}

const QPixmap* ImageList::Picture(int index) const {
  return index >= 0 && index < Count() ? &images_[static_cast<std::size_t>(index)] : nullptr;
}

void ImageList::Draw(QPainter& painter, int x, int y, int index) const {
  if (const QPixmap* picture = Picture(index)) painter.drawPixmap(x, y, *picture);
}

TPictureComboBox::TPictureComboBox(QWidget* parent) : QComboBox(parent) {
  setItemDelegate(new PictureItemDelegate(this));
  // Until an image list is set, rows are as tall as the font's line height.
  itemHeight_ = QFontMetrics(font()).height();
}

void TPictureComboBox::SetImageList(const ImageList* list) {
  if (!list) return;
  imageList_ = list;
  // Points against pixels, as the rule has always compared them.
  if (font().pointSize() < list->Height() + 4) itemHeight_ = list->Height() + 4;
}

int TPictureComboBox::GetItemImageIndex(int item) const {
  const QString text = itemText(item);
  const int bar = text.indexOf('|');
  if (bar < 0) return 0;
  bool ok = false;
  const int index = text.mid(bar + 1).toInt(&ok);
  // For "a|b|2" the text after the first bar is "b|2", which is no number, so the result is -1.
  return ok ? index : -1;
}

QString TPictureComboBox::GetItemCaption(int item) const {
  const QString text = itemText(item);
  const int bar = text.indexOf('|');
  return bar < 0 ? text : text.left(bar);
}

void TPictureComboBox::DrawPictureItem(QPainter& painter, int item, const QRect& rect) const {
  painter.save();
  painter.fillRect(rect, BackgroundColour);
  int x = 0;
  if (imageList_) {
    // x is an offset from rect.left(): the picture's width plus a 4-pixel gap, so 20 for 16-pixel
    // pictures.
    imageList_->Draw(painter, rect.left(), rect.top() + 2, GetItemImageIndex(item));
    x = imageList_->Width() + 4;
  }
  painter.setFont(font());
  const QFontMetrics metrics(font());
  // The text's top, as the item height and the height of "X" place it.
  const int y = rect.top() + itemHeight_ / 2 - metrics.height() / 2;
  const QString caption = GetItemCaption(item);
  // The shadow is drawn first so the caption drawn next covers it where they overlap.
  if (Shadow) {
    painter.setPen(ShadowColour);
    painter.drawText(rect.left() + x - 1, y - 1 + metrics.ascent(), caption);
  }
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(rect.left() + x, y + metrics.ascent(), caption);
  painter.restore();
}

void TPictureComboBox::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionComboBox option;
  initStyleOption(&option);
  // Text and icon are cleared so the style draws only the control itself, leaving the field to
  // DrawPictureItem.
  option.currentText.clear();
  option.currentIcon = QIcon();
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  const QRect field =
      style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
  if (currentIndex() >= 0) DrawPictureItem(painter, currentIndex(), field);
}

}  // namespace mervo
