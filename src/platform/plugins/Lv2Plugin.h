#pragma once
// One LV2 plug-in behind the PluginInstance model. Control-input ports are the parameters
// (address = port index); the full state is the LV2 state of the instance as Turtle text
// inside the dictionary. Each kernel is one LV2 instance; its worker requests go through
// preallocated rings to a worker thread of its own, and run inline only in offline renders.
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
  bool supportsChannels(int inputs, int outputs) const override;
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
    float value = 0;  // the state code's view of a control input (control side)
  };
  class Kernel;
  friend class Kernel;

  std::shared_ptr<PluginInstance::Kernel> createKernel(double sampleRate, int maxFrames, int channels,
                                                       const std::shared_ptr<PluginInstance::Kernel>& current) override;
  std::shared_ptr<Kernel> instantiate(double rate, int maxFrames, std::string* error);
  bool applyParameter(uint64_t address, float value) override;
  std::optional<std::string> saveStateText(LilvInstance* instance);
  bool restoreStateText(LilvInstance* instance, const std::string& text);
  LilvInstance* currentInstance() const;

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
};
