#include "probes/CompositionStoreProbe.h"

#include "audio/AudioOutputDeviceManager.h"
#include "bridge/projects/ProjectRows.h"
#include "compose/CompositionCases.h"
#include "compose/CompositionStore.h"
#include "library/FolderScanner.h"
#include "library/LibraryDatabase.h"
#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "platform/formats/JsonDecode.h"
#include "platform/queues/TimeStamp.h"
#include "probes/support/ProbeChecks.h"
#include "probes/support/ProbeSupport.h"
#include "projects/ProjectCopy.h"
#include "projects/ProjectStore.h"
#include "sessions/Session.h"
#include "sessions/SessionCompositions.h"
#include "sessions/SessionStore.h"
#include "state/AllowedRoots.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <set>
#include <stdexcept>

using nlohmann::json;
using ProbeSupport::line;

namespace CompositionStoreProbe {

namespace {

const char* const track = "/sd/track.wav";

TrackComposition C(double cents) {
  TrackComposition c;
  c.pitchCents = cents;
  return c;
}

double wallSeconds() { return TimeStamp::secondsSince1970(std::chrono::system_clock::now()); }

void noNotices(const std::string&) {}

std::optional<json> jsonObject(const std::string& file) {
  auto text = FileIO::read(file);
  if (!text) return std::nullopt;
  auto value = JsonDecode::parse(*text);
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

std::optional<double> num(const json& r, const char* key) {
  auto it = r.find(key);
  if (it == r.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// Page numbers and booleans alike.
std::optional<bool> boolean(const json& r, const char* key) {
  auto it = r.find(key);
  if (it == r.end()) return std::nullopt;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0;
  return std::nullopt;
}

bool flag(const json& r, const char* key) { return boolean(r, key).value_or(false); }

bool numberIs(const json& object, const char* key, double expected) {
  auto it = object.find(key);
  return it != object.end() && it->is_number() && it->get<double>() == expected;
}

bool pitchIs(const std::optional<TrackComposition>& c, double cents) { return c && c->pitchCents == cents; }

struct Run {
  std::string folder;
  ProbeChecks checks{ProbeChecks::Shape::state};
  int sdCounter = 0;

  void check(bool ok, const std::string& text) { checks.check(ok, text); }
  std::string at(const std::string& name) const { return Paths::join(folder, name); }

  static void write(const std::string& file, const std::string& text) {
    ProbeSupport::require(FileIO::writeAtomically(file, text));
  }

  static std::unique_ptr<CompositionStore> store(const std::string& file) {
    return std::make_unique<CompositionStore>(file, noNotices);
  }

  // --- helpers of the saved-at scenarios

  std::string sdDir() {
    std::string dir = at("savedat-" + std::to_string(++sdCounter));
    ProbeSupport::require(FileIO::createDirectories(dir));
    return dir;
  }
  static std::unique_ptr<CompositionStore> openStore(const std::string& dir, double now) {
    auto s = store(Paths::join(dir, "compositions.json"));
    s->clock = [now] { return now; };
    return s;
  }
  static std::optional<CompositionStore::AdoptOutcome> openSession(CompositionStore& s, const std::string& file) {
    auto session = Session::load(file);
    if (!session) return std::nullopt;
    return ProbeSupport::require(SessionCompositions::adopt(s, *session, FileIO::modificationTime(file)));
  }
  // The store's entries and stamps as a session file, given the modification time.
  static std::string saveSession(const CompositionStore& s, const std::string& file, double mtime) {
    Session session;
    session.compositions.emplace();
    for (const auto& [path, composition] : s.compositions()) (*session.compositions)[path] = composition.toStoredJson();
    session.compositionSavedAt = s.savedAtTable().toMap();
    ProbeSupport::require(SessionStore::save(session, file, false));
    ProbeSupport::require(FileIO::setModificationTime(file, mtime));
    return file;
  }
  static int backups(const std::string& dir) {
    int count = 0;
    for (const auto& name : FileIO::list(dir).value_or(std::vector<std::string>{}))
      if (name.rfind("compositions.json.bak-session-", 0) == 0) ++count;
    return count;
  }
  static std::optional<std::map<std::string, double>> clearedOnDisk(const std::string& dir) {
    auto side = jsonObject(Paths::join(dir, "compositions-cleared.json"));
    if (!side) return std::nullopt;
    auto cleared = side->find("cleared");
    if (cleared == side->end() || !cleared->is_object()) return std::nullopt;
    std::map<std::string, double> times;
    for (auto it = cleared->begin(); it != cleared->end(); ++it)
      if (it.value().is_number()) times[it.key()] = it.value().get<double>();
    return times;
  }
  static double mtime(const std::string& file) { return FileIO::modificationTime(file).value_or(-1); }
  static bool clearedAt(const CompositionStore& s, const std::string& path, double t) {
    const auto* stamp = s.cleared().find(path);
    return stamp && *stamp == t;
  }
  static bool onlyPath(const std::vector<std::string>& list, const std::string& path) {
    return list == std::vector<std::string>{path};
  }

  void fieldsSection();
  void eqSection();
  bool projectPathsSection();
  void damageSection();
  void stubSection();
  void adoptSection();
  void savedAtSection();
  void tombstoneScenarios();
  void stableTimeScenarios();
  void olderLoaderScenarios();
  void unreadableAgainstSessionScenarios();
  void deviceSection();

  std::unique_ptr<CompositionStore> sectionStore;
  json clearPayload;
};

// ---------------------------------------------------------------------------------------------

json fullPayload() {
  return json{{"selectionStart", 1.0},
              {"selectionEnd", 5.0},
              {"trimStart", nullptr},
              {"trimEnd", nullptr},
              {"loopOn", true},
              {"vampOn", true},
              {"reverseOn", false},
              {"vampCycles", 31},
              {"reverseApplied", true},
              {"reverseStart", 1.25},
              {"eqOn", true},
              {"compFadeIn", 3.0},
              {"fxTail", false},
              {"fadeOutSeconds", 0.581},
              {"fadeOutShape", -0.8},
              {"fadeCurveGen", nullptr},
              {"fxLevel", 0.733},
              {"fxParamCurves", json::array()},
              {"reverseEnd", 4.5},
              {"loopFadeSeconds", 0.4},
              {"loopFadeArmed", true},
              {"mirrorLoopOn", true},
              {"loopSeamFromEnd", true},
              {"pitchCents", 800.0},
              {"gainDb", -2.5},
              {"eq", EQSettings::flat().jsObject()},
              {"pitchOn", true},
              {"gainOn", true},
              {"gridOn", false},
              {"compFadeOut", 2.0},
              {"fadeInSeconds", 0.589},
              {"fadeInShape", 0.6},
              {"fadeCurve", nullptr},
              {"fxMode", "fade"},
              {"fxCurve", nullptr}};
}

json clearStatePayload() {
  json q = json::object();
  for (const char* key : {"selectionStart", "selectionEnd", "trimStart", "trimEnd", "reverseStart", "reverseEnd",
                          "loopFadeSeconds", "fadeInShape", "fadeOutShape", "fadeCurve", "fadeCurveGen", "fxCurve"})
    q[key] = nullptr;
  for (const char* key : {"loopOn", "vampOn", "reverseOn", "reverseApplied", "loopFadeArmed", "mirrorLoopOn",
                          "loopSeamFromEnd", "eqOn", "gridOn"})
    q[key] = false;
  q["pitchOn"] = true;
  q["gainOn"] = true;
  q["vampCycles"] = 2;
  for (const char* key : {"pitchCents", "gainDb", "fadeInSeconds", "fadeOutSeconds", "fxLevel"}) q[key] = 0;
  q["fxMode"] = "off";
  q["eq"] = EQSettings::flat().jsObject();
  return q;
}

void Run::fieldsSection() {
  line("H1: uudet kentat natiivin lapi levylle ja takaisin");
  const std::string file = at("compositions.json");
  sectionStore = store(file);
  ProbeSupport::require(sectionStore->set(TrackComposition::fromJSONObject(fullPayload()), "/t/lm.wav"));
  auto back = store(file)->composition("/t/lm.wav");
  check(back.has_value(), "Zozi Vudiz -kompositio loytyy levylta uudelleenlatauksen jalkeen");
  if (back) {
    json r = CompositionCases::compositionReply(back);
    check(boolean(r, "loopFadeArmed") == true, "loopFadeArmed palaa (Zozi Vudiz aseistuu)");
    check(num(r, "loopFadeSeconds") == 0.4, "loopFadeSeconds palaa (sauman pituus)");
    check(boolean(r, "loopSeamFromEnd") == true, "loopSeamFromEnd palaa (sauman suunta)");
    check(boolean(r, "mirrorLoopOn") == true, "mirrorLoopOn palaa");
    check(boolean(r, "reverseApplied") == true && num(r, "reverseStart") == 1.25 && num(r, "reverseEnd") == 4.5,
          "reverseApplied + alue palaavat");
    check(num(r, "fadeInShape") == 0.6 && num(r, "fadeOutShape") == -0.8, "fade-muodot palaavat");
    check(num(r, "compFadeIn") == 3 && num(r, "compFadeOut") == 2 && boolean(r, "fxTail") == false,
          "kompositio-fade ja FX tail palaavat");
    check(num(r, "selectionStart") == 1 && num(r, "selectionEnd") == 5 && num(r, "vampCycles") == 31,
          "vanhat kentat (valinta, cycles) ennallaan");
    bool same = false;
    try {
      same = TrackComposition::fromStoredJson(json::parse(back->toStoredJson().dump())) == *back;
    } catch (const std::exception&) {
      same = false;
    }
    check(same, "Codable-kierto (encode -> decode) identtinen");
  }

  const std::string oldFile = at("old-compositions.json");
  write(
      oldFile,
      "{\"/old/a.wav\": {\"loopOn\": true, \"pitchCents\": 300, \"vampCycles\": 8, \"fxMode\": \"fade\", "
      "\"fxLevel\": 0.5,\n  \"selectionStart\": 0.5, \"selectionEnd\": 2.5, \"eqOn\": false, \"fadeInSeconds\": 0.2}}");
  auto old = store(oldFile)->composition("/old/a.wav");
  check(old && old->pitchCents == 300 && old->vampCycles == 8,
        "vanha compositions.json latautuu (pitch 300, cycles 8)");
  if (old) {
    json r = CompositionCases::compositionReply(old);
    check(!flag(r, "loopFadeArmed") && !flag(r, "reverseApplied") && !flag(r, "mirrorLoopOn") &&
              !flag(r, "loopSeamFromEnd") && !r.contains("loopFadeSeconds") && !r.contains("fadeInShape") &&
              !r.contains("reverseStart"),
          "vanhan kompositiot: uudet kentat oletuksilla (false/puuttuu)");
    check(!r.contains("compFadeIn") && !r.contains("compFadeOut") && !r.contains("fxTail"),
          "oletuskentat eivat lahde JS:lle (applyComposition pitaa raidan oletukset)");
  }

  clearPayload = clearStatePayload();
  TrackComposition clear = TrackComposition::fromJSONObject(clearPayload);
  check(clear.vampCycles == 2 && clear.isEmpty(),
        "W3: Clear-tilan tallennusmuoto (vampCycles 2 mukana) = tyhja kompositio (isEmpty)");
  TrackComposition ownCycles = clear;
  ownCycles.vampCycles = 5;
  check(!ownCycles.isEmpty(), "W3: oma kierrosluku (5) ilman Loop Cyclesia on edelleen sisaltoa");
  TrackComposition cyclesOn = clear;
  cyclesOn.vampOn = true;
  check(!cyclesOn.isEmpty(), "W3: Loop Cycles paalla on sisaltoa (myos oletuskierrosluvulla)");

  TrackComposition stub;
  stub.vampCycles = 2;
  auto stubStore = store(at("stub.json"));
  ProbeSupport::require(stubStore->set(stub, "/t/stub.wav"));
  check(!stubStore->composition("/t/stub.wav"), "W3: oletuskierrosluvun tynkamerkinta ei tallennu");
  try {
    const std::string from = at("w3src"), into = at("w3dst");
    for (const auto& made : {from, into})
      if (auto failure = FileIO::createDirectories(made)) throw std::runtime_error(*failure);
    const std::string source = Paths::join(from, "stub.wav");
    if (auto failure = FileIO::writeAtomically(source, "RIFF")) throw std::runtime_error(*failure);
    auto copied = ProjectCopy::copyWholeFile(
        source, into, [&stub](const std::string&) { return std::optional<TrackComposition>(stub); },
        [](const TrackComposition&, const std::string&) {});
    if (!copied) throw std::runtime_error(copied.reason());
    check(copied->created && !copied->compositionCopied,
          "W3: Add to Project ei ilmoita kopioineensa tyhjaa (tynka)kompositiota");
  } catch (const std::exception& error) {
    check(false, std::string("W3: Add to Project -koe ei kaynnistynyt: ") + error.what());
  }

  ProbeSupport::require(sectionStore->set(clear, "/t/lm.wav"));
  check(!sectionStore->composition("/t/lm.wav"), "tyhja kompositio poistaa merkinnan");
  check(!store(file)->composition("/t/lm.wav"), "merkinta poissa myos levylta");
  check(!TrackComposition::fromJSONObject(json{{"loopFadeArmed", true}}).isEmpty(),
        "pelkka loopFadeArmed tekee kompositiosta sisaltoa");
  check(!TrackComposition::fromJSONObject(json{{"fadeInShape", 0.6}}).isEmpty(),
        "pelkka ei-oletus fade-muoto tekee kompositiosta sisaltoa");
}

void Run::eqSection() {
  line("H2: EQ natiivin lapi levylle ja takaisin");
  EQSettings eq = EQSettings::flat();
  eq.bands[0].frequency = 76;
  eq.bands[0].enabled = false;
  eq.bands[2].bandwidth = 1.7;
  eq.bands[3].frequency = 5000;
  eq.bands[3].gain = -4;
  eq.bands[5].enabled = true;
  json payload = clearPayload;
  payload["eq"] = eq.jsObject();
  payload["eqOn"] = true;
  payload["pitchCents"] = 800;
  ProbeSupport::require(sectionStore->set(TrackComposition::fromJSONObject(payload), "/t/eq.wav"));

  json r = CompositionCases::compositionReply(store(at("compositions.json"))->composition("/t/eq.wav"));
  if (!r.is_object()) r = json::object();
  std::optional<std::vector<json>> bands;
  if (auto e = r.find("eq"); e != r.end() && e->is_object()) {
    if (auto b = e->find("bands"); b != e->end() && b->is_array() &&
                                   std::all_of(b->begin(), b->end(), [](const json& x) { return x.is_object(); }))
      bands = std::vector<json>(b->begin(), b->end());
  }
  check(bands && bands->size() == 6, "getComposition-vastauksen eq.bands on 6 kaistaa");
  if (bands && bands->size() == 6) {
    const auto& b = *bands;
    check(numberIs(b[3], "f", 5000) && numberIs(b[3], "g", -4), "HIGH-MID 5000 Hz -4 dB palaa");
    check(b[5].value("on", json()) == json(true) && b[0].value("on", json()) == json(false),
          "Hi-Cut paalla / Lo-Cut pois palaavat (JS-totuusarvoina)");
    check(numberIs(b[0], "f", 76) && numberIs(b[2], "bw", 1.7), "Lo-Cut 76 Hz ja LOW-MID Q-leveys palaavat");
    const std::vector<std::string> expected = {"loCut", "lowShelf", "peak", "peak", "highShelf", "hiCut"};
    bool order = true;
    for (size_t i = 0; i < 6; ++i) {
      auto kind = b[i].find("kind");
      order = order && kind != b[i].end() && kind->is_string() && kind->get<std::string>() == expected[i];
    }
    check(order, "kaistojen kiinteä jarjestys");
  }
  auto eqOn = r.find("eqOn");
  check(eqOn != r.end() && (eqOn->is_boolean() ? eqOn->get<bool>() : eqOn->is_number() && eqOn->get<double>() != 0),
        "eqOn palaa");
}

bool Run::projectPathsSection() {
  line("K2: projektinakyman polut = kompositioavaimet, myos uudelleenkaynnistyksen jalkeen");
  const std::string projectsRoot = at("Music/TAMBRELIX Projects");
  const std::string projectsFile = at("projects.json");
  ProjectStore projects(projectsFile, noNotices);
  projects.rootOverride = projectsRoot;
  const std::string accentWord = "\xC3\xA4\xC3\xA4nit\xC3\xA4";  // "äänitä"
  auto p1 = projects.createProject("TESTI-kompositiot", std::nullopt);
  auto p2 = projects.createProject(accentWord + " kuusitoi", std::nullopt);
  auto p3 = p2 ? projects.createProject("Nested Take", p2->path) : Expected<ProjectFolder>(Failure("no parent"));
  if (!p1 || !p2 || !p3) {
    line("FAIL: projektien luonti");
    return false;
  }
  std::vector<float> tone(8820);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.25f * float(std::sin(double(i) * 0.0627));
  auto writeWav = [&](const std::string& path) { ProbeSupport::writeMonoFile(tone, 44100, path); };
  for (const char* name : {"AMB_Room_Tone_Quiet.wav", "LOOP_Drone_Low.wav", "CUE_Bell_Single 2.aiff.wav"})
    writeWav(Paths::join(p1->path, name));
  writeWav(Paths::join(p2->path, "Drone Tone 26.wav"));
  writeWav(Paths::join(p3->path,
                       "\xC3\x84\xC3\xA4nitys \xE2\x80\x94 2.0s\xE2\x80\x93"
                       "8.0s 7.wav"));

  auto scanned = [](const std::vector<ProjectFolder>& list) {
    std::vector<LibraryFile> files;
    for (const auto& project : list) {
      auto found = FolderScanner::scan(project.path);
      files.insert(files.end(), found.begin(), found.end());
    }
    return files;
  };
  auto pathsOf = [](const std::vector<LibraryFile>& files) {
    std::set<std::string> paths;
    for (const auto& file : files) paths.insert(file.path);
    return paths;
  };
  const auto listed = scanned({*p1, *p2});
  check(listed.size() == 5,
        "projektilistaus nakee 5 tiedostoa (alikansio mukana emossa) - saatiin " + std::to_string(listed.size()));

  TrackComposition k;
  k.pitchCents = 300;
  k.loopOn = true;
  k.vampCycles = 31;
  auto before = store(at("proj-compositions.json"));
  for (const auto& file : listed) ProbeSupport::require(before->set(k, file.path));
  check(before->compositions().size() == 5, "5 komposition tallennus listauspoluilla");

  // The session document in its stored form: projects and compositions by path.
  json projectList = json::array();
  for (const auto& project : projects.projects()) projectList.push_back(project.toJson());
  json compositions = json::object();
  for (const auto& [path, composition] : before->compositions()) compositions[path] = composition.toStoredJson();
  const std::string sessionFile = at("TESTI.tambrelix");
  ProbeSupport::require(FileIO::writeJsonAtomically(sessionFile, {{"folders", json::array()},
                                                                  {"files", json::array()},
                                                                  {"projects", projectList},
                                                                  {"compositions", compositions}}));
  auto session = Session::load(sessionFile);

  ProjectStore restarted(projectsFile, noNotices);
  auto after = store(at("restart-compositions.json"));
  if (session && session->compositions) {
    CompositionStore::Table table;
    for (const auto& [path, value] : *session->compositions) {
      try {
        table[path] = TrackComposition::fromStoredJson(value);
      } catch (const JsonDecode::DecodeError&) {
        // An entry that does not decode stays missing: the checks below count it.
      }
    }
    ProbeSupport::require(after->replace(table));
  }
  const auto rescanned = scanned(restarted.projects());
  check(pathsOf(rescanned) == pathsOf(listed), "uudelleenskannaus tuottaa SAMAT polut kuin ennen sammutusta (" +
                                                   std::to_string(pathsOf(rescanned).size()) + ")");
  auto lacking = std::count_if(rescanned.begin(), rescanned.end(),
                               [&](const LibraryFile& file) { return !after->composition(file.path); });
  check(lacking == 0, "jokaiselle listauspolulle loytyy kompositio uudelleenkaynnistyksen jalkeen (puuttuu " +
                          std::to_string(lacking) + ")");
  auto first = after->composition(listed.front().path);
  check(first && first->pitchCents == 300 && first->vampCycles == 31,
        "kompositio sisaltaa tallennetut arvot (pitch 300, cycles 31)");

  AllowedRoots roots;
  for (const auto& project : restarted.projects()) roots.add(project.path);
  check(std::all_of(listed.begin(), listed.end(), [&](const LibraryFile& file) { return roots.isAllowed(file.path); }),
        "projektipolut sallittuja (setComposition/previewFile) kaynnistyksen jalkeen");
  std::vector<std::string> accentPaths;
  for (const auto& file : listed)
    if (file.path.find(accentWord) != std::string::npos) accentPaths.push_back(file.path);
  check(!accentPaths.empty() && std::all_of(accentPaths.begin(), accentPaths.end(),
                                            [&](const std::string& path) { return after->composition(path); }),
        "\xC3\xA4-polut: avain = skannattu polku (" + std::to_string(accentPaths.size()) + " kpl)");

  auto database = LibraryDatabase::temporary();
  const std::string demo = at("Music/TAMBRELIX Demo Sounds");
  ProbeSupport::require(FileIO::createDirectories(demo));
  writeWav(Paths::join(demo, "AMB_Room_Tone_Quiet.wav"));
  database->addFolder("TAMBRELIX Demo Sounds", demo);
  auto rowsOf = [](const std::vector<LibraryFile>& files, const std::string& folderName) {
    std::vector<LibraryDatabase::Row> rows;
    for (const auto& file : files) {
      rows.push_back(ProjectRows::row(file));
      rows.back().folderName = folderName;
    }
    return rows;
  };
  database->insert(rowsOf(FolderScanner::scan(demo), "TAMBRELIX Demo Sounds"));
  database->syncVirtualFolder(ProjectRows::folderName, p1->path + "/",
                              rowsOf(FolderScanner::scan(p1->path), ProjectRows::folderName));
  LibraryDatabase::Query query;
  query.search = "Quiet";
  auto rows = database->page(query);
  check(rows.size() == 2, "All Files 'Quiet': kaksi samannimista rivi\xC3\xA4 (alkuper\xC3\xA4inen + projektikopio)");
  if (rows.size() == 2) {
    check(rows[0].path.find("TAMBRELIX Demo Sounds") != std::string::npos &&
              rows[1].path.find("TAMBRELIX Projects") != std::string::npos,
          "jarjestys deterministinen: alkuperainen ENSIN, projektikopio toisena (polku-tasapeli)");
    check(!after->composition(rows[0].path) && after->composition(rows[1].path),
          "kompositio on projektikopiolla (rivi 2), alkuperaisella (rivi 1) ei - raportin 'tyhja' rivi oli "
          "alkuperainen");
  }
  const std::string databaseFile = database->fileURL();
  database.reset();
  for (const char* suffix : {"", "-wal", "-shm"})
    FileIO::removeFile(databaseFile + suffix).ignore("clean-up; a database leaves -wal and -shm only sometimes");
  return true;
}

void Run::damageSection() {
  line("D1: yksi lukukelvoton merkinta ei vie koko compositions.json:ia");
  const std::string d1Text =
      "{\"/d1/a.wav\": {\"pitchCents\": 300, \"loopOn\": true, \"vampCycles\": 8},\n"
      " \"/d1/bad.wav\": {\"selectionStart\": \"abc\", \"pitchCents\": 700, \"futureField\": {\"x\": [1, 2, 3]}},\n"
      " \"/d1/notdict.wav\": 5,\n"
      " \"/d1/c.wav\": {\"gainDb\": -3, \"fxMode\": \"fade\", \"fxLevel\": 0.5}}";
  const std::string d1 = at("d1-compositions.json");
  write(d1, d1Text);
  auto s = store(d1);
  auto a = s->composition("/d1/a.wav");
  auto c = s->composition("/d1/c.wav");
  check(pitchIs(a, 300) && c && c->gainDb == -3, "luettavat merkinnat latautuvat vaikka toiset ovat rikki");
  check(!s->composition("/d1/bad.wav") && !s->composition("/d1/notdict.wav") && s->skippedOnLoad() == 2,
        "rikkinaiset merkinnat ohitetaan (2 kpl) eika niita nayteta");
  check(FileIO::read(d1 + ".bak-partial") == d1Text,
        "varmuuskopio (.bak-partial) = alkuperainen tiedosto tavu tavulta");
  std::string notice = s->loadNotice().value_or("");
  check(
      notice.rfind("2 saved compositions could not be read", 0) == 0 &&
          notice.find("a copy was kept (d1-compositions.json.bak-partial)") != std::string::npos,
      "B2: osittainen lataus -> ilmoitus 'N saved compositions could not be read; a copy was kept (...bak-partial)': " +
          notice);
  check(!s->fileWasUnreadable(), "B2: osittainen lataus ei ole 'koko tiedosto lukukelvoton'");

  ProbeSupport::require(s->set(C(100), "/d1/new.wav"));
  auto raw = jsonObject(d1);
  bool badKept = false;
  if (raw && raw->contains("/d1/bad.wav") && (*raw)["/d1/bad.wav"].is_object()) {
    const json& bad = (*raw)["/d1/bad.wav"];
    badKept = bad.contains("pitchCents") && bad["pitchCents"].is_number_integer() && bad["pitchCents"] == 700 &&
              bad.contains("futureField") && bad.value("selectionStart", json()) == json("abc");
  }
  check(badKept, "rikkinainen merkinta sailyy levylla sellaisenaan (tuntematon kentta mukana) tallennuksen jalkeen");
  check(raw && raw->value("/d1/notdict.wav", json()) == json(5), "myos muu kuin sanakirja-merkinta sailyy");
  check(raw && raw->contains("/d1/a.wav") && raw->contains("/d1/c.wav") && raw->contains("/d1/new.wav"),
        "luetut ja uusi merkinta levylla");

  auto s2 = store(d1);
  check(pitchIs(s2->composition("/d1/new.wav"), 100) && s2->skippedOnLoad() == 2,
        "uudelleenlataus: uusi mukana, rikkinaiset yha rikkinaisia mutta tallella");
  ProbeSupport::require(s2->set(C(55), "/d1/bad.wav"));
  raw = jsonObject(d1);
  check(raw && (*raw)["/d1/bad.wav"].is_object() && numberIs((*raw)["/d1/bad.wav"], "pitchCents", 55) &&
            !(*raw)["/d1/bad.wav"].contains("futureField"),
        "kayttajan uusi tyo korvaa lukukelvottoman vanhan merkinnan");
  ProbeSupport::require(s2->replace({{"/d1/only.wav", C(9)}}));
  json replaced = jsonObject(d1).value_or(json::object());
  std::vector<std::string> keys;
  for (auto it = replaced.begin(); it != replaced.end(); ++it) keys.push_back(it.key());
  check(keys == std::vector<std::string>{"/d1/only.wav"},
        "replace korvaa koko tiedoston (sessio = totuus), lukukelvottomat mukaan lukien");

  const std::string brokenText = "{\"/x/a.wav\": {\"pitchCents\": 3";
  const std::string broken = at("d1-broken.json");
  write(broken, brokenText);
  auto s3 = store(broken);
  check(s3->compositions().empty(), "katkennut tiedosto: store tyhja");
  check(FileIO::read(broken + ".bak-unreadable") == brokenText,
        "katkennut tiedosto: kopio (.bak-unreadable) tavu tavulta");
  notice = s3->loadNotice().value_or("");
  check(s3->fileWasUnreadable() && notice.find("could not be read") != std::string::npos &&
            notice.find("a copy was kept (d1-broken.json.bak-unreadable)") != std::string::npos,
        "B2: katkennut tiedosto -> ilmoitus nimeaa kopion (.bak-unreadable): " + notice);
  ProbeSupport::require(s3->set(C(7), "/x/new.wav"));
  auto brokenNow = jsonObject(broken);
  check(brokenNow && brokenNow->contains("/x/new.wav") && FileIO::read(broken + ".bak-unreadable") == brokenText,
        "katkennut tiedosto: uusi tallennus toimii eika kopioon koskettu");

  const std::string guarded = at("d1-guarded.json");
  write(guarded, "not json at all");
  ProbeSupport::require(FileIO::createDirectories(guarded + ".bak-unreadable"));
  auto sG = store(guarded);
  const bool refused = bool(sG->set(C(11), "/g/a.wav"));
  check(refused && FileIO::read(guarded) == std::string("not json at all"),
        "kopiota ei saatu -> lukukelvotonta tiedostoa ei ylikirjoiteta");
  notice = sG->loadNotice().value_or("");
  check(notice.find("no backup copy could be made") != std::string::npos &&
            notice.find("will not be saved") != std::string::npos,
        "B2: kopiota ei saatu -> ilmoitus sanoo suoraan ettei tallennus toimi: " + notice);

  const std::string empty = at("d1-empty.json");
  write(empty, "");
  auto sE = store(empty);
  ProbeSupport::require(sE->set(C(5), "/e/a.wav"));
  auto emptyNow = jsonObject(empty);
  check(!sE->backupURL() && emptyNow && emptyNow->contains("/e/a.wav") && !FileIO::exists(empty + ".bak-unreadable"),
        "tyhja tiedosto: ei varmuuskopiota, tallennus toimii");
  const std::string missing = at("d1-missing.json");
  check(store(missing)->compositions().empty(), "puuttuva tiedosto: tyhja store");
  check(!sE->loadNotice() && !store(missing)->loadNotice(), "B2: tyhja ja puuttuva tiedosto eivat anna ilmoitusta");

  write(at("b2-clean.json"), "{\"/c/a.wav\": {\"pitchCents\": 300}}");
  check(!store(at("b2-clean.json"))->loadNotice(), "B2: puhdas tiedosto -> ei ilmoitusta");
  const std::string oneBad = "{\"/c/a.wav\": {\"pitchCents\": 300}, \"/c/bad.wav\": {\"pitchCents\": \"x\"}}";
  write(at("b2-one.json"), oneBad);
  notice = store(at("b2-one.json"))->loadNotice().value_or("");
  check(notice.rfind("1 saved composition could not be read;", 0) == 0,
        "B2: yksikko 'saved composition' (ei 'compositions'): " + notice);
  write(at("b2-nobak.json"), oneBad);
  ProbeSupport::require(FileIO::createDirectories(at("b2-nobak.json") + ".bak-partial"));
  notice = store(at("b2-nobak.json"))->loadNotice().value_or("");
  check(notice.find("could not be read") != std::string::npos && notice.find("a copy was kept") == std::string::npos &&
            notice.find("kept as it is") != std::string::npos,
        "B2: kopio epaonnistui osittaisessa latauksessa -> ilmoitus ei valehtele kopiosta: " + notice);
}

void Run::stubSection() {
  line("B3: tyhja ketju ei ole sisaltoa (tynkamerkinnat), ketju pluginilla on");
  TrackComposition e1;
  e1.fxChain = std::vector<FXSlotSetting>{};
  TrackComposition e2;
  e2.fxChain = e2.seamFxChain = std::vector<FXSlotSetting>{};
  e2.fxParamCurves = std::vector<FXParamCurve>{};
  e2.fadeCurve = e2.fxCurve = std::vector<double>{};
  TrackComposition e3;
  e3.fxChain = std::vector<FXSlotSetting>{{"61756678.64656c79.6170706c", "AUDelay", std::nullopt, false}};
  TrackComposition e4 = C(300);
  e4.fxChain = std::vector<FXSlotSetting>{};
  check(e1.isEmpty(), "pelkka tyhja fxChain (raitakohtainen tyhja ketju) = tyhja kompositio");
  check(e2.isEmpty(), "tyhjat ketjut ja kayrat = tyhja kompositio");
  check(!e3.isEmpty(), "ketju jossa on plugari ei ole tyhja (raitakohtainen ketju sailyy)");
  check(!e4.isEmpty(), "pitch + tyhja ketju: sisaltoa pitchin vuoksi");

  const std::string file = at("b3-stubs.json");
  json stubs = {{"/s/stub.wav",
                 {{"eq", EQSettings::flat().toJson()},
                  {"fxChain", json::array()},
                  {"vampCycles", 2},
                  {"fxMode", "off"},
                  {"eqOn", false},
                  {"eqLow", 0},
                  {"eqMid", 0},
                  {"eqHigh", 0}}},
                {"/s/real.wav", {{"pitchCents", 400}, {"fxChain", json::array()}}}};
  write(file, stubs.dump());
  auto sB = store(file);
  check(!sB->composition("/s/stub.wav") && pitchIs(sB->composition("/s/real.wav"), 400),
        "vanha tynkamerkinta (tyhja ketju + oletukset) ei lataudu, oikea kompositio lataantuu");
  ProbeSupport::require(sB->set(C(7), "/s/new.wav"));
  auto j = jsonObject(file);
  check(j && !j->contains("/s/stub.wav") && j->contains("/s/real.wav") && j->contains("/s/new.wav"),
        "tynka poistuu levylta seuraavassa tallennuksessa, muut sailyvat");
  ProbeSupport::require(sB->set(C(9), "/s/clear.wav"));
  TrackComposition e5;
  e5.fxChain = std::vector<FXSlotSetting>{};
  ProbeSupport::require(sB->set(e5, "/s/clear.wav"));
  j = jsonObject(file);
  check(!sB->composition("/s/clear.wav") && !(j && j->contains("/s/clear.wav")),
        "Clear + tyhja raitakohtainen ketju poistaa merkinnan (ei jaa tyhjaa tynkaa)");
}

void Run::adoptSection() {
  line("S1: session avaus ei pyyhi levyn kompositioita (Don't Save -katoaminen)");
  const std::string file = at("s1-adopt.json");
  auto sA = store(file);
  auto sessionBackups = [&] {
    std::vector<std::string> names;
    for (const auto& name : FileIO::list(folder).value_or(std::vector<std::string>{}))
      if (name.rfind("s1-adopt.json.bak-session-", 0) == 0) names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
  };
  ProbeSupport::require(sA->set(C(200), "/a/quiet.wav"));
  ProbeSupport::require(sA->set(C(500), "/a/shared.wav"));
  const double now = wallSeconds();
  const double later = wallSeconds() + 3600;
  ProbeSupport::require(sA->adopt({{"/a/shared.wav", C(100)}, {"/a/only-session.wav", C(300)}}, {}, now - 3600));
  check(pitchIs(sA->composition("/a/quiet.wav"), 200),
        "vanha sessio ei pyyhi sessiossa olematonta merkintaa (Quiet sailyy)");
  check(pitchIs(sA->composition("/a/shared.wav"), 500), "samalla polulla levyn uudempi voittaa vanhemman session");
  check(pitchIs(sA->composition("/a/only-session.wav"), 300), "session oma uusi merkinta lisataan");
  ProbeSupport::require(sA->adopt({{"/a/shared.wav", C(111)}}, {}, later));
  check(pitchIs(sA->composition("/a/shared.wav"), 111), "uudempi sessio (toiselta koneelta) voittaa samalla polulla");
  check(pitchIs(store(file)->composition("/a/quiet.wav"), 200), "adopt tallentuu levylle");
  auto copies = sessionBackups();
  check(copies.size() == 1,
        "korvaava session avaus otti varmuuskopion (.bak-session-*): " + std::to_string(copies.size()) + " kpl");
  std::optional<json> first = copies.empty() ? std::nullopt : jsonObject(at(copies[0]));
  if (first && first->contains("/a/shared.wav") && (*first)["/a/shared.wav"].is_object()) {
    const json& shared = (*first)["/a/shared.wav"];
    check(numberIs(shared, "pitchCents", 500), "kopiossa on korvattu vanha arvo (pitch 500), ei uusi");
  } else {
    check(false, "kopio luettavissa");
  }
  ProbeSupport::require(sA->adopt({{"/a/newonly.wav", C(7)}}, {}, later));
  check(sessionBackups().size() == 1, "pelkka lisays ei ota kopiota");
  auto before = FileIO::read(file);
  ProbeSupport::require(sA->adopt({}, {}, later));
  ProbeSupport::require(sA->adopt({{"/a/quiet.wav", C(200)}}, {}, later));
  check(FileIO::read(file) == before, "ei muutosta -> ei kirjoitusta");
  check(FileIO::exists(file) && sA->fileModificationDate().has_value(), "fileModificationDate luettavissa");
  ProbeSupport::require(sA->removeAll());
  check(sessionBackups().size() == 2, "uusi sessio (removeAll) otti kopion ennen tyhjennysta");
  for (int i = 0; i <= 6; ++i) {
    ProbeSupport::require(sA->set(C(600 + i), "/a/loop" + std::to_string(i) + ".wav"));
    ProbeSupport::require(sA->removeAll());
  }
  copies = sessionBackups();
  check(copies.size() == 5, "kopioita säilyy enintään 5: " + std::to_string(copies.size()) + " kpl");
}

// ---------------------------------------------------------------------------------------------
// Saved-at times, tombstones, older formats

void Run::savedAtSection() {
  line("SAVEDAT: merkintakohtainen tallennusaika, uusin voittaa (A/B-sessiot, hautakivet, vanhat formaatit)");
  sdCounter = 0;

  // Two sessions editing one track at different times.
  const std::string d = sdDir();
  auto sA = openStore(d, 1000);
  ProbeSupport::require(sA->set(C(300), track));
  const std::string A = saveSession(*sA, Paths::join(d, "A.tambrelix"), 1000);
  const std::string A0 = Paths::join(d, "A0.tambrelix");
  ProbeSupport::require(FileIO::copyFile(A, A0));
  auto sB = openStore(d, 2000);
  ProbeSupport::require(sB->set(C(-200), track));
  const std::string B = saveSession(*sB, Paths::join(d, "B.tambrelix"), 2000);
  check(sB->savedAt(track) == 2000, "A/B: merkinnan savedAt = kayttajan muutoshetki (2000)");
  ProbeSupport::require(sB->set(C(11), "/sd/other.wav"));
  ProbeSupport::require(FileIO::setModificationTime(Paths::join(d, "compositions.json"), 5000));
  auto s3 = openStore(d, 6000);
  auto o = openSession(*s3, A0);
  check(pitchIs(s3->composition(track), -200), "A/B: A:n avaus pitaa B:n uudemman arvon (-200)");
  check(o && onlyPath(o->kept, track) && o->replaced.empty() && backups(d) == 0,
        "A/B: ei korvausta, ei varmuuskopiota");
  saveSession(*s3, A, 6100);
  auto savedA = Session::load(A);
  bool aCarries = false;
  if (savedA && savedA->compositions && savedA->compositions->count(track) && savedA->compositionSavedAt) {
    auto stamp = savedA->compositionSavedAt->find(track);
    aCarries = numberIs(savedA->compositions->at(track), "pitchCents", -200) &&
               stamp != savedA->compositionSavedAt->end() && stamp->second == 2000;
  }
  check(aCarries, "A/B: Cmd+S A:ssa kirjoittaa uusimman arvon (-200) ja sen oikean savedAtin (2000), ei nykyhetkea");
  auto s4 = openStore(d, 7000);
  for (const auto& file : {B, A0, B, A}) openSession(*s4, file);
  check(pitchIs(s4->composition(track), -200) && s4->savedAt(track) == 2000,
        "A/B: B, A, B, A -avaukset jattavat arvon ja savedAtin ennalleen");
  check(backups(d) == 0, "A/B: avaukset joissa varasto voittaa eivat ota varmuuskopiota");

  // A later entry in a session file older than the store file.
  const std::string d2 = sdDir();
  auto s = openStore(d2, 2000);
  ProbeSupport::require(s->set(C(-200), track));
  ProbeSupport::require(s->set(C(11), "/sd/other.wav"));
  ProbeSupport::require(FileIO::setModificationTime(Paths::join(d2, "compositions.json"), 2600));
  const std::string d3 = sdDir();
  auto sX = openStore(d3, 3000);
  ProbeSupport::require(sX->set(C(300), track));
  const std::string X = saveSession(*sX, Paths::join(d2, "X.tambrelix"), 2500);
  auto sR = openStore(d2, 4000);
  o = openSession(*sR, X);
  check(pitchIs(sR->composition(track), 300) && sR->savedAt(track) == 3000,
        "myohempi savedAt voittaa vaikka session tiedosto on vanhempi kuin compositions.json (+300 @3000)");
  check(o && onlyPath(o->replaced, track) && backups(d2) == 1, "korvaus otti tasan yhden varmuuskopion");
  std::optional<json> replacedEntry;
  for (const auto& name : FileIO::list(d2).value_or(std::vector<std::string>{})) {
    if (name.rfind("compositions.json.bak-session-", 0) != 0) continue;
    if (auto copy = jsonObject(Paths::join(d2, name)); copy && copy->contains(track) && (*copy)[track].is_object())
      replacedEntry = (*copy)[track];
    break;
  }
  if (!replacedEntry) {
    check(false, "varmuuskopio luettavissa");
  } else {
    auto cents = replacedEntry->find("pitchCents");
    check(cents != replacedEntry->end() && cents->is_number() && std::lround(cents->get<double>()) == -200,
          "varmuuskopiossa on korvattu vanha arvo (-200)");
  }
  check(pitchIs(openStore(d2, 1000)->composition(track), 300), "korvaus tallentui levylle");

  // An older entry in a session file newer than the store file.
  const std::string d4 = sdDir();
  const std::string d5 = sdDir();
  auto sY = openStore(d5, 1000);
  ProbeSupport::require(sY->set(C(300), track));
  const std::string Y = saveSession(*sY, Paths::join(d4, "Y.tambrelix"), 9000);
  auto s4B = openStore(d4, 2000);
  ProbeSupport::require(s4B->set(C(-200), track));
  ProbeSupport::require(FileIO::setModificationTime(Paths::join(d4, "compositions.json"), 3000));
  auto s9 = openStore(d4, 9500);
  o = openSession(*s9, Y);
  check(pitchIs(s9->composition(track), -200) && o && onlyPath(o->kept, track) && backups(d4) == 0,
        "vanhempi merkinta ei voita pelkalla uudella tiedostoajalla (-200 sailyy, ei kopiota)");

  // Equal times keep the store's entry.
  const std::string dA = sdDir();
  auto I = openStore(dA, 2000);
  ProbeSupport::require(I->set(C(5), track));
  const std::string dB = sdDir();
  auto K = openStore(dB, 2000);
  ProbeSupport::require(K->set(C(7), track));
  auto equal = ProbeSupport::require(I->adopt(K->compositions().toMap(), K->savedAtTable().toMap(), 0));
  check(pitchIs(I->composition(track), 5) && onlyPath(equal.kept, track) && backups(dA) == 0,
        "samat aikaleimat: varasto voittaa (5), ei kopiota");

  // Files of older versions without saved-at times.
  const std::string dL = sdDir();
  const std::string lFile = Paths::join(dL, "compositions.json");
  write(lFile, "{\"/sd/track.wav\": {\"pitchCents\": 400, \"loopOn\": true}, \"/sd/legacy2.wav\": {\"gainDb\": -3}}");
  ProbeSupport::require(FileIO::setModificationTime(lFile, 1500));
  auto S = openStore(dL, 5000);
  check(pitchIs(S->composition(track), 400) && S->savedAt(track) == 1500,
        "vanha compositions.json latautuu, savedAt = tiedoston mtime (1500)");
  const std::string legacy = Paths::join(dL, "legacy.tambrelix");
  write(legacy,
        "{\"folders\": [], \"projects\": [], \"compositions\": {\"/sd/track.wav\": {\"pitchCents\": 111}, "
        "\"/sd/only.wav\": {\"pitchCents\": 222}}}");
  auto legacySession = Session::load(legacy);
  check(legacySession && !legacySession->compositionSavedAt, "vanha sessio ilman compositionSavedAtia latautuu");
  ProbeSupport::require(FileIO::setModificationTime(legacy, 1400));
  auto ol = openSession(*S, legacy);
  check(pitchIs(S->composition(track), 400) && ol && onlyPath(ol->kept, track) &&
            pitchIs(S->composition("/sd/only.wav"), 222),
        "vanha sessio (mtime 1400 < 1500): varasto voittaa, sessiossa uutena oleva lisataan");
  check(S->savedAt("/sd/only.wav") == 1400,
        "lisatyn vanhan merkinnan savedAt = session mtime (1400), ei nykyhetki eika lataushetki");
  auto T = openStore(dL, 5000);
  ProbeSupport::require(FileIO::setModificationTime(legacy, 1600));
  ol = openSession(*T, legacy);
  check(pitchIs(T->composition(track), 111) && ol && onlyPath(ol->replaced, track) && T->savedAt(track) == 1600 &&
            backups(dL) == 1,
        "vanha sessio (mtime 1600 > 1500): sessio voittaa, savedAt = 1600, kopio otettu");
  auto j = jsonObject(lFile);
  check(j && (*j)["/sd/legacy2.wav"].is_object() && numberIs((*j)["/sd/legacy2.wav"], "savedAt", 1500),
        "tallennus kirjoittaa vanhalle merkinnalle sen vanhan ajan (1500)");
  ProbeSupport::require(FileIO::setModificationTime(lFile, 8000));
  check(openStore(dL, 1000)->savedAt("/sd/legacy2.wav") == 1500,
        "uudelleenlatauksen jalkeen vanhan merkinnan aika on yha 1500 (ei lataus-mtime)");

  tombstoneScenarios();
  stableTimeScenarios();
  olderLoaderScenarios();
  unreadableAgainstSessionScenarios();
}

void Run::tombstoneScenarios() {
  // Clear, restart, and the session saved before the clear.
  const std::string dC = sdDir();
  auto s1 = openStore(dC, 1000);
  ProbeSupport::require(s1->set(C(300), track));
  const std::string A = saveSession(*s1, Paths::join(dC, "A.tambrelix"), 1000);
  auto s2 = openStore(dC, 2000);
  ProbeSupport::require(s2->set(TrackComposition(), track));
  check(!s2->composition(track) && clearedAt(*s2, track, 2000), "Clear: merkinta pois, hautakivi 2000");
  auto j = jsonObject(Paths::join(dC, "compositions.json"));
  const std::string sideText =
      "hautakivi kirjoitettu SIVUTIEDOSTOON compositions-cleared.json (2000), merkinta pois compositions.json:ista";
  if (j && j->contains(track)) {
    check(false, sideText);
  } else {
    auto onDisk = clearedOnDisk(dC);
    check(onDisk && onDisk->count(track) && onDisk->at(track) == 2000, sideText);
  }
  bool reserved = false;
  if (j)
    for (auto it = j->begin(); it != j->end(); ++it) reserved = reserved || it.key().rfind("__", 0) == 0;
  check(!reserved, "compositions.json ei sisalla varattuja avaimia (jokainen versio lukee sen)");
  auto s3 = openStore(dC, 3000);
  check(clearedAt(*s3, track, 2000) && !s3->composition(track), "hautakivi selvia uudelleenkaynnistyksen");
  auto reopened = openSession(*s3, A);
  check(!s3->composition(track) && reopened && onlyPath(reopened->skipped, track) && reopened->added.empty(),
        "Clear + Don't Save + vanhan session avaus: tyhjennetty kompositio EI palaa");
  ProbeSupport::require(s3->set(C(450), track));
  check(!s3->cleared().count(track) && !clearedOnDisk(dC) &&
            !FileIO::exists(Paths::join(dC, "compositions-cleared.json")),
        "myohempi set poistaa hautakiven (myos levylta; tyhja sivutiedosto poistuu)");

  // A later entry beats an older tombstone.
  const std::string dD = sdDir();
  auto s = openStore(dD, 2000);
  ProbeSupport::require(s->set(C(9), track));
  ProbeSupport::require(s->set(TrackComposition(), track));
  const std::string dE = sdDir();
  auto other = openStore(dE, 2500);
  ProbeSupport::require(other->set(C(77), track));
  auto o = ProbeSupport::require(s->adopt(other->compositions().toMap(), other->savedAtTable().toMap(), 0));
  check(
      pitchIs(s->composition(track), 77) && onlyPath(o.added, track) && !s->cleared().count(track) && backups(dD) == 0,
      "myohempi merkinta (2500) voittaa vanhemman hautakiven (2000), lisays ei ota kopiota");

  // An older session file against a tombstone.
  const std::string dF = sdDir();
  s = openStore(dF, 2000);
  ProbeSupport::require(s->set(C(9), track));
  ProbeSupport::require(s->set(TrackComposition(), track));
  const std::string legacy = Paths::join(dF, "legacy.tambrelix");
  write(legacy, "{\"compositions\": {\"/sd/track.wav\": {\"pitchCents\": 5}}}");
  ProbeSupport::require(FileIO::setModificationTime(legacy, 1900));
  auto os = openSession(*s, legacy);
  check(os && onlyPath(os->skipped, track) && !s->composition(track),
        "vanha sessio (mtime 1900) hautakiven (2000) jalkeen: ei herata");
  ProbeSupport::require(FileIO::setModificationTime(legacy, 2100));
  os = openSession(*s, legacy);
  check(os && onlyPath(os->added, track) && pitchIs(s->composition(track), 5),
        "vanha sessio (mtime 2100) hautakiven jalkeen: lisataan");

  // Tombstones older than 180 days are pruned.
  const std::string dG = sdDir();
  s = openStore(dG, 86'400'000);
  for (int i = 1; i <= 5; ++i) {
    const std::string path = "/sd/t" + std::to_string(i - 1) + ".wav";
    ProbeSupport::require(s->set(C(i), path));
    ProbeSupport::require(s->set(TrackComposition(), path));
  }
  check(s->cleared().size() == 5, "5 hautakivea syntyi");
  auto s2g = openStore(dG, 103'680'000);
  ProbeSupport::require(s2g->set(C(3), "/sd/fresh.wav"));
  ProbeSupport::require(s2g->set(TrackComposition(), "/sd/fresh.wav"));
  std::vector<std::string> keys;
  for (const auto& [path, t] : s2g->cleared()) keys.push_back(path);
  std::string listed = "[";
  for (size_t i = 0; i < keys.size(); ++i) listed += (i ? ", \"" : "\"") + keys[i] + "\"";
  listed += "]";
  check(keys == std::vector<std::string>{"/sd/fresh.wav"},
        "yli 180 pv vanhat hautakivet karsittu, tuore jaa: " + listed);
  std::vector<std::string> diskKeys;
  for (const auto& [path, t] : clearedOnDisk(dG).value_or(std::map<std::string, double>{})) diskKeys.push_back(path);
  check(diskKeys == std::vector<std::string>{"/sd/fresh.wav"}, "karsinta nakyy levylla");
  auto s3g = openStore(dG, 112'320'000);
  ProbeSupport::require(s3g->set(C(1), "/sd/x.wav"));
  check(s3g->cleared().count("/sd/fresh.wav") == 1, "100 pv vanha hautakivi (alle 180) ei karsiudu");
}

void Run::stableTimeScenarios() {
  // When the saved-at time may move.
  const std::string dH = sdDir();
  double clockTime = 1000;
  auto s = openStore(dH, 1000);
  s->clock = [&clockTime] { return clockTime; };
  ProbeSupport::require(s->set(C(300), track));
  clockTime = 2000;
  ProbeSupport::require(s->set(C(300), track));
  check(s->savedAt(track) == 1000, "sama arvo uudelleen: savedAt ei muutu");
  TrackComposition presentation = C(300);
  presentation.fxChain = std::vector<FXSlotSetting>{};
  presentation.vampCycles = 2;
  ProbeSupport::require(s->set(presentation, track));
  check(s->savedAt(track) == 1000,
        "pelkka esitysmuoto (fxChain [] / oletuskierrokset) ei nosta savedAtia (raidan katselu ei saa 'uusia' "
        "merkintaa)");
  ProbeSupport::require(s->set(C(301), track));
  check(s->savedAt(track) == 2000, "oikea muutos asettaa savedAtin (2000)");
  auto r = openStore(dH, 9999);
  check(r->savedAt(track) == 2000, "lataus ei muuta savedAtia");
  auto before = r->savedAt(track);
  ProbeSupport::require(r->adopt({{track, C(301)}}, {{track, 8000}}, 8000));
  check(r->savedAt(track) == before, "adopt identtisella sisallolla ei muuta savedAtia");

  auto decode = [](const std::string& text) -> std::optional<TrackComposition> {
    try {
      return TrackComposition::fromStoredJson(json::parse(text));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  auto a = decode("{\"pitchCents\": 5, \"savedAt\": 123.5}");
  auto b = decode("{\"pitchCents\": 5}");
  check(a && b && *a == *b, "komposition yhtasuuruus ei huomioi savedAtia");
  json stubObject = TrackComposition().toStoredJson();
  stubObject["savedAt"] = 123.5;
  auto stub = decode(stubObject.dump());
  check(stub && stub->isEmpty(), "oletuskompositio + savedAt on tyhja (tynkakarsinta toimii)");
  const std::string dS = sdDir();
  write(Paths::join(dS, "compositions.json"),
        json{{"/sd/stub.wav", stubObject}, {"/sd/real.wav", {{"pitchCents", 5}, {"savedAt", 321}}}}.dump());
  auto loaded = store(Paths::join(dS, "compositions.json"));
  check(!loaded->composition("/sd/stub.wav") && loaded->savedAt("/sd/real.wav") == 321,
        "lataus: pelkan savedAtin tynka pois, oikea merkinta aikoineen mukaan");

  // Operations that change nothing write nothing.
  const std::string dN = sdDir();
  const std::string file = Paths::join(dN, "compositions.json");
  const std::string side = Paths::join(dN, "compositions-cleared.json");
  auto sN = openStore(dN, 1000);
  ProbeSupport::require(sN->set(C(300), track));
  ProbeSupport::require(sN->set(C(5), "/sd/b.wav"));
  ProbeSupport::require(sN->set(TrackComposition(), "/sd/b.wav"));
  ProbeSupport::require(FileIO::setModificationTime(file, 3000));
  auto before1 = FileIO::read(file);
  ProbeSupport::require(FileIO::setModificationTime(side, 3100));
  auto before2 = FileIO::read(side);
  auto s2 = openStore(dN, 9000);
  ProbeSupport::require(s2->set(C(300), track));
  ProbeSupport::require(s2->set(C(300), track));
  ProbeSupport::require(s2->set(TrackComposition(), "/sd/nope.wav"));
  ProbeSupport::require(s2->adopt({{track, C(300)}}, {{track, 99999}}, 99999));
  ProbeSupport::require(s2->adopt({{track, C(1)}}, {{track, 10}}, 10));
  ProbeSupport::require(s2->adopt({{"/sd/b.wav", C(5)}}, {{"/sd/b.wav", 500}}, 500));
  ProbeSupport::require(s2->adopt({}, {}, 99999));
  auto after1 = FileIO::read(file);
  auto after2 = FileIO::read(side);
  check(after1 == before1 && mtime(file) == 3000, "ei muutosta -> compositions.json tavu tavulta ja mtime ennallaan");
  check(before2 && after2 && *before2 == *after2 && mtime(side) == 3100,
        "ei muutosta -> hautakivien sivutiedosto tavu tavulta ja mtime ennallaan");
  check(backups(dN) == 0, "ei muutosta -> ei varmuuskopioita");
}

// What older versions of the application read from the store file.
std::optional<std::map<std::string, TrackComposition>> strictLoad(const std::string& bytes) {
  auto parsed = JsonDecode::parse(bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  std::map<std::string, TrackComposition> map;
  try {
    for (auto it = parsed->begin(); it != parsed->end(); ++it)
      map[it.key()] = TrackComposition::fromStoredJson(it.value());
  } catch (const JsonDecode::DecodeError&) {
    return std::nullopt;
  }
  return map;
}

std::optional<std::map<std::string, std::optional<TrackComposition>>> tolerantLoad(const std::string& bytes) {
  auto parsed = JsonDecode::parse(bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  std::map<std::string, std::optional<TrackComposition>> map;
  for (auto it = parsed->begin(); it != parsed->end(); ++it) {
    try {
      map[it.key()] = TrackComposition::fromStoredJson(it.value());
    } catch (const JsonDecode::DecodeError&) {
      map[it.key()] = std::nullopt;
    }
  }
  return map;
}

std::optional<std::map<std::string, std::optional<double>>> minimalLoad(const std::string& bytes) {
  auto parsed = JsonDecode::parse(bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  std::map<std::string, std::optional<double>> map;
  try {
    for (auto it = parsed->begin(); it != parsed->end(); ++it) {
      JsonDecode::requireObject(it.value());
      std::optional<double> cents;
      JsonDecode::read(it.value(), "pitchCents", cents);
      map[it.key()] = cents;
    }
  } catch (const JsonDecode::DecodeError&) {
    return std::nullopt;
  }
  return map;
}

void Run::olderLoaderScenarios() {
  TrackComposition F = C(300);
  F.loopOn = true;
  F.vampCycles = 8;
  const std::string dO = sdDir();
  const std::string cj = Paths::join(dO, "compositions.json");
  const std::string side = Paths::join(dO, "compositions-cleared.json");
  auto s = openStore(dO, 1234);
  ProbeSupport::require(s->set(F, track));
  ProbeSupport::require(s->set(C(-50), "/sd/gone.wav"));
  ProbeSupport::require(s->set(TrackComposition(), "/sd/gone.wav"));
  check(clearedAt(*s, "/sd/gone.wav", 1234),
        "Clear synnytti hautakiven (jotta vanhat lataajat testataan tilanteessa jossa se on olemassa)");
  const std::string bytes = FileIO::read(cj).value_or("");
  auto strict = strictLoad(bytes);
  check(strict && strict->size() == 1 && strict->count(track) && strict->at(track) == F,
        "D1:aa edeltava tiukka lataaja lukee compositions.json:in kokonaan (vain raita, ei hautakivilohkoa)");
  auto tolerant = tolerantLoad(bytes);
  check(tolerant && tolerant->count(track) && tolerant->at(track) == F,
        "vanha lataaja lukee uuden formaatin merkinnan taysin samana (savedAt ohitetaan)");
  check(tolerant && tolerant->size() == 1 &&
            std::all_of(tolerant->begin(), tolerant->end(), [](const auto& e) { return e.second.has_value(); }),
        "D1-lataajalle EI jaa lukukelvottomia merkintoja (ei .bak-partial-kopiota jokaisella kaynnistyksella)");
  auto minimal = minimalLoad(bytes);
  check(minimal && minimal->size() == 1 && minimal->count(track) && minimal->at(track) == 300,
        "minimaalinen dekooderi (tuntemattomat avaimet ignorataan) lukee merkinnan");
  auto before = FileIO::read(side);
  if (strict) {
    json oldSave = json::object();
    for (const auto& [path, c] : *strict) oldSave[path] = c.toStoredJson();
    write(cj, oldSave.dump());
  }
  auto after = FileIO::read(side);
  check(before && after && *before == *after, "vanhan version tallennus ei koske hautakivien sivutiedostoon");
  auto p = openStore(dO, 1000);
  check(clearedAt(*p, "/sd/gone.wav", 1234) && p->composition(track) == F,
        "uusi versio lukee vanhan version tallentaman compositions.json:in ja sailyttaa hautakivet");
  write(cj, bytes);
  auto q = openStore(dO, 1000);
  std::vector<std::string> keys;
  for (const auto& [path, c] : q->compositions()) keys.push_back(path);
  check(keys == std::vector<std::string>{track} && q->skippedOnLoad() == 0 && clearedAt(*q, "/sd/gone.wav", 1234),
        "uusi lataaja: ei ohitettuja merkintoja; hautakivi luettu sivutiedostosta");
  check(!FileIO::exists(cj + ".bak-partial"), "uusi lataaja ei ota .bak-partial-kopiota");

  // A damaged side file.
  const std::string dP = sdDir();
  ProbeSupport::require(openStore(dP, 100)->set(C(5), track));
  write(Paths::join(dP, "compositions-cleared.json"), "{ rikki");
  auto t = openStore(dP, 200);
  check(pitchIs(t->composition(track), 5) && t->cleared().empty() &&
            FileIO::exists(Paths::join(dP, "compositions-cleared.json.bak-unreadable")),
        "vioittunut sivutiedosto: merkinnat ehjat, ei hautakivia, kopio .bak-unreadable");
  ProbeSupport::require(t->set(C(6), "/sd/other.wav"));
  ProbeSupport::require(t->set(TrackComposition(), "/sd/other.wav"));
  auto onDisk = clearedOnDisk(dP);
  check(onDisk && onDisk->count("/sd/other.wav") && onDisk->at("/sd/other.wav") == 200,
        "vioittuneen sivutiedoston voi korvata kun kopio on talla");

  // No side file before the first clear.
  const std::string dQ = sdDir();
  auto sQ = openStore(dQ, 100);
  ProbeSupport::require(sQ->set(C(5), track));
  check(sQ->cleared().empty() && !FileIO::exists(Paths::join(dQ, "compositions-cleared.json")),
        "ei Clearia -> ei sivutiedostoa");

  // The legacy "__cleared__" block, and one of unknown form.
  const std::string dR = sdDir();
  write(Paths::join(dR, "compositions.json"),
        json{{"/sd/track.wav", {{"pitchCents", 9}, {"savedAt", 50}}},
             {"__cleared__", {{"note", "x"}, {"loopOn", "tombstones"}, {"paths", {{"/sd/old.wav", 77}}}}}}
            .dump());
  auto sR = openStore(dR, 300);
  check(clearedAt(*sR, "/sd/old.wav", 77) && sR->skippedOnLoad() == 0 && pitchIs(sR->composition(track), 9),
        "siirtyma: vanhan __cleared__-lohkon hautakivi luettu, ei raita eika ohitettu merkinta");
  ProbeSupport::require(sR->set(C(10), track));
  auto j = jsonObject(Paths::join(dR, "compositions.json"));
  onDisk = clearedOnDisk(dR);
  check(
      (!j || !j->contains("__cleared__")) && onDisk && onDisk->count("/sd/old.wav") && onDisk->at("/sd/old.wav") == 77,
      "siirtyma: seuraava tallennus siirsi hautakiven sivutiedostoon ja poisti lohkon compositions.json:ista");
  const std::string dU = sdDir();
  write(Paths::join(dU, "compositions.json"),
        json{{"/sd/track.wav", {{"pitchCents", 1}}}, {"__cleared__", {{"version", 9}, {"weird", {1, 2}}}}}.dump());
  auto sU = openStore(dU, 400);
  ProbeSupport::require(sU->set(C(1), "/sd/after.wav"));
  j = jsonObject(Paths::join(dU, "compositions.json"));
  check(j && (*j)["__cleared__"].is_object() && numberIs((*j)["__cleared__"], "version", 9) &&
            j->contains("/sd/after.wav"),
        "tuntematon __cleared__-muoto sailyy tallennuksessa");
}

void Run::unreadableAgainstSessionScenarios() {
  const std::string dV = sdDir();
  write(Paths::join(dV, "compositions.json"),
        "{\"/sd/track.wav\": {\"selectionStart\": \"abc\", \"pitchCents\": 700, \"savedAt\": 5000}}");
  auto u = openStore(dV, 9000);
  const std::string dW = sdDir();
  auto g = openStore(dW, 4000);
  ProbeSupport::require(g->set(C(1), track));
  auto o = ProbeSupport::require(u->adopt(g->compositions().toMap(), g->savedAtTable().toMap(), 0));
  auto j = jsonObject(Paths::join(dV, "compositions.json"));
  check(onlyPath(o.kept, track) && !u->compositions().count(track) && j && j->contains(track) && backups(dV) == 0,
        "vanhempi sessiomerkinta ei korvaa uudempaa lukukelvotonta");
  const std::string dX = sdDir();
  auto h = openStore(dX, 6000);
  ProbeSupport::require(h->set(C(2), track));
  o = ProbeSupport::require(u->adopt(h->compositions().toMap(), h->savedAtTable().toMap(), 0));
  check(onlyPath(o.replaced, track) && pitchIs(u->composition(track), 2) && backups(dV) == 1,
        "uudempi sessiomerkinta korvaa lukukelvottoman, kopio otettu");
  const std::string dY = sdDir();
  auto e = openStore(dY, 1717);
  ProbeSupport::require(e->set(C(3), track));
  const std::string S = saveSession(*e, Paths::join(dY, "S.tambrelix"), 1800);
  auto saved = Session::load(S);
  bool carries = false;
  if (saved && saved->compositions && saved->compositionSavedAt && saved->compositions->count(track)) {
    auto stamp = saved->compositionSavedAt->find(track);
    carries = stamp != saved->compositionSavedAt->end() && stamp->second == 1717 &&
              numberIs(saved->compositions->at(track), "pitchCents", 3);
  }
  check(carries, "sessio kantaa merkinnan savedAtin ja sisallon");
  const std::string dZ = sdDir();
  auto k = openStore(dZ, 3000);
  openSession(*k, S);
  auto twice = openSession(*k, S);
  check(twice && twice->added.empty() && twice->replaced.empty() && k->savedAt(track) == 1717,
        "saman session toinen avaus on idempotentti");
}

void Run::deviceSection() {
  line("B2: sisaiset aggregate-laitteet pois ulostulolistasta");
  auto listed = [](const std::string& uid) {
    AudioDeviceInfo device;
    device.uid = uid;
    device.name = uid;
    device.outputChannels = 2;
    return !AudioOutputDeviceManager::outputDevices({device}).empty();
  };
  check(!listed("CADefaultDeviceAggregate-65089-0"), "CADefaultDeviceAggregate-<pid>-0 ei ole valittava");
  check(listed("AppleUSBAudioEngine:Focusrite:Scarlett:123:1,2"), "oikea ulostulo ei putoa");
  check(listed("BuiltInSpeakerDevice"), "sisaanrakennettu kaiutin ei putoa");
  auto devices = AudioOutputDeviceManager::listOutputDevices();
  bool clean = std::none_of(devices.begin(), devices.end(),
                            [](const auto& d) { return d.uid.rfind("CADefaultDeviceAggregate", 0) == 0; });
  check(clean, "todellinen laitelista (" + std::to_string(devices.size()) +
                   " laitetta) ei sisalla sisaisia aggregate-laitteita");
}

}  // namespace

int32_t run() {
  std::string error;
  auto folder = ProbeSupport::fixtureFolder("TAMBRELIX", "composition-probe", &error);
  if (!folder) {
    line("tilapaiskansiota ei voitu luoda: " + error);
    return 2;
  }
  Run probe;
  probe.folder = *folder;
  probe.fieldsSection();
  probe.eqSection();
  if (!probe.projectPathsSection()) {
    FileIO::removeTree(*folder).ignore("clean-up before giving up");
    return 1;
  }
  probe.damageSection();
  probe.stubSection();
  probe.adoptSection();
  probe.savedAtSection();
  probe.deviceSection();
  const int status = probe.checks.verdict("composition-store-probe");
  FileIO::removeTree(*folder).ignore("clean-up of the probe's temporary files");
  return status;
}

}  // namespace CompositionStoreProbe
