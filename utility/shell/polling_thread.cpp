/*
 * Runs a background loop that searches the present HID interfaces for a device whose vendor and
 * product ids match one of three hex pairs read with ReadMachineTwainText. Once it finds one, it
 * connects the scanner engine on the window's thread through RunOnUi, then reads 3-byte input
 * reports until a read fails. Execute repeats PollDeviceOnce, which runs ScanDevicesOnce (and,
 * through it, ReadButtonReports), then marks the device offline and pauses. reportHandle_ is
 * atomic so that RequestStop and Join, on other threads, can cancel a blocked ReadFile. mutex_ and
 * wake_ guard done_ and OpenTicks and wake every Wait. Report bytes are handed by value to
 * HandleButtonReport on the window's thread.
 */
#include "polling_thread.h"

#include <QString>
#include <cstdlib>

#include "fax_pages.h"
#include "logo_form.h"
#include "settings_form.h"
#include "message_presenter.h"
#include "platform/clock.h"
#include "trace.h"
#include "twain_key.h"
#include "win/hid.h"
#include "win/profile.h"
#include "win/winuser.h"
#include "text_ids.h"

namespace mervo {

namespace {

// Accepts 1 to 8 hex digits in either case, with no prefix, so the result fits 32 bits; "04b8"
// gives 0x04B8. On failure *value is left as it was.
bool ParseHex(const std::string& text, std::uint32_t* value) {
  if (text.empty() || text.size() > 8) return false;
  std::uint32_t v = 0;
  for (char c : text) {
    v <<= 4;
    if (c >= '0' && c <= '9')
      v |= static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      v |= static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      v |= static_cast<std::uint32_t>(c - 'A' + 10);
    else
      return false;
  }
  *value = v;
  return true;
}

constexpr const char* kPairNames[6] = {"VID", "PID", "VID1", "PID1", "VID2", "PID2"};

}  // namespace

int MatchRegistryPair(const std::array<std::string, 6>& values, std::uint16_t vendorId,
                      std::uint16_t productId) {
  std::uint32_t vendor = 0;
  std::uint32_t product = 0;
  // vendor and product live outside the pair loop, so a field left empty reuses the previous
  // pair's number: with {"04B8","0001","","0002",...} pair 0 is 04B8/0001 and pair 1 is 04B8/0002.
  for (int pair = 0; pair < 3; ++pair) {
    bool valid = true;
    for (int field = 0; field < 2; ++field) {
      const std::string& text = values[static_cast<std::size_t>(pair * 2 + field)];
      if (text.empty()) continue;  // keeps the number last read for this field
      std::uint32_t v = 0;
      // A bad field only disqualifies this pair; the other field still parses and carries into
      // later pairs.
      if (!ParseHex(text, &v)) {
        valid = false;
        continue;
      }
      (field == 0 ? vendor : product) = v;
    }
    // The parsed values are 32-bit, so one above 0xFFFF can never equal a 16-bit id.
    if (valid && vendor == vendorId && product == productId) return pair;
  }
  return -1;
}

TPollingThread::TPollingThread(TLogoForm* logo) : logo_(logo) {}

TPollingThread::~TPollingThread() {
  RequestStop();
  // Join joins the thread once it has ended; one that does not end in time is let go.
  if (thread_.joinable() && !Join(5000)) thread_.detach();
}

void TPollingThread::Start() {
  // done_ is set under the mutex after Execute returns, so Join's predicate sees it. Assigning to
  // a thread_ that is still joinable would call std::terminate.
  thread_ = std::thread([this] {
    Execute();
    std::lock_guard lock(mutex_);
    done_ = true;
    wake_.notify_all();
  });
}

bool TPollingThread::Running() const {
  // The stop condition is the logo form's flag; RequestStop only wakes waits and cancels reads so
  // that they look at it again.
  return logo_->FThreadRunning.load() != 0;
}

void TPollingThread::RequestStop() {
  {
    std::lock_guard lock(mutex_);
    wake_.notify_all();
  }
  // Cancelling makes the blocked ReadFile in ReadButtonReports fail, which ends report reading.
  if (HANDLE h = reportHandle_.load()) CancelIoEx(h, nullptr);
}

bool TPollingThread::Join(int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::unique_lock lock(mutex_);
  while (!done_) {
    // A read that began just after a cancel is cancelled again.
    lock.unlock();
    if (HANDLE h = reportHandle_.load()) CancelIoEx(h, nullptr);
    lock.lock();
    // Each wait is capped at 20 ms so the cancel above is retried; Join(5000) makes up to about
    // 250 tries before giving up.
    if (wake_.wait_until(
            lock,
            std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)),
            [this] { return done_; })) {
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
  if (thread_.joinable()) thread_.join();
  return true;
}

void TPollingThread::Wait(std::uint32_t ms) {
  std::unique_lock lock(mutex_);
  // Ends early only when a notify finds Running() false; otherwise it runs to the platform clock's
  // deadline.
  wake_.wait_until(lock, platform::RealDeadline(ms), [this] { return !Running(); });
}

void TPollingThread::Execute() {
  while (Running()) {
    try {
      // On NT the engine is connected here when no driver module is loaded; only a ConnectScanner
      // result of 1 counts, else the loop retries after 3 s.
      if (logo_->FVersionInfo.dwPlatformId == VER_PLATFORM_WIN32_NT) {
        bool loaded = logo_->FDriverModule.load() != nullptr;
        if (!loaded) {
          int connected = 0;
          logo_->RunOnUi([&] { connected = logo_->ConnectScanner(false); });
          loaded = connected == 1;
        }
        if (loaded) {
          PollDeviceOnce();
        } else {
          Wait(3000);
        }
      } else {
        PollDeviceOnce();
      }
    } catch (const std::exception& e) {
      // The device must stay watched: the loop goes on after a pause.
      Trace(std::string("polling error: ") + e.what());
      Wait(3000);
    } catch (...) {
      Trace("polling error");
      Wait(3000);
    }
  }
}

void TPollingThread::PollDeviceOnce() {
  // A failed scan is only traced, so the offline text below is still set.
  try {
    ScanDevicesOnce();
  } catch (const std::exception& e) {
    Trace(std::string("pass error: ") + e.what());
  }
  ++Passes;
  if (!Running()) return;
  // Runs after every pass, whether reading ended or nothing matched; the exchange traces the
  // disconnect only on a change from connected.
  logo_->RunOnUi([this] {
    logo_->SetConnectText(text::kScannerOffline);
    if (logo_->FConnected.exchange(0) != 0) Trace("disconnected");
  });
  Wait(2000);
}

void TPollingThread::ScanDevicesOnce() {
  GUID hid;
  HidD_GetHidGuid(&hid);
  HDEVINFO set =
      SetupDiGetClassDevsA(&hid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) {
    Wait(2000);
    return;
  }
  // Destroys the device list on every way out of this method, exceptions included.
  struct Release {
    HDEVINFO set;
    ~Release() { SetupDiDestroyDeviceInfoList(set); }
  } release{set};

  // The registry pairs are read again on each pass; an unreadable name stays empty, which
  // MatchRegistryPair treats as keeping the earlier number.
  std::array<std::string, 6> pairs;
  for (int i = 0; i < 6; ++i) {
    char value[64];
    if (ReadMachineTwainText(kPairNames[i], value, sizeof value))
      pairs[static_cast<std::size_t>(i)] = value;
  }

  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  for (DWORD member = 0;
       Running() && SetupDiEnumDeviceInterfaces(set, nullptr, &hid, member, &data); ++member) {
    DWORD needed = 0;
    // This first call only learns the needed size; its failure is expected.
    SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &needed, nullptr);
    std::vector<std::uint8_t> buffer(
        std::max<DWORD>(needed, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)));
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
    // cbSize must be the fixed struct's size, not the buffer's; the buffer is at least that size
    // so this write fits.
    detail->cbSize = sizeof *detail;
    int matched = -1;
    if (SetupDiGetDeviceInterfaceDetailA(set, &data, detail, static_cast<DWORD>(buffer.size()),
                                         nullptr, nullptr)) {
      {
        std::lock_guard lock(mutex_);
        // Only the first 64 open times are kept.
        if (OpenTicks.size() < 64) OpenTicks.push_back(GetTickCount64());
      }
      enumHandle_ =
          CreateFileA(detail->DevicePath, GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
      HIDD_ATTRIBUTES attributes{};
      attributes.Size = sizeof attributes;
      if (enumHandle_ != INVALID_HANDLE_VALUE && HidD_GetAttributes(enumHandle_, &attributes)) {
        matched = MatchRegistryPair(pairs, attributes.VendorID, attributes.ProductID);
      }
    }
    // Each non-matching interface costs a 2 s wait, so a pass over N of them takes about 2N
    // seconds.
    if (matched < 0) {
      if (enumHandle_ != INVALID_HANDLE_VALUE && enumHandle_) CloseHandle(enumHandle_);
      enumHandle_ = nullptr;
      Wait(2000);
      continue;
    }
    devicePresent_ = true;
    logo_->RunOnUi([this] {
      logo_->FReportConnectErrors = 0;
      // An engine connected since the last pass ended (the start's connect, the one this loop
      // just made, a job's) already holds the device: it is not opened a second time.
      if (!logo_->FJobRunning.load() && !logo_->FConnected.load()) {
        logo_->UnloadEngine();
        logo_->ConnectScanner(true);
      }
      // FLcdInfo supplies the limits that HandleButtonReport uses for the app list.
      if (logo_->FConnected.load()) logo_->Api.ReadLcdInformation(&FLcdInfo);
    });
    // A second handle is opened for reading reports; enumHandle_ stays open until reading ends.
    HANDLE report =
        CreateFileA(detail->DevicePath, GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    reportHandle_ = report == INVALID_HANDLE_VALUE ? nullptr : report;
    logo_->RunOnUi([this] { logo_->SetConnectText(text::kScannerOnline); });
    // Without an engine connection or a report handle, both handles are closed and the pass ends;
    // PollDeviceOnce then shows offline.
    if (logo_->FConnected.load() && reportHandle_.load()) {
      ReadButtonReports();
    } else {
      if (HANDLE h = reportHandle_.exchange(nullptr)) CloseHandle(h);
      CloseHandle(enumHandle_);
      enumHandle_ = nullptr;
    }
    // The first matching interface ends the pass; later members are not looked at.
    return;
  }
  // No member matched: the pass ends after the wait of the last one.
}

void TPollingThread::ReadButtonReports() {
  for (;;) {
    std::uint8_t report[3] = {};
    DWORD got = 0;
    // ReadFile blocks until a report arrives or RequestStop cancels it; a short read ends reading
    // just as a failure does.
    if (!Running() || !ReadFile(reportHandle_.load(), report, sizeof report, &got, nullptr) ||
        got < 3) {
      if (HANDLE h = reportHandle_.exchange(nullptr)) CloseHandle(h);
      devicePresent_ = false;
      if (enumHandle_) CloseHandle(enumHandle_);
      enumHandle_ = nullptr;
      return;
    }
    const std::uint8_t b1 = report[1];
    const std::uint8_t b2 = report[2];
    // Only bytes 1 and 2 are passed on, by value, because the buffer is reused on the next read.
    logo_->RunOnUi([this, b1, b2] { HandleButtonReport(b1, b2); });
    devicePresent_ = true;
  }
}

void TPollingThread::ReadEntry3() {
  char name[256];
  // Reads FName from section "3" of the program ini, empty when absent.
  GetPrivateProfileStringA("3", "FName", "", name, sizeof name, ProgramIniPath().c_str());
  FEntry3Name = name;
}

void TPollingThread::HandleButtonReport(std::uint8_t byte1, std::uint8_t byte2) {
  FReport = DecodeReport(byte1, byte2);
  char bytes[8];
  std::snprintf(bytes, sizeof bytes, "%02X %02X", byte1, byte2);
  Trace(std::string("report ") + bytes);
  const LcdLimits limits{FLcdInfo.MaxEntries, FLcdInfo.EntrySize};
  TMainForm* main = logo_->MainForm;
  // Nothing is posted when there is no main form.
  const auto post = [&](WPARAM w, LPARAM l) {
    if (main) PostMessageA(main->Handle(), WM_DEVICE_COMMAND, w, l);
  };
  switch (ActionOf(FReport)) {
    case ReportAction::TakeFaxPages: {
      // Only an engine with ReadFaxImage hands fax pages over; with any other the report is
      // ignored.
      if (!logo_->Api.pReadFaxImage || !main) return;
      const FaxPagesTaken taken = TakeFaxPages(*logo_, *main);
      if (taken.pages > 0) post(1, taken.lastSent ? dcFaxSentNotice : dcFaxReceivedNotice);
      return;
    }
    case ReportAction::SendList: {
      // SendList reuses the cached record; only SendChecksum, or the first SendList, builds it.
      if (!FListBuilt) {
        FListRecord = BuildLcdAppList(ProgramIniPath(), limits, FListChecksum);
        FListCount = FListRecord.count;
        FListChecksum = RecordChecksum(FListRecord);
        FListBuilt = true;
      }
      WriteRecordHeader(FListRecord, FListChecksum);
      // The length is the record's own, whatever the limits are now.
      logo_->Api.SendApplistAndCheckSum(static_cast<WORD>(FListRecord.bytes.size()),
                                        reinterpret_cast<AppListRecord*>(FListRecord.bytes.data()));
      char line[64];
      std::snprintf(line, sizeof line, "list sent %u entries checksum %04X", FListCount,
                    FListChecksum);
      Trace(line);
      return;
    }
    case ReportAction::ShowConfiguration: {
      ReadEntry3();
      const bool document = FEntry3Name == kDocumentAppName;
      if (main) {
        // Item 3 only when the list has one.
        main->FuncCombox->setCurrentIndex(document && main->FuncCombox->count() > 3 ? 3 : 0);
      }
      post(0, dcShowConfiguration);
      return;
    }
    case ReportAction::ScanToChosenLine: {
      ReadEntry3();
      logo_->FLaunchOrigin = 2;
      logo_->FLcdChoice = ChosenLineToEntry(FReport.choice, FEntry3Name == kDocumentAppName);
      // While a mail is being written, a warning is shown and no scan command is posted.
      if (logo_->FMailBusy) {
        ShowDeviceMessage(main, DeviceCode{0}, TextId{text::kFinishTheEmailFirst}, false,
                          MessageKind::Warning);
        return;
      }
      post(static_cast<WPARAM>(logo_->FLcdChoice), dcScanToEntry);
      return;
    }
    case ReportAction::SendChecksum: {
      // Rebuilt on every checksum request so that ini changes give a new checksum; the later
      // SendList sends this same record.
      FListRecord = BuildLcdAppList(ProgramIniPath(), limits, FListChecksum);
      FListCount = FListRecord.count;
      FListChecksum = RecordChecksum(FListRecord);
      FListBuilt = true;
      logo_->Api.SendAppList(FListChecksum);
      char line[48];
      std::snprintf(line, sizeof line, "checksum sent %04X", FListChecksum);
      Trace(line);
      return;
    }
    case ReportAction::CancelJob:
      post(0, dcCancelJob);
      return;
    case ReportAction::None:
      return;
  }
}

}  // namespace mervo
