#pragma once
// The record of a session file and its JSON form. Library folders, projects and scanned files are
// records; compositions and mix tracks are kept as stored, and a session reads only when every one
// of them decodes, so each reader of a file gives the same answer.
#include "platform/files/Expected.h"

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

struct MixTrack;
struct TrackComposition;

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
  // The same with the reason when they are not.
  static Expected<Session> decodeOrWhy(const std::string& bytes);
  // Reads and decodes a session file; a failure with the reason when it cannot be read, is larger
  // than largestFile() or does not decode.
  static Expected<Session> read(const std::string& path);
  // The same for callers that only fall back and need no reason.
  static std::optional<Session> load(const std::string& path) {
    auto session = read(path);
    if (!session) return std::nullopt;
    return std::move(*session);
  }
  // A session file comes from anywhere: one larger than this (256 MB) is refused before it is
  // read, so opening it cannot exhaust memory. The writer never writes a larger one
  // (SessionStore::save), so every file the application wrote reads back.
  static int64_t largestFile();
  // Tests lower the bound for reader and writer together; 0 puts the standard one back.
  static void setLargestFileForTests(int64_t bytes);
  // "256 MB", or the bytes when not whole megabytes.
  static std::string sizeText(int64_t bytes);

  // The stored records decoded, none when the session has none. Throw JsonDecode::DecodeError
  // naming the first record that does not decode; a session that was read has none such.
  std::optional<std::map<std::string, TrackComposition>> decodedCompositions() const;
  // Repeated clip ids made distinct.
  std::optional<std::vector<MixTrack>> decodedMixTracks() const;

  // The file's text: keys in field order, pretty-printed, absent fields left out. None when a
  // value cannot be carried by JSON (a non-finite number). This and the comparison encoding grow
  // with the session: never on the main thread.
  std::optional<std::string> encoded() const;
  // Compact with sorted keys and without savedAt, so equal content always gives equal text: the
  // dirty check compares these.
  std::string comparisonEncoding() const;
};
