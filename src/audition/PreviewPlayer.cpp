#include "audition/PreviewPlayer.h"

#include "audio/AudioOutputDeviceManager.h"
#include "audio/CurveEvaluation.h"
#include "audio/EngineNodeControl.h"
#include "audio/LoopCrossfade.h"
#include "audition/AuditionRules.h"
#include "audition/LoopFadePreparer.h"
#include "audition/StreamingAudition.h"
#include "fx/FXChain.h"
#include "platform/queues/GlobalQueue.h"
#include "platform/queues/Log.h"
#include "platform/queues/MainQueue.h"
#include "render/AudioSegmentExporter.h"
#include "render/ReversePingPongExporter.h"
#include "render/SeamlessLoopExporter.h"
#include "state/AudioFileOpener.h"

#include <algorithm>
#include <cassert>
#include <cmath>

using Kind = LoopMode::Kind;

namespace {

std::optional<std::string> rebasePath(const std::string& path, const std::string& from, const std::string& to) {
  if (from.empty()) return std::nullopt;
  if (path == from) return to;
  std::string prefix = from.back() == '/' ? from : from + "/";
  if (path.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  return (to.empty() || to.back() != '/' ? to + "/" : to) + path.substr(prefix.size());
}

double prefixSecondsOf(const EngineAudioPlayer& p) {
  return p.sampleRate() > 0 ? double(p.prefixFrames()) / p.sampleRate() : 0;
}

}  // namespace

PreviewPlayer::PreviewPlayer(AudioEngine& engine, FXChain& fxChain, StreamingAudition& streaming,
                             EngineAudioPlayer::NodeFactory nodeFactory)
    : PreviewPlayer(engine, std::move(nodeFactory)) {
  fxChain_ = &fxChain;
  streaming_ = &streaming;
  fxChain.onGraphWillChange = engine_.onGraphWillChange;
}

PreviewPlayer::PreviewPlayer(AudioEngine& engine, EngineAudioPlayer::NodeFactory nodeFactory)
    : engine_(engine), nodeFactory_(std::move(nodeFactory)), alive_(std::make_shared<PreviewPlayer*>(this)) {
  if (!nodeFactory_) {
    AudioEngine* e = &engine_;
    nodeFactory_ = [e](const AudioFormat& format) { return EngineNodeControl::make(*e, format); };
  }
  // Before the effect graph or the engine format changes, a playing engine player stops and
  // records where it was; the position tick resumes it.
  std::weak_ptr<PreviewPlayer*> weak = alive_;
  auto hook = [weak] {
    if (auto self = weak.lock())
      if ((*self)->player) (*self)->player->markForResumeAfterGraphChange();
  };
  engine_.onGraphWillChange = hook;
}

PreviewPlayer::~PreviewPlayer() { *alive_ = nullptr; }

void PreviewPlayer::assertMainThread() const { assert(MainQueue::isMainThread()); }

// --- derived rules -----------------------------------------------------------------------------

void PreviewPlayer::applyStopPosition(EngineAudioPlayer* target) {
  if (target) target->setStopAtSeconds(AuditionRules::stopPosition(loopMode, selectionEnd_, trimEnd_));
}

void PreviewPlayer::setLoopMode(const LoopMode& mode) {
  if (mode == loopMode) return;
  loopMode = mode;
  applyStopPosition(player.get());
}

double PreviewPlayer::sourceDuration() const {
  return AuditionRules::sourceDuration(loopMode, fullDuration,
                                       player ? std::optional<double>(player->duration()) : std::nullopt);
}

bool PreviewPlayer::isPlaying() const { return (player && player->isPlaying()) || pendingSwapStart != nullptr; }

double PreviewPlayer::currentPosition() const {
  if (!player) return 0;
  return AuditionRules::position(loopMode, player->currentTime(), prefixSecondsOf(*player), seamlessEffectiveStart_);
}

// --- loading and transport ----------------------------------------------------------------------

std::optional<PreviewPlayer::LoadResult> PreviewPlayer::load(const std::string& url, bool autoPlay,
                                                             PeaksReady peaksReady,
                                                             std::unique_ptr<AudioFileReader> opened) {
  if (streaming_) streaming_->stop();
  const bool sameFile = currentURL && *currentURL == url;

  LoopMode mode = LoopMode::off();
  if (loopMode.kind == Kind::seamlessRegion && sameFile) {
    try {
      auto reopened = opened ? nullptr : AudioFileOpener::open(url);
      const AudioFileReader* file = opened ? opened.get() : reopened.get();
      double rate = file->processingFormat().sampleRate;
      if (rate > 0 && double(file->length()) / rate > 0.01) {
        mode = LoopMode::seamlessRegion(0, double(file->length()) / rate, loopMode.mirror, 0, loopMode.fromEnd);
      } else {
        mode = LoopMode::wholeFile();
      }
    } catch (const std::exception&) {
      mode = LoopMode::wholeFile();
    }
  } else if (loopMode.kind != Kind::off) {
    mode = LoopMode::wholeFile();
  }

  // Build first: a file that does not open leaves the loaded sound, its mode and its settings as
  // they were.
  const std::string key = preparedFileKey(url, mode);
  const bool needsRender = mode.kind != Kind::off && !preparedFiles_.count(key);
  // Only the file this load plays stays prepared; the player below takes it instead of
  // rendering it again.
  std::map<std::string, std::string> keptPrepared = preparedFiles_;
  std::erase_if(preparedFiles_, [&key](const auto& entry) { return entry.first != key; });
  // A loop file not rendered yet: play the source looping whole meanwhile and change to the
  // rendered loop in the background, so loading never waits for a render.
  std::unique_ptr<EngineAudioPlayer> made;
  if (needsRender) {
    made = makePlayer(LoopMode::off(), url, std::move(opened));
    if (made) made->setLoopRegion(0, made->duration());
  } else {
    made = makePlayer(mode, url, std::move(opened));
  }
  if (!made) {
    preparedFiles_.swap(keptPrepared);
    return std::nullopt;
  }

  currentURL = url;
  sourceURL = url;
  remoteSourcePath.reset();
  reverseActive = false;
  if (mode.kind == Kind::seamlessRegion) seamlessEffectiveStart_ = 0;
  pendingLoopRegion.reset();
  pendingSeamlessMode_.reset();
  pendingRender_.reset();
  ++renderToken_;
  fadeInSeconds = fadeOutSeconds = 0;
  fadeInShape = fadeOutShape = -0.35;
  fadeCurvePoints.reset();
  selectionStart_.reset();
  selectionEnd_.reset();
  if (fxChain_) fxChain_->resetTails(engine_.sharedEngine(), [this] { engine_.ensureEngineRunning(); });

  fullDuration = made->duration();
  pendingSwapStart = nullptr;
  retiring_.clear();
  player = std::move(made);
  loopMode = mode;
  applyStopPosition(player.get());
  applyFadeEnvelope();
  if (autoPlay && !player->play(player->pausedPositionSeconds()))
    Log::write("TAMBRELIX: PreviewPlayer - play() returned false for " + url);
  if (needsRender) {
    LoopMode target = mode;
    withPlaybackFile(target, [this, target] {
      if (loopMode == target) transitionNow(target, currentPosition(), false, false);
    });
  }

  if (peaksReady) {
    std::weak_ptr<PreviewPlayer*> weak = alive_;
    GlobalQueue::async(GlobalQueue::Priority::userInitiated, [weak, url, peaksReady] {
      auto peaks = std::make_shared<WaveformPeaks::Data>(WaveformPeaks::compute(url, 12000));
      MainQueue::async([weak, url, peaksReady, peaks] {
        auto self = weak.lock();
        if (!self || !*self || (*self)->currentURL != url) return;
        peaksReady(*peaks);
      });
    });
    return LoadResult{fullDuration, WaveformPeaks::Data::empty()};
  }
  return LoadResult{fullDuration, WaveformPeaks::compute(url, 12000)};
}

void PreviewPlayer::seek(double x) {
  if (!player) {
    // Nothing plays: only the loop bookkeeping may react.
    auto plan = AuditionRules::seek(loopMode, x, std::nullopt, seamlessEffectiveStart_);
    if (!plan.leaveLoop && pendingLoopRegion) checkPendingLoopArm(x);
    return;
  }
  auto plan = AuditionRules::seek(loopMode, x, prefixSecondsOf(*player), seamlessEffectiveStart_);
  if (plan.leaveLoop) {
    pendingLoopRegion = PendingRegion{loopMode.start, loopMode.end, loopMode.kind == Kind::reverseRegion};
    if (loopMode.kind == Kind::seamlessRegion) pendingSeamlessMode_ = loopMode;
    transition(LoopMode::wholeFile(), x, false, true);
    return;
  }
  if (plan.target) player->seek(*plan.target);
  applyFadeEnvelope();
  if (pendingLoopRegion) checkPendingLoopArm(x);
}

void PreviewPlayer::pause() {
  if (streaming_) streaming_->stop();
  pendingSwapStart = nullptr;
  if (player) player->pause();
}

void PreviewPlayer::resume() {
  pendingSwapStart = nullptr;
  if (player && !player->play(player->pausedPositionSeconds()))
    Log::write("TAMBRELIX: PreviewPlayer - resume play() returned false");
  applyFadeEnvelope();
}

void PreviewPlayer::retire(std::unique_ptr<EngineAudioPlayer> old, std::function<void()> rampDone) {
  if (!old) return;
  std::shared_ptr<EngineAudioPlayer> held(std::move(old));
  retiring_.push_back(held);
  std::weak_ptr<PreviewPlayer*> weak = alive_;
  EngineAudioPlayer* raw = held.get();
  raw->pauseForSwap([weak, raw, rampDone] {
    // The old chain still plays out the end of its fade: the next sound starts once that has
    // drained, so the two never overlap.
    if (rampDone) MainQueue::asyncAfter(swapDrainSeconds, rampDone);
    // Released after this callback has returned, never inside it, and only once what the old
    // chain still holds has played out: removing its nodes sooner drops the end of the fade.
    MainQueue::asyncAfter(retireDelaySeconds, [weak, raw] {
      auto self = weak.lock();
      if (!self || !*self) return;
      auto& list = (*self)->retiring_;
      list.erase(std::remove_if(list.begin(), list.end(), [raw](const auto& p) { return p.get() == raw; }), list.end());
    });
  });
}

void PreviewPlayer::unload() {
  assertMainThread();
  if (streaming_) streaming_->stop();
  pendingSwapStart = nullptr;
  pendingLoopRegion.reset();
  pendingSeamlessMode_.reset();
  pendingRender_.reset();
  ++renderToken_;
  ++reverseRenderToken_;
  ++seamRenderToken_;
  preparedFiles_.clear();
  std::unique_ptr<EngineAudioPlayer> old = std::move(player);
  currentURL.reset();
  sourceURL.reset();
  remoteSourcePath.reset();
  reverseActive = false;
  loopMode = LoopMode::off();
  loopCycles_.reset();
  crossfadeOverrideSeconds_.reset();
  loopMirror_ = false;
  fullDuration = 0;
  seamlessEffectiveStart_ = 0;
  fadeInSeconds = fadeOutSeconds = 0;
  fadeInShape = fadeOutShape = -0.35;
  fadeCurvePoints.reset();
  selectionStart_.reset();
  selectionEnd_.reset();
  trimStart_.reset();
  trimEnd_.reset();
  setFXMode(FXMode::off);
  fxLevel_ = 0;
  applyFXEnvelope();
  fxCurvePoints_.reset();
  retire(std::move(old), nullptr);
}

void PreviewPlayer::restorePosition(double seconds, bool keepPlaying) {
  if (!player || !(seconds > 0)) return;
  player->seek(std::min(seconds, std::max(fullDuration, 0.0)));
  applyFadeEnvelope();
  if (keepPlaying && !player->isPlaying()) player->play(player->pausedPositionSeconds());
}

void PreviewPlayer::relocateSource(const std::string& from, const std::string& to) {
  assertMainThread();
  if (currentURL)
    if (auto p = rebasePath(*currentURL, from, to)) currentURL = *p;
  if (sourceURL)
    if (auto p = rebasePath(*sourceURL, from, to)) sourceURL = *p;
  preparedFiles_.clear();
  if (player) player->relocateFiles([&](const std::string& path) { return rebasePath(path, from, to); });
}

void PreviewPlayer::setVolume(float volume) {
  baseVolume = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
  if (streaming_ && streaming_->player) streaming_->player->setVolume(baseVolume);
  applyFadeEnvelope();
}

bool PreviewPlayer::setOutputDevice(const std::optional<std::string>& uid) {
  std::optional<uint32_t> id;
  if (uid) {
    for (const auto& device : AudioOutputDeviceManager::listOutputDevices()) {
      if (device.uid == *uid) {
        id = device.id;
        break;
      }
    }
  }
  return setOutputDeviceId(id);
}

bool PreviewPlayer::setOutputDeviceId(std::optional<uint32_t> id) { return engine_.setOutputDevice(id); }

void PreviewPlayer::tick() {
  checkPendingLoopArm();
  if (player) player->resumeAfterGraphChangeIfPending();
  applyFadeEnvelope();
  applyFXEnvelope();
}

// --- playback files -------------------------------------------------------------------------------

std::string PreviewPlayer::preparedFileKey(const std::string& url, const LoopMode& mode) {
  return url + "|" + mode.description();
}

std::string PreviewPlayer::wholeFileFallback(const std::string& url) {
  try {
    return LoopFadePreparer::fadedFile(url, loopAutoFadeSeconds, loopAutoFadeSeconds, 0, 0);
  } catch (const std::exception&) {
    return url;
  }
}

std::string PreviewPlayer::playbackFile(const LoopMode& mode, const std::string& url) {
  switch (mode.kind) {
    case Kind::off:
      return url;
    case Kind::wholeFile:
      return wholeFileFallback(url);
    case Kind::region:
      try {
        std::string segment = AudioSegmentExporter::exportSegment(url, mode.start, mode.end);
        try {
          return LoopFadePreparer::fadedFile(segment, 0.0005, 0.0005, 0, 0);
        } catch (const std::exception&) {
          return segment;
        }
      } catch (const std::exception& e) {
        Log::write(std::string("TAMBRELIX: PreviewPlayer - region export failed, falling back to whole file: ") +
                   e.what());
        return wholeFileFallback(url);
      }
    case Kind::reverseRegion:
      try {
        return ReversePingPongExporter::renderPingPong(url, mode.start, mode.end, mode.seam);
      } catch (const std::exception& e) {
        Log::write(
            std::string("TAMBRELIX: PreviewPlayer - reverse region export failed, falling back to whole file: ") +
            e.what());
        return wholeFileFallback(url);
      }
    case Kind::seamlessRegion:
      try {
        return SeamlessLoopExporter::exportSeamlessLoop(url, mode.start, mode.end, mode.fade, mode.mirror,
                                                        mode.fromEnd);
      } catch (const std::exception& e) {
        Log::write(
            std::string("TAMBRELIX: PreviewPlayer - seamless region export failed, falling back to whole file: ") +
            e.what());
        return wholeFileFallback(url);
      }
  }
  return url;
}

std::unique_ptr<EngineAudioPlayer> PreviewPlayer::makePlayer(const LoopMode& mode, const std::string& url,
                                                             std::unique_ptr<AudioFileReader> opened) {
  const std::string key = preparedFileKey(url, mode);
  std::string file;
  if (auto it = preparedFiles_.find(key); it != preparedFiles_.end()) {
    file = it->second;
  } else {
    file = playbackFile(mode, url);
    preparedFiles_[key] = file;
  }
  std::optional<std::string> prefix;
  int64_t prefixFrames = 0;
  if (mode.kind == Kind::seamlessRegion && !mode.mirror && !mode.fromEnd && mode.start > 0 && file != url) {
    try {
      auto source = AudioFileOpener::open(url);
      double rate = source->processingFormat().sampleRate;
      if (rate > 0) {
        prefixFrames = int64_t(mode.start * rate);
        if (prefixFrames >= 1) prefix = url;
      }
    } catch (const std::exception&) {
    }
    if (!prefix) prefixFrames = 0;
  }
  std::unique_ptr<EngineAudioPlayer> made;
  try {
    if (opened && file == url && !prefix)
      made = EngineAudioPlayer::open(std::move(opened), prefix, prefixFrames, nodeFactory_);
    else
      made = EngineAudioPlayer::open(file, prefix, prefixFrames, nodeFactory_);
  } catch (const std::exception& e) {
    Log::write("TAMBRELIX: PreviewPlayer - EngineAudioPlayer init failed for " + file + ": " + e.what());
    return nullptr;
  }
  if (mode.kind != Kind::off) {
    if (made->prefixFrames() > 0 && made->sampleRate() > 0) {
      made->setLoopCrossfade(0, false);
      made->setLoopRegionFrames(LoopRegionFrames{made->prefixFrames(), made->totalFrames()});
    } else {
      made->setLoopRegion(0, made->duration());
    }
    made->setLapBudget(loopCycles_);
  }
  made->setPitch(pitchCents);
  made->setGain(gainDb);
  made->setEQ(eq);
  return made;
}

void PreviewPlayer::withPlaybackFile(const LoopMode& mode, std::function<void()> then) {
  if (!currentURL) return;
  const std::string url = *currentURL;
  const std::string key = preparedFileKey(url, mode);
  if (mode.kind == Kind::off || preparedFiles_.count(key)) {
    then();
    return;
  }
  const int token = ++renderToken_;
  pendingRender_ = PendingRender{mode, token};
  std::weak_ptr<PreviewPlayer*> weak = alive_;
  GlobalQueue::async(GlobalQueue::Priority::userInitiated, [weak, mode, url, key, token, then] {
    std::string file = playbackFile(mode, url);
    MainQueue::async([weak, url, key, token, then, file] {
      auto self = weak.lock();
      if (!self || !*self) return;
      PreviewPlayer& p = **self;
      if (p.currentURL != url) return;
      p.preparedFiles_[key] = file;
      if (p.renderToken_ != token) return;
      p.pendingRender_.reset();
      then();
    });
  });
}

void PreviewPlayer::prewarmPlaybackFile(const LoopMode& mode) {
  if (!currentURL) return;
  const std::string url = *currentURL;
  const std::string key = preparedFileKey(url, mode);
  if (preparedFiles_.count(key)) return;
  std::weak_ptr<PreviewPlayer*> weak = alive_;
  GlobalQueue::async(GlobalQueue::Priority::userInitiated, [weak, mode, url, key] {
    std::string file = playbackFile(mode, url);
    MainQueue::async([weak, url, key, file] {
      auto self = weak.lock();
      if (!self || !*self || (*self)->currentURL != url) return;
      (*self)->preparedFiles_[key] = file;
    });
  });
}

// --- mode changes ---------------------------------------------------------------------------------

void PreviewPlayer::transition(const LoopMode& mode, double position, bool forcePlay, bool seekInitiated) {
  if (!currentURL || !player) {
    pendingRender_.reset();
    ++renderToken_;
    setLoopMode(mode);
    return;
  }
  // The render runs off the main thread; the old player plays on until the file is ready.
  withPlaybackFile(mode, [this, mode, position, forcePlay, seekInitiated] {
    transitionNow(mode, position, forcePlay, seekInitiated);
  });
}

void PreviewPlayer::transitionNow(const LoopMode& mode, double x, bool forcePlay, bool useGivenPosition) {
  if (!currentURL || !player) {
    setLoopMode(mode);
    return;
  }
  EngineAudioPlayer* old = player.get();
  const bool playing = old->isPlaying();
  const bool waiting = pendingSwapStart == old;
  pendingSwapStart = nullptr;
  auto made = makePlayer(mode, *currentURL);
  if (!made) {
    Log::write("TAMBRELIX: transition - makePlayer returned nil!");
    return;
  }
  // A seek out of a loop lands where it was asked; other changes continue from the play head.
  if ((playing || waiting) && !useGivenPosition) x = currentPosition();
  setLoopMode(mode);
  double r = AuditionRules::transitionTarget(mode, x, prefixSecondsOf(*made));
  made->seek(r);
  std::unique_ptr<EngineAudioPlayer> previous = std::move(player);
  player = std::move(made);
  applyStopPosition(player.get());
  applyFadeEnvelope();
  if (forcePlay || playing || waiting) {
    EngineAudioPlayer* next = player.get();
    std::weak_ptr<PreviewPlayer*> weak = alive_;
    pendingSwapStart = next;
    retire(std::move(previous), [weak, next] {
      auto self = weak.lock();
      if (!self || !*self) return;
      PreviewPlayer& p = **self;
      if (p.pendingSwapStart != next || p.player.get() != next) return;
      p.pendingSwapStart = nullptr;
      if (!next->play(next->pausedPositionSeconds()))
        Log::write("TAMBRELIX: PreviewPlayer - transition play() returned false");
    });
  } else {
    retire(std::move(previous), nullptr);
  }
}

void PreviewPlayer::setUpRegionInPlace(double s, double e, bool mirror) {
  setLoopMode(LoopMode::region(s, e));
  player->setLapBudget(loopCycles_);
  double crossfade = 0;
  if (mirror) {
    crossfade = loopCrossfadeSeconds(s, e);
  } else {
    lastLoopCrossfadeSeconds = 0;
  }
  player->setLoopCrossfade(crossfade, mirror);
  player->setLoopRegion(s, e);
  if (mirror)
    lastLoopCrossfadeSeconds =
        player->sampleRate() > 0 ? double(player->loopCrossfadeFrames()) / player->sampleRate() : 0;
}

void PreviewPlayer::setLoop(const LoopRequest& request) {
  const bool forcePlay = !request.allowArm;
  ++reverseRenderToken_;
  crossfadeOverrideSeconds_ = request.crossfadeOverride;
  loopCycles_ = request.cycles && *request.cycles >= 1 ? request.cycles : std::nullopt;
  if (player) player->setLapBudget(loopCycles_);
  loopMirror_ = request.mirror;
  pendingSeamlessMode_.reset();

  if (!request.enabled) {
    pendingLoopRegion.reset();
    if (loopMode.kind == Kind::off) return;
    if (loopMode.kind == Kind::region && player && player->loopRegionFrames()) {
      setLoopMode(LoopMode::off());
      player->clearLoopRegion();
      return;
    }
    transition(LoopMode::off(), currentPosition(), false);
    return;
  }

  std::optional<double> duration;
  if (player || loopMode.hasRegion()) duration = sourceDuration();
  auto region = AuditionRules::resolveLoopRegion(request.regionStart, request.regionEnd, request.reverse,
                                                 request.mirror, duration);
  if (!region) {
    pendingLoopRegion.reset();
    if (fullDuration > 0.01) {
      LoopMode m = LoopMode::seamlessRegion(0, fullDuration, request.mirror, 0, request.fromEndLead);
      if (!(m == loopMode)) {
        seamlessEffectiveStart_ = 0;
        transition(m, currentPosition(), true);
      }
    }
    return;
  }
  const auto [s, e] = *region;
  const double P = currentPosition();

  if (request.seamRendered && !request.reverse) {
    double fade = loopCrossfadeSeconds(s, e);
    LoopMode m = LoopMode::seamlessRegion(s, e, request.mirror, fade, request.fromEndLead);
    if (request.allowArm && P < s) {
      pendingLoopRegion = PendingRegion{s, e, false};
      pendingSeamlessMode_ = m;
      prewarmPlaybackFile(m);
      return;
    }
    pendingLoopRegion.reset();
    if (!(m == loopMode)) {
      seamlessEffectiveStart_ = s;
      transition(m, P, true);
    }
    return;
  }

  if (!request.reverse) {
    pendingLoopRegion.reset();
    if (player && (loopMode.kind == Kind::region || loopMode.kind == Kind::off)) {
      setUpRegionInPlace(s, e, request.mirror);
      if (!request.allowArm && !player->isPlaying()) resume();
      return;
    }
    // The plain file first, then the region on it in place.
    pendingRender_.reset();
    ++renderToken_;
    transitionNow(LoopMode::off(), P, true, false);
    if (player) setUpRegionInPlace(s, e, request.mirror);
    return;
  }

  double seam = 0;
  if (request.seamRendered) {
    seam = loopCrossfadeSeconds(s, e);
  } else {
    lastLoopCrossfadeSeconds = 0;
  }
  reverseSeamSeconds_ = seam;
  LoopMode m = LoopMode::reverseRegion(s, e, seam);
  if (request.allowArm && P < s) {
    pendingLoopRegion = PendingRegion{s, e, true};
    prewarmPlaybackFile(m);
    return;
  }
  pendingLoopRegion.reset();
  if (m == loopMode || !currentURL) return;
  // Structured bindings are copied by name: not every compiler captures them.
  withPlaybackFile(m, [this, m, start = s, end = e, forcePlay] {
    double now = currentPosition();
    transitionNow(m, end < now ? start : now, forcePlay, false);
  });
}

void PreviewPlayer::checkPendingLoopArm(std::optional<double> at) {
  if (!pendingLoopRegion) return;
  double position = at ? *at : currentPosition();
  PendingRegion armed = *pendingLoopRegion;
  if (!AuditionRules::armEngages({armed.start, armed.end}, position)) return;
  pendingLoopRegion.reset();
  if (pendingSeamlessMode_) {
    LoopMode m = *pendingSeamlessMode_;
    pendingSeamlessMode_.reset();
    if (m == loopMode) return;
    if (m.kind == Kind::seamlessRegion) seamlessEffectiveStart_ = m.start;
    transition(m, position, false, at.has_value());
    return;
  }
  if (!armed.reverse) return;
  LoopMode m = LoopMode::reverseRegion(armed.start, armed.end, reverseSeamSeconds_);
  if (m == loopMode) return;
  transition(m, position, false, at.has_value());
}

double PreviewPlayer::loopCrossfadeSeconds(double start, double end) {
  AuditionRules::CrossfadeInputs inputs;
  inputs.overrideSeconds = crossfadeOverrideSeconds_;
  inputs.mirror = loopMirror_;
  inputs.autoFadeSeconds = loopMatchAutoFadeSeconds_;
  if (currentURL) {
    const std::string url = *currentURL;
    const double rate = player && player->sampleRate() > 0 ? player->sampleRate() : 44100;
    const int64_t startFrame = int64_t(start * rate), endFrame = int64_t(end * rate);
    inputs.regionStartsOnHit = [url, startFrame] { return LoopCrossfade::regionStartsOnHit(url, startFrame); };
    inputs.levelStepDb = [url, startFrame, endFrame] {
      return LoopCrossfade::loopLevelStepDb(url, startFrame, endFrame);
    };
  }
  lastLoopCrossfadeSeconds = AuditionRules::loopCrossfadeSeconds(start, end, inputs);
  return lastLoopCrossfadeSeconds;
}

void PreviewPlayer::refreshSeamlessRender() {
  preparedFiles_.clear();
  if (loopMode.kind != Kind::seamlessRegion || !currentURL) return;
  const LoopMode m = loopMode;
  const std::string url = *currentURL;
  const int token = ++seamRenderToken_;
  std::weak_ptr<PreviewPlayer*> weak = alive_;
  GlobalQueue::async(GlobalQueue::Priority::userInitiated, [weak, m, url, token] {
    std::string file = playbackFile(m, url);
    MainQueue::async([weak, m, url, token, file] {
      auto self = weak.lock();
      if (!self || !*self) return;
      PreviewPlayer& p = **self;
      if (p.seamRenderToken_ != token || p.currentURL != url || !(p.loopMode == m)) return;
      p.preparedFiles_[preparedFileKey(url, m)] = file;
      auto still = [weak, m, url, token] {
        auto s = weak.lock();
        return s && *s && (*s)->seamRenderToken_ == token && (*s)->currentURL == url && (*s)->loopMode == m;
      };
      if (p.player && p.player->isPlaying() && p.player->duration() > 0) {
        const double D = p.player->duration();
        const double r = p.player->sampleRate();
        if (r > 0) {
          int64_t loopFrames = int64_t(r * (D - double(p.player->prefixFrames()) / r));
          int64_t margin = int64_t((m.fade + 0.02) * r);
          if (margin < loopFrames - margin && p.player->swapFileWhenSafe(file, margin, loopFrames - margin)) return;
        }
        double wait = std::max(D - p.player->currentTime() - 0.004, 0.0);
        MainQueue::asyncAfter(wait, [weak, m, still] {
          if (!still()) return;
          (*weak.lock())->transitionNow(m, (*weak.lock())->currentPosition(), false, false);
        });
        return;
      }
      p.transitionNow(m, p.currentPosition(), false, false);
    });
  });
}

std::optional<PreviewPlayer::LoadResult> PreviewPlayer::setReversed(bool reversed, bool autoPlay,
                                                                    const std::optional<std::string>& prerendered) {
  assertMainThread();
  if (!sourceURL) return std::nullopt;
  const double P = currentPosition();
  const bool keep = isPlaying() || autoPlay;
  std::optional<std::tuple<double, double, bool, LoopMode>> restore;
  if (loopMode.hasRegion())
    restore = std::make_tuple(loopMode.start, loopMode.end, loopMode.kind == Kind::reverseRegion, loopMode);
  const std::string forward = *sourceURL;
  std::optional<LoadResult> result;
  if (!reversed) {
    result = load(forward, keep);
    reverseActive = false;
  } else {
    if (!prerendered) {
      Log::write("TAMBRELIX: PreviewPlayer - reverse render failed: The file doesn't exist.");
      return std::nullopt;
    }
    result = load(*prerendered, keep);
    if (result) {
      sourceURL = forward;
      reverseActive = true;
    }
  }
  if (!result) return result;
  restorePosition(P, keep);
  if (restore) {
    auto [s, e, wasReverse, mode] = *restore;
    // The same kind of loop as before, not a downgrade to a plain region.
    const bool seamless = mode.kind == Kind::seamlessRegion;
    const bool mirror = seamless ? mode.mirror : (!wasReverse && loopMirror_);
    setLoop({.enabled = true,
             .regionStart = s,
             .regionEnd = e,
             .allowArm = true,
             .reverse = wasReverse,
             .mirror = mirror,
             .seamRendered = seamless || (wasReverse && mode.seam > 0),
             .fromEndLead = seamless && mode.fromEnd,
             .cycles = loopCycles_});
  }
  return result;
}

void PreviewPlayer::updateSelectionRegion(std::optional<double> start, std::optional<double> end) {
  auto pair = AuditionRules::validPair(start, end);
  selectionStart_ = pair ? std::optional<double>(pair->first) : std::nullopt;
  selectionEnd_ = pair ? std::optional<double>(pair->second) : std::nullopt;
  applyStopPosition(player.get());
  applyFadeEnvelope();
}

void PreviewPlayer::updateTrimRegion(std::optional<double> start, std::optional<double> end) {
  auto pair = AuditionRules::validPair(start, end);
  trimStart_ = pair ? std::optional<double>(pair->first) : std::nullopt;
  trimEnd_ = pair ? std::optional<double>(pair->second) : std::nullopt;
  applyStopPosition(player.get());
  applyFadeEnvelope();
}

// --- sound --------------------------------------------------------------------------------------

void PreviewPlayer::setPitch(double cents) {
  pitchCents = std::isnan(cents) ? 0 : std::clamp(cents, -2400.0, 2400.0);
  if (player) player->setPitch(pitchCents);
}

void PreviewPlayer::setGain(double db) {
  gainDb = std::isnan(db) ? 0 : std::clamp(db, -96.0, 24.0);
  if (player) player->setGain(gainDb);
}

void PreviewPlayer::setEQ(const EQSettings& settings) {
  eq = settings;
  if (player) player->setEQ(eq);
}

void PreviewPlayer::setFade(double inSeconds, double outSeconds, double inShape, double outShape) {
  auto fades = AuditionEnvelope::sanitized(inSeconds, outSeconds, inShape, outShape);
  fadeInSeconds = fades.inSeconds;
  fadeOutSeconds = fades.outSeconds;
  fadeInShape = fades.inShape;
  fadeOutShape = fades.outShape;
  applyFadeEnvelope();
}

void PreviewPlayer::setFadeCurve(const std::optional<std::vector<double>>& flatPoints) {
  fadeCurvePoints = AuditionEnvelope::curveFromFlatPoints(flatPoints);
  applyFadeEnvelope();
}

double PreviewPlayer::evaluateCurve(const std::vector<CurvePoint>& points, double t) {
  return CurveEvaluation::evaluateCurve(points, t);
}

void PreviewPlayer::applyFadeEnvelope() {
  if (!player) return;
  const double p = currentPosition();
  std::optional<double> curveValue;
  if (fadeCurvePoints && fadeCurvePoints->size() >= 2) curveValue = evaluateCurve(*fadeCurvePoints, p);
  AuditionEnvelope::Fades fades{fadeInSeconds, fadeOutSeconds, fadeInShape, fadeOutShape};
  const double start = selectionStart_ ? *selectionStart_ : trimStart_.value_or(0);
  const double end = selectionEnd_ ? *selectionEnd_ : trimEnd_ ? *trimEnd_ : sourceDuration();
  player->setVolume(AuditionEnvelope::volume(baseVolume, curveValue, fades, p, start, end));
}

double PreviewPlayer::wetTarget() const {
  std::optional<double> curveValue;
  if (fxCurvePoints_ && fxCurvePoints_->size() >= 2) curveValue = evaluateCurve(*fxCurvePoints_, currentPosition());
  return AuditionEnvelope::wetTarget(fxMode, fxLevel_, curveValue);
}

void PreviewPlayer::applyFXEnvelope() {
  if (!fxChain_) return;
  fxChain_->tickWet(wetTarget());
  fxChain_->applyParamAutomation(currentPosition());
}

void PreviewPlayer::setFXMode(FXMode mode) {
  if (mode == fxMode) return;
  fxMode = mode;
  if (fxChain_) fxChain_->isEngaged = mode != FXMode::off;
  applyFXEnvelope();
}

void PreviewPlayer::setFXLevel(double level) {
  fxLevel_ = std::isnan(level) ? 0 : std::clamp(level, 0.0, 1.0);
  applyFXEnvelope();
}

void PreviewPlayer::setFXCurve(const std::optional<std::vector<double>>& flatPoints) {
  fxCurvePoints_ = AuditionEnvelope::curveFromFlatPoints(flatPoints);
  applyFXEnvelope();
}
