// The readers of stored state files, each through its store as the application loads it. The
// first byte picks the reader; a store that lands later adds one row to the table (and a seed
// named after the row's index, see make-seeds.sh).
#include "FuzzSupport.h"
#include "compose/CompositionStore.h"
#include "compose/MixStore.h"
#include "export/ExportPlan.h"
#include "fx/FXChainStore.h"
#include "platform/files/FileIO.h"
#include "projects/ProjectStore.h"
#include "projects/RenameJournal.h"
#include "sessions/Session.h"
#include "state/SettingsStore.h"

#include <functional>

namespace {

struct Reader {
  const char* fileName;
  std::function<void(const std::string& path)> load;
};

const Reader readers[] = {
    {"settings.json",
     [](const std::string& path) {
       SettingsStore store(path, Clock::system(), [](double, MainQueue::Work) { return MainQueue::Handle{}; });
       store.settings().toJson().dump();
     }},
    {"fx-chain.json",
     [](const std::string& path) {
       FXChainStore store(path, true, FXChainStore::Services{[](const std::string&) {}, Clock::system()});
       store.settings().toJson().dump();
     }},
    {"compositions.json", [](const std::string& path) { CompositionStore store(path, [](const std::string&) {}); }},
    {"session.json",
     [](const std::string& path) {
       if (auto session = Session::load(path)) {
         session->encoded();
         session->comparisonEncoding();
       }
     }},
    {"mixtracks.json", [](const std::string& path) { MixStore store(path, [](const std::string&) {}); }},
    {"plan.json",
     [](const std::string& path) {
       if (auto text = FileIO::read(path)) ExportPlan::read(*text);
     }},
    {"project-renames.json",
     [](const std::string& path) {
       RenameJournal journal(path, [] { return 1e9; });
       journal.save().ignore("only reading and writing back without a crash is asked here");
     }},
    {"projects.json",
     [](const std::string& path) {
       ProjectStore store(path, [](const std::string&) {});
       for (const auto& project : store.projects()) project.toJson().dump();
     }},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const Reader& reader = readers[data[0] % (sizeof readers / sizeof *readers)];
  reader.load(FuzzSupport::writeInput(reader.fileName, data + 1, size - 1));
  return 0;
}
