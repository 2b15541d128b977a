/*
 * Turns the process arguments into one action. After the main thread is registered with its queue
 * and the guard is installed, select walks the option table in order, and matchRow decides each
 * row and cuts out its arguments. The chosen row's run supplies the exit status; with no match the
 * application starts with the full list.
 */
#include "app/CommandLine.h"
#include "platform/queues/MainThreadGuard.h"

#include "app/ApplicationStart.h"
#include "platform/queues/MainQueue.h"

#include <algorithm>

namespace CommandLine {
namespace {

std::optional<size_t> firstIndex(const Arguments& all, const std::string& name) {
  for (size_t i = 1; i < all.size(); ++i) {
    if (all[i] == name) return i;
  }
  return std::nullopt;
}

std::optional<Arguments> matchRow(const Option& option, const Arguments& all) {
  auto index = firstIndex(all, option.name);
  if (!index) return std::nullopt;
  size_t i = *index;
  switch (option.match) {
    case Match::contains:
      return Arguments{};
    case Match::firstIndexCount: {
      size_t n = size_t(std::max(0, option.count));
      // The option and its n followers must all exist: at index 1 with count 2, a list of three
      // fails (1 + 2 >= 3) and one of four passes. A row refused here still lets select try later
      // rows.
      if (i + n >= all.size()) return std::nullopt;
      return Arguments(all.begin() + long(i) + 1, all.begin() + long(i + n) + 1);
    }
    case Match::firstIndexRest:
      return Arguments(all.begin() + long(i) + 1, all.end());
    case Match::firstIndexOptional:
      if (i + 1 < all.size()) return Arguments{all[i + 1]};
      return Arguments{};
  }
  return std::nullopt;
}

}  // namespace

std::optional<Selection> select(const std::vector<Option>& table, const Arguments& all) {
  for (size_t row = 0; row < table.size(); ++row) {
    if (auto arguments = matchRow(table[row], all)) return Selection{row, std::move(*arguments)};
  }
  return std::nullopt;
}

int main(int argc, char** argv) {
  MainQueue::adoptCurrentThread();
  MainThreadGuard::installFromEnvironment();
  Arguments all(argv, argv + argc);
  const auto& table = optionTable();
  if (auto selection = select(table, all)) {
    return table[selection->row].run(selection->arguments, all);
  }
  return ApplicationStart::run(all);
}

}  // namespace CommandLine
