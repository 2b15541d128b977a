#include "probes/VirtualSyncProbe.h"

#include "bridge/NativeBridge.h"
#include "compose/SoundstackLibrary.h"
#include "library/LibraryDatabase.h"
#include "probes/ProbeServiceSet.h"
#include "probes/support/ProbeSupport.h"
#include "state/AllowedRoots.h"
#include "state/SettingsStore.h"

namespace VirtualSyncProbe {

namespace {

std::string counts(LibraryDatabase& database) { return nlohmann::json(database.folderCounts()).dump(); }

}  // namespace

std::string treeLine(const nlohmann::json& tree) {
  nlohmann::json keys = nlohmann::json::array();
  for (const auto& item : tree.items()) keys.push_back(item.key());
  int64_t stacks = -1;
  if (auto it = tree.find("stacks"); it != tree.end() && it->is_array()) {
    bool dictionaries = true;
    for (const auto& stack : *it) dictionaries = dictionaries && stack.is_object();
    if (dictionaries) stacks = int64_t(it->size());
  }
  return "tree keys: " + keys.dump() + " stacks: " + std::to_string(stacks);
}

int run(BridgeServiceSet& applicationServices) {
  auto& database = applicationServices.library();
  ProbeSupport::line("ennen: " + counts(database));
  ProbeSupport::line(treeLine(SoundstackLibrary::tree()));
  {
    AllowedRoots roots;
    SettingsStore settings;
    ProbeServiceSet serviceSet(applicationServices, database);
    auto bridge = NativeBridge::create(serviceSet, roots, settings, BridgeServices::standard(), std::nullopt);
  }
  database.syncVirtualFolder("//stacks//", "", {});
  ProbeSupport::line("jalkeen: " + counts(database));
  return 0;
}

}  // namespace VirtualSyncProbe
