#pragma once
// Opens one effect unit's editor in a window of its own, as the effect check's view step does:
// the plug-in's own editor when it has one, else the generic one. Main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>

class PluginInstance;

namespace EditorCheck {

enum class Kind { own, generic };

// Shows the editor for `showSeconds` with the main loop running, then takes it down and lets the
// loop run `settleSeconds`; `shown` is called once the window is up. None (with a reason) when no
// display can be opened.
std::optional<Kind> showAndClose(const std::shared_ptr<PluginInstance>& unit, const std::string& title,
                                 double showSeconds, double settleSeconds, std::string* error,
                                 const std::function<void()>& shown = {});

}  // namespace EditorCheck
