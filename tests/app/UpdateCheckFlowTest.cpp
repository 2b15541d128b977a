/*
 * Runs the update check with fake hooks and compares the questions, the progress texts and the
 * number of installs with a table. The hooks answer at once, so the path from check through ask to
 * showProgress and install ends within run().
 */
#include "app/UpdateCheckFlow.h"

#include <gtest/gtest.h>

namespace {

// The defaulted comparison covers both texts and the buttons with their order.
struct Question {
  std::string message;
  std::string informative;
  std::vector<std::string> buttons;
  bool operator==(const Question&) const = default;
};

// No offer: one alert saying so, or why the check failed. An offer: the question, and only
// "Install & Restart" opens the progress window, whose text every stage and the failure replace.
TEST(UpdateCheckFlow, TheAnswerToTheCheckDecidesWhatFollows) {
  const UpdateManager::Info offer{"20261214.2", "https://example.invalid/u.tar.zst"};
  const Question offered{
      "Update available", "TAMBRELIX downloads the update, verifies it and restarts.", {"Install & Restart", "Later"}};
  // The first two fields are what the check reports: an offer, an error, or neither when nothing
  // newer exists. Empty progress also means that no install is expected.
  struct Case {
    std::optional<UpdateManager::Info> found;
    std::optional<std::string> failure;
    int answer;
    Question asked;
    std::vector<std::string> progress;
  };
  const Case cases[] = {
      {std::nullopt,
       std::nullopt,
       0,
       {"You're up to date", "TAMBRELIX 1.4 (build 20261201.1) is the newest version.", {"OK"}},
       {}},
      {std::nullopt,
       "The update server could not be reached: Could not resolve host",
       0,
       {"Couldn't check for updates", "The update server could not be reached: Could not resolve host", {"OK"}},
       {}},
      {offer,
       std::nullopt,
       0,
       offered,
       {"Starting\u2026", "Downloading\u2026", "Verifying\u2026", "The package is not signed"}},
      {offer, std::nullopt, 1, offered, {}},
      {offer, std::nullopt, -1, offered, {}},
  };
  for (const auto& c : cases) {
    std::vector<Question> questions;
    std::vector<std::string> progress;
    int installs = 0;
    UpdateCheckFlow::Hooks hooks;
    hooks.check = [&](const UpdateCheckFlow::Hooks::Answer& completion) { completion(c.found, c.failure); };
    hooks.ask = [&](const std::string& message, const std::string& informative,
                    const std::vector<std::string>& buttons) {
      questions.push_back({message, informative, buttons});
      return c.answer;
    };
    // The first text opens the window and the returned function replaces it. Both append to one
    // list, so their order can be checked.
    hooks.showProgress = [&](const std::string& text) -> UpdateCheckFlow::Text {
      progress.push_back(text);
      return [&](const std::string& next) { progress.push_back(next); };
    };
    // Reports two stages and then a failure. The "Starting…" expected before them has to come from
    // the flow itself.
    hooks.install = [&](UpdateCheckFlow::Text stage, UpdateCheckFlow::Text failed) {
      ++installs;
      stage("Downloading\u2026");
      stage("Verifying\u2026");
      failed("The package is not signed");
    };
    hooks.marketingVersion = "1.4";
    hooks.buildStamp = "20261201.1";
    UpdateCheckFlow::run(hooks);
    // Exactly one question per run: an install that fails shows up in the progress text and raises
    // no second alert.
    EXPECT_EQ(questions, std::vector<Question>{c.asked});
    EXPECT_EQ(progress, c.progress);
    EXPECT_EQ(installs, c.progress.empty() ? 0 : 1);
  }
}

}  // namespace
