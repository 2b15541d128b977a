/*
 * Collects the paths of a folder's supported audio files, then opens them one after another and
 * fills a record for each. The list is complete before the first file is opened, so the progress
 * callback sees the same total throughout. scanOne() builds a single record and does not depend on
 * the walk.
 */
#include "library/FolderScanner.h"

#include "library/LibraryScanner.h"
#include "platform/files/DirectoryWalker.h"
#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "platform/media/AudioFileReader.h"
#include "state/AudioFileOpener.h"

namespace FolderScanner {

LibraryFile scanOne(const std::string& path, const std::string& folder) {
  LibraryFile file;
  std::string extension = LibraryScanner::lowercaseExtension(path);
  file.name = Paths::lastComponent(path);
  file.path = path;
  file.folderName = Paths::lastComponent(folder);
  file.format = extension;
  // The cast matters: toupper() is undefined for negative values, which a plain char can hold for
  // non-ASCII bytes.
  for (char& c : file.format) c = char(std::toupper(uint8_t(c)));
  file.sizeBytes = FileIO::size(path).value_or(0);
  file.modifiedAt = FileIO::modificationTime(path).value_or(0);
  // A file that fails to open with AudioFileError still yields a record with its name, path,
  // format, size and time.
  try {
    auto reader = AudioFileOpener::open(path);
    const auto& format = reader->fileFormat();
    file.sampleRate = format.sampleRate;
    file.channels = int(format.channelCount);
    // 96000 frames at 48000 Hz give 2.0 seconds; a rate of zero gives 0 instead of a division by
    // zero.
    file.duration = format.sampleRate > 0 ? double(reader->length()) / format.sampleRate : 0;
    // mp3 and m4a are set to 32 whatever the reader reports, as is any format without a linear PCM
    // depth.
    file.bitDepth = (extension == "mp3" || extension == "m4a") ? 32 : format.linearPcmBitDepth.value_or(32);
  } catch (const AudioFileError&) {
  }
  return file;
}

std::vector<LibraryFile> scan(const std::string& folder, const std::function<void(int, int)>& onProgress) {
  std::vector<std::string> candidates;
  DirectoryWalker::Options options;
  options.skipHidden = true;
  options.shouldEnter = [](const DirectoryWalker::Entry& entry) {
    return !LibraryScanner::isOnlineImportPath(entry.path);
  };
  options.wantsFile = [](const std::string& name) {
    return supportedExtensions().count(LibraryScanner::lowercaseExtension(name)) > 0;
  };
  const auto targetRoots = LibraryScanner::linkTargetRoots(folder, nullptr);
  DirectoryWalker::walk(folder, options, [&](const DirectoryWalker::Entry& entry) {
    if (!entry.isRegularFile || LibraryScanner::isOnlineImportPath(entry.path)) return;
    if (entry.isLink && !LibraryScanner::linkStaysInside(entry.path, targetRoots)) return;
    candidates.push_back(entry.path);
  });
  std::vector<LibraryFile> files;
  files.reserve(candidates.size());
  for (size_t i = 0; i < candidates.size(); ++i) {
    files.push_back(scanOne(candidates[i], folder));
    // Called after each file, so three files report (1, 3), (2, 3), (3, 3), and an empty folder
    // reports nothing.
    if (onProgress) onProgress(int(i + 1), int(candidates.size()));
  }
  return files;
}

}  // namespace FolderScanner
