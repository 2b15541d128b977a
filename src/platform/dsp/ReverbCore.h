#pragma once
// A four-line feedback delay network shared by the built-in reverbs: pre-delay, decay time,
// damping in the loop and an optional sine modulation of the line lengths that starts from the
// same phases after every reset, so renders are deterministic. Render thread: process().
#include <cstddef>
#include <vector>

class ReverbCore {
 public:
  struct Settings {
    float mix = 1;  // 0 ... 1
    float preDelaySeconds = 0;
    float decaySeconds = 1.5;  // time to fall by 60 dB
    float dampingHz = 8000;    // loop low-pass cut-off
    float modulationRateHz = 0;
    float modulationDepth = 0;  // 0 ... 1
    float gain = 1;
  };

  void prepare(double sampleRate, int channels);
  void reset();
  void process(const Settings& settings, const float* const* in, float* const* out, int frames);

 private:
  struct Line {
    std::vector<float> buffer;
    size_t length = 0;
    float lowpass = 0;
    size_t write = 0;
  };
  double rate_ = 44100;
  int channels_ = 2;
  std::vector<float> preDelay_;
  size_t preDelayIndex_ = 0;
  Line lines_[4];
  double phases_[4] = {};
};
