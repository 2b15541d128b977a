#pragma once
// The project-rename probe's player section: a real audition player follows its sound when the
// project folder is renamed on disk, and a player elsewhere stays put.
#include <functional>
#include <string>

namespace ProjectRenameProbe {

// Works in root + "/L"; every finding goes through check.
void playerSection(const std::string& root, const std::function<void(bool, const std::string&)>& check);

// A 440 Hz sine at a quarter of full scale: 48 kHz, mono, 16-bit WAV. Throws when it cannot be written.
void writeSine(const std::string& path, double seconds);

}  // namespace ProjectRenameProbe
