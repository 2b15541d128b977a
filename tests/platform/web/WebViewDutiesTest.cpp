/*
 * Checks the decisions behind a web view as plain functions, without opening a window: whether to
 * reload after a crash, whether control is held alone, how a refused navigation is logged and how
 * broken JSON escapes are repaired. Each test runs a table of inputs and expected results. The
 * crash table alone is a sequence, because its cases share one history of crash times; the rows of
 * the others stand by themselves.
 */
#include "platform/web/WebViewDuties.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

// Three crashes in a minute each load the page again; the fourth leaves it dead; after a quiet
// minute a crash loads it again.
TEST(WebViewDuties, ACrashingPageIsReloadedThreeTimesAMinute) {
  // The history keeps crashes younger than 60 seconds, the new one included, and reloads while it
  // holds at most three. Refused crashes are remembered too: at 59.5 there are five. At 90 the
  // crash at 30 is exactly 60 seconds old and drops out, which leaves 59.5 and 90, so the page
  // loads again.
  struct Case {
    double at;
    bool reload;
    size_t remembered;
  } cases[] = {
      {0, true, 1}, {10, true, 2}, {20, true, 3}, {30, false, 4}, {59.5, false, 5}, {90, true, 2}, {200, true, 1},
  };
  // One history runs through all the cases, so their order matters and each count builds on the
  // rows before it.
  std::vector<double> recent;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    EXPECT_EQ(WebViewDuties::reloadAfterCrash(recent, c.at), c.reload);
    EXPECT_EQ(recent.size(), c.remembered);
  }
}

TEST(WebViewDuties, TheHintIsControlAlone) {
  using namespace WebViewDuties;
  // Each row gives the modifiers held, the key that changes and whether it goes down. Releasing
  // shift from control and shift brings the hint back, and caps lock does not spoil it, whether it
  // was on before control or comes after.
  struct Case {
    uint32_t before;
    uint32_t key;
    bool pressed;
    bool hint;
  } cases[] = {
      {0, control, true, true},         {control, shift, true, false}, {control | shift, shift, false, true},
      {control, control, false, false}, {shift, control, true, false}, {capsLock, control, true, false},
      {control, capsLock, true, true},  {alt, control, true, false},   {other, control, true, false},
      {super, control, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.before << " " << c.key << " " << c.pressed);
    EXPECT_EQ(commandAlone(modifiersAfter(c.before, c.key, c.pressed)), c.hint);
  }
}

TEST(WebViewDuties, ARefusedNavigationIsLoggedWithItsSchemeAndLastPathComponent) {
  // Query and fragment are left out, percent escapes stay as they are, and a trailing slash is
  // skipped to reach the last component. Schemes without a path hierarchy, such as data, log
  // nothing of their content. A newline becomes a question mark, so one address cannot spread over
  // two log lines.
  struct Case {
    std::optional<std::string> url;
    std::string line;
  } cases[] = {
      {"https://example.invalid/a/b.html?x=1#top", "TAMBRELIX: blocked navigation (https:b.html)"},
      {"https://example.invalid/a/dir/", "TAMBRELIX: blocked navigation (https:dir)"},
      {"https://example.invalid/", "TAMBRELIX: blocked navigation (https:/)"},
      {"https://example.invalid", "TAMBRELIX: blocked navigation (https:)"},
      {"file:///home/x/Music/drop%20it.wav", "TAMBRELIX: blocked navigation (file:drop%20it.wav)"},
      {"javascript:alert(1)", "TAMBRELIX: blocked navigation (javascript:)"},
      {"data:text/html,<b>hi</b>", "TAMBRELIX: blocked navigation (data:)"},
      {"page.html", "TAMBRELIX: blocked navigation (no scheme:page.html)"},
      {"https://x.invalid/a\nTAMBRELIX: forged", "TAMBRELIX: blocked navigation (https:a?TAMBRELIX: forged)"},
      {std::nullopt, "TAMBRELIX: blocked navigation (no scheme:)"},
  };
  for (const auto& c : cases) EXPECT_EQ(WebViewDuties::blockedNavigationLine(c.url), c.line) << c.url.value_or("-");
}

// Only escapes of lone surrogates inside strings change; pairs, escaped backslashes and text
// outside strings stay, and the result always parses.
TEST(WebViewDuties, LoneSurrogateEscapesBecomeReplacementCharacters) {
  // In the row with three escapes the first high surrogate is followed by another high one and is
  // replaced, while the second pairs with the low one and stays. Three backslashes are an escaped
  // backslash followed by a real escape, so there the surrogate does change.
  struct Case {
    const char* json;
    const char* expected;
  } cases[] = {
      {R"(["\ud800"])", R"(["\ufffd"])"},
      {R"({"search":"a\udbffb","limit":3})", R"({"search":"a\ufffdb","limit":3})"},
      {R"(["\udc00x"])", R"(["\ufffdx"])"},
      {R"(["\ud800\ud800\udc00"])", R"(["\ufffd\ud800\udc00"])"},
      {R"(["\uD83D\uDE00", "\uDE00\uD83D"])", R"(["\uD83D\uDE00", "\ufffd\ufffd"])"},
      {R"(["\ud800\n"])", R"(["\ufffd\n"])"},
      {R"(["\\ud800", "\\\ud800"])", R"(["\\ud800", "\\\ufffd"])"},
      {R"({"\ud800":1})", R"({"\ufffd":1})"},
      {R"(["\u00e9\u0000"])", R"(["\u00e9\u0000"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const std::string repaired = WebViewDuties::withLoneSurrogatesReplaced(c.json);
    EXPECT_EQ(repaired, c.expected);
    // With exceptions turned off the parser returns a discarded value for bad JSON, so a failed
    // repair shows up as an ordinary failed check.
    EXPECT_FALSE(nlohmann::json::parse(repaired, nullptr, false).is_discarded());
  }
}
