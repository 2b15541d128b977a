#pragma once
// The application's icon, by its name in the desktop's icon theme (hicolor, installed with the
// application under <prefix>/share/icons). Main thread.
#include <string>

namespace ApplicationIcon {

inline constexpr const char* name = "tambrelix";

// Lets the toolkit's icon theme look in iconsFolder (a share/icons folder, for a program run
// from the build tree or a prefix the desktop does not search) and makes the icon every window's.
void use(const std::string& iconsFolder);

}  // namespace ApplicationIcon
