#pragma once
// What the page and the menu-bar card learn of the online sources: download progress
// ("onlineDownload") and finished imports ("onlineImported"). Main thread.
#include <cstdint>
#include <optional>
#include <string>

class NativeBridge;

namespace OnlineEvents {

// Installs the bridge's online progress hook and its default import completion.
void install(NativeBridge& bridge);

void progress(NativeBridge& bridge, const std::string& path, const std::string& phase, double fraction, int64_t done,
              int64_t total);
void importFinished(NativeBridge& bridge, const std::string& path, const std::optional<std::string>& file,
                    const std::optional<std::string>& error);

}  // namespace OnlineEvents
