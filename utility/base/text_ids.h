// The numbers of the utility's texts in rc.ini ([String]; the Chinese rc.ini of code page 936
// gives some of them other words), named by what the English text says.
#pragma once

namespace mervo::text {

// No printer driver for the device was found.
inline constexpr int kNoPrinterDriver = 10013;
// Saving file
inline constexpr int kSavingFile = 10087;
// Printing
inline constexpr int kPrinting = 10088;
// Fixed-pattern data not found.
inline constexpr int kFixedPatternDataNotFound = 10120;
// Scanning image
inline constexpr int kScanningImage = 10208;
// Error code
inline constexpr int kErrorCode = 10216;
// The scanner has not started. Check that it is switched on, that its cable is connected and that
// it is the selected scanner.
inline constexpr int kScannerNotStarted = 10217;
// The lamp is warming up. Please wait.
inline constexpr int kLampWarmingUp = 10222;
// No conversion tool found.
inline constexpr int kNoConversionToolFound = 10224;
// The driver is busy.
inline constexpr int kDriverBusy = 10225;
// Parameter check error.
inline constexpr int kParameterError = 10226;
// Memory allocation failed.
inline constexpr int kMemoryAllocationFailed = 10227;
// Connection to the scanner failed!
inline constexpr int kScannerConnectionFailed = 10228;
// Image read error!
inline constexpr int kImageReadError = 10229;
// The scanner is busy.
inline constexpr int kScannerBusy = 10230;
// The scanner is initialising.
inline constexpr int kScannerInitialising = 10231;
// Driver initialisation error.
inline constexpr int kDriverInitialisationError = 10232;
// Driver initialisation error.
inline constexpr int kDriverInitialisationError2 = 10233;
// Scanner lock error.
inline constexpr int kScannerLockError = 10234;
// System error!
inline constexpr int kSystemError = 10235;
// There is not enough disk space.
inline constexpr int kNotEnoughDiskSpace = 10236;
// The scan could not be started. Check the paper size and try again.
inline constexpr int kScanNotStarted = 10237;
// MFP Button Settings
inline constexpr int kButtonSettingsCaption = 10238;
// Copy
inline constexpr int kCopyCaption = 10239;
// Scan
inline constexpr int kScanCaption = 10240;
// Scan to E-mail
inline constexpr int kScanToEmailCaption = 10241;
// Scan to Folder
inline constexpr int kScanToFolderCaption = 10242;
// User Defined
inline constexpr int kUserDefinedCaption = 10243;
// Cancelled by the user.
inline constexpr int kCancelledByUser = 10245;
// Please finish the e-mail first.
inline constexpr int kFinishTheEmailFirst = 10246;
// Press ESC to cancel.
inline constexpr int kPressEscToCancel = 10247;
// Scan
inline constexpr int kScan = 61001;
// Scan Setting
inline constexpr int kScanSetting = 61002;
// Image Type
inline constexpr int kImageType = 61003;
// Text
inline constexpr int kText = 61004;
// Grey
inline constexpr int kGrey = 61005;
// Photo
inline constexpr int kPhoto = 61006;
// File Format:
inline constexpr int kFileFormat = 61007;
// Advanced Setting
inline constexpr int kAdvancedSetting = 61008;
// Print Setting
inline constexpr int kPrintSetting = 61009;
// Application
inline constexpr int kApplicationTab = 61010;
// Copies:
inline constexpr int kCopies = 61012;
// Scale (%):
inline constexpr int kScale = 61013;
// Properties
inline constexpr int kProperties = 61015;
// OK
inline constexpr int kOk = 61016;
// Choose where the scanned pages go:
inline constexpr int kChooseWhereScansGo = 61017;
// File Path
inline constexpr int kFilePath = 61019;
// Browse...
inline constexpr int kBrowse = 61020;
// Cancel
inline constexpr int kCancel = 61022;
// Edit Application List
inline constexpr int kEditApplicationList = 61023;
// Display Name
inline constexpr int kDisplayName = 61024;
// Application Name
inline constexpr int kApplicationName = 61025;
// New
inline constexpr int kNew = 61026;
// Delete
inline constexpr int kDelete = 61027;
// Modify
inline constexpr int kModify = 61028;
// Preferences
inline constexpr int kPreferences = 61030;
// Brightness
inline constexpr int kBrightness = 61031;
// Contrast
inline constexpr int kContrast = 61032;
// Default
inline constexpr int kDefault = 61033;
// Apply
inline constexpr int kApply = 61034;
// Scan and print error.
inline constexpr int kScanPrintError = 61036;
// Scan error.
inline constexpr int kScanError = 61037;
// The name on the device display cannot be longer than 8 characters.
inline constexpr int kDeviceNameTooLong = 61039;
// Print
inline constexpr int kPrint = 61041;
// E-mail
inline constexpr int kEmail = 61042;
// Scan to File
inline constexpr int kScanToFile = 61043;
// Scan Size
inline constexpr int kScanSize = 61044;
// Resolution
inline constexpr int kResolution = 61045;
// Configuration
inline constexpr int kConfiguration = 61046;
// Show Mervo
inline constexpr int kShowMervo = 61047;
// Hide Mervo
inline constexpr int kHideMervo = 61048;
// Exit
inline constexpr int kExit = 61049;
// Scan-to settings
inline constexpr int kScanToSettings = 61050;
// Copy 1 to 1
inline constexpr int kCopyOneToOne = 61051;
// Copy 2 in 1
inline constexpr int kCopyTwoInOne = 61052;
// Copy 4 in 1
inline constexpr int kCopyFourInOne = 61053;
// Scan to e-mail
inline constexpr int kScanToEmail = 61054;
// Scan to application
inline constexpr int kScanToApplication = 61055;
// Electronic collation
inline constexpr int kElectronicCollation = 61056;
// Printer:
inline constexpr int kPrinter = 61057;
// No paper in the feeder. Continue scanning from the flatbed?
inline constexpr int kNoPaperContinueFromFlatbed = 61058;
// Text and Photo
inline constexpr int kTextPhoto = 61059;
// File name prefix
inline constexpr int kFileNamePrefix = 61063;
// Please fill in every field.
inline constexpr int kFillEveryField = 61064;
// Program path:
inline constexpr int kProgramPath = 61065;
// Program name:
inline constexpr int kProgramName = 61066;
// Name on the device display:
inline constexpr int kNameDeviceDisplay = 61067;
// Choose a folder
inline constexpr int kChooseFolder = 61068;
// Do you want to delete this application?
inline constexpr int kDeleteApplicationQuestion = 61069;
// Application
inline constexpr int kApplication = 61070;
// Application Path
inline constexpr int kApplicationPath = 61071;
// Connect Scanner
inline constexpr int kConnectScanner = 61072;
// Scanner Offline
inline constexpr int kScannerOffline = 61073;
// Scanner Online
inline constexpr int kScannerOnline = 61074;
// Phone Book
inline constexpr int kPhoneBook = 61075;
// Download
inline constexpr int kDownload = 61077;
// Upload
inline constexpr int kUpload = 61078;
// One-Touch
inline constexpr int kOneTouch = 61079;
// Speed Dial
inline constexpr int kSpeedDial = 61080;
// Group Dial
inline constexpr int kGroupDial = 61081;
// 1-Touch
inline constexpr int kOneTouchShort = 61082;
// Name
inline constexpr int kName = 61083;
// Phone Num
inline constexpr int kPhoneNum = 61084;
// Speed Dial
inline constexpr int kSpeedDialColumn = 61085;
// Add to Group
inline constexpr int kAddGroup = 61087;
// Add
inline constexpr int kAdd = 61088;
// Edit Speed Dial
inline constexpr int kEditSpeedDial = 61090;
// Edit One-Touch
inline constexpr int kEditOneTouch = 61092;
// The data were written to the device.
inline constexpr int kDataWrittenToDevice = 61093;
// Reading the phone book failed.
inline constexpr int kReadingPhoneBookFailed = 61095;
// The phone number may not be blank.
inline constexpr int kPhoneNumberBlank = 61096;
// A phone number holds only 0 to 9, space and the characters #, * and -.
inline constexpr int kPhoneNumberCharacters = 61097;
// Menu Settings
inline constexpr int kMenuSettings = 61098;
// Menu and Fax Settings
inline constexpr int kMenuFaxSettings = 61099;
// The resolution you chose is higher than needed. Scanning will be slow and the image file very
// large.
inline constexpr int kResolutionHigherThanNeeded = 61183;
// Mervo
inline constexpr int kApplicationTitle = 61184;
// A4
inline constexpr int kA4 = 61185;
// Letter
inline constexpr int kLetter = 61186;
// B5
inline constexpr int kB5 = 61187;
// A5
inline constexpr int kA5 = 61188;
// Business Card
inline constexpr int kBusinessCard = 61189;
// Delete All
inline constexpr int kDeleteAll = 61190;
// Group
inline constexpr int kGroup = 61192;
// Import from file
inline constexpr int kImportFromFile = 61193;
// Export to file
inline constexpr int kExportToFile = 61194;
// Remove every member of this group?
inline constexpr int kRemoveGroupMembersQuestion = 61195;
// The name or the number is too long.
inline constexpr int kNameNumberTooLong = 61197;
// Update
inline constexpr int kUpdate = 61198;
// A phone number holds at most 40 characters.
inline constexpr int kPhoneNumberTooLong = 61199;
// Writing to the device, please wait...
inline constexpr int kWritingToDevice = 61200;
// The picture is larger than the page and will be made smaller.
inline constexpr int kPictureLargerThanPage = 61201;
// Upload Watermark
inline constexpr int kUploadWatermark = 61202;
// Fax Info
inline constexpr int kFaxInfo = 61203;
// Fax folder
inline constexpr int kFaxFolder = 61204;
// Show a notice when fax pages arrive
inline constexpr int kShowFaxNotice = 61205;
// Fax pages sent.
inline constexpr int kFaxPagesSent = 61206;
// Import from the address book
inline constexpr int kImportFromAddressBook = 61207;
// Density:
inline constexpr int kDensity = 61208;
// Watermark picture:
inline constexpr int kWatermarkPicture = 61209;
// The picture file does not exist.
inline constexpr int kPictureFileMissing = 61210;
// Watermark
inline constexpr int kWatermark = 61211;
// Fax pages received.
inline constexpr int kFaxPagesReceived = 61212;
// File name
inline constexpr int kFileName = 61213;
// Prefix
inline constexpr int kPrefix = 61215;
// Date and time
inline constexpr int kDateTime = 61216;
// The program file is not valid: choose a program you may run.
inline constexpr int kProgramFileNotValid = 61217;
// Single page
inline constexpr int kSinglePage = 61218;
// This name is reserved for the program's own settings.
inline constexpr int kNameReserved = 61219;
// The folder for the scanned pages could not be made:
inline constexpr int kFolderNotMade = 61220;
// This name cannot be kept in the program's settings (characters outside the system's
// character set, or a line break); choose another:
inline constexpr int kNameNotKept = 61221;
// A change of the program's settings refused, each followed by the settings file's host path:
// no room on the disk, a file-size limit, another program holding the file past the time
// limit, any other write error.
inline constexpr int kSettingsDiskFull = 61230;
inline constexpr int kSettingsFileTooLarge = 61231;
inline constexpr int kSettingsBusy = 61232;
inline constexpr int kSettingsNotSaved = 61233;
// Another program changed the application list while this window was open, and nothing was
// changed.
inline constexpr int kListChangedMeanwhile = 61234;
// The name for the scan was taken already (by another file, link or folder): <taken path>
// The scan was saved beside it as: <path>
inline constexpr int kSavedBesideTakenName = 61250;
inline constexpr int kSavedBesideAs = 61260;
// The scan could not be given a name in its folder. It is kept whole as:
inline constexpr int kKeptWithoutName = 61251;
// There is no room left on the disk for the scan in:
inline constexpr int kNoRoomForScan = 61252;
// The scan is larger than this system lets a file be; it could not be saved in:
inline constexpr int kScanFileTooLarge = 61253;
// The document of pages that could not be saved (a page that failed, or pages cut off so that
// the document's end fits) ends with the pages before them: <path>
inline constexpr int kPagesBeforeSavedAs = 61254;
// The pages that document holds, of those scanned: "1-2 of 3" follows.
inline constexpr int kPagesKept = 61269;
// A write of the scan in the folder (the host path that follows) failed with a disk error.
inline constexpr int kDiskErrorWriting = 61255;
// The scan has its name, but a flush after it failed: check the file <path>.
inline constexpr int kSavedButDiskError = 61256;
// A disk error stopped the scan's naming (its flush failed); it is kept whole without a name as:
inline constexpr int kKeptAfterDiskError = 61257;
// The scan folder (the host path that follows) took the earlier pages but takes no more: no
// permission to write in it any more, a disk that can now only be read, any other cause.
inline constexpr int kScanFolderNoLongerWritable = 61258;
inline constexpr int kScanFolderNowReadOnly = 61259;
inline constexpr int kScanFolderNoLongerTakesPages = 61266;
// The page it did not take is kept in the user's temporary folder as: <path>
inline constexpr int kPageKeptInTempFolder = 61267;
// Why a scan written whole could be given no name in the scan folder (the host path follows):
// another program took its file away each time it was written, a disk error, any other cause
// (its error code follows the path).
inline constexpr int kScanTakenFromFolder = 61276;
inline constexpr int kDiskErrorNaming = 61277;
inline constexpr int kScanNotNamed = 61278;
// The scan that got no name there (or whose end found no room there) is kept in the user's
// temporary folder as: <path>. Of a document that holds every page scanned (kept whole); of one
// page's file; of a document that holds some of the pages scanned ("Pages kept: 1-2 of 3"
// follows).
inline constexpr int kNoNameKeptInTempFolder = 61279;
inline constexpr int kPageKeptWholeInTempFolder = 61280;
inline constexpr int kSomePagesKeptInTempFolder = 61281;
// Where a job that could not save a page stopped with sheets still in the feeder: "The scan
// stopped at page: 2", and that those sheets were not scanned.
inline constexpr int kScanStoppedAtPage = 61282;
inline constexpr int kSheetsLeftNotScanned = 61283;
// No page of the document could be kept anywhere (the scan folder nor the temporary folder).
inline constexpr int kNoPageKept = 61284;
// The scan folder named under a box of the job's (the host path follows).
inline constexpr int kTheScanFolder = 61268;
// Why the scan folder (the host path that follows) takes no scan, told before anything is
// scanned: no permission to write in it or to make it, a disk that can only be read, a file
// where it or a folder above it would be, any other cause (its error code follows the path).
inline constexpr int kScanFolderNotWritable = 61261;
inline constexpr int kScanFolderReadOnlyDisk = 61262;
inline constexpr int kScanFolderNotAllowed = 61263;
inline constexpr int kScanFolderFileInTheWay = 61264;
inline constexpr int kScanFolderCannotBeWritten = 61265;
// An office document of the scanned pages that was not saved (nothing is opened), each
// followed by the document's path: no room on the disk, a file-size limit, no right to write in
// its folder (or a disk that can only be read), the disk reporting an error, any other cause (its
// error code follows the path); and one that got its name though the disk reported an error
// after it.
inline constexpr int kDocumentNoRoom = 61270;
inline constexpr int kDocumentTooLarge = 61271;
inline constexpr int kDocumentNotAllowed = 61272;
inline constexpr int kDocumentDiskError = 61275;
inline constexpr int kDocumentNotSaved = 61273;
inline constexpr int kDocumentNamedDiskError = 61274;
// The e-mail could not be handed to a mail program.
inline constexpr int kMailNotHandedOver = 61240;
// The scanned pages are saved as:
inline constexpr int kPagesSavedAs = 61241;

}  // namespace mervo::text
