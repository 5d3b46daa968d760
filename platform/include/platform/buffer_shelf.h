// Large work buffers that a module needs job after job (a band, a turned block, a block of
// picture rows), kept between jobs: the first write to fresh memory costs a page fault per
// 4 KiB, far more than the work done in it. A shelf keeps at most `maxBuffers` buffers and
// `maxBytes` bytes; what does not fit is freed. A module keeps its shelf in a static, so
// everything kept is given back when the module is unloaded.
//
// A buffer taken from the shelf holds whatever its last user left: the taker writes every
// byte it passes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace platform {

class BufferShelf {
 public:
  // A buffer of `size()` bytes, owned; its contents are unspecified.
  class Buffer {
   public:
    Buffer() = default;
    std::uint8_t* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    explicit operator bool() const { return bytes_ != nullptr; }

   private:
    friend class BufferShelf;
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_ = 0;
  };

  BufferShelf(std::size_t maxBuffers, std::size_t maxBytes)
      : maxBuffers_(maxBuffers), maxBytes_(maxBytes) {}
  BufferShelf(const BufferShelf&) = delete;
  BufferShelf& operator=(const BufferShelf&) = delete;

  // A buffer of at least `size` bytes: the smallest kept one that is large enough, else a
  // new one. Empty when memory is short.
  Buffer Take(std::size_t size) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      std::size_t best = kept_.size();
      for (std::size_t i = 0; i < kept_.size(); ++i)
        if (kept_[i].size_ >= size && (best == kept_.size() || kept_[i].size_ < kept_[best].size_))
          best = i;
      if (best != kept_.size()) {
        Buffer b = std::move(kept_[best]);
        kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(best));
        keptBytes_ -= b.size_;
        return b;
      }
    }
    Buffer b;
    b.bytes_.reset(new (std::nothrow) std::uint8_t[size ? size : 1]);
    if (b.bytes_) b.size_ = size;
    return b;
  }

  // Puts a buffer back. When the shelf is full, the smallest buffers make room for a larger
  // one; what still does not fit is freed.
  void Give(Buffer b) {
    if (!b || b.size_ > maxBytes_ || maxBuffers_ == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    while (!kept_.empty() && (kept_.size() >= maxBuffers_ || keptBytes_ + b.size_ > maxBytes_)) {
      std::size_t smallest = 0;
      for (std::size_t i = 1; i < kept_.size(); ++i)
        if (kept_[i].size_ < kept_[smallest].size_) smallest = i;
      if (kept_[smallest].size_ > b.size_) return;  // b is the smallest: it goes
      keptBytes_ -= kept_[smallest].size_;
      kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(smallest));
    }
    keptBytes_ += b.size_;
    kept_.push_back(std::move(b));
  }

  // A buffer taken for a scope: back on its shelf when the lease ends.
  class Lease {
   public:
    Lease(BufferShelf& shelf, std::size_t size) : shelf_(shelf), buffer_(shelf.Take(size)) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { shelf_.Give(std::move(buffer_)); }
    std::uint8_t* data() const { return buffer_.data(); }
    explicit operator bool() const { return static_cast<bool>(buffer_); }

   private:
    BufferShelf& shelf_;
    Buffer buffer_;
  };

  // Frees everything kept.
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    kept_.clear();
    keptBytes_ = 0;
  }

  std::size_t KeptBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return keptBytes_;
  }

 private:
  const std::size_t maxBuffers_, maxBytes_;
  mutable std::mutex mutex_;
  std::vector<Buffer> kept_;
  std::size_t keptBytes_ = 0;
};

}  // namespace platform
