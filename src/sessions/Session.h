#pragma once
// The record of a session file and its JSON form. Library folders, projects and scanned files are
// records; compositions and mix tracks are checked for their JSON shape and kept as they are (their
// owners decode them before a session is opened).
#include "platform/files/Expected.h"

#include <cstdint>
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
  // When the file was written, seconds since 1970. Copying or restoring a file changes its
  // modification time but not this, so renames made after it can still be replayed on it.
  std::optional<double> savedAt;

  // Throws JsonDecode::DecodeError when value is not a session.
  static Session fromJson(const nlohmann::json& value);
  // Decodes the bytes of a session file; none when they are not a session.
  static std::optional<Session> decode(const std::string& bytes);
  // Reads and decodes a session file; a failure with the reason when it cannot be read, is larger
  // than largestFile or does not decode.
  static Expected<Session> read(const std::string& path);
  // The same for callers that only fall back and need no reason.
  static std::optional<Session> load(const std::string& path) {
    auto session = read(path);
    if (!session) return std::nullopt;
    return std::move(*session);
  }
  // A session file comes from anywhere: one this large is refused before it is read, so opening
  // it can neither exhaust memory nor hold the application for long.
  static constexpr int64_t largestFile = int64_t(32) << 20;

  // The file's text: keys in field order, pretty-printed, absent fields left out. None when a
  // value cannot be carried by JSON (a non-finite number).
  std::optional<std::string> encoded() const;
  // Compact with sorted keys and without savedAt, so equal content always gives equal text: the
  // dirty check compares these.
  std::string comparisonEncoding() const;
};
