#pragma once
// One LV2 plug-in behind the PluginInstance model. Control-input ports are the parameters
// (address = port index); the full state is the LV2 state of the instance as Turtle text
// inside the dictionary. The worker runs synchronously inside the render call.
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/plugins/Lv2World.h"
#include "platform/plugins/PluginInstance.h"

struct Lv2World::Impl {
  struct Entry {
    const LilvPlugin* plugin = nullptr;
    std::string uri;
    PluginComponent component;
  };
  Impl();
  ~Impl();
  void load();  // with `mutex` held
  LV2_URID mapUri(const char* uri);
  const char* unmapUrid(LV2_URID urid);

  std::mutex mutex;  // the world and the entries
  LilvWorld* world = nullptr;
  bool loaded = false;
  std::vector<Entry> entries;

  std::mutex uridMutex;
  std::unordered_map<std::string, LV2_URID> uris;
  std::vector<std::unique_ptr<std::string>> names;  // index urid-1
  LV2_URID_Map map{};
  LV2_URID_Unmap unmap{};
};

class Lv2Plugin final : public PluginInstance {
 public:
  Lv2Plugin(Lv2World::Impl& world, const LilvPlugin* plugin, ComponentCode code);
  ~Lv2Plugin() override;
  // Instantiates at a default rate so a plug-in that cannot load fails here.
  bool load(std::string* error);

  ComponentCode code() const override { return code_; }
  std::string name() const override { return name_; }
  std::vector<PluginParameter> parameters() const override { return parameters_; }
  std::optional<float> parameterValue(uint64_t address) const override;
  double latencySeconds() const override;
  bool supportsChannels(int inputs, int outputs) const override;
  void reset() override;
  std::optional<PlistValue> fullState() override;
  bool setFullState(const PlistValue& state) override;

  // For the editor window, which shows the plug-in's own UI.
  const LilvPlugin* lilvPlugin() const { return plugin_; }
  Lv2World::Impl& world() const { return world_; }

 private:
  enum class PortKind { audioIn, audioOut, sideIn, controlIn, controlOut, atomIn, atomOut, cv, other };
  struct Port {
    PortKind kind = PortKind::other;
    std::string symbol;
    float value = 0;  // control storage the plug-in reads or writes
  };

  bool prepareEffect(double sampleRate, int maxFrames, int channels) override;
  bool applyParameter(uint64_t address, float value) override;
  void processEffect(const float* const* in, float* const* out, int frames) override;

  bool instantiate(double rate, int maxFrames, std::string* error);
  void freeInstance();
  void connectPorts();
  void prepareRunPorts();
  void runSilence(int frames);
  void runWorkResponses();
  std::optional<std::string> saveStateText();
  bool restoreStateText(const std::string& text);

  static LV2_Worker_Status scheduleWork(LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data);
  static LV2_Worker_Status respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void* data);
  static const void* getPortValue(const char* symbol, void* user, uint32_t* size, uint32_t* type);
  static void setPortValue(const char* symbol, void* user, const void* value, uint32_t size, uint32_t type);

  Lv2World::Impl& world_;
  // Atom types mapped once, so the render thread never takes the map's lock.
  LV2_URID sequenceType_ = 0;
  LV2_URID chunkType_ = 0;
  LV2_URID floatType_ = 0;
  const LilvPlugin* plugin_;
  ComponentCode code_;
  std::string name_;
  std::string uri_;
  std::vector<Port> ports_;
  std::vector<PluginParameter> parameters_;
  std::unique_ptr<std::atomic<float>[]> values_;  // per port, control inputs only
  int latencyPort_ = -1;
  int audioIns_ = 0;
  int audioOuts_ = 0;

  LilvInstance* instance_ = nullptr;
  double instanceRate_ = 0;
  int instanceMaxFrames_ = 0;
  bool active_ = false;
  float latencyFrames_ = 0;

  std::vector<std::vector<float>> audio_;   // per audio/cv port, maxFrames
  std::vector<std::vector<uint8_t>> atoms_;  // per atom port
  std::vector<int> inputPorts_, outputPorts_;
  int32_t optionBlock_ = 0;
  float optionRate_ = 0;
  std::vector<LV2_Options_Option> options_;
  LV2_Worker_Schedule schedule_{};
  const LV2_Worker_Interface* worker_ = nullptr;
  std::vector<uint8_t> responses_;  // size-prefixed responses of this run
};
