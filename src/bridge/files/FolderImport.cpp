/*
 * Filters a list of paths down to supported audio files and copies them one by one into a folder,
 * tallying what was copied, skipped or failed. The asynchronous entry runs the same loop on the
 * copy queue and then brings the result back to the main queue.
 */
#include "bridge/files/FolderImport.h"

#include "library/LibraryScanner.h"
#include "library/ScanFilters.h"
#include "platform/files/Paths.h"
#include "platform/queues/MainQueue.h"
#include "projects/SafeCopy.h"

#include <algorithm>

namespace FolderImport {

ImportResult importFilesDetailed(const std::vector<std::string>& paths, const std::string& folder,
                                 const FileStarted& fileStarted, const ImportProgress& progress) {
  ImportResult result;
  std::vector<std::string> audio;
  const auto& extensions = FolderScanner::supportedExtensions();
  for (const auto& path : paths) {
    if (extensions.count(LibraryScanner::lowercaseExtension(path)))
      audio.push_back(path);
    else
      ++result.skipped;
  }
  const auto count = static_cast<int64_t>(audio.size());
  for (int64_t i = 0; i < count; ++i) {
    const std::string& source = audio[static_cast<size_t>(i)];
    std::string name = Paths::lastComponent(source);
    if (fileStarted) fileStarted(i + 1, count, name);
    SafeCopy::Progress bytes;
    if (progress)
      bytes = [&progress](int64_t done, int64_t total) {
        // 512 of 2048 bytes give 0.25. The test on total comes first, so a size of 0 is not
        // divided by, and min holds the fraction at 1 should done exceed total.
        progress(total < 1 ? -1.0 : std::min(1.0, double(done) / double(total)));
      };
    auto created = SafeCopy::copy(source, folder, std::nullopt, bytes);
    if (created) {
      result.created.push_back(*created);
      ++result.copied;
    } else {
      ++result.skipped;
      // A failed copy counts in both tallies: five paths with one unsupported file and one failed
      // copy end as copied 3, skipped 2, failed 1.
      ++result.failed;
      if (!result.firstError) result.firstError = "Couldn't copy " + name + ": " + created.reason();
    }
  }
  return result;
}

void importFilesAsync(std::vector<std::string> paths, std::string folder, FileStarted fileStarted,
                      ImportProgress progress, std::function<void(const ImportResult&)> completion) {
  // The hold is taken before the job is queued, so the folder already counts as busy while the job
  // waits its turn.
  auto release = SafeCopy::holdPending(folder);
  SafeCopy::enqueue([paths = std::move(paths), folder, fileStarted = std::move(fileStarted),
                     progress = std::move(progress), completion = std::move(completion), release] {
    ImportResult result = importFilesDetailed(paths, folder, fileStarted, progress);
    MainQueue::async([result = std::move(result), completion, release] {
      if (completion) completion(result);
      release();
    });
  });
}

}  // namespace FolderImport
