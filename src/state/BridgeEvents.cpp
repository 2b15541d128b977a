#include "state/BridgeEvents.h"

#include "platform/formats/JsonDecode.h"
#include "platform/formats/JsonSize.h"
#include "platform/formats/PathTextJson.h"
#include "platform/queues/Log.h"
#include "platform/queues/MainQueue.h"
#include "platform/queues/SerialQueue.h"

#include <mutex>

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

namespace {

// Payloads of more values than this are made into their script off the main thread.
constexpr size_t smallPayloadValues = 4096;

// Events whose script is made off the main thread, and the events that came after them while they
// were, go through one queue, so the page still hears every event in the order it was sent.
struct OffMain {
  std::mutex mutex;
  size_t waiting = 0;  // events on the queue not yet handed to the main queue
  SerialQueue queue{"page events"};
};

OffMain& offMain() {
  static OffMain pipeline;
  return pipeline;
}

void deliver(std::shared_ptr<WebView> webView, std::string text) {
  MainQueue::async([webView = std::move(webView), text = std::move(text)] { webView->evaluateScript(text); });
}

std::optional<std::string> scriptOrLog(const std::string& name, const nlohmann::json& payload) {
  auto text = script(name, payload);
  if (!text) Log::write("TAMBRELIX: BridgeEvents.emit - failed to encode event '" + name + "'");
  return text;
}

}  // namespace

void emit(std::shared_ptr<WebView> webView, const std::string& name, nlohmann::json payload) {
  if (!webView) return;
  auto& pipeline = offMain();
  // A big payload held the main thread while its texts were checked and its script made.
  if (MainQueue::isMainThread() && !JsonSize::atMost(payload, smallPayloadValues)) {
    std::lock_guard lock(pipeline.mutex);
    ++pipeline.waiting;
    pipeline.queue.async([webView = std::move(webView), name, payload = std::move(payload)]() mutable {
      auto text = scriptOrLog(name, payload);
      nlohmann::json().swap(payload);  // a big payload is freed here too
      std::lock_guard handing(offMain().mutex);
      --offMain().waiting;
      if (text) return deliver(std::move(webView), std::move(*text));
      // The view is let go of on the main thread, never here.
      MainQueue::async([view = std::move(webView)]() mutable { view.reset(); });
    });
    return;
  }
  auto text = scriptOrLog(name, payload);
  if (!text) return;
  std::lock_guard lock(pipeline.mutex);
  if (pipeline.waiting == 0) return deliver(std::move(webView), std::move(*text));
  ++pipeline.waiting;
  pipeline.queue.async([webView = std::move(webView), text = std::move(*text)]() mutable {
    std::lock_guard handing(offMain().mutex);
    --offMain().waiting;
    deliver(std::move(webView), std::move(text));
  });
}

}  // namespace BridgeEvents
