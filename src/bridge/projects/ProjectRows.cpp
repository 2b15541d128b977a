/*
 * Turns scanned audio files into library rows and syncs them under the virtual projects folder,
 * one project at a time.
 */
#include "bridge/projects/ProjectRows.h"

#include "library/FolderScanner.h"
#include "platform/files/FileIO.h"

namespace ProjectRows {

LibraryDatabase::Row row(const LibraryFile& file) {
  LibraryDatabase::Row row;
  row.path = file.path;
  row.name = file.name;
  row.folderName = folderName;
  row.format = file.format;
  row.sizeBytes = file.sizeBytes;
  row.duration = file.duration;
  row.sampleRate = file.sampleRate;
  row.bitDepth = file.bitDepth;
  row.channels = file.channels;
  row.modifiedAt = file.modifiedAt;
  // The folder scanner has read the audio properties already.
  row.metadataLoaded = true;
  return row;
}

std::optional<std::vector<LibraryFile>> rebuild(LibraryDatabase& database, const std::string& projectPath) {
  if (!FileIO::isDirectory(projectPath)) return std::nullopt;
  auto files = FolderScanner::scan(projectPath);
  std::vector<LibraryDatabase::Row> rows;
  rows.reserve(files.size());
  for (const auto& file : files) rows.push_back(row(file));
  // The trailing slash bounds the sync to this project: for /p/Song the prefix is /p/Song/, which
  // /p/Song 2/a.wav does not start with.
  database.syncVirtualFolder(folderName, projectPath + "/", rows);
  return files;
}

void clear(LibraryDatabase& database, const std::string& projectPath) {
  // An empty list stands for a folder where nothing was found, so the sync leaves no row below it.
  database.syncVirtualFolder(folderName, projectPath + "/", {});
}

}  // namespace ProjectRows
