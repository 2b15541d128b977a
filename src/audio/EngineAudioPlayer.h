#pragma once
// Plays one audio file, optionally after a lead-in taken from a second file, by feeding its
// player node chunks of 0.15 s (at most six queued), with loop regions and seams, volume ramps
// before every stop or jump, and file swaps at safe points. Its position comes from the samples
// the node has played, mapped back through the log of queued chunks. Main thread only; node
// completions arrive on engine threads and are handed to the main queue.
#include "audio/ChunkScheduler.h"
#include "audio/PlayerNodeControl.h"
#include "audio/TransportRamp.h"
#include "platform/media/AudioFileReader.h"
#include "platform/media/PcmBuffer.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class EngineAudioPlayer {
 public:
  // Process-wide tuning of the ramps.
  static inline double transportFadeSeconds = 0.128;
  static inline double haltRampQuantumFloor = 12.0;
  static inline std::optional<double> seekSettleOverrideSeconds;
  // Probes: every run keeps a log of its loop wraps (debugWrapLog).
  static inline bool debugLogWraps = false;

  // Makes the node chain for an opened file's format.
  using NodeFactory = std::function<std::unique_ptr<PlayerNodeControl>(const AudioFormat& fileFormat)>;
  static NodeFactory& defaultNodeFactory();

  // Opens the audio file (throws the opener's AudioFileError) and the lead-in when it opens, is
  // long enough and has the same processing format; otherwise plays without a lead-in.
  static std::unique_ptr<EngineAudioPlayer> open(const std::string& path, const std::optional<std::string>& prefixPath,
                                                 int64_t prefixFrames, const NodeFactory& factory = nullptr);
  // The same with the file already opened (a long compressed file is opened off the main thread).
  static std::unique_ptr<EngineAudioPlayer> open(std::unique_ptr<AudioFileReader> audio,
                                                 const std::optional<std::string>& prefixPath, int64_t prefixFrames,
                                                 const NodeFactory& factory = nullptr);
  ~EngineAudioPlayer();
  EngineAudioPlayer(const EngineAudioPlayer&) = delete;
  EngineAudioPlayer& operator=(const EngineAudioPlayer&) = delete;

  // --- timeline ------------------------------------------------------------------------------
  double duration() const { return schedule_.duration(); }
  double sampleRate() const { return schedule_.sampleRate(); }
  int64_t totalFrames() const { return schedule_.totalFrames(); }
  int64_t prefixFrames() const { return schedule_.prefixFrames(); }
  const std::string& audioPath() const { return audioFile_->path(); }
  const AudioFormat& processingFormat() const { return audioFile_->processingFormat(); }
  bool isPlaying() const { return isPlayingFlag_; }
  double pausedPositionSeconds() const { return pausedPositionSeconds_; }
  const ChunkScheduler& schedule() const { return schedule_; }

  // Starts a run at t seconds; during a ramp only records it. False when the engine does not
  // run or the file is empty.
  bool play(double seconds);
  double currentTime() const;
  void setStopAtSeconds(std::optional<double> seconds);

  // --- transport -----------------------------------------------------------------------------
  void seek(double seconds);
  void pause();
  bool resume() { return play(pausedPositionSeconds_); }
  // Like pause(); rampDone is called once the node is silent and paused.
  void pauseForSwap(std::function<void()> rampDone);
  void setVolume(float volume);
  bool rampRunning() const { return ramp_.isRunning(); }
  std::optional<float> savedVolume() const { return haltSavedVolume_; }

  // Arms a replacement of the audio file, taken by the scheduler inside [a, b) of the file's
  // frames. False when it does not open, differs in length, rate or channels, or a == b.
  bool swapFileWhenSafe(const std::string& path, int64_t safeFrom, int64_t safeTo);
  // Reopens the files under a renamed folder when the new file matches the old one; rebase
  // gives a file's new path, or none when it did not move.
  void relocateFiles(const std::function<std::optional<std::string>(const std::string&)>& rebase);

  // --- loop ----------------------------------------------------------------------------------
  void setLoopCrossfade(double seconds, bool mirror);
  void setLoopRegion(double startSeconds, double endSeconds);
  // The region in frames without a seam (a rendered loop after a lead-in).
  void setLoopRegionFrames(LoopRegionFrames region);
  void clearLoopRegion();
  std::optional<LoopRegionFrames> loopRegionFrames() const { return schedule_.loopRegion; }
  int64_t loopCrossfadeFrames() const { return schedule_.loopCrossfadeFrames; }
  void setLapBudget(std::optional<int> laps);
  int lapsCompleted() const { return schedule_.lapsCompleted; }
  const std::vector<ChunkScheduler::WrapEntry>& debugWrapLog() const { return schedule_.wrapLog; }

  // --- node settings and graph changes -------------------------------------------------------
  void setPitch(double cents) { node_->setPitch(cents); }
  void setGain(double db) { node_->setGain(db); }
  void setEQ(const EQSettings& eq) { node_->setEQ(eq); }
  void markForResumeAfterGraphChange();
  void resumeAfterGraphChangeIfPending();
  std::optional<double> pendingResumePosition() const { return pendingResumePosition_; }

  // The seam buffer cut from an offset: the buffer itself at 0, none at or past its length.
  static std::shared_ptr<const PcmBuffer> bufferPortion(const std::shared_ptr<const PcmBuffer>& buffer,
                                                        uint32_t offset);

  PlayerNodeControl& node() { return *node_; }

 private:
  EngineAudioPlayer(std::unique_ptr<AudioFileReader> audio, std::unique_ptr<AudioFileReader> prefix,
                    int64_t prefixFrames, std::unique_ptr<PlayerNodeControl> node);

  bool enqueueChunk(uint64_t generation);
  void queuePlan(const ChunkPlan& plan, uint64_t generation);
  void handleChunkFinished(uint64_t generation);
  PlayerNodeControl::Completion completionFor(uint64_t generation);
  std::shared_ptr<PcmBuffer> declickedChunk(int64_t fileStart, int64_t frames);
  std::shared_ptr<PcmBuffer> buildCrossfadeBuffer(LoopRegionFrames region, int64_t frames);
  void refill(uint64_t generation);

  void rampDownThenPause(double settleSeconds, std::function<void()> onNodePaused);
  void rampTick();

  // A long compressed file is decoded in the background: a run whose first chunk is not decoded
  // yet waits for it on the main queue instead of holding the main thread.
  bool startDecoded(int64_t start);
  void waitForDecode(double seconds);
  void decodeWaitTick();
  void cancelDecodeWait();

  std::unique_ptr<AudioFileReader> audioFile_;
  std::unique_ptr<AudioFileReader> prefixFile_;
  std::unique_ptr<PlayerNodeControl> node_;
  ChunkScheduler schedule_;

  double pausedPositionSeconds_ = 0;
  bool isPlayingFlag_ = false;

  std::shared_ptr<const PcmBuffer> crossfadeBuffer_;
  bool loopMirrorForced_ = false;
  struct MirrorJoint {
    int64_t start, end;
    std::optional<int64_t> joint;
  };
  std::optional<MirrorJoint> mirrorJointCache_;

  std::unique_ptr<AudioFileReader> pendingSwapFile_;

  TransportRamp ramp_;
  std::unique_ptr<PlayerNodeControl::Timer> haltTimer_;
  std::optional<float> haltSavedVolume_;
  std::optional<double> playAfterHalt_;
  std::optional<double> playAfterDecode_;
  std::unique_ptr<PlayerNodeControl::Timer> decodeWaitTimer_;
  std::optional<double> pendingResumePosition_;

  // Completions and the ramp timer hold this weakly. The release clears it under the lock, so
  // a completion on an engine thread never hands work to a node being destroyed, and work
  // already on the main queue finds no player.
  struct Liveness {
    std::mutex mutex;
    EngineAudioPlayer* player;
    PlayerNodeControl* node;
  };
  std::shared_ptr<Liveness> alive_;
};
