// printer-settings [--device | --capabilities | --sheet-run] [--screenshots DIR] PRINTER
//
// Opens the printer's settings on screen through the printer's user-interface module, as a
// program's "Printer properties" button does: the document sheet (the printer's stored record,
// stored again when the sheet closes with OK) or, with --device, the device sheet. With
// --screenshots the sheet is shown off screen, each page is written as DIR/<n>-<page id>.png
// and the sheet is cancelled. With --capabilities the module's answers to the device capability
// queries are printed instead. With --sheet-run the document sheet is filled in by a script, off
// screen (landscape, 3 collated copies, 2 pages per sheet with borders, a new text watermark),
// and its OK stores the record on the printer; the script's steps are printed.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dialogs.h"
#include "platform/system.h"
#include "ui/controls.h"
#include "view.h"
#include "win/base.h"
#include "win/compstui.h"
#include "win/printer_info.h"
#include "win/spooler.h"

namespace {

namespace ui = platform::user;

// The three exports main looks up by name in the user-interface module are called through these
// pointer types.
typedef LONG (*DocumentPropertiesFunction)(HWND, HANDLE, LPWSTR, DEVMODEW*, DEVMODEW*, DWORD);
typedef BOOL (*PrinterPropertiesFunction)(HWND, HANDLE);
typedef DWORD (*CapabilitiesFunction)(HANDLE, LPWSTR, WORD, void*, DEVMODEW*);

// Copies at most `most` UTF-16 units and stops early at a zero, so a name that fills its fixed
// slot with no terminator still ends; the result is UTF-8. A 64-unit slot holding "Letter" and
// then zeros gives "Letter".
std::string Narrow(const char16_t* text, std::size_t most) {
  std::u16string s;
  for (std::size_t i = 0; i < most && text[i]; ++i) s.push_back(text[i]);
  return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())).toStdString();
}

// The capability answers, one query a line, lists with their entries.
void PrintCapabilities(CapabilitiesFunction caps, LPWSTR name) {
  // Each query is asked with the printer's name only, with a null handle and a null record.
  auto ask = [&](WORD query, void* out) {
    return static_cast<long>(caps(nullptr, name, query, out, nullptr));
  };
  // With a null buffer the query answers only a count, which sizes the buffers before the same
  // query is asked again to fill them; a negative answer is clamped to zero entries, so only the
  // count line is printed.
  const long papers = ask(2, nullptr);
  std::vector<WORD> codes(static_cast<std::size_t>(std::max(0L, papers)));
  std::vector<POINT> sizes(codes.size());
  // Names come in fixed slots of 64 units, entry i starting at i * 64; the vector is zero-filled,
  // so a slot left unwritten prints as an empty name.
  std::vector<char16_t> names(codes.size() * 64);
  // The loop below pairs codes, sizes and names by index, so the three answers are read in the
  // same order.
  ask(2, codes.data());
  ask(3, sizes.data());
  ask(16, names.data());
  std::printf("papers: %ld\n", papers);
  for (std::size_t i = 0; i < codes.size(); ++i)
    std::printf("  %3u  %5ld x %5ld (0.1 mm)  %s\n", codes[i], static_cast<long>(sizes[i].x),
                static_cast<long>(sizes[i].y), Narrow(&names[i * 64], 64).c_str());
  // Bins follow the same count-then-fill pattern, with name slots of 24 units.
  const long bins = ask(6, nullptr);
  std::vector<WORD> binCodes(static_cast<std::size_t>(std::max(0L, bins)));
  std::vector<char16_t> binNames(binCodes.size() * 24);
  ask(6, binCodes.data());
  ask(12, binNames.data());
  std::printf("bins: %ld\n", bins);
  for (std::size_t i = 0; i < binCodes.size(); ++i)
    std::printf("  %3u  %s\n", binCodes[i], Narrow(&binNames[i * 24], 24).c_str());
  const long resolutions = ask(13, nullptr);
  // Each resolution is a pair of LONGs, so the buffer holds twice the count; the loop steps by
  // two, and i + 1 < size keeps it from reading half a pair. Two entries print as " 600x600
  // 300x300".
  std::vector<LONG> pairs(static_cast<std::size_t>(std::max(0L, resolutions)) * 2);
  ask(13, pairs.data());
  std::printf("resolutions:");
  for (std::size_t i = 0; i + 1 < pairs.size(); i += 2)
    std::printf(" %ldx%ld", static_cast<long>(pairs[i]), static_cast<long>(pairs[i + 1]));
  std::printf("\n");
  // Media codes are DWORDs and their names use 64-unit slots, like the papers.
  const long media = ask(35, nullptr);
  std::vector<DWORD> mediaCodes(static_cast<std::size_t>(std::max(0L, media)));
  std::vector<char16_t> mediaNames(mediaCodes.size() * 64);
  ask(35, mediaCodes.data());
  ask(34, mediaNames.data());
  std::printf("media types: %ld\n", media);
  for (std::size_t i = 0; i < mediaCodes.size(); ++i)
    std::printf("  %3u  %s\n", static_cast<unsigned>(mediaCodes[i]),
                Narrow(&mediaNames[i * 64], 64).c_str());
  // Each extent comes packed in one DWORD: the low word is the width and the high word the height,
  // so a low word of 2100 and a high word of 2970 prints as 2100 x 2970.
  POINT minimum{}, maximum{};
  const DWORD minExtent = caps(nullptr, name, 4, nullptr, nullptr);
  const DWORD maxExtent = caps(nullptr, name, 5, nullptr, nullptr);
  minimum = POINT{static_cast<LONG>(LOWORD(minExtent)), static_cast<LONG>(HIWORD(minExtent))};
  maximum = POINT{static_cast<LONG>(LOWORD(maxExtent)), static_cast<LONG>(HIWORD(maxExtent))};
  std::printf("paper extent: %ld x %ld to %ld x %ld (0.1 mm)\n", static_cast<long>(minimum.x),
              static_cast<long>(minimum.y), static_cast<long>(maximum.x),
              static_cast<long>(maximum.y));
  // Queries answered by a single number. Casting to int first makes an answer of 0xFFFFFFFF print
  // as -1, not 4294967295.
  const struct {
    WORD query;
    const char* name;
  } scalars[] = {{7, "duplex"},          {8, "record size"},  {9, "private size"}, {10, "version"},
                 {11, "driver version"}, {17, "orientation"}, {18, "copies"},      {22, "collate"},
                 {32, "colour"},         {33, "N-up"}};
  // The fields answer is a bit mask, so it is printed in hex.
  std::printf("fields: 0x%08X\n", static_cast<unsigned>(caps(nullptr, name, 1, nullptr, nullptr)));
  for (const auto& q : scalars)
    std::printf(
        "%s: %ld\n", q.name,
        static_cast<long>(static_cast<int>(caps(nullptr, name, q.query, nullptr, nullptr))));
}
// Flags for the last argument of documentProperties; main ORs them so the sheet is shown and its
// result is written to the output record.
constexpr DWORD kCopy = 2, kPrompt = 4;

// Converts the argument from the local 8-bit encoding to UTF-16; main keeps the string alive and
// passes its data() to the spooler and the module.
std::u16string Wide(const std::string& text) {
  const QString q = QString::fromLocal8Bit(text.c_str());
  return std::u16string(reinterpret_cast<const char16_t*>(q.utf16()),
                        static_cast<std::size_t>(q.size()));
}

// The printer's stored record (empty when it has none).
std::vector<BYTE> StoredRecord(HANDLE printer) {
  // The first GetPrinterW call only learns the size of the level-2 block; the second fills it. The
  // record is copied out because block is freed on return, and its length is the fixed part,
  // dmSize, plus the driver's private dmDriverExtra bytes.
  DWORD needed = 0;
  GetPrinterW(printer, 2, nullptr, 0, &needed);
  std::vector<BYTE> block(needed);
  std::vector<BYTE> record;
  if (needed && GetPrinterW(printer, 2, block.data(), needed, &needed)) {
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(block.data());
    if (info->pDevMode) {
      const auto* bytes = reinterpret_cast<const BYTE*>(info->pDevMode);
      record.assign(bytes, bytes + info->pDevMode->dmSize + info->pDevMode->dmDriverExtra);
    }
  }
  // Empty when the query fails or there is no record; main then gives the sheet a null input
  // record.
  return record;
}

// Reads the current level-2 info, puts the new record pointer in it and writes it back, so every
// other field is stored as read. record must stay alive until SetPrinterW returns.
bool Store(HANDLE printer, DEVMODEW* record) {
  DWORD needed = 0;
  GetPrinterW(printer, 2, nullptr, 0, &needed);
  std::vector<BYTE> block(needed);
  if (!needed || !GetPrinterW(printer, 2, block.data(), needed, &needed)) return false;
  auto* info = reinterpret_cast<PRINTER_INFO_2W*>(block.data());
  info->pDevMode = record;
  return SetPrinterW(printer, 2, block.data(), 0);
}

// The scripted sheet run: one step a turn of the sheet's loop, each printed as it is done.
std::function<void(HWND)> SheetScript() {
  // step is shared by every copy of the closure, so each call, one per idle turn of the modal
  // loop, runs the next case.
  auto step = std::make_shared<int>(0);
  return [step](HWND modal) {
    // Selects page `index` of the sheet and returns that page's window for the ui calls.
    auto show = [&](int index) {
      SendMessageW(modal, PSM_SETCURSEL, static_cast<WPARAM>(index), 0);
      return reinterpret_cast<HWND>(SendMessageW(modal, PSM_GETCURRENTPAGEHWND, 0, 0));
    };
    // Prints each action, or the action and FAILED, and passes the result on, so each && chain
    // stops at the first failure.
    auto done = [](bool ok, const char* what) {
      std::printf("  %s%s\n", what, ok ? "" : ": FAILED");
      return ok;
    };
    bool ok = true;
    switch ((*step)++) {
      // All three pages are filled in one turn. Collate is clicked only when it is not already
      // checked, since a click would uncheck it. The last click must leave the editor as the modal
      // that case 1 checks by its template id.
      case 0: {
        HWND basic = show(0);
        ok = done(ui::Click(basic, kBasicLandscape), "Basic: landscape") &&
             done(ui::ClearText(basic, kBasicCopies) && ui::Type(basic, kBasicCopies, u"3") &&
                      ui::LeaveField(basic, kBasicCopies),
                  "Basic: 3 copies") &&
             done(ui::ReadControl(basic, kBasicCollate).check || ui::Click(basic, kBasicCollate),
                  "Basic: collated");
        HWND layout = show(2);
        ok = ok && done(ui::Choose(layout, kLayoutPagesPerSheet, 1), "Layout: 2 pages per sheet") &&
             done(ui::Choose(layout, kLayoutBorder, 1), "Layout: borders");
        HWND effects = show(3);
        ok = ok && done(ui::Click(effects, kEffectsUseText), "Effects: text watermark") &&
             done(ui::Click(effects, kEffectsTextNew), "Effects: the new entry in the list");
        break;
      }
      // The name, text and size are filled in the editor, and its OK returns control to the sheet.
      case 1:
        ok = done(ui::DialogTemplateId(modal) == 104 && ui::Type(modal, kEditorName, u"Draft") &&
                      ui::ReplaceText(modal, kEditorText, u"DRAFT") &&
                      ui::ClearText(modal, kEditorSize) && ui::Type(modal, kEditorSize, u"96") &&
                      ui::Click(modal, IDOK),
                  "watermark editor: \"Draft\", text DRAFT, size 96, OK");
        break;
      case 2:
        // By now the modal must be the sheet itself, which has template id 0; anything else fails
        // the run. Pressing OK ends the sheet, and main checks for IDOK.
        if (ui::DialogTemplateId(modal) != 0) {
          ok = false;
          break;
        }
        std::printf("  sheet: OK\n");
        SendMessageW(modal, PSM_PRESSBUTTON, PSBTN_OK, 0);
        break;
      // A turn after the sheet's OK (step 3 or more) counts as a failure.
      default:
        ok = false;
        break;
    }
    // A step that failed ends the run: every window still open is cancelled.
    if (!ok) *step = 100;
    // Steps below 100 return to wait for the next turn. After a failure every turn cancels the
    // open modal: an editor (nonzero template id) through its Cancel button, the sheet through the
    // property-sheet cancel.
    if (*step < 100) return;
    if (ui::DialogTemplateId(modal) != 0)
      ui::Click(modal, IDCANCEL);
    else
      SendMessageW(modal, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
  };
}

}  // namespace

// Parses the arguments, opens or installs the printer, binds three exports from the user-interface
// module, then either prints the capabilities or runs a settings sheet and stores the record it
// returns with OK.
int main(int argc, char** argv) {
  platform::FailWritesPastSizeLimit();  // a write past a file-size limit fails with its reason
  bool device = false;
  bool capabilities = false;
  bool sheetRun = false;
  std::string shots;
  std::string name;
  // An unknown option, a second printer name, or --screenshots with no directory after it clears
  // the name, which gives the usage message and status 2. The modes are not checked against each
  // other, and --device takes precedence.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--device") == 0) {
      device = true;
    } else if (std::strcmp(argv[i], "--capabilities") == 0) {
      capabilities = true;
    } else if (std::strcmp(argv[i], "--sheet-run") == 0) {
      sheetRun = true;
    } else if (std::strcmp(argv[i], "--screenshots") == 0 && i + 1 < argc) {
      shots = argv[++i];
    } else if (argv[i][0] != '-' && name.empty()) {
      name = argv[i];
    } else {
      name.clear();
      break;
    }
  }
  if (name.empty()) {
    std::fprintf(
        stderr, "usage: %s [--device | --capabilities | --sheet-run] [--screenshots DIR] PRINTER\n",
        argv[0]);
    return 2;
  }
  // Set before QApplication is constructed, because Qt picks its platform plugin then. Screenshots
  // and scripted runs need no display.
  if (!shots.empty() || sheetRun) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 8));
  platform::SetModuleSearchDir(MFP_MODULE_DIR);

  std::u16string printerName = Wide(name);
  HANDLE printer = nullptr;
  // A printer that cannot be opened is installed and given its driver, then opened again; a
  // failure at any step ends with status 1.
  if (!OpenPrinterW(printerName.data(), &printer, nullptr)) {
    // A printer of this family, installed on first use.
    if (!platform::InstallPrinter(printerName) ||
        !platform::SetPrinterDriver(printerName, u"Laser 390", u"rq77m0dr", u"qv390bui") ||
        !OpenPrinterW(printerName.data(), &printer, nullptr)) {
      std::fprintf(stderr, "cannot open the printer %s\n", name.c_str());
      return 1;
    }
  }
  HMODULE module = LoadLibraryA(MFP_QV390BUI);
  if (!module) {
    std::fprintf(stderr, "cannot load the printer's user-interface module\n");
    return 1;
  }
  auto documentProperties = reinterpret_cast<DocumentPropertiesFunction>(
      reinterpret_cast<void*>(GetProcAddress(module, "DrvDocumentProperties")));
  auto printerProperties = reinterpret_cast<PrinterPropertiesFunction>(
      reinterpret_cast<void*>(GetProcAddress(module, "PrinterProperties")));
  auto deviceCapabilities = reinterpret_cast<CapabilitiesFunction>(
      reinterpret_cast<void*>(GetProcAddress(module, "DrvDeviceCapabilities")));
  // Any missing export ends the program with status 1.
  if (!documentProperties || !printerProperties || !deviceCapabilities) return 1;
  if (capabilities) {
    PrintCapabilities(deviceCapabilities, printerName.data());
    ClosePrinter(printer);
    FreeLibrary(module);
    return 0;
  }

  ui::qt::View view;
  int shot = 0;
  // The directory is made on each call and files are numbered from 1 in the order taken. The name
  // is printed even when the window has no widget to save.
  auto grab = [&](HWND window, int id) {
    QDir().mkpath(QString::fromStdString(shots));
    const QString file =
        QStringLiteral("%1/%2-%3.png").arg(QString::fromStdString(shots)).arg(++shot).arg(id);
    if (QWidget* widget = view.WidgetOf(window)) widget->grab().save(file);
    std::printf("%s\n", file.toLocal8Bit().constData());
  };
  // The hook runs on each idle turn of a modal loop and receives that loop's window.
  if (sheetRun)
    ui::SetModalIdleHook(SheetScript());
  else
    ui::SetModalIdleHook([&](HWND modal) {
      // Without screenshots the hook only pumps the view, so the on-screen sheet stays usable.
      if (shots.empty()) {
        view.Pump(30);
        return;
      }
      // A nonzero template id means an editor rather than the sheet: it is grabbed, then
      // cancelled, back to the sheet.
      if (const int id = ui::DialogTemplateId(modal)) {
        // An editor opened from the Effects page.
        view.Pump(20);
        grab(modal, id);
        ui::Click(modal, IDCANCEL);
        return;
      }
      // Each tab is selected in turn and pumped so it paints before it is grabbed under its page's
      // template id. page is left as the last tab's window.
      const auto tabs = ui::DescribeWindow(modal).tabs;
      HWND page = nullptr;
      for (std::size_t i = 0; i < tabs.size(); ++i) {
        SendMessageW(modal, PSM_SETCURSEL, i, 0);
        view.Pump(20);
        page = reinterpret_cast<HWND>(SendMessageW(modal, PSM_GETCURRENTPAGEHWND, 0, 0));
        grab(modal, ui::DialogTemplateId(page));
      }
      // The editors these clicks open run their own modal loops, where the branch above grabs and
      // cancels them.
      if (ui::DialogTemplateId(page) == 103) {
        ui::Click(page, kEffectsTextNew);  // the text watermark editor
        ui::Click(page, kEffectsUsePicture);
        ui::Click(page, kEffectsOverlayNew);  // the picture overlay editor
      }
      // The sheet is then cancelled, so its answer is not IDOK and no record is stored.
      SendMessageW(modal, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    });

  int status = 0;
  if (device) {
    printerProperties(nullptr, printer);
  } else {
    // The stored record, if there is one, seeds the sheet. The first call, with no buffers and no
    // flags, returns the size of the record and sizes out.
    std::vector<BYTE> stored = StoredRecord(printer);
    const LONG size = documentProperties(nullptr, printer, printerName.data(), nullptr, nullptr, 0);
    std::vector<BYTE> out(static_cast<std::size_t>(size > 0 ? size : 0));
    auto* input = stored.empty() ? nullptr : reinterpret_cast<DEVMODEW*>(stored.data());
    const LONG answer =
        documentProperties(nullptr, printer, printerName.data(),
                           reinterpret_cast<DEVMODEW*>(out.data()), input, kPrompt | kCopy);
    // In a scripted run any answer but OK is an error.
    if (sheetRun && answer != IDOK) {
      std::fprintf(stderr, "the scripted sheet run did not end with OK\n");
      status = 1;
    }
    // Only OK without screenshots stores the record. A cancel leaves the status at 0, and a
    // negative answer means the sheet was not shown.
    if (answer == IDOK && shots.empty()) {
      if (!Store(printer, reinterpret_cast<DEVMODEW*>(out.data()))) {
        std::fprintf(stderr, "cannot store the settings\n");
        status = 1;
      }
    } else if (answer < 0) {
      std::fprintf(stderr, "the settings sheet could not be shown\n");
      status = 1;
    }
  }
  // The hook captures view, shots and grab by reference, all locals of main, so it is cleared
  // before they go out of scope.
  ui::SetModalIdleHook(nullptr);
  ClosePrinter(printer);
  FreeLibrary(module);
  return status;
}
