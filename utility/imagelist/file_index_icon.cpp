#include "file_index_icon.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QStandardPaths>
#include <QStyle>
#include <cstdint>

#include "platform/regular_file.h"
#include "platform/root.h"
#include "platform/byte_order.h"

namespace mervo {
namespace {

constexpr int kIconDirSize = 6;
constexpr int kIconEntrySize = 16;

// The number of images of an icon file; 0 when the bytes are no icon file.
int IconCount(const QByteArray& b) {
  if (b.size() < kIconDirSize || b[0] != 0 || b[1] != 0 || b[2] != 1 || b[3] != 0) return 0;
  const int count = platform::LoadLe16(b.constData() + 4);
  if (b.size() < kIconDirSize + count * kIconEntrySize) return 0;
  return count;
}

// Image `index` of an icon file: a PNG image as it is, a bitmap image through the image
// reader's icon format as an icon file of that one image.
QPixmap IconImage(const QByteArray& b, int index) {
  const int entry = kIconDirSize + index * kIconEntrySize;
  const std::uint32_t size = platform::LoadLe32(b.constData() + entry + 8);
  const std::uint32_t offset = platform::LoadLe32(b.constData() + entry + 12);
  if (offset > static_cast<std::uint32_t>(b.size()) ||
      size > static_cast<std::uint32_t>(b.size()) - offset) {
    return {};
  }
  const QByteArray data = b.mid(static_cast<int>(offset), static_cast<int>(size));
  QImage image;
  if (data.startsWith("\x89PNG")) {
    image = QImage::fromData(data, "PNG");
  } else {
    QByteArray single = b.left(kIconDirSize);
    single[4] = 1;
    single[5] = 0;
    QByteArray dirEntry = b.mid(entry, kIconEntrySize);
    const std::uint32_t at = kIconDirSize + kIconEntrySize;
    for (int i = 0; i < 4; ++i) dirEntry[12 + i] = static_cast<char>(at >> (8 * i) & 0xff);
    single += dirEntry;
    single += data;
    image = QImage::fromData(single, "ICO");
  }
  return QPixmap::fromImage(image);
}

// The first word of a desktop entry's Exec line, without its quotes.
QString FirstWord(const QString& line) {
  const QString text = line.trimmed();
  if (text.startsWith('"')) {
    const int end = text.indexOf('"', 1);
    return end < 0 ? QString() : text.mid(1, end - 1);
  }
  return text.section(' ', 0, 0);
}

// Whether a desktop entry's command names the program at host path `program`: by its path, or
// by a bare name the search path resolves to it.
bool NamesProgram(const QString& command, const QString& program) {
  if (command.isEmpty()) return false;
  if (command.contains('/')) return QFileInfo(command).canonicalFilePath() == program;
  return QFileInfo(QStandardPaths::findExecutable(command)).canonicalFilePath() == program;
}

// The icon of the first desktop entry (applications folders of the data directories) whose
// Exec or TryExec names the program; null when none does.
// Opens a regular file for reading into `file`; a FIFO or device node in its place is refused
// without waiting.
bool OpenRegular(QFile& file, const QString& host) {
  const int fd = platform::OpenRegularFile(host.toStdString(), O_RDONLY);
  if (fd < 0) return false;
  if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return true;
  ::close(fd);
  return false;
}

QIcon DesktopIcon(const std::string& host) {
  const QString program = QFileInfo(QString::fromStdString(host)).canonicalFilePath();
  if (program.isEmpty()) return {};
  for (const QString& folder :
       QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation)) {
    QDirIterator entries(folder, {"*.desktop"}, QDir::Files, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
      QFile file;
      if (!OpenRegular(file, entries.next()) || file.size() > 64 * 1024) continue;
      bool inEntry = false, named = false;
      QString iconName;
      while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine(4096)).trimmed();
        if (line.startsWith('[')) {
          inEntry = line == "[Desktop Entry]";
          continue;
        }
        if (!inEntry) continue;
        if (line.startsWith("Exec=") || line.startsWith("TryExec=")) {
          named = named || NamesProgram(FirstWord(line.section('=', 1)), program);
        } else if (line.startsWith("Icon=")) {
          iconName = line.section('=', 1).trimmed();
        }
      }
      if (!named || iconName.isEmpty()) continue;
      // An icon by its path, or by its name in the icon theme.
      QIcon icon = iconName.startsWith('/') ? QIcon(iconName) : QIcon::fromTheme(iconName);
      if (!icon.isNull() && !icon.availableSizes().isEmpty()) return icon;
      if (!icon.isNull() && !icon.pixmap(32, 32).isNull()) return icon;
    }
  }
  return {};
}

bool IsProgram(const std::string& host) {
  struct stat st {};
  return ::stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(host.c_str(), X_OK) == 0;
}

}  // namespace

void TFileIndexIcon::SetFileName(const std::string& name) {
  if (name == fileName_) return;
  fileName_ = name;
  LoadFromFileName();
}

void TFileIndexIcon::ResetIcon() {
  icon_ = QPixmap();
  numberOfIcons_ = -1;
}

void TFileIndexIcon::LoadFromFileName() {
  ResetIcon();
  const std::string host = platform::HostPath(fileName_);
  struct stat st {};
  if (fileName_.empty() || host.empty() || ::stat(host.c_str(), &st) != 0) return;
  QFile file;
  int count = 0;
  if (S_ISREG(st.st_mode) && OpenRegular(file, QString::fromStdString(host))) {
    count = IconCount(file.read(kIconDirSize + 65535 * kIconEntrySize));
  }
  if (count == 0 && IsProgram(host)) count = 1;
  if (count == 0) return;
  numberOfIcons_ = count;
  // The index is set again (0) even when it was 0 before: the new file's icon is loaded.
  iconIndex_ = 0;
  LoadIconAtIndex();
}

void TFileIndexIcon::SetIconIndex(int index) {
  if (index == iconIndex_ || numberOfIcons_ == -1) return;
  if (index < 0) index = 0;
  if (index >= numberOfIcons_) index = numberOfIcons_ - 1;
  iconIndex_ = index;
  icon_ = QPixmap();
  LoadIconAtIndex();
}

void TFileIndexIcon::LoadIconAtIndex() {
  const std::string host = platform::HostPath(fileName_);
  QFile file;
  if (!OpenRegular(file, QString::fromStdString(host))) return;
  // Only an icon file is read whole.
  QByteArray bytes = file.read(kIconDirSize);
  if (IconCount(bytes + QByteArray(65535 * kIconEntrySize, '\0')) > 0) bytes += file.readAll();
  if (IconCount(bytes) > 0) {
    icon_ = IconImage(bytes, iconIndex_);
    return;
  }
  // A program: the icon of its desktop entry, else the desktop's icon for programs, else the
  // style's file icon.
  QIcon icon = DesktopIcon(host);
  if (icon.isNull()) icon = QIcon::fromTheme("application-x-executable");
  if (icon.isNull() && qApp) icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
  icon_ = icon.pixmap(32, 32);
}

}  // namespace mervo
