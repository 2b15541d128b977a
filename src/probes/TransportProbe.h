#pragma once
// "--transport-probe <wav> [--stop-start | --ui-block | --loopmatch | --reload [other]]": plays the
// file through an audition player and measures what transport gestures do to the output.
// Default mode: eleven gestures, the largest sample step around each against steady playback;
// status 0 when every gesture stays under 3 × the baseline and something was heard, 1 otherwise.
// --stop-start: ramps into silence, tails, onset delays and gaps of stops and restarts (status 1
// on "VIKA"). --loopmatch and --reload only measure (status 0; 1 when nothing could be measured).
// Usage errors give 2. TAMBRELIX_PROBE_BUFFER sets the output device's buffer frames for the run.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class AudioEngine;

namespace TransportProbe {
// `arguments`: the words after the option; `all`: the whole command line, where the loop-match
// mode looks for "--pitch200".
int run(const std::vector<std::string>& arguments, const std::vector<std::string>& all);
// Trimmed unsigned 32-bit decimal (a leading "+" allowed); none for empty, 0 or anything else.
std::optional<uint32_t> parseBufferFrames(const std::optional<std::string>& value);
// Sets the engine's output device to the buffer size of `value` (the environment's text) and
// prints what the device took; the callback that puts the previous size back, only when the
// device accepted the new one.
std::function<void()> applyProbeBuffer(AudioEngine& engine, const std::optional<std::string>& value);
// "PASS" below 3, "RAJALLA" below 8, else "NAPSUU".
std::string ratioWord(double ratio);

// The modes, on the probe's own engine (with the buffer override).
int runStopStart(AudioEngine& engine, const std::string& path, const std::vector<std::string>& arguments);
int runUIBlock(AudioEngine& engine, const std::string& path, const std::vector<std::string>& arguments);
int runLoopMatch(AudioEngine& engine, const std::string& path, bool pitch200);
int runReload(AudioEngine& engine, const std::string& path, const std::string& other);

// The stop-start mode's verdict on a recording of the output (events: gesture name and sample
// index, in order, at least one): a line per gesture and the summary; true when all behaved.
bool judgeGestures(const std::vector<float>& x, const std::vector<std::pair<std::string, int64_t>>& events, double r);

// The UI-block mode's record of a run: the output, the gestures with their sample index and host
// time, and the main thread's stalls.
namespace UIBlock {
enum class Kind { seek, swap, pause, resume };

struct Gesture {
  std::string name;
  int64_t index = 0;
  double wall = 0;
  double callMs = 0;
  std::optional<double> target;
  Kind kind = Kind::seek;
  std::vector<std::pair<double, double>> positions;  // (host time, shown position)
};

struct Stall {
  double at = 0;
  double ms = 0;
};

struct Report {
  const std::vector<float>& x;
  double r;
  const std::vector<Gesture>& gestures;  // at least one
  const std::vector<Stall>& stalls;
  double tickMax, volumeMax, positionMax, limitMs, settle, ramp;
};

// A line per gesture, the stall list and the summary; 0 when every gesture behaved, else 1.
int report(const Report& in);
}  // namespace UIBlock

// The "--gaps" list: comma-separated milliseconds, blanks trimmed, unreadable, negative or
// over-long pieces dropped.
std::vector<double> parseGaps(const std::string& text);
}  // namespace TransportProbe
