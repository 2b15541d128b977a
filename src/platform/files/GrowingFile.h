#pragma once
// A file a transfer is still writing, known by its identity (device, inode) to every reader that
// opens it: how many bytes are in, a bounded wait for more, and whether the transfer ended.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

class GrowingFile {
 public:
  struct State {
    int64_t available = 0;
    int64_t expected = -1;  // the size the transfer announced; -1 while unknown
    bool ended = false;
    bool failed = false;  // ended without the whole file
  };

  // Registers the open file fd as growing, for as long as the answer is kept.
  static std::shared_ptr<GrowingFile> start(int fd);
  // The growing file fd is (another descriptor of the same file), or none.
  static std::shared_ptr<GrowingFile> of(int fd);

  ~GrowingFile();
  GrowingFile(const GrowingFile&) = delete;
  GrowingFile& operator=(const GrowingFile&) = delete;

  // Writer side.
  void announce(int64_t expected);
  void grew(int64_t available);
  void end(bool failed);

  State state() const;
  // Waits until `bytes` are in or the transfer ended, at most `limit`.
  State waitFor(int64_t bytes, std::chrono::milliseconds limit) const;

 private:
  struct Key {
    uint64_t device;
    uint64_t inode;
    auto operator<=>(const Key&) const = default;
  };
  struct Registry;
  static Registry& registry();
  explicit GrowingFile(Key key) : key_(key) {}

  const Key key_;
  mutable std::mutex mutex_;
  mutable std::condition_variable grown_;
  State state_;
};
