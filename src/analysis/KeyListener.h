#pragma once
// Follows the key (every 0.25 s over the last 6 s) and the current clear note of live audio
// from the microphone or from system audio. start/startSystem/stop and the callbacks belong to
// the main thread; the sources open and close their devices on a queue of their own, as a sound
// system may keep a caller for good, and analysis runs on the listener queue
// "tambrelix.keylistener".
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analysis/KeyAnalyzer.h"
#include "platform/queues/MainQueue.h"
#include "platform/queues/SerialQueue.h"

namespace KeyAnalyzer {
class Running;
}

class KeyListener : public std::enable_shared_from_this<KeyListener> {
 public:
  enum class Authorization { authorized, denied, restricted, notDetermined };

  // Where audio comes from; the real ones capture, tests pass fakes.
  class Source {
   public:
    virtual ~Source() = default;
    virtual std::optional<std::string> start() = 0;
    virtual void stop() = 0;
  };
  using Sink = std::function<void(std::vector<float> mono, double sampleRate)>;
  struct Environment {
    std::function<Authorization()> authorization;
    std::function<void()> requestAccess;
    std::function<std::unique_ptr<Source>(bool system, Sink sink)> makeSource;
    double estimateIntervalSeconds = 0.25;  // 0: no timer, the owner calls estimateTick()
  };

  struct Note {
    double hz = 0;
    double clarity = 0;
    double levelDb = 0;
  };

  static std::shared_ptr<KeyListener> make(Environment environment);
  // On the microphone and system audio.
  static std::shared_ptr<KeyListener> system();
  ~KeyListener();

  // Hears how a start ended, on the main queue: none on success; otherwise "denied", "pending",
  // "no-input", "engine-failed" (microphone) or "tap-failed", "start-failed" (system audio).
  using Started = std::function<void(std::optional<std::string> status)>;
  // Starting the source that already runs succeeds without change; asking for the other source
  // switches to it. The device is opened off the main thread; a start or stop asked for before
  // it opened wins, and the source opened meanwhile is closed again.
  void start(Started started);
  void startSystem(Started started);
  // Returns at once; the device is closed off the main thread.
  void stop();

  // Called on the main queue.
  std::function<void(std::optional<KeyAnalyzer::Result>)> onEstimate;
  std::function<void(std::optional<Note>)> onNote;
  std::function<void(double levelDb, double seconds, std::optional<KeyAnalyzer::Result>)> debugLevels;

  // Queues mono samples for analysis (any thread).
  void enqueueFeed(std::vector<float> mono, double sampleRate);
  // One estimate tick as the 0.25 s timer runs it (queues the work).
  void estimateTick();
  // Waits until everything queued on the device and listener queues has run (tests and probes).
  void drain();

 private:
  explicit KeyListener(Environment environment);
  void startSource(bool system, Started started);
  // Closes and drops the source on the device queue.
  void release(std::shared_ptr<Source> source);
  void feed(const std::vector<float>& mono, double rate);  // listener queue
  void analyseNote(double rate);                           // listener queue
  Sink makeSink();

  Environment environment_;
  // Shared with the device queue while it opens or closes it.
  std::shared_ptr<Source> source_;
  bool sourceIsSystem_ = false;
  // Moves on with every start and stop: an opening that a later one overtook is closed again.
  uint64_t turn_ = 0;
  MainQueue::Handle analyzeTimer_;

  // Listener queue only.
  std::unique_ptr<KeyAnalyzer::Running> running_;
  double sampleRate_ = 48000;
  std::vector<float> noteTail_;
  bool noteWasClear_ = false;
  size_t noteFresh_ = 0;
  std::atomic<bool> noteEnabled_{false};
  // Last, so their workers stop before the fields they touch go away.
  SerialQueue queue_{"tambrelix.keylistener"};
  // Opens and closes the sources' devices, in the order asked.
  SerialQueue devices_{"tambrelix.keylistener.devices"};
};
