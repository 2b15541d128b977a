#include "platform/plugins/Lv2Plugin.h"

#include "platform/graph/RenderThread.h"
#include "platform/plugins/MessageRing.h"

#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/parameters/parameters.h>
#include <lv2/state/state.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <semaphore>
#include <thread>

namespace {
constexpr double defaultRate = 48000;
constexpr int defaultMaxFrames = 4096;
constexpr size_t atomCapacity = 8192;
constexpr size_t workRingBytes = 1 << 16;

std::string nodeText(const LilvNode* node) {
  if (!node) return "";
  if (lilv_node_is_string(node) || lilv_node_is_uri(node)) return lilv_node_as_string(node);
  if (lilv_node_is_int(node)) return std::to_string(lilv_node_as_int(node));
  return lilv_node_as_string(node) ? lilv_node_as_string(node) : "";
}

std::string takeNodeText(LilvNode* node) {
  std::string s = nodeText(node);
  if (node) lilv_node_free(node);
  return s;
}

LV2_URID mapCallback(LV2_URID_Map_Handle handle, const char* uri) {
  return static_cast<Lv2World::Impl*>(handle)->mapUri(uri);
}
const char* unmapCallback(LV2_URID_Unmap_Handle handle, LV2_URID urid) {
  return static_cast<Lv2World::Impl*>(handle)->unmapUrid(urid);
}
}  // namespace

// ---- the world ----

Lv2World::Impl::Impl() {
  map.handle = this;
  map.map = mapCallback;
  unmap.handle = this;
  unmap.unmap = unmapCallback;
}

Lv2World::Impl::~Impl() {
  if (world) lilv_world_free(world);
}

LV2_URID Lv2World::Impl::mapUri(const char* uri) {
  std::lock_guard lock(uridMutex);
  auto it = uris.find(uri);
  if (it != uris.end()) return it->second;
  names.push_back(std::make_unique<std::string>(uri));
  LV2_URID id = LV2_URID(names.size());
  uris.emplace(uri, id);
  return id;
}

const char* Lv2World::Impl::unmapUrid(LV2_URID urid) {
  std::lock_guard lock(uridMutex);
  if (urid == 0 || urid > names.size()) return nullptr;
  return names[urid - 1]->c_str();
}

void Lv2World::Impl::load() {
  if (loaded) return;
  loaded = true;
  world = lilv_world_new();
  lilv_world_load_all(world);
  LilvNode* audio = lilv_new_uri(world, LV2_CORE__AudioPort);
  LilvNode* input = lilv_new_uri(world, LV2_CORE__InputPort);
  LilvNode* output = lilv_new_uri(world, LV2_CORE__OutputPort);
  LilvNode* sideChain = lilv_new_uri(world, LV2_CORE_PREFIX "isSideChain");
  LilvNode* minor = lilv_new_uri(world, LV2_CORE__minorVersion);
  LilvNode* micro = lilv_new_uri(world, LV2_CORE__microVersion);
  LilvNode* doapName = lilv_new_uri(world, "http://usefulinc.com/ns/doap#name");
  LilvNode* rdfType = lilv_new_uri(world, "http://www.w3.org/1999/02/22-rdf-syntax-ns#type");
  // Meters and analysers pass audio through but are not effects; instruments and oscillators
  // make sound of their own.
  std::vector<LilvNode*> notEffects;
  for (const char* type :
       {LV2_CORE__AnalyserPlugin, LV2_CORE__GeneratorPlugin, LV2_CORE__InstrumentPlugin, LV2_CORE__OscillatorPlugin}) {
    notEffects.push_back(lilv_new_uri(world, type));
  }

  std::vector<Entry> found;
  const LilvPlugins* all = lilv_world_get_all_plugins(world);
  LILV_FOREACH(plugins, it, all) {
    const LilvPlugin* p = lilv_plugins_get(all, it);
    int ins = 0, outs = 0;
    uint32_t n = lilv_plugin_get_num_ports(p);
    for (uint32_t i = 0; i < n; ++i) {
      const LilvPort* port = lilv_plugin_get_port_by_index(p, i);
      if (!lilv_port_is_a(p, port, audio) || lilv_port_has_property(p, port, sideChain)) continue;
      if (lilv_port_is_a(p, port, input)) ++ins;
      if (lilv_port_is_a(p, port, output)) ++outs;
    }
    if (ins < 1 || outs < 1) continue;  // instruments and analysers are not effects
    const LilvNode* uri = lilv_plugin_get_uri(p);
    if (std::any_of(notEffects.begin(), notEffects.end(),
                    [&](const LilvNode* type) { return lilv_world_ask(world, uri, rdfType, type); })) {
      continue;
    }
    Entry e;
    e.plugin = p;
    e.uri = lilv_node_as_uri(lilv_plugin_get_uri(p));
    e.component.name = takeNodeText(lilv_plugin_get_name(p));
    std::string author = takeNodeText(lilv_plugin_get_author_name(p));
    if (author.empty()) {
      LilvNode* project = lilv_plugin_get_project(p);
      if (project) {
        LilvNode* name = lilv_world_get(world, project, doapName, nullptr);
        author = takeNodeText(name);
        lilv_node_free(project);
      }
    }
    e.component.manufacturerName = author.empty() ? "LV2" : author;
    LilvNodes* minors = lilv_plugin_get_value(p, minor);
    LilvNodes* micros = lilv_plugin_get_value(p, micro);
    if (minors && micros && lilv_nodes_size(minors) && lilv_nodes_size(micros))
      e.component.versionString = std::to_string(lilv_node_as_int(lilv_nodes_get_first(minors))) + "." +
                                  std::to_string(lilv_node_as_int(lilv_nodes_get_first(micros)));
    lilv_nodes_free(minors);
    lilv_nodes_free(micros);
    LilvUIs* uis = lilv_plugin_get_uis(p);
    e.component.hasCustomView = uis && lilv_uis_size(uis) > 0;
    lilv_uis_free(uis);
    e.component.supportsMono = ins == 1 && outs == 1;
    e.component.supportsStereo = ins == 2 && outs == 2;
    found.push_back(std::move(e));
  }
  std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) { return a.uri < b.uri; });
  std::vector<std::string> uriList;
  for (const auto& e : found) uriList.push_back(e.uri);
  auto subtypes = PluginHost::lv2Subtypes(uriList);
  for (size_t i = 0; i < found.size(); ++i)
    found[i].component.code = {fourCharCode("aufx"), subtypes[i], PluginHost::lv2Manufacturer};
  entries = std::move(found);
  for (LilvNode* node : {audio, input, output, sideChain, minor, micro, doapName, rdfType}) {
    lilv_node_free(node);
  }
  for (LilvNode* node : notEffects) lilv_node_free(node);
}

// ---- one instance ----

class Lv2Plugin::Kernel final : public PluginInstance::Kernel {
 public:
  Kernel(Lv2Plugin& owner, double rate, int frames, int channelCount)
      : PluginInstance::Kernel(rate, frames, channelCount),
        owner_(owner),
        requests_(workRingBytes),
        responses_(workRingBytes),
        workBuffer_(workRingBytes),
        responseBuffer_(workRingBytes) {}

  ~Kernel() override {
    if (worker_.joinable()) {
      stop_.store(true);
      wake_.release();
      worker_.join();
    }
    if (!instance_) return;
    if (active_) lilv_instance_deactivate(instance_);
    lilv_instance_free(instance_);
  }

  bool instantiate(std::string* error) {
    Lv2World::Impl& world = owner_.world_;
    optionBlock_ = maxFrames;
    optionRate_ = float(sampleRate);
    LV2_URID intType = world.mapUri(LV2_ATOM__Int);
    LV2_URID floatType = world.mapUri(LV2_ATOM__Float);
    options_ = {
        {LV2_OPTIONS_INSTANCE, 0, world.mapUri(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), intType, &optionBlock_},
        {LV2_OPTIONS_INSTANCE, 0, world.mapUri(LV2_BUF_SIZE__nominalBlockLength), sizeof(int32_t), intType,
         &optionBlock_},
        {LV2_OPTIONS_INSTANCE, 0, world.mapUri(LV2_PARAMETERS__sampleRate), sizeof(float), floatType, &optionRate_},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
    };
    schedule_.handle = this;
    schedule_.schedule_work = scheduleWork;
    LV2_Feature mapFeature{LV2_URID__map, &world.map};
    LV2_Feature unmapFeature{LV2_URID__unmap, &world.unmap};
    LV2_Feature optionsFeature{LV2_OPTIONS__options, options_.data()};
    LV2_Feature boundedFeature{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    LV2_Feature scheduleFeature{LV2_WORKER__schedule, &schedule_};
    const LV2_Feature* features[] = {&mapFeature,     &unmapFeature,    &optionsFeature,
                                     &boundedFeature, &scheduleFeature, nullptr};
    instance_ = lilv_plugin_instantiate(owner_.plugin_, sampleRate, features);
    if (!instance_) {
      if (error) *error = "LV2 plug-in could not be instantiated: " + owner_.uri_;
      return false;
    }
    workerInterface_ =
        static_cast<const LV2_Worker_Interface*>(lilv_instance_get_extension_data(instance_, LV2_WORKER__interface));
    const auto& ports = owner_.ports_;
    controls_.assign(ports.size(), 0.0f);
    audio_.assign(ports.size(), {});
    atoms_.assign(ports.size(), {});
    for (size_t i = 0; i < ports.size(); ++i) {
      PortKind k = ports[i].kind;
      if (k == PortKind::audioIn || k == PortKind::audioOut || k == PortKind::sideIn || k == PortKind::cv)
        audio_[i].assign(size_t(maxFrames), 0.0f);
      if (k == PortKind::atomIn || k == PortKind::atomOut) atoms_[i].assign(atomCapacity, 0);
      if (k == PortKind::audioIn) inputPorts_.push_back(int(i));
      if (k == PortKind::audioOut) outputPorts_.push_back(int(i));
    }
    connectPorts();
    lilv_instance_activate(instance_);
    active_ = true;
    // Plug-ins report their latency from the first run; prime once (work inline), then start
    // from a clean state.
    offline_ = true;
    for (auto& buffer : audio_) std::fill(buffer.begin(), buffer.end(), 0.0f);
    run(std::min(maxFrames, 256));
    reset();
    if (workerInterface_ && workerInterface_->work) worker_ = std::thread([this] { workLoop(); });
    return true;
  }

  LilvInstance* instance() const { return instance_; }

  void reset() override {
    lilv_instance_deactivate(instance_);
    lilv_instance_activate(instance_);
  }

  double latencySeconds() const override {
    return std::max(0.0, double(latencyFrames_.load(std::memory_order_relaxed))) / sampleRate;
  }

  void process(const float* const* in, float* const* out, int frames, bool offline) override {
    const int n = channels;
    for (int c = 0; c < n && c < int(inputPorts_.size()); ++c)
      std::memcpy(audio_[size_t(inputPorts_[size_t(c)])].data(), in[c], sizeof(float) * size_t(frames));
    offline_ = offline;
    run(frames);
    for (int c = 0; c < n && c < int(outputPorts_.size()); ++c)
      std::memcpy(out[c], audio_[size_t(outputPorts_[size_t(c)])].data(), sizeof(float) * size_t(frames));
  }

 private:
  void connectPorts() {
    const auto& ports = owner_.ports_;
    for (size_t i = 0; i < ports.size(); ++i) {
      void* location = nullptr;
      switch (ports[i].kind) {
        case PortKind::controlIn:
        case PortKind::controlOut:
          location = &controls_[i];
          break;
        case PortKind::atomIn:
        case PortKind::atomOut:
          location = atoms_[i].data();
          break;
        case PortKind::other:
          location = nullptr;
          break;
        default:
          location = audio_[i].data();
          break;
      }
      lilv_instance_connect_port(instance_, uint32_t(i), location);
    }
  }

  // Control values in, empty input sequences and writable output atoms, one run, then the
  // worker's responses. Render thread: the atom types were mapped at instantiation, so nothing
  // locks here.
  void run(int frames) {
    const auto& ports = owner_.ports_;
    for (size_t i = 0; i < ports.size(); ++i) {
      if (ports[i].kind == PortKind::controlIn) controls_[i] = owner_.values_[i].load(std::memory_order_relaxed);
      if (ports[i].kind == PortKind::atomIn) {
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(atoms_[i].data());
        seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
        seq->atom.type = owner_.sequenceType_;
        seq->body.unit = 0;
        seq->body.pad = 0;
      }
      if (ports[i].kind == PortKind::atomOut) {
        auto* a = reinterpret_cast<LV2_Atom*>(atoms_[i].data());
        a->size = uint32_t(atomCapacity - sizeof(LV2_Atom));
        a->type = owner_.chunkType_;
      }
    }
    {
      RenderThread::Foreign plugin;
      lilv_instance_run(instance_, uint32_t(frames));
      if (workerInterface_) {
        uint32_t size = 0;
        while (responses_.read(size, responseBuffer_.data()))
          if (workerInterface_->work_response)
            workerInterface_->work_response(lilv_instance_get_handle(instance_), size, responseBuffer_.data());
        if (workerInterface_->end_run) workerInterface_->end_run(lilv_instance_get_handle(instance_));
      }
    }
    if (owner_.latencyPort_ >= 0)
      latencyFrames_.store(controls_[size_t(owner_.latencyPort_)], std::memory_order_relaxed);
  }

  void workLoop() {
    for (;;) {
      wake_.acquire();
      if (stop_.load()) return;
      uint32_t size = 0;
      while (requests_.read(size, workBuffer_.data()))
        workerInterface_->work(lilv_instance_get_handle(instance_), respond, this, size, workBuffer_.data());
    }
  }

  static LV2_Worker_Status respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void* data) {
    auto* self = static_cast<Kernel*>(handle);
    return self->responses_.write(size, data) ? LV2_WORKER_SUCCESS : LV2_WORKER_ERR_NO_SPACE;
  }

  static LV2_Worker_Status scheduleWork(LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data) {
    auto* self = static_cast<Kernel*>(handle);
    if (!self->workerInterface_ || !self->workerInterface_->work) return LV2_WORKER_ERR_UNKNOWN;
    // Offline renders may wait for the work, and repeat exactly when it is done inline.
    if (self->offline_) {
      RenderThread::Exempt exempt;
      return self->workerInterface_->work(lilv_instance_get_handle(self->instance_), respond, self, size, data);
    }
    if (!self->requests_.write(size, data)) return LV2_WORKER_ERR_NO_SPACE;
    self->wake_.release();
    return LV2_WORKER_SUCCESS;
  }

  Lv2Plugin& owner_;
  LilvInstance* instance_ = nullptr;
  bool active_ = false;
  int32_t optionBlock_ = 0;
  float optionRate_ = 0;
  std::vector<LV2_Options_Option> options_;
  LV2_Worker_Schedule schedule_{};
  const LV2_Worker_Interface* workerInterface_ = nullptr;
  std::vector<float> controls_;              // per control port
  std::vector<std::vector<float>> audio_;    // per audio/cv port, maxFrames
  std::vector<std::vector<uint8_t>> atoms_;  // per atom port
  std::vector<int> inputPorts_, outputPorts_;
  std::atomic<float> latencyFrames_{0};
  bool offline_ = false;  // the thread that runs the instance

  MessageRing requests_;                 // render thread -> worker
  MessageRing responses_;                // worker -> render thread
  std::vector<uint8_t> workBuffer_;      // worker thread
  std::vector<uint8_t> responseBuffer_;  // render thread
  std::counting_semaphore<> wake_{0};
  std::atomic<bool> stop_{false};
  std::thread worker_;
};

// ---- one plug-in ----

Lv2Plugin::Lv2Plugin(Lv2World::Impl& world, const LilvPlugin* plugin, ComponentCode code)
    : world_(world), plugin_(plugin), code_(code) {
  std::lock_guard lock(world_.mutex);
  LilvWorld* w = world_.world;
  uri_ = lilv_node_as_uri(lilv_plugin_get_uri(plugin));
  name_ = takeNodeText(lilv_plugin_get_name(plugin));
  LilvNode* audio = lilv_new_uri(w, LV2_CORE__AudioPort);
  LilvNode* control = lilv_new_uri(w, LV2_CORE__ControlPort);
  LilvNode* cv = lilv_new_uri(w, LV2_CORE__CVPort);
  LilvNode* atom = lilv_new_uri(w, LV2_ATOM__AtomPort);
  LilvNode* input = lilv_new_uri(w, LV2_CORE__InputPort);
  LilvNode* sideChain = lilv_new_uri(w, LV2_CORE_PREFIX "isSideChain");
  LilvNode* reportsLatency = lilv_new_uri(w, LV2_CORE__reportsLatency);
  LilvNode* designation = lilv_new_uri(w, LV2_CORE__designation);
  LilvNode* latency = lilv_new_uri(w, LV2_CORE__latency);
  LilvNode* unitSymbol = lilv_new_uri(w, "http://lv2plug.in/ns/extensions/units#unit");

  uint32_t n = lilv_plugin_get_num_ports(plugin);
  ports_.resize(n);
  values_.reset(new std::atomic<float>[n]);
  std::vector<float> mins(n), maxs(n), defs(n);
  lilv_plugin_get_port_ranges_float(plugin, mins.data(), maxs.data(), defs.data());
  for (uint32_t i = 0; i < n; ++i) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
    Port& p = ports_[i];
    p.symbol = nodeText(lilv_port_get_symbol(plugin, port));
    bool isInput = lilv_port_is_a(plugin, port, input);
    if (lilv_port_is_a(plugin, port, audio)) {
      if (isInput)
        p.kind = lilv_port_has_property(plugin, port, sideChain) ? PortKind::sideIn : PortKind::audioIn;
      else
        p.kind = PortKind::audioOut;
    } else if (lilv_port_is_a(plugin, port, control)) {
      p.kind = isInput ? PortKind::controlIn : PortKind::controlOut;
    } else if (lilv_port_is_a(plugin, port, atom)) {
      p.kind = isInput ? PortKind::atomIn : PortKind::atomOut;
    } else if (lilv_port_is_a(plugin, port, cv)) {
      p.kind = PortKind::cv;
    }
    float def = std::isnan(defs[i]) ? (std::isnan(mins[i]) ? 0.0f : mins[i]) : defs[i];
    p.value = def;
    values_[i].store(def);
    if (p.kind == PortKind::audioIn) ++audioIns_;
    if (p.kind == PortKind::audioOut) ++audioOuts_;
    if (p.kind == PortKind::controlOut &&
        (lilv_port_has_property(plugin, port, reportsLatency) || lilv_port_has_property(plugin, port, latency)))
      latencyPort_ = int(i);
    if (p.kind == PortKind::controlOut && latencyPort_ < 0) {
      LilvNodes* d = lilv_port_get_value(plugin, port, designation);
      if (d && lilv_nodes_contains(d, latency)) latencyPort_ = int(i);
      lilv_nodes_free(d);
    }
    if (p.kind == PortKind::controlIn) {
      PluginParameter param;
      param.address = i;
      param.name = takeNodeText(lilv_port_get_name(plugin, port));
      param.minValue = std::isnan(mins[i]) ? 0.0f : mins[i];
      param.maxValue = std::isnan(maxs[i]) ? 1.0f : maxs[i];
      param.defaultValue = def;
      LilvNodes* units = lilv_port_get_value(plugin, port, unitSymbol);
      if (units && lilv_nodes_size(units)) {
        std::string u = nodeText(lilv_nodes_get_first(units));
        auto hash = u.rfind('#');
        param.unitName = hash == std::string::npos ? u : u.substr(hash + 1);
      }
      lilv_nodes_free(units);
      parameters_.push_back(param);
    }
  }
  for (LilvNode* node : {audio, control, cv, atom, input, sideChain, reportsLatency, designation, latency, unitSymbol})
    lilv_node_free(node);
}

Lv2Plugin::~Lv2Plugin() = default;

bool Lv2Plugin::load(std::string* error) {
  sequenceType_ = world_.mapUri(LV2_ATOM__Sequence);
  chunkType_ = world_.mapUri(LV2_ATOM__Chunk);
  floatType_ = world_.mapUri(LV2_ATOM__Float);
  auto kernel = instantiate(defaultRate, defaultMaxFrames, error);
  if (!kernel) return false;
  adoptKernel(std::move(kernel));
  return true;
}

std::shared_ptr<Lv2Plugin::Kernel> Lv2Plugin::instantiate(double rate, int maxFrames, std::string* error) {
  auto kernel = std::make_shared<Kernel>(*this, rate, std::max(maxFrames, 1), std::max(audioOuts_, 1));
  if (!kernel->instantiate(error)) return nullptr;
  return kernel;
}

std::shared_ptr<PluginInstance::Kernel> Lv2Plugin::createKernel(
    double sampleRate, int maxFrames, int, const std::shared_ptr<PluginInstance::Kernel>& current) {
  // A fresh instance takes the current one's state; the current one may go on rendering.
  std::optional<std::string> state;
  if (current) state = saveStateText(static_cast<Kernel&>(*current).instance());
  auto kernel = instantiate(sampleRate, maxFrames, nullptr);
  if (!kernel) return nullptr;
  if (state) restoreStateText(kernel->instance(), *state);
  return kernel;
}

LilvInstance* Lv2Plugin::currentInstance() const {
  auto kernel = currentKernel();
  return kernel ? static_cast<Kernel&>(*kernel).instance() : nullptr;
}

std::optional<float> Lv2Plugin::parameterValue(uint64_t address) const {
  if (address >= ports_.size() || ports_[address].kind != PortKind::controlIn) return std::nullopt;
  return values_[address].load();
}

bool Lv2Plugin::applyParameter(uint64_t address, float value) {
  if (address >= ports_.size() || ports_[address].kind != PortKind::controlIn) return false;
  values_[address].store(value);
  return true;
}

bool Lv2Plugin::supportsChannels(int inputs, int outputs) const { return inputs == audioIns_ && outputs == audioOuts_; }

const void* Lv2Plugin::getPortValue(const char* symbol, void* user, uint32_t* size, uint32_t* type) {
  auto* self = static_cast<Lv2Plugin*>(user);
  for (size_t i = 0; i < self->ports_.size(); ++i) {
    if (self->ports_[i].kind == PortKind::controlIn && self->ports_[i].symbol == symbol) {
      self->ports_[i].value = self->values_[i].load();
      *size = sizeof(float);
      *type = self->floatType_;
      return &self->ports_[i].value;
    }
  }
  *size = 0;
  *type = 0;
  return nullptr;
}

void Lv2Plugin::setPortValue(const char* symbol, void* user, const void* value, uint32_t size, uint32_t type) {
  auto* self = static_cast<Lv2Plugin*>(user);
  float v = 0;
  if (size == sizeof(float) && type == self->world_.mapUri(LV2_ATOM__Float))
    std::memcpy(&v, value, sizeof v);
  else if (size == sizeof(double) && type == self->world_.mapUri(LV2_ATOM__Double)) {
    double d = 0;
    std::memcpy(&d, value, sizeof d);
    v = float(d);
  } else if (size == sizeof(int32_t) && type == self->world_.mapUri(LV2_ATOM__Int)) {
    int32_t i = 0;
    std::memcpy(&i, value, sizeof i);
    v = float(i);
  } else {
    return;
  }
  for (size_t i = 0; i < self->ports_.size(); ++i)
    if (self->ports_[i].kind == PortKind::controlIn && self->ports_[i].symbol == symbol) self->values_[i].store(v);
}

std::optional<std::string> Lv2Plugin::saveStateText(LilvInstance* instance) {
  if (!instance) return std::nullopt;
  LV2_Feature mapFeature{LV2_URID__map, &world_.map};
  LV2_Feature unmapFeature{LV2_URID__unmap, &world_.unmap};
  const LV2_Feature* features[] = {&mapFeature, &unmapFeature, nullptr};
  std::lock_guard lock(world_.mutex);
  LilvState* state =
      lilv_state_new_from_instance(plugin_, instance, &world_.map, nullptr, nullptr, nullptr, nullptr, getPortValue,
                                   this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features);
  if (!state) return std::nullopt;
  char* text = lilv_state_to_string(world_.world, &world_.map, &world_.unmap, state, "urn:tambrelix:state", nullptr);
  lilv_state_free(state);
  if (!text) return std::nullopt;
  std::string result(text);
  lilv_free(text);
  return result;
}

bool Lv2Plugin::restoreStateText(LilvInstance* instance, const std::string& text) {
  if (!instance) return false;
  LV2_Feature mapFeature{LV2_URID__map, &world_.map};
  LV2_Feature unmapFeature{LV2_URID__unmap, &world_.unmap};
  const LV2_Feature* features[] = {&mapFeature, &unmapFeature, nullptr};
  std::lock_guard lock(world_.mutex);
  LilvState* state = lilv_state_new_from_string(world_.world, &world_.map, text.c_str());
  if (!state) return false;
  lilv_state_restore(state, instance, setPortValue, this, 0, features);
  lilv_state_free(state);
  return true;
}

std::optional<PlistValue> Lv2Plugin::fullState() {
  PlistValue state = PlistValue::makeDictionary();
  state.set("type", PlistValue::makeInteger(code_.type));
  state.set("subtype", PlistValue::makeInteger(code_.subtype));
  state.set("manufacturer", PlistValue::makeInteger(code_.manufacturer));
  state.set("lv2-uri", PlistValue::makeString(uri_));
  auto text = saveStateText(currentInstance());
  if (!text) return std::nullopt;
  state.set("lv2-state", PlistValue::makeString(*text));
  return state;
}

bool Lv2Plugin::setFullState(const PlistValue& state) {
  const PlistValue* uri = state.find("lv2-uri");
  const PlistValue* text = state.find("lv2-state");
  if (!uri || uri->kind != PlistValue::Kind::string || uri->text != uri_) return false;
  if (!text || text->kind != PlistValue::Kind::string) return false;
  return restoreStateText(currentInstance(), text->text);
}
