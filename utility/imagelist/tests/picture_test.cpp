// The picture combo box's items drawn into an image: picture at (left, top + 2), caption from
// the picture's width + 4, shadow one pixel up and left, odd item texts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "file_index_icon.h"
#include "picture_combo_box.h"
#include "platform/byte_order.h"
#include "testsupport/fresh_root.h"

namespace {

using mervo::ImageList;
using mervo::TPictureComboBox;

// QApplication keeps references to argc and argv for its lifetime, so they are static. The
// offscreen platform is set before the first application is created so no display is needed, and
// later calls reuse that application.
QApplication* App() {
  static int argc = 1;
  static char name[] = "picture_tests";
  static char* argv[] = {name, nullptr};
  if (!qApp) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    new QApplication(argc, argv);
  }
  return qobject_cast<QApplication*>(qApp);
}

QPixmap Solid(QColor colour) {
  QPixmap p(16, 16);
  p.fill(colour);
  return p;
}

// Leftmost column holding a pixel of `colour` (-1 when none).
int LeftmostOf(const QImage& image, QColor colour) {
  for (int x = 0; x < image.width(); ++x) {
    for (int y = 0; y < image.height(); ++y) {
      if (image.pixelColor(x, y) == colour) return x;
    }
  }
  return -1;
}
// Rows are the outer loop here, so the first match is the smallest y.
int TopmostOf(const QImage& image, QColor colour) {
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixelColor(x, y) == colour) return y;
    }
  }
  return -1;
}

class PictureTest : public ::testing::Test {
 protected:
  // Each test gets a fresh box with picture 0 red and picture 1 blue, a white background and black
  // text. Antialiasing is off so caption pixels are exactly black, not blends.
  void SetUp() override {
    App();
    owned_ = std::make_unique<TPictureComboBox>();
    box_ = owned_.get();
    list_.Add(Solid(Qt::red));
    list_.Add(Solid(Qt::blue));
    box_->BackgroundColour = Qt::white;
    QPalette palette = box_->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    box_->setPalette(palette);
    QFont font = box_->font();
    font.setStyleStrategy(QFont::NoAntialias);
    box_->setFont(font);
  }
  // The image starts magenta and the item rect begins at y 2 and is 20 tall, so rows 0, 1, 22 and
  // 23 show any drawing outside it.
  QImage Draw(int item) {
    QImage image(120, 24, QImage::Format_RGB32);
    image.fill(Qt::magenta);
    QPainter painter(&image);
    box_->DrawPictureItem(painter, item, QRect(0, 2, 120, 20));
    return image;
  }
  ImageList list_;
  std::unique_ptr<TPictureComboBox> owned_;
  TPictureComboBox* box_ = nullptr;
};

TEST_F(PictureTest, PictureThenCaption) {
  box_->addItem("Scan|1");
  box_->SetImageList(&list_);
  // The 16-pixel picture height plus 4 sets the item height, since the default font is under 20
  // points.
  EXPECT_EQ(box_->ItemHeight(), 20);
  const QImage image = Draw(0);
  // The rectangle filled, nothing outside it.
  EXPECT_EQ(image.pixelColor(50, 1), QColor(Qt::magenta));
  EXPECT_EQ(image.pixelColor(119, 21), QColor(Qt::white));
  // Picture 1 at (left, top + 2): rows 4 to 19, columns 0 to 15.
  EXPECT_EQ(image.pixelColor(0, 3), QColor(Qt::white));
  // Row 3 is still background; the picture starts at rect top 2 plus 2, row 4.
  EXPECT_EQ(image.pixelColor(0, 4), QColor(Qt::blue));
  EXPECT_EQ(image.pixelColor(15, 19), QColor(Qt::blue));
  EXPECT_EQ(image.pixelColor(16, 10), QColor(Qt::white));
  EXPECT_EQ(LeftmostOf(image, Qt::red), -1);
  // The caption from x 20.
  const int text = LeftmostOf(image, Qt::black);
  // The upper bound leaves room for the first glyph's left bearing after x 20.
  EXPECT_GE(text, 20);
  EXPECT_LT(text, 24);
}

// The shadow is drawn at (x − 1, y − 1), so its first green pixel is one column left and one row
// above the first black one, and the black stays where it was.
TEST_F(PictureTest, ShadowOnePixelUpAndLeft) {
  box_->addItem("Ill|0");
  box_->SetImageList(&list_);
  const QImage plain = Draw(0);
  box_->Shadow = true;
  box_->ShadowColour = Qt::green;
  const QImage shadowed = Draw(0);
  const int left = LeftmostOf(plain, Qt::black);
  const int top = TopmostOf(plain, Qt::black);
  ASSERT_GE(left, 20);
  EXPECT_EQ(LeftmostOf(shadowed, Qt::green), left - 1);
  EXPECT_EQ(TopmostOf(shadowed, Qt::green), top - 1);
  EXPECT_EQ(LeftmostOf(shadowed, Qt::black), left);
}

TEST_F(PictureTest, ItemTexts) {
  struct Case {
    const char* text;
    int image;
    const char* caption;
  } cases[] = {{"abc", 0, "abc"},
               {"a|x", -1, "a"},
               {"Scan|12", 12, "Scan"},
               {"|1", 1, ""},
               {"a|b|2", -1, "a"}};
  // No bar gives picture 0 and the whole text, and a non-number after the bar gives -1. An empty
  // caption before the bar is kept, and everything after the first bar must be one number.
  for (const Case& c : cases) box_->addItem(c.text);
  for (int i = 0; i < box_->count(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(box_->GetItemImageIndex(i), c.image) << c.text;
    EXPECT_EQ(box_->GetItemCaption(i).toStdString(), c.caption) << c.text;
  }
  box_->SetImageList(&list_);
  // "abc" is drawn with picture 0; "a|x" with none, and drawing does not fail.
  EXPECT_EQ(Draw(0).pixelColor(5, 10), QColor(Qt::red));
  const QImage none = Draw(1);
  EXPECT_EQ(none.pixelColor(5, 10), QColor(Qt::white));
  EXPECT_GE(LeftmostOf(none, Qt::black), 20);
  // Without an image list the caption starts at the left edge.
  TPictureComboBox bare;
  // With no list the picture offset stays 0, so only the glyph bearing separates the text from the
  // left edge.
  bare.BackgroundColour = Qt::white;
  bare.addItem("Wide|0");
  QImage image(120, 24, QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    bare.DrawPictureItem(painter, 0, QRect(0, 2, 120, 20));
  }
  const int left = LeftmostOf(image, bare.palette().color(QPalette::WindowText));
  EXPECT_GE(left, 0);
  EXPECT_LT(left, 4);
  // A null list keeps the old one.
  box_->SetImageList(nullptr);
  // SetImageList returns before touching anything when given null.
  EXPECT_EQ(box_->GetImageList(), &list_);
}

// Add returns the new picture's number, and the 32 × 32 picture is stretched to 16 × 16. Deleting
// picture 0 moves blue to 0, deletions out of range change nothing, and Picture past the end is
// null.
TEST(ImageListTest, CountAddDelete) {
  App();
  ImageList list;
  EXPECT_EQ(list.Add(Solid(Qt::red)), 0);
  QPixmap big(32, 32);
  big.fill(Qt::blue);
  EXPECT_EQ(list.Add(big), 1);
  EXPECT_EQ(list.Picture(1)->size(), QSize(16, 16));
  list.Delete(0);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Picture(0)->toImage().pixelColor(3, 3), QColor(Qt::blue));
  list.Delete(5);
  list.Delete(-1);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Picture(1), nullptr);
}

}  // namespace

namespace {

using mervo::TFileIndexIcon;

// An icon file of PNG images and one bitmap image (taken from an icon file the image writer
// makes), in the order given.
QByteArray IconFile(const std::vector<QColor>& pngs, QColor bitmap) {
  // Each PNG image is stored whole. The bitmap image is cut from a one-image icon file written by
  // the ICO writer, using the size at entry offset 8 and the data offset at entry offset 12, after
  // the 6-byte header.
  std::vector<QByteArray> images;
  for (const QColor& c : pngs) {
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(c);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    images.push_back(png);
  }
  {
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(bitmap);
    QByteArray ico;
    QBuffer buffer(&ico);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "ICO"));
    images.push_back(ico.mid(platform::LoadLe32(ico.constData() + 6 + 12),
                             platform::LoadLe32(ico.constData() + 6 + 8)));
  }
  // The header is two reserved zero bytes, type 1, then the count in its low byte. Each 16-byte
  // entry that follows holds width, height, one plane and 32 bits per pixel, then size and offset
  // as little-endian 32-bit values.
  QByteArray file("\0\0\1\0", 4);
  file.append(static_cast<char>(images.size()));
  file.append('\0');
  // Image data starts after the 6-byte header and 16 bytes per entry, 54 for three images. Each
  // next image starts at the previous offset plus its size.
  int offset = 6 + 16 * static_cast<int>(images.size());
  for (const QByteArray& image : images) {
    QByteArray entry(16, '\0');
    entry[0] = 16;
    entry[1] = 16;
    entry[4] = 1;
    entry[6] = 32;
    for (int i = 0; i < 4; ++i) {
      entry[8 + i] = static_cast<char>(image.size() >> (8 * i) & 0xff);
      entry[12 + i] = static_cast<char>(offset >> (8 * i) & 0xff);
    }
    file += entry;
    offset += image.size();
  }
  for (const QByteArray& image : images) file += image;
  return file;
}

// The centre pixel of a one-colour 16 × 16 image stands for its colour.
QColor Shown(const TFileIndexIcon& icon) {
  return icon.Icon().toImage().pixelColor(8, 8);
}

TEST(FileIndexIconTest, IconsOfAnIconFileAProgramAndAMissingFile) {
  App();
  const std::string pattern = NewScratchFolder("mervo-icon-");
  ASSERT_FALSE(pattern.empty());
  const std::string ico = pattern + "/three.ico";
  {
    QFile file(QString::fromStdString(ico));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(IconFile({Qt::red, Qt::green}, Qt::blue));
  }
  TFileIndexIcon icon;
  EXPECT_EQ(icon.NumberOfIcons(), -1);
  EXPECT_EQ(icon.IconIndex(), -1);
  // Setting the name counts the three images from the file's directory and loads image 0 at once.
  icon.SetFileName(ico);
  EXPECT_EQ(icon.NumberOfIcons(), 3);
  EXPECT_EQ(icon.IconIndex(), 0);
  EXPECT_EQ(Shown(icon), QColor(Qt::red));
  // 7 is clamped to the last index, 2, the bitmap image, which is read as an icon file of that one
  // image.
  icon.SetIconIndex(7);
  EXPECT_EQ(icon.IconIndex(), 2);
  EXPECT_EQ(Shown(icon), QColor(Qt::blue));  // the bitmap image
  icon.SetIconIndex(1);
  EXPECT_EQ(Shown(icon), QColor(Qt::green));
  icon.SetIconIndex(-5);
  EXPECT_EQ(icon.IconIndex(), 0);
  EXPECT_EQ(Shown(icon), QColor(Qt::red));

  // A program: one icon.
  const std::string program = pattern + "/program";
  {
    QFile file(QString::fromStdString(program));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A shell script with execute permission counts as a program with one icon, whatever its
    // content.
    file.write("#!/bin/sh\n");
  }
  ::chmod(program.c_str(), 0755);
  icon.SetFileName(program);
  EXPECT_EQ(icon.NumberOfIcons(), 1);
  EXPECT_FALSE(icon.Icon().isNull());
  // A file that is neither: none.
  ::chmod(program.c_str(), 0644);
  // SetFileName ignores a name equal to the kept one, so switching to the icon file and back makes
  // the program be examined again. Without the execute bit it is neither a program nor an icon
  // file.
  icon.SetFileName(ico);
  icon.SetFileName(program);
  EXPECT_EQ(icon.NumberOfIcons(), -1);
  EXPECT_TRUE(icon.Icon().isNull());

  // A missing file: -1, no icon, index changes ignored.
  icon.SetFileName(ico);
  // The missing file resets the count to -1 but not the index. SetIconIndex is ignored while the
  // count is -1, so the index still reads 2.
  icon.SetIconIndex(2);
  icon.SetFileName(pattern + "/missing.ico");
  EXPECT_EQ(icon.NumberOfIcons(), -1);
  EXPECT_TRUE(icon.Icon().isNull());
  icon.SetIconIndex(0);
  EXPECT_EQ(icon.IconIndex(), 2);
  EXPECT_TRUE(icon.Icon().isNull());
  std::filesystem::remove_all(pattern);
}

// A program named by a desktop entry shows that entry's icon: by path in Exec, or by a bare name
// in TryExec that the search path resolves; a program no entry names keeps the generic icon.
TEST(FileIndexIconTest, ProgramsTakeTheIconOfTheirDesktopEntry) {
  // XDG_DATA_HOME adds the scratch data folder's applications folder to the ones searched. PATH is
  // prefixed with the scratch bin so the bare name editor resolves there. Both are restored at the
  // end.
  App();
  const std::string pattern = NewScratchFolder("mervo-desktop-");
  ASSERT_FALSE(pattern.empty());
  const std::string bin = pattern + "/bin", apps = pattern + "/data/applications";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(apps);
  const auto write = [](const std::string& path, const QByteArray& bytes) {
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  };
  const auto picture = [&](const std::string& path, QColor colour) {
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(QString::fromStdString(path), "PNG"));
  };
  for (const char* name : {"viewer", "editor", "plain"}) {
    write(bin + "/" + name, "#!/bin/sh\n");
    ::chmod((bin + "/" + name).c_str(), 0755);
  }
  picture(pattern + "/yellow.png", Qt::yellow);
  picture(pattern + "/magenta.png", Qt::magenta);
  // The Exec command is a quoted full path followed by an argument; the first word is taken
  // without its quotes.
  write(apps + "/viewer.desktop", ("[Desktop Entry]\nType=Application\nName=Viewer\nExec=\"" + bin +
                                   "/viewer\" %F\nIcon=" + pattern + "/yellow.png\n")
                                      .c_str());
  // Editor is named only by bare name, through TryExec and Exec. Plain appears only under a
  // Desktop Action section, which is not read, so plain keeps the generic icon.
  write(apps + "/editor.desktop",
        ("[Desktop Entry]\nName=Editor\nTryExec=editor\nExec=editor --new\nIcon=" + pattern +
         "/magenta.png\n[Desktop Action plain]\nExec=" + bin + "/plain\n")
            .c_str());
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("XDG_DATA_HOME", (pattern + "/data").c_str(), 1);
  setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
  struct Case {
    const char* program;
    QColor colour;  // invalid: not one of the entries' icons
  };
  for (const Case& c : {Case{"viewer", QColor(Qt::yellow)}, Case{"editor", QColor(Qt::magenta)},
                        Case{"plain", QColor()}}) {
    TFileIndexIcon icon;
    icon.SetFileName(bin + "/" + c.program);
    EXPECT_EQ(icon.NumberOfIcons(), 1) << c.program;
    ASSERT_FALSE(icon.Icon().isNull()) << c.program;
    if (c.colour.isValid()) {
      EXPECT_EQ(Shown(icon), c.colour) << c.program;
    } else {
      // The generic icon's colour is not fixed here, only that it is neither entry's icon.
      EXPECT_NE(Shown(icon), QColor(Qt::yellow));
      EXPECT_NE(Shown(icon), QColor(Qt::magenta));
    }
  }
  setenv("PATH", oldPath.c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  std::filesystem::remove_all(pattern);
}

}  // namespace
