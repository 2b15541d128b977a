#include "online/StreamedPreview.h"

#include "audio/EngineNodeControl.h"

#include "platform/files/Paths.h"
#include "platform/media/AudioFileReader.h"
#include "platform/queues/GlobalQueue.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>

// What the transfer thread and the main thread share; it outlives the stream when the transfer
// still has to notice a cancel.
struct StreamedPreview::Transfer {
  std::atomic<bool> cancel{false};
  std::atomic<bool> started{false};
  std::atomic<bool> ended{false};
  std::string file;
};

namespace {

// The extension of the address's last component, lower case; "" when it has none we may use.
std::string extensionOf(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  std::string ext = Paths::extension(path);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  const bool plain = !ext.empty() && ext.size() <= 5 &&
                     std::all_of(ext.begin(), ext.end(), [](unsigned char c) { return std::isalnum(c); });
  return plain ? ext : "";
}

std::atomic<uint64_t> streamCount{0};

}  // namespace

StreamedPreview::StreamedPreview(const HttpFetch::Policy& policy, const std::string& folder, const std::string& url,
                                 float volume, EngineAudioPlayer::NodeFactory nodes)
    : transfer_(std::make_shared<Transfer>()),
      volume_(volume),
      nodes_(std::move(nodes)),
      alive_(std::make_shared<StreamedPreview*>(this)) {
  const std::string ext = extensionOf(url);
  file_ = folder + "/stream-" + std::to_string(::getpid()) + "-" + std::to_string(++streamCount) +
          (ext.empty() ? "" : "." + ext);
  transfer_->file = file_;
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  std::weak_ptr<StreamedPreview*> weak = alive_;
  auto transfer = transfer_;
  auto begin = [weak] {
    MainQueue::async([weak] {
      if (auto alive = weak.lock()) (*alive)->begin();
    });
  };
  // Other kinds play once the whole file is in.
  const bool early = AudioFileReader::playsWhileArriving(file_);
  GlobalQueue::async(GlobalQueue::Priority::userInitiated, [policy, url, transfer, begin, weak, early] {
    auto answer = HttpFetch(policy).stream(url, transfer->file, &transfer->cancel, [&](int64_t received, int64_t) {
      if (early && received >= startBytes && !transfer->started.exchange(true)) begin();
    });
    transfer->ended = true;
    // A stream stopped meanwhile leaves no copy behind; a failed transfer removed its file itself.
    if (transfer->cancel) ::unlink(transfer->file.c_str());
    if (answer.success()) {
      if (!transfer->started.exchange(true)) begin();
      return;
    }
    std::string why = answer.error.empty() ? "status " + std::to_string(answer.status) : answer.error;
    MainQueue::async([weak, why] {
      if (auto alive = weak.lock()) (*alive)->fail("The stream could not be loaded: " + why);
    });
  });
}

StreamedPreview::~StreamedPreview() { pause(); }

void StreamedPreview::install(StreamingAudition& audition, std::function<AudioEngine&()> engine,
                              const HttpFetch::Policy& policy, const std::string& folder) {
  audition.makePlayer = [engine = std::move(engine), policy, folder](const std::string& url, float volume) {
    return std::make_unique<StreamedPreview>(policy, folder, url, volume, [engine](const AudioFormat& format) {
      return EngineNodeControl::make(engine(), format);
    });
  };
}

void StreamedPreview::begin() {
  if (player_ || !error_.empty() || transfer_->cancel) return;
  try {
    player_ = EngineAudioPlayer::open(file_, std::nullopt, 0, nodes_);
    player_->setVolume(volume_);
    player_->play(0);
  } catch (const std::exception& e) {
    player_.reset();
    fail(e.what());
  }
}

void StreamedPreview::fail(const std::string& why) {
  if (error_.empty()) error_ = why;
  // A broken transfer ends what plays at the last frame that came; nothing else is refused.
  if (player_) return;
  transfer_->cancel = true;
  if (transfer_->ended) ::unlink(file_.c_str());
}

double StreamedPreview::currentTime() const { return player_ ? player_->currentTime() : 0; }

void StreamedPreview::pause() {
  transfer_->cancel = true;
  if (transfer_->ended) ::unlink(file_.c_str());
  if (!player_) return;
  player_->pause();
  // The paused player ramps out before it goes.
  std::shared_ptr<EngineAudioPlayer> retiring(player_.release());
  MainQueue::asyncAfter(0.2, [retiring] {});
}

void StreamedPreview::setVolume(float volume) {
  volume_ = volume;
  if (player_) player_->setVolume(volume);
}
