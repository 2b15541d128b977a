#pragma once
// The volume ramp that silences an engine player before it pauses, seeks or is swapped out:
// a linear fall over T seconds of the host clock, then the node pauses, then a settle time.
// A tick that comes late (the main thread was busy) moves the fall on by at most
// maxTickAdvanceSeconds, so a starved timer stretches the fade instead of cutting the sound.
// Given the device's clock too (seconds of output it has taken), the fall goes no faster than
// that clock, so a device that takes samples slower than real time (a slow clock, skipped
// cycles) still plays the whole fall; one that takes none for maxDeviceWaitSeconds past the
// ramp's length no longer holds the pause back.
// Pure state driven by clock readings, so tests step it with a fake clock. Main thread only.
#include <functional>
#include <optional>

class TransportRamp {
 public:
  // T = max(fadeSeconds, floorQuanta × quantumSeconds).
  static double rampSeconds(double fadeSeconds, double floorQuanta, double quantumSeconds);
  // The most one tick moves the fall on: about one output buffer.
  static constexpr double maxTickAdvanceSeconds = 0.01;
  // How long past T on the host clock the fall waits for a device that lags.
  static constexpr double maxDeviceWaitSeconds = 0.5;

  using Handler = std::function<void()>;

  // What one tick asks of the player.
  struct Step {
    std::optional<float> volume;  // new node volume
    bool pauseNode = false;       // the node reached silence: pause it (and call `handler`)
    Handler handler;              // the paused-node callback to call after pausing
    bool finished = false;        // ramp and settle are over: stop the timer
  };

  // Starts a ramp from volume v at host time t0 (device time d0, when the device runs); replaces
  // any paused-node handler by h.
  void start(double t0, float v, double rampSeconds, double settleSeconds, Handler h,
             std::optional<double> d0 = std::nullopt);
  Step tick(double now, std::optional<double> deviceNow = std::nullopt);

  bool isRunning() const { return running_; }
  bool nodePaused() const { return nodePaused_; }
  // Adds a callback to the pause moment, after the one already waiting (if any).
  void appendHandler(Handler d);

 private:
  bool running_ = false;
  bool nodePaused_ = false;
  double startedAt_ = 0;  // host time of the start
  double lastTick_ = 0;   // host time of the previous tick (or of the start)
  double fallen_ = 0;     // seconds of the fall the host clock allows so far
  std::optional<double> deviceStart_;
  double pausedAt_ = 0;  // host time the node was paused
  float v_ = 0;
  double ramp_ = 0;
  double settle_ = 0;
  Handler handler_;
};
