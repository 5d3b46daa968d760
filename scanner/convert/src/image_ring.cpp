/*
 * Keeps the ring as one zero-filled allocation cut into equal slots whose addresses sit in the
 * slot table. The producer fills a slot whose count is 0 and publishes it by adding its line
 * count; the consumer copies the slot and subtracts the count again. Both indices wrap at the slot
 * count.
 */
#include "scanconv/image_ring.h"

#include <cstring>
#include <new>

namespace scanconv {

// Example: a 5100-byte line gives 255000-byte slots, and 20971520 / 255000 is 82 slots; a line
// above 419430 bytes gives 0.
DWORD ImageRing::SlotCountFor(DWORD deviceLineBytes) {
  if (deviceLineBytes == 0) return 0;
  const ULONGLONG slot = ULONGLONG{kLinesPerBlock} * deviceLineBytes;
  const ULONGLONG count = kMaxBytes / slot;
  return static_cast<DWORD>(count < kMaxSlots ? count : kMaxSlots);
}

ImageRing::~ImageRing() {
  Destroy();
}

bool ImageRing::Create(DWORD deviceLineBytes) {
  // Drops any earlier memory and clears every slot first, so a repeated Create never leaves stale
  // addresses.
  Destroy();
  const DWORD count = SlotCountFor(deviceLineBytes);
  if (count == 0) return false;
  const SIZE_T slotBytes = SIZE_T{kLinesPerBlock} * deviceLineBytes;
  // Allocated before taking the lock, so Take is not held up; nothrow yields null on failure
  // instead of throwing.
  std::unique_ptr<BYTE[]> memory(new (std::nothrow) BYTE[count * slotBytes]());
  if (!memory) return false;
  std::lock_guard<std::mutex> lock(memoryLock_);
  memory_ = std::move(memory);
  slots_ = count;
  slotBytes_ = slotBytes;
  lineBytes_ = deviceLineBytes;
  producer_ = 0;
  for (DWORD i = 0; i < count; ++i) {
    slot_[i].fill.store(0, std::memory_order_relaxed);
    // Each fill count is already 0 when its address is published, so the consumer sees the slot as
    // empty.
    slot_[i].buffer.store(memory_.get() + i * slotBytes, std::memory_order_release);
  }
  return true;
}

void ImageRing::Destroy() {
  // Waits for a copy under way: the consumer finds the slots empty after it.
  std::lock_guard<std::mutex> lock(memoryLock_);
  for (Slot& s : slot_) {
    s.buffer.store(nullptr, std::memory_order_release);
    s.fill.store(0, std::memory_order_release);
  }
  memory_.reset();
  slots_ = 0;
  slotBytes_ = 0;
  lineBytes_ = 0;
}

void ImageRing::Reset() {
  for (Slot& s : slot_) s.fill.store(0, std::memory_order_release);
  producer_ = 0;
  consumer_ = 0;
}

BYTE* ImageRing::ProducerBuffer() {
  if (slots_ == 0) return nullptr;
  Slot& s = slot_[producer_];
  if (s.fill.load(std::memory_order_acquire) != 0) return nullptr;
  return s.buffer.load(std::memory_order_acquire);
}

void ImageRing::Publish(DWORD lines) {
  // A count of 0 or above 50 publishes nothing and the producer index stays where it is.
  if (slots_ == 0 || lines == 0 || lines > kLinesPerBlock) return;
  slot_[producer_].fill.fetch_add(static_cast<LONG>(lines), std::memory_order_acq_rel);
  producer_ = (producer_ + 1) % slots_;
}

DWORD ImageRing::ConsumerLines() const {
  // The modulo keeps the index inside the table even when no ring exists.
  const Slot& s = slot_[consumer_ % kMaxSlots];
  const LONG fill = s.fill.load(std::memory_order_acquire);
  if (fill <= 0 || s.buffer.load(std::memory_order_acquire) == nullptr) return 0;
  return static_cast<DWORD>(fill);
}

DWORD ImageRing::Take(BYTE* buffer) {
  // The memory stays while the copy runs, whatever the producer does meanwhile.
  std::lock_guard<std::mutex> lock(memoryLock_);
  Slot& s = slot_[consumer_ % kMaxSlots];
  const LONG fill = s.fill.load(std::memory_order_acquire);
  const BYTE* data = s.buffer.load(std::memory_order_acquire);
  // Checking the slot count here also keeps the modulo below from dividing by zero.
  if (fill <= 0 || data == nullptr || slots_ == 0) return 0;
  const DWORD lines = static_cast<DWORD>(fill) > kLinesPerBlock ? kLinesPerBlock : fill;
  std::memcpy(buffer, data, SIZE_T{lines} * lineBytes_);
  // The producer touches the slot only at 0, so the count cannot change between the load and this
  // subtraction, which hands the slot back.
  s.fill.fetch_sub(fill, std::memory_order_acq_rel);
  consumer_ = (consumer_ + 1) % slots_;
  return lines;
}

}  // namespace scanconv
