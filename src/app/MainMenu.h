#pragma once
// The main window's menus as data: titles, keys (Ctrl for the command key, Alt for option, Super
// for control) and the action each item asks for. The toolkit side builds them in MenuBar.
#include "platform/web/MenuBar.h"

#include <string>
#include <vector>

namespace MainMenu {

std::vector<MenuModel> buildMainMenu(const std::string& appName);

// The identifier of the Open Recent submenu.
inline constexpr const char* recentSessions = "recentSessions";

}  // namespace MainMenu
