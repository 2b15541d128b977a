#pragma once
// What the Default Session does at start-up, from whether its files exist and decode.
#include <functional>
#include <optional>
#include <string>

struct DefaultSessionPlan {
  enum class Kind {
    load,              // open path; with updateSetting the configured path becomes path first
    undecodable,       // a file is there but is no session
    createEmpty,       // no file: start empty and write it there
    captureWorkspace,  // no file and the settings were damaged: write the current workspace there
  };
  Kind kind = Kind::load;
  std::string path;
  bool updateSetting = false;  // load only
  bool operator==(const DefaultSessionPlan&) const = default;

  // configuredPath: the setting (empty counts as unset); standardPath: the file in the support
  // folder.
  static DefaultSessionPlan make(const std::optional<std::string>& configuredPath, const std::string& standardPath,
                                 bool settingsDamaged, const std::function<bool(const std::string&)>& fileExists,
                                 const std::function<bool(const std::string&)>& canDecode);
  // The same on the file system.
  static DefaultSessionPlan make(const std::optional<std::string>& configuredPath, const std::string& standardPath,
                                 bool settingsDamaged);
};
