/*
 * Checks how missing project folders are noticed, first by direct queries and then through the
 * availability tracker. The first half moves, deletes and recreates real folders, and expects the
 * project list to stay complete whatever happens on disk. The second half gives the tracker a set
 * of paths in place of the disk, so a folder vanishes or returns by an erase or insert. Tracker
 * answers arrive through the main queue, which is why each request is followed by a spin before
 * its check. The checks count events cumulatively, so their order matters.
 */
#include "probes/StateHardeningSections.h"

#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "platform/queues/Clock.h"
#include "platform/queues/TimeStamp.h"
#include "probes/support/ProbeChecks.h"
#include "probes/support/ProbeSupport.h"
#include "projects/ProjectAvailability.h"
#include "projects/ProjectAvailabilityTracker.h"
#include "projects/ProjectStore.h"

#include <optional>
#include <set>

namespace StateHardeningSections {

namespace {

using PathSet = std::set<std::string>;
using Events = std::vector<std::vector<std::string>>;

// In seconds, the unit in which the tracker takes its time and in which the throttle check adds
// its offset.
double now() { return TimeStamp::secondsSince1970(Clock::now()); }

std::string describe(const Events& events) {
  std::vector<std::string> lists;
  for (const auto& list : events) lists.push_back(ProbeChecks::describe(list));
  return ProbeChecks::list(lists);
}

// The tracker's rules: events only on a change, the throttle, noted folders, the first query.
void trackerEvents(ProjectStore& store, const std::string& act1, const std::string& act2, const StateCheck& check) {
  // Each entry is the full list of missing paths from one event, so an empty inner list means that
  // everything is present again.
  Events events;
  PathSet existing;
  // Starts with every listed project as existing, whatever the real folders look like.
  for (const auto& project : store.projects()) existing.insert(project.path);
  // The three callbacks supply the projects, receive the events and answer whether a path exists.
  // They hold references to store, events and existing, which have to outlive the tracker.
  auto tracker = ProjectAvailabilityTracker::make(
      [&store] { return store.projects(); },
      [&events](const std::vector<std::string>& missing) { events.push_back(missing); },
      [&existing](const std::string& path) { return existing.count(path) > 0; });
  // Passes true to get past the throttle, then serves the main queue so that any event is in
  // before the next check.
  auto forced = [&] {
    tracker->check(true, now());
    spin(0.4);
  };

  forced();
  check("seurain: ei muutosta -> ei tapahtumaa", events.empty(), describe(events));
  existing.erase(act2);
  forced();
  check("seurain: katoaminen -> yksi tapahtuma oikealla joukolla", events == Events{{act2}}, describe(events));
  forced();
  check("seurain: sama tila uudelleen -> ei toista tapahtumaa", events.size() == 1, "");
  existing.insert(act2);
  forced();
  check("seurain: kansio palaa -> tyhja joukko tapahtumana", events.size() == 2 && events[1].empty(), describe(events));
  existing.erase(act1);
  // Passing false makes this an ordinary periodic call. It comes right after a forced one, so the
  // throttle holds it back and the loss of act1 stays unreported: still 2 events.
  tracker->check(false, now());
  spin(0.3);
  check("seurain: jaksollinen kutsu heti perassa kuristuu (8 s)", events.size() == 2, describe(events));
  // A time 9 seconds ahead passes the 8 second throttle without a real wait, and the loss of act1
  // now arrives as the third event.
  tracker->check(false, now() + 9);
  spin(0.4);
  check("seurain: kuristuksen jalkeen jaksollinen havaitsee",
        events.size() == 3 && events[2] == std::vector<std::string>{act1}, describe(events));
  // After this note the return of act1 adds no fourth event, whereas the return of act2 above did
  // add one.
  tracker->note(act1, false);
  existing.insert(act1);
  forced();
  check("seurain: scanFolder-merkinta pitaa tilan samana kuin JS:ssa (palautuminen havaitaan)", events.size() == 3,
        describe(events));
  // No check follows this change, so the query below has to find act2 missing by itself.
  existing.erase(act2);
  // Optional, so that an answer that never came differs from an answer with no missing paths.
  std::optional<std::vector<std::string>> answer;
  tracker->current([&answer](const std::vector<std::string>& missing) { answer = missing; });
  spin(0.4);
  check("seurain: alkukysely palauttaa nykyisen joukon", answer == std::vector<std::string>{act2},
        answer ? "Optional(" + ProbeChecks::describe(*answer) + ")" : "nil");
}

}  // namespace

bool missingProjectFolders(const std::string& probeFolder, const StateCheck& check) {
  ProbeSupport::line("state-hardening: (2) puuttuva projektikansio");
  ProjectStore store(Paths::join(probeFolder, "projects-A.json"));
  store.rootOverride = Paths::join(probeFolder, "Projects");
  const auto act1 = store.createProject("Act 1", std::nullopt);
  const auto act2 = store.createProject("Act 2", std::nullopt);
  check("projektit luotu", act1 && act2 && store.projects().size() == 2, "");
  // The rest reads both paths, so it cannot run without them.
  if (!act1 || !act2) return false;

  // Looks at the store and the real folders at each call; nothing is cached between the steps.
  auto missing = [&store] {
    return ProjectAvailability::missingPaths(store.projects(), ProjectAvailability::folderExists);
  };
  const std::string moved = Paths::join(probeFolder, "Moved");
  check("alkutila: mikaan ei puutu", missing().empty(), "");
  ProbeSupport::require(FileIO::renameNoReplace(act2->path, moved));
  check("siirretty kansio on puuttuva", missing() == PathSet{act2->path}, "");
  check("projektia EI poisteta listalta automaattisesti",
        store.projects().size() == 2 && store.isKnownProject(act2->path), "");
  ProbeSupport::require(FileIO::renameNoReplace(moved, act2->path));
  check("kansio palaa -> ei enaa puuttuva", missing().empty(), "");
  ProbeSupport::require(FileIO::removeTree(act1->path));
  check("poistettu kansio on puuttuva", missing() == PathSet{act1->path}, "");
  // The path exists again but as a plain file, so a mere existence test would wrongly pass it.
  ProbeSupport::require(FileIO::writeAtomically(act1->path, "x"));
  check("tiedosto kansion paikalla = puuttuva (ei projektijuuri)", missing() == PathSet{act1->path}, "");
  ProbeSupport::require(FileIO::removeFile(act1->path));
  ProbeSupport::require(FileIO::createDirectories(act1->path));
  check("kansio luotu uudelleen -> toimii taas", missing().empty(), "");
  // The scene is created with act1's path as its parent, so deleting that one folder takes both
  // away: two paths missing, three projects still listed.
  const auto scene = store.createProject("Scene 1", act1->path);
  ProbeSupport::require(FileIO::removeTree(act1->path));
  check("emon poisto: emo JA lapsi puuttuvat, molemmat pysyvat listalla",
        missing() == PathSet{act1->path, scene ? scene->path : ""} && store.projects().size() == 3, "");

  // Only the parent returns on disk. The scene's folder stays missing, which does not disturb the
  // tracker checks, as they use their own set of paths.
  ProbeSupport::require(FileIO::createDirectories(act1->path));
  trackerEvents(store, act1->path, act2->path, check);
  return true;
}

}  // namespace StateHardeningSections
