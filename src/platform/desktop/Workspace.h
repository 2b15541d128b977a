#pragma once
// The desktop's workspace through GIO: open an address in the default application, show a file
// in the file manager, put text on the clipboard. Main thread.
#include <string>

namespace Workspace {

// False when no application takes the address.
bool openURL(const std::string& url);
// The file manager shows the file selected (FileManager1 over D-Bus), or at least its folder;
// the bus is asked without waiting for it.
void revealFile(const std::string& path);
// Needs the toolkit initialised; does nothing otherwise.
void copyText(const std::string& text);

}  // namespace Workspace
