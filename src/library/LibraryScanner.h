#pragma once
// The two-phase library scanner. Phase 1 (scanFilesystem) writes a plain row for every new or
// changed audio file from file-system attributes alone and prunes vanished files only when the
// listing can be trusted; phase 2 (fillMetadataReport) opens the files and fills their audio
// details. Both return when their work is done, on the caller's (background) thread; phase 1
// walks there while the library's queue reads the known rows and writes the earlier batches.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "library/LibraryDatabase.h"
#include "library/ScanFilters.h"
#include "library/VanishedRoots.h"
#include "state/PathAliases.h"

namespace LibraryScanner {

struct Progress {
  int64_t written = 0;  // supported files handled so far (a batch counts once sent to the queue)
  int64_t total = 0;    // 0 except in the last report, where it equals written
  bool finished = false;
  int64_t failedWrites = 0;  // rows the database refused (locked, full): not counted in written
  // Set in the last report: folders and files the walk could not read (no permission, no
  // descriptors left). Their rows were kept unchecked: neither confirmed nor pruned.
  std::vector<std::string> unreadable;
  int64_t uncheckedRows = 0;
};

// Returns the number of supported files handled and stored; files whose rows could not be
// written are left out of it and counted in the reports' failedWrites. A library root nested
// inside `folder` is left to its own scan: a file belongs to its innermost root.
int64_t scanFilesystem(const std::string& folder, const std::string& folderName, LibraryDatabase& database,
                       int64_t batchSize, const std::function<bool()>& isCancelled = {},
                       const std::function<void(const Progress&)>& onProgress = {});

// The real paths of the folders a link met on a scan of `folder` may lead into: the folder
// itself and, given a database, every library root.
std::vector<std::string> linkTargetRoots(const std::string& folder, LibraryDatabase* database);
// Whether a symbolic link leads into one of those folders. One that leaves them is not read:
// its target's name and properties would reach the library from outside every root.
bool linkStaysInside(const std::string& link, const std::vector<std::string>& targetRoots);

// What phase 2 needs of an opened audio file.
struct AudioProperties {
  int64_t frames = 0;
  double sampleRate = 0;
  int channels = 0;
  int bitsPerChannel = 0;  // 0 for compressed formats
};
using AudioReader = std::function<std::optional<AudioProperties>(const std::string& path)>;
using DescriptionReader = std::function<std::string(const std::string& path)>;

struct MetadataReport {
  int64_t filled = 0;
  std::vector<std::string> deferred;  // left waiting, in input order
  // Rows whose update or deletion the database refused; they stay awaiting metadata, so a
  // later sweep tries them again.
  int64_t failedWrites = 0;
  // Rows deleted as unplayable.
  int64_t removedUnplayable = 0;
};

// Opens a file as phase 2 does (directly, then through its sniffed-extension alias).
std::optional<AudioProperties> readAudioProperties(const std::string& path);

MetadataReport fillMetadataReport(const std::vector<std::string>& paths, LibraryDatabase& database);
// The same with the file readers passed in.
MetadataReport fillMetadataReport(const std::vector<std::string>& paths, LibraryDatabase& database,
                                  const AudioReader& readAudio, const DescriptionReader& readDescription,
                                  const FileSystemView& fs = FileSystemView::real());

// The bit depth stored for a file: 32 for MP3 and M4A and for formats without one.
int bitDepthFor(const std::string& path, int bitsPerChannel);

std::vector<std::string> nextSweepBatch(LibraryDatabase& database, int64_t limit,
                                        const std::set<std::string>& deferred);

}  // namespace LibraryScanner
