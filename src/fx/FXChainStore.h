#pragma once
// The owner of one effect chain file ("fx-chain.json", "seam-fx-chain.json", a probe's
// file): reads it once at creation, tolerating missing keys, and writes it atomically.
// Thread-safe: writes are serialised and each writes a consistent copy of the settings.
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "fx/FXChainSettings.h"
#include "platform/files/Failure.h"
#include "platform/queues/Clock.h"

class FXChainStore {
 public:
  struct Services {
    std::function<void(const std::string&)> notice;  // none: nobody is told
    Clock::WallClock clock = Clock::system();
  };

  // A file of that name in the support folder (created when missing); notice tells the user.
  FXChainStore(const std::string& fileName, std::function<void(const std::string&)> notice);
  // An explicit file; no folder is created.
  FXChainStore(const std::string& filePath, bool explicitPath, Services services);

  const std::string& fileURL() const { return fileURL_; }

  // A copy of the settings, and changes made under the store's lock.
  FXChainSettings settings() const;
  void update(const std::function<void(FXChainSettings&)>& change);

  // Writes the settings; a failure is logged and says why nothing was written. Held back while a
  // damaged file could not be copied, so the only copy of the user's chain is never replaced.
  Failure write();
  // A preset saved under its name (replacing one of the same name) or deleted, then written.
  void savePreset(const std::string& name, const std::vector<FXSlotSetting>& slots);
  void deletePreset(const std::string& name);
  void blacklist(const std::string& identifier);
  void setPendingLoad(const std::optional<std::string>& identifier);
  bool writesHeldBack() const;

 private:
  void load();
  Failure writeLocked();

  std::string fileURL_;
  Services services_;
  mutable std::recursive_mutex mutex_;
  FXChainSettings settings_;
  bool holdWrites_ = false;
};
