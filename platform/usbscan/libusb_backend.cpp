// The libusb backend: real still-image devices. A device counts when one of its interfaces is
// of the still-image class, or when the device is in the discovery table; the interface used is
// the first with a bulk-in and a bulk-out endpoint. Devices are numbered in bus and address
// order. Each open claims the interface and each close releases it.
#include <libusb.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "internal.h"
#include "platform/clock.h"
#include "platform/mfp_ids.h"
#include "win/base.h"

namespace platform::usbscan {
namespace {

constexpr std::uint8_t kStillImageClass = 0x06;

libusb_context* Context() {
  static libusb_context* context = [] {
    libusb_context* c = nullptr;
    return libusb_init(&c) == 0 ? c : nullptr;
  }();
  return context;
}

struct Candidate {
  libusb_device* device = nullptr;
  std::uint8_t bus = 0;
  std::uint8_t address = 0;
  int interface = -1;
  std::uint8_t endpointIn = 0;
  std::uint8_t endpointOut = 0;
  DeviceIdentity identity;
};

bool FindBulkInterface(libusb_device* device, bool listed, Candidate* out) {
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
    if (!listed && alt.bInterfaceClass != kStillImageClass) continue;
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

// The still-image devices in number order; `list` must be freed by the caller.
std::vector<Candidate> Enumerate(libusb_device*** list) {
  std::vector<Candidate> result;
  *list = nullptr;
  libusb_context* context = Context();
  if (context == nullptr) return result;
  const ssize_t n = libusb_get_device_list(context, list);
  for (ssize_t i = 0; i < n; ++i) {
    libusb_device* device = (*list)[i];
    libusb_device_descriptor d;
    if (libusb_get_device_descriptor(device, &d) != 0) continue;
    Candidate c;
    if (!FindBulkInterface(device, mfp::ids::IsListed(d.idVendor, d.idProduct), &c)) continue;
    c.device = device;
    c.bus = libusb_get_bus_number(device);
    c.address = libusb_get_device_address(device);
    c.identity.vendorId = d.idVendor;
    c.identity.productId = d.idProduct;
    c.identity.bcdDevice = d.bcdDevice;
    result.push_back(c);
  }
  std::sort(result.begin(), result.end(), [](const Candidate& a, const Candidate& b) {
    return a.bus != b.bus ? a.bus < b.bus : a.address < b.address;
  });
  return result;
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

int LibusbDeviceCount() {
  libusb_device** list = nullptr;
  const int count = static_cast<int>(Enumerate(&list).size());
  if (list != nullptr) libusb_free_device_list(list, 1);
  return count;
}

namespace detail {

std::unique_ptr<Session> OpenLibusb(int number, DWORD* error) {
  *error = ERROR_FILE_NOT_FOUND;
  libusb_device** list = nullptr;
  std::vector<Candidate> devices = Enumerate(&list);
  std::unique_ptr<Session> session;
  if (number >= 0 && static_cast<std::size_t>(number) < devices.size()) {
    const Candidate& c = devices[static_cast<std::size_t>(number)];
    libusb_device_handle* handle = nullptr;
    int r = libusb_open(c.device, &handle);
    if (r == 0) {
      libusb_set_auto_detach_kernel_driver(handle, 1);
      r = libusb_claim_interface(handle, c.interface);
      if (r == 0) {
        session = std::make_unique<LibusbSession>(handle, c);
      } else {
        libusb_close(handle);
      }
    }
    if (r != 0) *error = LibusbErrorToWin32(r);
  }
  if (list != nullptr) libusb_free_device_list(list, 1);
  return session;
}

}  // namespace detail
}  // namespace platform::usbscan
