#include "bridge/PageAnswers.h"

#include "platform/formats/JsonSize.h"
#include "platform/formats/PathTextJson.h"
#include "platform/queues/GlobalQueue.h"
#include "platform/queues/MainQueue.h"

namespace PageAnswers {

namespace {

void escape(std::optional<nlohmann::json>& result) {
  if (result && !PathText::allTextsUtf8(*result)) result = PathText::toJsonTexts(*result);
}

}  // namespace

void inPageForm(std::optional<nlohmann::json> result, std::function<void(std::optional<nlohmann::json>)> then) {
  if (!MainQueue::isMainThread() || !result || JsonSize::atMost(*result, smallAnswerValues)) {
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
