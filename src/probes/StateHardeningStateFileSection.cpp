/*
 * Plants damaged or empty state files in a probe folder, opens the real stores on them and reports
 * through the check callback what became of the bytes, the notices and later saves. One half
 * covers the project list, the mix list and the effect chains; the other covers the naming and
 * pruning of copies and the session template. The stores' notices land in one process-wide queue,
 * so notices from one case reach the next unless the queue is reset in between. Copies are counted
 * per file, which is why the cases work on separate file names.
 */
#include "probes/StateHardeningSections.h"

#include "compose/MixStore.h"
#include "compose/MixTrack.h"
#include "fx/FXChainSettings.h"
#include "fx/FXChainStore.h"
#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "platform/formats/JsonDecode.h"
#include "platform/formats/Uuid.h"
#include "platform/queues/Clock.h"
#include "probes/support/EnforcedPermissions.h"
#include "probes/support/ProbeChecks.h"
#include "probes/support/ProbeSupport.h"
#include "projects/ProjectFolder.h"
#include "projects/ProjectStore.h"
#include "sessions/DefaultSessionRepair.h"
#include "sessions/Session.h"
#include "sessions/SessionStore.h"
#include "state/AppNotices.h"
#include "state/UnreadableStateBackup.h"

#include <sys/stat.h>
#include <chrono>
#include <memory>
#include <optional>
#include <regex>

namespace StateHardeningSections {

namespace {

using Paths::join;
using Strings = std::vector<std::string>;

// One string serves both for planting and for comparing, so a check for identical bytes compares
// with exactly what was written.
const std::string unreadable(unreadableBytes);

void write(const std::string& file, const std::string& bytes) {
  ProbeSupport::require(FileIO::writeAtomically(file, bytes));
}

// The probe's own queue, in the application's place.
AppNotices& probeNotices() {
  // Built on first use and shared by the stores below, so notices outlive the store that raised
  // them.
  static AppNotices queue;
  return queue;
}

void tell(const std::string& text) { probeNotices().enqueue(text); }

// Returns a list of its own, so a caller's result stays as it was when more notices arrive or the
// queue is reset.
Strings pending() { return probeNotices().pendingTexts(); }

// Needed between cases because pending() is mostly compared with a whole list: one leftover notice
// would fail the next comparison.
void resetNotices() { probeNotices().resetForProbe(); }

// The first kept copy of file holds the unreadable bytes.
bool copyIsExact(const std::string& file) {
  // copies() gives bare names, hence the join with the parent folder. The empty test has to come
  // first, as front() on an empty list is undefined.
  auto names = copies(file);
  return !names.empty() && holds(join(Paths::parent(file), names.front()), unreadable);
}

// None when the file does not read or decode.
std::optional<nlohmann::json> parsed(const std::string& file) {
  auto bytes = FileIO::read(file);
  return bytes ? JsonDecode::parse(*bytes) : std::nullopt;
}

// Counts entries only when they all decode as projects: one bad entry, or a value that is not an
// array, gives 0. A check for 1 therefore covers the content as well as the length.
size_t projectCount(const std::string& file) {
  auto value = parsed(file);
  if (!value || !value->is_array()) return 0;
  try {
    // The decoded projects are dropped; the call is made for the exception it throws on a bad
    // entry.
    for (const auto& element : *value) ProjectFolder::fromJson(element);
  } catch (const JsonDecode::DecodeError&) {
    return 0;
  }
  return value->size();
}

// The count is that of the decoded list. A 0 may mean an unreadable file, rejected entries or an
// empty list, which is enough for a caller that expects 1.
size_t mixTrackCount(const std::string& file) {
  auto value = parsed(file);
  if (!value) return 0;
  try {
    return MixTrack::arrayFromStoredJson(*value).size();
  } catch (const JsonDecode::DecodeError&) {
    return 0;
  }
}

std::optional<std::string> pendingLoad(const std::string& file) {
  auto value = parsed(file);
  if (!value) return std::nullopt;
  try {
    return FXChainSettings::fromJson(*value).pendingLoadIdentifier;
  } catch (const JsonDecode::DecodeError&) {
    return std::nullopt;
  }
}

FXChainStore chainStore(const std::string& file) { return FXChainStore(file, true, {tell}); }

// The project list: copy first, one notice, the file untouched until the next save.
void projectList(const std::string& folder, const StateCheck& check) {
  const std::string projB = join(folder, "projects-B.json");
  // The bytes must be in place before the store is constructed, because the checks look for the
  // copy and the notice straight after construction.
  write(projB, unreadable);
  ProjectStore ps(projB, tell);
  check("projects.json: roska -> tyhja lista", ps.projects().empty(), "");
  // copyIsExact looks only at the first name, so the count of 1 is what makes it speak for the
  // whole set.
  check("projects.json: kopio otettu, tavut identtiset", copies(projB).size() == 1 && copyIsExact(projB),
        ProbeChecks::describe(copies(projB)));
  // The whole list is compared, so a second notice fails this as surely as a missing one.
  check("projects.json: ilmoitus jonossa (englanti)",
        pending() == Strings{"Your project list could not be read; a copy was kept. Starting empty."},
        ProbeChecks::describe(pending()));
  check("projects.json: alkuperainen vielä ennallaan kunnes jotain kirjoitetaan", holds(projB, unreadable), "");
  ps.rootOverride = join(folder, "Projects");
  // Creating a project is what triggers a save. The store started empty, so the file should then
  // hold 0 + 1 = 1 project.
  ps.createProject("After", std::nullopt).ignore("the check reads the file");
  check("projects.json: seuraava tallennus kirjoittaa kelvollisen tiedoston", projectCount(projB) == 1, "");
  check("projects.json: kopio sailyy alkuperaisena tallennuksen jalkeen", copyIsExact(projB), "");
  // The left side of && runs first, so the copies are counted after a second store has read the
  // repaired file.
  check("projects.json: korjattu tiedosto latautuu eika uusi kopio synny",
        ProjectStore(projB, tell).projects().size() == 1 && copies(projB).size() == 1, "");

  resetNotices();
  const std::string projEmpty = join(folder, "projects-empty.json");
  write(projEmpty, "");
  ProjectStore emptyStore(projEmpty, tell);
  check("projects.json: 0 tavun tiedosto ei tuota kopiota eika ilmoitusta",
        copies(projEmpty).empty() && pending().empty(), "");

  resetNotices();
  const std::string locked = join(folder, "locked");
  const std::string lockedFile = join(locked, "projects.json");
  ProbeSupport::require(FileIO::createDirectories(locked));
  // Written while the folder still allows it: mode 0555 then takes away the right to create
  // entries, which is what makes a copy beside the file impossible.
  write(lockedFile, unreadable);
  ::chmod(locked.c_str(), 0555);
  // Declared outside the block so that the store can still be questioned after the permissions are
  // back.
  std::unique_ptr<ProjectStore> ps3;
  {
    // Mode bits alone do not stop a process running as root. The guard covers both opening and
    // saving and ends with the block, before the mode is set back.
    EnforcedPermissions asUser;
    ps3 = std::make_unique<ProjectStore>(lockedFile, tell);
    ps3->rootOverride = join(folder, "Projects");
    ps3->createProject("Nope", std::nullopt).ignore("the check reads the file");
  }
  ::chmod(locked.c_str(), 0755);
  // Both halves matter: the flag shows that the store knows it must not write, the bytes show that
  // it did not.
  check("projects.json: kopiota ei saatu -> tiedostoa ei ylikirjoiteta",
        ps3->writesBlocked() && holds(lockedFile, unreadable), "");
  const Strings notices = pending();
  check("projects.json: kopion puuttumisesta kerrotaan",
        !notices.empty() && notices.front().find("no copy could be made") != std::string::npos,
        ProbeChecks::describe(notices));
}

// The mix list and the two effect chains.
void mixAndChains(const std::string& folder, const StateCheck& check) {
  const std::string mixFile = join(folder, "mixtracks.json");
  write(mixFile, unreadable);
  MixStore mix(mixFile, tell);
  check("mixtracks.json: kopio talteen", copies(mixFile).size() == 1 && mix.tracks().empty(), "");
  MixTrack track;
  track.id = Uuid::make();
  track.path = "/a.wav";
  track.displayName = "a";
  track.trimEnd = 1;
  track.sourceDuration = 1;
  ProbeSupport::require(mix.append(track));
  check("mixtracks.json: tallennus jalkeen kelvollinen, kopio ennallaan",
        mixTrackCount(mixFile) == 1 && copyIsExact(mixFile), "");

  // The mix case does not look at the queue, so its notice and those of the locked project store
  // must go before the next whole-list comparison.
  resetNotices();
  const std::string fxFile = join(folder, "fx-chain.json");
  write(fxFile, unreadable);
  FXChainStore fx = chainStore(fxFile);
  check("fx-chain.json: kopio talteen + ilmoitus",
        copies(fxFile).size() == 1 &&
            pending() == Strings{"Your FX chain file could not be read; a copy was kept. Starting empty."},
        ProbeChecks::describe(pending()));
  fx.setPendingLoad("probe.plugin");
  // The file is read right after setPendingLoad with no wait between, so this passes only if the
  // write is done when that call returns.
  check("fx-chain.json: karanteenikirjoitus toimii kopion jalkeen (synkroninen, kelvollinen JSON)",
        pendingLoad(fxFile) == std::optional<std::string>("probe.plugin"), "");

  resetNotices();
  const std::string seamFile = join(folder, "seam-fx-chain.json");
  write(seamFile, unreadable);
  // Built like the previous store except for the path, so the different notice text has to follow
  // from the path.
  FXChainStore seam = chainStore(seamFile);
  check("seam-fx-chain.json: oma ilmoitusteksti",
        pending() == Strings{"Your Zozi Vudiz FX chain file could not be read; a copy was kept. Starting empty."}, "");
}

std::string describe(const DefaultSessionRepair::Outcome& outcome) {
  using Kind = DefaultSessionRepair::Outcome::Kind;
  switch (outcome.kind) {
    case Kind::keptCopy:
      return "keptCopy(" + outcome.copyPath + ")";
    case Kind::notNeeded:
      return "notNeeded";
    case Kind::emptyFile:
      return "emptyFile";
    case Kind::copyFailed:
      return "copyFailed";
  }
  return "?";
}

// Five copies a minute apart, then two in one second.
void copyNaming(const std::string& folder, const StateCheck& check) {
  const std::string rot = join(folder, "rot.json");
  // Fixed times give distinct stamps without waiting: the five copies fall 0, 60, 120, 180 and 240
  // s after the base.
  const Clock::Date base = Clock::Date{} + std::chrono::seconds(1792000000);
  write(rot, unreadable);
  Strings made;
  for (int i = 0; i < 5; ++i) {
    if (auto copy = UnreadableStateBackup::keepCopy(rot, base + std::chrono::seconds(60 * i))) made.push_back(*copy);
  }
  Strings newest;
  // With five copies the loop starts at 5 - 3 = 2 and takes indexes 2, 3 and 4. With three or
  // fewer it starts at 0, which keeps the unsigned subtraction from wrapping.
  for (size_t i = made.size() > 3 ? made.size() - 3 : 0; i < made.size(); ++i)
    newest.push_back(Paths::lastComponent(made[i]));
  const Strings kept = copies(rot);
  check("rajaus: viisi kopiota -> 3 uusinta jaa", kept.size() == 3 && kept == newest, ProbeChecks::describe(kept));

  // Both calls get the same time, later than the 240 s of the last copy, so the two names would
  // collide without a suffix.
  const auto a = UnreadableStateBackup::keepCopy(rot, base + std::chrono::seconds(1000));
  const auto b = UnreadableStateBackup::keepCopy(rot, base + std::chrono::seconds(1000));
  check("sama sekunti: kopiot eivat ylikirjoita toisiaan (-2) ja uusin sailyy",
        a && b && *a != *b && FileIO::exists(*b), ProbeChecks::describe(a) + " " + ProbeChecks::describe(b));

  // The name comes from the returned path, so it does not matter if pruning has removed the file
  // by now.
  const std::string first = made.empty() ? "-" : Paths::lastComponent(made.front());
  check("nimi on <nimi>.bak-unreadable-yyyyMMdd-HHmmss",
        !made.empty() && std::regex_match(first, std::regex(R"(^rot\.json\.bak-unreadable-\d{8}-\d{6}$)")), first);
}

// What start-up finds in the Default Session template.
void templateRepair(const std::string& folder, const StateCheck& check) {
  using Outcome = DefaultSessionRepair::Outcome;
  // One path serves all cases and their order matters: the missing-file case needs it unwritten,
  // and the cases that expect no copies must precede the one that leaves a copy behind.
  const std::string templ = join(folder, "template.tambrelix");
  auto inspect = [&templ](Clock::Date now) { return DefaultSessionRepair::inspect(templ, now); };
  check("template: puuttuva tiedosto -> ei tarvetta", inspect(Clock::now()) == Outcome::notNeeded(), "");
  resetNotices();
  write(templ, "");
  check("template: tyhja tiedosto -> emptyFile (korjattava, ei kopiota eika ilmoitusta)",
        inspect(Clock::now()) == Outcome::emptyFile() && copies(templ).empty() && pending().empty(), "");
  ProbeSupport::require(SessionStore::save(Session{}, templ, false));
  check("template: kelvollinen sessio -> ei kopiota",
        inspect(Clock::now()) == Outcome::notNeeded() && copies(templ).empty(), "");
  write(templ, R"({"folders":[]})");
  check("template: vanha vajaa sessio purkautuu eika kopioidu",
        inspect(Clock::now()) == Outcome::notNeeded() && copies(templ).empty(), "");
  write(templ, unreadable);
  const Outcome r = inspect(Clock::now());
  // The kind is compared instead of the whole outcome because the path of the copy is not known
  // beforehand.
  if (r.kind == Outcome::Kind::keptCopy) {
    check("template: roska -> kopio tavutarkasti, alkuperainen ennallaan",
          holds(r.copyPath, unreadable) && holds(templ, unreadable), "");
  } else {
    check("template: roska -> kopio talteen", false, describe(r));
  }
  ::chmod(folder.c_str(), 0555);
  // The template lies directly in the probe folder, so the read-only mode hits the whole folder
  // and must be undone before anything else is written there.
  Outcome r2;
  {
    EnforcedPermissions asUser;
    r2 = inspect(Clock::now() + std::chrono::seconds(500));
  }
  ::chmod(folder.c_str(), 0755);
  check("template: kopiota ei saa tehda -> copyFailed, tiedostoon ei kosketa",
        r2 == Outcome::copyFailed() && holds(templ, unreadable), describe(r2));
}

}  // namespace

void unreadableStateFiles(const std::string& probeFolder, const StateCheck& check) {
  ProbeSupport::line("state-hardening: (4) lukukelvottomat tilatiedostot");
  resetNotices();
  projectList(probeFolder, check);
  mixAndChains(probeFolder, check);
}

// Needs no reset of its own: the naming checks ignore the queue, and the template checks clear it
// before they look at it.
void backupCopies(const std::string& probeFolder, const StateCheck& check) {
  copyNaming(probeFolder, check);
  templateRepair(probeFolder, check);
}

}  // namespace StateHardeningSections
