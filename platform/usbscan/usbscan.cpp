// The device files \\.\usbscan<n>: name parsing, backend choice, the handle object and the
// descriptor request.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <strings.h>

#include "internal.h"
#include "platform/kobject.h"
#include "win/base.h"
#include "win/usbscan.h"

namespace platform::usbscan {
namespace detail {
namespace {

// The same prefix is matched case-insensitively by ParseNumber and passed to
// RegisterDeviceNamespace, so the two always agree on which names belong here.
constexpr char kPrefix[] = "\\\\.\\usbscan";

// Holds a Backend value as an int: CurrentBackend fills it lazily from the environment, and
// SetBackend may overwrite it at any time.
std::atomic<int> g_backend{-1};  // -1: not chosen yet
// Bulk transfer timeout in milliseconds; SetTransferTimeout stores 1 in place of 0.
std::atomic<DWORD> g_timeout{30000};

struct AttachTable {
  std::mutex mutex;
  std::map<int, std::shared_ptr<BulkDevice>> devices;
};

// Allocated once and never deleted, so callers during static destruction still reach a live table.
AttachTable& Attached() {
  static AttachTable* table = new AttachTable();
  return *table;
}

// Wraps one Session as a handle object; mutex_ serializes Read, Write and OnClose, so calls on one
// handle never overlap inside the session.
class UsbScanFile : public FileLikeObject {
 public:
  explicit UsbScanFile(std::unique_ptr<Session> session) : session_(std::move(session)) {}

  BOOL Read(void* buffer, DWORD toRead, DWORD* read) override {
    // The count is zeroed first, so an empty or failing call reports 0 bytes; a zero-length
    // request succeeds without touching the session, even with a null buffer.
    if (read) *read = 0;
    if (toRead == 0) return TRUE;
    if (buffer == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    DWORD got = 0;
    BOOL ok = session_->Read(buffer, toRead, &got);
    // The session's count is passed on even when it fails, so a partial transfer is still
    // reported.
    if (read) *read = got;
    return ok;
  }

  BOOL Write(const void* buffer, DWORD toWrite, DWORD* written) override {
    if (written) *written = 0;
    if (toWrite == 0) return TRUE;
    if (buffer == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    DWORD put = 0;
    BOOL ok = session_->Write(buffer, toWrite, &put);
    if (written) *written = put;
    return ok;
  }

  void OnClose() override {
    std::lock_guard<std::mutex> lock(mutex_);
    session_->Close();
  }

  DeviceIdentity Identity() const { return session_->Identity(); }

 private:
  std::mutex mutex_;
  std::unique_ptr<Session> session_;
};

// "\\.\usbscan<n>" with n a plain decimal number 0..126.
int ParseNumber(const char* name) {
  // sizeof counts the terminating NUL, hence the minus one.
  const std::size_t prefixLength = sizeof kPrefix - 1;
  if (name == nullptr || strncasecmp(name, kPrefix, prefixLength) != 0) return -1;
  const char* digits = name + prefixLength;
  // At most three digits, so n cannot overflow; "usbscan1000" is refused here.
  if (*digits == '\0' || std::strlen(digits) > 3) return -1;
  int n = 0;
  for (const char* p = digits; *p; ++p) {
    if (*p < '0' || *p > '9') return -1;
    n = n * 10 + (*p - '0');
  }
  if (digits[0] == '0' && digits[1] != '\0') return -1;
  return n < kDeviceNameCount ? n : -1;
}

HANDLE OpenDeviceFile(const char* name, DWORD /*access*/) {
  const int number = ParseNumber(name);
  if (number < 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // Preset so that a backend returning no session without setting an error still reports
  // file-not-found.
  DWORD error = ERROR_FILE_NOT_FOUND;
  std::unique_ptr<Session> session;
  if (CurrentBackend() == Backend::Libusb) {
    session = OpenLibusb(number, &error);
  } else {
    session = OpenInProcess(number, &error);
    // In Devsim mode an in-process device is tried first; the socket client is tried only when
    // that number is reported absent, so other failures of an attached device are not masked.
    if (!session && error == ERROR_FILE_NOT_FOUND) session = OpenSocket(number, &error);
  }
  if (!session) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = NewHandle(std::make_shared<UsbScanFile>(std::move(session)));
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
  SetLastError(ERROR_SUCCESS);
  return h;
}

// call_once lets the static initializer, SetBackend and AttachDevice all call this, whichever runs
// first, with registration happening once.
void EnsureRegistered() {
  static std::once_flag once;
  std::call_once(once, [] { RegisterDeviceNamespace(kPrefix, OpenDeviceFile); });
}

// Device files are reachable as soon as the facility is linked in.
[[maybe_unused]] const int g_registered = (EnsureRegistered(), 0);

}  // namespace

std::shared_ptr<BulkDevice> AttachedDevice(int number) {
  AttachTable& t = Attached();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.devices.find(number);
  return it == t.devices.end() ? nullptr : it->second;
}

// A stall is reported like a transfer timeout: the caller is blocked for the full configured
// timeout before getting ERROR_SEM_TIMEOUT.
BOOL FailWithTimeout() {
  ::Sleep(TransferTimeout());
  SetLastError(ERROR_SEM_TIMEOUT);
  return FALSE;
}

// Returns FALSE for every input; Ok and Failed both end in ERROR_GEN_FAILURE.
BOOL FailWith(BulkResult result) {
  switch (result) {
    case BulkResult::Stalled:
      return FailWithTimeout();
    case BulkResult::Detached:
      SetLastError(ERROR_DEVICE_NOT_CONNECTED);
      return FALSE;
    case BulkResult::Failed:
    case BulkResult::Ok:
      break;
  }
  SetLastError(ERROR_GEN_FAILURE);
  return FALSE;
}

}  // namespace detail

void SetBackend(Backend backend) {
  detail::EnsureRegistered();
  detail::g_backend = static_cast<int>(backend);
}

Backend CurrentBackend() {
  int b = detail::g_backend.load();
  if (b < 0) {
    // An unset variable, or any value other than "libusb" in any case, selects Devsim.
    const char* env = std::getenv("MFP_USB_BACKEND");
    b = (env != nullptr && strcasecmp(env, "libusb") == 0) ? static_cast<int>(Backend::Libusb)
                                                           : static_cast<int>(Backend::Devsim);
    int expected = -1;
    // If SetBackend or another thread stored a value first, the exchange fails and the reload
    // returns that value, so every caller sees one choice.
    detail::g_backend.compare_exchange_strong(expected, b);
    b = detail::g_backend.load();
  }
  return static_cast<Backend>(b);
}

void SetTransferTimeout(DWORD ms) {
  detail::g_timeout = ms == 0 ? 1 : ms;
}
DWORD TransferTimeout() {
  return detail::g_timeout.load();
}

void AttachDevice(int number, std::shared_ptr<BulkDevice> device) {
  detail::EnsureRegistered();
  // Out-of-range numbers and null devices are silently ignored; attaching a number again replaces
  // the earlier device.
  if (number < 0 || number >= kDeviceNameCount || !device) return;
  auto& t = detail::Attached();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.devices[number] = std::move(device);
}

void DetachDevice(int number) {
  auto& t = detail::Attached();
  std::lock_guard<std::mutex> lock(t.mutex);
  // Erasing a number that is not attached does nothing.
  t.devices.erase(number);
}

void DetachAllDevices() {
  auto& t = detail::Attached();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.devices.clear();
}

}  // namespace platform::usbscan

// Only IOCTL_GET_DEVICE_DESCRIPTOR on a usbscan handle is served; other handle types or codes fail
// with ERROR_INVALID_FUNCTION, and the input buffer is ignored.
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID /*inBuffer*/,
                     DWORD /*inBufferSize*/, LPVOID outBuffer, DWORD outBufferSize,
                     LPDWORD bytesReturned, LPOVERLAPPED overlapped) {
  using platform::usbscan::detail::UsbScanFile;
  if (bytesReturned) *bytesReturned = 0;
  auto object = platform::LookupHandle(device);
  if (!object) return FALSE;  // ERROR_INVALID_HANDLE already set
  auto file = std::dynamic_pointer_cast<UsbScanFile>(object);
  if (!file || ioControlCode != IOCTL_GET_DEVICE_DESCRIPTOR) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  if (overlapped != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The buffer must hold a whole DEVICE_DESCRIPTOR; a larger buffer receives exactly sizeof bytes,
  // and bytesReturned says so.
  if (outBuffer == nullptr || outBufferSize < sizeof(DEVICE_DESCRIPTOR)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  const platform::usbscan::DeviceIdentity id = file->Identity();
  DEVICE_DESCRIPTOR d;
  d.usVendorId = id.vendorId;
  d.usProductId = id.productId;
  d.usBcdDevice = id.bcdDevice;
  d.usLanguageId = id.languageId;
  std::memcpy(outBuffer, &d, sizeof d);
  if (bytesReturned) *bytesReturned = sizeof d;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
