#include "bridge/BridgeHandlers.h"

#include "bridge/CompositionHandlers.h"
#include "bridge/ExportHandlers.h"
#include "bridge/FileActionHandlers.h"
#include "bridge/FxHandlers.h"
#include "bridge/KeyHandlers.h"
#include "bridge/LevelHandlers.h"
#include "bridge/LibraryFolderHandlers.h"
#include "bridge/LibraryQueryHandlers.h"
#include "bridge/LibraryUpkeep.h"
#include "bridge/MixClipHandlers.h"
#include "bridge/MixExportHandlers.h"
#include "bridge/MixHandlers.h"
#include "bridge/OnlineHandlers.h"
#include "bridge/PrerenderHandlers.h"
#include "bridge/PreviewHandlers.h"
#include "bridge/ProjectHandlers.h"
#include "bridge/ProjectListHandlers.h"
#include "bridge/ProjectRenameHandlers.h"
#include "bridge/SettingsHandlers.h"
#include "bridge/SoundstackHandlers.h"

namespace BridgeHandlers {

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
