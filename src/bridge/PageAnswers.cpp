#include "bridge/PageAnswers.h"

#include "platform/formats/PathTextJson.h"
#include "platform/queues/GlobalQueue.h"
#include "platform/queues/MainQueue.h"

namespace PageAnswers {

namespace {

// Counts values down from budget; stops as soon as it is spent.
void count(const nlohmann::json& value, size_t& budget) {
  if (budget == 0) return;
  --budget;
  if (value.is_structured())
    for (const auto& element : value) {
      count(element, budget);
      if (budget == 0) return;
    }
}

void escape(std::optional<nlohmann::json>& result) {
  if (result && !PathText::allTextsUtf8(*result)) result = PathText::toJsonTexts(*result);
}

}  // namespace

bool isSmall(const nlohmann::json& value) {
  size_t budget = smallAnswerValues + 1;
  count(value, budget);
  return budget > 0;
}

void inPageForm(std::optional<nlohmann::json> result, std::function<void(std::optional<nlohmann::json>)> then) {
  if (!MainQueue::isMainThread() || !result || isSmall(*result)) {
    escape(result);
    return then(std::move(result));
  }
  GlobalQueue::async(
      GlobalQueue::Priority::userInitiated, [result = std::move(result), then = std::move(then)]() mutable {
        escape(result);
        MainQueue::async([result = std::move(result), then = std::move(then)]() mutable { then(std::move(result)); });
      });
}

}  // namespace PageAnswers
