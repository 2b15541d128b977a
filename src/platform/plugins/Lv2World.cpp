#include "platform/plugins/Lv2World.h"

#include "platform/plugins/Lv2Plugin.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/port-props/port-props.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>

Lv2World::Lv2World() : impl_(std::make_unique<Impl>()) {}

Lv2World& Lv2World::shared() {
  static Lv2World* world = new Lv2World();  // lives to the end of the process
  return *world;
}

std::vector<PluginComponent> Lv2World::components() {
  std::lock_guard lock(impl_->mutex);
  impl_->load();
  std::vector<PluginComponent> list;
  for (const auto& e : impl_->entries) list.push_back(e.component);
  return list;
}

std::unique_ptr<PluginInstance> Lv2World::create(const ComponentCode& code, std::string* error) {
  const LilvPlugin* plugin = nullptr;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->load();
    for (const auto& e : impl_->entries)
      if (e.component.code == code) plugin = e.plugin;
  }
  if (!plugin) return nullptr;
  auto unit = std::make_unique<Lv2Plugin>(*impl_, plugin, code);
  if (!unit->load(error)) return nullptr;
  return unit;
}
