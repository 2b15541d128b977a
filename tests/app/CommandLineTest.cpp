/*
 * Checks how a command line is matched to a row of an option table. CommandLine::select takes the
 * table and the full argument list, program name included, and returns the index of the chosen row
 * with the arguments cut out for it, or nothing when no row matches. The first test uses a small
 * table of its own to pin the matching rules; the others use the real optionTable to pin element
 * counts and the order of rows. The handlers stored in the rows are not run here.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

using CommandLine::Match;

namespace {

// The order of these six rows is part of the test, since the cases name rows by index: 0 is
// --fx-verify-one, 4 is --bext-probe and 5 is --features. A new row belongs at the end, or the
// indices below must change with it. The number in a row is the count of arguments for
// firstIndexCount; the other kinds carry 0.
std::vector<CommandLine::Option> table() {
  auto none = [](const CommandLine::Arguments&, const CommandLine::Arguments&) { return 0; };
  return {
      {"--fx-verify-one", Match::firstIndexOptional, 0, none}, {"--pingpong-probe", Match::firstIndexCount, 3, none},
      {"--export-probe", Match::firstIndexCount, 3, none},     {"--project-probe", Match::firstIndexRest, 0, none},
      {"--bext-probe", Match::firstIndexCount, 1, none},       {"--features", Match::contains, 0, none},
  };
}

// argv holds the whole command with the program name as element 0, while arguments holds only what
// the row should receive, without the option itself.
struct CommandCase {
  const char* name;
  std::vector<std::string> argv;
  int row;  // -1: the application starts
  std::vector<std::string> arguments;
};

}  // namespace

TEST(CommandLine, FirstMatchingRowWinsWithItsArguments) {
  // In the third case --pingpong-probe needs three arguments but only two follow, so row 1 does
  // not match and the search goes on to --features in row 5. In the fourth, --export-probe has its
  // three, so row 2 wins although --features stands first in the command.
  const CommandCase cases[] = {
      {"nothing", {"tambrelix"}, -1, {}},
      {"option as last element passes over", {"tambrelix", "--bext-probe"}, -1, {}},
      {"too few arguments falls through to a later row",
       {"tambrelix", "--features", "--pingpong-probe", "a.wav", "1"},
       5,
       {}},
      {"earlier row wins whatever the order",
       {"tambrelix", "--features", "--export-probe", "a.wav", "0", "1"},
       2,
       {"a.wav", "0", "1"}},
      {"count arguments stop at N", {"tambrelix", "--bext-probe", "x.wav", "extra"}, 4, {"x.wav"}},
      {"rest takes everything after", {"tambrelix", "--project-probe", "a", "b"}, 3, {"a", "b"}},
      {"rest may be empty", {"tambrelix", "--project-probe"}, 3, {}},
      {"optional without argument", {"tambrelix", "--fx-verify-one"}, 0, {}},
      {"optional with argument", {"tambrelix", "--fx-verify-one", "x"}, 0, {"x"}},
      {"matching is exact", {"tambrelix", "--features=1", "--FEATURES"}, -1, {}},
      {"element 0 never matches", {"--features"}, -1, {}},
  };
  for (const auto& c : cases) {
    auto selection = CommandLine::select(table(), c.argv);
    // This must come before the cast below, where −1 would turn into a huge index.
    if (c.row < 0) {
      EXPECT_FALSE(selection) << c.name;
      continue;
    }
    // ASSERT stops the test here, because the next lines read through the selection.
    ASSERT_TRUE(selection) << c.name;
    EXPECT_EQ(selection->row, size_t(c.row)) << c.name;
    EXPECT_EQ(selection->arguments, c.arguments) << c.name;
  }
}

namespace {

// The export and lead-in probes take exactly their three elements, the composition probe one;
// with too few the row does not match.
TEST(CommandLine, ProbeRowsTakeTheirElementCounts) {
  const auto& table = CommandLine::optionTable();
  struct Row {
    const char* name;
    CommandLine::Arguments all;
    // No value means that no row may match the command.
    std::optional<std::string> option;
    CommandLine::Arguments arguments;
  };
  // Elements after the count are left out: the export case has five elements behind its option and
  // passes on the first three. One element too few means no match at all, not a shorter list.
  const Row cases[] = {
      {"export", {"t", "--export-probe", "a.wav", "0", "1", "2", "--eq"}, "--export-probe", {"a.wav", "0", "1"}},
      {"export short", {"t", "--export-probe", "a.wav", "0"}, std::nullopt, {}},
      {"leadin", {"t", "--leadin-probe", "a.wav", "1", "2", "x"}, "--leadin-probe", {"a.wav", "1", "2"}},
      {"leadin short", {"t", "--leadin-probe", "a.wav", "1"}, std::nullopt, {}},
      {"composition", {"t", "--composition-probe", "a.wav", "--slice"}, "--composition-probe", {"a.wav"}},
      {"composition alone", {"t", "--composition-probe"}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto selection = CommandLine::select(table, c.all);
    if (!c.option) {
      EXPECT_FALSE(selection.has_value());
      continue;
    }
    ASSERT_TRUE(selection.has_value());
    // The row is compared by name, so rows may be added to the real table without breaking this
    // test.
    EXPECT_EQ(table[selection->row].name, *c.option);
    EXPECT_EQ(selection->arguments, c.arguments);
  }
}

// Two options in one command: the row earlier in the table runs, whichever stands first.
TEST(CommandLine, EarlierRowOfTheRealTableWins) {
  const auto& table = CommandLine::optionTable();
  // The cases pin relative order only, and some link up: --autosave-probe comes before
  // --instance-guard-probe, which comes before --state-hardening-probe, and
  // --incremental-index-probe comes before --midi-parse-probe. Moving one of these rows past
  // another changes which probe a combined command runs.
  const struct {
    CommandLine::Arguments all;
    const char* runs;
  } cases[] = {
      {{"t", "--composition-store-probe", "--project-probe"}, "--project-probe"},
      {{"t", "--composition-store-probe", "--project-rename-probe"}, "--project-rename-probe"},
      {{"t", "--card-test", "--instance-guard-probe"}, "--instance-guard-probe"},
      {{"t", "--card-test", "--state-hardening-probe"}, "--state-hardening-probe"},
      {{"t", "--instance-guard-probe", "--state-hardening-probe"}, "--instance-guard-probe"},
      {{"t", "--autosave-probe", "--instance-guard-probe"}, "--autosave-probe"},
      {{"t", "--project-copy-probe", "a.wav", "--fx-export-probe", "a", "0", "1", "0", "0", "0"}, "--fx-export-probe"},
      {{"t", "--project-copy-probe", "a.wav", "--copy-async-probe"}, "--project-copy-probe"},
      {{"t", "--features", "--midi-parse-probe"}, "--midi-parse-probe"},
      {{"t", "--midi-parse-probe", "--library-db-test"}, "--midi-parse-probe"},
      {{"t", "--incremental-index-probe", "--midi-parse-probe"}, "--incremental-index-probe"},
  };
  for (const auto& c : cases) {
    auto selection = CommandLine::select(table, c.all);
    // The expected option serves as the message, since these cases have no names of their own.
    ASSERT_TRUE(selection.has_value()) << c.runs;
    EXPECT_EQ(table[selection->row].name, c.runs);
  }
}

}  // namespace
