#pragma once
// "--loop-play-probe <wav> <start> <end> <fade> <mirror 0|1> <seconds> [cents] [live|bake|app] [flags]":
// plays a loop region through the real playback components (a bare engine player on the source
// with its own seam, the rendered seamless loop file, or the audition player itself), records
// what comes out at a tap and measures clicks and energy dips at every loop boundary. Status 0
// after a measurement, 1 when nothing could be measured (a file that does not open, no start, a
// silent capture), 2 for usage.
#include "audio/ChunkScheduler.h"
#include "platform/graph/AudioNode.h"
#include "platform/graph/PlayerNode.h"
#include "platform/media/AudioFileReader.h"
#include "platform/media/PcmBuffer.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace SeamPlayProbe {

// What a tap delivers while the loop plays, mixed to one channel. Shared with the tap thread.
struct Capture {
  struct Ref {
    int64_t index = 0;  // position in `samples` of the buffer's first frame
    AudioTime when;
  };
  std::mutex lock;
  std::vector<float> samples;
  std::vector<Ref> refs;
  double rate = 0;
  // Tap thread: appends the buffer's frames (the mean of its channels) and one reference, up to
  // 200,000 references.
  void append(const PcmBuffer& buffer, const AudioTime& when);
  // Seconds captured so far; takes the lock.
  double seconds();
};

// One loop boundary in a capture: where the new cycle's first sample arrives, and the length in
// capture samples of the seam that ends there (0 without one).
struct Wrap {
  int64_t index = 0;
  int64_t seam = 0;
};

struct Mark {
  std::string name;
  int64_t index = 0;
};

// What the analysis found, for the probe's own status and tests.
struct Findings {
  bool tooShort = false;
  bool silent = false;            // every step was 0
  size_t boundaries = 0;          // anchored boundaries measured
  size_t clicksAtBoundaries = 0;  // boundary jumps above 2 x p99.9
  bool periodicJump = false;      // a jump repeating once per loop length
};

int run(const std::vector<std::string>& arguments);

// The wrap log of a run placed in a capture: `anchor` is the capture index of the run's first
// timeline frame; latency (seconds) is added when the tap sits after a delaying node.
std::vector<Wrap> anchoredWraps(const std::vector<ChunkScheduler::WrapEntry>& log, double playerRate,
                                double captureRate, int64_t anchor, double latencySeconds);
// Capture index of a run's first frame: the sample before the first non-zero one (a run starts
// from silence); none for a silent capture.
std::optional<int64_t> onsetAnchor(const std::vector<float>& samples);
// Capture index of a run's first frame by the player's time: the first captured buffer carries
// the tapped node's time, and the player tells its own time there. The tap must sit on the
// player or a node rendered in step with it. None while the player does not play or before a
// buffer arrived.
std::optional<int64_t> playerTimeAnchor(const Capture& capture, const PlayerNode& player);

Findings analyze(const std::vector<float>& x, double rate, double loopLen, const std::vector<Wrap>& wraps,
                 const std::vector<Mark>& marks, bool pitchActive, double latencySeconds, bool latencyApplied);

// Writes the capture as a one-channel float file (type by the extension). It goes to a temporary
// file beside the target first, so a failed write never costs the file already there.
void writeCapture(const std::vector<float>& samples, double rate, const std::string& path,
                  const std::string& sourcePath);
// Compares the cycle after the first wrap sample for sample with the source region, when the
// whole cycle lies before rampStart (the capture index where the closing pause ramp begins).
void compareBitExact(const std::vector<float>& samples, double rate, AudioFileReader& source, double start, double end,
                     const std::vector<Wrap>& wraps, int64_t rampStart);

}  // namespace SeamPlayProbe
