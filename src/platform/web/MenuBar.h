#pragma once
// The main window's menu bar (GTK), built from plain records so the application describes its
// menus without toolkit types. Editing, minimise and close items act on the view here; every
// other item goes to the owner's callback. Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class WebViewHost;

struct MenuItemModel {
  std::string title;
  std::string accelerator;  // GTK accelerator text ("<Control><Shift>o"); empty: no key
  std::string action;       // the action's name; empty for a separator or a plain submenu
  std::string represented;  // the page's identifier for page-driven items
  std::string identifier;   // a submenu rebuilt each time it opens
  bool separator = false;
  bool enabled = true;
  bool checkable = false;  // shows a check mark asked from checkMark
  std::string toolTip;
  std::vector<MenuItemModel> submenu;
};

struct MenuModel {
  std::string title;
  std::vector<MenuItemModel> items;
};

class MenuBar {
 public:
  // The actions handled here: the view's editing commands and the window's own.
  static bool isNativeAction(const std::string& action);

  // Puts the bar above the view in its window.
  MenuBar(WebViewHost& host, const std::vector<MenuModel>& menus, std::function<void(const MenuItemModel&)> onAction);
  ~MenuBar();
  MenuBar(const MenuBar&) = delete;
  MenuBar& operator=(const MenuBar&) = delete;

  // Asked for each item as its menu opens: whether it can be chosen now, and its check mark.
  std::function<bool(const MenuItemModel&)> isEnabled;
  std::function<std::optional<bool>(const MenuItemModel&)> checkMark;
  // The items of a submenu with an identifier, asked each time it opens.
  std::function<std::vector<MenuItemModel>(const std::string& identifier)> rebuild;

  // The accelerator the real menu item carries (none when there is no such item or no key).
  std::optional<std::string> acceleratorOf(const std::string& menu, const std::string& title) const;
  // Presses an accelerator on the window, as the keyboard would; true when an item took it.
  bool pressAccelerator(const std::string& accelerator);
  // The toolkit's own spelling of an accelerator text, for comparing two of them.
  static std::string canonical(const std::string& accelerator);
  // Chooses an item as a click would; false when there is no such item.
  bool choose(const std::string& menu, const std::string& title);
  // The real item's state as last refreshed: whether it can be chosen and its check mark.
  struct ItemState {
    bool enabled = false;
    bool checked = false;
  };
  std::optional<ItemState> stateOf(const std::string& menu, const std::string& title) const;
  // Opens every menu once (refreshing enabled states and rebuilt submenus) and closes it again.
  void refresh();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
