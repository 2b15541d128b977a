#include "bridge/PageAnswers.h"

#include "platform/formats/JsonSize.h"
#include "platform/formats/PathTextJson.h"
#include "platform/queues/MainThreadGuard.h"

namespace PageAnswers {

void inPageForm(std::optional<nlohmann::json>& result) {
  if (!result) return;
  if (!JsonSize::atMost(*result, smallAnswerValues)) MainThreadGuard::check("big answer preparation");
  if (!PathText::allTextsUtf8(*result)) result = PathText::toJsonTexts(*result);
}

}  // namespace PageAnswers
