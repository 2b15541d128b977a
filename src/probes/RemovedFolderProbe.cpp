#include "probes/RemovedFolderProbe.h"

#include <cassert>

#include "library/LibraryDatabase.h"
#include "probes/support/ProbeChecks.h"

namespace RemovedFolderProbe {
namespace {

using Rows = std::vector<LibraryDatabase::Row>;

Rows rows(const std::string& folder, const std::string& parent, int n) {
  assert(n >= 0);
  Rows result;
  for (int i = 0; i < n; ++i) {
    LibraryDatabase::Row row;
    std::string index = std::to_string(i);
    row.path = parent + "/" + index + "/s" + index + ".wav";
    row.name = "s" + index + ".wav";
    row.folderName = folder;
    row.format = "WAV";
    row.sizeBytes = 1000;
    row.duration = 1.0;
    row.sampleRate = 44100.0;
    row.bitDepth = 16;
    row.channels = 2;
    row.modifiedAt = 1700000000;
    row.metadataLoaded = true;
    result.push_back(row);
  }
  return result;
}

Rows operator+(Rows a, const Rows& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

int run() {
  auto db = LibraryDatabase::temporary();
  ProbeChecks checks(ProbeChecks::Shape::counting);
  using Counts = std::map<std::string, int64_t>;
  auto check = [&](const std::string& label, const std::function<bool(const Counts&)>& passes) {
    Counts counts = db->folderCounts();
    checks.check(passes(counts), label, ProbeChecks::describe(db->folderCounts()));
  };
  auto has = [](const Counts& counts, const std::string& name, int64_t n) {
    auto it = counts.find(name);
    return it != counts.end() && it->second == n;
  };

  db->addFolder("A", "/lib/A");
  db->addFolder("B", "/lib/B");
  db->insert(rows("A", "/lib/A", 40) + rows("B", "/lib/B", 10));
  check("R1 alkutila A=40 B=10", [](const Counts& c) { return c == Counts{{"A", 40}, {"B", 10}}; });

  db->removeFolder("/lib/A");
  check("R2 poiston jalkeen A puuttuu, B ennallaan", [](const Counts& c) { return c == Counts{{"B", 10}}; });

  db->insert(rows("A", "/lib/A", 25));
  check("R3 poistetun kansion myohainen insert ohitetaan", [](const Counts& c) { return c == Counts{{"B", 10}}; });

  db->insert(rows("A", "/lib/A", 5) + rows("B", "/lib/B", 3));
  check("R4 sekaerasta vain poistettu kansio ohitetaan", [](const Counts& c) { return c == Counts{{"B", 10}}; });

  db->addFolder("A", "/lib/A");
  db->insert(rows("A", "/lib/A", 7));
  check("R5 kansion lisays uudelleen vapauttaa nimen", [&](const Counts& c) { return has(c, "A", 7); });

  db->addFolder("Outer", "/lib/Outer");
  db->addFolder("Inner", "/lib/Outer/Inner");
  db->insert(rows("Outer", "/lib/Outer", 6) + rows("Inner", "/lib/Outer/Inner", 4));
  db->removeFolder("/lib/Outer");
  check("R6 ylakansion poisto ei vie sisakkaisen rekisteroidyn kansion rivejä",
        [&](const Counts& c) { return has(c, "Inner", 4) && !c.count("Outer"); });

  db->addFolder("Dup", "/lib/D1");
  db->addFolder("Dup", "/lib/D2");
  db->insert(rows("Dup", "/lib/D1", 3) + rows("Dup", "/lib/D2", 3));
  db->removeFolder("/lib/D1");
  db->insert(rows("Dup", "/lib/D2", 5));
  check("R7 samanniminen kansio jaa kirjoitettavaksi (ei hautakivea)",
        [&](const Counts& c) { return has(c, "Dup", 5); });

  db->removeAll();
  db->insert(rows("B", "/lib/B", 8) + rows("Inner", "/lib/Outer/Inner", 2));
  check("R8 removeAll: myohainen insert ohitetaan", [](const Counts& c) { return c.empty(); });

  db->addFolder("B", "/lib/B");
  db->insert(rows("B", "/lib/B", 8));
  check("R9 removeAll jalkeen addFolder vapauttaa nimen", [](const Counts& c) { return c == Counts{{"B", 8}}; });

  return checks.verdict("removed-folder-test");
}

}  // namespace RemovedFolderProbe
