#include "bridge/BridgeServices.h"

#include "platform/desktop/Workspace.h"

BridgeServices BridgeServices::standard() {
  BridgeServices services;
  services.revealFile = Workspace::revealFile;
  services.copyText = Workspace::copyText;
  services.openURL = [](const std::string& url) { Workspace::openURL(url); };
  return services;
}
