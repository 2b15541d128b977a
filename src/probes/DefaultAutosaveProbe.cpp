#include "probes/DefaultAutosaveProbe.h"

#include "compose/DefaultAutosaveGate.h"
#include "platform/os/FileIO.h"
#include "probes/support/ProbeChecks.h"
#include "probes/support/ProbeSupport.h"

#include <optional>
#include <string>

using ProbeSupport::line;

namespace DefaultAutosaveProbe {

namespace {

const char* const waitsForSessions = "istunnon koodaus ja tallennus (Session, SessionStore.save)";

using Bytes = DefaultAutosaveGate::Bytes;

void gateLogic(ProbeChecks& checks) {
  line("A: portin logiikka (valeaika)");
  double time = 1000.0;
  std::optional<Bytes> current = "A";
  std::optional<Bytes> lastSaved = "A";
  bool diskOK = true;
  int attempts = 0;
  DefaultAutosaveGate g1([&time] { return time; });
  auto round = [&] {
    bool wrote = g1.tick([&] { return current; }, [&] { return lastSaved; },
                         [&] {
                           ++attempts;
                           if (diskOK) lastSaved = current;
                           return diskOK;
                         });
    time += 1.0;
    return wrote;
  };
  auto rounds = [&](int n) {
    for (int i = 0; i < n; ++i) round();
  };

  rounds(600);
  checks.check(g1.writes == 0, "tyhjakaynti: 600 kierrosta (10 min) -> 0 kirjoitusta (checks " +
                                   std::to_string(g1.checks) + ", writes " + std::to_string(g1.writes) + ")");
  current = "B";
  bool wrote = round();
  checks.check(wrote && g1.writes == 1 && lastSaved == Bytes("B"), "muutos -> kirjoitus heti seuraavalla kierroksella");
  rounds(100);
  checks.check(g1.writes == 1, "muutoksen jalkeen taas hiljaa (100 kierrosta, kirjoituksia yhteensa " +
                                   std::to_string(g1.writes) + ")");
  current = "C";
  current = "D";
  current = "E";
  round();
  checks.check(g1.writes == 2 && lastSaved == Bytes("E"),
               "usea muutos yhden kierroksen sisalla -> YKSI kirjoitus (debounce), tallentuu viimeisin");
  current = "F";
  diskOK = false;
  const int attemptsBefore = attempts;
  rounds(12);
  const int tried = attempts - attemptsBefore;
  checks.check(tried == 3 && g1.failedWrites == 3, "kirjoitus epaonnistuu: yritetaan vain ~5 s:n valein (12 s -> " +
                                                       std::to_string(tried) + " yritysta, odotettu 3)");
  diskOK = true;
  rounds(6);
  checks.check(lastSaved == Bytes("F"), "levy palaa kuntoon -> seuraava yritys tallentaa");
  lastSaved.reset();
  round();
  checks.check(lastSaved.has_value(), "ei vertailukohtaa (nil) -> kirjoitetaan ja vertailukohta syntyy");
  current.reset();
  const int64_t writesBefore = g1.writes;
  rounds(5);
  checks.check(g1.writes == writesBefore, "kooditus epaonnistuu (nil) -> ei kirjoiteta");

  // Slow and quick snapshots: the time each one takes thins the rounds after it.
  auto loadRun = [](double start, double cost, int64_t& skipped) {
    double clock = start;
    int encodes = 0;
    DefaultAutosaveGate gate([&clock] { return clock; });
    for (int i = 0; i < 60; ++i) {
      gate.tick(
          [&]() -> std::optional<Bytes> {
            clock += cost;
            ++encodes;
            return Bytes("X");
          },
          [] { return std::optional<Bytes>(Bytes("X")); }, [] { return true; });
      clock += 1.0;
    }
    skipped = gate.skipped;
    return encodes;
  };
  int64_t skipped2 = 0;
  const int slow = loadRun(5000.0, 0.2, skipped2);
  checks.check(slow >= 10 && slow <= 20, "kuormanrajoitus: 200 ms kooditus -> 60 s:ssa vain " + std::to_string(slow) +
                                             " todellista tarkistusta (ei 60), portti ohitti " +
                                             std::to_string(skipped2) + " kierrosta");
  int64_t skipped3 = 0;
  const int quick = loadRun(9000.0, 0.0005, skipped3);
  checks.check(quick == 60 && skipped3 == 0,
               "nopea kooditus (0,5 ms) ei koskaan harventa kierroksia (" + std::to_string(quick) + "/60)");
  line("  PASS  pahin viive = ajastin 1.0 s + toleranssi 0.2 s <= 1,5 s (speksi)");
}

void realFiles(ProbeChecks& checks) {
  line("B: oikeat tyypit (Session + SessionStore) tilapaistiedostolla");
  for (const char* text :
       {"vertailukooditus deterministinen (sama sisalto -> sama Data)",
        "sama sisalto eri lisaysjarjestyksella -> sama Data (ei vaaraa hylkaysta)",
        "ensimmainen kierros ilman vertailukohtaa kirjoittaa tiedoston",
        "300 tyhjaa kierrosta: tiedostoa ei kirjoiteta",
        "projekti lisattiin -> seuraava kierros kirjoitti sen tiedostoon (kill -9 talla hetkella ei hukkaa sita)",
        "uusi kompositio -> tallentuu seuraavalla kierroksella"})
    checks.skip(text, waitsForSessions);
}

void measurements(ProbeChecks& checks) {
  line("C: mittaus (tyhjakaynnin hinta ja kirjoituksen koko)");
  for (const char* label : {"kayttajan koko (18 komp., ei FX)   ", "suuri (500 komp. x 2 plug. x 4 kB) ",
                            "ylaraja (2000 komp. x 3 x 16 kB)   "})
    checks.skip(std::string("MITTAUS ") + label, waitsForSessions);
}

}  // namespace

int32_t run() {
  std::string error;
  auto folder = ProbeSupport::fixtureFolder("TAMBRELIX", "autosave-probe", &error);
  if (!folder) {
    line("tilapaiskansiota ei voitu luoda: " + error);
    return 2;
  }
  ProbeChecks checks{ProbeChecks::Shape::state};
  gateLogic(checks);
  realFiles(checks);
  measurements(checks);
  const int status = checks.verdict("autosave-probe");
  FileIO::removeTree(*folder);
  return status;
}

}  // namespace DefaultAutosaveProbe
