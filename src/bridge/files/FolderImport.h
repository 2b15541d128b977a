#pragma once
// Copies files into a library or project folder: every copy from a paste, an import or a drop
// goes through here, one file after another through the crash-safe copy.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace FolderImport {

struct ImportResult {
  int64_t copied = 0;
  int64_t skipped = 0;  // not audio, plus failed copies
  int64_t failed = 0;
  std::vector<std::string> created;       // destinations of the copied files, in order
  std::optional<std::string> firstError;  // "Couldn't copy <name>: <reason>" of the first failure
  bool operator==(const ImportResult&) const = default;
};
// (1-based number, count of audio files, file name)
using FileStarted = std::function<void(int64_t index, int64_t count, const std::string& name)>;
// The current file's copied fraction, 0...1, or -1 when its size is unknown.
using ImportProgress = std::function<void(double fraction)>;

// Copies the files with a supported audio extension into folder; a failure never stops the
// others. Synchronous, any thread.
ImportResult importFilesDetailed(const std::vector<std::string>& paths, const std::string& folder,
                                 const FileStarted& fileStarted = {}, const ImportProgress& progress = {});
// The same on the copy work queue; the folder counts as busy until completion has run on the
// main queue.
void importFilesAsync(std::vector<std::string> paths, std::string folder, FileStarted fileStarted,
                      ImportProgress progress, std::function<void(const ImportResult&)> completion);

}  // namespace FolderImport
