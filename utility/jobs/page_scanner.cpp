#include "page_scanner.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "device_session.h"
#include "job_host.h"
#include "platform/clock.h"
#include "platform/imaging.h"
#include "platform/pdf.h"
#include "platform/root.h"
#include "program_ini.h"
#include "shown_path.h"
#include "win/base.h"
#include "win/pdf.h"
#include "win/profile.h"
#include "text_ids.h"

namespace mervo {

namespace {

constexpr BYTE kStatusWarmingUp = 164;
constexpr BYTE kStatusUserCancel = 159;
constexpr std::uint32_t kWarmUpWaitMs = 30000;

struct RowProgress {
  PageScanner* form;
  std::int32_t record[2];  // row counter, progress switch
};

INT SaveRows(IMGBITMAP* bitmap, BYTE* buffer, INT row, INT rows, void* user) {
  auto* progress = static_cast<RowProgress*>(user);
  return progress->form->SaveRowCallback(bitmap, buffer, row, rows, progress->record);
}

// The file name of a host path.
std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file name of a Windows path.
std::string WindowsBaseName(const std::string& path) {
  const std::size_t separator = path.find_last_of("\\/");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

// The host path of `name` in the folder of the host path `path`.
std::string Beside(const std::string& path, const std::string& name) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? name : path.substr(0, slash + 1) + name;
}

// yyyymmdd-hhmmss of the local time now.
std::string DateStem() {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  char stem[32];
  std::snprintf(stem, sizeof stem, "%04u%02u%02u-%02u%02u%02u", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond);
  return stem;
}

}  // namespace

bool FolderTakesNoFile(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_FILE_NOT_FOUND;
}

bool KeepsNoneOfThePage(DWORD error) {
  // No memory to code the page fails the same anywhere.
  return error != ERROR_NOT_ENOUGH_MEMORY && error != ERROR_OUTOFMEMORY;
}

bool RoomRefused(DWORD error) {
  return error == ERROR_DISK_FULL || error == ERROR_FILE_TOO_LARGE;
}

bool PageScanner::SetScanArea() {
  WindowRequest request;
  request.sizeIndex = job_.ScanSizeIndex;
  request.maxWidth = job_.MaxScanWidth;
  request.maxLength = job_.MaxScanLength;
  request.fileFormat = job_.FileFormat;
  request.launchOrigin = static_cast<int>(session_.Origin.load());
  return PlaceScanWindow(request, &job_.Settings);
}

int PageScanner::ScanOnePage(IMGBITMAP* bitmap) {
  const ScannerAbilityEx& ability = session_.Ability;
  job_.MaxScanWidth = ability.FlatbedMaxWidth;
  job_.MaxScanLength = ability.FlatbedMaxLength;
  ScanSettings& s = job_.Settings;
  if (!SetScanArea() || !WindowLargeEnough(s)) {
    host_.Message(DeviceCode{0}, TextId{text::kScanNotStarted}, false, MessageKind::Error);
    return 0;
  }
  s.Resolution = static_cast<std::uint16_t>(job_.ScanDpi);
  s.Invert = 0;
  s.Unit = 0;
  s.HalftoneFlag = 0;
  s.Highlight = 250;
  s.Shadow = 0;
  if (job_.CopyFace) {
    int style = job_.CopyStyle;
    if (style < 0 || style > 2) style = 0;  // no style chosen: text
    CopyStyleLevels(style, &s.Highlight, &s.Shadow);
  }
  s.Mode = ModeOfImageType(job_.ImageType);
  const int result = AcquirePage(bitmap, s, ability);
  if (result >= 1) return 1;
  ImgReleaseBitmap(bitmap);
  ImgFreeBitmap(bitmap);
  // No memory for the page or its strips is told as that, not as a disk without room.
  if (result == -3)
    host_.Message(DeviceCode{0}, TextId{text::kMemoryAllocationFailed}, false, MessageKind::Error);
  return 0;
}

void PageScanner::BuildToneCurve(std::uint8_t* table, ScanSettings& settings) {
  const auto built = BuildToneTable(&settings);
  std::memcpy(table, built.data(), built.size());
}

int PageScanner::GetWidthAlignment(const ScannerAbilityEx& ability, const ScanSettings& settings) {
  return WidthAlignment(ability, settings);
}

void PageScanner::InvertScanLines(std::uint8_t* destination, const std::uint8_t* source,
                                  int bytesPerLine, int lines) {
  const std::size_t n = static_cast<std::size_t>(bytesPerLine) * static_cast<std::size_t>(lines);
  for (std::size_t i = 0; i < n; ++i) destination[i] = static_cast<std::uint8_t>(~source[i]);
}

void PageScanner::DeviceMessage(BYTE code) {
  host_.Message(DeviceCode{code}, TextId{0}, true, MessageKind::Information);
}

bool PageScanner::CancelRequested() {
  // Without a progress window the job's own flag stands.
  if (host_.HasProgress()) job_.Aborted = host_.CancelRequested() ? 1 : 0;
  return job_.Aborted != 0;
}

void PageScanner::WaitWithCountdown(std::uint32_t ms) {
  // Sleeps on the platform clock a second at a time and shows the seconds passed; no messages
  // are dispatched meanwhile.
  // The last second is shown too when a late wake-up passes it and the end of the wait at once.
  const DWORD start = GetTickCount();
  DWORD shown = 0;
  for (;;) {
    const DWORD elapsed = GetTickCount() - start;
    const DWORD seconds = std::min<DWORD>(elapsed, ms) / 1000;
    if (seconds != shown) {
      shown = seconds;
      host_.ProgressSeconds(std::to_string(seconds));
    }
    if (elapsed >= ms) break;
    const DWORD toNextSecond = 1000 - elapsed % 1000;
    Sleep(std::min<DWORD>(toNextSecond, ms - elapsed));
  }
}

int PageScanner::SaveRowCallback(IMGBITMAP* bitmap, std::uint8_t* buffer, int first, int count,
                                 std::int32_t* userRecord) {
  host_.Pump();
  for (int row = first; row < first + count; ++row) {
    ImgAccessBitmap(bitmap);
    const LONG got = ImgGetBitmapRow(bitmap, buffer, row, bitmap->BytesPerLine);
    ImgReleaseBitmap(bitmap);
    if (got < bitmap->BytesPerLine) return 0;  // a short row stops the save
    if (userRecord && userRecord[1] != 0) {
      ++userRecord[0];
      // The bar's range ends at 100: the counter starts at 1, so the last row asks for 101.
      host_.ProgressPercent(static_cast<int>(
          std::min<LONG>(userRecord[0] * 100 / std::max<LONG>(bitmap->Height, 1), 100)));
    }
    buffer += bitmap->BytesPerLine;
  }
  return 1;
}

int PageScanner::ProgressCallback(int percent) {
  host_.Pump();
  if (host_.CancelRequested()) return 0;
  host_.ProgressPercent(percent);
  return 1;
}

int PageScanner::SetupAndStartScan(ScanSettings& s, ScanParameter& block) {
  const ScannerDriverApi& api = session_.Api;
  BYTE feeder = 0;
  api.GetADFStatus(&feeder);
  block.Source = feeder > 0 ? 1 : 0;
  ScanSettings curve = s;
  if (s.Invert) curve.Brightness = static_cast<std::int8_t>(-s.Brightness);
  if (!job_.Copy) {
    s.Highlight = 255;
    s.Shadow = 0;
    curve.Highlight = 255;
    curve.Shadow = 0;
  }
  std::uint8_t table[256];
  BuildToneCurve(table, curve);
  s.Gamma = curve.Gamma;
  block.Contrast = 0;
  block.Brightness = 0;
  block.Highlight = 255;
  block.Shadow = 0;
  if (api.SetScanParameter(&block) != 1) return -1;
  for (BYTE channel = 1; channel <= 3; ++channel) api.SetGammaTable(table, channel, 256);
  if (api.StartScan()) return 1;
  BYTE s1 = 0, s2 = 0, s3 = 0, code = 0;
  api.GetScannerStatus(&s1, &s2, &s3, &code);
  DeviceMessage(code);
  return -2;
}

int PageScanner::WarmUpWait(ScanSettings& s, ScanParameter& block, int firstResult) {
  const ScannerDriverApi& api = session_.Api;
  BYTE s1 = 0, s2 = 0, s3 = 0, code = 0;
  api.GetScannerStatus(&s1, &s2, &s3, &code);
  if (code != kStatusWarmingUp) {
    host_.ProgressOnTop(false);
    // A failed StartScan has shown its message already; the status read after it says nothing
    // more ("no error"), so no second box.
    if (code != 0 && firstResult != -2) DeviceMessage(code);
    api.DoCancel();
    api.StopScan();
    return -1;
  }
  host_.ProgressWarmUp(LoadUiString(text::kApplicationTitle), LoadUiString(text::kLampWarmingUp),
                       "30");
  int counter = 1;
  int result = firstResult;
  bool started = false;
  while (true) {
    WaitWithCountdown(kWarmUpWaitMs);
    result = SetupAndStartScan(s, block);
    if (result == 1) {
      started = true;
      break;
    }
    api.GetScannerStatus(&s1, &s2, &s3, &code);
    if (code != kStatusWarmingUp) break;
    if (--counter < 0) break;
  }
  if (started) {
    host_.ProgressOnTop(true);
    host_.ProgressStatus(LoadUiString(text::kScanningImage) + "...Page1");
    host_.ProgressPath(LoadUiString(text::kDisplayName) + " " +
                       ShownPath(job_.TargetFolder).toStdString());
    return 1;
  }
  host_.CloseProgress();
  host_.ProgressOnTop(false);
  // A start refused after the waits names the cause the engine gave when its code has a text
  // (the driver or the scanner busy, not started, …); a lamp still warming, or a code without
  // a text, keeps the paper-size text. A failed StartScan has shown its message already, and
  // the status read after it says nothing more.
  if (result != -2) {
    if (code != kStatusWarmingUp && HasDeviceText(DeviceCode{code})) {
      DeviceMessage(code);
    } else if (code != 0) {
      host_.Message(DeviceCode{0}, TextId{text::kScanNotStarted}, false, MessageKind::Warning);
    }
  }
  if (result == -2) {
    api.DoCancel();
    api.StopScan();
  }
  return -1;
}

int PageScanner::AcquirePage(IMGBITMAP* bitmap, ScanSettings& s, const ScannerAbilityEx& ability) {
  host_.ProgressPercent(0);
  const ScanPlan plan = PlanScan(ability, &s);
  s.Contrast = static_cast<std::int8_t>(std::clamp(job_.Contrast, -127, 127));
  s.Brightness = static_cast<std::int8_t>(std::clamp(job_.Brightness, -127, 127));
  ScanParameter block = FillScanRequest(s, plan, false);

  // The page bitmap: line art entry 0 white and 1 black, grey a grey ramp, colour no palette
  // (the toolkit's palettes for a null one); rows of the scan line's length, made with them, so
  // that the page is allocated once. Its size is the scan window's at the resolution asked,
  // bounded by the flatbed; what bounds it further is memory.
  const UINT colours = plan.bitsPerPixel == 1 ? 2 : plan.bitsPerPixel == 8 ? 256 : 0;
  const INT made =
      ImgCreateBitmap(bitmap, IMG_MEMORY_CONVENTIONAL, plan.bitmapWidth, plan.lines,
                      plan.bitsPerPixel, IMG_ORDER_BGR, nullptr, colours, plan.rowBytes);
  if (made == IMG_ERROR_NO_MEMORY) return -3;  // no bitmap: the page is not scanned
  if (made != IMG_SUCCESS) {
    // A window no bitmap can hold (sides beyond the toolkit's): the page cannot be scanned.
    host_.Message(DeviceCode{0}, TextId{text::kScanNotStarted}, false, MessageKind::Error);
    return -1;
  }
  ImgAccessBitmap(bitmap);
  if (ImgSetRowLength(bitmap, plan.rowBytes) != IMG_SUCCESS) return -3;
  ImgSetResolution(bitmap, s.Resolution, s.Resolution);

  const bool ntFamily = session_.NtFamily();
  const int stripLines = StripLines(plan.lineBytes, ntFamily);
  std::vector<std::uint8_t> strip;
  try {
    strip.assign(static_cast<std::size_t>(stripLines) * plan.lineBytes, 0);
  } catch (const std::bad_alloc&) {
    return -3;
  }

  const int started = SetupAndStartScan(s, block);
  if (started != 1 && WarmUpWait(s, block, started) != 1) return -1;
  return ReadStrips(bitmap, s, plan, strip, stripLines);
}

int PageScanner::ReadStrips(IMGBITMAP* bitmap, const ScanSettings& s, const ScanPlan& plan,
                            std::vector<std::uint8_t>& strip, int stripLines) {
  const ScannerDriverApi& api = session_.Api;
  const bool colour = plan.bitsPerPixel == 24;
  const int stripBytesFull = stripLines * plan.lineBytes;
  if (colour) session_.Colour.KZ_Icc_Initial();
  const long long pageBytes = static_cast<long long>(plan.rowBytes) * plan.lines;
  const long long n = stripBytesFull > 0 ? pageBytes / stripBytesFull : 0;
  const float step = n > 0 ? 100.0f / static_cast<float>(n) : 100.0f;
  float progress = 0;
  int writtenRows = 0;
  int remaining = plan.lines;
  const auto stayOnTopOff = [&] { host_.ProgressOnTop(false); };
  host_.ProgressOnTop(true);
  bool failed = false;
  // Between strips the pending messages run (ESC, the device's cancel, posted commands), and the
  // loop goes on at once: it waits only inside ReadScan, for the lines the device has not sent.
  while (remaining > 0) {
    host_.Pump();
    if (CancelRequested()) {
      stayOnTopOff();
      api.DoCancel();
      api.StopScan();
      DeviceMessage(kStatusUserCancel);
      return -1;
    }
    host_.RedrawProgress();
    const int lines = std::min(remaining, stripLines);
    const int bytes = lines * plan.lineBytes;
    BYTE unused = 0;
    if (!api.ReadScan(&unused, strip.data(), static_cast<DWORD>(bytes))) {
      BYTE s1 = 0, s2 = 0, s3 = 0, code = 0;
      api.GetScannerStatus(&s1, &s2, &s3, &code);
      stayOnTopOff();
      api.DoCancel();
      api.StopScan();
      DeviceMessage(code);
      return -1;
    }
    if (colour) session_.Colour.KZ_Icc_Convert2(strip.data(), strip.data(), bytes / 3);
    if (s.Invert) InvertScanLines(strip.data(), strip.data(), plan.lineBytes, lines);
    // Each scan line into the next bitmap row, cut to the row length.
    for (int i = 0; i < lines && writtenRows < bitmap->Height; ++i, ++writtenRows)
      ImgPutBitmapRow(bitmap, strip.data() + static_cast<std::size_t>(i) * plan.lineBytes,
                      writtenRows, std::min<LONG>(plan.lineBytes, bitmap->BytesPerLine));
    remaining -= lines;
    progress += step;
    host_.Pump();
    if (CancelRequested()) {
      stayOnTopOff();
      api.DoCancel();
      if (api.StopScan()) DeviceMessage(kStatusUserCancel);
      failed = true;
      break;
    }
    host_.ProgressPercent(static_cast<int>(progress));
    host_.RedrawProgress();
  }
  if (!failed) {
    host_.Pump();
    if (CancelRequested()) {
      stayOnTopOff();
      api.DoCancel();
      if (api.StopScan()) DeviceMessage(kStatusUserCancel);
      return -1;
    }
  }
  if (failed) return -1;
  if (!api.StopScan()) {
    BYTE s1 = 0, s2 = 0, s3 = 0, code = 0;
    api.GetScannerStatus(&s1, &s2, &s3, &code);
  }
  return 1;
}

int PageScanner::SaveScannedImage(IMGBITMAP* bitmap, int format, int page,
                                  const std::string& extension) {
  const std::string stem = DateStem();
  std::string name;
  if (session_.AdfLoaded == 0) {
    name = stem;
  } else if (page == 1) {
    job_.BatchStem = stem;
    name = job_.BatchStem + "-1";
  } else {
    if (job_.BatchStem.empty()) job_.BatchStem = stem;
    name = job_.BatchStem + "-" + std::to_string(page);
  }
  // The full name is kept whole: no buffer cuts a long target folder short. A file or a link
  // that has the name is not the job's: it stays, and the page takes a free name beside it.
  job_.LastSavedFile = platform::JoinPath(job_.TargetFolder, name + extension);
  const bool askedBefore = !job_.NamesAsked.insert(job_.LastSavedFile).second;
  IMGSAVEOPTIONS options;
  ImgGetDefaultSaveOptions(&options);
  if (bitmap->BitsPerPixel == 8 && format == IMG_FILE_TIF) options.Flags |= IMG_SAVE_GREY_TIFF;
  // A TIFF or JPEG page carries its comment from the save on, so that it gets its name once,
  // whole, with it. A comment that could not be written (a full disk, a size limit) leaves the
  // page saved whole without it: the page is kept and the job counts it.
  for (UINT slot = 0; slot < IMG_COMMENT_SLOTS; ++slot) ImgSetComment(slot, nullptr, 0);
  if (format == IMG_FILE_TIF || format == IMG_FILE_TIF_G4 || format == IMG_FILE_JPEG) {
    const std::string model = session_.Model();
    const std::string text = "Kestrane-" + model.substr(0, 11);
    const UINT slot = format == IMG_FILE_JPEG ? IMG_COMMENT_JPEG : IMG_COMMENT_DESCRIPTION;
    if (ImgSetComment(slot, reinterpret_cast<const BYTE*>(text.c_str()),
                      static_cast<UINT>(text.size() + 1)) == IMG_SUCCESS)
      options.WriteComments = 1;
  }
  RowProgress progress{this, {1, host_.HasProgress() ? 1 : 0}};
  // A page written whole that gets no name in the folder is kept in the user's temporary folder
  // (or, where even that fails, where it was written), and the save still fails, so that the job
  // stops and says where it is and why.
  platform::imaging::SavedFile saved;
  int result = platform::imaging::SaveFileKeepingOthers(
      job_.LastSavedFile.c_str(), bitmap, format, bitmap->BitsPerPixel, 10, SaveRows, &progress,
      &options, &saved, platform::TempDirectory());
  const DWORD saveError = GetLastError();
  if (saved.inKeepFolder) {
    job_.KeptInTemp = saved.path;
    job_.KeptForNoName = true;
    job_.LastSavedFile = platform::JoinPath(platform::TempDirectory(), BaseName(saved.path));
  } else if (saved.placement == platform::Placement::FreeName) {
    if (!askedBefore)
      job_.SavedElsewhere.push_back({Beside(saved.path, name + extension), saved.path});
    job_.LastSavedFile = platform::JoinPath(job_.TargetFolder, BaseName(saved.path));
  } else if (saved.placement == platform::Placement::Kept) {
    job_.KeptFile = saved.path;
  }
  // Named, but the disk reported an error after it: the page is there, to be checked.
  if (result != IMG_SUCCESS && (saved.placement == platform::Placement::AsAsked ||
                                saved.placement == platform::Placement::FreeName))
    job_.CheckFile = saved.path;
  // A page the folder kept none of, whatever its disk answered (no room, a quota, a size limit,
  // a disk error, a disk that can now only be read, a folder or a stick gone), is saved, whole
  // from memory, under its name in the user's temporary folder instead, and the save still
  // fails, so that the job stops and says where it is.
  if (saved.placement == platform::Placement::None && result != IMG_SUCCESS &&
      KeepsNoneOfThePage(saveError)) {
    const std::string elsewhere = platform::JoinPath(platform::TempDirectory(), name + extension);
    platform::imaging::SavedFile kept;
    RowProgress again{this, {1, 0}};
    if (platform::imaging::SaveFileKeepingOthers(elsewhere.c_str(), bitmap, format,
                                                 bitmap->BitsPerPixel, 10, SaveRows, &again,
                                                 &options, &kept) == IMG_SUCCESS) {
      job_.KeptInTemp = kept.path;
      job_.LastSavedFile = platform::JoinPath(platform::TempDirectory(), BaseName(kept.path));
    }
  }
  const int entry = job_.Entry;
  const int office = static_cast<int>(
      GetPrivateProfileIntA(std::to_string(entry).c_str(), "Office", -1, ProgramIniPath().c_str()));
  if (result == IMG_SUCCESS && (entry == 1 || office != -1))
    job_.Files.push_back(job_.LastSavedFile);
  // The caller reads why a save failed (a full disk, a size limit) from the last error.
  SetLastError(saveError);
  return result;
}

int WritePdfPage(IMGBITMAP* bitmap, const std::string& pdfPath, int dpi, int imageType, HGLOBAL dib,
                 int page) {
  int result = -1;
  const BITMAPINFOHEADER* info = nullptr;  // the DIB, locked while its rows are read
  // Memory that runs short while the page is coded fails the page as that.
  try {
    do {
      if (page == 1 && (!_pdfSetPath(pdfPath.c_str()) || !_pdfStartFile(2))) break;
      // The page is read where it lies, in the DIB (grey and colour) or in the bitmap (line art):
      // no working copy beside the two the job holds, which at 1200 dpi would be a third page.
      PDFIMAGE image{};
      image.order = PDFIMAGE_BGR;
      if (imageType != 0) {
        // No DIB of the page: there was no memory for it. It is checked against its own
        // allocation before a field of it is read.
        if (!dib) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        info = dib ? static_cast<const BITMAPINFOHEADER*>(GlobalLock(dib)) : nullptr;
        if (!info) break;
        const std::size_t size = GlobalSize(dib);
        if (size < sizeof(BITMAPINFOHEADER)) break;
        const WORD bits = info->biBitCount;
        const std::size_t colours = bits <= 8 && bits > 0 ? (std::size_t{1} << bits) : 0;
        const std::size_t offset = sizeof(BITMAPINFOHEADER) + 4 * colours;
        platform::imaging::DIBPixels pixels;
        if (size < offset ||
            platform::imaging::ReadDIBPixels(info, reinterpret_cast<const BYTE*>(info) + offset,
                                             size, &pixels) != IMG_SUCCESS)
          break;
        image.width = pixels.width;
        image.height = pixels.height;
        image.bitsPerPixel = static_cast<UINT>(pixels.bitsPerPixel);
        image.stride = static_cast<LONG>(pixels.stride);
        image.bits = pixels.top;
        image.palette = reinterpret_cast<const BYTE*>(pixels.palette);
      } else {
        if (!bitmap || ImgAccessBitmap(bitmap) != IMG_SUCCESS) break;
        image.width = bitmap->Width;
        image.height = bitmap->Height;
        image.bitsPerPixel = static_cast<UINT>(bitmap->BitsPerPixel);
        image.stride = bitmap->BytesPerLine;
        image.bits = bitmap->Data;
        image.palette =
            bitmap->BitsPerPixel <= 8 ? reinterpret_cast<const BYTE*>(bitmap->Palette) : nullptr;
      }
      // Line-art pages keep their own width: the page is not stretched to fill its rows.
      const int kind = image.bitsPerPixel == 1   ? PDF_PAGE_LINEART
                       : image.bitsPerPixel <= 8 ? PDF_PAGE_GREY
                                                 : PDF_PAGE_COLOUR;
      if (!_pdfStartPage(page, kind, image.width, image.height, dpi, dpi)) break;
      if (!(kind == PDF_PAGE_LINEART ? _pdfLineart(&image) : _jpegWriteImage(&image))) break;
      if (!_pdfEndPage()) break;
      result = 1;
    } while (false);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  }
  // The caller reads why a page failed (a full disk, a size limit) from the last error.
  const DWORD error = GetLastError();
  if (info) GlobalUnlock(dib);
  if (dib) GlobalFree(dib);
  if (result != 1) SetLastError(error);
  return result;
}

bool EndPdf(PageJob& job, std::string& pdfName, bool inTempFolder) {
  // A page that failed is cut off, and the document of the whole pages ends (where they are
  // kept is in LastFinishedDocument).
  const bool ended = platform::pdf::EndFileCuttingBack(
                         inTempFolder ? std::string() : platform::TempDirectory()) != 0;
  const DWORD error = GetLastError();
  const platform::pdf::FinishedDocument finished = platform::pdf::LastFinishedDocument();
  using Outcome = platform::pdf::FinishedDocument::Outcome;
  switch (finished.outcome) {
    case Outcome::None:
      break;
    case Outcome::Named:
    case Outcome::NamedUnsure:
      if (finished.placement == platform::Placement::FreeName)
        job.SavedElsewhere.push_back(
            {Beside(finished.path, WindowsBaseName(pdfName)), finished.path});
      // Named, but the disk reported an error after it: the document is there, to be checked.
      if (finished.outcome == Outcome::NamedUnsure) job.CheckFile = finished.path;
      break;
    case Outcome::NoName:
      if (finished.inKeepFolder) {
        job.KeptInTemp = finished.path;
        job.KeptForNoName = true;
      } else {
        job.KeptFile = finished.path;
      }
      break;
    case Outcome::InKeepFolder:
      job.KeptInTemp = finished.path;
      if (!finished.whole.path.empty()) {
        job.KeptFile = finished.whole.path;
        job.KeptBesideCopy = true;
        job.KeptFilePages = finished.whole.pages;
      }
      break;
  }
  if (ended) pdfName = platform::JoinPath(job.TargetFolder, BaseName(finished.path));
  SetLastError(error);
  return ended;
}

}  // namespace mervo
