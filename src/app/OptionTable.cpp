// The option table of the command-line entry, in the order tested. A row joins the table
// together with the probe it runs.
#include "app/CommandLine.h"
#include "fx/FXLoadTest.h"
#include "fx/FXVerify.h"
#include "probes/FXCatalogDumpProbe.h"
#include "probes/LoadProbe.h"
#include "probes/LoopArmProbe.h"
#include "probes/LoopStepProbe.h"
#include "probes/PeaksProbe.h"
#include "probes/PreviewUnloadProbe.h"
#include "probes/SeamCorrProbe.h"
#include "probes/SeamProbe.h"
#include "probes/TransportProbe.h"

#include <algorithm>

namespace CommandLine {

namespace {
bool contains(const Arguments& all, const std::string& flag) {
  return std::find(all.begin() + (all.empty() ? 0 : 1), all.end(), flag) != all.end();
}
}  // namespace

const std::vector<Option>& optionTable() {
  static const std::vector<Option> table = {
      {"--transport-probe", Match::firstIndexRest, 0,
       [](const Arguments& arguments, const Arguments&) { return TransportProbe::run(arguments); }},
      {"--loop-arm-probe", Match::firstIndexRest, 0,
       [](const Arguments& arguments, const Arguments&) { return LoopArmProbe::run(arguments); }},
      {"--preview-unload-probe", Match::contains, 0,
       [](const Arguments&, const Arguments&) { return PreviewUnloadProbe::run(); }},
      {"--seam-probe", Match::firstIndexRest, 0,
       [](const Arguments& arguments, const Arguments&) { return SeamProbe::run(arguments); }},
      {"--fx-load-test", Match::contains, 0, [](const Arguments&, const Arguments&) { return FXLoadTest::run(); }},
      {"--loop-step-probe", Match::firstIndexCount, 3,
       [](const Arguments& arguments, const Arguments&) { return LoopStepProbe::run(arguments); }},
      {"--peaks-probe", Match::firstIndexCount, 1,
       [](const Arguments& arguments, const Arguments&) { return PeaksProbe::run(arguments[0]); }},
      {"--fx-verify-one", Match::firstIndexOptional, 0,
       [](const Arguments& a, const Arguments&) { return FXVerify::runOne(a.empty() ? "" : a[0]); }},
      {"--fx-verify", Match::firstIndexOptional, 0,
       [](const Arguments& a, const Arguments&) {
         std::optional<std::string> filter;
         if (!a.empty() && a[0].rfind("--", 0) != 0) filter = a[0];
         return FXVerify::run(filter);
       }},
      {"--fx-catalog-dump", Match::contains, 0, [](const Arguments&, const Arguments&) { return FXCatalogDumpProbe::run(); }},
      {"--load-probe", Match::firstIndexCount, 1,
       [](const Arguments& arguments, const Arguments& all) {
         return LoadProbe::run(arguments[0], contains(all, "--dump"));
       }},
      {"--seam-corr", Match::firstIndexCount, 4,
       [](const Arguments& arguments, const Arguments&) { return SeamCorrProbe::run(arguments); }},
  };
  return table;
}

}  // namespace CommandLine
