#pragma once
// The live preview of the mix: every clip's range plays at once, all tied to one start time, so
// the clips stay in step; clips that are not audible play at volume 0, so mute and solo act at
// once. Reports the position on the mix timeline, restarts elsewhere on a seek, loops when asked
// and calls onFinished at the natural end. Main thread only.
// The engine and the clock are passed in: an audio engine and the monotonic clock (onEngine), or
// fakes.
#include "compose/MixClips.h"
#include "compose/MixTrack.h"
#include "platform/queues/MainQueue.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class AudioEngine;

class MixPreviewPlayer {
 public:
  struct FileInfo {
    double sampleRate = 0;
    int64_t length = 0;  // frames
  };
  // What the player needs of an audio engine. Voice handles are the engine's own, above 0.
  class Engine {
   public:
    virtual ~Engine() = default;
    // Started if it never was, restarted if it stopped.
    virtual void makeReady() = 0;
    // The file's rate and length, or none when it cannot be opened.
    virtual std::optional<FileInfo> open(const std::string& path) = 0;
    // A new voice, not yet started, that plays frames of the file from firstFrame once
    // delaySeconds of its own time have passed; 0 when it cannot be made.
    virtual int attach(const std::string& path, int64_t firstFrame, int64_t frames, double volume, double pan,
                       double delaySeconds) = 0;
    // Starts the voices together at startHostSeconds on the engine's monotonic clock, so each
    // clip lands on its sample position from that one start.
    virtual void start(const std::vector<int>& voices, double startHostSeconds) = 0;
    virtual void setLevels(int voice, double volume, double pan) = 0;
    virtual void detach(int voice) = 0;
  };
  // Runs work once after a delay; the handle cancels it.
  using Timer = std::function<MainQueue::Handle(double seconds, MainQueue::Work work)>;

  static constexpr double startLead = 0.05;
  static constexpr double finishMargin = 0.05;

  // Plays on the engine's voices, on the monotonic clock and the main queue's timer.
  static std::unique_ptr<MixPreviewPlayer> onEngine(AudioEngine& engine);

  MixPreviewPlayer(std::shared_ptr<Engine> engine, std::function<double()> hostSeconds, Timer timer);
  ~MixPreviewPlayer();
  MixPreviewPlayer(const MixPreviewPlayer&) = delete;
  MixPreviewPlayer& operator=(const MixPreviewPlayer&) = delete;

  // Keeps the clips for a loop's next round: handing them over costs no copy.
  void play(std::vector<MixTrack> tracks, double atSeconds);
  // Stops and forgets the position.
  void stop();
  // Playing: restarts there with the tracks; otherwise remembers max(seconds, 0).
  void seek(double seconds, std::vector<MixTrack> tracks);
  // Volume and pan of the playing clips, without a restart, in time that grows with the clips
  // playing and not with the mix. Of two clips with one id, the first governs the voice.
  void applyMuteSolo(const MixClips& tracks);

  double currentSeconds() const;
  bool isPlaying() const { return isPlaying_; }
  double pausedSeconds() const { return pausedSeconds_; }

  bool loopEnabled = false;
  std::function<void()> onFinished;

 private:
  struct Voice {
    std::string id;
    int handle = 0;
  };
  // What a clip's faded copy is made from, and the copy.
  struct Baked {
    std::string path;
    std::optional<double> modified;
    double trimStart = 0, trimEnd = 0, fadeIn = 0, fadeOut = 0;
    std::optional<std::vector<double>> fadeCurve;
    std::string file;
    bool sameBake(const Baked& other) const;
  };
  using Clips = std::shared_ptr<const std::vector<MixTrack>>;
  void playClips(Clips tracks, double atSeconds);
  void detachAll();
  void finished();
  // The file to play for a clip: a copy baked for an earlier play when nothing it is made from
  // changed, otherwise a new one; kept collects the ones this play uses.
  std::string sourceFile(const MixTrack& track, std::vector<Baked>& kept);
  // Removes the baked copies no clip uses any more.
  static void removeBaked(const std::vector<Baked>& dropped);

  std::shared_ptr<Engine> engine_;
  std::function<double()> hostSeconds_;
  Timer timer_;
  std::vector<Voice> voices_;
  MainQueue::Handle finishTimer_;
  bool isPlaying_ = false;
  std::optional<double> playStartHostSeconds_;
  double pausedSeconds_ = 0;
  Clips lastTracks_;
  std::vector<Baked> baked_;  // of the last play
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
