#pragma once
// The record of a session file, for now only as far as reading goes: whether a file decodes as a
// session. Library folders and projects are read as records; the scanned files, compositions and
// mix tracks are checked for their JSON shape and kept as they are.
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

struct Session {
  struct Folder {
    std::string name;
    std::string path;
  };
  struct Project {
    std::string name;
    std::string path;
    std::optional<std::string> parentPath;
  };

  std::optional<std::vector<std::string>> transportOrder;
  std::optional<std::vector<std::string>> transportHidden;
  std::optional<std::vector<std::string>> transportJumboPriority;
  std::vector<Folder> folders;
  std::vector<nlohmann::json> files;  // objects
  std::vector<Project> projects;
  std::optional<std::map<std::string, nlohmann::json>> compositions;  // objects by audio path
  std::optional<std::map<std::string, double>> compositionSavedAt;
  std::optional<std::vector<nlohmann::json>> mixTracks;  // objects

  // Throws JsonDecode::DecodeError when value is not a session.
  static Session fromJson(const nlohmann::json& value);
  // Reads and decodes a session file; none when it cannot be read or does not decode.
  static std::optional<Session> load(const std::string& path);
};
