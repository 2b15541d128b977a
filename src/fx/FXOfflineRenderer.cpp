#include "fx/FXOfflineRenderer.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "fx/FXPluginIdentifier.h"
#include "fx/FXStateCoding.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/formats/Uuid.h"
#include "platform/graph/AudioGraph.h"
#include "platform/graph/EffectUnitNode.h"
#include "platform/graph/PlayerNode.h"
#include "platform/media/AudioFileWriter.h"
#include "platform/plugins/PluginEffectUnit.h"
#include "platform/queues/Log.h"
#include "platform/queues/Semaphore.h"
#include "state/AudioFileOpener.h"
#include "state/ExportProgress.h"

namespace FXOfflineRenderer {
namespace {
// Shared with the completion, which may outlive the waiting call.
struct Pending {
  std::mutex mutex;
  bool abandoned = false;
  std::unique_ptr<PluginInstance> unit;
  std::optional<std::string> error;
  Semaphore done;
};
}  // namespace

std::shared_ptr<PluginInstance> instantiateSynchronously(const Slot& slot, const Instantiator& instantiator,
                                                         double timeoutSeconds) {
  auto code = FXPluginIdentifier::decode(slot.identifier);
  if (!code) throw RenderFailure("Invalid plugin identifier: " + slot.identifier);
  auto pending = std::make_shared<Pending>();
  PluginHost::Completion completion = [pending](std::unique_ptr<PluginInstance> unit,
                                                std::optional<std::string> error) {
    std::lock_guard lock(pending->mutex);
    if (pending->abandoned) return;  // late: the unit dies here
    pending->unit = std::move(unit);
    pending->error = std::move(error);
    pending->done.signal();
  };
  if (instantiator)
    instantiator(*code, std::move(completion));
  else
    PluginHost::instantiate(*code, std::move(completion));
  bool answered = pending->done.wait(timeoutSeconds);
  std::lock_guard lock(pending->mutex);
  if (!answered) {
    pending->abandoned = true;
    throw RenderFailure("Plugin instantiation timed out: " + slot.identifier);
  }
  if (pending->error) throw RenderFailure(*pending->error);
  if (pending->unit) return std::shared_ptr<PluginInstance>(std::move(pending->unit));
  throw RenderFailure("Plugin not available: " + slot.identifier);
}

}  // namespace FXOfflineRenderer

namespace FXOfflineRenderer {
namespace {

constexpr uint32_t kRenderBlock = 1024;
constexpr uint32_t kMixBlock = 4096;
constexpr double kQuietPeak = 0.001;

std::string renderFolder() {
  std::string error;
  auto folder = Folders::temporaryFolder("TAMBRELIX-FXRenders", &error);
  if (!folder) throw RenderFailure(error);
  return *folder;
}

std::string uniqueName(const std::string& source, const std::string& infix) {
  return Paths::join(renderFolder(), Paths::stem(source) + infix + Uuid::make().substr(0, 6) + ".wav");
}

struct ChainUnit {
  int position = 0;
  std::shared_ptr<PluginInstance> instance;
  std::shared_ptr<EffectUnitNode> node;
};

// Stops the player and the engine whenever the render leaves, failed or not.
struct EngineStop {
  AudioGraph& engine;
  PlayerNode& player;
  ~EngineStop() {
    player.stop();
    engine.pause();
  }
};

void applyAutomation(const std::vector<FXParamCurve>& curves, const std::vector<ChainUnit>& chain, double t) {
  for (const auto& curve : curves) {
    const ChainUnit* unit = nullptr;
    for (const auto& u : chain)
      if (u.position == curve.slot) unit = &u;
    if (unit) curve.applyTo(*unit->instance, t);
  }
}

double blockPeak(const PcmBuffer& buffer) {
  float peak = 0;
  for (uint32_t c = 0; c < buffer.channelCount(); ++c) {
    const float* data = buffer.channel(c);
    for (uint32_t i = 0; i < buffer.frameLength(); ++i) peak = std::max(peak, std::fabs(data[i]));
  }
  return peak;
}

// The source's frames in the asked range, clamped to the file.
struct SourceRange {
  std::unique_ptr<AudioFileReader> file;
  AudioFormat format;
  double rate = 0;
  int64_t startFrame = 0, frames = 0;
};

SourceRange openRange(const std::string& source, double startSeconds, double endSeconds) {
  SourceRange range;
  range.file = AudioFileOpener::open(source);
  range.format = range.file->processingFormat();
  range.rate = range.format.sampleRate;
  if (!(range.rate > 0)) throw RenderFailure("Source has no sample rate");
  range.startFrame = std::max<int64_t>(0, int64_t(startSeconds * range.rate));
  int64_t endFrame = std::min<int64_t>(range.file->length(), int64_t(endSeconds * range.rate));
  range.frames = endFrame - range.startFrame;
  if (range.frames < 1) throw RenderFailure("Selection range is empty after clamping");
  if (range.frames > int64_t(UINT32_MAX)) throw RenderFailure("Selection range is too long to render in one piece");
  return range;
}

// The units of the slots that take part; a plug-in that does not load is logged and reported.
std::vector<ChainUnit> loadChain(const std::vector<Slot>& slots, const Instantiator& instantiator,
                                 std::vector<SkippedSlot>& skipped) {
  std::vector<ChainUnit> chain;
  for (size_t i = 0; i < slots.size(); ++i) {
    const Slot& slot = slots[i];
    if (slot.bypassed) continue;
    ChainUnit unit;
    unit.position = int(i);
    if (slot.liveUnit) {
      unit.instance = slot.liveUnit;
      unit.instance->reset();
    } else {
      try {
        unit.instance = instantiateSynchronously(slot, instantiator);
      } catch (const std::exception&) {
        Log::write("TAMBRELIX: FXOfflineRenderer - skipping unavailable plugin " + slot.identifier);
        skipped.push_back({int(i), slot.identifier});
        continue;
      }
      if (auto state = FXStateCoding::decode(slot.stateBase64)) unit.instance->setFullState(*state);
    }
    chain.push_back(std::move(unit));
  }
  return chain;
}

// Prepares the units and returns the render's channel count: mono only when the source is mono
// and every unit accepts it.
uint32_t prepareChain(const std::vector<ChainUnit>& chain, double rate, uint32_t sourceChannels) {
  uint32_t channels = 2;
  if (sourceChannels == 1) {
    channels = 1;
    for (const auto& unit : chain) {
      if (!unit.instance->prepare(rate, int(kRenderBlock), 1)) {
        std::string name = unit.instance->name();
        Log::write("TAMBRELIX: FXOfflineRenderer - " + (name.empty() ? std::string("plugin") : name) +
                   " rejects mono, rendering stereo");
        channels = 2;
        break;
      }
    }
  }
  if (channels == 2)
    for (const auto& unit : chain) unit.instance->prepare(rate, int(kRenderBlock), 2);
  return channels;
}

// player -> units in slot order -> main mixer -> output.
void connectChain(AudioGraph& engine, const std::shared_ptr<PlayerNode>& player, std::vector<ChainUnit>& chain,
                  const AudioFormat& format) {
  engine.connect(engine.mainMixerNode(), engine.outputNode(), format);
  engine.attach(player);
  std::shared_ptr<AudioNode> previous = player;
  for (auto& unit : chain) {
    unit.node = std::make_shared<EffectUnitNode>(std::make_shared<PluginEffectUnit>(unit.instance));
    engine.attach(unit.node);
    engine.connect(previous, unit.node, format);
    previous = unit.node;
  }
  engine.connect(previous, engine.mainMixerNode(), format);
  engine.mainMixerNode()->setOutputVolume(1.0f);
}

// The range and the chain's latency, block by block with the curves applied; a short block throws.
void renderMain(AudioGraph& engine, PcmBuffer& buffer, AudioFileWriter& writer, const std::vector<ChainUnit>& chain,
                const WetRequest& request, double rate, int64_t total) {
  int64_t remaining = total;
  while (remaining > 0) {
    uint32_t n = uint32_t(std::min<int64_t>(remaining, kRenderBlock));
    if (!request.paramCurves.empty() && !chain.empty()) {
      // The block's input is the source at this time: the parameter shapes what enters the
      // units now, as it does while playing.
      double t = request.startSeconds + double(total - remaining) / rate;
      if (request.paramTime) t = request.paramTime(t);
      applyAutomation(request.paramCurves, chain, t);
    }
    RenderStatus status = engine.renderOffline(n, buffer);
    if (status != RenderStatus::success) throw RenderFailure("renderOffline returned " + std::to_string(int(status)));
    // A short file would pass for a finished one.
    if (buffer.frameLength() != n) throw RenderFailure("The effect render ended before the selection was complete");
    writer.write(buffer);
    remaining -= buffer.frameLength();
    ExportProgress::sub(double(total - remaining) / double(total));
    ExportProgress::checkCancelled();
  }
}

// Renders on until a quarter second of blocks stays quiet or the budget runs out; returns the frames.
int64_t renderTail(AudioGraph& engine, PcmBuffer& buffer, AudioFileWriter& writer, const std::vector<ChainUnit>& chain,
                   double rate) {
  double sum = 0;
  for (const auto& unit : chain) {
    double tail = unit.instance->tailSeconds();
    if (std::isfinite(tail) && tail > 0) sum += tail;
  }
  double budgetSeconds = sum > 0 ? std::min(sum + 0.5, 30.0) : 30.0;
  int64_t budget = int64_t(budgetSeconds * rate);
  int64_t quietNeeded = std::max<int64_t>(1, int64_t(std::ceil(rate * 0.25 / kRenderBlock)));
  int64_t rendered = 0, quiet = 0;
  while (rendered < budget) {
    uint32_t n = uint32_t(std::min<int64_t>(budget - rendered, kRenderBlock));
    RenderStatus status = engine.renderOffline(n, buffer);
    if (status != RenderStatus::success || buffer.frameLength() == 0) break;
    writer.write(buffer);
    rendered += buffer.frameLength();
    if (buffer.channelCount() > 0 && blockPeak(buffer) >= kQuietPeak) {
      quiet = 0;
    } else if (++quiet >= quietNeeded) {
      break;
    }
  }
  return rendered;
}

}  // namespace

WetRender renderWet(const WetRequest& request) {
  SourceRange range = openRange(request.source, request.startSeconds, request.endSeconds);
  const double rate = range.rate;

  WetRender result;
  std::vector<ChainUnit> chain = loadChain(request.slots, request.instantiator, result.skippedSlots);
  const uint32_t channels = prepareChain(chain, rate, range.format.channelCount);
  const AudioFormat format = AudioFormat::standard(rate, channels);

  AudioGraph::Options options;
  options.useDevices = false;
  AudioGraph engine(options);
  std::string error;
  if (!engine.enableManualRenderingMode(format, kRenderBlock, &error)) throw RenderFailure(error);
  auto player = std::make_shared<PlayerNode>();
  connectChain(engine, player, chain, format);
  player->scheduleSegment(*range.file, range.startFrame, uint32_t(range.frames));
  if (!engine.start(&error)) throw RenderFailure(error);
  EngineStop stop{engine, *player};
  player->play();

  double latencySeconds = 0;
  for (const auto& unit : chain) latencySeconds += unit.instance->latencySeconds();
  result.latencyFrames = int64_t(std::llround(latencySeconds * rate));

  result.url = uniqueName(request.source, "_wet_");
  AudioWriterSettings settings{AudioFileType::wav, rate, channels, SampleEncoding::float32, std::nullopt};
  auto writer = AudioFileWriter::create(result.url, settings);
  PcmBuffer buffer(engine.manualRenderingFormat(), engine.manualRenderingMaximumFrameCount());
  renderMain(engine, buffer, *writer, chain, request, rate, range.frames + result.latencyFrames);
  if (request.includeTail) result.tailFrames = renderTail(engine, buffer, *writer, chain, rate);
  writer->close();
  return result;
}

std::string mixdown(const std::string& dry, double dryStartSeconds, int64_t dryLengthFrames,
                    const std::optional<WetRender>& wet, const std::function<double(double)>& wetAmount,
                    int64_t totalFrames, double sampleRate, int64_t tailFadeOutFrames) {
  auto dryFile = AudioFileOpener::open(dry);
  const AudioFormat dryFormat = dryFile->processingFormat();
  const uint32_t dryChannels = dryFormat.channelCount;
  std::unique_ptr<AudioFileReader> wetFile;
  if (wet) {
    try {
      wetFile = AudioFileOpener::open(wet->url);
      wetFile->setFramePosition(std::min(wetFile->length(), std::max<int64_t>(0, wet->latencyFrames)));
    } catch (const std::exception&) {
      wetFile.reset();  // the mix goes on dry
    }
  }
  const uint32_t wetChannels = wetFile ? wetFile->processingFormat().channelCount : 0;

  std::string output = uniqueName(dry, "_fx_");
  AudioWriterSettings settings{AudioFileType::wav, sampleRate, dryChannels, SampleEncoding::float32, std::nullopt};
  auto writer = AudioFileWriter::create(output, AudioFileOpener::withLayout(settings, dryFormat));

  PcmBuffer dryBuffer(dryFormat, kMixBlock);
  PcmBuffer outBuffer(dryFormat, kMixBlock);
  std::optional<PcmBuffer> wetBuffer;
  if (wetFile) wetBuffer.emplace(wetFile->processingFormat(), kMixBlock);
  dryFile->setFramePosition(std::max<int64_t>(0, int64_t(dryStartSeconds * sampleRate)));

  for (int64_t done = 0; done < totalFrames;) {
    uint32_t n = uint32_t(std::min<int64_t>(totalFrames - done, kMixBlock));
    uint32_t dryValid = 0;
    if (done < dryLengthFrames) {
      dryBuffer.setFrameLength(0);
      dryValid = dryFile->read(dryBuffer, uint32_t(std::min<int64_t>(dryLengthFrames - done, n)));
    }
    uint32_t wetValid = 0;
    if (wetFile) {
      int64_t want = std::min<int64_t>(wetFile->length() - wetFile->framePosition(), n);
      if (want >= 1) {
        wetBuffer->setFrameLength(0);
        wetValid = wetFile->read(*wetBuffer, uint32_t(want));
      }
    }
    outBuffer.setFrameLength(n);
    for (uint32_t i = 0; i < n; ++i) {
      double a = wetAmount ? wetAmount(double(done + i) / sampleRate) : 0.0;
      float m = std::isnan(a) ? 0.0f : float(std::clamp(a, 0.0, 1.0));
      float average = 0;
      if (i < wetValid && wetChannels > dryChannels) {
        for (uint32_t c = 0; c < wetChannels; ++c) average += wetBuffer->channel(c)[i];
        average /= float(wetChannels);
      }
      for (uint32_t j = 0; j < dryChannels; ++j) {
        float d = i < dryValid ? dryBuffer.channel(j)[i] : 0.0f;
        float w = 0;
        if (i < wetValid && wetChannels > 0)
          w = wetChannels > dryChannels ? average : wetBuffer->channel(std::min(j, wetChannels - 1))[i];
        outBuffer.channel(j)[i] = m * w + (1 - m) * d;
      }
    }
    if (tailFadeOutFrames >= 2) {
      for (uint32_t i = 0; i < n; ++i) {
        int64_t p = done + i;
        if (p < totalFrames - tailFadeOutFrames) continue;
        double gain = std::clamp(double(totalFrames - 1 - p) / double(tailFadeOutFrames - 1), 0.0, 1.0);
        for (uint32_t j = 0; j < dryChannels; ++j) outBuffer.channel(j)[i] *= float(gain);
      }
    }
    writer->write(outBuffer);
    done += n;
  }
  writer->close();
  return output;
}

}  // namespace FXOfflineRenderer
