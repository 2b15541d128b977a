#include "probes/IncrementalIndexProbe.h"

#include <algorithm>

#include "library/LibraryDatabase.h"
#include "library/LibraryScanner.h"
#include "platform/files/FileIO.h"
#include "platform/files/FileStatus.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/formats/Uuid.h"
#include "probes/support/ProbeChecks.h"
#include "probes/support/ProbeSupport.h"

namespace IncrementalIndexProbe {
namespace {

using Counts = std::map<std::string, int64_t>;
using Folder = LibraryDatabase::Folder;
using Query = LibraryDatabase::Query;
using D = ProbeChecks;

constexpr double defaultDate = 1700000000;

void touch(const std::string& path, double date = defaultDate) {
  if (!FileIO::exists(path)) ProbeSupport::require(FileIO::writeAtomically(path, "RIFF"));
  ProbeSupport::require(FileIO::setModificationTime(path, date));
}

LibraryDatabase::Row lateRow(const std::string& folderName, const std::string& path) {
  LibraryDatabase::Row row;
  row.path = path;
  row.name = Paths::lastComponent(path);
  row.folderName = folderName;
  row.format = "WAV";
  row.sizeBytes = 1;
  return row;
}

LibraryDatabase::Metadata filled(const std::string& path, const std::string& description) {
  return {path, 1.0, 48000, 24, 2, description};
}

int64_t countOf(const Counts& counts, const std::string& name) {
  auto it = counts.find(name);
  return it == counts.end() ? 0 : it->second;
}

int64_t sumOf(const Counts& counts) {
  int64_t sum = 0;
  for (const auto& [name, n] : counts) sum += n;
  return sum;
}

std::string n(int64_t value) { return std::to_string(value); }
std::string b(bool value) { return value ? "true" : "false"; }

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

struct Probe {
  std::unique_ptr<LibraryDatabase> db = LibraryDatabase::temporary();
  ProbeChecks checks{ProbeChecks::Shape::counting};
  std::string work, A, B, sub, C;

  Counts counts() { return db->folderCounts(); }
  int64_t awaiting() { return db->countAwaitingMetadata({}); }
  int64_t favourites() { return db->favoritesCount({}); }
  int64_t scan(const std::string& folder, const std::string& name) {
    return LibraryScanner::scanFilesystem(folder, name, *db, 2000);
  }
  void reconcile(const std::vector<Folder>& list) { db->reconcileFolders(list); }
  std::optional<LibraryDatabase::Row> row(const std::string& path) { return db->row(path); }
  std::optional<int64_t> stored(const std::string& path) { return db->folderDevice(path); }
  bool rootIsGone(const std::string& root) { return LibraryScanner::rootIsGone(root, *db); }
  std::vector<std::string> unreachable() { return LibraryScanner::unreachableRootPrefixes(*db); }
  void check(const std::string& label, bool ok, const std::string& detail) { checks.check(ok, label, detail); }
  void fillAwaiting(const std::string& description) {
    std::vector<LibraryDatabase::Metadata> items;
    for (const auto& path : db->pathsAwaitingMetadata(100, {})) items.push_back(filled(path, description));
    db->updateMetadata(items);
  }

  void setUp();
  void harness();
  void devices();
  void queries();
};

void Probe::setUp() {
  std::string base = Folders::temporaryBase().value_or("/tmp");
  std::string resolved = Paths::realPath(base).value_or(base);
  work = Paths::join(resolved, "TAMBRELIX-incr-" + Uuid::make());
  A = work + "/A";
  B = work + "/B";
  sub = A + "/sub";
  C = work + "/C";
  for (const auto& folder : {A, B, sub, C}) ProbeSupport::require(FileIO::createDirectories(folder));
  for (const char* name : {"a1.wav", "a2.wav", "a3.wav", "a4.wav", "a5.wav"}) touch(A + "/" + name);
  touch(sub + "/s1.wav");
  touch(sub + "/s2.wav");
  for (const char* name : {"b1.wav", "b2.wav", "b3.wav"}) touch(B + "/" + name);
  reconcile({{"A", A}, {"B", B}});
  scan(A, "A");
  scan(B, "B");
}

void Probe::harness() {
  const std::vector<Folder> AB = {{"A", A}, {"B", B}};
  check("I1 ensimmainen lataus: A=7 B=3, kaikki odottaa aanitietoa",
        counts() == Counts{{"A", 7}, {"B", 3}} && awaiting() == 10, D::list({D::describe(counts()), n(awaiting())}));

  fillAwaiting("embedded");
  db->setFavorite(A + "/a1.wav", true);
  db->setFavorite(A + "/a2.wav", true);
  db->setDescription(A + "/a2.wav", "user text");
  check("I1b aanitiedot luettu + 2 suosikkia", awaiting() == 0 && favourites() == 2, "");

  reconcile(AB);
  int64_t nA = scan(A, "A");
  int64_t nB = scan(B, "B");
  check("I2 uusi kaynnistys ilman muutoksia: rivit, aanitiedot ja suosikit sailyvat",
        counts() == Counts{{"A", 7}, {"B", 3}} && awaiting() == 0 && favourites() == 2 && nA == 7 && nB == 3,
        D::list({D::describe(counts()), n(awaiting()), n(favourites()), n(nA), n(nB)}));

  touch(A + "/new.wav");
  touch(A + "/a2.wav", 1700000100);
  ProbeSupport::require(FileIO::removeFile(B + "/b1.wav"));
  reconcile(AB);
  scan(A, "A");
  scan(B, "B");
  auto r2 = row(A + "/a2.wav");
  auto a1 = row(A + "/a1.wav");
  check("I3 uusi + muuttunut odottavat aanitietoa, poistettu poistui, muut sailyvat",
        counts() == Counts{{"A", 8}, {"B", 2}} && awaiting() == 2 && a1 && a1->metadataLoaded,
        D::list({D::describe(counts()), n(awaiting())}));

  check("I3b muuttuneen tiedoston suosikki ja kuvaus sailyvat vaikka aanitieto luetaan uudelleen",
        r2 && r2->favorite && !r2->metadataLoaded && r2->description == "user text" && favourites() == 2,
        D::list({r2 ? D::describe(std::optional<bool>(r2->favorite)) : "nil",
                 r2 ? D::describe(std::optional<bool>(r2->metadataLoaded)) : "nil",
                 r2 ? D::describe(std::optional<std::string>(r2->description)) : "nil"}));

  db->updateMetadata({{A + "/a2.wav", 2.0, 48000, 24, 2, ""}});
  auto r = row(A + "/a2.wav");
  check("I3c tyhja upotettu kuvaus ei pyyhi kayttajan kuvausta", r && r->description == "user text", "");
  db->updateMetadata({{A + "/a2.wav", 2.0, 48000, 24, 2, "from file"}});
  r = row(A + "/a2.wav");
  check("I3d upotettu kuvaus korvaa", r && r->description == "from file", "");

  reconcile({{"A", A}});
  db->insert({lateRow("B", B + "/late.wav")});
  check("I4 poistunut kansio: rivit pois, myohainen insert ohitetaan, A ennallaan",
        counts() == Counts{{"A", 8}} && awaiting() == 1 && favourites() == 2,
        D::list({D::describe(counts()), n(awaiting())}));

  reconcile({{"A2", A}});
  db->insert({lateRow("A", A + "/ghost.wav")});
  check("I5 nimen vaihto samalle polulle: rivit siirtyvat, suosikit sailyvat, vanha nimi hautakivena",
        counts() == Counts{{"A2", 8}} && favourites() == 2 && awaiting() == 1, D::describe(counts()));

  reconcile({{"A", A}});
  check("I5b nimi takaisin: rivit seuraavat", counts() == Counts{{"A", 8}}, D::describe(counts()));

  reconcile({{"A", A}, {"Sub", sub}});
  scan(sub, "Sub");
  check("I6 sisakkainen kansio skannattu omalla nimellaan",
        countOf(counts(), "Sub") == 2 && countOf(counts(), "A") == 6, D::describe(counts()));

  reconcile({{"Sub", sub}});
  check("I6b ylakansion poisto jattaa sisakkaisen rivit", counts() == Counts{{"Sub", 2}}, D::describe(counts()));

  reconcile({});
  db->insert({lateRow("Sub", sub + "/late.wav")});
  check("I7 tyhja sessio: kaikki pois, myohainen insert ohitetaan", counts().empty() && db->folders().empty(),
        D::describe(counts()));

  db->insert({lateRow("//projects//", "/p1/x.wav"), lateRow("//projects//", "/p2/y.wav")});
  db->pruneVirtualFolder("//projects//", {"/p1/"});
  check("I8 virtuaalikansio: poistuneen projektin rivi pois, sailytettavan jaa", row("/p1/x.wav") && !row("/p2/y.wav"),
        "");

  db->pruneVirtualFolder("//projects//", {});
  check("I8b ilman projekteja kaikki virtuaalirivit pois", !counts().count("//projects//"), D::describe(counts()));
}

void Probe::devices() {
  auto dev = [](const std::string& path) { return FileStatus::device(path); };
  auto equalsDev = [&](const std::optional<int64_t>& value, const std::string& path) {
    auto now = dev(path);
    return value && now && *value == *now;
  };

  reconcile({{"C", C}});
  for (const char* name : {"c1.wav", "c2.wav", "c3.wav"}) touch(C + "/" + name);
  scan(C, "C");
  check("I9pre luettelointi tallentaa juuren laitteen", equalsDev(stored(C), C),
        D::list({D::describe(stored(C)), D::describe(dev(C))}));

  for (const char* name : {"c1.wav", "c2.wav", "c3.wav"}) ProbeSupport::require(FileIO::removeFile(C + "/" + name));
  db->setFolderDevice(C, -12345);
  int64_t scanned = scan(C, "C");
  check("I9 tyhja luettelointi eri laitteelta ei pyyhi riveja", scanned == 0 && countOf(counts(), "C") == 3,
        D::list({n(scanned), D::describe(counts())}));

  check(
      "I9a paljas juuri eri laitteelta on 'poissa' (itsekorjaus ja taustaluku eivat poista, luku "
      "ohittaa alueen)",
      rootIsGone(C) && contains(unreachable(), C + "/"), D::describe(unreachable()));

  touch(C + "/c9.wav");
  scan(C, "C");
  check("I9b kun kansiossa on taas sisaltoa, kadonneet karsitaan normaalisti ja laite paivittyy",
        countOf(counts(), "C") == 1 && equalsDev(stored(C), C), D::describe(counts()));

  ProbeSupport::require(FileIO::removeFile(C + "/c9.wav"));
  scanned = scan(C, "C");
  check(
      "I9c aidosti tyhjennetty kansio (sama laite) karsitaan: ei haamuriveja, juuri ei ole "
      "'poissa'",
      scanned == 0 && countOf(counts(), "C") == 0 && !rootIsGone(C) && unreachable().empty(),
      D::list({n(scanned), D::describe(counts()), D::describe(unreachable())}));

  auto devNow = dev(C);
  bool emptiedOk = LibraryScanner::emptiedOnSameVolume(C, devNow, *db) &&
                   !LibraryScanner::emptiedOnSameVolume(C, devNow ? *devNow + 1 : 1, *db) &&
                   !LibraryScanner::emptiedOnSameVolume(C, std::nullopt, *db) &&
                   !LibraryScanner::emptiedOnSameVolume(A + "/eiole", devNow, *db);
  check(
      "I9f emptiedOnSameVolume: laite ennen == tallennettu == jalkeen; poikkeava tai tuntematon "
      "laite = ei tyhjennetty",
      emptiedOk, D::list({D::describe(devNow), D::describe(stored(C))}));

  std::string E = work + "/E";
  ProbeSupport::require(FileIO::createDirectories(E));
  reconcile({{"C", C}, {"E", E}});
  scan(E, "E");
  check("I9g tyhja kansio ilman rivejä ei tallenna laitetta", !stored(E), D::describe(stored(E)));

  touch(E + "/e1.wav");
  scan(E, "E");
  check("I9h kun luettelo loytaa tiedostoja, laite tallentuu", equalsDev(stored(E), E), D::describe(stored(E)));

  touch(C + "/c9.wav");
  scan(C, "C");
  if (FileStatus::isSuperuser()) return;

  std::string Dfolder = work + "/D";
  ProbeSupport::require(FileIO::createDirectories(Dfolder));
  reconcile({{"C", C}, {"D", Dfolder}});
  touch(Dfolder + "/d1.wav");
  touch(Dfolder + "/d2.wav");
  scan(Dfolder, "D");
  db->setFavorite(Dfolder + "/d1.wav", true);
  db->setDescription(Dfolder + "/d2.wav", "kayttajan teksti");
  int64_t before = countOf(counts(), "D");
  auto devD = stored(Dfolder);
  FileStatus::setPermissions(Dfolder, 0);
  int64_t nAfter = scan(Dfolder, "D");
  int64_t after = countOf(counts(), "D");
  bool gone = rootIsGone(Dfolder);
  bool vanished = LibraryScanner::vanishedWithRoot(Dfolder + "/d1.wav", {Dfolder},
                                                   [&](const std::string& root) { return rootIsGone(root); });
  auto unreach = unreachable();
  FileStatus::setPermissions(Dfolder, 0755);
  auto d1 = row(Dfolder + "/d1.wav");
  auto d2 = row(Dfolder + "/d2.wav");
  check(
      "I9d lukukelvoton juuri samalla laitteella: rivit, suosikki ja kuvaus sailyvat; juuri on "
      "'poissa' sweepille ja itsekorjaukselle",
      before == 2 && devD && nAfter == 0 && after == before && gone && vanished && contains(unreach, Dfolder + "/") &&
          d1 && d1->favorite && d2 && d2->description == "kayttajan teksti",
      D::list({n(before), n(nAfter), n(after), b(gone), b(vanished), D::describe(unreach)}));

  int64_t again = scan(Dfolder, "D");
  check("I9e oikeudet palaavat: sama laite + sisaltoa -> normaali luettelointi, juuri ei ole poissa",
        again == 2 && countOf(counts(), "D") == 2 && !rootIsGone(Dfolder), D::list({n(again), D::describe(counts())}));
}

void Probe::queries() {
  Query qA;
  qA.excludedPathPrefixes = {A + "/"};
  Query qP;
  qP.excludedPathPrefixes = {"/proj1/"};
  Query qD;
  qD.duplicatesOnly = true;
  Query qDA = qA;
  qDA.duplicatesOnly = true;

  reconcile({{"A", A}, {"C", C}});
  scan(A, "A");
  fillAwaiting("");
  db->setFavorite(A + "/a1.wav", true);
  db->invalidateForRescan();
  check("I10 rebuild: kaikki kirjastorivit odottavat aanitietoa, suosikki sailyy",
        awaiting() == sumOf(counts()) && favourites() == 1,
        D::list({n(awaiting()), D::describe(counts()), n(favourites())}));

  auto countA = db->count(qA, 10000).value;
  bool noA = true;
  for (const auto& r : db->page(qA)) noA = noA && r.folderName != "A";
  check("I11 kysely ilman offline-kansiota: vain muiden rivit, suosikit samoin",
        countA == countOf(counts(), "C") && noA && db->favoritesCount({A + "/"}) == 0 && favourites() == 1,
        D::list({n(countA), D::describe(counts())}));

  check("I11b piilotetun rivin jarjestysluku on nil (ei vieritysta vaaraan riviin), nakyvan luku",
        !db->rank(A + "/a1.wav", qA) && db->rank(C + "/c9.wav", qA), "");

  db->insert({lateRow("//projects//", "/proj1/x.wav"), lateRow("//projects//", "/proj2/y.wav")});
  bool hasY = false, hasX = false;
  for (const auto& r : db->page(qP)) {
    hasY = hasY || r.path == "/proj2/y.wav";
    hasX = hasX || r.path == "/proj1/x.wav";
  }
  auto countP = db->count(qP, 10000).value;
  check("I11c offline-projektin virtuaalirivit piilossa samalla polkuehdolla, muut nakyvissa",
        hasY && !hasX && countP == sumOf(counts()) - 1, D::list({n(countP), D::describe(counts())}));

  db->pruneVirtualFolder("//projects//", {});
  touch(C + "/a1.wav");
  scan(C, "C");
  auto dupAll = db->duplicatePaths({});
  auto dupA = db->duplicatePaths({A + "/"});
  auto cD = db->count(qD, 10000).value, cDA = db->count(qDA, 10000).value;
  check(
      "I12 duplikaatit: pari loytyy ilman rajausta, rajauksella piilotetun kaksosen nakyva puoli "
      "ei ole duplikaatti",
      dupAll.size() == 2 && dupA.empty() && cD == 2 && cDA == 0,
      D::list({n(int64_t(dupAll.size())), n(int64_t(dupA.size())), n(cD), n(cDA)}));

  db->setFavorite(A + "/a3.wav", true);
  int64_t favBefore = favourites();
  reconcile({{"C", A}});
  auto a1 = row(A + "/a1.wav");
  check(
      "I13 nimen vaihto poistuvan kansion nimeen: rivit ja suosikit sailyvat, poistuneen kansion "
      "rivit pois",
      counts() == Counts{{"C", 8}} && favourites() == favBefore && !row(C + "/c9.wav") && a1 && a1->folderName == "C",
      D::list({D::describe(counts()), n(favourites()), n(favBefore)}));

  reconcile({{"A", A}});
  reconcile({{"A", A}, {"A", C}});
  scan(C, "A");
  int64_t nA = countOf(counts(), "A");
  reconcile({{"A", A}});
  check("I14 samanniminen kansio toisessa polussa poistuu: vain sen rivit katoavat",
        nA == 10 && countOf(counts(), "A") == 8 && !row(C + "/c9.wav"), D::list({n(nA), D::describe(counts())}));

  std::string emoji = A +
                      "/\xF0\x9F\x98\x80"
                      "boom.wav";
  touch(emoji);
  scan(A, "A");
  reconcile({{"A3", A}});
  auto er = row(emoji);
  check("I15 emoji-alkuinen tiedosto seuraa nimenvaihtoa", er && er->folderName == "A3",
        D::describe(er ? std::optional<std::string>(er->folderName) : std::nullopt));

  reconcile({});
  check("I15b ja poistuu kansion kanssa", counts().empty(), D::describe(counts()));

  reconcile({{"A", A}});
  scan(A, "A");
  int64_t nAll = int64_t(db->pathsAwaitingSimilarity(100, {}).size());
  int64_t nEx = int64_t(db->pathsAwaitingSimilarity(100, {A + "/"}).size());
  check("I16 aanijalkien odotuslista rajautuu polkuetuliitteella", countOf(counts(), "A") == nAll && nEx == 0,
        D::list({n(nAll), n(nEx), D::describe(counts())}));

  db->storeSimilarity(A + "/a1.wav", defaultDate, {});
  int64_t nAfter = int64_t(db->pathsAwaitingSimilarity(100, {}).size());
  db->invalidateForRescan();
  int64_t nowSize = int64_t(db->pathsAwaitingSimilarity(100, {}).size());
  check("I16b tyhja jalki = ei odota; Rebuild nollaa sen", nAll == nAfter + 1 && nowSize == nAll,
        D::list({n(nAfter), n(nAll), n(nowSize)}));

  auto p1 = db->pathsAwaitingSimilarityPage(0, 2, {});
  auto p2 = db->pathsAwaitingSimilarityPage(p1.empty() ? 0 : p1.back().rowid, 2, {});
  auto all = db->pathsAwaitingSimilarityPage(0, 1000, {});
  auto tail = db->pathsAwaitingSimilarityPage(all.empty() ? 0 : all.back().rowid, 10, {});
  auto pA = db->pathsAwaitingSimilarityPage(0, 1000, {A + "/"});
  bool ascending =
      std::is_sorted(all.begin(), all.end(), [](const auto& x, const auto& y) { return x.rowid < y.rowid; });
  bool disjoint = true;
  for (const auto& x : p1) {
    for (const auto& y : p2) disjoint = disjoint && x.path != y.path;
  }
  check(
      "I16c rowid-kursori: sivut jatkuvat, jarjestys rowid, ei toistoa, loppu on tyhja, rajaus "
      "toimii kursorin kanssa",
      p1.size() == 2 && !p2.empty() && p1[1].rowid < p2[0].rowid && ascending && disjoint && tail.empty() &&
          pA.empty() && int64_t(all.size()) == nAll,
      D::list({n(int64_t(p1.size())), n(int64_t(p2.size())), n(int64_t(all.size())), n(int64_t(tail.size())),
               n(int64_t(pA.size())), n(nAll)}));

  std::string bare = work + "/Bare";
  ProbeSupport::require(FileIO::createDirectories(bare));
  auto gone = [&](const std::string& root) { return rootIsGone(root); };
  check(
      "I17 paljaan (tuntemattoman) juuren tiedosto on kadonnut JUUREN kanssa; normaalisti "
      "poistettu tiedosto ei",
      LibraryScanner::vanishedWithRoot(bare + "/x.wav", {bare}, gone) &&
          !LibraryScanner::vanishedWithRoot(A + "/nope.wav", {A}, gone),
      "");

  auto disjointList = LibraryDatabase::disjointPrefixes({"/x/a/b/", "/x/a/", "/y/", "/x/ab/"});
  int64_t under = db->countUnder({A + "/", A + "/zzz/"});
  check(
      "I18 sisakkaiset etuliitteet karsitaan ja piilotettujen rivien maara lasketaan "
      "positiivisella aluehaulla",
      disjointList == std::vector<std::string>{"/x/a/", "/x/ab/", "/y/"} && under == countOf(counts(), "A") &&
          db->countUnder({}) == 0,
      D::list({D::describe(disjointList), n(db->countUnder({A + "/"})), D::describe(counts())}));

  std::string missing = LibraryScanner::highestMissingAncestor(work + "/Gone/Shows/Show1");
  check(
      "I19 korkein puuttuva esivanhempi: irti olevan levyn kaikki kansiot yhdeksi alueeksi, "
      "olemassa oleva juuri pysyy",
      missing == work + "/Gone" && LibraryScanner::highestMissingAncestor(A) == A, "\"" + missing + "\"");
}

}  // namespace

int run() {
  Probe probe;
  probe.setUp();
  probe.harness();
  probe.devices();
  probe.queries();
  FileIO::removeTree(probe.work).ignore("clean-up after the verdict is made");
  return probe.checks.verdict("incremental-index-probe");
}

}  // namespace IncrementalIndexProbe
