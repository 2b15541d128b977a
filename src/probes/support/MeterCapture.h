#pragma once
// The master output (channel 0) recorded through the output meter's capture sink, for the
// transport probe's modes; the same sink writes the "TAMBRELIX_CAPTURE" file when one is asked
// for. The sink runs on the tap's thread; read the fields under `lock`.
#include "audio/OutputMeter.h"
#include "platform/graph/AudioGraph.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct MeterCapture {
  std::mutex lock;
  std::vector<float> samples;
  std::vector<std::pair<std::string, int64_t>> events;
  int fallbacks = 0;
  std::optional<int64_t> anchor;  // output frame of capture sample 0

  // Starts recording on the meter. The tap joins at the next render cycle, so the anchor is the
  // current output frame to within one output buffer.
  static std::shared_ptr<MeterCapture> start(OutputMeter& meter, AudioGraph& graph, size_t reserveFrames);
  // Starts recording through a tap of 1024 frames on bus 0 of the main mixer, without an anchor;
  // the caller removes the tap.
  static std::shared_ptr<MeterCapture> tapMainMixer(AudioGraph& graph, size_t reserveFrames);

  // The capture index of the output now: the last rendered output frame counted from the
  // anchor, or, without an anchor or before it, the samples captured so far (a fallback).
  int64_t indexNow(const AudioGraph& graph);
  // Records an event at indexNow().
  void mark(const std::string& name, const AudioGraph& graph);

  // What was recorded so far, copied under the lock.
  struct Recording {
    std::vector<float> samples;
    std::vector<std::pair<std::string, int64_t>> events;
    int fallbacks = 0;
  };
  Recording recording();

 private:
  int64_t indexLocked(int64_t rendered);
};
