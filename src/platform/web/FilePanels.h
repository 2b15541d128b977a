#pragma once
// The save panel the page's messages open, a GTK file chooser over the page's window (the open
// panels are platform/desktop/FileChooser's). Main thread, toolkit initialised.
#include "platform/web/WebViewHost.h"

#include <optional>
#include <string>

namespace FilePanels {

// A modal save panel with a title, proposing name, showing files of the content type (a MIME
// type); asks before replacing a file. The chosen path, or none when cancelled.
std::optional<std::string> chooseSaveFile(WebViewHost* parent, const std::string& title, const std::string& name,
                                          const std::string& type);

}  // namespace FilePanels
