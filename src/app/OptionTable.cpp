// The option table of the command-line entry, in the order tested. A row joins the table
// together with the probe it runs.
#include "app/CommandLine.h"

namespace CommandLine {

const std::vector<Option>& optionTable() {
  static const std::vector<Option> table = {};
  return table;
}

}  // namespace CommandLine
