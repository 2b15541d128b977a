#pragma once
// A band equaliser of our own biquads, used identically by the live engine and offline renders.
// Control side (any one thread): set bands, bypass and gain. Render side: process() allocates
// nothing and takes no lock; it picks up control changes at the start of the next block.
// Responses: parametric bands are RBJ peaking filters whose width is the band's bandwidth in
// octaves; shelves have slope 1 and corner gain of half the band gain; high- and low-pass are
// second-order Butterworth. The bilinear transform is pre-warped at each band frequency, so a
// band has the same gain at its own frequency at every sample rate.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

enum class EQFilterType { parametric, lowPass, highPass, lowShelf, highShelf };

struct EQUnitBand {
  EQFilterType filterType = EQFilterType::parametric;
  float frequency = 1000;  // Hz
  float bandwidth = 1;     // octaves (parametric)
  float gain = 0;          // dB (parametric and shelves)
  bool bypass = true;
};

class EQUnit {
 public:
  explicit EQUnit(uint32_t numberOfBands);
  ~EQUnit();

  uint32_t numberOfBands() const { return uint32_t(bandCount_); }
  EQUnitBand band(uint32_t index) const;
  void setBand(uint32_t index, const EQUnitBand& band);
  bool bypass() const { return bypass_.load(std::memory_order_relaxed); }
  void setBypass(bool bypass);
  // Overall gain in dB, clamped to -96 ... 24.
  float globalGain() const { return globalGain_.load(std::memory_order_relaxed); }
  void setGlobalGain(float db);

  // Allocates the filter state; call before process(), off the render thread.
  void prepare(double sampleRate, uint32_t maxChannels);
  // Filters `frames` frames of `channels` channels in place (channels beyond prepare()'s count
  // pass unchanged). Leaves the samples untouched when bypassed or when every band is bypassed
  // and the gain is 0 dB.
  void processInPlace(float* const* channels, uint32_t channelCount, uint32_t frames);
  // Clears the filter memories (a new stream).
  void reset();

  // The magnitude response in dB of the current settings at a frequency (for checks and views).
  double responseDb(double frequency) const;

 private:
  struct Coefficients {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    bool active = false;
  };
  struct SharedBand {
    std::atomic<int> filterType{0};
    std::atomic<float> frequency{1000};
    std::atomic<float> bandwidth{1};
    std::atomic<float> gain{0};
    std::atomic<bool> bypass{true};
  };
  Coefficients design(const EQUnitBand& band, double sampleRate) const;
  void refreshCoefficients();

  size_t bandCount_;
  std::unique_ptr<SharedBand[]> shared_;
  std::atomic<bool> bypass_{false};
  std::atomic<float> globalGain_{0};
  std::atomic<uint32_t> version_{1};
  // Render side.
  uint32_t seenVersion_ = 0;
  double sampleRate_ = 44100;
  uint32_t maxChannels_ = 0;
  std::vector<Coefficients> coefficients_;
  std::vector<double> state_;  // [channel][band][2]
  float linearGain_ = 1;
  bool anyActive_ = false;
};
