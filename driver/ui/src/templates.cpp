// The module's dialog templates: the four document pages and the device page, all 325 x 230
// dialog units in "MS Shell Dlg" 8, and the two editors.
#include <iterator>

#include "platform/dialogs.h"
#include "ui/context.h"
#include "ui/controls.h"

// Registers the string table against the same module handle; UI_RegisterResources calls it after
// every dialog template.
void UI_RegisterStrings(HMODULE instance);

namespace {

using platform::user::ControlKind;
using platform::user::ControlTemplate;
using platform::user::DialogTemplate;
using platform::user::kDisabled;
// Short aliases for the control kinds, so each template row fits on one line.
constexpr ControlKind kStatic = ControlKind::Static;
constexpr ControlKind kGroup = ControlKind::GroupBox;
constexpr ControlKind kRadio = ControlKind::RadioButton;
constexpr ControlKind kCheck = ControlKind::CheckBox;
constexpr ControlKind kEdit = ControlKind::Edit;
constexpr ControlKind kUpDown = ControlKind::UpDown;
constexpr ControlKind kList = ControlKind::DropDownList;
constexpr ControlKind kButton = ControlKind::PushButton;
constexpr ControlKind kDrawn = ControlKind::OwnerDrawButton;
constexpr ControlKind kDrawnLabel = ControlKind::OwnerDrawStatic;

// Id for controls that code never addresses, such as labels and group boxes.
constexpr int kNoId = -1;
// Face name that every template in kTemplates pairs with point size 8.
constexpr const char16_t* kFont = u"MS Shell Dlg";

// Preview and logo of every document page.
#define DOCUMENT_PICTURES                                \
  {kDrawn, kSheetPreview, 226, 6, 90, 90, nullptr, 0}, { \
    kDrawn, kLogo, 226, 198, 100, 32, nullptr, 0         \
  }

// Each up-down sits directly after its edit box: copies at 58 + 26 = 84 and density at 90 + 20 =
// 110. Edits, lists and drawn controls carry no caption because their content comes from
// elsewhere. Only one quality radio button is listed.
constexpr ControlTemplate kBasic[] = {
    {kGroup, kNoId, 7, 4, 212, 34, u"列印方向", 0},
    {kRadio, kBasicPortrait, 16, 18, 70, 12, u"直印", 0},
    {kRadio, kBasicLandscape, 100, 18, 70, 12, u"横印", 0},
    {kGroup, kNoId, 7, 42, 212, 104, u"列印方式", 0},
    {kStatic, kNoId, 16, 58, 40, 10, u"份数：", 0},
    {kEdit, kBasicCopies, 58, 56, 26, 13, nullptr, 0},
    {kUpDown, kBasicCopiesUpDown, 84, 56, 10, 13, nullptr, 0},
    {kDrawn, kBasicCollatePicture, 130, 54, 80, 44, nullptr, 0},
    {kCheck, kBasicCollate, 16, 76, 100, 12, u"电子分页", 0},
    {kCheck, kBasicReverseOrder, 16, 92, 100, 12, u"反序列印", 0},
    {kCheck, kBasicManualDuplex, 16, 108, 110, 12, u"手动双面打印", 0},
    {kStatic, kNoId, 16, 124, 70, 20, u"浓淡度：\n(浅 1-7 深)", 0},
    {kEdit, kBasicDensity, 90, 126, 20, 13, nullptr, 0},
    {kUpDown, kBasicDensityUpDown, 110, 126, 10, 13, nullptr, 0},
    {kGroup, kNoId, 7, 150, 212, 70, u"列印品质", 0},
    {kRadio, kBasicNormalQuality, 16, 164, 100, 12, u"一般 600dpi", 0},
    {kCheck, kBasicTonerSave, 16, 182, 100, 12, u"省墨模式", 0},
    {kCheck, kBasicNegative, 16, 200, 100, 12, u"反相", 0},
    DOCUMENT_PICTURES,
};

// Both drop-down lists have no items here. The labels above them are the only fixed text on this
// page apart from the group box.
constexpr ControlTemplate kPaper[] = {
    {kGroup, kNoId, 7, 4, 212, 84, u"纸张/输出", 0},
    {kStatic, kNoId, 16, 20, 120, 10, u"纸张大小：", 0},
    {kList, kPaperSize, 16, 32, 190, 14, nullptr, 0},
    {kStatic, kNoId, 16, 54, 120, 10, u"纸张品质：", 0},
    {kList, kPaperMediaType, 16, 66, 190, 14, nullptr, 0},
    DOCUMENT_PICTURES,
};

// The scale bar, its edit box and the "%" label share one row: the edit ends at 164 + 28 = 192,
// just before the label at 195. The three lists above take their items from outside the template.
constexpr ControlTemplate kLayout[] = {
    {kGroup, kNoId, 7, 4, 212, 110, u"多页列印", 0},
    {kStatic, kNoId, 16, 18, 150, 10, u"每张纸包含的页数：", 0},
    {kList, kLayoutPagesPerSheet, 16, 30, 190, 14, nullptr, 0},
    {kStatic, kNoId, 16, 50, 150, 10, u"分隔线：", 0},
    {kList, kLayoutBorder, 16, 62, 190, 14, nullptr, 0},
    {kStatic, kNoId, 16, 82, 150, 10, u"列印方向：", 0},
    {kList, kLayoutPageOrder, 16, 94, 190, 14, nullptr, 0},
    {kGroup, kNoId, 7, 120, 212, 40, u"缩放比例", 0},
    {kStatic, kNoId, 16, 138, 30, 10, u"比例：", 0},
    {ControlKind::HScrollBar, kLayoutScaleBar, 48, 136, 110, 12, nullptr, 0},
    {kEdit, kLayoutScale, 164, 135, 28, 13, nullptr, 0},
    {kStatic, kNoId, 195, 138, 12, 10, u"%", 0},
    DOCUMENT_PICTURES,
};

// Two radio buttons choose between a text and a picture watermark. Each has its own list and its
// own new/edit/remove buttons in a column at x 160. The group box spans 4 to 222, inside the page
// height of 230.
constexpr ControlTemplate kEffects[] = {
    {kGroup, kNoId, 7, 4, 212, 218, u"效果", 0},
    {kCheck, kEffectsFirstPageOnly, 16, 18, 120, 12, u"仅首页套用", 0},
    {kRadio, kEffectsUseText, 16, 36, 100, 12, u"文字方式", 0},
    {ControlKind::ListBox, kEffectsTextList, 26, 50, 128, 76, nullptr, 0},
    {kButton, kEffectsTextNew, 160, 50, 50, 14, u"新增", 0},
    {kButton, kEffectsTextEdit, 160, 68, 50, 14, u"编辑", 0},
    {kButton, kEffectsTextRemove, 160, 86, 50, 14, u"移除", 0},
    {kRadio, kEffectsUsePicture, 16, 136, 100, 12, u"图案方式", 0},
    {kList, kEffectsOverlayList, 26, 150, 128, 14, nullptr, 0},
    {kButton, kEffectsOverlayNew, 160, 150, 50, 14, u"新增", 0},
    {kButton, kEffectsOverlayEdit, 160, 168, 50, 14, u"编辑", 0},
    {kButton, kEffectsOverlayRemove, 160, 186, 50, 14, u"移除", 0},
    DOCUMENT_PICTURES,
};

// No control on the device page carries a caption. Its notice, product, version and link lines are
// owner-drawn labels, and the group box starts at the top edge (y 0).
constexpr ControlTemplate kDevice[] = {
    {kGroup, kNoId, 40, 0, 245, 228, nullptr, 0},
    {kDrawn, kLogo, 50, 2, 225, 32, nullptr, 0},
    {kDrawnLabel, kDeviceNotice, 50, 38, 225, 10, nullptr, 0},
    {kDrawnLabel, kDeviceProduct, 50, 50, 225, 10, nullptr, 0},
    {kDrawnLabel, kDeviceVersion, 50, 62, 225, 10, nullptr, 0},
    {kDrawnLabel, kDeviceWebLink, 50, 74, 225, 10, nullptr, 0},
    {kDrawn, kDevicePicture, 50, 92, 225, 133, nullptr, 0},
};

// The text watermark editor.
constexpr ControlTemplate kTextMark[] = {
    {kGroup, kNoId, 7, 4, 212, 70, u"浮水印", 0},
    {kStatic, kNoId, 16, 20, 40, 10, u"名称：", 0},
    {kEdit, kEditorName, 60, 18, 150, 13, nullptr, 0},
    {kStatic, kNoId, 16, 40, 40, 10, u"文字：", 0},
    {kEdit, kEditorText, 60, 38, 150, 13, nullptr, 0},
    {kGroup, kNoId, 7, 80, 212, 150, u"字型调整", 0},
    {kStatic, kNoId, 16, 96, 40, 10, u"字型：", 0},
    {kList, kEditorFont, 60, 94, 150, 14, nullptr, platform::user::kSorted},
    {kStatic, kNoId, 16, 116, 40, 10, u"风格：", 0},
    {kList, kEditorStyle, 60, 114, 150, 14, nullptr, 0},
    {kStatic, kNoId, 16, 136, 40, 10, u"位置：", 0},
    {kList, kEditorPosition, 60, 134, 150, 14, nullptr, 0},
    {kStatic, kNoId, 16, 156, 40, 10, u"厚度：", 0},
    {kList, kEditorDensity, 60, 154, 150, 14, nullptr, 0},
    {kStatic, kNoId, 16, 178, 40, 10, u"大小：", 0},
    {kEdit, kEditorSize, 60, 176, 30, 13, nullptr, 0},
    {kUpDown, kEditorSizeUpDown, 90, 176, 10, 13, nullptr, 0},
    {kStatic, kNoId, 16, 200, 40, 10, u"角度：", 0},
    {kEdit, kEditorAngle, 60, 198, 30, 13, nullptr, 0},
    {kUpDown, kEditorAngleUpDown, 90, 198, 10, 13, nullptr, 0},
    {kDrawn, kSheetPreview, 226, 6, 90, 90, nullptr, 0},
    {ControlKind::DefPushButton, IDOK, 200, 238, 55, 14, u"确定", 0},
    {kButton, IDCANCEL, 262, 238, 55, 14, u"取消", 0},
};

// The picture overlay editor.
constexpr ControlTemplate kImageMark[] = {
    {kGroup, kNoId, 7, 4, 212, 124, u"浮水印", 0},
    {kStatic, kNoId, 16, 20, 40, 10, u"名称：", 0},
    {kEdit, kEditorName, 60, 18, 150, 13, nullptr, 0},
    {kStatic, kNoId, 16, 40, 40, 10, u"档案：", 0},
    {kEdit, kEditorText, 60, 38, 114, 13, nullptr, platform::user::kReadOnly},
    {kButton, kEditorChooseFile, 178, 37, 32, 14, u"选定", 0},
    {kStatic, kNoId, 16, 62, 40, 10, u"大小：", 0},
    {kList, kEditorOverlaySize, 60, 60, 150, 14, nullptr, 0},
    {kStatic, kNoId, 16, 84, 40, 10, u"位置：", 0},
    {kList, kEditorPosition, 60, 82, 150, 14, nullptr, 0},
    {kStatic, kNoId, 16, 106, 40, 10, u"厚度：", 0},
    {kList, kEditorDensity, 60, 104, 150, 14, nullptr, 0},
    {kDrawn, kSheetPreview, 226, 6, 90, 90, nullptr, 0},
    {ControlKind::DefPushButton, IDOK, 200, 188, 55, 14, u"确定", 0},
    {kButton, IDCANCEL, 262, 188, 55, 14, u"取消", 0},
};

#undef DOCUMENT_PICTURES

// Builds a page with the fixed 325 x 230 size and font. N is deduced from the array reference, so
// the control count always matches the array.
template <std::size_t N>
constexpr DialogTemplate Page(int id, const char16_t* caption,
                              const ControlTemplate (&controls)[N]) {
  return DialogTemplate{id, caption, 325, 230, kFont, 8, controls, N};
}

// The two editors are built directly because their heights differ from the pages. Their OK/Cancel
// rows end at 238 + 14 = 252 (within 260) and at 188 + 14 = 202 (within 210). Both editors use the
// caption "浮水印编辑", and the image editor reuses kEditorText as a read-only file field.
constexpr DialogTemplate kTemplates[] = {
    Page(100, u"版面设定", kBasic),
    Page(101, u"纸张设定", kPaper),
    Page(102, u"文件选项", kLayout),
    Page(103, u"效果", kEffects),
    Page(105, u"设备", kDevice),
    DialogTemplate{104, u"浮水印编辑", 325, 260, kFont, 8, kTextMark, std::size(kTextMark)},
    DialogTemplate{106, u"浮水印编辑", 325, 210, kFont, 8, kImageMark, std::size(kImageMark)},
};

}  // namespace

void UI_RegisterResources(HMODULE instance) {
  // Registers every entry of kTemplates in array order, then the strings, then the bitmaps, all
  // against the one instance handle.
  for (const DialogTemplate& t : kTemplates) platform::user::RegisterDialogTemplate(instance, &t);
  UI_RegisterStrings(instance);
  UI_RegisterBitmaps(instance);
}
