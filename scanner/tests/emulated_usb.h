// A composite MFP on an emulated USB bus, for tests of the libusb backend without hardware.
//
// umockdev puts the device into an emulated sysfs and /dev/bus/usb (the test runs under
// umockdev-wrapper, which preloads its library) and hands every usbdevfs request that libusb
// makes on the device node to this object: descriptors are read from sysfs, the interfaces are
// claimed and released through CLAIMINTERFACE and RELEASEINTERFACE, and bulk transfers arrive as
// URBs (SUBMITURB, REAPURBNDELAY, DISCARDURB). The URBs of the scanner interface go to a devsim
// device, so that the engine's commands run through libusb against the simulated MFP; a URB that
// the device does not answer (a stall) stays pending until libusb gives up and discards it.
//
// The device has one configuration: interface 0 printer (class 7, bulk out 0x01, in 0x82),
// interface 1 vendor-specific scanner (class 0xFF, bulk out 0x03, in 0x84), interface 2 HID
// (class 3, interrupt in 0x85).
#pragma once

#include <errno.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/usbscan.h"

namespace scanner_test {

inline constexpr std::uint8_t kPrinterOut = 0x01;
inline constexpr std::uint8_t kPrinterIn = 0x82;
inline constexpr std::uint8_t kScannerOut = 0x03;
inline constexpr std::uint8_t kScannerIn = 0x84;
inline constexpr int kPrinterInterface = 0;
inline constexpr int kScannerInterface = 1;

// Device and configuration descriptors of the composite device.
inline std::vector<std::uint8_t> CompositeDescriptors(std::uint16_t vendor, std::uint16_t product) {
  std::vector<std::uint8_t> d = {
      18,
      1,
      0x00,
      0x02,
      0,
      0,
      0,
      64,  // USB 2.0, class per interface, EP0 64
      static_cast<std::uint8_t>(vendor),
      static_cast<std::uint8_t>(vendor >> 8),
      static_cast<std::uint8_t>(product),
      static_cast<std::uint8_t>(product >> 8),
      0x00,
      0x01,
      0,
      0,
      0,
      1,  // release 1.00, no strings, one configuration
  };
  const std::vector<std::uint8_t> config = {
      9, 2, 80, 0, 3, 1, 0, 0xC0, 50,  // 80 bytes in all, 3 interfaces, self powered
      // Interface 0: printer, bidirectional.
      9, 4, 0, 0, 2, 0x07, 0x01, 0x02, 0,      //
      7, 5, kPrinterOut, 0x02, 0x00, 0x02, 0,  //
      7, 5, kPrinterIn, 0x02, 0x00, 0x02, 0,   //
      // Interface 1: the scanner, vendor specific.
      9, 4, 1, 0, 2, 0xFF, 0xFF, 0xFF, 0,      //
      7, 5, kScannerOut, 0x02, 0x00, 0x02, 0,  //
      7, 5, kScannerIn, 0x02, 0x00, 0x02, 0,   //
      // Interface 2: HID panel buttons.
      9, 4, 2, 0, 1, 0x03, 0x00, 0x00, 0,      //
      9, 0x21, 0x11, 0x01, 0, 1, 0x22, 24, 0,  //
      7, 5, 0x85, 0x03, 8, 0, 10,              //
  };
  d.insert(d.end(), config.begin(), config.end());
  return d;
}

class EmulatedUsbMfp {
 public:
  // What the device saw, for the test to check.
  struct Seen {
    std::set<int> claimed;             // interfaces claimed at some time
    std::set<int> released;            // interfaces released at some time
    std::set<int> disconnected;        // interfaces whose kernel driver was asked to go
    std::set<std::uint8_t> endpoints;  // endpoints that carried a URB
    int claimedNow = 0;                // interfaces claimed at this moment
    int claims = 0;                    // claims in all
    int discarded = 0;                 // URBs discarded by the host (its time-outs)
  };

  // Adds the device at bus 1, address `address`, backed by `device` (null: a device that answers
  // nothing). Call before the libusb backend is first used.
  EmulatedUsbMfp(std::uint16_t vendor, std::uint16_t product,
                 std::shared_ptr<platform::usbscan::BulkDevice> device, int address = 2)
      : device_(std::move(device)) {
    testbed_ = umockdev_testbed_new();
    char node[64];
    std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03d", address);
    node_ = node;
    char vid[8], pid[8];
    std::snprintf(vid, sizeof vid, "%04x", vendor);
    std::snprintf(pid, sizeof pid, "%04x", product);
    // The device as umockdev's record format describes it: P the sysfs path, N the device node,
    // E the udev properties, A the attributes (text files end with a line end, written \\n),
    // H a binary attribute in hex.
    std::string hex;
    for (std::uint8_t b : CompositeDescriptors(vendor, product)) {
      char two[3];
      std::snprintf(two, sizeof two, "%02X", b);
      hex += two;
    }
    char record[1024];
    std::snprintf(record, sizeof record,
                  "P: /devices/pci0000:00/usb1/1-%d\n"
                  "N: bus/usb/001/%03d\n"
                  "E: DEVNAME=/dev/bus/usb/001/%03d\n"
                  "E: DEVTYPE=usb_device\n"
                  "E: SUBSYSTEM=usb\n"
                  "E: BUSNUM=001\n"
                  "E: DEVNUM=%03d\n"
                  "A: busnum=1\\n\n"
                  "A: devnum=%d\\n\n"
                  "A: speed=480\\n\n"
                  "A: bConfigurationValue=1\\n\n"
                  "A: bNumConfigurations=1\\n\n"
                  "A: idVendor=%s\\n\n"
                  "A: idProduct=%s\\n\n"
                  "A: dev=189:%d\n"
                  "H: descriptors=%s\n",
                  address, address, address, address, address, vid, pid, address, hex.c_str());
    GError* parseError = nullptr;
    if (!umockdev_testbed_add_from_string(testbed_, record, &parseError)) {
      attachError_ = parseError != nullptr ? parseError->message : "record refused";
      if (parseError != nullptr) g_error_free(parseError);
    }
    handler_ = umockdev_ioctl_base_new();
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(OnIoctl), this);
    GError* error = nullptr;
    attached_ = attachError_.empty() &&
                umockdev_testbed_attach_ioctl(testbed_, node, handler_, &error) != FALSE;
    if (error != nullptr) {
      attachError_ = error->message;
      g_error_free(error);
    }
  }

  ~EmulatedUsbMfp() {
    if (attached_) umockdev_testbed_detach_ioctl(testbed_, node_.c_str(), nullptr);
    g_object_unref(handler_);
    g_object_unref(testbed_);
  }

  bool Attached() const { return attached_; }
  const std::string& AttachError() const { return attachError_; }
  const std::string& Node() const { return node_; }
  Seen Observed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  struct Urb {
    UMockdevIoctlData* data = nullptr;  // the URB as the client holds it (one reference)
  };

  static usbdevfs_urb* UrbOf(UMockdevIoctlData* data) {
    return reinterpret_cast<usbdevfs_urb*>(data->data);
  }

  static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    return static_cast<EmulatedUsbMfp*>(self)->Handle(client) ? TRUE : FALSE;
  }

  // The argument's memory (`length` bytes behind the pointer the client passed).
  static UMockdevIoctlData* Resolve(UMockdevIoctlClient* client, std::size_t length) {
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    return umockdev_ioctl_data_resolve(arg, 0, length, nullptr);
  }

  bool Handle(UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    std::lock_guard<std::mutex> lock(mutex_);
    switch (request) {
      case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData* d = Resolve(client, sizeof(std::uint32_t));
        const std::uint32_t caps = USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_BULK_CONTINUATION;
        std::memcpy(d->data, &caps, sizeof caps);
        return Complete(client, 0, 0);
      }
      case USBDEVFS_CLAIMINTERFACE:
      case USBDEVFS_RELEASEINTERFACE: {
        UMockdevIoctlData* d = Resolve(client, sizeof(unsigned int));
        unsigned int iface = 0;
        std::memcpy(&iface, d->data, sizeof iface);
        if (iface > 2) return Complete(client, -1, EINVAL);
        if (request == USBDEVFS_CLAIMINTERFACE) {
          seen_.claimed.insert(static_cast<int>(iface));
          ++seen_.claimedNow;
          ++seen_.claims;
        } else {
          seen_.released.insert(static_cast<int>(iface));
          --seen_.claimedNow;
        }
        return Complete(client, 0, 0);
      }
      case USBDEVFS_DISCONNECT_CLAIM: {
        // The host asks for a driver to go and the interface to be its own.
        UMockdevIoctlData* d = Resolve(client, sizeof(usbdevfs_disconnect_claim));
        usbdevfs_disconnect_claim dc{};
        std::memcpy(&dc, d->data, sizeof dc);
        seen_.disconnected.insert(static_cast<int>(dc.interface));
        seen_.claimed.insert(static_cast<int>(dc.interface));
        ++seen_.claimedNow;
        ++seen_.claims;
        return Complete(client, 0, 0);
      }
      case USBDEVFS_GETDRIVER:
        return Complete(client, -1, ENODATA);  // no kernel driver on any interface
      case USBDEVFS_IOCTL: {
        UMockdevIoctlData* d = Resolve(client, sizeof(usbdevfs_ioctl));
        usbdevfs_ioctl io{};
        std::memcpy(&io, d->data, sizeof io);
        if (io.ioctl_code == USBDEVFS_DISCONNECT) seen_.disconnected.insert(io.ifno);
        return Complete(client, -1, ENODATA);
      }
      case USBDEVFS_CLEAR_HALT:
      case USBDEVFS_RESETEP:
        return Complete(client, 0, 0);
      case USBDEVFS_SUBMITURB:
        return Submit(client);
      case USBDEVFS_REAPURBNDELAY:
      case USBDEVFS_REAPURB:
        return Reap(client);
      case USBDEVFS_DISCARDURB:
        return Discard(client);
      default:
        return Complete(client, -1, ENOTTY);
    }
  }

  bool Complete(UMockdevIoctlClient* client, long result, int error) {
    umockdev_ioctl_client_complete(client, result, error);
    return true;
  }

  bool Submit(UMockdevIoctlClient* client) {
    UMockdevIoctlData* data = Resolve(client, sizeof(usbdevfs_urb));
    if (data == nullptr) return Complete(client, -1, EFAULT);
    usbdevfs_urb* urb = UrbOf(data);
    if (urb->type != USBDEVFS_URB_TYPE_BULK || urb->buffer_length < 0) {
      return Complete(client, -1, EINVAL);
    }
    seen_.endpoints.insert(urb->endpoint);
    UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(
        data, offsetof(usbdevfs_urb, buffer), static_cast<gsize>(urb->buffer_length), nullptr);
    if (buffer == nullptr) return Complete(client, -1, EFAULT);
    urb = UrbOf(data);
    platform::usbscan::BulkResult result = platform::usbscan::BulkResult::Stalled;
    std::uint32_t moved = 0;
    const std::uint32_t length = static_cast<std::uint32_t>(urb->buffer_length);
    const bool scanner = urb->endpoint == kScannerOut || urb->endpoint == kScannerIn;
    if (device_ && scanner) {
      if ((urb->endpoint & 0x80) != 0) {
        result = device_->BulkIn(buffer->data, length, &moved);
      } else {
        result = device_->BulkOut(buffer->data, length, &moved);
      }
    }
    Urb u{static_cast<UMockdevIoctlData*>(g_object_ref(data))};
    using platform::usbscan::BulkResult;
    switch (result) {
      case BulkResult::Ok:
        urb->status = 0;
        urb->actual_length = static_cast<int>(moved);
        done_.push_back(u);
        break;
      case BulkResult::Failed:
        urb->status = -EPROTO;
        urb->actual_length = 0;
        done_.push_back(u);
        break;
      case BulkResult::Detached:
        g_object_unref(u.data);
        return Complete(client, -1, ENODEV);
      case BulkResult::Stalled:
        pending_.push_back(u);  // no answer: the host's time-out discards it
        break;
    }
    return Complete(client, 0, 0);
  }

  bool Reap(UMockdevIoctlClient* client) {
    if (done_.empty()) return Complete(client, -1, EAGAIN);
    Urb u = done_.front();
    done_.pop_front();
    UMockdevIoctlData* pointer = Resolve(client, sizeof(void*));
    umockdev_ioctl_data_set_ptr(pointer, 0, u.data);
    Complete(client, 0, 0);
    g_object_unref(u.data);
    return true;
  }

  bool Discard(UMockdevIoctlClient* client) {
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    gulong address = 0;
    std::memcpy(&address, arg->data, sizeof address);
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (it->data->client_addr != address) continue;
      usbdevfs_urb* urb = UrbOf(it->data);
      urb->status = -ENOENT;
      urb->actual_length = 0;
      done_.push_back(*it);
      pending_.erase(it);
      ++seen_.discarded;
      return Complete(client, 0, 0);
    }
    return Complete(client, -1, EINVAL);
  }

  std::shared_ptr<platform::usbscan::BulkDevice> device_;
  UMockdevTestbed* testbed_ = nullptr;
  UMockdevIoctlBase* handler_ = nullptr;
  std::string node_;
  bool attached_ = false;
  std::string attachError_;
  std::mutex mutex_;
  Seen seen_;
  std::deque<Urb> done_;
  std::deque<Urb> pending_;
};

}  // namespace scanner_test
