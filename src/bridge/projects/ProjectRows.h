#pragma once
// The library rows of the virtual folder "//projects//": the audio files inside each project
// folder, so the page can list and search them like library rows. Any thread (the database
// serializes its calls); the scans are long and never run on the main thread.
#include "library/LibraryDatabase.h"
#include "library/LibraryFile.h"

#include <optional>
#include <string>
#include <vector>

namespace ProjectRows {

inline constexpr const char* folderName = "//projects//";

LibraryDatabase::Row row(const LibraryFile& file);

// Scans the project folder and makes its rows below path + "/" equal to what was found. None
// (and the rows left as they were) when no folder is there.
std::optional<std::vector<LibraryFile>> rebuild(LibraryDatabase& database, const std::string& projectPath);

// Drops the rows below the project folder.
void clear(LibraryDatabase& database, const std::string& projectPath);

}  // namespace ProjectRows
