#include "bridge/BridgeHandlers.h"

#include "bridge/audition/KeyHandlers.h"
#include "bridge/audition/LevelHandlers.h"
#include "bridge/audition/PreviewHandlers.h"
#include "bridge/effects/CompositionHandlers.h"
#include "bridge/effects/FxHandlers.h"
#include "bridge/export/ExportHandlers.h"
#include "bridge/export/PrerenderHandlers.h"
#include "bridge/files/FileActionHandlers.h"
#include "bridge/library/LibraryFolderHandlers.h"
#include "bridge/library/LibraryQueryHandlers.h"
#include "bridge/library/LibraryUpkeep.h"
#include "bridge/mix/MixClipHandlers.h"
#include "bridge/mix/MixExportHandlers.h"
#include "bridge/mix/MixHandlers.h"
#include "bridge/mix/SoundstackHandlers.h"
#include "bridge/online/OnlineHandlers.h"
#include "bridge/projects/ProjectHandlers.h"
#include "bridge/projects/ProjectListHandlers.h"
#include "bridge/projects/ProjectRenameHandlers.h"
#include "bridge/settings/SettingsHandlers.h"

namespace BridgeHandlers {

std::vector<std::string> preparedNames() { return {"mixReplaceTracks"}; }

std::shared_ptr<const PreparedCall> prepare(const PageMessage& message) {
  if (message.name == "mixReplaceTracks") return MixHandlers::prepareReplacement(message.body);
  return nullptr;
}

void installAll(NativeBridge& bridge) {
  SettingsHandlers::install(bridge);
  LibraryQueryHandlers::install(bridge);
  LibraryFolderHandlers::install(bridge);
  FileActionHandlers::install(bridge);
  LevelHandlers::install(bridge);
  KeyHandlers::install(bridge);
  FxHandlers::install(bridge);
  PreviewHandlers::install(bridge);
  MixHandlers::install(bridge);
  MixExportHandlers::install(bridge);
  MixClipHandlers::install(bridge);
  SoundstackHandlers::install(bridge);
  OnlineHandlers::install(bridge);
  ProjectHandlers::install(bridge);
  ProjectListHandlers::install(bridge);
  ProjectRenameHandlers::install(bridge);
  ExportHandlers::install(bridge);
  PrerenderHandlers::install(bridge);
  CompositionHandlers::install(bridge);
  LibraryUpkeep::installHooks(bridge);
}

}  // namespace BridgeHandlers
