// A page call's body as the web view takes it in: the JSON text the page sent, parsed as the view
// parses it, read through the arguments' readers, and prepared as the view prepares a whole-mix
// replacement off the main thread.
#include "bridge/BridgeHandlers.h"
#include "bridge/PageArguments.h"
#include "platform/web/WebViewDuties.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PageMessage message;
  message.name = "mixReplaceTracks";
  message.body = WebViewDuties::callBody(std::string_view(reinterpret_cast<const char*>(data), size));
  const PageArguments arguments(message.body, BridgeHandlers::prepare(message));
  for (size_t position = 0; position < 3; ++position) {
    try {
      (void)arguments.text(position);
      (void)arguments.path(position);
      (void)arguments.name(position);
      (void)arguments.number(position);
      (void)arguments.objectList(position);
      (void)arguments.texts(position);
    } catch (const PageArguments::Refused&) {
      // A refused text is an answer the page gets.
    }
  }
  return 0;
}
