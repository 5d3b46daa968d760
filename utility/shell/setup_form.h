// TSetupForm: the modal "Preferences" dialog. It edits one entry of the application list (its
// program, names and the scan and file settings of its target section) or, opened from the
// copy configuration, the scan settings of one copy layout and style. TMainForm::FSetupMode
// says which: 0 a new entry, 1 entry TEditApForm::FEditIndex, 2 the copy settings.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <string>

#include "elided_path_edit.h"

namespace mervo {

class TSetupForm : public QDialog {
 public:
  TSetupForm();

  void FormCreate();
  void FormShow();
  void FuncImgTypeComboBoxChange();
  void FuncFileFormatComboBoxChange();
  void FuncResComboBoxChange();
  void PathEditChange();
  void FuncBrightTrackBarChange();
  void FuncContrastTrackBarChange();
  void SingleCheckBxClick();
  void BrowseBtnClick();
  void BrowBtnClick();
  // Whether Apply stored the entry (false: refused, with its box; nothing was written).
  bool ApplyButtonClick();
  // Apply, then closes the dialog; a refused Apply leaves it open with what was typed.
  void OKButtonClick();
  void CancelButtonClick();
  void DefaultButtonClick();

  // The file formats an entry offers by image type and Format (index = File Format), and the
  // format code (File) of list index `i`.
  static QStringList FileFormats(int imageType, int format);
  static int FormatCode(int imageType, int format, int index);
  // The entry the dialog works on: the edited one, or the number a new one will take.
  int Entry() const { return entry_; }

  QLabel *PathLbl, *NameLbl, *DeviceLbl;
  QLineEdit *PathEdit, *NameEdit, *DeviceEdit;
  QPushButton* BrowseBtn;
  QTabWidget* SetupPageControl;
  QWidget* ScanFuncTabSheet;
  QGroupBox* GroupBox3;
  QLabel *ImgTypeLbl, *Size2Lbl, *Res2Lbl, *Brightness2Lbl, *Label18, *Contrast2Lbl, *Label19,
      *FomatLbl, *FilePathLbl;
  QComboBox *FuncImgTypeComboBox, *FuncSizeComboBox, *FuncResComboBox, *FuncFileFormatComboBox;
  QSlider *FuncBrightTrackBar, *FuncContrastTrackBar;
  ElidedPathEdit* PathEdt;  // the folder, elided in its middle when long
  QPushButton* BrowsefoBtn;
  QCheckBox* SingleCheckBx;
  QPushButton *OKButton, *CancelButton, *ApplyButton, *DefaultButton;

  int FFormat = 1;
  int FLowResolution = 0;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  int Mode() const;
  void ColumnLayout();
  void CopyLayout();
  // Whether the entry keeps its stored program ("Default" shown, or the document application).
  bool KeepsProgram() const;
  int entry_ = 0;
  std::string editedCaption_;  // the caption of the entry being changed, as it was shown
  bool builtIn_ = false;
  bool documentApp_ = false;
  int shots_ = 0;
};

}  // namespace mervo
