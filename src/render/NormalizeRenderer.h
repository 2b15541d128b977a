#pragma once
// Sample peaks of audio files and gain-scaled copies of them: peak normalization, a ceiling that
// only turns a file down, and the plain gain render the export chains use. Keeps a process-wide
// cache of measured peaks (one lock; no file is read while it is held). Any thread.
#include "platform/media/RenderFailure.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace NormalizeRenderer {

// Largest |sample| over all frames and channels; none when the file cannot be opened. Cached
// entries are keyed by path, size and modification time, so a changed file is read again.
std::optional<float> samplePeak(const std::string& path, bool useCache);
// A copy scaled to `target`, moved to "TAMBRELIX-Normalized/<UUID>/<input name>.wav"; the input
// itself when unreadable, silent (peak ≤ 1e-5) or already within 1e-4 of the gain 1.
std::string normalizePeak(const std::string& path, float target);
// A copy turned down to `ceiling` when the peak exceeds it, else the input.
std::string capPeak(const std::string& path, float ceiling);
// "<stem>_<suffix>_<tag>.wav" in "TAMBRELIX-Exports": the file multiplied by the gain.
// Throws AudioFileError or RenderFailure.
std::string scaled(const std::string& path, float gain, const std::string& suffix);
// Drops the cached peaks of the folder and of everything below it.
void forgetPeaks(const std::string& folder);

}  // namespace NormalizeRenderer
