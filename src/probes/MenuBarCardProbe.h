#pragma once
// "--card-test": the menu-bar card's busy texts, faces, grouped bars, ready tick and drawn pixels
// (offscreen, at 4x), and the settings that show it; status 0 or 1. "--card-snapshot <folder>":
// a contact sheet of every card state on a dark and a light bar plus 8x single pictures, as PNG;
// status 0, 1 when the sheet could not be written, 2 for a refused path or folder.
#include "menubar/MenuBarCard.h"
#include "platform/draw/Canvas.h"

#include <memory>
#include <optional>
#include <string>

namespace MenuBarCardProbe {

int test();
int snapshot(const std::string& folder);

// The state drawn at scale on a picture of trunc(34 x scale) x trunc(22 x scale) pixels, over the
// background when one is given.
std::unique_ptr<Canvas> bitmap(const MenuBarCard::State& state, bool lightBar, double scale,
                               const std::optional<Canvas::Color>& background);

}  // namespace MenuBarCardProbe
