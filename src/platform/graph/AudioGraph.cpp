#include "platform/graph/AudioGraph.h"

#include "platform/devices/AudioDevices.h"
#include "platform/devices/NullOutputStream.h"
#include "platform/graph/RenderPlan.h"
#include "platform/graph/RenderThread.h"
#include "platform/graph/SpscRing.h"
#include "platform/queues/Clock.h"
#include "platform/queues/MainQueue.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <set>

// Everything the render thread touches, apart from the plan's contents.
struct AudioGraph::RenderSide : RenderEventSink {
  struct Event {
    void (*handler)(void*);
    void* payload;
  };

  RenderSide() : retired(256), events(8192) {}
  bool post(void (*handler)(void*), void* payload) override { return events.push({handler, payload}); }

  RenderPlan* active = nullptr;  // render thread only
  std::atomic<RenderPlan*> pending{nullptr};
  SpscRing<RenderPlan*> retired;  // render thread -> control side
  SpscRing<Event> events;         // render thread -> notifier
  std::mutex eventsConsumer;      // the notifier and offline callers take turns consuming
  uint64_t cycle = 0;
  std::atomic<int64_t> renderedFrames{0};
  std::atomic<double> lastHostSeconds{0};
  std::atomic<double> outputRate{0};
  std::atomic<uint64_t> callbacks{0};
  std::atomic<double> worstSeconds{0};
  std::atomic<double> totalSeconds{0};
};

AudioGraph::AudioGraph() : AudioGraph(Options{}) {}

AudioGraph::AudioGraph(Options options)
    : options_(options),
      streamSteps_(std::make_unique<SerialQueue>("audio streams")),
      render_(std::make_unique<RenderSide>()) {
  output_ = std::make_shared<OutputNode>();
  attached_.push_back(output_);
}

AudioGraph::~AudioGraph() {
  if (backgroundOpen_.joinable()) backgroundOpen_.join();
  pause();
  // The stream's close goes where its other steps went, and is waited for here: its callback
  // renders from this graph.
  {
    std::lock_guard lock(mutex_);
    streamSteps_->async([stream = std::move(stream_)]() mutable { stream.reset(); });
  }
  streamSteps_.reset();
  stopNotifier();
  delete render_->pending.exchange(nullptr);
  RenderPlan* plan = nullptr;
  while (render_->retired.pop(plan)) delete plan;
  delete render_->active;
  render_->active = nullptr;
  drainEvents();
}

// ---- graph edits -------------------------------------------------------------------------

std::shared_ptr<MixerNode> AudioGraph::mainMixerNode() {
  std::lock_guard lock(mutex_);
  if (!mainMixer_) {
    mainMixer_ = std::make_shared<MixerNode>();
    attached_.push_back(mainMixer_);
    AudioFormat format = deviceFormatLocked();
    connections_.push_back(
        {mainMixer_.get(), 0, output_.get(), 0, AudioFormat::standard(format.sampleRate, format.channelCount)});
    rebuildLocked();
  }
  return mainMixer_;
}

void AudioGraph::attach(const std::shared_ptr<AudioNode>& node) {
  if (!node) return;
  std::lock_guard lock(mutex_);
  if (isAttachedLocked(node.get())) return;
  attached_.push_back(node);
}

void AudioGraph::detach(const std::shared_ptr<AudioNode>& node) {
  if (!node || node == output_) return;
  std::lock_guard lock(mutex_);
  if (!isAttachedLocked(node.get())) return;
  const AudioNode* n = node.get();
  std::erase_if(connections_, [n](const Connection& c) { return c.from == n || c.to == n; });
  std::erase_if(attached_, [n](const auto& a) { return a.get() == n; });
  kernels_.erase(n);
  outputs_.erase(n);
  times_.erase(n);
  std::erase_if(busStates_, [n](const auto& e) { return e.first.first == n; });
  pans_.erase(n);
  {
    std::lock_guard tapsLock(tapsMutex_);
    std::erase_if(taps_, [n](const auto& e) { return e.first.first == n; });
    tapList_.clear();
    for (auto& [key, tap] : taps_) tapList_.push_back(tap);
  }
  if (node == mainMixer_) mainMixer_.reset();
  rebuildLocked();
}

std::vector<std::shared_ptr<AudioNode>> AudioGraph::attachedNodes() const {
  std::lock_guard lock(mutex_);
  return attached_;
}

bool AudioGraph::connect(const std::shared_ptr<AudioNode>& from, const std::shared_ptr<AudioNode>& to,
                         const AudioFormat& format, std::string* error) {
  return connect(from, std::vector<ConnectionPoint>{{to, std::nullopt}}, 0, format, error);
}

bool AudioGraph::connect(const std::shared_ptr<AudioNode>& from, const std::vector<ConnectionPoint>& to,
                         uint32_t fromBus, const AudioFormat& format, std::string* error) {
  auto fail = [error](const char* reason) {
    if (error) *error = reason;
    return false;
  };
  if (!from || from == output_) return fail("the source cannot output");
  if (format.sampleRate <= 0 || format.channelCount == 0) return fail("invalid format");
  std::lock_guard lock(mutex_);
  if (!isAttachedLocked(from.get())) return fail("the source is not attached");
  for (const auto& point : to) {
    if (!point.node || !isAttachedLocked(point.node.get())) return fail("the destination is not attached");
    if (point.node == from || reachesLocked(point.node.get(), from.get()))
      return fail("the connection would close a loop");
  }
  // One output bus feeds exactly the destinations of its latest connect call.
  std::erase_if(connections_, [&](const Connection& c) { return c.from == from.get() && c.fromBus == fromBus; });
  for (const auto& point : to) {
    AudioNode* dest = point.node.get();
    uint32_t bus = 0;
    bool busChosen = point.bus.has_value() || dest == output_.get() || !dest->isMixer();
    if (point.bus) bus = *point.bus;
    if (!busChosen) bus = nextFreeBusLocked(dest);
    std::erase_if(connections_, [&](const Connection& c) { return c.to == dest && c.toBus == bus; });
    connections_.push_back(
        {from.get(), fromBus, dest, bus, AudioFormat::standard(format.sampleRate, format.channelCount)});
    connections_.back().format.channelLayout = format.channelLayout;
  }
  rebuildLocked();
  return true;
}

void AudioGraph::disconnectNodeOutput(const std::shared_ptr<AudioNode>& node, uint32_t bus) {
  if (!node) return;
  std::lock_guard lock(mutex_);
  std::erase_if(connections_, [&](const Connection& c) { return c.from == node.get() && c.fromBus == bus; });
  rebuildLocked();
}

void AudioGraph::disconnectNodeInput(const std::shared_ptr<AudioNode>& node, uint32_t bus) {
  if (!node) return;
  std::lock_guard lock(mutex_);
  std::erase_if(connections_, [&](const Connection& c) { return c.to == node.get() && c.toBus == bus; });
  rebuildLocked();
}

void AudioGraph::setInputPan(const std::shared_ptr<AudioNode>& source, float pan) {
  if (!source) return;
  pan = std::isfinite(pan) ? std::clamp(pan, -1.0f, 1.0f) : 0.0f;
  std::lock_guard lock(mutex_);
  if (!isAttachedLocked(source.get())) return;
  pans_[source.get()] = pan;
  // The live bus states take it at once; no new plan is needed.
  for (const auto& c : connections_) {
    if (c.from != source.get()) continue;
    if (auto it = busStates_.find({c.to, c.toBus}); it != busStates_.end())
      it->second->pan.store(pan, std::memory_order_relaxed);
  }
}

uint32_t AudioGraph::nextAvailableInputBus(const std::shared_ptr<AudioNode>& mixer) const {
  std::lock_guard lock(mutex_);
  return nextFreeBusLocked(mixer.get());
}

std::optional<AudioFormat> AudioGraph::outputFormat(const std::shared_ptr<AudioNode>& node, uint32_t bus) {
  std::lock_guard lock(mutex_);
  if (node == output_) {
    if (bus != 0) return std::nullopt;
    return deviceFormatLocked();
  }
  for (const auto& c : connections_)
    if (c.from == node.get() && c.fromBus == bus) return c.format;
  return std::nullopt;
}

std::optional<AudioFormat> AudioGraph::inputFormat(const std::shared_ptr<AudioNode>& node, uint32_t bus) const {
  std::lock_guard lock(mutex_);
  for (const auto& c : connections_)
    if (c.to == node.get() && c.toBus == bus) return c.format;
  return std::nullopt;
}

bool AudioGraph::isAttachedLocked(const AudioNode* node) const {
  return std::any_of(attached_.begin(), attached_.end(), [node](const auto& a) { return a.get() == node; });
}

// Whether audio leaving `from` can arrive at `target`.
bool AudioGraph::reachesLocked(const AudioNode* from, const AudioNode* target) const {
  std::vector<const AudioNode*> stack{from};
  std::set<const AudioNode*> seen;
  while (!stack.empty()) {
    const AudioNode* n = stack.back();
    stack.pop_back();
    if (n == target) return true;
    if (!seen.insert(n).second) continue;
    for (const auto& c : connections_)
      if (c.from == n) stack.push_back(c.to);
  }
  return false;
}

uint32_t AudioGraph::nextFreeBusLocked(const AudioNode* mixer) const {
  std::set<uint32_t> used;
  for (const auto& c : connections_)
    if (c.to == mixer) used.insert(c.toBus);
  uint32_t bus = 0;
  while (used.count(bus)) ++bus;
  return bus;
}

std::optional<AudioFormat> AudioGraph::outputFormatLocked(const AudioNode* node) const {
  if (node == output_.get()) return std::nullopt;
  for (const auto& c : connections_)
    if (c.from == node && c.fromBus == 0) return c.format;
  return std::nullopt;
}

std::optional<AudioFormat> AudioGraph::inputFormatLocked(const AudioNode* node) const {
  const Connection* best = nullptr;
  for (const auto& c : connections_)
    if (c.to == node && (!best || c.toBus < best->toBus)) best = &c;
  if (!best) return std::nullopt;
  return best->format;
}

// ---- plan building -----------------------------------------------------------------------

void AudioGraph::rebuildLocked() {
  auto plan = std::make_unique<RenderPlan>();
  uint32_t maxFrames = std::max(options_.maximumFramesPerSlice, manual_ ? manualMaxFrames_ : 0u);
  plan->maxFrames = maxFrames;
  AudioFormat deviceFormat = deviceFormatLocked();

  std::map<const AudioNode*, uint32_t> index;
  const std::vector<const AudioNode*> order = renderOrderLocked(index);
  std::set<const AudioNode*> live(order.begin(), order.end());
  for (const AudioNode* n : order) {
    AudioFormat out = n == output_.get() ? deviceFormat : *outputFormatLocked(n);
    plan->nodes.push_back(planNodeLocked(n, out, maxFrames, index));
  }
  std::erase_if(busStates_, [&](const auto& e) { return !live.count(e.first.first); });
  linkDownstreamLocked(*plan, order, index, live);
  plan->output = 0;
  publish(plan.release());
  collectRetiredLocked();
}

// Only nodes that reach the output render; walk upstream from it.
std::vector<const AudioNode*> AudioGraph::renderOrderLocked(std::map<const AudioNode*, uint32_t>& index) const {
  std::vector<const AudioNode*> order;
  std::vector<const AudioNode*> stack{output_.get()};
  while (!stack.empty()) {
    const AudioNode* n = stack.back();
    stack.pop_back();
    if (index.count(n)) continue;
    index[n] = uint32_t(order.size());
    order.push_back(n);
    for (const auto& c : connections_)
      if (c.to == n) stack.push_back(c.from);
  }
  return order;
}

PlanNode AudioGraph::planNodeLocked(const AudioNode* n, const AudioFormat& out, uint32_t maxFrames,
                                    const std::map<const AudioNode*, uint32_t>& index) {
  PlanNode pn;
  for (const auto& a : attached_)
    if (a.get() == n) pn.node = a;
  AudioFormat in = inputFormatLocked(n).value_or(out);
  pn.outFormat = out;
  pn.kernel = kernelLocked(*pn.node, in, out, maxFrames);
  pn.out = nodeOutputLocked(n, std::max<uint32_t>(out.channelCount, 1), maxFrames);
  auto& time = times_[n];
  if (!time) time = std::make_shared<int64_t>(0);
  pn.time = time;
  pn.inputs = planInputsLocked(n, pn.node->isMixer(), out, maxFrames, index);
  for (const auto& input : pn.inputs) pn.infos.push_back(input.info);
  pn.taps = outputTapsLocked(n, out.sampleRate);
  return pn;
}

// The node's kernel is kept across plans while its formats and frame limit stay.
std::shared_ptr<NodeKernel> AudioGraph::kernelLocked(AudioNode& node, const AudioFormat& in, const AudioFormat& out,
                                                     uint32_t maxFrames) {
  auto& record = kernels_[&node];
  if (!record.kernel || !(record.input == in) || !(record.output == out) || record.maxFrames != maxFrames) {
    record.kernel = node.makeKernel(in, out, maxFrames);
    record.input = in;
    record.output = out;
    record.maxFrames = maxFrames;
  }
  return record.kernel;
}

// The node's output buffer, kept across plans while it is large enough.
std::shared_ptr<NodeOutput> AudioGraph::nodeOutputLocked(const AudioNode* n, uint32_t channels, uint32_t maxFrames) {
  auto& output = outputs_[n];
  auto existing = std::static_pointer_cast<NodeOutput>(output);
  if (!existing || existing->channels < channels || existing->capacity < maxFrames) {
    existing = std::make_shared<NodeOutput>(channels, maxFrames);
    output = existing;
  }
  return existing;
}

// The node's inputs by bus; a mixer's buses keep their states while their formats stay.
std::vector<PlanInput> AudioGraph::planInputsLocked(const AudioNode* n, bool isMixer, const AudioFormat& out,
                                                    uint32_t maxFrames,
                                                    const std::map<const AudioNode*, uint32_t>& index) {
  std::vector<const Connection*> connected;
  for (const auto& c : connections_)
    if (c.to == n) connected.push_back(&c);
  std::sort(connected.begin(), connected.end(), [](auto* a, auto* b) { return a->toBus < b->toBus; });
  std::vector<PlanInput> inputs;
  for (const Connection* c : connected) {
    PlanInput input;
    input.source = index.at(c->from);
    input.info.bus = c->toBus;
    input.info.format = c->format;
    if (isMixer) {
      auto& state = busStates_[{n, c->toBus}];
      // A state keeps its mode's converter quality and run length: a change of mode remakes it.
      if (!state || !(state->input == c->format) || !(state->output == out) || state->offlineMode != manual_)
        state = MixerNode::makeBusState(c->format, out, maxFrames, manual_);
      // A bus may have changed hands: its pan is always its present source's.
      auto pan = pans_.find(c->from);
      state->pan.store(pan == pans_.end() ? 0.0f : pan->second, std::memory_order_relaxed);
      input.busState = state;
      input.info.busState = state.get();
    }
    inputs.push_back(std::move(input));
  }
  return inputs;
}

std::vector<std::shared_ptr<TapState>> AudioGraph::outputTapsLocked(const AudioNode* n, double sampleRate) {
  std::vector<std::shared_ptr<TapState>> taps;
  std::lock_guard tapsLock(tapsMutex_);
  for (auto& [key, tap] : taps_)
    if (key.first == n && key.second == 0) {
      tap->sampleRate.store(sampleRate);
      taps.push_back(tap);
    }
  return taps;
}

// Downstream latency path: the first route from each node to the output.
void AudioGraph::linkDownstreamLocked(RenderPlan& plan, const std::vector<const AudioNode*>& order,
                                      const std::map<const AudioNode*, uint32_t>& index,
                                      const std::set<const AudioNode*>& live) const {
  for (size_t i = 1; i < order.size(); ++i) {
    const AudioNode* n = order[i];
    std::vector<AudioNode*> path;
    const AudioNode* at = n;
    std::set<const AudioNode*> seen;
    while (at != output_.get() && seen.insert(at).second) {
      const Connection* next = nullptr;
      for (const auto& c : connections_)
        if (c.from == at && live.count(c.to)) {
          next = &c;
          break;
        }
      if (!next) break;
      at = next->to;
      if (at != output_.get()) path.push_back(plan.nodes[index.at(at)].node.get());
    }
    plan.nodes[i].downstream = std::move(path);
  }
}

void AudioGraph::publish(RenderPlan* plan) {
  // A plan the render thread never took can go at once.
  delete render_->pending.exchange(plan);
}

void AudioGraph::collectRetiredLocked() {
  RenderPlan* plan = nullptr;
  while (render_->retired.pop(plan)) delete plan;
}

// ---- render side -------------------------------------------------------------------------

void AudioGraph::takePendingPlan() {
  if (!render_->retired.hasSpace()) return;
  RenderPlan* next = render_->pending.exchange(nullptr);
  if (!next) return;
  if (render_->active) render_->retired.push(render_->active);
  render_->active = next;
}

void AudioGraph::renderCallback(float* const* channels, uint32_t channelCount, uint32_t frames, bool offline) {
  RenderThread::Scope renderThread;
  takePendingPlan();
  RenderPlan* plan = render_->active;
  double host = Clock::monotonicSeconds();
  render_->lastHostSeconds.store(host, std::memory_order_relaxed);
  uint32_t done = 0;
  while (done < frames) {
    uint32_t n = std::min(frames - done, plan ? plan->maxFrames : frames - done);
    const float* const* rendered = nullptr;
    if (plan) {
      RenderContext context;
      context.cycle = ++render_->cycle;
      context.offline = offline;
      context.hostSeconds = host;
      context.events = render_.get();
      rendered = plan->renderCycle(context, n);
    }
    uint32_t available = plan && rendered ? plan->nodes[0].outFormat.channelCount : 0;
    for (uint32_t c = 0; c < channelCount; ++c) {
      if (c < available)
        std::memcpy(channels[c] + done, rendered[c], n * sizeof(float));
      else
        std::memset(channels[c] + done, 0, n * sizeof(float));
    }
    done += n;
  }
  render_->renderedFrames.fetch_add(frames, std::memory_order_relaxed);
  double spent = Clock::monotonicSeconds() - host;
  render_->callbacks.fetch_add(1, std::memory_order_relaxed);
  render_->totalSeconds.store(render_->totalSeconds.load(std::memory_order_relaxed) + spent, std::memory_order_relaxed);
  if (spent > render_->worstSeconds.load(std::memory_order_relaxed))
    render_->worstSeconds.store(spent, std::memory_order_relaxed);
}

AudioGraph::RenderStatistics AudioGraph::renderStatistics() const {
  return {render_->callbacks.load(), render_->worstSeconds.load(), render_->totalSeconds.load()};
}

void AudioGraph::resetRenderStatistics() {
  render_->callbacks.store(0);
  render_->worstSeconds.store(0);
  render_->totalSeconds.store(0);
}

AudioTime AudioGraph::lastOutputRenderTime() const {
  AudioTime time;
  time.sampleTime = render_->renderedFrames.load();
  time.hostSeconds = render_->lastHostSeconds.load();
  time.sampleRate = render_->outputRate.load();
  time.sampleTimeValid = time.hostTimeValid = true;
  return time;
}

void AudioGraph::drainEvents() {
  std::lock_guard lock(render_->eventsConsumer);
  RenderSide::Event event;
  while (render_->events.pop(event)) event.handler(event.payload);
}

void AudioGraph::deliverTaps() {
  std::vector<std::shared_ptr<TapState>> taps;
  {
    std::lock_guard lock(tapsMutex_);
    taps = tapList_;
  }
  for (auto& tap : taps) tap->deliver();
}

// ---- devices and running -----------------------------------------------------------------

AudioFormat AudioGraph::deviceFormatLocked() {
  if (manual_) return manualFormat_;
  if (!stream_) ensureStreamLocked(nullptr);
  if (stream_) return AudioFormat::standard(stream_->sampleRate(), stream_->channelCount());
  return AudioFormat::standard(options_.nullSampleRate, options_.nullChannels);
}

bool AudioGraph::ensureStreamLocked(std::string* error) {
  if (stream_) return true;
  auto render = [this](float* const* channels, uint32_t count, uint32_t frames) {
    renderCallback(channels, count, frames, false);
  };
  // The main thread never opens a device: it plays on the null device until the default one,
  // opened in the background, takes over.
  if (options_.useDevices && MainQueue::isMainThread()) {
    openDefaultInBackground();
  } else if (options_.useDevices) {
    AudioDevices::StreamRequest request;
    request.bufferFrames = options_.bufferFrames;
    request.channels = 2;
    stream_ = AudioDevices::openOutput(std::nullopt, request, render, error);
  }
  streamIsNull_ = !stream_;
  if (!stream_)
    stream_ = std::make_unique<NullOutputStream>(options_.nullSampleRate, options_.nullChannels, options_.bufferFrames,
                                                 render);
  render_->outputRate.store(stream_->sampleRate());
  return true;
}

bool AudioGraph::start(std::string* error) {
  std::lock_guard lock(mutex_);
  if (running_) return true;
  if (manual_) {
    running_ = true;
    return true;
  }
  ensureStreamLocked(error);
  rebuildLocked();
  startNotifier();
  if (queuesStreamSteps()) {
    // Counted as running from now: a device that will not run falls back to the null device there.
    running_ = true;
    queueStreamStep([this, stream = stream_] {
      {
        std::lock_guard current(mutex_);
        if (stream_ != stream || !running_) return;
      }
      if (stream->start(nullptr)) return;
      std::lock_guard current(mutex_);
      if (stream_ == stream && running_ && !fallBackToNullLocked(nullptr)) running_ = false;
    });
    return true;
  }
  if (!stream_->start(error)) {
    if (streamIsNull_) return false;
    if (!fallBackToNullLocked(error)) return false;
  }
  running_ = true;
  return true;
}

// A device that opened but will not run: playing goes on on the null device.
bool AudioGraph::fallBackToNullLocked(std::string* error) {
  stream_ = std::make_unique<NullOutputStream>(options_.nullSampleRate, options_.nullChannels, options_.bufferFrames,
                                               [this](float* const* channels, uint32_t count, uint32_t frames) {
                                                 renderCallback(channels, count, frames, false);
                                               });
  streamIsNull_ = true;
  render_->outputRate.store(stream_->sampleRate());
  rebuildLocked();
  configurationChanged_ = true;
  return stream_->start(error);
}

bool AudioGraph::queuesStreamSteps() const { return stream_ && !streamIsNull_ && MainQueue::isMainThread(); }

void AudioGraph::queueStreamStep(std::function<void()> step) {
  ++streamStepsOut_;
  streamSteps_->async([this, step = std::move(step)] {
    step();
    --streamStepsOut_;
  });
}

void AudioGraph::pause() {
  std::lock_guard lock(mutex_);
  if (!running_) return;
  running_ = false;
  if (!stream_ || manual_) return;
  if (queuesStreamSteps())
    queueStreamStep([stream = stream_] { stream->stop(); });
  else
    stream_->stop();
}

bool AudioGraph::isRunning() const {
  if (!running_) return false;
  if (manual_) return true;
  // A start queued for the device counts: the queue falls back to the null device if it fails.
  if (streamStepsOut_ > 0) return true;
  std::lock_guard lock(mutex_);
  return stream_ && stream_->isRunning();
}

bool AudioGraph::setOutputDevice(std::optional<uint32_t> deviceId, std::string* error) {
  auto next = openOutsideLock(deviceId, error);
  if (!next) return false;
  std::lock_guard lock(mutex_);
  if (manual_) {
    if (error) *error = "manual rendering";
    return false;
  }
  takeStreamLocked(std::move(next), error);
  return true;
}

std::unique_ptr<AudioOutputStream> AudioGraph::openOutsideLock(std::optional<uint32_t> deviceId, std::string* error) {
  AudioDevices::StreamRequest request;
  request.channels = 2;
  {
    std::lock_guard lock(mutex_);
    if (manual_) {
      if (error) *error = "manual rendering";
      return nullptr;
    }
    if (!options_.useDevices) return nullptr;
    request.bufferFrames = options_.bufferFrames;
  }
  auto render = [this](float* const* channels, uint32_t count, uint32_t frames) {
    renderCallback(channels, count, frames, false);
  };
  // Without the graph's lock: the open may wait on its sound system, and the main thread's calls
  // on the graph must not wait with it.
  return AudioDevices::openOutput(deviceId, request, render, error);
}

void AudioGraph::takeStreamLocked(std::unique_ptr<AudioOutputStream> next, std::string* error) {
  bool wasRunning = running_ && stream_ && (streamStepsOut_ > 0 || stream_->isRunning());
  if (stream_) stream_->stop();
  stream_ = std::move(next);
  streamIsNull_ = false;
  render_->outputRate.store(stream_->sampleRate());
  rebuildLocked();
  if (wasRunning && !stream_->start(error)) running_ = false;
  configurationChanged_ = true;
  if (!notifier_.joinable()) fireConfigurationChange();
}

void AudioGraph::openDefaultInBackground() {
  if (defaultOpening_) return;
  defaultOpening_ = true;
  backgroundOpen_ = std::thread([this] {
    auto next = openOutsideLock(std::nullopt, nullptr);
    std::lock_guard lock(mutex_);
    // Only in place of the stand-in: a device chosen meanwhile stays.
    if (next && streamIsNull_ && !manual_) takeStreamLocked(std::move(next), nullptr);
  });
}

std::optional<uint32_t> AudioGraph::currentOutputDevice() const {
  std::lock_guard lock(mutex_);
  return stream_ ? stream_->deviceId() : std::nullopt;
}

uint32_t AudioGraph::deviceBufferFrames() const {
  std::lock_guard lock(mutex_);
  return stream_ && !manual_ ? stream_->bufferFrames() : 0;
}

int AudioGraph::setDeviceBufferFrames(uint32_t frames, std::string* error) {
  std::lock_guard lock(mutex_);
  if (manual_ || !stream_) return ENODEV;
  if (frames < minimumDeviceBufferFrames || frames > maximumDeviceBufferFrames) return EINVAL;
  auto render = [this](float* const* channels, uint32_t count, uint32_t n) {
    renderCallback(channels, count, n, false);
  };
  const double rate = stream_->sampleRate();
  std::unique_ptr<AudioOutputStream> next;
  if (streamIsNull_) {
    next = std::make_unique<NullOutputStream>(rate, stream_->channelCount(), frames, render);
  } else {
    AudioDevices::StreamRequest request;
    request.sampleRate = rate;
    request.bufferFrames = frames;
    request.channels = 2;
    next = AudioDevices::openOutput(stream_->deviceId(), request, render, error);
    if (!next) return EIO;
  }
  const bool wasRunning = running_ && stream_->isRunning();
  stream_->stop();
  stream_ = std::move(next);
  options_.bufferFrames = frames;
  if (stream_->sampleRate() != rate) {
    render_->outputRate.store(stream_->sampleRate());
    rebuildLocked();
    configurationChanged_ = true;
  }
  if (wasRunning && !stream_->start(error)) running_ = false;
  return 0;
}

bool AudioGraph::usingNullDevice() const {
  std::lock_guard lock(mutex_);
  return stream_ && streamIsNull_;
}

int AudioGraph::addConfigurationObserver(std::function<void()> observer) {
  std::lock_guard lock(observersMutex_);
  int token = nextObserver_++;
  observers_[token] = std::move(observer);
  return token;
}

void AudioGraph::removeConfigurationObserver(int token) {
  std::lock_guard lock(observersMutex_);
  observers_.erase(token);
}

void AudioGraph::fireConfigurationChange() {
  std::vector<std::function<void()>> observers;
  {
    std::lock_guard lock(observersMutex_);
    for (auto& [token, o] : observers_) observers.push_back(o);
  }
  for (auto& o : observers) o();
}

void AudioGraph::startNotifier() {
  if (notifier_.joinable()) return;
  notifierStop_ = false;
  notifier_ = std::thread([this] { notifierLoop(); });
}

void AudioGraph::stopNotifier() {
  notifierStop_ = true;
  if (notifier_.joinable()) notifier_.join();
}

void AudioGraph::notifierLoop() {
  while (!notifierStop_.load()) {
    drainEvents();
    deliverTaps();
    {
      std::unique_lock lock(mutex_, std::try_to_lock);
      if (lock.owns_lock()) {
        collectRetiredLocked();
        // A device that stopped on its own (unplugged, server gone) is a configuration change.
        if (running_ && !manual_ && stream_ && streamStepsOut_ == 0 && !stream_->isRunning()) {
          running_ = false;
          configurationChanged_ = true;
        }
      }
    }
    if (configurationChanged_.exchange(false)) fireConfigurationChange();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  drainEvents();
}

// ---- taps --------------------------------------------------------------------------------

bool AudioGraph::installTap(const std::shared_ptr<AudioNode>& node, uint32_t bus, uint32_t bufferSize, TapBlock block) {
  if (!node || bufferSize == 0) return false;
  std::lock_guard lock(mutex_);
  if (!isAttachedLocked(node.get())) return false;
  AudioFormat format =
      node == output_ ? deviceFormatLocked() : outputFormatLocked(node.get()).value_or(AudioFormat::standard(48000, 2));
  auto tap = std::make_shared<TapState>(format, bufferSize, std::move(block));
  {
    std::lock_guard tapsLock(tapsMutex_);
    taps_[{node.get(), bus}] = tap;
    tapList_.clear();
    for (auto& [key, t] : taps_) tapList_.push_back(t);
  }
  rebuildLocked();
  return true;
}

void AudioGraph::removeTap(const std::shared_ptr<AudioNode>& node, uint32_t bus) {
  std::lock_guard lock(mutex_);
  {
    std::lock_guard tapsLock(tapsMutex_);
    taps_.erase({node.get(), bus});
    tapList_.clear();
    for (auto& [key, t] : taps_) tapList_.push_back(t);
  }
  rebuildLocked();
}

// ---- manual rendering --------------------------------------------------------------------

bool AudioGraph::enableManualRenderingMode(const AudioFormat& format, uint32_t maximumFrameCount, std::string* error) {
  std::lock_guard lock(mutex_);
  if (running_) {
    if (error) *error = "the engine is running";
    return false;
  }
  if (format.sampleRate <= 0 || format.channelCount == 0 || maximumFrameCount == 0) {
    if (error) *error = "invalid manual rendering format";
    return false;
  }
  manualFormat_ = format;
  manualMaxFrames_ = maximumFrameCount;
  manual_ = true;
  render_->outputRate.store(format.sampleRate);
  rebuildLocked();
  return true;
}

void AudioGraph::disableManualRenderingMode() {
  std::lock_guard lock(mutex_);
  if (!manual_) return;
  running_ = false;
  manual_ = false;
  rebuildLocked();
}

AudioFormat AudioGraph::manualRenderingFormat() const {
  std::lock_guard lock(mutex_);
  return manualFormat_;
}

uint32_t AudioGraph::manualRenderingMaximumFrameCount() const {
  std::lock_guard lock(mutex_);
  return manualMaxFrames_;
}

RenderStatus AudioGraph::renderOffline(uint32_t frames, PcmBuffer& buffer) {
  std::unique_lock offline(offlineMutex_, std::try_to_lock);
  if (!offline.owns_lock()) return RenderStatus::cannotDoInCurrentContext;
  uint32_t channels = 0;
  {
    std::lock_guard lock(mutex_);
    if (!manual_ || !running_) return RenderStatus::error;
    if (frames > manualMaxFrames_ || frames > buffer.frameCapacity()) return RenderStatus::error;
    if (buffer.channelCount() != manualFormat_.channelCount) return RenderStatus::error;
    channels = manualFormat_.channelCount;
  }
  renderCallback(buffer.floatChannelData(), channels, frames, true);
  buffer.setFrameLength(frames);
  drainEvents();
  deliverTaps();
  std::lock_guard lock(mutex_);
  collectRetiredLocked();
  return RenderStatus::success;
}
