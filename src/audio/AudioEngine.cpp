#include "audio/AudioEngine.h"

#include "audio/DebugOutputCapture.h"
#include "platform/queues/Log.h"
#include "platform/queues/MainQueue.h"

AudioEngine::AudioEngine(AudioGraph::Options options) : engine_(std::make_unique<AudioGraph>(options)) {}

AudioEngine::~AudioEngine() {
  *alive_ = false;
  if (configurationObserver_) engine_->removeConfigurationObserver(configurationObserver_);
}

void AudioEngine::startEngineIfNeeded() {
  if (engineStarted_) return;
  if (effectChain.buildSubgraphIfNeeded) effectChain.buildSubgraphIfNeeded(*engine_);
  auto mixer = engine_->mainMixerNode();
  auto output = engine_->outputNode();
  if (auto format = engine_->outputFormat(output)) engine_->connect(mixer, output, *format);
  std::string error;
  if (engine_->start(&error))
    engineStarted_ = true;
  else
    Log::write("TAMBRELIX: EngineAudioPlayer - engine.start() failed: " + error);
  handleConfigurationChange();
  if (DebugOutputCapture::isEnabled()) {
    double out = engine_->outputFormat(output).value_or(AudioFormat{}).sampleRate;
    double in = engine_->inputFormat(output).value_or(AudioFormat{}).sampleRate;
    double mix = engine_->outputFormat(mixer).value_or(AudioFormat{}).sampleRate;
    Log::write(DebugOutputCapture::startLine(in, out, mix));
  }
  if (captureMeter_) DebugOutputCapture::startIfRequested(*engine_, *captureMeter_);
  observeConfigurationChanges();
}

void AudioEngine::ensureEngineRunning() {
  if (!engineStarted_) {
    startEngineIfNeeded();
    return;
  }
  if (engine_->isRunning()) return;
  std::string error;
  if (!engine_->start(&error)) Log::write("TAMBRELIX: EngineAudioPlayer - engine restart failed: " + error);
}

void AudioEngine::handleConfigurationChange() {
  if (!engineStarted_) return;
  auto mixer = engine_->mainMixerNode();
  auto output = engine_->outputNode();
  auto device = engine_->outputFormat(output);
  auto mixed = engine_->outputFormat(mixer);
  if (!device || device->sampleRate <= 0) return;
  if (mixed && mixed->sampleRate == device->sampleRate && engine_->isRunning()) return;
  if (onGraphWillChange) onGraphWillChange();
  engine_->connect(mixer, output, *device);
  if (effectChain.reconnectForFormatChange) effectChain.reconnectForFormatChange(*engine_);
  ensureEngineRunning();
}

void AudioEngine::observeConfigurationChanges() {
  if (configurationObserver_) return;
  std::weak_ptr<bool> alive = alive_;
  configurationObserver_ = engine_->addConfigurationObserver([this, alive] {
    MainQueue::async([this, alive] {
      if (auto a = alive.lock(); a && *a) handleConfigurationChange();
    });
  });
}

bool AudioEngine::setOutputDevice(std::optional<uint32_t> id) {
  startEngineIfNeeded();
  bool switched = engine_->setOutputDevice(id);
  followOutputDevice(switched);
  return switched;
}

void AudioEngine::followOutputDevice(bool switched) {
  startEngineIfNeeded();
  if (switched) handleConfigurationChange();
  if (DebugOutputCapture::isEnabled()) {
    auto output = engine_->outputNode();
    double in = engine_->inputFormat(output).value_or(AudioFormat{}).sampleRate;
    double mix = engine_->outputFormat(engine_->mainMixerNode()).value_or(AudioFormat{}).sampleRate;
    Log::write(DebugOutputCapture::setDeviceLine(in, mix));
  }
}

double AudioEngine::outputQuantumSeconds() {
  uint32_t frames = engine_->deviceBufferFrames();
  if (frames == 0) return 0.0107;
  auto format = engine_->outputFormat(engine_->outputNode());
  if (!format || format->sampleRate <= 0) return 0.0107;
  return double(frames) / format->sampleRate;
}

void AudioEngine::connectToChain(const std::shared_ptr<AudioNode>& source, const AudioFormat& format) {
  if (effectChain.connectSource) {
    effectChain.connectSource(source, *engine_, format);
    return;
  }
  engine_->connect(source, engine_->mainMixerNode(), format);
}

bool AudioEngine::isUsableLayout(const std::optional<ChannelLayout>& layout) {
  if (!layout) return false;
  uint32_t tag = layout->tag;
  if (tag == ChannelLayoutTag::useChannelDescriptions) return false;
  uint32_t upper = ChannelLayoutTag::upperBits(tag);
  return upper != 0xFFFF && upper != 0x0093;
}

AudioFormat AudioEngine::playbackFormat(const AudioFormat& format) {
  if (format.channelCount <= 2) return format;
  if (isUsableLayout(format.channelLayout)) return format;
  static const uint32_t tags[] = {ChannelLayoutTag::mpeg3_0A, ChannelLayoutTag::quadraphonic,
                                  ChannelLayoutTag::mpeg5_0A, ChannelLayoutTag::mpeg5_1A,
                                  ChannelLayoutTag::mpeg6_1A, ChannelLayoutTag::mpeg7_1C};
  if (format.channelCount > 8) return format;
  AudioFormat fixed = format;
  fixed.channelLayout = ChannelLayout{tags[format.channelCount - 3], 0, {}};
  return fixed;
}
