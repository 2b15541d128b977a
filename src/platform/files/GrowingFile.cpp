#include "platform/files/GrowingFile.h"

#include <sys/stat.h>

#include <map>

// Shared by the transfer that writes a file and the readers that open it by path.
struct GrowingFile::Registry {
  std::mutex mutex;
  std::map<Key, std::weak_ptr<GrowingFile>> files;
};

GrowingFile::Registry& GrowingFile::registry() {
  static Registry r;
  return r;
}

std::shared_ptr<GrowingFile> GrowingFile::start(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return nullptr;
  Key key{uint64_t(st.st_dev), uint64_t(st.st_ino)};
  std::shared_ptr<GrowingFile> file(new GrowingFile(key));
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.files[key] = file;
  return file;
}

std::shared_ptr<GrowingFile> GrowingFile::of(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return nullptr;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.files.find(Key{uint64_t(st.st_dev), uint64_t(st.st_ino)});
  return it == r.files.end() ? nullptr : it->second.lock();
}

GrowingFile::~GrowingFile() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto it = r.files.find(key_); it != r.files.end() && it->second.expired()) r.files.erase(it);
}

void GrowingFile::announce(int64_t expected) {
  std::lock_guard lock(mutex_);
  state_.expected = expected;
}

void GrowingFile::grew(int64_t available) {
  {
    std::lock_guard lock(mutex_);
    state_.available = available;
  }
  grown_.notify_all();
}

void GrowingFile::end(bool failed) {
  {
    std::lock_guard lock(mutex_);
    state_.ended = true;
    state_.failed = failed;
  }
  grown_.notify_all();
}

GrowingFile::State GrowingFile::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

GrowingFile::State GrowingFile::waitFor(int64_t bytes, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  grown_.wait_for(lock, limit, [&] { return state_.ended || state_.available >= bytes; });
  return state_;
}
