#pragma once
// The main window's frame kept in the user-defaults file under "TAMBRELIXMainWindow", so that the
// next launch opens the window where and as large as the user left it.
#include "platform/files/Failure.h"
#include "platform/web/WebViewHost.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

namespace MainWindowFrame {

using Rect = WebViewHost::Rect;

inline constexpr const char* defaultsKey = "TAMBRELIXMainWindow";

// The frame stored in the defaults object: [x, y, width, height] with a positive size; none for
// anything else.
std::optional<Rect> saved(const nlohmann::json& defaults);
// A saved frame made to fit: at least the minimum size, at most the visible screen, and moved
// back onto the screen where it lies beyond it (a screen since unplugged, say).
Rect fitted(const Rect& frame, const std::optional<Rect>& screen, double minimumWidth, double minimumHeight);

// The frame in the defaults file; a missing or unreadable file reads as none.
std::optional<Rect> load(const std::string& defaultsFile);
// Writes the frame off the main thread, keeping the file's other keys; done hears the outcome.
void store(const std::string& defaultsFile, const Rect& frame, std::function<void(const Failure&)> done = {});

}  // namespace MainWindowFrame
