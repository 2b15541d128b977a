#pragma once
// The card on a Linux desktop: a status notifier icon whose menu opens the card window, or, where
// no status area runs (a bare X server), the card window straight away where a status area would be. The card
// window takes the presses and drags of the drag source; the panel is a second such window.
// Main thread.
#include "menubar/CardPanelView.h"
#include "menubar/StatusItemHost.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

class CardWindow;
class StatusItemController;
class StatusNotifierIcon;

class DesktopStatusItem : public StatusItemHost {
 public:
  // Pixels per point of the card window.
  static constexpr double scale = 2;

  // pageOrigin: the page view's top left on the screen (pixels), for the chip panel.
  explicit DesktopStatusItem(std::function<std::optional<std::pair<int, int>>()> pageOrigin = {});
  ~DesktopStatusItem() override;

  // The controller whose drag source and panel actions the windows feed.
  void attach(std::weak_ptr<StatusItemController> controller);
  // Shows the card window: near the pointer when the status area's menu opens it, else in the
  // top right corner of the main window's monitor.
  void openCard();
  CardWindow* cardWindow() const { return card_.get(); }
  // Whether the panel holds the keyboard (its fade editor is open).
  bool hasKeyboard() const;

  void show() override;
  void hide() override;
  void setImage(const MenuBarCard::State& state) override;
  void setToolTip(const std::string& text) override;
  void setAlpha(double alpha) override;
  bool primaryButtonHeld() override;
  bool beginDrag(const std::vector<std::string>& files, const MenuBarCard::State& chip) override;
  void openPanel(const std::optional<Rect>& chipRect) override;
  void closePanel() override;
  bool panelOpen() const override;
  void redrawPanel() override;

 private:
  void makePanel();
  void showFaceOnIcon();

  std::function<std::optional<std::pair<int, int>>()> pageOrigin_;
  std::weak_ptr<StatusItemController> controller_;
  MenuBarCard::State image_;
  std::unique_ptr<CardWindow> card_;
  std::unique_ptr<StatusNotifierIcon> icon_;
  std::shared_ptr<char> hostQuestion_;  // while the bus is asked for a status area
  std::string toolTip_;
  std::optional<std::pair<MenuBarCard::Face, bool>> iconFace_;  // and whether the desktop was dark
  std::unique_ptr<CardWindow> panel_;
  std::unique_ptr<CardPanelView> panelView_;
  std::shared_ptr<void> outsidePress_;  // while the panel is open
  bool panelButtonDown_ = false;
  double panelLastY_ = 0;
};
