#pragma once
// Level and 160-band spectrum of what the application sends to the output, from a tap on the
// engine's main mixer. The tap callback runs on an engine thread; the other calls on the main
// thread. The lock guards only short copies, never the FFT.
#include "platform/graph/AudioGraph.h"
#include "platform/media/FFT.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class OutputMeter {
 public:
  using CaptureSink = std::function<void(const PcmBuffer&, const AudioTime&)>;
  static constexpr int bandCount = 160;
  static constexpr uint32_t tapFrames = 4096;
  static constexpr uint32_t fftSize = 8192;

  // Taps the engine the function gives when installed.
  explicit OutputMeter(std::function<AudioGraph&()> engine);
  ~OutputMeter();

  void ensureInstalled();
  // ensureInstalled on a global queue: tapping the engine may open the output device, and a
  // sound server may keep that waiting. The meter outlives the work (the application's lives
  // for the process; a test waits for installed()).
  void installInBackground();
  // The tap is on the engine.
  bool installed() const;
  void setSpectrumEnabled(bool enabled);
  // The 160 band levels in dB, -90 ... 0.
  std::vector<double> spectrumDb() const;
  // Level of the last tapped buffer: RMS of every 8th sample, the loudest channel.
  float rms() const;
  // The sample rate the spectrum's bands are placed with: that of the last tapped buffer.
  double sampleRate() const;
  // Receives every tapped buffer before the meter looks at it; null removes it and waits
  // until a call in progress has returned.
  void setCaptureSink(CaptureSink sink);

  // 0 at -50 dBFS, 1 at 0 dBFS.
  static double displayLevel(float rms);
  // The tap callback; tests feed buffers here.
  void process(const PcmBuffer& buffer, const AudioTime& when);

 private:
  void computeSpectrum(const float* samples, uint32_t count, double rate);

  std::function<AudioGraph&()> engine_;
  std::shared_ptr<OutputMeter*> self_;
  mutable std::mutex lock_;
  float rms_ = 0;
  bool installed_ = false;  // asked for
  bool tapped_ = false;
  bool spectrumWanted_ = false;
  std::vector<float> spectrum_;
  double sampleRate_ = 44100;
  std::mutex sinkLock_;
  CaptureSink captureSink_;
  // Tap thread only.
  std::unique_ptr<FFT> fft_;
  std::vector<float> hann_;
  std::vector<float> history_;
  std::vector<float> windowed_;
  std::vector<float> real_;
  std::vector<float> imag_;
  std::vector<float> magnitudes_;
  std::vector<float> mono_;
};
