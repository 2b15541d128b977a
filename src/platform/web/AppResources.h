#pragma once
// The application's bundled resources: <prefix>/share/tambrelix/... beside the executable's
// prefix, or the source tree's share/ folder when the program runs from the build tree.
#include <optional>
#include <string>

namespace AppResources {

// The path of <subdirectory>/<name>.<extension>, or none when no such file exists.
std::optional<std::string> path(const std::string& name, const std::string& extension, const std::string& subdirectory);
// The application's page, share/tambrelix/index_inlined.html.
std::optional<std::string> pagePath();
// The share/icons folder holding the application's icon (hicolor/scalable/apps/<iconName>.svg).
std::optional<std::string> iconsFolder(const std::string& iconName);
// The folder holding the web-process extension module.
std::optional<std::string> webExtensionFolder();
// Whether the web-process extension module lies in folder.
bool holdsWebExtension(const std::string& folder);

}  // namespace AppResources
