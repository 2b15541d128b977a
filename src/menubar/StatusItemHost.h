#pragma once
// What the status item controller asks of the desktop: the item that shows the card (a status
// notifier icon and the card window, or a test fake), its tooltip and opacity, the file drag
// out of it and the card panel.
#include "menubar/MenuBarCard.h"

#include <optional>
#include <string>
#include <vector>

class StatusItemHost {
 public:
  struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
  };

  virtual ~StatusItemHost() = default;

  // Shows the item (idempotent) or removes it.
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void setImage(const MenuBarCard::State& state) = 0;
  virtual void setToolTip(const std::string& text) = 0;
  virtual void setAlpha(double alpha) = 0;
  // Whether the pointer's first button is held now.
  virtual bool primaryButtonHeld() = 0;
  // A copy-only drag of the files (the lead-in first) from the card with the card's chip
  // image; false when none started.
  virtual bool beginDrag(const std::vector<std::string>& files, const MenuBarCard::State& chip) = 0;
  // The card panel, at the page's export chip (view coordinates) or at the pointer; whether it shows.
  virtual void openPanel(const std::optional<Rect>& chipRect) = 0;
  virtual void closePanel() = 0;
  virtual bool panelOpen() const = 0;
  virtual void redrawPanel() = 0;
};
