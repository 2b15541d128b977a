#pragma once
// The folder and save panels the page's messages open, as GTK file choosers over the page's
// window. Main thread, toolkit initialised.
#include "platform/web/WebViewHost.h"

#include <functional>
#include <optional>
#include <string>

namespace FilePanels {

// A panel that chooses one folder (new folders may be made in it) with the button "Choose" and
// the message as its title. It does not block: done gets the folder, or none when cancelled,
// once the panel closes.
void chooseFolder(WebViewHost* parent, const std::string& message,
                  std::function<void(const std::optional<std::string>&)> done);

// A modal save panel proposing name, showing files of the content type (a MIME type); asks
// before replacing a file. The chosen path, or none when cancelled.
std::optional<std::string> chooseSaveFile(WebViewHost* parent, const std::string& name, const std::string& type);

}  // namespace FilePanels
