#pragma once
// The page's export and drag-out messages: exports of the selection, of a plan and of a
// composition answered from the render cache or rendered in the background and handed over;
// drags of library rows (an edited copy when the loaded sound is changed by the audition); files
// to the clipboard; the menu-bar card's export panel. Paths from the page count only when their
// real path lies under the allowed roots, and what leaves the application is that real path.
// Main thread.
#include "export/AuditionedCopy.h"

#include <functional>
#include <optional>
#include <string>

class NativeBridge;

namespace ExportHandlers {

void install(NativeBridge& bridge);

// The file to export: the loaded local sound under the allowed roots, or the fetched original of
// an online sound; none otherwise. Called on the main queue, possibly later.
void resolveExportSource(NativeBridge& bridge, std::function<void(const std::optional<std::string>&)> completion);

// The edited-copy settings of the loaded sound.
AuditionedCopy::Settings auditionedCopySettings(NativeBridge& bridge);

// Told to the user when an edited copy was ready only after the button was released.
inline constexpr const char* lateCopyNotice =
    "The edited copy took too long to prepare and was not dragged. Export the selection to drag it out.";

}  // namespace ExportHandlers
