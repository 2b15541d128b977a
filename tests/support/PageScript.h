#pragma once
// A script's value from a real web view, waited for with the main loop turning. A value that
// comes after the wait ended goes nowhere: the test's frame may be gone by then.
#include "platform/queues/MainQueue.h"
#include "platform/web/WebViewHost.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

namespace PageScript {

// A busy machine may take long to hand a big value over; a quick one costs no more for the bound.
inline std::optional<nlohmann::json> value(WebViewHost& view, const std::string& script, double seconds = 60) {
  struct Outcome {
    bool done = false;
    std::optional<nlohmann::json> value;
  };
  auto outcome = std::make_shared<Outcome>();
  view.evaluate(script, [outcome](std::optional<nlohmann::json> value) {
    outcome->value = std::move(value);
    outcome->done = true;
  });
  MainQueue::runUntil([&] { return outcome->done; }, seconds);
  return outcome->done ? std::move(outcome->value) : std::nullopt;
}

}  // namespace PageScript
