#pragma once
// An audio engine with a node graph: nodes are attached, connected and detached from control
// threads while the engine runs; every edit builds a new immutable render plan that the render
// thread takes over without locks or allocation. Output goes to a device (RtAudio), to the
// null device, or, in manual rendering mode, into buffers the caller renders block by block.
// Graph calls may come from any thread but the render thread; they are serialised internally.
#include "platform/graph/AudioNode.h"
#include "platform/graph/MixerNode.h"
#include "platform/media/PcmBuffer.h"
#include "platform/queues/SerialQueue.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

class AudioOutputStream;
struct NodeOutput;
struct PlanInput;
struct PlanNode;
struct RenderPlan;
struct TapState;

// Statuses of renderOffline, with the platform's numbers.
enum class RenderStatus : int {
  success = 0,
  insufficientDataFromInputNode = 1,
  cannotDoInCurrentContext = 2,
  error = -1,
};

// A destination of a connection; no bus means "the mixer's next free input bus" (bus 0 for
// other nodes).
struct ConnectionPoint {
  std::shared_ptr<AudioNode> node;
  std::optional<uint32_t> bus;
};

// Receives tapped audio off the render thread: buffers of exactly the requested frame count.
using TapBlock = std::function<void(const PcmBuffer& buffer, const AudioTime& when)>;

class AudioGraph {
 public:
  struct Options {
    // False: never open a device; start() uses the null device.
    bool useDevices = true;
    // The device or null device's buffer.
    uint32_t bufferFrames = 512;
    // The null device's format when no device opens.
    double nullSampleRate = 48000;
    uint32_t nullChannels = 2;
    // Largest block a node renders at once; device buffers above it are split.
    uint32_t maximumFramesPerSlice = 4096;
  };

  AudioGraph();
  explicit AudioGraph(Options options);
  ~AudioGraph();
  AudioGraph(const AudioGraph&) = delete;
  AudioGraph& operator=(const AudioGraph&) = delete;

  // The main mixer, attached and connected to the output node on first access.
  std::shared_ptr<MixerNode> mainMixerNode();
  std::shared_ptr<OutputNode> outputNode() const { return output_; }

  void attach(const std::shared_ptr<AudioNode>& node);
  // Disconnects every connection of the node, then removes it.
  void detach(const std::shared_ptr<AudioNode>& node);
  std::vector<std::shared_ptr<AudioNode>> attachedNodes() const;

  // Connects from's output bus 0 to `to` with the format. A mixer takes its next free input
  // bus; another node's input bus 0 is replaced. False (with the reason) when a node is not
  // attached, the format is empty or the connection would close a loop.
  bool connect(const std::shared_ptr<AudioNode>& from, const std::shared_ptr<AudioNode>& to, const AudioFormat& format,
               std::string* error = nullptr);
  // Fan-out: from's output bus to every point, each getting the same audio.
  bool connect(const std::shared_ptr<AudioNode>& from, const std::vector<ConnectionPoint>& to, uint32_t fromBus,
               const AudioFormat& format, std::string* error = nullptr);
  void disconnectNodeOutput(const std::shared_ptr<AudioNode>& node, uint32_t bus = 0);
  void disconnectNodeInput(const std::shared_ptr<AudioNode>& node, uint32_t bus);
  // The balance, -1 ... +1, of every mixer input the node's output feeds, now and after later
  // connections; a stereo mixer output keeps left x min(1, 1 - pan), right x min(1, 1 + pan).
  // Ignored for a node that is not attached; detaching forgets it.
  void setInputPan(const std::shared_ptr<AudioNode>& source, float pan);
  // The lowest input bus of a mixer without a connection.
  uint32_t nextAvailableInputBus(const std::shared_ptr<AudioNode>& mixer) const;

  // A node's format on a bus: its output connection's format, its input connection's format.
  // The output node's output format is the device's (or the manual rendering format).
  std::optional<AudioFormat> outputFormat(const std::shared_ptr<AudioNode>& node, uint32_t bus = 0);
  std::optional<AudioFormat> inputFormat(const std::shared_ptr<AudioNode>& node, uint32_t bus = 0) const;

  // Starts rendering (device, null device, or manual rendering); false with the reason.
  bool start(std::string* error = nullptr);
  // Stops rendering; the graph and the nodes' state stay.
  void pause();
  void stop() { pause(); }
  bool isRunning() const;

  // Switches the output to a device (none: the default output). False when it does not open;
  // the previous device then stays. Posts a configuration change on success.
  bool setOutputDevice(std::optional<uint32_t> deviceId, std::string* error = nullptr);
  std::optional<uint32_t> currentOutputDevice() const;
  // Frames per device buffer; 0 when no device is open.
  uint32_t deviceBufferFrames() const;
  // Reopens the open device (or the null device) with `frames` per buffer at its current rate,
  // running again if it ran. 0 when done; else EINVAL for a size outside the range below, ENODEV
  // when no device is open (nothing started yet, or manual rendering), EIO when the device would
  // not reopen (the previous stream then stays).
  int setDeviceBufferFrames(uint32_t frames, std::string* error = nullptr);
  static constexpr uint32_t minimumDeviceBufferFrames = 16;
  static constexpr uint32_t maximumDeviceBufferFrames = 8192;
  bool usingNullDevice() const;

  // Called on an engine thread after the output device or its format changed, or when the
  // device stopped by itself.
  int addConfigurationObserver(std::function<void()> observer);
  void removeConfigurationObserver(int token);

  // One tap per node and bus; replaces an existing one. Delivery is on an engine thread
  // (offline: on the rendering thread after renderOffline). The buffer has the node's output
  // format at install time.
  bool installTap(const std::shared_ptr<AudioNode>& node, uint32_t bus, uint32_t bufferSize, TapBlock block);
  void removeTap(const std::shared_ptr<AudioNode>& node, uint32_t bus);

  // Manual (offline) rendering: the engine must not be running. The output node renders in
  // `format`; renderOffline renders frames (at most maximumFrameCount) into buffer.
  bool enableManualRenderingMode(const AudioFormat& format, uint32_t maximumFrameCount, std::string* error = nullptr);
  void disableManualRenderingMode();
  bool isInManualRenderingMode() const { return manual_.load(); }
  AudioFormat manualRenderingFormat() const;
  uint32_t manualRenderingMaximumFrameCount() const;
  // success, or error when not started, frames exceed the maximum or the buffer does not fit;
  // cannotDoInCurrentContext when another render call is in progress.
  RenderStatus renderOffline(uint32_t frames, PcmBuffer& buffer);

  // Monotonic time of the last render cycle's start and the output's rendered frame count.
  AudioTime lastOutputRenderTime() const;

  // Time spent in render callbacks since the last reset.
  struct RenderStatistics {
    uint64_t callbacks = 0;
    double worstSeconds = 0;
    double totalSeconds = 0;
  };
  RenderStatistics renderStatistics() const;
  void resetRenderStatistics();

 private:
  struct Connection {
    AudioNode* from;
    uint32_t fromBus;
    AudioNode* to;
    uint32_t toBus;
    AudioFormat format;
  };
  struct KernelRecord {
    AudioFormat input;
    AudioFormat output;
    uint32_t maxFrames = 0;
    std::shared_ptr<NodeKernel> kernel;
  };

  bool isAttachedLocked(const AudioNode* node) const;
  bool reachesLocked(const AudioNode* from, const AudioNode* target) const;
  uint32_t nextFreeBusLocked(const AudioNode* mixer) const;
  std::optional<AudioFormat> outputFormatLocked(const AudioNode* node) const;
  std::optional<AudioFormat> inputFormatLocked(const AudioNode* node) const;
  AudioFormat deviceFormatLocked();
  bool ensureStreamLocked(std::string* error);
  // An output stream on the device (the default one when none), opened without the graph's lock.
  std::unique_ptr<AudioOutputStream> openOutsideLock(std::optional<uint32_t> deviceId, std::string* error);
  void takeStreamLocked(std::unique_ptr<AudioOutputStream> next, std::string* error);
  void openDefaultInBackground();
  // Builds and publishes a new plan from the graph; the steps below reuse the kernels, buffers
  // and bus states of nodes whose formats stayed.
  void rebuildLocked();
  std::vector<const AudioNode*> renderOrderLocked(std::map<const AudioNode*, uint32_t>& index) const;
  PlanNode planNodeLocked(const AudioNode* n, const AudioFormat& out, uint32_t maxFrames,
                          const std::map<const AudioNode*, uint32_t>& index);
  std::shared_ptr<NodeKernel> kernelLocked(AudioNode& node, const AudioFormat& in, const AudioFormat& out,
                                           uint32_t maxFrames);
  std::shared_ptr<NodeOutput> nodeOutputLocked(const AudioNode* n, uint32_t channels, uint32_t maxFrames);
  std::vector<PlanInput> planInputsLocked(const AudioNode* n, bool isMixer, const AudioFormat& out, uint32_t maxFrames,
                                          const std::map<const AudioNode*, uint32_t>& index);
  std::vector<std::shared_ptr<TapState>> outputTapsLocked(const AudioNode* n, double sampleRate);
  void linkDownstreamLocked(RenderPlan& plan, const std::vector<const AudioNode*>& order,
                            const std::map<const AudioNode*, uint32_t>& index,
                            const std::set<const AudioNode*>& live) const;
  void publish(RenderPlan* plan);
  void collectRetiredLocked();
  void renderCallback(float* const* channels, uint32_t channelCount, uint32_t frames, bool offline);
  void takePendingPlan();
  void drainEvents();
  void deliverTaps();
  void notifierLoop();
  void startNotifier();
  void stopNotifier();
  void fireConfigurationChange();
  bool queuesStreamSteps() const;
  void queueStreamStep(std::function<void()> step);
  bool fallBackToNullLocked(std::string* error);

  Options options_;
  mutable std::recursive_mutex mutex_;  // the control side
  std::shared_ptr<OutputNode> output_;
  std::shared_ptr<MixerNode> mainMixer_;
  std::vector<std::shared_ptr<AudioNode>> attached_;
  std::vector<Connection> connections_;
  std::map<const AudioNode*, KernelRecord> kernels_;
  std::map<const AudioNode*, std::shared_ptr<void>> outputs_;
  std::map<const AudioNode*, std::shared_ptr<int64_t>> times_;
  std::map<std::pair<const AudioNode*, uint32_t>, std::shared_ptr<MixerBusState>> busStates_;
  std::map<const AudioNode*, float> pans_;  // by source node; centred when absent
  std::map<std::pair<const AudioNode*, uint32_t>, std::shared_ptr<TapState>> taps_;
  std::mutex tapsMutex_;  // the notifier's view of taps_
  std::vector<std::shared_ptr<TapState>> tapList_;

  // Shared with the steps queued for it, which may end it after the graph moved to another.
  std::shared_ptr<AudioOutputStream> stream_;
  bool streamIsNull_ = false;
  // A device's start, stop and close asked for on the main thread run here, as its sound system
  // may keep a caller for as long as its gate's limit; the main thread goes on meanwhile.
  std::unique_ptr<SerialQueue> streamSteps_;
  std::atomic<int> streamStepsOut_{0};
  bool defaultOpening_ = false;  // under mutex_
  std::thread backgroundOpen_;
  std::atomic<bool> running_{false};
  std::atomic<bool> manual_{false};
  AudioFormat manualFormat_;
  uint32_t manualMaxFrames_ = 0;
  std::mutex offlineMutex_;

  std::mutex observersMutex_;
  std::map<int, std::function<void()>> observers_;
  int nextObserver_ = 1;
  std::atomic<bool> configurationChanged_{false};

  struct RenderSide;
  std::unique_ptr<RenderSide> render_;

  std::thread notifier_;
  std::atomic<bool> notifierStop_{false};
};
