#include "probes/EditorRebuildProbe.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "fx/FXOfflineRenderer.h"
#include "platform/desktop/DesktopApplication.h"
#include "platform/queues/GlobalQueue.h"
#include "platform/queues/MainQueue.h"
#include "platform/ui/FXEditorWindowController.h"
#include "probes/support/ProbeSupport.h"

namespace EditorRebuildProbe {
namespace {

void sleepFor(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

std::shared_ptr<PluginInstance> make(const std::string& identifier) {
  return FXOfflineRenderer::instantiateSynchronously({identifier, std::nullopt, false, nullptr});
}

void summary(const std::string& label) {
  MainQueue::sync([label] { ProbeSupport::line(label + " " + FXEditorWindowController::shared().debugSummary()); });
}

void script() {
  const std::string distortion = "61756678.64697374.6170706c", reverb = "61756678.72766232.6170706c";
  auto& editors = FXEditorWindowController::shared();
  try {
    auto a = make(distortion);
    MainQueue::async([&editors, a] { editors.present(1000, a, "A"); });
    sleepFor(1.5);
    summary("1) A auki:");
    auto a2 = make(distortion);
    auto b = make(reverb);
    MainQueue::sync([&editors] { editors.remapForChainChange(true, {}); });
    summary("2) rebuild:");
    MainQueue::async([&editors, a2] { editors.present(1000, a2, "A2"); });
    sleepFor(2.0);
    summary("3) A2 avattu:");
    MainQueue::async([&editors, b] { editors.present(1001, b, "B"); });
    sleepFor(2.0);
    summary("4) B avattu:");
    MainQueue::sync([&editors] { editors.remapForChainChange(true, {{0, 0}, {1, 1}}); });
    summary("5) lisays, A2+B sailyy:");
    MainQueue::sync([&editors] { editors.remapForChainChange(true, {{1, 0}}); });
    summary("6) A2 poistettu, B -> 0:");
    sleepFor(0.5);
  } catch (const std::exception& error) {
    // Without all three instances there is nothing to present.
    ProbeSupport::line(std::string("efektia ei voitu luoda: ") + error.what());
    MainQueue::sync([&editors] { editors.closeAll(); });
    std::fflush(stdout);
    std::_Exit(1);
  }
  MainQueue::sync([&editors] { editors.closeAll(); });
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace

int run() {
  std::string error;
  if (!DesktopApplication::initialize(&error)) {
    ProbeSupport::line("ei naytto: " + error);
    return 1;
  }
  FXEditorWindowController::shared();
  GlobalQueue::async(GlobalQueue::Priority::userInitiated, script);
  MainQueue::runLoop();
  return 0;
}

}  // namespace EditorRebuildProbe
