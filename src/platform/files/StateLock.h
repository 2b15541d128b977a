#pragma once
// An exclusive lock (flock) on a file that only one process at a time can hold; the holder
// publishes a short record in the file so the others can find it. Released when the object goes.
#include <memory>
#include <optional>
#include <string>

class StateLock {
 public:
  ~StateLock();
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

  // The lock on path (created 0600 when missing, its folder too), or none when another process
  // holds it or the file cannot be opened (the reason in *error, empty when it is merely held).
  // A folder, a named pipe or anything else that is not a regular file in the file's place would
  // leave nothing to lock or no record to publish: it is put aside first (renamed
  // "<name>.moved-<seconds>", a folder with what it holds), a symbolic link removed (not what it
  // points to); when that fails, the reason says so.
  static std::unique_ptr<StateLock> tryAcquire(const std::string& path, std::string* error = nullptr);
  // Replaces the published record; false when it could not be written.
  bool publish(const std::string& record);
  // The record the holder published, or none when the file is missing or unreadable.
  static std::optional<std::string> readRecord(const std::string& path);

  const std::string& path() const { return path_; }

 private:
  StateLock(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_ = -1;
};
