/*
 * A preferences dialog for one scan target, run in the mode found in the main form's FSetupMode: 0
 * adds a new application entry to the program ini, 1 edits the numbered entry chosen in the
 * editor, and 2 edits the copy settings of one copy section. The constructor builds and wires the
 * widgets, and each non-spontaneous show runs FormShow, which lays out the form and fills it from
 * the ini for the current mode. The image-type, file-format and resolution lists cascade: a new
 * image type rebuilds the formats, and a new format rebuilds the resolutions, each keeping the old
 * index where it still fits. Apply checks the typed texts, writes through the app-list functions
 * or straight to the ini, and then updates the main form's and editor's lists.
 */
#include "setup_form.h"

#include <unistd.h>

#include <QGridLayout>
#include <QVBoxLayout>
#include <QShowEvent>
#include <sys/stat.h>

#include "app_list.h"
#include "edit_ap_form.h"
#include "file_index_icon.h"
#include "layout_steps.h"
#include "logo_form.h"
#include "settings_form.h"
#include "shots.h"
#include "message_presenter.h"
#include "modal_show.h"
#include "platform/root.h"
#include "settings_refusal.h"
#include "ui_texts.h"
#include "win/base.h"
#include "win/profile.h"
#include "ansi_text.h"
#include "shown_path.h"
#include "text_ids.h"

namespace mervo {

namespace {

// The form heights of the layout rules count the window frame and caption; Qt sizes the client
// area, which is this much smaller.
constexpr int kFrameHeight = 30;
constexpr int kTop = 6;  // margin above the first row

// The id's UI string is read as UTF-8 text.
QString Text(int id) {
  return QString::fromUtf8(LoadUiString(id).c_str());
}

// The ini path is looked up on each call, so every write goes wherever ProgramIniPath points at
// that moment.
void IniWrite(const std::string& section, const char* key, const std::string& value) {
  WritePrivateProfileStringA(section.c_str(), key, value.c_str(), ProgramIniPath().c_str());
}

// Null without a logo form; Mode() then reads as 0 and Apply skips the main form's updates.
TMainForm* Main() {
  return LogoForm() ? LogoForm()->MainForm : nullptr;
}

// The dynamic_cast yields null unless the logo form's edit form really is a TEditApForm, and every
// use checks for that.
TEditApForm* Editor() {
  return LogoForm() ? dynamic_cast<TEditApForm*>(LogoForm()->EditApForm) : nullptr;
}

// The copy mode is 0 without a logo form; it picks the copy section's first digit and whether the
// business-card size is offered.
int CopyMode() {
  return LogoForm() ? LogoForm()->FCopyMode : 0;
}

// This is the scan folder used when an entry stores no FilePath: the application title directly
// under c:\.
std::string DefaultFolder() {
  return "c:\\" + LoadUiStringA(text::kApplicationTitle);
}

// Selects `index`, or nothing when it lies outside the list; no change handler runs.
void Select(QComboBox* list, int index) {
  // An out-of-range index, such as 5 on a three-item list, clears the selection rather than
  // clamping it.
  list->setCurrentIndex(index >= 0 && index < list->count() ? index : -1);
}

// A program the user may run: an existing regular file with execute permission.
bool IsProgram(const std::string& path) {
  // An empty host path means the platform gave no mapping for the path; the && stops there, before
  // stat is ever called.
  const std::string host = platform::HostPathA(path);
  struct stat info {};
  // S_ISREG rules out directories, which can carry the execute bit too.
  return !host.empty() && ::stat(host.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(host.c_str(), X_OK) == 0;
}

// The warning box is owned by the main form, not by this dialog.
void Warn(int id) {
  ShowDeviceMessage(Main(), DeviceCode{0}, TextId{id}, false, MessageKind::Warning);
}

// The refusal of a name the ini cannot keep, naming it.
void WarnNotKept(const QString& name) {
  ShowDeviceMessage(Main(), DeviceCode{0}, TextId{text::kNameNotKept}, false, MessageKind::Warning,
                    ShownName(name));
}

// This is the file's first icon, the picture the main form's image list holds for each entry.
QPixmap FirstIcon(const std::string& path) {
  TFileIndexIcon icon;
  icon.SetFileName(path);
  icon.SetIconIndex(0);
  return icon.Icon();
}

// The resolution combo lists a prefix of this table, and the chosen index is what the ini stores
// as Resolution; the three-item list runs from 100 dpi to 200 dpi.
const char* const kResolutions[] = {"100 dpi", "150 dpi", "200 dpi", "250 dpi", "300 dpi",
                                    "350 dpi", "400 dpi", "450 dpi", "500 dpi", "600 dpi"};

}  // namespace

// Only the Scan tab uses a layout manager; the rows above it and the buttons get fixed geometry
// from ColumnLayout or CopyLayout.
TSetupForm::TSetupForm() {
  setWindowTitle("Preferences");
  resize(438, 552);
  const auto label = [](QWidget* parent) {
    auto* l = new QLabel(parent);
    return l;
  };
  PathLbl = label(this);
  PathEdit = new QLineEdit(this);
  PathEdit->setEnabled(false);
  BrowseBtn = new QPushButton(this);
  NameLbl = label(this);
  NameEdit = new QLineEdit(this);
  DeviceLbl = label(this);
  DeviceEdit = new QLineEdit(this);
  SetupPageControl = new QTabWidget(this);
  ScanFuncTabSheet = new QWidget;
  SetupPageControl->addTab(ScanFuncTabSheet, "Scan");
  auto* page = new QVBoxLayout(ScanFuncTabSheet);
  GroupBox3 = new QGroupBox(ScanFuncTabSheet);
  page->addWidget(GroupBox3);
  auto* grid = new QGridLayout(GroupBox3);
  grid->setVerticalSpacing(10);
  ImgTypeLbl = label(GroupBox3);
  FuncImgTypeComboBox = new QComboBox(GroupBox3);
  Size2Lbl = label(GroupBox3);
  FuncSizeComboBox = new QComboBox(GroupBox3);
  Res2Lbl = label(GroupBox3);
  FuncResComboBox = new QComboBox(GroupBox3);
  // Each slider runs from -10 to 10 in steps of 1 and starts at 0, which matches the "0" text of
  // its value label.
  const auto trackBar = [this] {
    auto* bar = new QSlider(Qt::Horizontal, GroupBox3);
    bar->setRange(-10, 10);
    bar->setSingleStep(1);
    bar->setPageStep(1);
    bar->setTickInterval(1);
    bar->setTickPosition(QSlider::TicksBelow);
    bar->setValue(0);
    return bar;
  };
  Brightness2Lbl = label(GroupBox3);
  FuncBrightTrackBar = trackBar();
  Label18 = new QLabel("0", GroupBox3);
  Contrast2Lbl = label(GroupBox3);
  FuncContrastTrackBar = trackBar();
  // Contrast stays off until an image type other than index 0 (Text) is chosen.
  FuncContrastTrackBar->setEnabled(false);
  Label19 = new QLabel("0", GroupBox3);
  FomatLbl = label(GroupBox3);
  FuncFileFormatComboBox = new QComboBox(GroupBox3);
  FilePathLbl = label(GroupBox3);
  PathEdt = new ElidedPathEdit(GroupBox3);
  PathEdt->setFrame(false);
  BrowsefoBtn = new QPushButton(GroupBox3);
  SingleCheckBx = new QCheckBox(GroupBox3);
  // The single-page box is hidden only until FuncFileFormatComboBoxChange decides its visibility
  // from the format and entry.
  SingleCheckBx->hide();
  for (QLabel* l : {Label18, Label19}) l->setMinimumWidth(24);
  int row = 0;
  // Each label goes in column 0 and its combo spans columns 1 and 2.
  for (const auto& [l, w] : {std::pair<QWidget*, QWidget*>{ImgTypeLbl, FuncImgTypeComboBox},
                             {Size2Lbl, FuncSizeComboBox},
                             {Res2Lbl, FuncResComboBox}}) {
    grid->addWidget(l, row, 0);
    grid->addWidget(w, row++, 1, 1, 2);
  }
  grid->addWidget(Brightness2Lbl, row, 0);
  grid->addWidget(FuncBrightTrackBar, row, 1);
  grid->addWidget(Label18, row++, 2);
  grid->addWidget(Contrast2Lbl, row, 0);
  grid->addWidget(FuncContrastTrackBar, row, 1);
  grid->addWidget(Label19, row++, 2);
  grid->addWidget(FomatLbl, row, 0);
  grid->addWidget(FuncFileFormatComboBox, row++, 1, 1, 2);
  grid->addWidget(FilePathLbl, row, 0);
  grid->addWidget(PathEdt, row, 1);
  grid->addWidget(BrowsefoBtn, row++, 2);
  grid->addWidget(SingleCheckBx, row++, 1, 1, 2);
  // The stretch row below the last control keeps the rows packed at the top of the group box.
  grid->setRowStretch(row, 1);
  grid->setColumnStretch(1, 1);
  OKButton = new QPushButton(this);
  CancelButton = new QPushButton(this);
  ApplyButton = new QPushButton(this);
  DefaultButton = new QPushButton(this);
  OKButton->setDefault(true);

  // QComboBox::activated fires only on a user's choice, so Select and setCurrentIndex in FormShow
  // do not cascade; FormShow calls the change handlers itself where the lists must be rebuilt.
  connect(FuncImgTypeComboBox, &QComboBox::activated, this,
          [this] { FuncImgTypeComboBoxChange(); });
  connect(FuncFileFormatComboBox, &QComboBox::activated, this,
          [this] { FuncFileFormatComboBoxChange(); });
  connect(FuncResComboBox, &QComboBox::activated, this, [this] { FuncResComboBoxChange(); });
  // Picking a scan size needs no rebuilding; it only enables Apply.
  connect(FuncSizeComboBox, &QComboBox::activated, this, [this] { PathEditChange(); });
  for (QLineEdit* e : {PathEdit, NameEdit, DeviceEdit, static_cast<QLineEdit*>(PathEdt)})
    connect(e, &QLineEdit::textChanged, this, [this] { PathEditChange(); });
  // valueChanged fires for setValue too, which keeps Label18 and Label19 in step when FormShow or
  // Default moves the sliders.
  connect(FuncBrightTrackBar, &QSlider::valueChanged, this, [this] { FuncBrightTrackBarChange(); });
  connect(FuncContrastTrackBar, &QSlider::valueChanged, this,
          [this] { FuncContrastTrackBarChange(); });
  connect(SingleCheckBx, &QCheckBox::toggled, this, [this] { SingleCheckBxClick(); });
  connect(BrowseBtn, &QPushButton::clicked, this, [this] { BrowseBtnClick(); });
  connect(BrowsefoBtn, &QPushButton::clicked, this, [this] { BrowBtnClick(); });
  connect(ApplyButton, &QPushButton::clicked, this, [this] { ApplyButtonClick(); });
  connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
  connect(CancelButton, &QPushButton::clicked, this, [this] { CancelButtonClick(); });
  connect(DefaultButton, &QPushButton::clicked, this, [this] { DefaultButtonClick(); });
  // FormCreate fills the texts before the first layout; both run again on each show through
  // FormShow.
  FormCreate();
  ColumnLayout();
}

// Every widget in the table is a label, a button or the group box, and each takes the setter that
// fits its type. The image types are listed in the order Text, Grey, Photo: index 0 turns contrast
// off and drops JPEG from the formats.
void TSetupForm::FormCreate() {
  const std::pair<QWidget*, int> texts[] = {{PathLbl, text::kProgramPath},
                                            {BrowseBtn, text::kBrowse},
                                            {NameLbl, text::kProgramName},
                                            {DeviceLbl, text::kNameDeviceDisplay},
                                            {GroupBox3, text::kScanSetting},
                                            {ImgTypeLbl, text::kImageType},
                                            {Size2Lbl, text::kScanSize},
                                            {Res2Lbl, text::kResolution},
                                            {Brightness2Lbl, text::kBrightness},
                                            {Contrast2Lbl, text::kContrast},
                                            {FomatLbl, text::kFileFormat},
                                            {FilePathLbl, text::kFilePath},
                                            {BrowsefoBtn, text::kBrowse},
                                            {SingleCheckBx, text::kSinglePage},
                                            {OKButton, text::kOk},
                                            {CancelButton, text::kCancel},
                                            {ApplyButton, text::kApply},
                                            {DefaultButton, text::kDefault}};
  for (const auto& [w, id] : texts) {
    if (auto* l = qobject_cast<QLabel*>(w)) l->setText(Text(id));
    if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(Text(id));
    if (auto* g = qobject_cast<QGroupBox*>(w)) g->setTitle(Text(id));
  }
  SetupPageControl->setTabText(0, Text(text::kScan));
  setWindowTitle(Text(text::kPreferences));
  FuncImgTypeComboBox->clear();
  FuncImgTypeComboBox->addItems({Text(text::kText), Text(text::kGrey), Text(text::kPhoto)});
}

void TSetupForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A spontaneous show, such as one from the window system after the window was minimized, must
  // not reload the fields and lose unsaved edits.
  if (event->spontaneous()) return;
  FormShow();
  static const char* const kShots[] = {"TSetupForm-new", "TSetupForm-edit", "TSetupForm-copy"};
  const int mode = Mode();
  // shots_ keeps one bit per mode, so each mode's screenshot is written at most once per dialog;
  // mode 1, for example, sets bit 2.
  if (mode >= 0 && mode <= 2 && !(shots_ & (1 << mode))) {
    shots_ |= 1 << mode;
    WriteShot(this, kShots[mode]);
  }
}

// The three values are 0 for a new entry, 1 to edit an entry and 2 for copy settings; without a
// main form the mode is 0.
int TSetupForm::Mode() const {
  return Main() ? Main()->FSetupMode : 0;
}

// Six rows are stacked at x=8, each offset by its second number. Traced with kTop 6, the tops are
// 6, 25, 49, 68, 92 and 111, and the row heights sum to 120. The page then sits at 135 and the
// buttons at 467, the first button at x 76, each 90 further on.
void TSetupForm::ColumnLayout() {
  const int x = 8;
  const int width = 422;
  int top = kTop;
  const std::pair<QWidget*, int> column[] = {{PathLbl, 0},  {PathEdit, 1},  {NameLbl, 3},
                                             {NameEdit, 4}, {DeviceLbl, 6}, {DeviceEdit, 7}};
  const int heights[] = {18, 22, 18, 22, 18, 22};
  int sum = 0;
  for (int i = 0; i < 6; ++i) {
    QWidget* w = column[i].first;
    // PathEdit is shortened by 90 pixels to leave room for the 84-wide browse button and a 6-pixel
    // gap.
    w->setGeometry(x, top + sum + column[i].second, w == PathEdit ? width - 90 : width, heights[i]);
    sum += heights[i];
  }
  // The browse button is placed one pixel above the edit, so its 24-pixel height centres on the
  // 22-pixel edit.
  BrowseBtn->setGeometry(x + width - 84, PathEdit->y() - 1, 84, 24);
  const int pageHeight = 330;
  SetupPageControl->setGeometry(x, top + sum + 9, width, pageHeight);
  const int buttonsTop = SetupPageControl->y() + pageHeight + 2;
  int bx = x + width - 4 * 84 - 3 * 6;
  for (QPushButton* b : {OKButton, CancelButton, ApplyButton, DefaultButton}) {
    b->setGeometry(bx, buttonsTop, 84, 25);
    bx += 90;
  }
  // With 25-high buttons this gives 120 + 330 + 25 + 61 - 30 + 6 = 512 pixels of client height.
  setFixedSize(438, sum + pageHeight + OKButton->height() + 61 - kFrameHeight + top);
}

// Copy mode drops the three upper rows and moves the page to the top; raise draws the page over
// the area those rows take in the column layout.
void TSetupForm::CopyLayout() {
  const int pageHeight = 330;
  SetupPageControl->setGeometry(8, 1, 422, pageHeight);
  SetupPageControl->raise();
  int bx = 8 + 422 - 4 * 84 - 3 * 6;
  for (QPushButton* b : {OKButton, CancelButton, ApplyButton, DefaultButton}) {
    b->move(bx, pageHeight + 6);
    bx += 90;
  }
  // OKButton already has height 25 from the constructor's ColumnLayout, so the height is 330 + 50
  // + 35 - 30 - 12 = 373.
  setFixedSize(438, pageHeight + 2 * OKButton->height() + 35 - kFrameHeight - 12);
}

// Format 0 offers only PDF. Any other format offers BMP and TIFF, adds JPEG unless the image type
// is 0, and for format 1 puts PDF first: Photo gives PDF, BMP, TIFF, JPEG, while Text gives PDF,
// BMP, TIFF.
QStringList TSetupForm::FileFormats(int imageType, int format) {
  if (format == 0) return {"PDF"};
  QStringList pictures = {"BMP", "TIFF"};
  if (imageType != 0) pictures << "JPEG";
  if (format == 1) pictures.prepend("PDF");
  return pictures;
}

// The combo index is turned into the stored format code. Format-1 lists start with PDF, so the
// index is the code; the other lists lack PDF, so BMP at index 0 becomes code 1. A -1 selection
// passes through as -1.
int TSetupForm::FormatCode(int /*imageType*/, int format, int index) {
  if (format == 0) return 0;
  if (format == 1) return index;
  return index < 0 ? index : index + 1;
}

// The show happens in three steps: form styling and scaling, the mode's layout and field values,
// and then the contrast and format enabling that depends on the final image type.
void TSetupForm::FormShow() {
  DrawFormSeparator(this);
  ApplyStandardFont(this);
  ScaleFormToScreen(this);
  const int mode = Mode();
  const std::string ini = ProgramIniPath();
  FuncSizeComboBox->clear();
  FuncSizeComboBox->addItems(
      {Text(text::kA4), Text(text::kLetter), Text(text::kB5), Text(text::kA5)});
  // The business-card size is offered only in copy modes 0 and 1.
  if (CopyMode() == 0 || CopyMode() == 1) FuncSizeComboBox->addItem(Text(text::kBusinessCard));
  // The entry: a new one takes the next number, worked out once here.
  entry_ = mode == 0 ? ReadApNumber(ini) : (Editor() ? Editor()->FEditIndex : 0);
  // The entry's number is also the name of its ini section.
  const std::string n = std::to_string(entry_);
  if (CopyMode() != 0 || mode == 2) {
    FLowResolution = 0;
  } else if (mode == 0) {
    FLowResolution = 0;  // a new entry is no office-document entry (Office -1)
  } else {
    // A nonzero FLowResolution limits non-PDF formats to the three lowest resolutions; it applies
    // to entry 1 and to any entry whose Office value is at least 0, which includes an entry with
    // no Office key at all.
    FLowResolution = entry_ == 1 || ProgramIniInt(n, "Office", 0) >= 0 ? 1 : 0;
  }
  builtIn_ = false;
  documentApp_ = false;
  // The program, name and LCD-name rows lie under the page in copy mode; hidden there, no part
  // of them shows beside the page's tab.
  for (QWidget* w : {static_cast<QWidget*>(PathLbl), static_cast<QWidget*>(PathEdit),
                     static_cast<QWidget*>(BrowseBtn), static_cast<QWidget*>(NameLbl),
                     static_cast<QWidget*>(NameEdit), static_cast<QWidget*>(DeviceLbl),
                     static_cast<QWidget*>(DeviceEdit)})
    w->setVisible(mode != 2);
  // A new entry gets defaults with FFormat 1, so the Text list is PDF, BMP, TIFF and index 2
  // selects TIFF. The image-type handler must run before the format is selected, and the format
  // handler before the resolution, because each handler clears the next list.
  if (mode == 0) {
    ColumnLayout();
    FuncImgTypeComboBox->setEnabled(true);
    FuncFileFormatComboBox->setVisible(true);
    FuncFileFormatComboBox->setEnabled(true);
    for (QWidget* w : {static_cast<QWidget*>(PathEdt), static_cast<QWidget*>(BrowsefoBtn),
                       static_cast<QWidget*>(FomatLbl), static_cast<QWidget*>(FilePathLbl)})
      w->setVisible(true);
    for (QWidget* w : {static_cast<QWidget*>(BrowseBtn), static_cast<QWidget*>(DeviceEdit),
                       static_cast<QWidget*>(BrowsefoBtn), static_cast<QWidget*>(PathEdit)})
      w->setEnabled(true);
    PathEdit->clear();
    NameEdit->clear();
    DeviceEdit->clear();
    FFormat = 1;
    FuncImgTypeComboBox->setCurrentIndex(0);
    FuncImgTypeComboBoxChange();
    Select(FuncFileFormatComboBox, 2);
    FuncFileFormatComboBoxChange();
    Select(FuncResComboBox, 2);
    Select(FuncSizeComboBox, 0);
    FuncBrightTrackBar->setValue(0);
    FuncContrastTrackBar->setValue(0);
    PathEdt->setText(ShownPath(DefaultFolder()));
    SingleCheckBx->setChecked(false);
  } else if (mode == 1) {
    ColumnLayout();
    FuncImgTypeComboBox->setEnabled(true);
    for (QWidget* w : {static_cast<QWidget*>(FuncFileFormatComboBox),
                       static_cast<QWidget*>(PathEdt), static_cast<QWidget*>(BrowsefoBtn),
                       static_cast<QWidget*>(FomatLbl), static_cast<QWidget*>(FilePathLbl)})
      w->setVisible(true);
    const std::string d = ProgramIniString(n, "DName", "");
    // Apply changes this entry only while its row still holds it.
    editedCaption_ = CaptionOf(ProgramIniString(n, "FName", ""));
    DeviceEdit->setText(FromAnsi(d));
    NameEdit->setText(FromAnsi(ProgramIniString(n, "Name", "")));
    PathEdit->setText(ShownPath(ProgramIniString(n, "Path", "")));
    FFormat = ProgramIniInt(n, "Format", -1);
    // This is the count of built-in entries: 2 when Scrv/Find is nonzero, otherwise 3. Entries
    // below it, or with an empty Path, are treated as built-in.
    const int limit = ProgramIniInt("Scrv", "Find", 1) != 0 ? 2 : 3;
    // Only with three built-ins is entry 3 the document application.
    documentApp_ = limit == 3 && entry_ == 3;
    if (documentApp_) {
      // The document application keeps its program, folder and LCD name.
      for (QWidget* w : {static_cast<QWidget*>(PathEdit), static_cast<QWidget*>(BrowseBtn),
                         static_cast<QWidget*>(BrowsefoBtn), static_cast<QWidget*>(DeviceEdit)})
        w->setEnabled(false);
    } else if (PathEdit->text().isEmpty() || entry_ < limit) {
      builtIn_ = true;
      PathEdit->setEnabled(false);
      BrowseBtn->setEnabled(false);
      // The "Default" text is never stored: KeepsProgram is true for built-ins, so Apply keeps the
      // entry's stored Path.
      PathEdit->setText("Default");
      BrowsefoBtn->setEnabled(true);
      DeviceEdit->setEnabled(true);
    } else {
      for (QWidget* w : {static_cast<QWidget*>(PathEdit), static_cast<QWidget*>(BrowseBtn),
                         static_cast<QWidget*>(BrowsefoBtn), static_cast<QWidget*>(DeviceEdit)})
        w->setEnabled(true);
    }
    const bool acrobat = ProgramIniString(n, "ApName", "") == "Acrobat";
    // The scan settings live in the section named by the entry's DName, not by its number. An
    // Acrobat entry with no stored ImageType defaults to index 2, Photo.
    Select(FuncImgTypeComboBox, ProgramIniInt(d, "ImageType", acrobat ? 2 : 0));
    FuncImgTypeComboBoxChange();
    Select(FuncFileFormatComboBox, ProgramIniInt(d, "File Format", 2));
    FuncFileFormatComboBoxChange();
    Select(FuncResComboBox, ProgramIniInt(d, "Resolution", 2));
    Select(FuncSizeComboBox, ProgramIniInt(d, "ScanSize", 0));
    FuncBrightTrackBar->setValue(ProgramIniInt(d, "Brightness", 0));
    FuncContrastTrackBar->setValue(ProgramIniInt(d, "Contrast", 0));
    // Entry 2 is pinned to the first format, and FuncImgTypeComboBoxChange forces index 0 for it
    // as well.
    if (entry_ == 2) {
      Select(FuncFileFormatComboBox, 0);
      FuncFileFormatComboBox->setEnabled(false);
    } else {
      FuncFileFormatComboBox->setEnabled(true);
    }
    PathEdt->setText(ShownPath(ProgramIniString(d, "FilePath", DefaultFolder())));
    SingleCheckBx->setChecked(ProgramIniInt(d, "Single", 0) != 0);
  } else {
    CopyLayout();
    FuncFileFormatComboBox->setVisible(false);
    // Index 1 is selected only so the format handler rebuilds the resolution list, and in copy
    // mode that list always holds all ten resolutions.
    Select(FuncFileFormatComboBox, 1);
    FuncFileFormatComboBoxChange();
    for (QWidget* w : {static_cast<QWidget*>(PathEdt), static_cast<QWidget*>(BrowsefoBtn),
                       static_cast<QWidget*>(FomatLbl), static_cast<QWidget*>(FilePathLbl),
                       static_cast<QWidget*>(SingleCheckBx)})
      w->setVisible(false);
    // The section name joins copy mode and style, so copy mode 0 with style 1 reads "copy01". For
    // a style outside 0 to 2 the scan fields keep whatever they held before.
    const int style = Main() ? Main()->CopyCombox->currentIndex() : 0;
    if (style >= 0 && style <= 2) {
      const std::string section = "copy" + std::to_string(CopyMode()) + std::to_string(style);
      // Copy forces Grey through setCurrentIndex, which skips FuncImgTypeComboBoxChange; the
      // format list is hidden in this mode in any case.
      FuncImgTypeComboBox->setCurrentIndex(1);
      FuncImgTypeComboBox->setEnabled(false);
      Select(FuncResComboBox, ProgramIniInt(section, "Resolution", 2));
      Select(FuncSizeComboBox, ProgramIniInt(section, "ScanSize", 0));
      FuncBrightTrackBar->setValue(ProgramIniInt(section, "Brightness", 0));
      FuncContrastTrackBar->setValue(ProgramIniInt(section, "Contrast", 0));
    }
  }
  // This is worked out after all the branches because copy mode sets the image type without
  // running its handler.
  const bool contrast = FuncImgTypeComboBox->currentIndex() != 0;
  FuncContrastTrackBar->setEnabled(contrast);
  // For an edited entry above 2, a list with a single format leaves nothing to choose, so the
  // combo is turned off.
  if (mode == 1 && entry_ > 2)
    FuncFileFormatComboBox->setEnabled(FuncFileFormatComboBox->count() > 1);
}

void TSetupForm::FuncImgTypeComboBoxChange() {
  // The index is read before clear(), which resets it to -1.
  const int remembered = FuncFileFormatComboBox->currentIndex();
  const int imageType = FuncImgTypeComboBox->currentIndex();
  FuncContrastTrackBar->setEnabled(imageType != 0);
  ApplyButton->setEnabled(true);
  FuncFileFormatComboBox->clear();
  FuncFileFormatComboBox->addItems(FileFormats(imageType, FFormat));
  if (imageType == 0) FuncContrastTrackBar->setValue(0);
  int index = remembered;
  if (Mode() == 1 && entry_ == 2) {
    index = 0;
  } else if (remembered == 3 && imageType == 0) {
    index = 1;  // JPEG is gone: BMP
  } else if (FuncFileFormatComboBox->count() == 2) {
    // In the two-item BMP, TIFF list, indexes 0 and 1 stay and higher ones move down one: a
    // remembered 2 becomes 1.
    index = remembered == 0 || remembered == 1 ? remembered : remembered - 1;
  } else if (remembered == -1) {
    index = 0;
  }
  Select(FuncFileFormatComboBox, index);
}

// The resolution list is rebuilt with the old index kept. When it shrinks to three items, a
// remembered 5 no longer fits and Select clears the choice. The single-page box shows for PDF and
// in copy mode, hides for other formats when FLowResolution is 0, and otherwise hides only for
// entry 1.
void TSetupForm::FuncFileFormatComboBoxChange() {
  const int remembered = FuncResComboBox->currentIndex();
  ApplyButton->setEnabled(true);
  FuncResComboBox->clear();
  const bool full =
      FuncFileFormatComboBox->currentText() == "PDF" || Mode() == 2 || FLowResolution == 0;
  if (FuncFileFormatComboBox->currentText() == "PDF" || Mode() == 2) {
    SingleCheckBx->setVisible(true);
  } else if (FLowResolution == 0) {
    SingleCheckBx->setVisible(false);
  } else {
    SingleCheckBx->setVisible(entry_ != 1);
  }
  for (int i = 0; i < (full ? 10 : 3); ++i) FuncResComboBox->addItem(kResolutions[i]);
  Select(FuncResComboBox, remembered);
}

void TSetupForm::FuncResComboBoxChange() {
  // Indexes above 4 are 350 dpi and higher.
  if (FuncResComboBox->currentIndex() > 4) Warn(text::kResolutionHigherThanNeeded);
  // Focus moves back from the combo to the dialog once any warning has closed.
  setFocus();
}

void TSetupForm::PathEditChange() {
  ApplyButton->setEnabled(true);
}

void TSetupForm::FuncBrightTrackBarChange() {
  ApplyButton->setEnabled(true);
  Label18->setText(QString::number(FuncBrightTrackBar->value()));
}

void TSetupForm::FuncContrastTrackBarChange() {
  ApplyButton->setEnabled(true);
  Label19->setText(QString::number(FuncContrastTrackBar->value()));
}

void TSetupForm::SingleCheckBxClick() {
  ApplyButton->setEnabled(true);
}

// A program or folder the ini cannot keep is refused here, where it was picked. Each dialog
// opens where the field's program or folder is.
void TSetupForm::BrowseBtnClick() {
  if (auto chosen =
          RunFileDialog(this, {FileDialogKind::OpenProgram, LoadUiString(text::kApplicationPath),
                               DialogStartFolder(PathEdit->text().toStdString(), true)})) {
    const QString path = QString::fromStdString(*chosen);
    // A refused path leaves the field as it was and names the path in the warning.
    if (KeptPath(path))
      PathEdit->setText(path);
    else
      WarnNotKept(path);
  }
}

void TSetupForm::BrowBtnClick() {
  if (auto chosen =
          RunFileDialog(this, {FileDialogKind::ChooseFolder, LoadUiString(text::kChooseFolder),
                               DialogStartFolder(PathEdt->text().toStdString(), false)})) {
    const QString folder = QString::fromStdString(*chosen);
    if (KeptPath(folder))
      PathEdt->setText(folder);
    else
      WarnNotKept(folder);
  }
}

// Copy mode resets only the size, resolution and sliders, and its image type stays Grey. Otherwise
// the image type is reset first, through its handler, so the format list exists before the later
// selections.
void TSetupForm::DefaultButtonClick() {
  if (Mode() == 2) {
    Select(FuncSizeComboBox, 0);
    Select(FuncResComboBox, 2);
    FuncBrightTrackBar->setValue(0);
    FuncContrastTrackBar->setValue(0);
    ApplyButton->setEnabled(true);
    return;
  }
  const bool acrobat =
      Mode() == 1 && ProgramIniString(std::to_string(entry_), "ApName", "") == "Acrobat";
  FuncImgTypeComboBox->setCurrentIndex(acrobat ? 2 : 0);
  FuncImgTypeComboBoxChange();
  Select(FuncSizeComboBox, 0);
  Select(FuncResComboBox, 2);
  FuncBrightTrackBar->setValue(0);
  FuncContrastTrackBar->setValue(0);
  SingleCheckBx->setChecked(false);
  // Edited entries 0 and 1 also return to the first format in the list.
  if (Mode() == 1 && (entry_ == 0 || entry_ == 1)) Select(FuncFileFormatComboBox, 0);
  ApplyButton->setEnabled(true);
}

// Only in edit mode do entries 0 and 1, built-ins and the document application keep their stored
// Path; a new entry always takes the typed path.
bool TSetupForm::KeepsProgram() const {
  return Mode() == 1 && (entry_ <= 1 || builtIn_ || documentApp_);
}

// The return is true only when something was written, and OK closes the dialog only then.
bool TSetupForm::ApplyButtonClick() {
  const int mode = Mode();
  // Copy settings are written key by key to the section of the current style, with no checks on
  // them.
  if (mode == 2) {
    const int style = Main() ? Main()->CopyCombox->currentIndex() : 0;
    const std::string section = "copy" + std::to_string(CopyMode()) + std::to_string(style);
    IniWrite(section, "ImageType", std::to_string(FuncImgTypeComboBox->currentIndex()));
    IniWrite(section, "Resolution", std::to_string(FuncResComboBox->currentIndex()));
    IniWrite(section, "ScanSize", std::to_string(FuncSizeComboBox->currentIndex()));
    IniWrite(section, "Brightness", std::to_string(FuncBrightTrackBar->value()));
    IniWrite(section, "Contrast", std::to_string(FuncContrastTrackBar->value()));
    ApplyButton->setEnabled(false);
    return true;
  }
  const std::string ini = ProgramIniPath();
  // Typed texts the ini cannot keep are refused as a picked name is, the first one named.
  const std::optional<std::string> keptD = KeptText(DeviceEdit->text());
  const std::optional<std::string> keptP = KeptPath(PathEdit->text());
  const std::optional<std::string> keptName = KeptText(NameEdit->text());
  const std::optional<std::string> keptFolder = KeptPath(PathEdt->text());
  const std::string d = keptD.value_or("");
  // A built-in entry keeps the program it has (refused below only when it is picked anew).
  const std::string p = keptP ? *keptP : StoredPath(PathEdit->text());
  const std::string name = keptName.value_or("");
  // Entries that keep their program skip the file check, so "Default" never has to be a real
  // program.
  const bool valid = KeepsProgram() || IsProgram(p);
  bool stored = false;
  // The checks run in order and only the first failure is shown. Apply is turned off after a
  // failure too, and it comes back once any field changes.
  if (!keptD) {
    WarnNotKept(DeviceEdit->text());
    DeviceEdit->setFocus();
  } else if (!keptP && !KeepsProgram()) {
    WarnNotKept(PathEdit->text());
    if (PathEdit->isEnabled()) PathEdit->setFocus();
  } else if (!keptName) {
    WarnNotKept(NameEdit->text());
    NameEdit->setFocus();
  } else if (!keptFolder) {
    WarnNotKept(PathEdt->text());
  } else if (d.size() > 8) {
    Warn(text::kDeviceNameTooLong);
    DeviceEdit->setFocus();
  } else if (!valid) {
    Warn(text::kProgramFileNotValid);
    if (PathEdit->isEnabled()) PathEdit->setFocus();
  } else if (p.empty() || name.empty() || d.empty()) {
    Warn(text::kFillEveryField);
  } else if (IsReservedLcdName(d)) {
    Warn(text::kNameReserved);
    DeviceEdit->setFocus();
  } else {
    TargetSettings target;
    const int imageType = FuncImgTypeComboBox->currentIndex();
    target.imageType = imageType;
    target.resolution = FuncResComboBox->currentIndex();
    target.scanSize = FuncSizeComboBox->currentIndex();
    target.brightness = FuncBrightTrackBar->value();
    target.contrast = FuncContrastTrackBar->value();
    target.fileFormat = FuncFileFormatComboBox->currentIndex();
    // The stored code differs from the combo index for formats other than 0 and 1; see FormatCode.
    target.file = FormatCode(imageType, FFormat, target.fileFormat);
    target.filePath = *keptFolder;
    target.single = SingleCheckBx->isChecked() ? 1 : 0;
    TMainForm* main = Main();
    TEditApForm* editor = Editor();
    if (mode == 0) {
      AppEntry entry;
      entry.caption = d;
      entry.dName = d;
      entry.name = name;
      entry.path = p;
      entry.office = -1;
      entry.format = 1;
      const int k = AddAppEntry(ini, entry, target);
      // A negative number means AddAppEntry refused the entry; its reason is read through
      // GetLastError.
      if (k < 0) {
        ShowSettingsRefusal(this, GetLastError());
        return false;
      }
      // The main list's text joins the name and the new number, so DName SCAN as entry 4 shows as
      // "SCAN|4".
      const QString fname = FromAnsi(d + "|" + std::to_string(k));
      if (editor) {
        editor->NameList.append(FromAnsi(d));
        editor->PathList.append(FromAnsi(p));
        // The flag "-1" matches the office value of -1 given to every new entry.
        editor->FlagList.append("-1");
      }
      if (main) {
        main->ImageList1.Add(FirstIcon(p));
        main->FuncCombox->addItem(fname);
      }
      if (editor) {
        QTreeWidgetItem* row = editor->AddRow(FromAnsi(name), k);
        editor->FillAppListRow(k);
        editor->SetRowTexts(
            row, row->text(0),
            {FromAnsi(d), editor->FImageTypeText, editor->FScanSizeText, editor->FResolutionText});
        editor->FEditIndex = k;
      }
      // After a successful add, the dialog turns into an edit of that entry, so a further Apply
      // rewrites it instead of adding another.
      if (main) main->FSetupMode = 1;
      entry_ = k;
      editedCaption_ = d;
    } else {
      const int n = entry_;
      // The stored entry is read first so that fields this form does not show keep their values.
      AppEntry entry = ReadAppEntry(ini, n);
      entry.caption = d;
      entry.dName = d;
      entry.name = name;
      if (!KeepsProgram()) entry.path = p;
      // Not another entry that has moved into this row meanwhile.
      if (!WriteAppEntry(ini, n, entry, target, editedCaption_)) {
        ShowSettingsRefusal(this, GetLastError());
        return false;
      }
      // The caption is updated only after a successful write, so the next Apply checks against the
      // text now stored.
      editedCaption_ = d;
      // The editor's name and path lists start at entry 2, so entry n sits at n - 2.
      if (editor && n >= 2 && n - 2 < editor->NameList.size()) {
        editor->NameList[n - 2] = FromAnsi(d);
        editor->PathList[n - 2] = FromAnsi(entry.path);
      }
      if (main && n < main->FuncCombox->count())
        main->FuncCombox->setItemText(n, FromAnsi(d + "|" + std::to_string(n)));
      // Entry 0's button tooltip shows the folder found through its DName section.
      if (n == 0 && LogoForm() && LogoForm()->BtnImg2) {
        LogoForm()->BtnImg2->setToolTip(ShownPath(
            ProgramIniString(ProgramIniString("0", "DName", ""), "FilePath", DefaultFolder())));
      }
      // Pictures are deleted from the end down to n and then re-added for n up to the row count,
      // so the image-list index keeps matching the entry number.
      if (main && n >= 2) {
        // The edited entry's picture and those after it, from their programs.
        const int rows = ReadApNumber(ini);
        for (int k = main->ImageList1.Count() - 1; k >= n; --k) main->ImageList1.Delete(k);
        for (int k = n; k < rows; ++k)
          main->ImageList1.Add(FirstIcon(ProgramIniString(std::to_string(k), "Path", "")));
      }
      if (editor && n < editor->ApListView->topLevelItemCount()) {
        QTreeWidgetItem* row = editor->ApListView->topLevelItem(n);
        editor->FillAppListRow(n);
        editor->SetRowTexts(
            row, FromAnsi(name),
            {FromAnsi(d), editor->FImageTypeText, editor->FScanSizeText, editor->FResolutionText});
        // Each row's picture from row 2 on is assigned again, because the image list behind them
        // was rebuilt.
        for (int r = 2; r < editor->ApListView->topLevelItemCount(); ++r)
          editor->SetRowImage(editor->ApListView->topLevelItem(r), r);
        editor->DelBtn->setEnabled(false);
        editor->RenameBtn->setEnabled(true);
      }
    }
    stored = true;
  }
  // Apply is turned off whether or not anything was stored.
  ApplyButton->setEnabled(false);
  return stored;
}

void TSetupForm::OKButtonClick() {
  // A failed Apply keeps the dialog open with its warning shown.
  if (ApplyButtonClick()) accept();
}

void TSetupForm::CancelButtonClick() {
  reject();
}

}  // namespace mervo
