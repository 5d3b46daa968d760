// Bytes that end where an unreadable page begins: code that reads one byte past them
// faults at once, in a release build as under the sanitizers. Tests hand such bytes to
// an entry point to show that it reads no further than it may.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

class FencedBytes {
 public:
  // `size` zero bytes whose start is aligned to `align`; the few bytes of alignment slack,
  // if any, lie between them and the fence.
  explicit FencedBytes(std::size_t size, std::size_t align = 8) : size_(size) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    length_ = (size + align + page - 1) / page * page + page;
    void* map =
        ::mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) std::abort();
    base_ = static_cast<std::uint8_t*>(map);
    std::uint8_t* fence = base_ + length_ - page;
    if (::mprotect(fence, page, PROT_NONE) != 0) std::abort();
    const auto start = reinterpret_cast<std::uintptr_t>(fence) - size;
    data_ = reinterpret_cast<std::uint8_t*>(start / align * align);
  }
  ~FencedBytes() { ::munmap(base_, length_); }
  FencedBytes(const FencedBytes&) = delete;
  FencedBytes& operator=(const FencedBytes&) = delete;

  std::uint8_t* data() { return data_; }
  std::size_t size() const { return size_; }
  template <typename T>
  T* As() {
    return reinterpret_cast<T*>(data_);
  }
  // Copies `n` bytes of `from` to the start.
  void Fill(const void* from, std::size_t n) { std::memcpy(data_, from, n < size_ ? n : size_); }

 private:
  std::size_t size_;
  std::size_t length_ = 0;
  std::uint8_t* base_ = nullptr;
  std::uint8_t* data_ = nullptr;
};
