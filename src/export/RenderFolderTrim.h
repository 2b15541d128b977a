#pragma once
// Keeps the temporary render folders within an age and a size: their entries (render files and
// export folders) older than a day go, and while the folders together hold more than the size
// cap the oldest go first. Entries younger than an hour are never touched (renders under way
// still read them), nor anything handed to a drag or the clipboard. Any thread.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace RenderFolderTrim {

struct Entry {
  std::string path;
  double modified = 0;  // seconds since 1970, the newest inside a folder
  int64_t bytes = 0;
  bool handedOut = false;
};

struct Limits {
  double maxAgeSeconds = 24 * 3600;
  double minAgeSeconds = 3600;
  int64_t maxBytes = int64_t(4) << 30;
};

// The render folders of the temporary base (none when the base is refused); they need not exist.
std::vector<std::string> folders();

// The entries to delete, oldest first.
std::vector<std::string> plan(std::vector<Entry> entries, double now, const Limits& limits);

// Trims the render folders "TAMBRELIX-Exports", "TAMBRELIX-FXRenders", "TAMBRELIX-Normalized",
// "TAMBRELIX-Reverse", "TAMBRELIX-LoopFades" and "TAMBRELIX-FadeCurves" of the temporary base.
// `isHandedOut` tells whether a file (or any file inside a folder) went to a drag or the clipboard.
void trim(const std::function<bool(const std::string&)>& isHandedOut, const Limits& limits = {});

// At launch: the renders a killed process left half written go, then the folders are trimmed, so
// finished renders of earlier runs do not pile up between exports. Nothing is handed out yet.
void atLaunch();

}  // namespace RenderFolderTrim
