#pragma once
// Answers on their way to the page: texts that are not UTF-8 go in the escape form the page hands
// back. Checking every text of a big answer (a project's scan, 15 MB) would hold the main thread,
// so this is the answers' preparation, which the web view's delivery runs off it in answer order.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>

namespace PageAnswers {

// Answers of more values than this (texts, numbers, lists and objects alike) count as big.
inline constexpr size_t smallAnswerValues = 4096;

// Puts the answer in page form.
void inPageForm(std::optional<nlohmann::json>& result);

}  // namespace PageAnswers
