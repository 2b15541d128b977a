#pragma once
// The one native-to-page event channel: wraps a name and a JSON payload in an envelope and hands it
// to the page's hook window.__tambrelixEvent. Callable from any thread; delivery always happens
// later on the main queue, first in, first out.
#include "platform/desktop/WebView.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace BridgeEvents {

// Without a web view nothing is sent. Texts that are not UTF-8 go in the escape form of paths. A
// payload JSON cannot carry (a non-finite number) drops the event with the log line
// "TAMBRELIX: BridgeEvents.emit - failed to encode event '<name>'". The script of a big payload
// sent from the main thread is made off it (hand such a payload over, not a copy).
void emit(std::shared_ptr<WebView> webView, const std::string& name, nlohmann::json payload);

// The script that delivers one event, or none when the envelope cannot be encoded.
std::optional<std::string> script(const std::string& name, const nlohmann::json& payload);

}  // namespace BridgeEvents
