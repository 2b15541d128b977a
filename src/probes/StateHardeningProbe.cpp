/*
 * Runs the sections of the state-hardening probe in a fresh temporary folder and turns their
 * checks into one exit status. It also defines the small helpers that the sections share for
 * listing kept copies, comparing file contents and serving the main queue. Every section gets the
 * same folder and the same check callback, so one ProbeChecks object collects all the results. The
 * folder is removed on both ways out, the databases of the library sections only after a full run,
 * as they do not exist earlier.
 */
#include "probes/StateHardeningProbe.h"

#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/formats/Uuid.h"
#include "platform/queues/MainQueue.h"
#include "probes/StateHardeningLibrarySections.h"
#include "probes/StateHardeningSections.h"
#include "probes/support/ProbeChecks.h"
#include "probes/support/ProbeSupport.h"

#include <sys/stat.h>
#include <algorithm>
#include <cstdlib>

namespace StateHardeningSections {

std::vector<std::string> copies(const std::string& file) {
  const std::string prefix = Paths::lastComponent(file) + ".bak-unreadable-";
  std::vector<std::string> names = FileIO::list(Paths::parent(file)).value_or(std::vector<std::string>{});
  // rfind with position 0 matches only at the start of the name, so a name that merely contains
  // the prefix is dropped.
  std::erase_if(names, [&](const std::string& name) { return name.rfind(prefix, 0) != 0; });
  std::sort(names.begin(), names.end());
  return names;
}

// A file that cannot be read gives false, the same as one with other contents.
bool holds(const std::string& file, std::string_view bytes) {
  auto content = FileIO::read(file);
  return content && *content == bytes;
}

void spin(double seconds) { MainQueue::runFor(seconds); }

}  // namespace StateHardeningSections

namespace StateHardeningProbe {

namespace {

// In the private temporary base when it can be had, else in the plain temporary folder.
std::string makeProbeFolder() {
  // Part of a fresh UUID keeps the folders of separate runs apart.
  const std::string name = "tambrelix-state-hardening-" + Uuid::make().substr(0, 8);
  auto base = Folders::temporaryBase();
  const char* tmp = std::getenv("TMPDIR");
  // A TMPDIR that is set but empty counts as unset; otherwise the folder would be joined to an
  // empty base.
  std::string folder = Paths::join(base ? *base : (tmp && *tmp ? tmp : "/tmp"), name);
  ProbeSupport::require(FileIO::createDirectories(folder));
  return folder;
}

// Checks may leave folders read-only: everything is opened up before the tree goes.
void openUp(const std::string& folder) {
  ::chmod(folder.c_str(), 0755);
  // Listing comes after the chmod above, since a folder without read permission could not be
  // listed.
  for (const auto& name : FileIO::list(folder).value_or(std::vector<std::string>{})) {
    const std::string path = Paths::join(folder, name);
    // chmod and the descent would follow a link to its target, which may lie outside the probe's
    // folder.
    if (FileIO::isSymlink(path)) continue;
    if (FileIO::isDirectory(path)) {
      openUp(path);
    } else {
      ::chmod(path.c_str(), 0755);
    }
  }
}

void removeProbeFolder(const std::string& folder) {
  openUp(folder);
  FileIO::removeTree(folder).ignore("clean-up of the probe's temporary files");
}

}  // namespace

int32_t run() {
  const std::string folder = makeProbeFolder();
  ProbeChecks checks(ProbeChecks::Shape::bracketed);
  // The callback takes the text first and ProbeChecks takes the result first, so the arguments are
  // swapped here.
  const StateCheck check = [&checks](const std::string& text, bool ok, const std::string& detail) {
    checks.check(ok, text, detail);
  };
  // The library sections name their temporary databases here, to be deleted at the end.
  std::string unpluggedDatabase;
  std::string backgroundFillDatabase;

  StateHardeningSections::recentSessions(folder, check);
  // Without its two projects the section cannot go on, so the run ends with status 1 and no
  // verdict line.
  if (!StateHardeningSections::missingProjectFolders(folder, check)) {
    removeProbeFolder(folder);
    return 1;
  }
  StateHardeningSections::unreadableStateFiles(folder, check);
  StateHardeningSections::backupCopies(folder, check);
  StateHardeningLibrarySections::diskUnplugged(folder, check, unpluggedDatabase);
  StateHardeningLibrarySections::backgroundFill(folder, check, backgroundFillDatabase);

  const int32_t status = checks.verdict("state-hardening-probe");
  // With their journal files, which would otherwise pile up in the temporary folder.
  for (const auto& database : {backgroundFillDatabase, unpluggedDatabase}) {
    // An empty name means that no database was recorded; going on would try to remove files called
    // just "-wal" and "-shm".
    if (database.empty()) continue;
    for (const char* suffix : {"", "-wal", "-shm"})
      FileIO::removeFile(database + suffix).ignore("clean-up; a database leaves -wal and -shm only sometimes");
  }
  removeProbeFolder(folder);
  return status;
}

}  // namespace StateHardeningProbe
