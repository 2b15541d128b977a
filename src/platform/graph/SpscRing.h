#pragma once
// Render-thread safe: a bounded single-producer single-consumer queue of trivially copyable
// values. Storage is allocated in the constructor; push and pop never allocate or lock.
#include <atomic>
#include <cstddef>
#include <type_traits>
#include <vector>

template <class T>
class SpscRing {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  explicit SpscRing(size_t capacity) : slots_(capacity + 1) {}
  SpscRing(const SpscRing&) = delete;
  SpscRing& operator=(const SpscRing&) = delete;

  // Producer side. False when full.
  bool push(const T& value) {
    size_t head = head_.load(std::memory_order_relaxed);
    size_t next = head + 1 == slots_.size() ? 0 : head + 1;
    if (next == tail_.load(std::memory_order_acquire)) return false;
    slots_[head] = value;
    head_.store(next, std::memory_order_release);
    return true;
  }
  // Consumer side. False when empty.
  bool pop(T& out) {
    size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail == head_.load(std::memory_order_acquire)) return false;
    out = slots_[tail];
    tail_.store(tail + 1 == slots_.size() ? 0 : tail + 1, std::memory_order_release);
    return true;
  }
  // Producer side: whether a push would succeed.
  bool hasSpace() const {
    size_t head = head_.load(std::memory_order_relaxed);
    size_t next = head + 1 == slots_.size() ? 0 : head + 1;
    return next != tail_.load(std::memory_order_acquire);
  }

 private:
  std::vector<T> slots_;
  std::atomic<size_t> head_{0};
  std::atomic<size_t> tail_{0};
};
