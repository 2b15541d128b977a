#pragma once
// Turns a downloaded online sound into a WAV in the originals folder with its attribution in
// the `bext` chunk, and keeps the credits log the credits text is made from. Any thread.
#include "platform/files/Failure.h"
#include "render/BextWriter.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

namespace OnlineImport {

struct Attribution {
  std::string title;
  std::string author;
  std::string licenseShort;
  std::string licenseURL;
  std::string sourceURL;
  std::string sourceName;
  std::string sourceRef;
  std::string description;
  int sampleRate = 0;
};

struct Failed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The description is cut to 250 bytes; a character cut in two ends as U+FFFD.
BextWriter::Fields bextFields(const Attribution& attribution);

// A file-name base: known audio extensions and a "File:" prefix dropped, path separators, colons
// and control and format characters replaced, leading dots and white space dropped, at most 200 bytes
// (whole characters); "Imported sound" when nothing is left.
std::string safeBaseName(const std::string& title);

// Writes the WAV (the download's own audio when it is RIFF/WAVE, else converted to 24-bit PCM)
// under a temporary name in folder, then gives it the first free name "<base>.wav",
// "<base> 2.wav", ... without ever replacing a file; the coding history carries the decoded
// sample rate. Then appends the credit to the log. Answers the written file; throws Failed and
// leaves no file behind on failure. The downloaded file is not removed.
std::string finish(const std::string& downloaded, const std::string& folder, Attribution attribution,
                   const std::string& logPath);

// Appends one element to the log under a process-wide lock. A log that cannot be read as an
// array of objects is copied aside first ("<log>.unreadable-<n>"), and when that fails it is left
// as it is and the credit is not written (the failure says why).
Failure appendCredit(const std::string& logPath, const nlohmann::json& element);

// The log's elements, or none when it is missing or not an array of objects.
std::optional<nlohmann::json> readLog(const std::string& logPath);

// The logged file of a result reference whose file still exists in folder, or none.
std::optional<std::string> loggedFile(const std::string& logPath, const std::string& ref, const std::string& folder);

// heading, an empty line, then `"name" by author — url — license` per credit sorted by name;
// empty when nothing is logged.
std::string creditsText(const std::string& logPath, const std::string& heading);

}  // namespace OnlineImport
