// The option table of the command-line entry, in the order tested. A row joins the table
// together with the probe it runs.
#include "app/CommandLine.h"

#include "probes/LoadProbe.h"
#include "probes/PeaksProbe.h"

#include <algorithm>

namespace CommandLine {

namespace {
bool contains(const Arguments& all, const std::string& flag) {
  return std::find(all.begin() + (all.empty() ? 0 : 1), all.end(), flag) != all.end();
}
}  // namespace

const std::vector<Option>& optionTable() {
  static const std::vector<Option> table = {
      {"--peaks-probe", Match::firstIndexCount, 1,
       [](const Arguments& arguments, const Arguments&) { return PeaksProbe::run(arguments[0]); }},
      {"--load-probe", Match::firstIndexCount, 1,
       [](const Arguments& arguments, const Arguments& all) {
         return LoadProbe::run(arguments[0], contains(all, "--dump"));
       }},
  };
  return table;
}

}  // namespace CommandLine
