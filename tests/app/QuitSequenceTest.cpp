/*
 * Drives QuitSequence::run() with fake hooks and checks whether it decides to quit, what it asks
 * and what it writes or shows on the way. A test sets facts, session hooks and an answer on a
 * Quit, calls run() and reads the recorded fields. Session writes are kept as callbacks until
 * endWrites(), so a decision that waits for a write can be seen still pending.
 */
#include "app/QuitSequence.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// One quit with a fake question whose answer the case sets.
struct Quit {
  QuitSequence::Facts facts;
  SessionHooks session;
  // Index of the chosen button in the order offered; -1 is a question closed without a choice.
  int answer = -1;
  std::vector<std::string> asked;  // message, then buttons
  std::vector<std::string> written;
  // Handed to each write as it ends; empty means that the write succeeded.
  std::optional<std::string> writeError;
  std::optional<bool> saveAsResult;  // none: no save panel offered
  bool savePanelShown = false;
  bool stored = false;
  bool revealed = false;
  std::optional<bool> result;
  // Writes end when the test says so; run() ends them unless held.
  bool holdWrites = false;
  std::vector<SessionHooks::Written> writing;

  // The hooks capture this, so a Quit must stay where it was built: the hooks of a copy would
  // still record into the first object.
  Quit() {
    session.writeSession = [this](const std::string& path, SessionHooks::Written done) {
      written.push_back(path);
      writing.push_back(std::move(done));
    };
  }
  void endWrites() {
    // Moved out before the loop because a completion may start another write, which would
    // otherwise grow the list while it is being walked.
    auto ending = std::move(writing);
    writing.clear();
    for (auto& done : ending) done(writeError);
  }
  // Until this is called saveSessionAs stays unset. The fake panel answers at once, with whether a
  // file was written.
  void withSaveAs(bool panelWrites) {
    saveAsResult = panelWrites;
    session.saveSessionAs = [this](std::function<void(bool)> done) {
      savePanelShown = true;
      done(*saveAsResult);
    };
  }
  void dirty(bool value) {
    session.isDirty = [value] { return value; };
  }
  void defaultMode(std::optional<std::string> path) {
    session.isDefaultSessionMode = [] { return true; };
    session.defaultSessionPath = [path] { return path; };
  }
  void run() {
    QuitSequence::Hooks hooks;
    hooks.ask = [this](const std::string& message, const std::string& informative,
                       const std::vector<std::string>& buttons) {
      // The message and the informative text take the first two places, so buttons start at index
      // 2 and a question with three buttons leaves five entries.
      asked = {message, informative};
      asked.insert(asked.end(), buttons.begin(), buttons.end());
      return answer;
    };
    hooks.storeEffects = [this] { stored = true; };
    hooks.revealWindow = [this] { revealed = true; };
    QuitSequence::run(facts, session, hooks, [this](bool quit) { result = quit; });
    // Even when not held, writes end only after QuitSequence::run() has returned, so the decision
    // must come from the completion.
    if (!holdWrites) endWrites();
  }
};

TEST(QuitSequence, CleanLivePageAndUpdateInstallQuitWithoutAsking) {
  // Only writeSession is set here, so the sequence has to cope with the other session hooks being
  // unset and treat the session as clean.
  Quit clean;
  clean.run();
  EXPECT_EQ(clean.result, true);
  EXPECT_TRUE(clean.asked.empty());
  EXPECT_TRUE(clean.stored);

  Quit installing;
  installing.facts.installingUpdate = true;
  // Unsaved work with the answer left at -1 would keep the application open, so quitting shows
  // that an update install skips the question.
  installing.dirty(true);
  installing.run();
  EXPECT_EQ(installing.result, true);
  EXPECT_TRUE(installing.asked.empty());
  EXPECT_TRUE(installing.stored);  // the effect chain is kept on every quit
}

TEST(QuitSequence, UnsavedWorkIsAskedAboutAndEachAnswerActs) {
  struct Case {
    const char* name;
    int answer;
    std::optional<std::string> sessionPath;
    std::optional<std::string> writeError;
    std::optional<bool> saveAs;
    bool quits;
    bool revealed;
  };
  // Save quits only if the write or the save panel succeeds, and a session without a path goes to
  // the panel. In each row that does not quit, the window is brought back.
  const Case cases[] = {
      {"don't save", 1, "/s/a.tambrelix", std::nullopt, std::nullopt, true, false},
      {"cancel", 2, "/s/a.tambrelix", std::nullopt, std::nullopt, false, true},
      {"closed", -1, "/s/a.tambrelix", std::nullopt, std::nullopt, false, true},
      {"save to its file", 0, "/s/a.tambrelix", std::nullopt, std::nullopt, true, false},
      {"save fails", 0, "/s/a.tambrelix", "disk full", std::nullopt, false, true},
      {"save as written", 0, std::nullopt, std::nullopt, true, true, false},
      {"save as cancelled", 0, std::nullopt, std::nullopt, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Quit quit;
    quit.dirty(true);
    quit.answer = c.answer;
    quit.session.currentSessionPath = [path = c.sessionPath] { return path; };
    quit.writeError = c.writeError;
    if (c.saveAs) quit.withSaveAs(*c.saveAs);
    std::string failure;
    quit.session.presentSaveFailure = [&failure](const std::string&, const std::string& error) { failure = error; };
    quit.run();
    // Stops the case before the fixed indexes below are read from a question that never came.
    ASSERT_GE(quit.asked.size(), 5u);
    EXPECT_EQ(quit.asked[0], QuitSequence::saveQuestion);
    EXPECT_EQ(std::vector<std::string>(quit.asked.begin() + 2, quit.asked.end()),
              (std::vector<std::string>{"Save", "Don't Save", "Cancel"}));
    EXPECT_EQ(quit.result, c.quits);
    EXPECT_EQ(quit.revealed, c.revealed);
    EXPECT_EQ(quit.savePanelShown, c.saveAs.has_value());
    if (c.answer == 0 && c.sessionPath) {
      EXPECT_EQ(quit.written, std::vector<std::string>{*c.sessionPath});
    }
    // Only the failed write reports an error; in the other rows the string must still be empty.
    EXPECT_EQ(failure, c.writeError.value_or(""));
  }
}

TEST(QuitSequence, CrashedPageAsksEvenWhenCleanWithTheExtraSentence) {
  Quit quit;
  // The session is not marked dirty, so the question can come only from the dead page.
  quit.facts.pageAlive = false;
  quit.answer = 1;
  quit.run();
  ASSERT_GE(quit.asked.size(), 2u);
  EXPECT_NE(quit.asked[1].find("The window stopped responding"), std::string::npos);
  EXPECT_EQ(quit.result, true);
}

TEST(QuitSequence, DefaultSessionIsWrittenAndAFailedWriteIsNotLostSilently) {
  Quit written;
  written.defaultMode("/s/default.tambrelix");
  written.dirty(true);
  written.holdWrites = true;
  written.run();
  EXPECT_EQ(written.written, std::vector<std::string>{"/s/default.tambrelix"});
  // Tests that the optional is empty, meaning no decision yet, and not that the decision was to
  // stay.
  EXPECT_FALSE(written.result) << "the quit waits for the write, away from the main thread";
  written.endWrites();
  EXPECT_TRUE(written.asked.empty());
  EXPECT_EQ(written.result, true);

  struct Case {
    const char* name;
    int answer;
    std::optional<bool> saveAs;
    bool quits;
  };
  const Case cases[] = {
      {"save as written", 0, true, true},
      {"save as cancelled", 0, false, false},
      {"quit anyway", 1, std::nullopt, true},
      {"cancel", 2, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Quit failed;
    failed.defaultMode("/s/default.tambrelix");
    // This session is not marked dirty, yet its write is still made and the error turns into a
    // question.
    failed.writeError = "read-only folder";
    failed.answer = c.answer;
    if (c.saveAs) failed.withSaveAs(*c.saveAs);
    failed.run();
    ASSERT_GE(failed.asked.size(), 5u);
    EXPECT_EQ(failed.asked[0], QuitSequence::defaultSessionFailure);
    EXPECT_NE(failed.asked[1].find("read-only folder"), std::string::npos);
    EXPECT_EQ(std::vector<std::string>(failed.asked.begin() + 2, failed.asked.end()),
              (std::vector<std::string>{"Save As…", "Quit Anyway", "Cancel"}));
    EXPECT_EQ(failed.result, c.quits);
    EXPECT_EQ(failed.revealed, !c.quits);
  }
}

}  // namespace
