#pragma once
// The recording set-up of the transport probe's modes: the shared engine running, its master
// output captured through an output meter, and an audition player on the same engine.
#include "audio/AudioEngine.h"
#include "audio/OutputMeter.h"
#include "audition/PreviewPlayer.h"
#include "platform/graph/AudioGraph.h"
#include "probes/support/MeterCapture.h"

#include <cstddef>
#include <memory>
#include <string>

struct MeteredPlayer {
  AudioGraph& graph;
  OutputMeter meter;
  std::shared_ptr<MeterCapture> capture;
  double rate;  // of the main mixer's output
  PreviewPlayer player;

  // Starts the engine and the recording (room for `reserveFrames` samples).
  MeteredPlayer(AudioEngine& engine, size_t reserveFrames);
  // Loads the file without playing it; when it does not open, says so and stops the recording.
  bool load(const std::string& path);
};
