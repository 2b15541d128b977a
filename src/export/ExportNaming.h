#pragma once
// The last steps of an export: a Broadcast-WAV `bext` stamp saying what the export is, and a
// readable name ("Base — suffix[ N].ext") in a fresh "x-" folder of its own, the name the file
// carries when it is dragged into another program. Neither step can fail an export. Any thread.
#include "export/CompositionExportJob.h"
#include "export/SelectionExportJob.h"

#include <optional>
#include <string>
#include <vector>

namespace ExportNaming {

// "%.1fs" below 60 s, else whole seconds (halves away from zero) as "%dm%02ds".
std::string timeLabel(double seconds);
// Start and end time labels joined by an en dash.
std::string rangeLabel(double startSeconds, double endSeconds);

// The file-name suffix of a selection export; none for naming "original" without an override.
std::optional<std::string> selectionSuffix(const SelectionExportJob& job);
// The description parts of a selection export mentioning `cycles` repetitions.
std::vector<std::string> selectionDescription(const SelectionExportJob& job, int cycles);

// The same for a composition export.
std::optional<std::string> compositionSuffix(const CompositionExportJob& job);
std::vector<std::string> compositionDescription(const CompositionExportJob& job);

// Moves the file into a new "x-xxxxxxxx" folder beside it under the first free name, the base
// name cut at a character boundary when the name would pass the file system's limit; the old
// location when the move fails or 200 names are taken.
std::string prettyExportURL(const std::string& file, const std::string& baseName,
                            const std::optional<std::string>& suffix);
// Whether this process created the folder as an "x-" export folder.
bool isOwnExportFolder(const std::string& folder);

// Stamps a ".wav" export in place with the joined description (cut at 250 UTF-8 bytes) and the
// source's originator fields and coding history; leaves the file as it was on any failure.
void stampExportBext(const std::string& file, const std::string& sourceURL, const std::vector<std::string>& what);
void stampExportBext(const std::string& file, const SelectionExportJob& job, int cycles);
void stampCompositionBext(const std::string& file, const CompositionExportJob& job);

}  // namespace ExportNaming
