#include "state/BridgeEvents.h"

#include "platform/formats/JsonDecode.h"
#include "platform/formats/PathTextJson.h"
#include "platform/queues/Log.h"
#include "platform/queues/MainQueue.h"

namespace BridgeEvents {

std::optional<std::string> script(const std::string& name, const nlohmann::json& payload) {
  // Paths and names that are not UTF-8 go in the escape form the page hands back.
  nlohmann::json envelope = {{"name", name},
                             {"payload", PathText::allTextsUtf8(payload) ? payload : PathText::toJsonTexts(payload)}};
  // The serialiser would quietly write a non-finite number as null; the page must not get that.
  if (!JsonDecode::allNumbersFinite(envelope)) return std::nullopt;
  std::string literal;
  try {
    // Dumping the text as a JSON string gives a quoted, escaped JavaScript string literal.
    literal = nlohmann::json(envelope.dump()).dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;  // text that is not UTF-8
  }
  return "window.__tambrelixEvent && (function(){\n  var e = JSON.parse(" + literal +
         ");\n  window.__tambrelixEvent(e.name, e.payload);\n})();";
}

void emit(std::shared_ptr<WebView> webView, const std::string& name, const nlohmann::json& payload) {
  if (!webView) return;
  auto text = script(name, payload);
  if (!text) {
    Log::write("TAMBRELIX: BridgeEvents.emit - failed to encode event '" + name + "'");
    return;
  }
  MainQueue::async([webView = std::move(webView), text = std::move(*text)] { webView->evaluateScript(text); });
}

}  // namespace BridgeEvents
