// The control ids of the module's dialogs: the four document pages (Basic 100, Paper 101,
// Layout 102, Effects 103), the device page (105), the text watermark editor (104) and the
// picture overlay editor (106). templates.cpp lays the controls out; pages.cpp and editors.cpp
// handle them; a test or a script drives a sheet by these ids.
#pragma once

// On every document page and both editors: the owner-drawn preview of the sheet as it will
// print. On every document page and the device page: the owner-drawn logo (drawn on the device
// page only).
inline constexpr int kSheetPreview = 951;
inline constexpr int kLogo = 950;

// Basic page: orientation, copies, print method and quality.
inline constexpr int kBasicPortrait = 500;        // radio, orientation 1
inline constexpr int kBasicLandscape = 501;       // radio, orientation 2
inline constexpr int kBasicCollatePicture = 502;  // owner-drawn
inline constexpr int kBasicCopies = 503;          // edit, 1 to 99
inline constexpr int kBasicCopiesUpDown = 504;
inline constexpr int kBasicCollate = 505;        // check
inline constexpr int kBasicReverseOrder = 506;   // check
inline constexpr int kBasicManualDuplex = 507;   // check
inline constexpr int kBasicNormalQuality = 508;  // radio "600 dpi", always checked
inline constexpr int kBasicDensity = 510;        // edit, 1 to 7
inline constexpr int kBasicDensityUpDown = 511;
inline constexpr int kBasicNegative = 512;   // check, inverted output
inline constexpr int kBasicTonerSave = 513;  // check

// Paper page.
inline constexpr int kPaperSize = 551;       // drop-down list
inline constexpr int kPaperMediaType = 552;  // drop-down list, the paper quality

// Layout page: pages per sheet and scaling.
inline constexpr int kLayoutPagesPerSheet = 600;  // drop-down list
inline constexpr int kLayoutBorder = 601;         // drop-down list, the separator line
inline constexpr int kLayoutPageOrder = 602;      // drop-down list
inline constexpr int kLayoutScale = 603;          // edit, 25 to 400 percent
inline constexpr int kLayoutScaleBar = 604;       // horizontal scroll bar over the same range

// Effects page: text watermarks and picture overlays.
inline constexpr int kEffectsFirstPageOnly = 650;  // check
inline constexpr int kEffectsTextList = 651;       // list box of the text watermarks
inline constexpr int kEffectsTextNew = 652;
inline constexpr int kEffectsTextRemove = 653;
inline constexpr int kEffectsTextEdit = 654;
inline constexpr int kEffectsUseText = 655;      // radio, watermark type 0
inline constexpr int kEffectsUsePicture = 656;   // radio, watermark type 1
inline constexpr int kEffectsOverlayList = 657;  // drop-down list of the picture overlays
inline constexpr int kEffectsOverlayRemove = 659;
inline constexpr int kEffectsOverlayNew = 660;
inline constexpr int kEffectsOverlayEdit = 661;

// The two editors (text watermark 104, picture overlay 106); the overlay editor has no font,
// style, size or angle, the text editor no file choice or overlay size.
inline constexpr int kEditorName = 700;   // edit
inline constexpr int kEditorText = 701;   // edit: the text, or the picture's path (read-only)
inline constexpr int kEditorFont = 702;   // drop-down list, sorted
inline constexpr int kEditorStyle = 703;  // drop-down list
inline constexpr int kEditorSize = 704;   // edit, 1 to 288
inline constexpr int kEditorSizeUpDown = 705;
inline constexpr int kEditorAngle = 706;  // edit, 0 to 360
inline constexpr int kEditorAngleUpDown = 707;
inline constexpr int kEditorDensity = 708;      // drop-down list: density, or the brightness
inline constexpr int kEditorPosition = 709;     // drop-down list
inline constexpr int kEditorOverlaySize = 710;  // drop-down list
inline constexpr int kEditorChooseFile = 658;   // button, opens the file dialog

// Device page: owner-drawn picture and labels.
inline constexpr int kDevicePicture = 750;
inline constexpr int kDeviceWebLink = 751;
inline constexpr int kDeviceVersion = 752;
inline constexpr int kDeviceProduct = 753;
inline constexpr int kDeviceNotice = 754;
