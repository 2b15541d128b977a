#include "compose/MixPreviewPlayer.h"

#include "audio/AudioEngine.h"
#include "audio/MixCurveBaker.h"
#include "fx/FXChain.h"
#include "platform/graph/PlayerNode.h"
#include "platform/os/Clock.h"
#include "state/AudioFileOpener.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace {

// Voices on the application's shared engine, through the live effect chain. A clip that begins
// later is preceded by silence on its own player, so every clip keeps its place from one start.
class SharedEngineVoices : public MixPreviewPlayer::Engine {
 public:
  void makeReady() override {
    AudioEngine::shared().startEngineIfNeeded();
    AudioEngine::shared().ensureEngineRunning();
  }

  std::optional<MixPreviewPlayer::FileInfo> open(const std::string& path) override {
    try {
      auto reader = AudioFileOpener::open(path);
      return MixPreviewPlayer::FileInfo{reader->processingFormat().sampleRate, reader->length()};
    } catch (const AudioFileError&) {
      return std::nullopt;
    }
  }

  int attach(const std::string& path, int64_t firstFrame, int64_t frames, double volume, double,
             double startHostSeconds) override {
    std::unique_ptr<AudioFileReader> reader;
    try {
      reader = AudioFileOpener::open(path);
    } catch (const AudioFileError&) {
      return 0;
    }
    const AudioFormat format = reader->processingFormat();
    AudioGraph& graph = AudioEngine::shared().sharedEngine();
    auto node = std::make_shared<PlayerNode>();
    graph.attach(node);
    FXChain::connectSource(node, graph, format);
    node->setVolume(float(volume));
    const double delay = std::max(startHostSeconds - Clock::monotonicSeconds(), 0.0);
    auto silence = int64_t(std::llround(delay * format.sampleRate));
    constexpr uint32_t chunk = 65536;
    for (int queued = 0; silence > 0 && queued < 1000; ++queued) {
      const auto n = uint32_t(std::min<int64_t>(silence, chunk));
      auto block = std::make_shared<PcmBuffer>(format, n);
      for (uint32_t c = 0; c < format.channelCount; ++c) std::fill_n(block->floatChannelData()[c], n, 0.0f);
      block->setFrameLength(n);
      node->scheduleBuffer(block);
      silence -= n;
    }
    node->scheduleSegment(*reader, firstFrame,
                          uint32_t(std::min<int64_t>(frames, std::numeric_limits<uint32_t>::max())));
    node->play();
    const int handle = next_++;
    nodes_[handle] = node;
    return handle;
  }

  void setLevels(int voice, double volume, double) override {
    if (auto it = nodes_.find(voice); it != nodes_.end()) it->second->setVolume(float(volume));
  }

  void detach(int voice) override {
    auto it = nodes_.find(voice);
    if (it == nodes_.end()) return;
    it->second->stop();
    AudioEngine::shared().sharedEngine().detach(it->second);
    nodes_.erase(it);
  }

 private:
  std::map<int, std::shared_ptr<PlayerNode>> nodes_;
  int next_ = 1;
};

}  // namespace

MixPreviewPlayer& MixPreviewPlayer::shared() {
  static MixPreviewPlayer player(std::make_shared<SharedEngineVoices>(), [] { return Clock::monotonicSeconds(); },
                                 [](double seconds, MainQueue::Work work) {
                                   return MainQueue::asyncAfter(seconds, std::move(work));
                                 });
  return player;
}

MixPreviewPlayer::MixPreviewPlayer(std::shared_ptr<Engine> engine, std::function<double()> hostSeconds, Timer timer)
    : engine_(std::move(engine)), hostSeconds_(std::move(hostSeconds)), timer_(std::move(timer)) {}

MixPreviewPlayer::~MixPreviewPlayer() {
  *alive_ = false;
  if (finishTimer_) finishTimer_->cancel();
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

void MixPreviewPlayer::play(const std::vector<MixTrack>& tracks, double atSeconds) {
  stop();
  if (tracks.empty()) return;
  lastTracks_ = tracks;
  engine_->makeReady();
  const bool anySoloed = MixTrack::anySoloed(tracks);
  const double x = std::isfinite(atSeconds) ? std::max(atSeconds, 0.0) : 0.0;
  const double now = hostSeconds_();
  double longest = 0;
  for (const auto& track : tracks) {
    const std::string file = MixCurveBaker::sourceURL(track);
    auto info = engine_->open(file);
    if (!info || !(info->sampleRate > 0)) continue;
    const double r = info->sampleRate;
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
    const auto first = int64_t(r * (track.trimStart + f));
    const auto frames = int64_t(std::llround(r * (length - f)));
    if (frames <= 0 || first >= info->length) continue;
    const double delay = std::max(o - x, 0.0);
    const int handle = engine_->attach(file, first, frames, track.playerVolume(anySoloed), track.clampedPan(),
                                       now + delay + startLead);
    if (handle <= 0) continue;
    voices_.push_back({track.id, handle});
    longest = std::max(longest, (length - f) + delay);
  }
  if (voices_.empty()) return;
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
    auto tracks = lastTracks_;
    play(tracks, 0);
    return;
  }
  isPlaying_ = false;
  finishTimer_.reset();
  detachAll();
  if (onFinished) onFinished();
}

void MixPreviewPlayer::seek(double seconds, const std::vector<MixTrack>& tracks) {
  if (isPlaying_) {
    play(tracks, seconds);
  } else {
    pausedSeconds_ = std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0;
  }
}

void MixPreviewPlayer::applyMuteSolo(const std::vector<MixTrack>& tracks) {
  const bool anySoloed = MixTrack::anySoloed(tracks);
  std::map<std::string, const MixTrack*> byId;
  for (const auto& track : tracks) byId.emplace(track.id, &track);  // the first of an id stays
  for (const auto& voice : voices_) {
    auto it = byId.find(voice.id);
    if (it == byId.end()) continue;
    engine_->setLevels(voice.handle, it->second->playerVolume(anySoloed), it->second->clampedPan());
  }
}

double MixPreviewPlayer::currentSeconds() const {
  if (isPlaying_ && playStartHostSeconds_) return std::max(hostSeconds_() - *playStartHostSeconds_ - startLead, 0.0);
  return pausedSeconds_;
}
