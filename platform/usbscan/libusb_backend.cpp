// The libusb backend: real still-image devices.
//
// A multifunction device shows one configuration with several interfaces: a printer interface
// (class 7, bulk out and in), a still-image or vendor interface (class 6 or 0xFF) and often an
// HID interface (class 3). The scanner's commands go to the still-image or vendor interface with
// a bulk pair, never to the printer or the HID interface, so the kernel's printer driver stays
// bound. A device counts when one of its interfaces is of the still-image class, or when the
// caller's product table lists it (SetVendorInterfaceDevices) and it has a vendor interface with
// a bulk pair. Devices are numbered in bus and address order.
//
// The bus is walked when device number 0 is opened (every device search starts there) or when
// a device found on an earlier walk has gone; other numbers use the last walk. An open handle
// claims the scanner interface until it is closed. A device the user may not open is reported
// with its device node and the permission it lacks (LastOpenFailure).
#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

#include "internal.h"
#include "platform/clock.h"
#include "win/base.h"

namespace platform::usbscan {
namespace {

constexpr std::uint8_t kStillImageClass = 0x06;
constexpr std::uint8_t kVendorClass = 0xFF;

thread_local std::string t_openFailure;
std::atomic<VendorInterfaceFilter> g_vendorInterfaceDevices{nullptr};

// True when the caller's product table lists the device.
bool Listed(std::uint16_t vendorId, std::uint16_t productId) {
  const VendorInterfaceFilter listed = g_vendorInterfaceDevices.load();
  return listed != nullptr && listed(vendorId, productId);
}

libusb_context* Context() {
  static libusb_context* context = [] {
    libusb_context* c = nullptr;
    return libusb_init(&c) == 0 ? c : nullptr;
  }();
  return context;
}

struct Candidate {
  libusb_device* device = nullptr;  // one reference held by the bus walk
  std::uint8_t bus = 0;
  std::uint8_t address = 0;
  int interface = -1;
  std::uint8_t endpointIn = 0;
  std::uint8_t endpointOut = 0;
  DeviceIdentity identity;
};

// The scanner interface of a device: the first of the still-image class (or, for a listed
// device, of the vendor class) with a bulk-in and a bulk-out endpoint.
bool FindScannerInterface(libusb_device* device, bool listed, Candidate* out) {
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(device, &config) != 0 &&
      libusb_get_config_descriptor(device, 0, &config) != 0) {
    return false;
  }
  bool found = false;
  for (int i = 0; i < config->bNumInterfaces && !found; ++i) {
    const libusb_interface& iface = config->interface[i];
    if (iface.num_altsetting < 1) continue;
    const libusb_interface_descriptor& alt = iface.altsetting[0];
    const bool scanner =
        alt.bInterfaceClass == kStillImageClass || (listed && alt.bInterfaceClass == kVendorClass);
    if (!scanner) continue;
    std::uint8_t in = 0, out_ = 0;
    for (int e = 0; e < alt.bNumEndpoints; ++e) {
      const libusb_endpoint_descriptor& ep = alt.endpoint[e];
      if ((ep.bmAttributes & 0x03) != LIBUSB_TRANSFER_TYPE_BULK) continue;
      if ((ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0) {
        if (in == 0) in = ep.bEndpointAddress;
      } else if (out_ == 0) {
        out_ = ep.bEndpointAddress;
      }
    }
    if (in != 0 && out_ != 0) {
      out->interface = alt.bInterfaceNumber;
      out->endpointIn = in;
      out->endpointOut = out_;
      found = true;
    }
  }
  libusb_free_config_descriptor(config);
  return found;
}

// The still-image devices of the last bus walk, in number order.
class Bus {
 public:
  // The device at `number`; walks the bus first for number 0 or when `rewalk`.
  bool Find(int number, bool rewalk, Candidate* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (number == 0 || rewalk || !walked_) Walk();
    if (number < 0 || static_cast<std::size_t>(number) >= devices_.size()) return false;
    *out = devices_[static_cast<std::size_t>(number)];
    libusb_ref_device(out->device);  // the caller's own reference
    return true;
  }
  int Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    Walk();
    return static_cast<int>(devices_.size());
  }

 private:
  void Walk() {
    for (Candidate& c : devices_) libusb_unref_device(c.device);
    devices_.clear();
    walked_ = true;
    libusb_context* context = Context();
    if (context == nullptr) return;
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(context, &list);
    for (ssize_t i = 0; i < n; ++i) {
      libusb_device* device = list[i];
      libusb_device_descriptor d;
      if (libusb_get_device_descriptor(device, &d) != 0) continue;
      Candidate c;
      if (!FindScannerInterface(device, Listed(d.idVendor, d.idProduct), &c)) continue;
      c.device = libusb_ref_device(device);
      c.bus = libusb_get_bus_number(device);
      c.address = libusb_get_device_address(device);
      c.identity.vendorId = d.idVendor;
      c.identity.productId = d.idProduct;
      c.identity.bcdDevice = d.bcdDevice;
      devices_.push_back(c);
    }
    if (list != nullptr) libusb_free_device_list(list, 1);
    std::sort(devices_.begin(), devices_.end(), [](const Candidate& a, const Candidate& b) {
      return a.bus != b.bus ? a.bus < b.bus : a.address < b.address;
    });
  }

  std::mutex mutex_;
  bool walked_ = false;
  std::vector<Candidate> devices_;
};

Bus& TheBus() {
  static Bus* bus = new Bus();  // lives as long as the process: handles may outlive statics
  return *bus;
}

// The transfer time-out in real milliseconds (the time-out is counted on the platform clock).
unsigned int RealTimeout() {
  const double scale = platform::ClockScale();
  double real = TransferTimeout() / (scale > 0 ? scale : 1.0);
  real = std::ceil(real);
  if (real < 1) real = 1;
  if (real > 4e9) real = 4e9;
  return static_cast<unsigned int>(real);
}

class LibusbSession : public detail::Session {
 public:
  LibusbSession(libusb_device_handle* handle, const Candidate& c)
      : handle_(handle),
        interface_(c.interface),
        in_(c.endpointIn),
        out_(c.endpointOut),
        identity_(c.identity) {
    unsigned char langs[4] = {};
    if (libusb_get_string_descriptor(handle_, 0, 0, langs, sizeof langs) >= 4) {
      identity_.languageId = static_cast<std::uint16_t>(langs[2] | (langs[3] << 8));
    }
  }

  DeviceIdentity Identity() const override { return identity_; }

  BOOL Read(void* buffer, DWORD toRead, DWORD* read) override {
    return Transfer(in_, static_cast<unsigned char*>(buffer), toRead, read);
  }

  BOOL Write(const void* buffer, DWORD toWrite, DWORD* written) override {
    return Transfer(out_, static_cast<unsigned char*>(const_cast<void*>(buffer)), toWrite, written);
  }

  void Close() override {
    if (handle_ == nullptr) return;
    libusb_release_interface(handle_, interface_);
    libusb_close(handle_);
    handle_ = nullptr;
  }

  ~LibusbSession() override { Close(); }

 private:
  // One bulk transfer. A read that ends early (the device's short packet) answers the bytes
  // that came.
  BOOL Transfer(unsigned char endpoint, unsigned char* data, DWORD length, DWORD* moved) {
    if (handle_ == nullptr) {
      SetLastError(ERROR_DEVICE_NOT_CONNECTED);
      return FALSE;
    }
    int done = 0;
    const int r = libusb_bulk_transfer(handle_, endpoint, data,
                                       static_cast<int>(std::min<DWORD>(length, 0x7FFFFFFF)), &done,
                                       RealTimeout());
    if (r == 0 || (r == LIBUSB_ERROR_TIMEOUT && done > 0)) {
      *moved = static_cast<DWORD>(done);
      return TRUE;
    }
    if (r == LIBUSB_ERROR_PIPE) libusb_clear_halt(handle_, endpoint);
    SetLastError(LibusbErrorToWin32(r));
    return FALSE;
  }

  libusb_device_handle* handle_;
  int interface_;
  unsigned char in_;
  unsigned char out_;
  DeviceIdentity identity_;
};

// Opens and claims the scanner interface of `c`; a libusb error code on failure.
int OpenCandidate(const Candidate& c, std::unique_ptr<detail::Session>* session) {
  libusb_device_handle* handle = nullptr;
  int r = libusb_open(c.device, &handle);
  if (r != 0) return r;
  // Only the scanner interface is claimed: a driver bound to it gives way for as long as the
  // handle is open, and the printer interface keeps its driver.
  libusb_set_auto_detach_kernel_driver(handle, 1);
  r = libusb_claim_interface(handle, c.interface);
  if (r != 0) {
    libusb_close(handle);
    return r;
  }
  *session = std::make_unique<LibusbSession>(handle, c);
  return 0;
}

}  // namespace

DWORD LibusbErrorToWin32(int error) {
  switch (error) {
    case LIBUSB_SUCCESS:
      return ERROR_SUCCESS;
    case LIBUSB_ERROR_IO:
      return ERROR_GEN_FAILURE;
    case LIBUSB_ERROR_INVALID_PARAM:
      return ERROR_INVALID_PARAMETER;
    case LIBUSB_ERROR_ACCESS:
      return ERROR_ACCESS_DENIED;
    case LIBUSB_ERROR_NO_DEVICE:
      return ERROR_DEVICE_NOT_CONNECTED;
    case LIBUSB_ERROR_NOT_FOUND:
      return ERROR_FILE_NOT_FOUND;
    case LIBUSB_ERROR_BUSY:
      return ERROR_SHARING_VIOLATION;
    case LIBUSB_ERROR_TIMEOUT:
      return ERROR_SEM_TIMEOUT;
    case LIBUSB_ERROR_OVERFLOW:
      return ERROR_INVALID_DATA;
    case LIBUSB_ERROR_PIPE:
      return ERROR_GEN_FAILURE;
    case LIBUSB_ERROR_INTERRUPTED:
      return ERROR_CANCELLED;
    case LIBUSB_ERROR_NO_MEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case LIBUSB_ERROR_NOT_SUPPORTED:
      return ERROR_NOT_SUPPORTED;
    default:
      return ERROR_GEN_FAILURE;
  }
}

void SetVendorInterfaceDevices(VendorInterfaceFilter listed) {
  g_vendorInterfaceDevices.store(listed);
}

int LibusbDeviceCount() {
  return TheBus().Count();
}

std::string LastOpenFailure() {
  return t_openFailure;
}

namespace detail {

std::unique_ptr<Session> OpenLibusb(int number, DWORD* error) {
  *error = ERROR_FILE_NOT_FOUND;
  t_openFailure.clear();
  std::unique_ptr<Session> session;
  Candidate c;
  if (!TheBus().Find(number, false, &c)) return nullptr;
  int r = OpenCandidate(c, &session);
  libusb_unref_device(c.device);
  if (r == LIBUSB_ERROR_NO_DEVICE || r == LIBUSB_ERROR_NOT_FOUND) {
    // Gone since the last walk: walk again; a device that vanished is simply not there.
    if (!TheBus().Find(number, true, &c)) return nullptr;
    r = OpenCandidate(c, &session);
    libusb_unref_device(c.device);
  }
  if (r == 0) return session;
  if (r == LIBUSB_ERROR_NO_DEVICE || r == LIBUSB_ERROR_NOT_FOUND) return nullptr;
  *error = LibusbErrorToWin32(r);
  if (r == LIBUSB_ERROR_ACCESS) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "no permission to read and write the USB device node /dev/bus/usb/%03u/%03u "
                  "(device %04x:%04x); install the udev rule for this device",
                  c.bus, c.address, c.identity.vendorId, c.identity.productId);
    t_openFailure = text;
  } else if (r == LIBUSB_ERROR_BUSY) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "the scanner interface %d of USB device /dev/bus/usb/%03u/%03u is claimed by "
                  "another program",
                  c.interface, c.bus, c.address);
    t_openFailure = text;
  }
  return nullptr;
}

}  // namespace detail
}  // namespace platform::usbscan
