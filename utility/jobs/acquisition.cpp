// One page from the scanner into a page bitmap: the window on the flatbed (ScanOnePage,
// SetScanArea), the request and the tone table (AcquirePage, SetupAndStartScan), the warm-up
// waits, the strip loop with its cancel checks, and the progress window's callbacks.
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <new>

#include "logo_form.h"
#include "main_form.h"
#include "message_presenter.h"
#include "platform/clock.h"
#include "win/base.h"
#include "shown_path.h"

namespace mervo {

namespace {

// The status code that WarmUpWait treats as "still warming up": only this code leads to the
// countdown and a retry of the start.
constexpr BYTE kStatusWarmingUp = 164;
// Passed to DeviceMessage when a cancel stops ReadStrips, so the user sees the device's own cancel
// text.
constexpr BYTE kStatusUserCancel = 159;
// One countdown in WarmUpWait. With its counter at 1, the loop runs at most twice, so a cold lamp
// is waited on for up to 60 s in total.
constexpr std::uint32_t kWarmUpWaitMs = 30000;
constexpr std::uint32_t kMessageWaitMs = 200;

QString Text(int id) {
  return QString::fromUtf8(LoadUiString(id).c_str());
}

}  // namespace

// Needs FMaxScanWidth and FMaxScanLength set first, as ScanOnePage does just before the call.
// PlaceScanWindow writes the placed window into FScanSettings, and the launch origin falls back to
// 0 when there is no logo_ form.
bool TMainForm::SetScanArea() {
  WindowRequest request;
  request.sizeIndex = FScanSizeIndex;
  request.maxWidth = FMaxScanWidth;
  request.maxLength = FMaxScanLength;
  request.fileFormat = FFileFormat;
  request.launchOrigin = logo_ ? logo_->FLaunchOrigin : 0;
  return PlaceScanWindow(request, &FScanSettings);
}

int TMainForm::ScanOnePage(IMGBITMAP* bitmap) {
  // Used when there is no logo_ form, giving all-default maxima. AcquirePage then returns -1
  // before scanning anyway.
  static const ScannerAbilityEx kNone{};
  const ScannerAbilityEx& ability = logo_ ? logo_->FAbility : kNone;
  FMaxScanWidth = ability.FlatbedMaxWidth;
  FMaxScanLength = ability.FlatbedMaxLength;
  ScanSettings& s = FScanSettings;
  // WindowLargeEnough is only asked once placement succeeded. Either failure shows text 10237 and
  // returns 0 before the bitmap is touched.
  if (!SetScanArea() || !WindowLargeEnough(s)) {
    ShowDeviceMessage(this, DeviceCode{0}, TextId{10237}, false, MessageKind::Error);
    return 0;
  }
  s.Resolution = static_cast<std::uint16_t>(FScanDpi);
  s.Invert = 0;
  s.Unit = 0;
  s.HalftoneFlag = 0;
  // These default levels hold unless the copy style below overrides them.
  s.Highlight = 250;
  s.Shadow = 0;
  // Only when the function list is hidden is the copy style taken. An index of -1 (nothing
  // selected) or above 2 falls back to style 0.
  if (FuncCombox->isHidden()) {
    int style = CopyCombox->currentIndex();
    if (style < 0 || style > 2) style = 0;  // no style chosen: text
    CopyStyleLevels(style, &s.Highlight, &s.Shadow);
  }
  s.Mode = ModeOfImageType(FImageType);
  // AcquirePage gives 1 on success, -3 when the bitmap or strip buffer could not be made, and -1
  // for every other stop.
  const int result = AcquirePage(bitmap, s, ability);
  if (result >= 1) return 1;
  // On any failure the page bitmap is given back. Only -3 gets a box here; the other paths have
  // shown theirs already, or show none.
  ImgReleaseBitmap(bitmap);
  ImgFreeBitmap(bitmap);
  if (result == -3)
    ShowDeviceMessage(this, DeviceCode{0}, TextId{10236}, false, MessageKind::Error);
  return 0;
}

// The caller's table must hold all of the built table's bytes. SetupAndStartScan passes 256.
void TMainForm::BuildToneCurve(std::uint8_t* table, ScanSettings& settings) {
  const auto built = BuildToneTable(&settings);
  std::memcpy(table, built.data(), built.size());
}

int TMainForm::GetWidthAlignment(const ScannerAbilityEx& ability, const ScanSettings& settings) {
  return WidthAlignment(ability, settings);
}

void TMainForm::InvertScanLines(std::uint8_t* destination, const std::uint8_t* source,
                                int bytesPerLine, int lines) {
  // The count is computed in size_t so that bytesPerLine times lines cannot overflow int. Each
  // byte is read before it is written at the same index, so destination may equal source, as
  // ReadStrips uses it.
  const std::size_t n = static_cast<std::size_t>(bytesPerLine) * static_cast<std::size_t>(lines);
  for (std::size_t i = 0; i < n; ++i) destination[i] = static_cast<std::uint8_t>(~source[i]);
}

void TMainForm::DeviceMessage(BYTE code) {
  ShowDeviceMessage(this, DeviceCode{code}, TextId{0}, true, MessageKind::Information);
}

// First drains the pending events, then blocks until one more arrives. The single-shot timer
// guarantees that wake-up within the deadline.
void TMainForm::PumpMessages() {
  QCoreApplication::processEvents();
  // Then wait for the next message, but no longer than 200 ms on the platform clock (the tray
  // icon's timer normally brings one sooner).
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  // With no dispatcher, only the first pass runs and nothing blocks.
  if (!dispatcher) return;
  const platform::Deadline deadline = platform::Deadline::After(kMessageWaitMs);
  QTimer wake;
  wake.setSingleShot(true);
  // At least 1 ms, so an expired deadline still gives a real timer event to end WaitForMoreEvents.
  wake.start(std::max(deadline.PollTimeoutMs(), 1));
  dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
}

// Without a status window, the last stored FJobAborted stands, so a cancel seen once keeps being
// reported.
bool TMainForm::CancelRequested() {
  TStatusForm* status = JobWindow();
  if (status) FJobAborted = status->FCancelled;
  return FJobAborted != 0;
}

void TMainForm::WaitWithCountdown(std::uint32_t ms) {
  // Sleeps on the platform clock a second at a time and shows the seconds passed; no messages
  // are dispatched meanwhile.
  // The last second is shown too when a late wake-up passes it and the end of the wait at once.
  const DWORD start = GetTickCount();
  DWORD shown = 0;
  for (;;) {
    // Unsigned subtraction keeps the elapsed time right across a tick-count wrap.
    const DWORD elapsed = GetTickCount() - start;
    // Clamping to ms makes a late wake-up show the final second. For example, ms 30000 and elapsed
    // 30040 give 30.
    const DWORD seconds = std::min<DWORD>(elapsed, ms) / 1000;
    if (seconds != shown) {
      shown = seconds;
      if (TStatusForm* status = JobWindow()) {
        status->StatusText->setText(QString::number(seconds));
        status->StatusText->adjustSize();
        status->repaint();
      }
    }
    if (elapsed >= ms) break;
    // Sleeps to the next whole second but not past the end. For example, elapsed 2350 sleeps 650
    // ms.
    const DWORD toNextSecond = 1000 - elapsed % 1000;
    Sleep(std::min<DWORD>(toNextSecond, ms - elapsed));
  }
}

// Reads rows first to first+count-1 into consecutive BytesPerLine slices of buffer, so buffer must
// hold count rows. userRecord[0] counts rows, and a nonzero userRecord[1] turns the bar on. For
// example, Height 200 and counter 100 give 50.
int TMainForm::SaveRowCallback(IMGBITMAP* bitmap, std::uint8_t* buffer, int first, int count,
                               std::int32_t* userRecord) {
  QCoreApplication::processEvents();
  for (int row = first; row < first + count; ++row) {
    ImgAccessBitmap(bitmap);
    const LONG got = ImgGetBitmapRow(bitmap, buffer, row, bitmap->BytesPerLine);
    ImgReleaseBitmap(bitmap);
    if (got < bitmap->BytesPerLine) return 0;  // a short row stops the save
    if (userRecord && userRecord[1] != 0) {
      ++userRecord[0];
      // The bar's range ends at 100: the counter starts at 1, so the last row asks for 101.
      if (TStatusForm* status = JobWindow())
        status->ProgressBar1->setValue(static_cast<int>(
            std::min<LONG>(userRecord[0] * 100 / std::max<LONG>(bitmap->Height, 1), 100)));
    }
    buffer += bitmap->BytesPerLine;
  }
  return 1;
}

// Returning 0 asks the caller to stop once the status window has been cancelled. Otherwise it
// moves the bar to percent and returns 1.
int TMainForm::ProgressCallback(int percent) {
  QCoreApplication::processEvents();
  TStatusForm* status = JobWindow();
  if (status && status->FCancelled) return 0;
  if (status) status->ProgressBar1->setValue(percent);
  return 1;
}

// Returns 1 when started, -1 when the driver rejects the parameters, and -2 when StartScan fails,
// having shown the device status message. WarmUpWait relies on -2 to skip a second box.
int TMainForm::SetupAndStartScan(ScanSettings& s, ScanParameter& block) {
  const ScannerDriverApi& api = logo_->Api;
  BYTE feeder = 0;
  api.GetADFStatus(&feeder);
  // The source is the feeder whenever the ADF reports paper, else the flatbed.
  block.Source = feeder > 0 ? 1 : 0;
  ScanSettings curve = s;
  // Inverted scans have their lines flipped after reading, so the curve gets the negated
  // brightness to keep the result's tone.
  if (s.Invert) curve.Brightness = static_cast<std::int8_t>(-s.Brightness);
  // Below copy mode 1, the levels are forced to full range in both the saved settings and the
  // curve.
  if (logo_->FCopyMode < 1) {
    s.Highlight = 255;
    s.Shadow = 0;
    curve.Highlight = 255;
    curve.Shadow = 0;
  }
  std::uint8_t table[256];
  BuildToneCurve(table, curve);
  // BuildToneTable gets the curve settings by pointer, and their Gamma is carried back into s.
  s.Gamma = curve.Gamma;
  // The device block is kept neutral because the gamma table sent to all three channels carries
  // contrast, brightness and levels.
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

// Called after a failed start. Unless the device reports warm-up, it cancels, stops and returns
// -1. Otherwise it counts down, retries and returns 1 once a start succeeds.
int TMainForm::WarmUpWait(ScanSettings& s, ScanParameter& block, int firstResult) {
  const ScannerDriverApi& api = logo_->Api;
  TStatusForm* status = JobWindow();
  BYTE s1 = 0, s2 = 0, s3 = 0, code = 0;
  api.GetScannerStatus(&s1, &s2, &s3, &code);
  if (code != kStatusWarmingUp) {
    if (status) status->SetStayOnTop(false);
    // A failed StartScan has shown its message already; the status read after it says nothing
    // more ("no error"), so no second box.
    if (code != 0 && firstResult != -2) DeviceMessage(code);
    api.DoCancel();
    api.StopScan();
    return -1;
  }
  if (status) {
    status->setWindowTitle(Text(61184));
    status->StatusLabel->setText(Text(10222));
    // Matches kWarmUpWaitMs in seconds until WaitWithCountdown begins overwriting it with the
    // seconds passed.
    status->StatusText->setText("30");
    status->StatusText->adjustSize();
    status->show();
    status->SetStayOnTop(true);
  }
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
    // counter 1 then 0 continues, and -1 ends the loop, so there are two tries at most.
    if (--counter < 0) break;
  }
  status = JobWindow();
  if (started) {
    if (status) {
      status->SetStayOnTop(true);
      status->StatusLabel->setText(Text(10208) + "...Page1");
      status->PathLbl->setText(Text(61024) + " " + ShownPath(FTargetFolder));
      status->repaint();
    }
    return 1;
  }
  if (status) {
    status->close();
    status->SetStayOnTop(false);
  }
  // After giving up, a nonzero status brings warning 10237. The device is cancelled and stopped
  // only when the last try got as far as StartScan (-2).
  if (code != 0) ShowDeviceMessage(this, DeviceCode{0}, TextId{10237}, false, MessageKind::Warning);
  if (result == -2) {
    api.DoCancel();
    api.StopScan();
  }
  return -1;
}

// Returns -1 with no logo_ form, on a failed start, or on a cancel or read failure; -3 for bitmap
// or memory failures; and 1 with the page filled.
int TMainForm::AcquirePage(IMGBITMAP* bitmap, ScanSettings& s, const ScannerAbilityEx& ability) {
  if (!logo_) return -1;
  TStatusForm* status = JobWindow();
  if (status) status->ProgressBar1->setValue(0);
  const ScanPlan plan = PlanScan(ability, &s);
  // The int8 levels are clamped to -127..127, so a brightness of 200 becomes 127.
  s.Contrast = static_cast<std::int8_t>(std::clamp(FContrast, -127, 127));
  s.Brightness = static_cast<std::int8_t>(std::clamp(FBrightness, -127, 127));
  ScanParameter block = FillScanRequest(s, plan, false);

  // The page bitmap: line art entry 0 white and 1 black, grey a grey ramp, colour no palette
  // (the toolkit's palettes for a null one); rows of the scan line's length.
  const UINT colours = plan.bitsPerPixel == 1 ? 2 : plan.bitsPerPixel == 8 ? 256 : 0;
  // Created before the scan starts, so a memory failure never leaves the device mid-page.
  if (ImgCreateBitmap(bitmap, IMG_MEMORY_CONVENTIONAL, plan.bitmapWidth, plan.lines,
                      plan.bitsPerPixel, IMG_ORDER_BGR, nullptr, colours, 0) != IMG_SUCCESS)
    return -3;  // no bitmap: the page is not scanned
  ImgAccessBitmap(bitmap);
  if (ImgSetRowLength(bitmap, plan.rowBytes) != IMG_SUCCESS) return -3;
  ImgSetResolution(bitmap, s.Resolution, s.Resolution);

  // dwPlatformId 2 is the NT platform, and StripLines sizes the strip with it.
  const bool ntFamily = logo_->FVersionInfo.dwPlatformId == 2;
  const int stripLines = StripLines(plan.lineBytes, ntFamily);
  std::vector<std::uint8_t> strip;
  try {
    strip.assign(static_cast<std::size_t>(stripLines) * plan.lineBytes, 0);
  } catch (const std::bad_alloc&) {
    return -3;
  }

  const int started = SetupAndStartScan(s, block);
  // A first start other than 1 gets one chance through WarmUpWait.
  if (started != 1 && WarmUpWait(s, block, started) != 1) return -1;
  return ReadStrips(bitmap, s, plan, strip, stripLines);
}

// Progress steps by 100/n, where n is page bytes over full-strip bytes. For example, rowBytes
// 2500, 3300 lines and 100-line strips of 2500 bytes give n = 33 and a step of about 3.03.
int TMainForm::ReadStrips(IMGBITMAP* bitmap, const ScanSettings& s, const ScanPlan& plan,
                          std::vector<std::uint8_t>& strip, int stripLines) {
  const ScannerDriverApi& api = logo_->Api;
  const bool colour = plan.bitsPerPixel == 24;
  const int stripBytesFull = stripLines * plan.lineBytes;
  if (colour) logo_->Colour.KZ_Icc_Initial();
  const long long pageBytes = static_cast<long long>(plan.rowBytes) * plan.lines;
  // A zero strip size would divide by zero, so n becomes 0 and the step 100.
  const long long n = stripBytesFull > 0 ? pageBytes / stripBytesFull : 0;
  const float step = n > 0 ? 100.0f / static_cast<float>(n) : 100.0f;
  float progress = 0;
  int writtenRows = 0;
  int remaining = plan.lines;
  const auto statusForm = [] { return JobWindow(); };
  const auto stayOnTopOff = [&] {
    if (TStatusForm* f = statusForm()) f->SetStayOnTop(false);
  };
  if (TStatusForm* f = statusForm()) f->SetStayOnTop(true);
  bool failed = false;
  while (remaining > 0) {
    PumpMessages();
    // A cancel before a read always shows the cancel message. After a read, the message shows only
    // if StopScan succeeds, and the loop breaks.
    if (CancelRequested()) {
      stayOnTopOff();
      api.DoCancel();
      api.StopScan();
      DeviceMessage(kStatusUserCancel);
      return -1;
    }
    if (TStatusForm* f = statusForm()) f->repaint();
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
    // At 24 bits, bytes / 3 is the pixel count converted in place.
    if (colour) logo_->Colour.KZ_Icc_Convert2(strip.data(), strip.data(), bytes / 3);
    if (s.Invert) InvertScanLines(strip.data(), strip.data(), plan.lineBytes, lines);
    // Each scan line into the next bitmap row, cut to the row length.
    for (int i = 0; i < lines && writtenRows < bitmap->Height; ++i, ++writtenRows)
      ImgPutBitmapRow(bitmap, strip.data() + static_cast<std::size_t>(i) * plan.lineBytes,
                      writtenRows, std::min<LONG>(plan.lineBytes, bitmap->BytesPerLine));
    remaining -= lines;
    progress += step;
    PumpMessages();
    if (CancelRequested()) {
      stayOnTopOff();
      api.DoCancel();
      if (api.StopScan()) DeviceMessage(kStatusUserCancel);
      failed = true;
      break;
    }
    if (TStatusForm* f = statusForm()) {
      f->ProgressBar1->setValue(static_cast<int>(progress));
      f->repaint();
    }
  }
  // One last cancel check after the final strip, before the scan is stopped normally.
  if (!failed) {
    PumpMessages();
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

}  // namespace mervo
