/*
 * Decides how a finished export leaves the application and carries that out through the bridge's
 * desktop services. The decision functions are pure and take the button, the clock and the web
 * view as plain values; handOver and handOverAfterRender gather those values and pass the chosen
 * action on to be carried out.
 */
#include "bridge/export/ExportHandOver.h"

#include "bridge/NativeBridge.h"
#include "export/ExportRenderCache.h"
#include "render/ExportVerifier.h"

namespace ExportHandOver {

Action decide(bool toClipboard, bool primaryButtonHeld, bool hasWebView) {
  if (toClipboard) return Action::clipboard;
  return primaryButtonHeld && hasWebView ? Action::drag : Action::none;
}

Action afterRender(bool toClipboard, double startedAt, double now, bool primaryButtonHeld, bool hasWebView) {
  if (toClipboard) return Action::clipboard;
  // Strictly less than the window: a render from 10.0 to 10.5 may still be dragged, one from 10.0
  // to 10.7 may not.
  if (!(now - startedAt < dragWindowSeconds)) return Action::none;
  return decide(false, primaryButtonHeld, hasWebView);
}

std::string exportFailureText(std::exception_ptr error) {
  try {
    // Rethrowing is how the stored error's type is found. A null pointer, or a thrown value that
    // is no std::exception, reaches the last return.
    if (error) std::rethrow_exception(error);
  } catch (const ExportVerifier::Failure& failure) {
    return "Export stopped — " + failure.message();
  } catch (const std::exception& failure) {
    return std::string("Export failed: ") + failure.what();
  } catch (...) {
  }
  return "Export failed: unknown error";
}

void markHandedOut(NativeBridge& bridge, const std::string& file) { bridge.exportRenderCache().markHandedOut(file); }

namespace {

bool buttonHeld(NativeBridge& bridge) {
  auto& held = bridge.services().primaryButtonHeld;
  return held && held();
}

Action carryOut(NativeBridge& bridge, const std::string& file, Action action) {
  auto& services = bridge.services();
  switch (action) {
    case Action::clipboard:
      // The file is marked before the desktop is asked, so the mark stands even when the service
      // is missing or refuses.
      markHandedOut(bridge, file);
      return services.copyFilesToClipboard && services.copyFilesToClipboard({file}) ? Action::clipboard : Action::none;
    case Action::drag:
      markHandedOut(bridge, file);
      return services.beginFileDrag && services.beginFileDrag({file}, BridgeServices::DragKind::exportCard)
                 ? Action::drag
                 : Action::none;
    case Action::none:
      break;
  }
  return Action::none;
}

}  // namespace

Action handOver(NativeBridge& bridge, const std::string& file, bool toClipboard) {
  return carryOut(bridge, file, decide(toClipboard, buttonHeld(bridge), bridge.webView() != nullptr));
}

Action handOverAfterRender(NativeBridge& bridge, const std::string& file, bool toClipboard, double startedAt) {
  auto& clock = bridge.calls().monotonicSeconds;
  // With no clock the render counts as having taken the whole window. For a start of 0 the test
  // becomes 0.6 < 0.6, which is false, so no drag starts.
  double now = clock ? clock() : startedAt + dragWindowSeconds;
  return carryOut(bridge, file,
                  afterRender(toClipboard, startedAt, now, buttonHeld(bridge), bridge.webView() != nullptr));
}

}  // namespace ExportHandOver
