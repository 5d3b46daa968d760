// The Hidapi backend: real HID devices through hidapi's hidraw backend. Reports of a device
// whose descriptor numbers none get report id 0 in front, as Windows hands them out.
#include <hidapi/hidapi.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "internal.h"
#include "win/hid.h"

namespace platform::hid {

namespace {

// A read looks at its cancel flag this often (hidapi cannot be woken otherwise).
constexpr int kReadSliceMs = 100;

// hid_init runs once, on the first call, through the function-local static; a failure is kept, so
// every later call answers false without retrying.
bool Initialised() {
  static const bool ok = hid_init() == 0;
  return ok;
}

// "hidraw3" from "/dev/hidraw3"; empty for any other path.
std::string NodeName(const char* path) {
  static const char kPrefix[] = "/dev/hidraw";
  // Only the prefix followed by one or more decimal digits passes: a null path, "/dev/hidraw"
  // alone or "/dev/hidraw3a" gives an empty string, which callers treat as skip or not found.
  if (!path || std::strncmp(path, kPrefix, sizeof kPrefix - 1) != 0) return {};
  const char* digits = path + sizeof kPrefix - 1;
  if (!*digits) return {};
  for (const char* p = digits; *p; ++p) {
    if (*p < '0' || *p > '9') return {};
  }
  return std::string("hidraw") + digits;
}

// Reads the whole sysfs report descriptor. If the file cannot be opened the vector stays empty,
// and DescriptorHasReportIds is asked about zero bytes.
bool NumbersReports(const std::string& node) {
  std::ifstream in("/sys/class/hidraw/" + node + "/device/report_descriptor", std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  return DescriptorHasReportIds(bytes.data(), bytes.size());
}

// One open hidraw device; it is closed with the handle. The id rule is fixed at open by the
// numbered flag.
class HidapiHandle : public detail::HidObject {
 public:
  HidapiHandle(hid_device* device, Identity identity, bool numbered)
      : device_(device), identity_(identity), numbered_(numbered) {}
  ~HidapiHandle() override { hid_close(device_); }
  Identity Attributes() override { return identity_; }

  // The report is read to data + 1 so that data[0] is free for the 0 id an unnumbered report is
  // given. For example, 64 bytes read from an unnumbered device are returned as 65, and a 64-byte
  // buffer fails.
  BOOL Read(void* buffer, DWORD toRead, DWORD* read) override {
    std::lock_guard lock(readMutex_);
    if (read) *read = 0;
    // The generation is taken before waiting, so only a cancel made during this read aborts it.
    const std::uint64_t generation = cancels_.load();
    waiting_ = true;
    std::uint8_t data[65];
    int n = 0;
    // A zero return is a 100 ms time-out with no report; the cancel flag is checked between
    // slices, so an abort is seen within about one slice.
    while ((n = hid_read_timeout(device_, data + 1, sizeof data - 1, kReadSliceMs)) == 0) {
      if (cancels_.load() != generation) {
        waiting_ = false;
        SetLastError(ERROR_OPERATION_ABORTED);
        return FALSE;
      }
    }
    waiting_ = false;
    if (n < 0) {
      SetLastError(ERROR_DEVICE_NOT_CONNECTED);
      return FALSE;
    }
    const std::uint8_t* report = data + 1;
    std::size_t length = static_cast<std::size_t>(n);
    if (!numbered_) {
      data[0] = 0;
      report = data;
      ++length;
    }
    // The report has already been taken from hidapi, so it is not kept for a later read.
    if (toRead < length) {
      SetLastError(ERROR_INVALID_USER_BUFFER);
      return FALSE;
    }
    std::memcpy(buffer, report, length);
    if (read) *read = static_cast<DWORD>(length);
    return TRUE;
  }

  // Matches CancelIoEx: ERROR_NOT_FOUND while no read waits. Otherwise the counter is bumped, and
  // the waiting read sees the change on its next slice.
  BOOL Cancel() override {
    if (!waiting_.load()) {
      SetLastError(ERROR_NOT_FOUND);
      return FALSE;
    }
    ++cancels_;
    return TRUE;
  }

 private:
  hid_device* device_;
  Identity identity_;
  bool numbered_;
  std::mutex readMutex_;
  // A counter rather than a flag, so each read compares against its own snapshot and never needs
  // the flag reset.
  std::atomic<std::uint64_t> cancels_{0};
  std::atomic<bool> waiting_{false};
};

}  // namespace

namespace detail {

// Interfaces whose path is not /dev/hidrawN are skipped. Each kept one gets the instance
// "hidraw&hidrawN" inside its path.
std::vector<Interface> EnumerateHidapi() {
  std::vector<Interface> found;
  if (!Initialised()) return found;
  hid_device_info* list = hid_enumerate(0, 0);
  for (hid_device_info* d = list; d; d = d->next) {
    const std::string node = NodeName(d->path);
    if (node.empty()) continue;
    Identity id{d->vendor_id, d->product_id, d->release_number};
    found.push_back({InterfacePath(id, "hidraw&" + node), id});
  }
  hid_free_enumeration(list);
  return found;
}

HANDLE OpenHidapi(const std::string& instance) {
  const std::string path = "/dev/" + instance;
  // The round trip through NodeName admits only a bare "hidrawN" instance; any other text, such as
  // a slash or a trailing letter, fails with ERROR_FILE_NOT_FOUND.
  if (!Initialised() || NodeName(path.c_str()) != instance) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  Identity id;
  bool known = false;
  // Enumerates again to fetch the identity of this node; a node missing from the list is not
  // opened.
  hid_device_info* list = hid_enumerate(0, 0);
  for (hid_device_info* d = list; d; d = d->next) {
    if (d->path && path == d->path) {
      id = {d->vendor_id, d->product_id, d->release_number};
      known = true;
      break;
    }
  }
  hid_free_enumeration(list);
  hid_device* device = known ? hid_open_path(path.c_str()) : nullptr;
  if (!device) {
    // A listed node that hid_open_path cannot open is reported as ERROR_ACCESS_DENIED, and an
    // unlisted one as ERROR_FILE_NOT_FOUND.
    SetLastError(known ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // The descriptor is read once here, so the id rule stays fixed for the handle's life.
  return platform::NewHandle(std::make_shared<HidapiHandle>(device, id, NumbersReports(instance)));
}

}  // namespace detail
}  // namespace platform::hid
