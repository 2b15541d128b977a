/*
 * Plays a mix from a given position by turning its clips into voices on an Engine. playClips stops
 * the last play, picks a file through sourceFile for each clip not yet over, attaches the voices,
 * starts them together and sets a timer for finished, which loops or ends the play. Baked copies
 * pass from one play to the next while their clip's fades, trim and source stay the same. The
 * position is not counted along the way but worked out from the host time of the start.
 */
#include "compose/MixPreviewPlayer.h"

#include "audio/AudioEngine.h"
#include "compose/MixCurveBaker.h"
#include "compose/MixPreviewVoices.h"
#include "platform/files/FileIO.h"
#include "platform/queues/Clock.h"
#include "platform/queues/GlobalQueue.h"

#include <algorithm>
#include <cmath>

std::unique_ptr<MixPreviewPlayer> MixPreviewPlayer::onEngine(AudioEngine& engine) {
  return std::make_unique<MixPreviewPlayer>(
      std::make_shared<MixPreviewVoices>(engine), [] { return Clock::monotonicSeconds(); },
      [](double seconds, MainQueue::Work work) { return MainQueue::asyncAfter(seconds, std::move(work)); });
}

MixPreviewPlayer::MixPreviewPlayer(std::shared_ptr<Engine> engine, std::function<double()> hostSeconds, Timer timer)
    : engine_(std::move(engine)), hostSeconds_(std::move(hostSeconds)), timer_(std::move(timer)) {}

// Clearing the flag makes a timer callback that still runs do nothing, since it holds only a weak
// pointer to the flag.
MixPreviewPlayer::~MixPreviewPlayer() {
  *alive_ = false;
  if (finishTimer_) finishTimer_->cancel();
  removeBaked(baked_);
}

// Covers what the bake depends on; volume, pan and offset are absent because changing them needs
// no new copy. The modification time makes an edited source bake again.
bool MixPreviewPlayer::Baked::sameBake(const Baked& other) const {
  return path == other.path && modified == other.modified && trimStart == other.trimStart && trimEnd == other.trimEnd &&
         fadeIn == other.fadeIn && fadeOut == other.fadeOut && fadeCurve == other.fadeCurve;
}

// Looks first among the copies this play already uses, so clips with equal bakes share one file,
// then among those of the last play, and bakes only when neither has it.
std::string MixPreviewPlayer::sourceFile(const MixTrack& track, std::vector<Baked>& kept) {
  Baked wanted{.path = track.path,
               .modified = FileIO::modificationTime(track.path),
               .trimStart = track.trimStart,
               .trimEnd = track.trimEnd,
               .fadeIn = track.fadeInSeconds,
               .fadeOut = track.fadeOutSeconds,
               .fadeCurve = track.fadeCurve,
               .file = {}};
  auto same = [&](const Baked& b) { return b.sameBake(wanted); };
  if (auto it = std::find_if(kept.begin(), kept.end(), same); it != kept.end()) return it->file;
  auto it = std::find_if(baked_.begin(), baked_.end(), same);
  // A copy can be gone: the render folders are trimmed of old files.
  if (it != baked_.end() && FileIO::exists(it->file)) {
    // Moving the entry out of baked_ is what saves its file: playClips removes whatever is left
    // there.
    kept.push_back(std::move(*it));
    baked_.erase(it);
    return kept.back().file;
  }
  wanted.file = MixCurveBaker::sourceURL(track);
  // The source itself (no fade, or the bake failed) is not kept: a later play tries again.
  if (wanted.file != track.path) kept.push_back(wanted);
  return wanted.file;
}

void MixPreviewPlayer::removeBaked(const std::vector<Baked>& dropped) {
  // Only the copies made here; a clip's own source is never removed.
  for (const auto& baked : dropped) {
    if (baked.file != baked.path)
      FileIO::removeFile(baked.file).ignore("a baked preview copy left behind is only a temporary file");
  }
}

void MixPreviewPlayer::detachAll() {
  for (const auto& voice : voices_) engine_->detach(voice.handle);
  voices_.clear();
}

void MixPreviewPlayer::stop() {
  if (finishTimer_) finishTimer_->cancel();
  finishTimer_.reset();
  isPlaying_ = false;
  playStartHostSeconds_.reset();
  pausedSeconds_ = 0;
  detachAll();
}

void MixPreviewPlayer::play(std::vector<MixTrack> tracks, double atSeconds) {
  playClips(std::make_shared<const std::vector<MixTrack>>(std::move(tracks)), atSeconds);
}

void MixPreviewPlayer::playClips(Clips clips, double atSeconds) {
  stop();
  if (clips->empty()) return;
  // A long list let go is freed off this thread.
  if (lastTracks_ && lastTracks_ != clips && lastTracks_.use_count() == 1 && lastTracks_->size() > 256)
    GlobalQueue::async(GlobalQueue::Priority::background, [old = std::move(lastTracks_)] {});
  lastTracks_ = clips;
  const auto& tracks = *clips;
  engine_->makeReady();
  const bool anySoloed = MixTrack::anySoloed(tracks);
  const double x = std::isfinite(atSeconds) ? std::max(atSeconds, 0.0) : 0.0;
  // Every clip is baked and opened before the start time is read: a slow bake must not leave the
  // clips after it starting late.
  struct Planned {
    std::string id, file;
    int64_t first, frames;
    double volume, pan, delay, remaining;
  };
  std::vector<Planned> planned;
  double longest = 0;
  std::vector<Baked> kept;
  for (const auto& track : tracks) {
    // A clip the mix may not read (no path) or that has ended by then is neither baked nor opened.
    if (track.path.empty()) continue;
    // With length 10 and offset 4, starting at x = 6 skips f = 2 seconds with no delay and leaves
    // 8; starting at x = 1 skips nothing, waits 3 and ends after 13. A negative offset counts as
    // 0.
    double o = track.offsetSeconds;
    const double length = track.trimEnd - track.trimStart;
    double f = 0;
    if (o >= 0) {
      if (!(length > 0) || !(x < o + length)) continue;
      f = std::max(x - o, 0.0);
    } else {
      if (!(length > 0) || !(x < length)) continue;
      f = x;
      o = 0;
    }
    const std::string file = sourceFile(track, kept);
    auto info = engine_->open(file);
    if (!info || !(info->sampleRate > 0)) continue;
    const double r = info->sampleRate;
    // Truncated like the start of the baked range, so the two subtract to a whole frame count.
    const int64_t first = MixCurveBaker::frameInFile(track, file, r, int64_t(r * (track.trimStart + f)));
    const auto frames = int64_t(std::llround(r * (length - f)));
    if (frames <= 0 || first >= info->length) continue;
    const double delay = std::max(o - x, 0.0);
    planned.push_back({track.id, file, first, frames, track.playerVolume(anySoloed), track.clampedPan(), delay,
                       (length - f) + delay});
  }
  std::vector<int> handles;
  for (const auto& clip : planned) {
    const int handle = engine_->attach(clip.file, clip.first, clip.frames, clip.volume, clip.pan, clip.delay);
    // A clip the engine refuses is left out, and does not lengthen the time until the finish
    // either.
    if (handle <= 0) continue;
    voices_.push_back({clip.id, handle});
    handles.push_back(handle);
    longest = std::max(longest, clip.remaining);
  }
  const double now = hostSeconds_();
  // One host time for all handles keeps the clips aligned; each clip's delay counts from it.
  if (!handles.empty()) engine_->start(handles, now + startLead);
  // Every voice of the last play is detached, so the copies they played can go.
  removeBaked(baked_);
  baked_ = std::move(kept);
  if (voices_.empty()) return;
  // Set back by x, so that host time minus this, less startLead, is the position in the mix.
  playStartHostSeconds_ = now - x;
  isPlaying_ = true;
  std::weak_ptr<bool> alive = alive_;
  finishTimer_ = timer_(longest + finishMargin + startLead, [this, alive] {
    if (auto flag = alive.lock(); flag && *flag) finished();
  });
}

void MixPreviewPlayer::finished() {
  if (!isPlaying_) return;
  if (loopEnabled) {
    // Baked copies still on disk are taken over from the round just ended.
    playClips(lastTracks_, 0);
    return;
  }
  isPlaying_ = false;
  finishTimer_.reset();
  detachAll();
  // Called last, when the state is settled, so the callback may start another play.
  if (onFinished) onFinished();
}

void MixPreviewPlayer::seek(double seconds, std::vector<MixTrack> tracks) {
  if (isPlaying_) {
    play(std::move(tracks), seconds);
  } else {
    // Only the position is remembered; the tracks are not used. play does not read it and stop
    // clears it, so a caller resuming passes the position itself.
    pausedSeconds_ = std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0;
  }
}

void MixPreviewPlayer::applyMuteSolo(const MixClips& tracks) {
  const bool anySoloed = tracks.anySoloed();
  for (const auto& voice : voices_) {
    auto at = tracks.find(voice.id);
    // Voices whose clip has left the list keep their levels; clips added since have no voice until
    // the next play.
    if (!at) continue;
    const MixTrack& track = tracks[*at];
    engine_->setLevels(voice.handle, track.playerVolume(anySoloed), track.clampedPan());
  }
}

double MixPreviewPlayer::currentSeconds() const {
  // Held at 0 during the lead before the voices sound, when a play from the start would read
  // negative.
  if (isPlaying_ && playStartHostSeconds_) return std::max(hostSeconds_() - *playStartHostSeconds_ - startLead, 0.0);
  return pausedSeconds_;
}
