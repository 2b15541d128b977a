// The option table of the command-line entry, in the order tested. A row joins the table
// together with the probe it runs.
#include "app/CommandLine.h"
#include "probes/FeaturesProbe.h"
#include "probes/IncrementalIndexProbe.h"
#include "probes/KeyLatencyProbe.h"
#include "probes/KeyListenLiveProbe.h"
#include "probes/KeyNoteProbe.h"
#include "probes/KeyProbe.h"
#include "probes/LibraryDatabaseBenchmarkProbe.h"
#include "probes/PitchProbe.h"
#include "probes/RemovedFolderProbe.h"
#include "probes/SimilarProbe.h"
#include "probes/TransientProbes.h"
#include "probes/TransientTest.h"

namespace CommandLine {

const std::vector<Option>& optionTable() {
  static const std::vector<Option> table = {
      {"--similar-probe", Match::firstIndexRest, 0, SimilarProbe::run},
      {"--transient-test", Match::contains, 0,
       [](const Arguments&, const Arguments&) { return TransientTest::run() ? 0 : 1; }},
      {"--transient-map-all", Match::firstIndexCount, 1, TransientMapAllProbe::run},
      {"--transient-map", Match::firstIndexCount, 3, TransientMapProbe::run},
      {"--transient-probe", Match::firstIndexCount, 2, TransientProbe::run},
      {"--removed-folder-test", Match::contains, 0,
       [](const Arguments&, const Arguments&) { return RemovedFolderProbe::run(); }},
      {"--incremental-index-probe", Match::contains, 0,
       [](const Arguments&, const Arguments&) { return IncrementalIndexProbe::run(); }},
      {"--library-db-test", Match::firstIndexOptional, 0,
       [](const Arguments& arguments, const Arguments&) {
         return LibraryDatabaseBenchmark::run(LibraryDatabaseBenchmark::parseCount(arguments));
       }},
      {"--library-db-fill", Match::firstIndexOptional, 0,
       [](const Arguments& arguments, const Arguments&) {
         return LibraryDatabaseBenchmark::fill(LibraryDatabaseBenchmark::parseCount(arguments));
       }},
      {"--key-probe", Match::firstIndexCount, 1, KeyProbe::run},
      {"--key-latency-probe", Match::firstIndexCount, 1, KeyLatencyProbe::run},
      {"--pitch-probe", Match::firstIndexCount, 1, PitchProbe::run},
      {"--key-note-probe", Match::firstIndexCount, 1, KeyNoteProbe::run},
      {"--key-listen-live", Match::firstIndexOptional, 0, KeyListenLiveProbe::run},
      {"--features", Match::contains, 0, FeaturesProbe::run},
  };
  return table;
}

}  // namespace CommandLine
