/*
 * Plays an optional lead-in followed by a file as one timeline, by keeping a few chunks queued on
 * a player node. The schedule decides which frames come next, queuePlan() turns each plan into a
 * segment or buffer, and each finished chunk leads back through handleChunkFinished() to a refill.
 * A generation number ties completions to their run, so those of an abandoned run are dropped.
 * Halting goes through a volume ramp, and a play() arriving meanwhile, or before the start is
 * decoded, is remembered and carried out by a timer tick. Callbacks reach the player through a
 * weak Liveness record that the destructor empties.
 */
#include "audio/EngineAudioPlayer.h"

#include "audio/LoopCrossfade.h"
#include "platform/queues/Log.h"
#include "state/AudioFileOpener.h"

#include <algorithm>
#include <cmath>

namespace {

// Compares just rate and channel count, where open() and relocateFiles() use the format's own
// equality.
bool sameShape(const AudioFormat& a, const AudioFormat& b) {
  return a.sampleRate == b.sampleRate && a.channelCount == b.channelCount;
}

}  // namespace

// The factory is empty until someone assigns it through this reference; open() throws when neither
// it nor its own argument holds one.
EngineAudioPlayer::NodeFactory& EngineAudioPlayer::defaultNodeFactory() {
  static NodeFactory factory;
  return factory;
}

std::unique_ptr<EngineAudioPlayer> EngineAudioPlayer::open(const std::string& path,
                                                           const std::optional<std::string>& prefixPath,
                                                           int64_t prefixFrames, const NodeFactory& factory) {
  return open(AudioFileOpener::open(path), prefixPath, prefixFrames, factory);
}

std::unique_ptr<EngineAudioPlayer> EngineAudioPlayer::open(std::unique_ptr<AudioFileReader> audio,
                                                           const std::optional<std::string>& prefixPath,
                                                           int64_t prefixFrames, const NodeFactory& factory) {
  if (!audio) throw AudioFileError("no audio file for the player");
  std::unique_ptr<AudioFileReader> prefix;
  int64_t frames = 0;
  if (prefixPath && prefixFrames >= 1) {
    try {
      auto candidate = AudioFileOpener::open(*prefixPath);
      // The lead-in must hold every frame the schedule will ask of it, and must match the main
      // file's format because the node chain is built for that format alone. Otherwise the lead-in
      // is dropped and frames stays 0, so the timeline starts with the main file.
      if (candidate->length() >= prefixFrames && candidate->processingFormat() == audio->processingFormat()) {
        prefix = std::move(candidate);
        frames = prefixFrames;
      }
    } catch (const AudioFileError&) {
      // Played without a lead-in.
    }
  }
  const NodeFactory& make = factory ? factory : defaultNodeFactory();
  if (!make) throw AudioFileError("no audio engine for the player");
  auto node = make(audio->processingFormat());
  if (!node) throw AudioFileError("the player's node chain could not be built");
  return std::unique_ptr<EngineAudioPlayer>(
      new EngineAudioPlayer(std::move(audio), std::move(prefix), frames, std::move(node)));
}

// schedule_ reads audioFile_ during initialisation, so the header must declare audioFile_ before
// it: members are initialised in declaration order, not in the order written here.
EngineAudioPlayer::EngineAudioPlayer(std::unique_ptr<AudioFileReader> audio, std::unique_ptr<AudioFileReader> prefix,
                                     int64_t prefixFrames, std::unique_ptr<PlayerNodeControl> node)
    : audioFile_(std::move(audio)),
      prefixFile_(std::move(prefix)),
      node_(std::move(node)),
      schedule_(audioFile_->processingFormat().sampleRate, audioFile_->length(), prefixFrames),
      alive_(std::make_shared<Liveness>()) {
  audioFile_->setForListening(true);
  if (prefixFile_) prefixFile_->setForListening(true);
  alive_->player = this;
  alive_->node = node_.get();
}

// The timers are cancelled first, then the Liveness record is emptied under its mutex, and the
// node is stopped last. By then the mutex is free and the record holds no player, so a completion
// running during stop() neither blocks on this destructor nor reaches the dying object.
EngineAudioPlayer::~EngineAudioPlayer() {
  if (haltTimer_) haltTimer_->cancel();
  if (decodeWaitTimer_) decodeWaitTimer_->cancel();
  {
    // Waits for a completion that is handing work to the node right now.
    std::lock_guard lock(alive_->mutex);
    alive_->player = nullptr;
    alive_->node = nullptr;
  }
  alive_.reset();
  node_->stop();
}

// --- runs ------------------------------------------------------------------------------------

bool EngineAudioPlayer::play(double seconds) {
  // std::clamp does not turn NaN into a number, so NaN is mapped to 0 before it can reach the
  // frame conversion.
  double clamped = std::isnan(seconds) ? 0 : std::clamp(seconds, 0.0, duration());
  cancelDecodeWait();
  // While the node is still fading out, a new run would be paused by the end of that fade. The
  // request is kept for rampTick() instead, the generation is raised so the old run's completions
  // no longer refill, and the flag already reports playing.
  if (ramp_.isRunning()) {
    playAfterHalt_ = seconds;
    ++schedule_.scheduleGeneration;
    schedule_.chunkLog.clear();
    pausedPositionSeconds_ = clamped;
    isPlayingFlag_ = true;
    return true;
  }
  if (!node_->ensureEngineRunning()) {
    Log::write("TAMBRELIX: EngineAudioPlayer - refusing to play, engine not running");
    return false;
  }
  node_->stop();
  // A halt ramp leaves the node at its lowered volume, with the user's volume saved. It is
  // restored after stop() has dropped the old queue, so no leftover audio sounds at full level.
  if (haltSavedVolume_) {
    node_->setVolume(*haltSavedVolume_);
    haltSavedVolume_.reset();
  }
  // At 44,100 Hz, 1.5 s asks for frame 66,150. The schedule may choose another start, in which
  // case the reported position follows that choice, or none at all, which refuses the run.
  int64_t wanted = int64_t(clamped * sampleRate());
  auto start = schedule_.startFrameFor(clamped);
  if (!start) return false;
  if (*start != wanted) pausedPositionSeconds_ = double(*start) / sampleRate();
  schedule_.logWraps = debugLogWraps;
  schedule_.startRun(*start);
  isPlayingFlag_ = true;
  // A start that is not decoded yet still returns true and counts as playing. currentTime() holds
  // at the paused position until the wait ends, and decodeWaitTick() then calls play() again with
  // the original request.
  if (!startDecoded(*start)) {
    pausedPositionSeconds_ = *start != wanted ? double(*start) / sampleRate() : clamped;
    waitForDecode(seconds);
    return true;
  }
  // Read after startRun(), so the completions carry the number in force for this run.
  const uint64_t generation = schedule_.scheduleGeneration;
  // The queue is filled before the node starts, so the first chunk already has its successors
  // behind it. A short file or range may run out of plans sooner.
  for (int i = 0; i < ChunkScheduler::maxChunksInFlight; ++i) {
    if (!enqueueChunk(generation)) break;
  }
  node_->logRatesIfCapturing(sampleRate());
  node_->play();
  return true;
}

bool EngineAudioPlayer::enqueueChunk(uint64_t generation) {
  auto plan = schedule_.enqueueChunk();
  if (!plan) return false;
  queuePlan(*plan, generation);
  return true;
}

void EngineAudioPlayer::queuePlan(const ChunkPlan& plan, uint64_t generation) {
  // A run can begin inside the seam, so just the part from seamOffset on is queued.
  if (plan.kind == ChunkPlan::Kind::seamPortion) {
    auto portion = bufferPortion(crossfadeBuffer_, uint32_t(plan.seamOffset));
    node_->scheduleBuffer(portion, completionFor(generation));
    return;
  }
  // The file changes as a chunk is queued, never within one. Timeline positions stay valid because
  // swapFileWhenSafe() accepted only a file of the same length.
  if (plan.takeSwap && pendingSwapFile_) audioFile_ = std::move(pendingSwapFile_);
  // If the faded copy cannot be read, control falls through and the same frames are queued as a
  // plain segment.
  if (plan.declick) {
    if (auto buffer = declickedChunk(plan.fileStart, plan.count)) {
      node_->scheduleBuffer(buffer, completionFor(generation));
      return;
    }
  }
  // Plans count frames from the start of the lead-in: with a prefix of 48,000, plan frame 60,000
  // is frame 12,000 of the main file. The whole count is read from one file, so a plan must not
  // straddle the joint.
  const int64_t prefix = schedule_.prefixFrames();
  if (prefixFile_ && plan.fileStart < prefix) {
    node_->scheduleSegment(*prefixFile_, plan.fileStart, uint32_t(plan.count), completionFor(generation));
  } else {
    node_->scheduleSegment(*audioFile_, plan.fileStart - prefix, uint32_t(plan.count), completionFor(generation));
  }
}

// Builds a two-step callback. The first step holds the Liveness mutex while it posts through the
// node, which keeps the destructor from freeing the node meanwhile. The posted step reads the
// player without the mutex, so it must run on the thread that destroys the player.
PlayerNodeControl::Completion EngineAudioPlayer::completionFor(uint64_t generation) {
  std::weak_ptr<Liveness> weak = alive_;
  return [weak, generation] {
    auto alive = weak.lock();
    if (!alive) return;
    std::lock_guard lock(alive->mutex);
    if (!alive->node) return;
    alive->node->post([weak, generation] {
      auto main = weak.lock();
      if (main && main->player) main->player->handleChunkFinished(generation);
    });
  };
}

void EngineAudioPlayer::refill(uint64_t generation) {
  while (schedule_.chunksInFlight < ChunkScheduler::maxChunksInFlight) {
    if (!enqueueChunk(generation)) break;
  }
}

void EngineAudioPlayer::handleChunkFinished(uint64_t generation) {
  // False means the chunk belongs to an abandoned run, whose completions must not refill the
  // present one.
  if (!schedule_.chunkFinished(generation)) return;
  if (!isPlayingFlag_) return;
  refill(generation);
  // Asked after the refill, so the run ends only if the schedule had its chance to queue more. The
  // end position is stored because currentTime() returns it once the flag is down.
  if (schedule_.runEnded()) {
    isPlayingFlag_ = false;
    pausedPositionSeconds_ = schedule_.endPositionSeconds();
    schedule_.stopArmed = false;
  }
}

// Reads a chunk into memory and fades its start in, so that a run beginning in mid-waveform does
// not click. A null result means the read fell short, and queuePlan() then uses a plain segment.
std::shared_ptr<PcmBuffer> EngineAudioPlayer::declickedChunk(int64_t fileStart, int64_t frames) {
  const int64_t prefix = schedule_.prefixFrames();
  const bool fromPrefix = prefixFile_ && fileStart < prefix;
  // The player's own reader: the run's start found it positioned and decoded there already.
  AudioFileReader& reader = fromPrefix ? *prefixFile_ : *audioFile_;
  int64_t sourceFrame = fromPrefix ? fileStart : fileStart - prefix;
  auto buffer = std::make_shared<PcmBuffer>(audioFile_->processingFormat(), uint32_t(frames));
  if (!LoopCrossfade::readExact(reader, sourceFrame, *buffer, uint32_t(frames))) return nullptr;
  // The fade lasts 5 ms but at most half the chunk: 240 frames at 48,000 Hz, or 50 for a chunk of
  // 100. The raised cosine starts at 0, passes 0.5 halfway and ends just below 1; under 9 frames
  // no fade is applied.
  uint32_t n = std::min<uint32_t>(buffer->frameLength() / 2, uint32_t(sampleRate() * 0.005));
  if (n >= 9) {
    for (uint32_t c = 0; c < buffer->channelCount(); ++c) {
      float* x = buffer->channel(c);
      for (uint32_t j = 0; j < n; ++j) x[j] *= float(0.5 - 0.5 * std::cos(M_PI * j / n));
    }
  }
  return buffer;
}

double EngineAudioPlayer::currentTime() const {
  // During a decode wait the flag says playing although the node has rendered nothing of this run,
  // so the stored position is reported.
  if (!isPlayingFlag_ || !(duration() > 0) || playAfterDecode_) return pausedPositionSeconds_;
  int64_t r = std::max<int64_t>(node_->renderedFrames().value_or(0), 0);
  return schedule_.positionSeconds(r, pausedPositionSeconds_);
}

void EngineAudioPlayer::setStopAtSeconds(std::optional<double> seconds) {
  if (!seconds) {
    schedule_.stopFrame.reset();
    schedule_.stopArmed = false;
    return;
  }
  schedule_.stopFrame = int64_t(std::max(*seconds, 0.0) * sampleRate());
  // Arms the stop only if playback is still before it. Setting a stop at 10 s while playing at 12
  // s stores the frame without arming it.
  schedule_.stopArmed = isPlayingFlag_ && currentTime() * sampleRate() < double(*schedule_.stopFrame);
}

// --- ramps and transport -----------------------------------------------------------------------

void EngineAudioPlayer::rampDownThenPause(double settleSeconds, std::function<void()> onNodePaused) {
  float v = node_->volume();
  // Only an audible, running node needs a fade. In the other cases the node is paused at once and
  // the handler runs before this returns, so callers must be ready for both timings.
  if (isPlayingFlag_ && node_->isPlaying() && v > 0) {
    // While this is set, setVolume() changes the saved value and leaves the node to the ramp. It
    // stays set after the ramp until play() restores it.
    haltSavedVolume_ = v;
    double t = TransportRamp::rampSeconds(transportFadeSeconds, haltRampQuantumFloor, node_->outputQuantumSeconds());
    ramp_.start(node_->hostSeconds(), v, t, settleSeconds, std::move(onNodePaused), node_->deviceSeconds());
    std::weak_ptr<Liveness> weak = alive_;
    haltTimer_ = node_->startRampTimer([weak] {
      auto alive = weak.lock();
      if (alive && alive->player) alive->player->rampTick();
    });
    return;
  }
  node_->pause();
  if (onNodePaused) onNodePaused();
}

void EngineAudioPlayer::rampTick() {
  auto step = ramp_.tick(node_->hostSeconds(), node_->deviceSeconds());
  if (step.volume) node_->setVolume(*step.volume);
  // The handler runs after the node is paused, so it may rely on silence. The ramp can go on after
  // this step, and a waiting play() is served only when it has finished.
  if (step.pauseNode) {
    node_->pause();
    if (step.handler) step.handler();
  }
  if (step.finished) {
    if (haltTimer_) haltTimer_->cancel();
    haltTimer_.reset();
    if (playAfterHalt_) {
      // The request is taken out before play() is called, so it is carried out once.
      double target = *playAfterHalt_;
      playAfterHalt_.reset();
      play(target);
    }
  }
}

// Also moves the reader to the start, which is where declickedChunk() expects to find it. Enough
// means one full chunk or, near the end, whatever remains: with 10,000 frames left, 10,000 suffice
// even if a chunk is longer.
bool EngineAudioPlayer::startDecoded(int64_t start) {
  const int64_t prefix = schedule_.prefixFrames();
  const bool fromPrefix = prefixFile_ && start < prefix;
  AudioFileReader& file = fromPrefix ? *prefixFile_ : *audioFile_;
  const int64_t at = fromPrefix ? start : start - prefix;
  file.setFramePosition(at);
  return file.framesReady() >= std::min(schedule_.chunkFrames(), file.length() - file.framePosition());
}

void EngineAudioPlayer::waitForDecode(double seconds) {
  // Must be set before the timer is started, because decodeWaitTick() ignores ticks when no
  // request is waiting.
  playAfterDecode_ = seconds;
  std::weak_ptr<Liveness> weak = alive_;
  auto timer = node_->startRampTimer([weak] {
    auto alive = weak.lock();
    if (alive && alive->player) alive->player->decodeWaitTick();
  });
  // The first tick may have started the run already.
  if (playAfterDecode_) {
    decodeWaitTimer_ = std::move(timer);
  } else {
    timer->cancel();
  }
}

void EngineAudioPlayer::decodeWaitTick() {
  if (!playAfterDecode_) return;
  const double seconds = *playAfterDecode_;
  // The start is worked out afresh on each tick, since the loop region may have changed during the
  // wait. If there is no start any more, the wait ends and play() refuses the run.
  auto start = schedule_.startFrameFor(std::isnan(seconds) ? 0 : std::clamp(seconds, 0.0, duration()));
  if (start && !startDecoded(*start)) return;
  cancelDecodeWait();
  play(seconds);
}

void EngineAudioPlayer::cancelDecodeWait() {
  // Emptying the request also disarms a late tick, and tells waitForDecode() to cancel a timer it
  // has not stored yet.
  playAfterDecode_.reset();
  if (decodeWaitTimer_) decodeWaitTimer_->cancel();
  decodeWaitTimer_.reset();
}

void EngineAudioPlayer::seek(double seconds) {
  pausedPositionSeconds_ = std::isnan(seconds) ? 0 : std::clamp(seconds, 0.0, duration());
  // A halt is already under way, so only the target changes: a waiting play() is moved to the new
  // position, and without one the player stays paused there.
  if (ramp_.isRunning()) {
    ++schedule_.scheduleGeneration;
    if (playAfterHalt_) playAfterHalt_ = pausedPositionSeconds_;
    return;
  }
  if (isPlayingFlag_) {
    // Starts the fade, after which play() finds the ramp running and leaves its request for the
    // end of it. If the node was not sounding, it is paused at once and play() starts the new run
    // directly.
    rampDownThenPause(seekSettleOverrideSeconds.value_or(0.15), nullptr);
    isPlayingFlag_ = false;
    play(pausedPositionSeconds_);
    return;
  }
  node_->pause();
  ++schedule_.scheduleGeneration;
}

void EngineAudioPlayer::pause() {
  // Taken first, because currentTime() depends on the playing flag and the decode wait, both of
  // which are cleared below.
  pausedPositionSeconds_ = currentTime();
  cancelDecodeWait();
  playAfterHalt_.reset();
  // A ramp already running is left to finish; dropping playAfterHalt_ above is what keeps it from
  // restarting playback. The flag is cleared afterwards because rampDownThenPause() fades only
  // while it is set.
  if (!ramp_.isRunning()) rampDownThenPause(0.15, nullptr);
  isPlayingFlag_ = false;
}

void EngineAudioPlayer::pauseForSwap(std::function<void()> rampDone) {
  pausedPositionSeconds_ = currentTime();
  cancelDecodeWait();
  playAfterHalt_.reset();
  if (ramp_.isRunning()) {
    // The handler is owed a paused node. If the ramp has already paused it, the handler runs now;
    // if the fade is still going, it joins the ramp's handlers.
    if (ramp_.nodePaused()) {
      if (rampDone) rampDone();
    } else {
      ramp_.appendHandler(std::move(rampDone));
    }
  } else {
    rampDownThenPause(0.15, std::move(rampDone));
  }
  isPlayingFlag_ = false;
}

void EngineAudioPlayer::setVolume(float volume) {
  // During a halt and until the next play(), the new volume is only remembered. Setting it on the
  // node would break into the fade.
  if (haltSavedVolume_) {
    haltSavedVolume_ = volume;
  } else {
    node_->setVolume(volume);
  }
}

// True means the swap is accepted, not done: queuePlan() makes it when the schedule hands out a
// plan that takes it. A later accepted call replaces a file still pending.
bool EngineAudioPlayer::swapFileWhenSafe(const std::string& path, int64_t safeFrom, int64_t safeTo) {
  std::unique_ptr<AudioFileReader> file;
  try {
    file = AudioFileOpener::open(path);
  } catch (const AudioFileError&) {
    return false;
  }
  if (file->length() != totalFrames() - prefixFrames() ||
      !sameShape(file->processingFormat(), audioFile_->processingFormat()) || safeFrom == safeTo) {
    return false;
  }
  file->setForListening(true);
  pendingSwapFile_ = std::move(file);
  // The caller counts in frames of the main file, the schedule in timeline frames. With a prefix
  // of 48,000, the range 1000 to 5000 becomes 49,000 to 53,000.
  schedule_.pendingSwap = ChunkScheduler::SwapRange{safeFrom + prefixFrames(), safeTo + prefixFrames()};
  return true;
}

void EngineAudioPlayer::relocateFiles(const std::function<std::optional<std::string>(const std::string&)>& rebase) {
  auto relocate = [&](std::unique_ptr<AudioFileReader>& file) {
    if (!file) return;
    auto path = rebase(file->path());
    if (!path) return;
    try {
      auto moved = AudioFileOpener::open(*path);
      // The new path must hold a file of equal length and format, as the schedule and the node
      // chain are not rebuilt here.
      if (moved->length() == file->length() && moved->processingFormat() == file->processingFormat()) {
        moved->setForListening(true);
        file = std::move(moved);
      }
    } catch (const AudioFileError&) {
      // Keep the file already open.
    }
  };
  relocate(audioFile_);
  relocate(prefixFile_);
}

// --- graph changes ---------------------------------------------------------------------------

void EngineAudioPlayer::markForResumeAfterGraphChange() {
  if (!isPlayingFlag_) return;
  // Read before the wait is cancelled and the flag cleared, since both affect the result. The node
  // is stopped without a fade, and the raised generation retires the chunks it drops.
  double t = currentTime();
  cancelDecodeWait();
  node_->stop();
  ++schedule_.scheduleGeneration;
  isPlayingFlag_ = false;
  double clamped = std::clamp(t, 0.0, duration());
  pausedPositionSeconds_ = clamped;
  pendingResumePosition_ = clamped;
}

void EngineAudioPlayer::resumeAfterGraphChangeIfPending() {
  if (!pendingResumePosition_) return;
  double t = *pendingResumePosition_;
  pendingResumePosition_.reset();
  play(t);
}

// --- loop ------------------------------------------------------------------------------------

void EngineAudioPlayer::setLoopCrossfade(double seconds, bool mirror) {
  // Seams are not built for a player with a lead-in, so its loops join directly.
  if (prefixFile_) {
    schedule_.loopCrossfadeFrames = 0;
    return;
  }
  // This is the wanted length, 24,000 frames for 0.5 s at 48,000 Hz. setLoopRegion() builds the
  // seam from it, so this call has to come first.
  schedule_.loopCrossfadeFrames = seconds > 0 ? int64_t(seconds * sampleRate()) : 0;
  loopMirrorForced_ = mirror;
}

void EngineAudioPlayer::setLoopRegion(double startSeconds, double endSeconds) {
  const int64_t S = int64_t(std::max(startSeconds, 0.0) * sampleRate());
  const int64_t E0 = int64_t(std::min(endSeconds, duration()) * sampleRate());
  // An empty or reversed range is ignored and the earlier region stays in force.
  if (!(S < E0)) return;
  int64_t E = std::min(totalFrames(), E0);
  // A forced mirror without a crossfade moves the loop end to a refined joint. The outcome is
  // cached for the same start and end, including a search that found nothing, so repeating the
  // call does not search the file again.
  if (loopMirrorForced_ && schedule_.loopCrossfadeFrames < 1) {
    std::optional<int64_t> joint;
    if (mirrorJointCache_ && mirrorJointCache_->start == S && mirrorJointCache_->end == E) {
      joint = mirrorJointCache_->joint;
    } else {
      joint = LoopCrossfade::refineMirrorJoint(audioFile_->path(), S, E);
      mirrorJointCache_ = MirrorJoint{S, E, joint};
    }
    if (joint) E = std::min(totalFrames(), *joint);
  }
  auto previous = schedule_.loopRegion;
  schedule_.loopRegion = LoopRegionFrames{S, E};

  std::optional<double> seekTo;
  if (previous && isPlayingFlag_) {
    const bool outside = schedule_.nextReadFrame < S || schedule_.nextReadFrame > E;
    // An unchanged region needs at most its read position brought back inside. A changed one needs
    // a seek, because chunks already queued follow the old bounds: with a region of 48,000 to
    // 96,000 and the next read at 100,000, it goes to the region's start.
    if (previous->start == S && previous->end == E) {
      if (outside) schedule_.nextReadFrame = S;
    } else {
      seekTo = outside ? double(S) / sampleRate() : currentTime();
    }
  }

  if (schedule_.loopCrossfadeFrames < 1) {
    crossfadeBuffer_.reset();
  } else {
    crossfadeBuffer_ = buildCrossfadeBuffer({S, E}, schedule_.loopCrossfadeFrames);
  }
  schedule_.seamBufferFrames = crossfadeBuffer_ ? crossfadeBuffer_->frameLength() : 0;
  // The wanted length is replaced by what was built, 0 if no seam was possible. A longer seam for
  // a later region therefore needs setLoopCrossfade() again.
  schedule_.loopCrossfadeFrames = schedule_.seamBufferFrames;

  // Done after the seam is in place, so that the new run is scheduled with it. Without a seek, a
  // run that had already read to the file's end is sent back to the loop start; otherwise it would
  // stop after its queued chunks.
  if (seekTo) {
    seek(*seekTo);
  } else if (schedule_.reachedEndOfFile && isPlayingFlag_) {
    schedule_.reachedEndOfFile = false;
    schedule_.nextReadFrame = S;
    refill(schedule_.scheduleGeneration);
  }
}

// Takes exact frames with no clamping, joint search, seam or seek. Chunks already queued are left
// alone, so the region affects only later plans.
void EngineAudioPlayer::setLoopRegionFrames(LoopRegionFrames region) {
  schedule_.loopCrossfadeFrames = 0;
  schedule_.seamBufferFrames = 0;
  crossfadeBuffer_.reset();
  schedule_.loopRegion = region;
}

void EngineAudioPlayer::clearLoopRegion() {
  // The lap budget and count go with the region, while the wanted crossfade length stays for the
  // next one.
  schedule_.loopRegion.reset();
  crossfadeBuffer_.reset();
  schedule_.seamBufferFrames = 0;
  schedule_.lapBudget.reset();
  schedule_.lapsCompleted = 0;
}

void EngineAudioPlayer::setLapBudget(std::optional<int> laps) {
  // A count below 1 means no budget, the same as none.
  if (laps && *laps >= 1) {
    schedule_.lapBudget = laps;
    schedule_.stopAfterLapBudget = true;
  } else {
    schedule_.lapBudget.reset();
    schedule_.stopAfterLapBudget = false;
  }
}

std::shared_ptr<const PcmBuffer> EngineAudioPlayer::bufferPortion(const std::shared_ptr<const PcmBuffer>& buffer,
                                                                  uint32_t offset) {
  if (!buffer) return nullptr;
  // Offset 0 shares the buffer without a copy. Otherwise the tail is copied: offset 300 of 1000
  // frames gives 700, and an offset at or past the end gives null.
  if (offset == 0) return buffer;
  if (offset >= buffer->frameLength()) return nullptr;
  uint32_t n = buffer->frameLength() - offset;
  auto portion = std::make_shared<PcmBuffer>(buffer->format(), n);
  for (uint32_t c = 0; c < buffer->channelCount(); ++c) {
    std::copy(buffer->channel(c) + offset, buffer->channel(c) + offset + n, portion->channel(c));
  }
  portion->setFrameLength(n);
  return portion;
}

std::shared_ptr<PcmBuffer> EngineAudioPlayer::buildCrossfadeBuffer(LoopRegionFrames region, int64_t wanted) {
  const int64_t S = region.start, E = region.end;
  const int64_t length = E - S;
  const bool mirror = loopMirrorForced_;
  int64_t n = std::min(length, wanted);
  // Mirroring blends the loop's tail with its own head, so each may take at most half the loop to
  // keep them from overlapping.
  if (mirror) n = std::min(length / 2, n);
  if (S < n) n = std::min(totalFrames() - S, n);
  if (n < 9 || E > totalFrames() || S < 0) return nullptr;

  // Seams are only built for players without a lead-in, so timeline frames are file frames.
  std::unique_ptr<AudioFileReader> reader;
  // A second reader keeps these reads from moving the one that playback uses.
  try {
    reader = AudioFileOpener::open(audioFile_->path());
  } catch (const AudioFileError&) {
    return nullptr;
  }
  const AudioFormat& format = audioFile_->processingFormat();
  PcmBuffer outgoing(format, uint32_t(n)), incoming(format, uint32_t(n));
  auto result = std::make_shared<PcmBuffer>(format, uint32_t(n));
  if (!LoopCrossfade::readExact(*reader, E - n, outgoing, uint32_t(n))) return nullptr;
  // With enough audio before the loop, the frames leading up to S are blended in, so the seam runs
  // on into S. For S = 48,000 and n = 9600 these are 38,400 to 47,999. For S = 4800 there is too
  // little, and the head from 4800 to 14,399 is used reversed.
  const bool preRoll = S >= n && !mirror;
  if (!LoopCrossfade::readExact(*reader, preRoll ? S - n : S, incoming, uint32_t(n))) return nullptr;
  uint32_t w = std::min(outgoing.frameLength(), incoming.frameLength());
  if (w < 9) return nullptr;
  result->setFrameLength(w);
  for (uint32_t c = 0; c < format.channelCount; ++c) {
    std::vector<float> out(outgoing.channel(c), outgoing.channel(c) + w);
    std::vector<float> in(incoming.channel(c), incoming.channel(c) + w);
    // A reversed head ends with the sample at S, so the seam leads into the loop start.
    if (!preRoll) std::reverse(in.begin(), in.end());
    // The rise is 0.15 s but at most half the seam: at 48,000 Hz a seam of 9600 frames gets 4800,
    // not 7200. Only the mirror blend uses it.
    int rise = int(std::min<int64_t>(w / 2, int64_t(sampleRate() * 0.15)));
    std::vector<float> seam = mirror ? LoopCrossfade::blendMirrorSeam(out, in, rise)
                                     : LoopCrossfade::blend(out, in, LoopCrossfade::BlendMode::adaptive);
    // A blend of unexpected length gives up the whole seam, and setLoopRegion() then loops without
    // one.
    if (seam.size() != w) return nullptr;
    seam = LoopCrossfade::envelopeCorrected(seam, out, in, sampleRate());
    if (seam.size() < w) return nullptr;
    std::copy(seam.begin(), seam.begin() + w, result->channel(c));
  }
  return result;
}
