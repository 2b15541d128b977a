/*
 * Checks the rules for the recent-sessions list and for merging settings sent by the page with
 * those the application holds. List cleaning, recording and menu titles are tested as plain
 * functions on made-up paths, which need not exist. Loading is tested by decoding JSON built here,
 * and saving by writing settings files in the probe's folder and reading them through a second
 * store. Each helper builds its own fixtures, and the two that write files use different names, so
 * none depends on what another leaves behind.
 */
#include "probes/StateHardeningSections.h"

#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "probes/support/ProbeChecks.h"
#include "probes/support/ProbeSupport.h"
#include "state/AppSettings.h"
#include "state/RecentSessions.h"
#include "state/SettingsStore.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <set>

namespace StateHardeningSections {

namespace {

using Paths::join;
using Strings = std::vector<std::string>;

std::string describe(const Strings& texts) { return ProbeChecks::describe(texts); }

// A set drops duplicates, so equal sizes mean that no title occurs twice.
bool distinct(const Strings& texts) { return std::set<std::string>(texts.begin(), texts.end()).size() == texts.size(); }

// Serialised and read back the way settings.json is; none when the bytes do not decode.
std::optional<AppSettings> decoded(const nlohmann::json& object) { return SettingsStore::decode(object.dump()); }

// The recent-sessions rules: internal paths, spellings of one path, recording, the limit.
void recentList(const std::string& folder, const StateCheck& check) {
  const std::string appSupport = join(folder, "AppSupport");
  const std::string templ = join(appSupport, "template.tambrelix");
  const std::string recovery = join(appSupport, "recovery.tambrelix");
  const std::string hamlet = join(folder, "Shows/Hamlet/Show.tambrelix");
  const std::string macbeth = join(folder, "Shows/Macbeth/Show.tambrelix");
  const std::string other = join(folder, "Shows/Other.tambrelix");
  // Carries neither of the two reserved names, so only its place below the support folder can make
  // it internal.
  const std::string nested = join(appSupport, "anything/else.tambrelix");
  const std::optional<std::string> noTemplate;

  // Eight entries go in and three come out: template, recovery, nested, the second hamlet and the
  // empty string drop, and the first hamlet keeps its place.
  auto cleaned =
      RecentSessions::sanitized({templ, hamlet, recovery, nested, macbeth, hamlet, "", other}, noTemplate, appSupport);
  check("sisaiset (template, recovery, tietokansion alikansio) pois, kaksoiskappale + tyhja pois, jarjestys sailyy",
        cleaned == Strings{hamlet, macbeth, other}, describe(cleaned));
  // Lies outside the support folder, so it is filtered only because it is passed as the template
  // path.
  const std::string elsewhere = "/elsewhere/Default.tambrelix";
  cleaned = RecentSessions::sanitized({other, elsewhere, hamlet}, elsewhere, appSupport);
  check("asetuksiin tallennettu templatePath suodatetaan vaikka se on muualla", cleaned == Strings{other, hamlet},
        describe(cleaned));
  // Both spellings lead back to the support folder, so paths must be normalised before they are
  // compared. The second shows that the folder itself counts as internal too.
  check("polun muoto: loppukauttaviiva ja .. -osat tasataan",
        RecentSessions::isInternal(appSupport + "/../AppSupport/template.tambrelix", noTemplate, appSupport) &&
            RecentSessions::isInternal(appSupport + "/", noTemplate, appSupport),
        "");
  // "AppSupport2" begins with "AppSupport", so a bare prefix test would match; the comparison has
  // to stop at a path separator.
  check("etuliitetormays ei osu (AppSupport2)",
        !RecentSessions::isInternal(folder + "/AppSupport2/x.tambrelix", noTemplate, appSupport), "");
  auto recording = [&](const std::string& path, const Strings& list, size_t limit) {
    return RecentSessions::recording(path, list, noTemplate, appSupport, limit);
  };
  check("recording: sisaista ei kirjata", recording(templ, {hamlet}, 100) == Strings{hamlet}, "");
  // Macbeth moves from second place to the front instead of being added again, so the list stays
  // at three.
  check("recording: oma sessio etunenaan, ei tuplia",
        recording(macbeth, {hamlet, macbeth, other}, 100) == Strings{macbeth, hamlet, other}, "");
  // With a limit of 2 the new session is put in front first and the cut comes from the end:
  // hamlet, macbeth, other becomes hamlet, macbeth.
  check("recording: ylaraja", recording(hamlet, {macbeth, other}, 2) == Strings{hamlet, macbeth}, "");
  // The old list is cleaned in the same step, so internal paths already stored in it leave at the
  // next recording.
  check("recording: likainen vanha lista siivoutuu samalla",
        recording(hamlet, {templ, macbeth, recovery}, 100) == Strings{hamlet, macbeth}, "");
}

// Older settings files: the application's own files leave the recent list as it loads.
void olderSettingsFiles(const StateCheck& check) {
  // The decoder is given no folder, so the fixture has to use the application's real support
  // folder. Its paths are only text here and nothing is written there.
  const std::string support = Folders::supportFolder();
  const std::string custom = "/Users/x/Custom Default.tambrelix";
  nlohmann::json older = nlohmann::json::object();
  // Of the four paths one should remain: two lie in the support folder, and custom is named as the
  // template in the same object.
  older["recentSessionPaths"] =
      Strings{support + "/template.tambrelix", "/Users/x/Show A.tambrelix", support + "/recovery.tambrelix", custom};
  older["templateSessionPath"] = custom;
  if (auto settings = decoded(older)) {
    check("vanha settings.json: template/recovery/oma Default-polku siivotaan latauksessa",
          settings->recentSessionPaths == Strings{"/Users/x/Show A.tambrelix"}, describe(settings->recentSessionPaths));
  } else {
    // Reported as a failed check, so that a decoding failure is not passed over in silence.
    check("AppSettings purkautuu", false, "");
  }
  // With no template path in the file, cleaning must still work and must leave the user's own
  // session alone.
  nlohmann::json plain = nlohmann::json::object();
  plain["recentSessionPaths"] = Strings{"/Users/x/A.tambrelix"};
  if (auto settings = decoded(plain)) {
    check("settings.json ilman templatePath:ia sailyttaa kayttajan polut",
          settings->recentSessionPaths == Strings{"/Users/x/A.tambrelix"}, "");
  } else {
    check("vanha settings purkautuu", false, "");
  }
}

// The page sends its settings back: the native-owned fields keep the application's values.
void nativeOwnedMerge(const std::string& folder, const StateCheck& check) {
  const std::string hamlet = join(folder, "Shows/Hamlet/Show.tambrelix");
  const std::string macbeth = join(folder, "Shows/Macbeth/Show.tambrelix");
  AppSettings native;
  // The page's copy below is older and knows only hamlet, so a merge that took the page's list
  // would lose macbeth.
  native.recentSessionPaths = {macbeth, hamlet};
  native.templateSessionPath = "/Users/x/Custom Default.tambrelix";
  native.audioOutputDeviceUID = "uid-new";
  native.projectsRootPath = "/Users/x/Projects";
  native.lastSeenBuildStamp = "build-new";
  native.exportDropFolderPath = "/Users/x/Drops";
  AppSettings page;
  page.recentSessionPaths = {hamlet};
  page.lastSeenBuildStamp = "build-old";
  page.hoverHints = false;
  page.startupBehavior = "recent";
  page.theme = "light";

  // Called on the page's settings with the application's as the argument: native-owned fields come
  // from the argument, the rest from the page.
  const AppSettings merged = page.preservingNativeOwned(native);
  check("setSettings-yhdistys: Recent-lista ja muut natiivin kentat pysyvat tuoreina",
        merged.recentSessionPaths == Strings{macbeth, hamlet} &&
            merged.templateSessionPath == native.templateSessionPath && merged.lastSeenBuildStamp == "build-new" &&
            merged.audioOutputDeviceUID == std::optional<std::string>("uid-new") &&
            merged.projectsRootPath == std::optional<std::string>("/Users/x/Projects") &&
            merged.exportDropFolderPath == "/Users/x/Drops",
        describe(merged.recentSessionPaths) + " " + merged.lastSeenBuildStamp);
  // The other half of the rule: a merge that simply returned the native settings would pass the
  // check above but fail here.
  check(
      "setSettings-yhdistys: JS:n omat muutokset menevat perille",
      merged.hoverHints == std::optional<bool>(false) && merged.startupBehavior == "recent" && merged.theme == "light",
      "");

  const std::string file = join(folder, "settings-E17.json");
  SettingsStore store(file);
  ProbeSupport::require(store.update(native));
  // The merge takes its native side from the store, which holds the values saved on the line
  // before, so the file ends up with the native list and the page's own choices.
  ProbeSupport::require(store.update(page.preservingNativeOwned(store.settings())));
  // A new store on the same file, so the values come from disk and not from the memory of the
  // first store.
  const AppSettings reloaded = SettingsStore(file).settings();
  check("setSettings-yhdistys: levylta ladattuna Recent-lista ehja, startupBehavior=recent tallessa",
        reloaded.recentSessionPaths == Strings{macbeth, hamlet} && reloaded.startupBehavior == "recent" &&
            reloaded.hoverHints == std::optional<bool>(false),
        describe(reloaded.recentSessionPaths));
}

// A selection cleared on the page stays cleared, in memory and in the file.
void lastSelectedFile(const std::string& folder, const StateCheck& check) {
  const std::string file = join(folder, "settings-last.json");
  AppSettings s;
  s.lastSelectedFile =
      AppSettings::Object<std::string>{{"path", "/lib/A/door.wav"}, {"name", "door.wav"}, {"format", "WAV"}};
  SettingsStore store(file);
  ProbeSupport::require(store.update(s));
  const auto read = SettingsStore(file).settings().lastSelectedFile;
  // count() goes before at(), which throws when the key is missing.
  check("lastSelectedFile: tallentuu ja latautuu levyltä",
        read && read->count("path") && read->at("path") == "/lib/A/door.wav", "");

  // Starts from the full settings and drops a single key, so the decoded result differs from s in
  // the selection alone.
  nlohmann::json object = s.toJson();
  object.erase("lastSelectedFile");
  auto withoutKey = decoded(object);
  check("lastSelectedFile: JSON ilman avainta purkautuu nil:ksi", withoutKey && !withoutKey->lastSelectedFile, "");
  // If decoding failed, the check above has already reported it, and default settings let the rest
  // run.
  const AppSettings cleared = withoutKey.value_or(AppSettings());
  // An explicit null is the other way to write no selection, and it has to decode like the missing
  // key.
  object["lastSelectedFile"] = nullptr;
  auto withNull = decoded(object);
  check("lastSelectedFile: JSON null purkautuu nil:ksi", withNull && !withNull->lastSelectedFile, "");

  // The store still holds door.wav here. The selection is not native-owned, so the page's empty
  // value has to win; treating empty as not sent would bring the old selection back.
  ProbeSupport::require(store.update(cleared.preservingNativeOwned(store.settings())));
  check("lastSelectedFile: tyhjennys ei herää henkiin setSettings-yhdistyksessä eikä levyltä ladattaessa",
        !store.settings().lastSelectedFile && !SettingsStore(file).settings().lastSelectedFile, "");
  // A file that cannot be read proves nothing about the key.
  auto text = FileIO::read(file);
  // The key itself has to be gone from the text, not merely hold null.
  check("lastSelectedFile: settings.json ei sisällä avainta tyhjennyksen jälkeen",
        text && text->find("lastSelectedFile") == std::string::npos, "");
}

void menuTitles(const std::string& folder, const StateCheck& check) {
  const std::string hamlet = join(folder, "Shows/Hamlet/Show.tambrelix");
  const std::string macbeth = join(folder, "Shows/Macbeth/Show.tambrelix");
  const std::string other = join(folder, "Shows/Other.tambrelix");
  // Both files have different names, so no folder is needed to tell them apart.
  auto titles = RecentSessions::menuTitles({hamlet, other});
  check("valikko: yksilolliset nimet pelkkana nimena", titles == Strings{"Show", "Other"}, describe(titles));
  // Hamlet and Macbeth share the name Show and get their folder added, while Other is unique and
  // stays bare.
  const auto sameName = RecentSessions::menuTitles({hamlet, macbeth, other});
  check("valikko: samannimiset saavat \"nimi \u2014 kansio\", muut pysyvat",
        sameName == Strings{"Show \u2014 Hamlet", "Show \u2014 Macbeth", "Other"}, describe(sameName));
  const auto sameFolder = RecentSessions::menuTitles({"/a/Hamlet/Cue.tambrelix", "/b/Hamlet/Cue.tambrelix"});
  check("valikko: sama kansionimi eri puissa -> kaksi ylinta kansiota",
        sameFolder == Strings{"Cue \u2014 a/Hamlet", "Cue \u2014 b/Hamlet"}, describe(sameFolder));
  // The rule behind the cases above: within one menu, two sessions never show the same title.
  check("valikko: kaikki otsikot eroavat toisistaan", distinct(sameFolder) && distinct(sameName), "");
}

}  // namespace

void recentSessions(const std::string& probeFolder, const StateCheck& check) {
  ProbeSupport::line("state-hardening: (3) Recent Sessions");
  recentList(probeFolder, check);
  olderSettingsFiles(check);
  nativeOwnedMerge(probeFolder, check);
  lastSelectedFile(probeFolder, check);
  menuTitles(probeFolder, check);
}

}  // namespace StateHardeningSections
