// The option table of the command-line entry, in the order tested. A row joins the table
// together with the probe it runs.
#include "app/ApplicationServices.h"
#include "app/CommandLine.h"
#include "fx/FXLoadTest.h"
#include "fx/FXVerify.h"
#include "probes/CompositionExportProbe.h"
#include "probes/CompositionStoreProbe.h"
#include "probes/CopyAsyncProbe.h"
#include "probes/DefaultAutosaveProbe.h"
#include "probes/DropGuardTest.h"
#include "probes/EditorRebuildProbe.h"
#include "probes/ExportProbe.h"
#include "probes/FXCatalogDumpProbe.h"
#include "probes/FXExportProbe.h"
#include "probes/FXLevelProbe.h"
#include "probes/FXNullTest.h"
#include "probes/FeaturesProbe.h"
#include "probes/IncrementalIndexProbe.h"
#include "probes/InstanceGuardProbe.h"
#include "probes/KeyLatencyProbe.h"
#include "probes/KeyListenLiveProbe.h"
#include "probes/KeyNoteProbe.h"
#include "probes/KeyProbe.h"
#include "probes/LibraryDatabaseBenchmarkProbe.h"
#include "probes/LoadProbe.h"
#include "probes/LoopArmProbe.h"
#include "probes/LoopStepProbe.h"
#include "probes/MenuBarCardProbe.h"
#include "probes/MidiParseProbe.h"
#include "probes/NormalizeProbe.h"
#include "probes/PeaksProbe.h"
#include "probes/PitchProbe.h"
#include "probes/PreviewUnloadProbe.h"
#include "probes/ProjectCopyProbe.h"
#include "probes/ProjectProbe.h"
#include "probes/ProjectRenameProbe.h"
#include "probes/RemovedFolderProbe.h"
#include "probes/ScanProbe.h"
#include "probes/SeamCorrProbe.h"
#include "probes/SeamObserverProbe.h"
#include "probes/SeamPlayProbe.h"
#include "probes/SeamProbe.h"
#include "probes/SessionStateProbe.h"
#include "probes/SimilarProbe.h"
#include "probes/StateHardeningProbe.h"
#include "probes/TransientProbes.h"
#include "probes/TransientTest.h"
#include "probes/TransportProbe.h"
#include "probes/VirtualSyncProbe.h"
#include "probes/WriterProbes.h"

#include <algorithm>
#include <optional>

namespace CommandLine {

namespace {
// Looks for an exact flag anywhere after the first element, which by convention is the program's
// own path. With {"app", "--dump"} the search starts at index 1 and finds "--dump"; with
// {"--dump"} alone it finds nothing.
bool contains(const Arguments& all, const std::string& flag) {
  // An empty list has no first element to skip, so the offset drops to 0; otherwise the start
  // would lie past the end.
  return std::find(all.begin() + (all.empty() ? 0 : 1), all.end(), flag) != all.end();
}
}  // namespace

// Each row gives the flag, the way it is matched, an argument count and the handler. The handler
// receives the arguments picked out for the flag first and the whole command line second; rows
// that need a further switch or an extra element search the second. A function that already has
// this shape stands in the row directly, and the others are adapted by a lambda. Keep the order
// when adding a row, since it is the order in which the flags are tested.
const std::vector<Option>& optionTable() {
  // Built on the first call and kept from then on. Building it only stores the handlers; no probe
  // runs and no services are fetched until a handler is called.
  static const std::vector<Option> table = {
      {"--fx-level-probe", Match::contains, 0,
       [](const Arguments&, const Arguments& all) {
         // Keeps the position rather than asking contains, because the elements after the switch
         // are needed as well.
         auto realEngine = std::find(all.begin() + (all.empty() ? 0 : 1), all.end(), std::string("--real-engine"));
         // Everything after the switch becomes the argument list: "app --fx-level-probe
         // --real-engine a b" passes {"a", "b"}, and a switch at the very end passes an empty
         // list. This test comes first, so with both switches present the real engine run wins
         // over the seam noise run.
         if (realEngine != all.end()) return FXLevelProbe::runRealEngine(Arguments(realEngine + 1, all.end()));
         // The switch may stand anywhere after the first element, before or after the probe's own
         // flag. Without either switch the plain run follows.
         if (contains(all, "--seam-noise")) return FXLevelProbe::runSeamNoise();
         return FXLevelProbe::run();
       }},
      {"--fx-null-test", Match::contains, 0, [](const Arguments&, const Arguments&) { return FXNullTest::run(); }},
      {"--drop-guard-test", Match::contains, 0,
       [](const Arguments&, const Arguments&) { return DropGuardTest::run(); }},
      {"--project-probe", Match::firstIndexRest, 0,
       [](const Arguments& arguments, const Arguments&) {
         // The shared services are asked for inside the handler, so listing this row does not
         // touch them; only running the probe does.
         return int(ProjectProbe::run(arguments, ApplicationServices::shared()));
       }},
      {"--project-rename-probe", Match::contains, 0,
       [](const Arguments&, const Arguments& all) {
         // The row takes no arguments of its own, so the switch is looked up in the whole line and
         // its position does not matter.
         return int(ProjectRenameProbe::run(contains(all, "--real-player")));
       }},
      {"--composition-store-probe", Match::contains, 0,
       [](const Arguments&, const Arguments&) { return int(CompositionStoreProbe::run()); }},
      {"--session-state-probe", Match::contains, 0,
       [](const Arguments&, const Arguments&) { return int(SessionStateProbe::run()); }},
      {"--autosave-probe", Match::contains, 0,
       [](const Arguments&, const Arguments&) { return int(DefaultAutosaveProbe::run()); }},
      {"--instance-guard-probe", Match::contains, 0,
       [](const Arguments&, const Arguments&) { return InstanceGuardProbe::run(); }},
      {"--state-hardening-probe", Match::contains, 0,
       [](const Arguments&, const Arguments&) { return int(StateHardeningProbe::run()); }},
      {"--card-test", Match::contains, 0, [](const Arguments&, const Arguments&) { return MenuBarCardProbe::test(); }},
      {"--card-snapshot", Match::firstIndexCount, 1,
       [](const Arguments& arguments, const Arguments&) { return MenuBarCardProbe::snapshot(arguments.at(0)); }},
      {"--transport-probe", Match::firstIndexRest, 0,
       [](const Arguments& arguments, const Arguments& all) { return TransportProbe::run(arguments, all); }},
      {"--loop-play-probe", Match::firstIndexRest, 0,
       [](const Arguments& arguments, const Arguments&) { return SeamPlayProbe::run(arguments); }},
      {"--loop-arm-probe", Match::firstIndexRest, 0,
       [](const Arguments& arguments, const Arguments&) { return LoopArmProbe::run(arguments); }},
      {"--preview-unload-probe", Match::contains, 0,
       [](const Arguments&, const Arguments&) { return PreviewUnloadProbe::run(); }},
      {"--normalize-probe", Match::firstIndexRest, 0,
       [](const Arguments& arguments, const Arguments&) { return NormalizeProbe::run(arguments); }},
      {"--seam-probe", Match::firstIndexRest, 0,
       [](const Arguments& arguments, const Arguments&) { return SeamProbe::run(arguments); }},
      {"--fx-load-test", Match::contains, 0, [](const Arguments&, const Arguments&) { return FXLoadTest::run(); }},
      {"--bext-probe", Match::firstIndexCount, 1,
       [](const Arguments& arguments, const Arguments&) { return WriterProbes::bext(arguments[0]); }},
      {"--cycles-probe", Match::firstIndexCount, 1,
       [](const Arguments& arguments, const Arguments&) { return WriterProbes::cycles(arguments[0]); }},
      {"--pingpong-probe", Match::firstIndexCount, 3,
       [](const Arguments& arguments, const Arguments& all) {
         // A copy, because the arguments arrive as const and an optional fourth value may have to
         // be added to the three the row asks for.
         Arguments withSeam = arguments;
         // Finds the flag again in the whole line, since the three picked arguments do not tell
         // what follows them. The search starts after the first element, so the list must not be
         // empty.
         auto at = std::find(all.begin() + 1, all.end(), "--pingpong-probe");
         // The distance to the end counts the flag itself, so the flag with three arguments gives
         // 4 and only a larger distance means a fourth value exists. For "app --pingpong-probe a b
         // c d" the flag is at index 1 of 6 elements, the distance is 5, and at + 4 is "d". A flag
         // that is not found gives 0 and adds nothing.
         if (all.end() - at > 4) withSeam.push_back(*(at + 4));
         return WriterProbes::pingPong(withSeam);
       }},
      {"--fx-export-probe", Match::firstIndexCount, 6,
       [](const Arguments& arguments, const Arguments& all) {
         // The row asks for six arguments; this copy can grow by an optional seventh.
         std::vector<std::string> positional = arguments;
         auto it = std::find(all.begin(), all.end(), "--fx-export-probe");
         // The seventh argument lies seven places after the flag. With the flag at index 1 it is
         // at index 8, so a line of 9 elements supplies it and one of 8 does not. The value is
         // taken whatever it looks like, even if it is another switch.
         if (it != all.end() && it + 7 < all.end()) positional.push_back(*(it + 7));
         // The whole line goes along with the positional values, so the probe receives both.
         return FXExportProbe::run(positional, all);
       }},
      {"--project-copy-probe", Match::firstIndexRest, 0,
       [](const Arguments& arguments, const Arguments&) { return int(ProjectCopyProbe::run(arguments)); }},
      {"--copy-async-probe", Match::firstIndexRest, 0,
       [](const Arguments& arguments, const Arguments&) { return int(CopyAsyncProbe::run(arguments)); }},
      {"--export-probe", Match::firstIndexCount, 3,
       [](const Arguments& arguments, const Arguments& all) {
         // An optional fourth element gives the cycles.
         std::vector<std::string> positional = arguments;
         // The flag's position is needed to reach beyond the three arguments the row picks out.
         auto it = std::find(all.begin() + 1, all.end(), "--export-probe");
         // In "app --export-probe a b c 8" the distance from the flag to the end is 5, so "8" is
         // added as the fourth value. Without it the distance is 4 and the probe gets three. The
         // element is not checked, so a switch placed directly after the third argument would be
         // taken as the cycles.
         if (all.end() - it > 4) positional.push_back(*(it + 4));
         return ExportProbe::run(positional, all);
       }},
      {"--composition-probe", Match::firstIndexCount, 1,
       [](const Arguments&, const Arguments& all) { return CompositionExportProbe::run(all); }},
      {"--similar-probe", Match::firstIndexRest, 0, SimilarProbe::run},
      {"--verify-probe", Match::firstIndexCount, 3,
       [](const Arguments& a, const Arguments&) { return WriterProbes::verify(a[0], a[1], a[2]); }},
      {"--transient-test", Match::contains, 0,
       [](const Arguments&, const Arguments&) { return TransientTest::run() ? 0 : 1; }},
      {"--editor-rebuild-probe", Match::contains, 0,
       [](const Arguments&, const Arguments&) { return EditorRebuildProbe::run(); }},
      {"--seam-observer-probe", Match::firstIndexCount, 1,
       [](const Arguments& arguments, const Arguments&) { return SeamObserverProbe::run(arguments[0]); }},
      {"--loop-step-probe", Match::firstIndexCount, 3,
       [](const Arguments& arguments, const Arguments&) { return LoopStepProbe::run(arguments); }},
      {"--transient-map-all", Match::firstIndexCount, 1, TransientMapAllProbe::run},
      {"--transient-map", Match::firstIndexCount, 3, TransientMapProbe::run},
      {"--transient-probe", Match::firstIndexCount, 2, TransientProbe::run},
      {"--leadin-probe", Match::firstIndexCount, 3,
       [](const Arguments& arguments, const Arguments&) { return CompositionExportProbe::leadIn(arguments); }},
      {"--peaks-probe", Match::firstIndexCount, 1,
       [](const Arguments& arguments, const Arguments&) { return PeaksProbe::run(arguments[0]); }},
      {"--fx-verify-one", Match::firstIndexOptional, 0,
       [](const Arguments& a, const Arguments&) { return FXVerify::runOne(a.empty() ? "" : a[0]); }},
      {"--fx-verify", Match::firstIndexOptional, 0,
       [](const Arguments& a, const Arguments&) {
         // Stays without a value when no usable name follows the flag, which the probe can tell
         // apart from a given text.
         std::optional<std::string> filter;
         // The search is pinned to position 0, so it tests only whether the text begins with two
         // dashes. "--fx-verify Reverb" filters by "Reverb", while "--fx-verify --dump" leaves the
         // filter unset, because the next element is another switch and not a name.
         if (!a.empty() && a[0].rfind("--", 0) != 0) filter = a[0];
         return FXVerify::run(filter);
       }},
      {"--fx-catalog-dump", Match::contains, 0,
       [](const Arguments&, const Arguments&) { return FXCatalogDumpProbe::run(); }},
      {"--virtual-sync-probe", Match::contains, 0,
       [](const Arguments&, const Arguments&) { return VirtualSyncProbe::run(ApplicationServices::shared()); }},
      {"--removed-folder-test", Match::contains, 0,
       [](const Arguments&, const Arguments&) { return RemovedFolderProbe::run(); }},
      {"--incremental-index-probe", Match::contains, 0,
       [](const Arguments&, const Arguments&) { return IncrementalIndexProbe::run(); }},
      {"--midi-parse-probe", Match::contains, 0,
       [](const Arguments&, const Arguments&) { return MidiParseProbe::run(); }},
      {"--library-db-test", Match::firstIndexOptional, 0,
       [](const Arguments& arguments, const Arguments&) {
         // The argument is optional, so the list may be empty here; parseCount turns it into the
         // count either way. The fill row below uses the same function, so both flags read their
         // count alike.
         return LibraryDatabaseBenchmark::run(LibraryDatabaseBenchmark::parseCount(arguments));
       }},
      {"--library-db-fill", Match::firstIndexOptional, 0,
       [](const Arguments& arguments, const Arguments&) {
         // Takes its count as the test row does but calls fill, so a change to parseCount affects
         // both flags.
         return LibraryDatabaseBenchmark::fill(LibraryDatabaseBenchmark::parseCount(arguments));
       }},
      {"--scan-test", Match::firstIndexCount, 1,
       [](const Arguments& arguments, const Arguments&) { return ScanProbe::scanTest(arguments[0]); }},
      {"--scan-add", Match::firstIndexCount, 1,
       [](const Arguments& arguments, const Arguments&) { return ScanProbe::scanAdd(arguments[0]); }},
      {"--key-probe", Match::firstIndexCount, 1, KeyProbe::run},
      {"--key-latency-probe", Match::firstIndexCount, 1, KeyLatencyProbe::run},
      {"--pitch-probe", Match::firstIndexCount, 1, PitchProbe::run},
      {"--key-note-probe", Match::firstIndexCount, 1, KeyNoteProbe::run},
      {"--key-listen-live", Match::firstIndexOptional, 0, KeyListenLiveProbe::run},
      {"--load-probe", Match::firstIndexCount, 1,
       [](const Arguments& arguments, const Arguments& all) {
         // The one required argument comes from the row, while the dump switch is looked for in
         // the whole line and may stand before or after the flag.
         return LoadProbe::run(arguments[0], contains(all, "--dump"));
       }},
      {"--seam-corr", Match::firstIndexCount, 4,
       [](const Arguments& arguments, const Arguments&) { return SeamCorrProbe::run(arguments); }},
      {"--features", Match::contains, 0, FeaturesProbe::run},
  };
  // Returns the static table itself and not a copy, so references to its rows stay valid after the
  // call. It is const, so callers cannot add or reorder rows.
  return table;
}

}  // namespace CommandLine
