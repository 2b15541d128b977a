#pragma once
// The process entry: tests the arguments against the ordered option table (first match wins)
// and runs that probe, or starts the application when nothing matches. Main thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace CommandLine {

using Arguments = std::vector<std::string>;

enum class Match {
  contains,            // any element equals the option
  firstIndexCount,     // the first element equal to it, followed by `count` further elements
  firstIndexRest,      // present; the runner gets every element after it
  firstIndexOptional,  // present; element i+1 is passed when it exists
};

struct Option {
  std::string name;
  Match match = Match::contains;
  int count = 0;  // for firstIndexCount
  // Receives the row's arguments and the whole argument list; returns the exit status.
  std::function<int(const Arguments& arguments, const Arguments& all)> run;
};

struct Selection {
  size_t row = 0;
  Arguments arguments;
};

// The first row that matches, with its arguments; none when no row matches. Element 0 of
// `all` is the executable path and never matches.
std::optional<Selection> select(const std::vector<Option>& table, const Arguments& all);

// The application's option table, in the order tested.
const std::vector<Option>& optionTable();

// Runs the matching probe and returns its status, or starts the application.
int main(int argc, char** argv);

}  // namespace CommandLine
