#include "fx/FXChainStore.h"

#include <algorithm>

#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/files/StoreWriter.h"
#include "platform/formats/JsonDecode.h"
#include "platform/queues/Log.h"
#include "state/UnreadableStateBackup.h"

namespace {
FXChainStore::Services withDefaults(FXChainStore::Services s) {
  if (!s.clock) s.clock = Clock::system();
  return s;
}
}  // namespace

// The changes below keep the settings in memory whatever the disk does; a write that failed was
// logged, and the next change writes them all again.
static constexpr const char* loggedByTheStore = "logged; the next change writes every setting again";

FXChainStore::FXChainStore(const std::string& fileName, std::function<void(const std::string&)> notice)
    : services_(withDefaults({std::move(notice)})) {
  std::string folder = Folders::supportFolder();
  FileIO::createDirectories(folder).ignore("loading and saving report a folder that is missing");
  fileURL_ = Paths::join(folder, fileName);
  load();
}

FXChainStore::FXChainStore(const std::string& filePath, bool, Services services)
    : fileURL_(filePath), services_(withDefaults(std::move(services))) {
  load();
}

FXChainSettings FXChainStore::settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

void FXChainStore::update(const std::function<void(FXChainSettings&)>& change) {
  std::lock_guard lock(mutex_);
  change(settings_);
}

bool FXChainStore::writesHeldBack() const {
  std::lock_guard lock(mutex_);
  return holdWrites_;
}

void FXChainStore::load() {
  // Writes cut short by a crash or a kill leave their temporaries behind.
  FileIO::removeStaleTemporaries(fileURL_);
  if (!FileIO::existsNoFollow(fileURL_)) return;
  try {
    auto bytes = FileIO::read(fileURL_);
    if (!bytes) throw std::runtime_error("unreadable");
    auto value = JsonDecode::parse(*bytes);
    if (!value) throw std::runtime_error("not JSON");
    settings_ = FXChainSettings::fromJson(*value);
    return;
  } catch (const std::exception&) {
  }
  settings_ = FXChainSettings{};
  if (!UnreadableStateBackup::hasContent(fileURL_)) return;
  std::string name = Paths::lastComponent(fileURL_).rfind("seam", 0) == 0 ? "Zozi Vudiz FX chain" : "FX chain";
  bool copied = UnreadableStateBackup::keepCopy(fileURL_, services_.clock()).has_value();
  if (!copied) {
    holdWrites_ = true;
    Log::write("TAMBRELIX: FXChainStore - no copy of the unreadable " + fileURL_ + ", not writing over it");
  }
  if (services_.notice)
    services_.notice("Your " + name + " file could not be read; " +
                     (copied ? "a copy was kept" : "no copy could be made") + ". Starting empty.");
}

void FXChainStore::savePreset(const std::string& name, const std::vector<FXSlotSetting>& slots) {
  update([&](FXChainSettings& settings) {
    auto same = std::find_if(settings.presets.begin(), settings.presets.end(),
                             [&](const FXChainPreset& p) { return p.name == name; });
    if (same != settings.presets.end())
      same->slots = slots;
    else
      settings.presets.push_back({name, slots});
  });
  write().ignore(loggedByTheStore);
}

void FXChainStore::deletePreset(const std::string& name) {
  update([&](FXChainSettings& settings) {
    std::erase_if(settings.presets, [&](const FXChainPreset& p) { return p.name == name; });
  });
  write().ignore(loggedByTheStore);
}

Failure FXChainStore::write() {
  std::lock_guard lock(mutex_);
  return writeLocked();
}

Failure FXChainStore::writeLocked() {
  if (holdWrites_) {
    // A copy made since (by the user or a retry) releases the file.
    if (!UnreadableStateBackup::hasContent(fileURL_)) {
      holdWrites_ = false;
    } else if (UnreadableStateBackup::keepCopy(fileURL_, services_.clock())) {
      holdWrites_ = false;
    } else {
      Log::write("TAMBRELIX: FXChainStore - write of " + fileURL_ + " held back: the unreadable file has no copy");
      return Failure("the unreadable file has no copy");
    }
  }
  auto json = settings_.toJson();
  if (!JsonDecode::allNumbersFinite(json)) {
    // The serialiser would write null, which the next read refuses.
    Log::write("TAMBRELIX: FXChainStore - not writing " + fileURL_ + ": a number is not finite");
    return Failure("a number is not finite");
  }
  auto answered = std::make_shared<std::optional<Failure>>();
  StoreWriter::shared().write(
      fileURL_,
      [file = fileURL_, text = json.dump(2)] {
        auto failure = FileIO::writeAtomically(file, text);
        if (failure) Log::write("TAMBRELIX: FXChainStore - could not write " + file + ": " + *failure);
        return failure;
      },
      [answered](const Failure& failure) { *answered = failure; });
  // Set only when the writer wrote at once; a later failure is logged.
  return answered->value_or(Failure{});
}

void FXChainStore::blacklist(const std::string& identifier) {
  std::lock_guard lock(mutex_);
  auto& list = settings_.blacklistedIdentifiers;
  if (std::find(list.begin(), list.end(), identifier) == list.end()) list.push_back(identifier);
  std::erase_if(settings_.slots, [&](const FXSlotSetting& s) { return s.identifier == identifier; });
  settings_.pendingLoadIdentifier.reset();
  writeLocked().ignore(loggedByTheStore);
}

void FXChainStore::setPendingLoad(const std::optional<std::string>& identifier) {
  std::lock_guard lock(mutex_);
  settings_.pendingLoadIdentifier = identifier;
  writeLocked().ignore(loggedByTheStore);
}
