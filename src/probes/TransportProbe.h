#pragma once
// "--transport-probe <wav> [--stop-start | --ui-block | --loopmatch | --reload [other]]": plays the
// file through an audition player and measures what transport gestures do to the output.
// Default mode: eleven gestures, the largest sample step around each against steady playback;
// status 0 when every gesture stays under 3 × the baseline and something was heard, 1 otherwise.
// --stop-start: ramps into silence, tails, onset delays and gaps of stops and restarts (status 1
// on "VIKA"). --loopmatch and --reload only measure (status 0; 1 when nothing could be measured).
// Usage errors give 2. TAMBRELIX_PROBE_BUFFER sets the engine's buffer frames for the run.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class AudioEngine;

namespace TransportProbe {
int run(const std::vector<std::string>& arguments);
// Trimmed unsigned 32-bit decimal (a leading "+" allowed); none for empty, 0 or anything else.
std::optional<uint32_t> parseBufferFrames(const std::optional<std::string>& value);
// "PASS" below 3, "RAJALLA" below 8, else "NAPSUU".
std::string ratioWord(double ratio);

// The modes, on the probe's own engine (with the buffer override).
int runStopStart(AudioEngine& engine, const std::string& path, const std::vector<std::string>& arguments);
int runUIBlock(AudioEngine& engine, const std::string& path, const std::vector<std::string>& arguments);
int runLoopMatch(AudioEngine& engine, const std::string& path);
int runReload(AudioEngine& engine, const std::string& path, const std::string& other);

// The stop-start mode's verdict on a recording of the output (events: gesture name and sample
// index, in order, at least one): a line per gesture and the summary; true when all behaved.
bool judgeGestures(const std::vector<float>& x, const std::vector<std::pair<std::string, int64_t>>& events, double r);

// The "--gaps" list: comma-separated milliseconds, blanks trimmed, unreadable, negative or
// over-long pieces dropped.
std::vector<double> parseGaps(const std::string& text);
}  // namespace TransportProbe
