// The MFP's front panel as a HID report device.
#include "devsim/hid_panel.h"

namespace devsim {

void PanelReports::Push(std::uint8_t b1, std::uint8_t b2) {
  {
    std::lock_guard lock(mutex);
    // Each report is three bytes: a zero byte, then b1 and b2.
    queue.push_back({0x00, b1, b2});
  }
  // Waiters are woken after the queue lock is released.
  changed.notify_all();
}

PanelReports& PanelOf(Device& device) {
  return device.Extension<PanelReports>();
}

HidPanel::HidPanel(std::shared_ptr<Device> device) : device_(std::move(device)) {
  auto lock = device_->Lock();
  // The extension is fetched under the device lock.
  reports_ = &PanelOf(*device_);
}

void HidPanel::Report(std::uint8_t b1, std::uint8_t b2) {
  reports_->Push(b1, b2);
}

std::size_t HidPanel::Pending() {
  std::lock_guard lock(reports_->mutex);
  return reports_->queue.size();
}

void HidPanel::Unplug() {
  device_->Unplug();
  {
    std::lock_guard lock(reports_->mutex);
    reports_->queue.clear();  // what the panel had not sent dies with the connection
  }
  WakeReaders();
}

void HidPanel::Replug() {
  device_->Replug();
  WakeReaders();
}

platform::hid::Identity HidPanel::DeviceIdentity() {
  const auto& id = device_->Config().identity;
  return {id.vendorId, id.productId, id.bcdDevice};
}

bool HidPanel::Present() {
  return device_->Present();
}

platform::hid::ReadResult HidPanel::ReadReport(std::vector<std::uint8_t>* report,
                                               std::chrono::steady_clock::time_point deadline) {
  // The device's presence is read before the queue's lock is taken (the device lock comes
  // first wherever both are held).
  for (;;) {
    // Presence is checked on each pass, so an unplug wakes readers out with Detached.
    if (!device_->Present()) return platform::hid::ReadResult::Detached;
    std::unique_lock lock(reports_->mutex);
    if (!reports_->queue.empty()) {
      *report = std::move(reports_->queue.front());
      reports_->queue.pop_front();
      return platform::hid::ReadResult::Ok;
    }
    // A wakeup without a report, or a new report, goes round the loop again; a report that arrives
    // just at timeout is still taken.
    if (reports_->changed.wait_until(lock, deadline) == std::cv_status::timeout &&
        reports_->queue.empty()) {
      lock.unlock();
      return device_->Present() ? platform::hid::ReadResult::TimedOut
                                : platform::hid::ReadResult::Detached;
    }
  }
}

void HidPanel::Unread(std::vector<std::uint8_t> report) {
  {
    std::lock_guard lock(reports_->mutex);
    // Pushed to the front, so the next read returns it first.
    reports_->queue.push_front(std::move(report));
  }
  reports_->changed.notify_all();
}

void HidPanel::WakeReaders() {
  { std::lock_guard lock(reports_->mutex); }
  reports_->changed.notify_all();
}

}  // namespace devsim
