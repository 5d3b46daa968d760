// The ring of image blocks between the scan worker (producer) and the line delivery (consumer).
// The two threads share the per-slot fill counts and buffer addresses: a slot is written by the
// producer only while its fill count is 0 and read by the consumer only while it is not, and the
// atomic additions publish each hand-over. The memory itself is the one thing the producer takes
// away under the consumer: a cancel from another thread ends the worker, which destroys the ring
// at once, while the consumer may be copying a block out of it. A lock that Take holds while it
// copies keeps it: Create and Destroy change the memory only under that lock, so Destroy waits
// for a copy under way (one block at most) and the consumer then finds every slot empty.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "win/types.h"

namespace scanconv {

class ImageRing {
 public:
  static constexpr DWORD kLinesPerBlock = 50;
  static constexpr DWORD kMaxSlots = 250;
  static constexpr SIZE_T kMaxBytes = 20u * 1024u * 1024u;

  // Slots for a device line: the smaller of 250 and 20 MiB / slot size; 0 when the line is
  // empty or one slot would not fit.
  static DWORD SlotCountFor(DWORD deviceLineBytes);

  ImageRing() = default;
  ~ImageRing();
  ImageRing(const ImageRing&) = delete;
  ImageRing& operator=(const ImageRing&) = delete;

  // Producer, at its start: one zero-filled allocation for all slots. False when the line
  // leaves no slot or the memory cannot be had.
  bool Create(DWORD deviceLineBytes);
  // Producer, at its end: clears the fill counts and buffer addresses, frees the memory; waits
  // for a Take under way to finish its copy.
  void Destroy();
  // Start of a scan (no producer running): both indices to 0, fill counts cleared.
  void Reset();

  DWORD SlotCount() const { return slots_; }
  SIZE_T SlotBytes() const { return slotBytes_; }
  DWORD LineBytes() const { return lineBytes_; }

  // Producer: the buffer of the producer slot, or null while the consumer has not taken it.
  BYTE* ProducerBuffer();
  // Producer: `lines` (1 to 50) lines are in the producer slot; publish it and move on.
  void Publish(DWORD lines);

  // Consumer: lines waiting in the consumer slot (0 when none or no ring).
  DWORD ConsumerLines() const;
  // Consumer: copies the consumer slot whole into `buffer` (room for 50 device lines), empties
  // it and moves on. Answers its line count, 0 when the slot holds nothing.
  DWORD Take(BYTE* buffer);

 private:
  struct Slot {
    std::atomic<BYTE*> buffer{nullptr};
    std::atomic<LONG> fill{0};
  };

  Slot slot_[kMaxSlots];
  std::mutex memoryLock_;  // held by Take while it copies, by Create and Destroy
  std::unique_ptr<BYTE[]> memory_;
  DWORD slots_ = 0;
  SIZE_T slotBytes_ = 0;
  DWORD lineBytes_ = 0;
  DWORD producer_ = 0;  // the producer's own index
  DWORD consumer_ = 0;  // the consumer's own index
};

}  // namespace scanconv
