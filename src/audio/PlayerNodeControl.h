#pragma once
// What an engine player needs of its node chain and of the shared engine: the player node's
// transport, queue and clock, and the engine's running state, buffer length, host clock, main
// queue and ramp timer. The live chain implements it over the shared engine; tests use a fake
// with a clock of their own. Main thread only.
#include "audio/EQSettings.h"
#include "platform/media/AudioFileReader.h"
#include "platform/media/PcmBuffer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class PlayerNodeControl {
 public:
  using Completion = std::function<void()>;
  virtual ~PlayerNodeControl() = default;

  // --- the player node -----------------------------------------------------------------------
  virtual void play() = 0;
  virtual void pause() = 0;
  // Discards everything queued and resets the node's own time to 0.
  virtual void stop() = 0;
  virtual bool isPlaying() const = 0;
  virtual void setVolume(float volume) = 0;
  virtual float volume() const = 0;
  // Completions are called on any thread once the data has been played back.
  virtual void scheduleSegment(const AudioFileReader& file, int64_t startFrame, uint32_t frames,
                               Completion completion) = 0;
  virtual void scheduleBuffer(std::shared_ptr<const PcmBuffer> buffer, Completion completion) = 0;
  // Frames the node has played since its last stop, from its last render time; none before the
  // first render or while its time is not valid.
  virtual std::optional<int64_t> renderedFrames() const = 0;

  // --- the rest of the chain -----------------------------------------------------------------
  virtual void setPitch(double cents) { (void)cents; }
  virtual void setGain(double db) { (void)db; }
  virtual void setEQ(const EQSettings& eq) { (void)eq; }
  // The play line of the rate log while the debug capture is on; every start of a run asks.
  virtual void logRatesIfCapturing(double fileRate) { (void)fileRate; }

  // --- the shared engine ---------------------------------------------------------------------
  // Starts the engine when needed; false when it is not running afterwards.
  virtual bool ensureEngineRunning() = 0;
  virtual double outputQuantumSeconds() const = 0;
  virtual double hostSeconds() const = 0;
  // Seconds of output the device has taken from the engine; none while the engine is stopped.
  virtual std::optional<double> deviceSeconds() const = 0;
  // Runs work later on the main queue.
  virtual void post(std::function<void()> work) = 0;
  // Calls tick at once and then about every millisecond on the main queue until cancelled.
  class Timer {
   public:
    virtual ~Timer() = default;
    virtual void cancel() = 0;
  };
  virtual std::unique_ptr<Timer> startRampTimer(std::function<void()> tick) = 0;
};
