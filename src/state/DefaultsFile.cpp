#include "state/DefaultsFile.h"

#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "platform/files/StoreWriter.h"
#include "platform/formats/JsonDecode.h"
#include "platform/queues/Log.h"
#include "state/UnreadableStateBackup.h"

#include <cstdint>
#include <map>
#include <mutex>

namespace DefaultsFile {

namespace {

// The keys asked for and not yet written, by file: each write takes all of its file's. A key set
// again while a write carries it stays for the next write, which its asker then hears of.
struct Unwritten {
  struct Key {
    nlohmann::json value;
    uint64_t serial = 0;
  };
  std::mutex lock;
  std::map<std::string, std::map<std::string, Key>> keys;
  // Each file's last write's outcome: a write that finds its keys taken by the one before it
  // answers with that one's.
  std::map<std::string, Failure> lastOutcome;
  uint64_t serial = 0;
};

Unwritten& unwritten() {
  static auto* state = new Unwritten;
  return *state;
}

Failure writeKeys(const std::string& path, const std::map<std::string, Unwritten::Key>& keys) {
  auto all = objectForRewrite(path);
  if (!all) return all.failure();
  for (const auto& [key, entry] : keys) (*all)[key] = entry.value;
  if (auto failure = FileIO::createDirectories(Paths::parent(path))) return failure;
  return FileIO::writeJsonAtomically(path, *all);
}

// Runs on the writer's queue. Keys written (or failed) leave the list unless set again meanwhile.
Failure writeUnwritten(const std::string& path) {
  auto& state = unwritten();
  std::map<std::string, Unwritten::Key> keys;
  {
    std::lock_guard hold(state.lock);
    auto found = state.keys.find(path);
    if (found == state.keys.end()) return state.lastOutcome[path];
    keys = found->second;
  }
  auto failure = writeKeys(path, keys);
  std::lock_guard hold(state.lock);
  state.lastOutcome[path] = failure;
  auto found = state.keys.find(path);
  if (found != state.keys.end()) {
    for (const auto& [key, entry] : keys) {
      auto now = found->second.find(key);
      if (now != found->second.end() && now->second.serial == entry.serial) found->second.erase(now);
    }
    if (found->second.empty()) state.keys.erase(found);
  }
  return failure;
}

}  // namespace

Expected<nlohmann::json> objectForRewrite(const std::string& path, Clock::Date now) {
  if (!FileIO::existsNoFollow(path)) return nlohmann::json::object();
  auto bytes = FileIO::read(path);
  if (bytes && bytes->empty()) return nlohmann::json::object();
  if (bytes) {
    auto value = JsonDecode::parse(*bytes);
    if (value && value->is_object()) return std::move(*value);
  }
  if (!UnreadableStateBackup::keepCopy(path, now))
    return Failure(Paths::lastComponent(path) + " could not be read and no copy of it could be kept");
  Log::write("TAMBRELIX: " + Paths::lastComponent(path) + " unreadable - a copy was kept");
  return nlohmann::json::object();
}

void setKey(const std::string& path, const std::string& key, const nlohmann::json& value,
            std::function<void(const Failure&)> done) {
  {
    auto& state = unwritten();
    std::lock_guard hold(state.lock);
    state.keys[path][key] = {value, ++state.serial};
  }
  StoreWriter::shared().write(
      path, [path] { return writeUnwritten(path); }, std::move(done));
}

nlohmann::json read(const std::string& path) {
  auto all = JsonDecode::objectInFile(path);
  if (!all.is_object()) all = nlohmann::json::object();
  auto& state = unwritten();
  std::lock_guard hold(state.lock);
  auto found = state.keys.find(path);
  if (found != state.keys.end())
    for (const auto& [key, entry] : found->second) all[key] = entry.value;
  return all;
}

}  // namespace DefaultsFile
