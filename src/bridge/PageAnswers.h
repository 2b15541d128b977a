#pragma once
// Answers on their way to the page: texts that are not UTF-8 go in the escape form the page hands
// back. Checking every text of a big answer (a project's scan, 15 MB) held the main thread, so a
// big answer given on the main thread is checked on a worker and handed on from the main queue.
#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

namespace PageAnswers {

// Answers of more values than this (texts, numbers, lists and objects alike) count as big.
inline constexpr size_t smallAnswerValues = 4096;

// Hands the answer in page form to then: at once when it is small or the caller is not the main
// thread, otherwise later from the main queue.
void inPageForm(std::optional<nlohmann::json> result, std::function<void(std::optional<nlohmann::json>)> then);

}  // namespace PageAnswers
