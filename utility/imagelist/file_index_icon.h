// The icon with a given number of a program or icon file.
//
// An .ico file gives its images, by number. A program (an existing regular file the user may
// execute) has one icon here: the Icon of a desktop entry whose Exec or TryExec names it (by
// path, or by a name the search path resolves to it), else the desktop's generic program icon. Any
// other file has none, and a missing file neither: NumberOfIcons stays -1 and no picture is shown.
#pragma once

#include <QPixmap>
#include <string>

namespace mervo {

class TFileIndexIcon {
 public:
  const std::string& FileName() const { return fileName_; }
  int IconIndex() const { return iconIndex_; }
  int NumberOfIcons() const { return numberOfIcons_; }
  // The icon shown; null while there is none.
  const QPixmap& Icon() const { return icon_; }

  // Loads the file when the name differs from the one kept (exact comparison).
  void SetFileName(const std::string& name);
  // Clamped into 0..NumberOfIcons - 1; ignored while no icon count is known.
  void SetIconIndex(int index);

 private:
  void LoadFromFileName();
  void ResetIcon();
  void LoadIconAtIndex();

  std::string fileName_;
  int iconIndex_ = -1;
  int numberOfIcons_ = -1;
  QPixmap icon_;
};

}  // namespace mervo
