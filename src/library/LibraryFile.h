#pragma once
// Scan records stored in session files: one audio file with its audio details, and one
// library folder. Missing required keys or wrong types make a record fail to read. Paths and
// names are stored in the PathText form (any bytes a file name holds survive).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

struct LibraryFile {
  std::string name;
  std::string path;
  std::string folderName;
  std::string format;
  int64_t sizeBytes = 0;
  double duration = 0;
  double sampleRate = 0;
  int bitDepth = 0;
  int channels = 0;
  double modifiedAt = 0;

  nlohmann::json toJson() const;
  // "modifiedAt" may be missing or null (then 0); every other key is required.
  static std::optional<LibraryFile> fromJson(const nlohmann::json& json);
};

struct LibraryFolder {
  std::string name;
  std::string path;

  nlohmann::json toJson() const;
  static std::optional<LibraryFolder> fromJson(const nlohmann::json& json);
};
