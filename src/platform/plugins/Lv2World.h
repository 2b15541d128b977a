#pragma once
// The LV2 plug-ins installed on the system (lilv, honouring LV2_PATH), discovered once per
// process, and the loading of one of them as a PluginInstance. Any thread.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/plugins/PluginHost.h"

class Lv2World {
 public:
  static Lv2World& shared();

  // Effects with audio inputs and outputs, in URI order.
  std::vector<PluginComponent> components();
  std::unique_ptr<PluginInstance> create(const ComponentCode& code, std::string* error);

  struct Impl;

 private:
  Lv2World();
  std::unique_ptr<Impl> impl_;
};
