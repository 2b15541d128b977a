#include "audio/EnginePlayerChain.h"

#include "audio/DebugOutputCapture.h"
#include "platform/files/Paths.h"
#include "platform/formats/Uuid.h"
#include "platform/queues/TimeStamp.h"

#include <algorithm>

EnginePlayerChain::EnginePlayerChain(AudioEngine& engine, const AudioFormat& fileFormat)
    : engine_(engine), playbackFormat_(AudioEngine::playbackFormat(fileFormat)) {
  AudioGraph& graph = engine.sharedEngine();
  graph.attach(playerNode_);
  graph.attach(timePitchNode_);
  graph.attach(normalizeNode_);
  graph.attach(eqNode_);
  eqNode_->apply(EQSettings::flat());
  timePitchNode_->setBypass(true);
  timePitchNode_->setOverlap(32);
  normalizeNode_->setBypass(true);
  eqNode_->setBypass(true);
  graph.connect(playerNode_, timePitchNode_, playbackFormat_);
  graph.connect(timePitchNode_, normalizeNode_, playbackFormat_);
  graph.connect(normalizeNode_, eqNode_, playbackFormat_);
  if (playbackFormat_.channelCount < 3) {
    engine.connectToChain(eqNode_, playbackFormat_);
  } else {
    downmixNode_ = std::make_shared<MixerNode>();
    graph.attach(downmixNode_);
    graph.connect(eqNode_, downmixNode_, playbackFormat_);
    engine.connectToChain(downmixNode_, AudioFormat::standard(playbackFormat_.sampleRate, 2));
  }
  installEnvironmentTapIfRequested();
  engine.startEngineIfNeeded();
}

EnginePlayerChain::~EnginePlayerChain() {
  AudioGraph& graph = engine_.sharedEngine();
  playerNode_->stop();
  graph.disconnectNodeOutput(playerNode_);
  graph.detach(playerNode_);
  for (std::shared_ptr<AudioNode> node :
       {std::shared_ptr<AudioNode>(timePitchNode_), std::shared_ptr<AudioNode>(normalizeNode_),
        std::shared_ptr<AudioNode>(eqNode_)}) {
    graph.disconnectNodeOutput(node);
    graph.detach(node);
  }
  if (downmixNode_) {
    graph.disconnectNodeOutput(downmixNode_);
    graph.detach(downmixNode_);
  }
  // A tap delivery in flight may still hold the file; whoever lets go last closes it.
  tapFile_.reset();
}

void EnginePlayerChain::setPitch(float cents) {
  timePitchNode_->setPitch(cents);
  timePitchNode_->setBypass(cents == 0 && !engine_.debugKeepPitchNodeActive);
}

void EnginePlayerChain::setGain(double db) {
  normalizeNode_->setGlobalGain(float(std::clamp(db, -96.0, 24.0)));
  normalizeNode_->setBypass(db == 0);
}

void EnginePlayerChain::setEQ(const EQSettings& settings) { eqNode_->apply(settings); }

void EnginePlayerChain::installDebugTapTimed(bool postPitch, TapBlock block) {
  std::shared_ptr<AudioNode> node =
      postPitch ? std::shared_ptr<AudioNode>(timePitchNode_) : std::shared_ptr<AudioNode>(playerNode_);
  engine_.sharedEngine().installTap(node, 0, 4096, std::move(block));
}

void EnginePlayerChain::installEnvironmentTapIfRequested() {
  auto folder = DebugOutputCapture::tapDirectory();
  if (!folder) return;
  auto seconds = int64_t(TimeStamp::secondsSince1970(std::chrono::system_clock::now()));
  std::string path = Paths::join(*folder, DebugOutputCapture::tapFileName(seconds, Uuid::make()));
  AudioFormat format = engine_.sharedEngine().outputFormat(playerNode_).value_or(playbackFormat_);
  try {
    AudioWriterSettings settings{AudioFileType::caf, format.sampleRate, format.channelCount, SampleEncoding::float32,
                                 format.channelLayout};
    tapFile_ = AudioFileWriter::create(path, settings);
  } catch (const std::exception&) {
    return;
  }
  std::weak_ptr<AudioFileWriter> weak = tapFile_;
  engine_.sharedEngine().installTap(playerNode_, 0, 4096, [weak](const PcmBuffer& buffer, const AudioTime&) {
    if (auto file = weak.lock()) {
      try {
        file->write(buffer);
      } catch (const std::exception&) {
      }
    }
  });
}
