#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

// Size-prefixed messages between one writer thread and one reader thread, in a buffer made
// up front: neither side allocates or locks.
class MessageRing {
 public:
  explicit MessageRing(size_t capacity) : bytes_(capacity) {}
  size_t capacity() const { return bytes_.size(); }
  bool write(uint32_t size, const void* data) {
    const size_t head = head_.load(std::memory_order_relaxed);
    const size_t tail = tail_.load(std::memory_order_acquire);
    if (bytes_.size() - (head - tail) < sizeof size + size) return false;
    copyIn(head, &size, sizeof size);
    copyIn(head + sizeof size, data, size);
    head_.store(head + sizeof size + size, std::memory_order_release);
    return true;
  }
  // Into `out` (at least capacity() bytes); false when empty.
  bool read(uint32_t& size, uint8_t* out) {
    const size_t tail = tail_.load(std::memory_order_relaxed);
    const size_t head = head_.load(std::memory_order_acquire);
    if (head - tail < sizeof size) return false;
    copyOut(tail, &size, sizeof size);
    copyOut(tail + sizeof size, out, size);
    tail_.store(tail + sizeof size + size, std::memory_order_release);
    return true;
  }

 private:
  void copyIn(size_t at, const void* data, size_t n) {
    const auto* from = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) bytes_[(at + i) % bytes_.size()] = from[i];
  }
  void copyOut(size_t at, void* data, size_t n) const {
    auto* to = static_cast<uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) to[i] = bytes_[(at + i) % bytes_.size()];
  }
  std::vector<uint8_t> bytes_;
  std::atomic<size_t> head_{0};
  std::atomic<size_t> tail_{0};
};
