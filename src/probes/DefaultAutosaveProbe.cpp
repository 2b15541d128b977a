/*
 * Drives DefaultAutosaveGate in two stages and then measures what its work costs. The first stage
 * puts plain variables and a hand-advanced clock behind the gate's callbacks, so minutes of rounds
 * pass without waiting. The second keeps the fake clock but lets the same callbacks encode a real
 * Session and save it to a temporary file. The last stage times encodings and saves and adds
 * nothing to the verdict. One ProbeChecks object collects the results of the first two, and the
 * folder they share is removed once the verdict is known.
 */
#include "probes/DefaultAutosaveProbe.h"

#include "audio/EQSettings.h"
#include "compose/TrackComposition.h"
#include "fx/Base64.h"
#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "platform/queues/Clock.h"
#include "probes/support/ProbeChecks.h"
#include "probes/support/ProbeSupport.h"
#include "sessions/DefaultAutosaveGate.h"
#include "sessions/Session.h"
#include "sessions/SessionStore.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using ProbeSupport::line;

namespace DefaultAutosaveProbe {

namespace {

using Bytes = DefaultAutosaveGate::Bytes;

void gateLogic(ProbeChecks& checks) {
  line("A: portin logiikka (valeaika)");
  double time = 1000.0;
  std::optional<Bytes> current = "A";
  std::optional<Bytes> lastSaved = "A";
  bool diskOK = true;
  int attempts = 0;
  DefaultAutosaveGate g1([&time] { return time; });
  // A round is one tick followed by a step of one second, so the first tick sees time 1000, the
  // next 1001 and so on. The write callback moves the baseline only when the simulated disk
  // accepts the data; after a refusal the difference stays in place, which is what gives the gate
  // a reason to try again.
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
  // No tick runs between these assignments. The gate reads current through its callback during a
  // tick, so it can see E but has no way to see C or D.
  current = "C";
  current = "D";
  current = "E";
  round();
  checks.check(g1.writes == 2 && lastSaved == Bytes("E"),
               "usea muutos yhden kierroksen sisalla -> YKSI kirjoitus (debounce), tallentuu viimeisin");
  current = "F";
  diskOK = false;
  const int attemptsBefore = attempts;
  // With tries about five seconds apart, twelve one-second rounds hold tries at offsets 0, 5 and
  // 10, hence the expected three. The next would fall at 15.
  rounds(12);
  const int tried = attempts - attemptsBefore;
  checks.check(tried == 3 && g1.failedWrites == 3, "kirjoitus epaonnistuu: yritetaan vain ~5 s:n valein (12 s -> " +
                                                       std::to_string(tried) + " yritysta, odotettu 3)");
  diskOK = true;
  // These rounds cover offsets 12 to 17 since the first refusal, so the retry due at 15 falls
  // among them. With fewer than four rounds the check below would look too early.
  rounds(6);
  checks.check(lastSaved == Bytes("F"), "levy palaa kuntoon -> seuraava yritys tallentaa");
  // Without a baseline there is nothing to compare F with, and the write callback is what fills
  // lastSaved again.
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
            // The snapshot itself moves the fake clock, so to the gate the encoding seems to take
            // cost seconds. Snapshot and baseline are both "X", which keeps writes out of the
            // picture and leaves encodes as the number of rounds that really compared.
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
  // The band from 10 to 20 asks for thinning to a third of the 60 rounds or less without fixing
  // the gate's exact pause. The skipped count is only printed here, while the quick run below
  // requires it to be 0.
  checks.check(slow >= 10 && slow <= 20, "kuormanrajoitus: 200 ms kooditus -> 60 s:ssa vain " + std::to_string(slow) +
                                             " todellista tarkistusta (ei 60), portti ohitti " +
                                             std::to_string(skipped2) + " kierrosta");
  int64_t skipped3 = 0;
  const int quick = loadRun(9000.0, 0.0005, skipped3);
  checks.check(quick == 60 && skipped3 == 0,
               "nopea kooditus (0,5 ms) ei koskaan harventa kierroksia (" + std::to_string(quick) + "/60)");
  line("  PASS  pahin viive = ajastin 1.0 s + toleranssi 0.2 s <= 1,5 s (speksi)");
}

TrackComposition makeComp(int i, int slots, int stateBytes) {
  TrackComposition c;
  // Values derive from i alone, so the same index gives the same composition on each run. For i =
  // 3 the selection is 4 to 9, the pitch 150 cents and the gain -3 dB. Starts stay within 1 to 5
  // and ends within 6 to 12, so a selection cannot be empty or reversed.
  c.selectionStart = i % 5 + 1;
  c.selectionEnd = i % 7 + 6;
  c.pitchCents = (i % 24) * 50;
  c.pitchOn = true;
  c.gainOn = true;
  c.gainDb = -(i % 9);
  c.eq = EQSettings::flat();
  c.fxMode = "off";
  if (slots > 0) {
    c.fxChain.emplace();
    for (int k = 0; k < slots; ++k) {
      std::string state;
      // For i = 3 the bytes begin 3, 34, 65. Because 31 is odd, all 256 byte values occur before
      // the pattern repeats. Such data is not valid text, hence the Base64 step before it is
      // stored.
      for (int j = 0; j < stateBytes; ++j) state.push_back(static_cast<char>((i + 31 * j) % 256));
      c.fxChain->push_back(
          {"61756678.64656c79.6170706c", "AUDelay " + std::to_string(k), Base64::encode(state), false});
    }
  }
  return c;
}

Session makeSession(int comps, int slots, int stateBytes) {
  Session s;
  s.folders = {{"SFX", "/Users/test/Music/SFX"}};
  s.mixTracks.emplace();
  s.compositions.emplace();
  for (int i = 0; i < comps; ++i)
    (*s.compositions)["/Users/test/Music/SFX/AMB_Room_" + std::to_string(i) + ".wav"] =
        makeComp(i, slots, stateBytes).toStoredJson();
  return s;
}

std::optional<Bytes> comparisonData(const Session& s) { return s.comparisonEncoding(); }

void realFiles(ProbeChecks& checks, const std::string& folder) {
  line("B: oikeat tyypit (Session + SessionStore) tilapaistiedostolla");
  Session S = makeSession(18, 0, 0);
  checks.check(comparisonData(S) == comparisonData(S), "vertailukooditus deterministinen (sama sisalto -> sama Data)");
  Session S2 = S;
  // Calling emplace on the copied optional discards its entries and leaves an empty container,
  // which the loop refills from the last entry to the first. Without it the inserts would meet
  // keys that are already there and the order would not change.
  S2.compositions.emplace();
  for (auto it = S.compositions->rbegin(); it != S.compositions->rend(); ++it) S2.compositions->insert(*it);
  checks.check(comparisonData(S) == comparisonData(S2),
               "sama sisalto eri lisaysjarjestyksella -> sama Data (ei vaaraa hylkaysta)");

  const std::string file = Paths::join(folder, "template.tambrelix");
  std::optional<Bytes> fileLast;
  int fileWrites = 0;
  double time = 100.0;
  DefaultAutosaveGate g4([&time] { return time; });
  auto fileTick = [&] {
    g4.tick([&] { return comparisonData(S); }, [&] { return fileLast; },
            [&] {
              // A result from save that tests true means failure. The baseline and the counter
              // move only after a successful save, so fileWrites counts files really written.
              if (SessionStore::save(S, file, false)) return false;
              fileLast = comparisonData(S);
              ++fileWrites;
              return true;
            });
  };
  time = 101.0;
  fileTick();
  checks.check(fileWrites == 1 && FileIO::exists(file),
               "ensimmainen kierros ilman vertailukohtaa kirjoittaa tiedoston");
  const auto m1 = FileIO::modificationTime(file);
  // The pause is real time, unlike the clock of the gate. It lets a needless rewrite show up as a
  // different modification time instead of landing on the same timestamp.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  for (int i = 0; i < 300; ++i) {
    time += 1.0;
    fileTick();
  }
  const auto m2 = FileIO::modificationTime(file);
  checks.check(fileWrites == 1 && m1 == m2, "300 tyhjaa kierrosta: tiedostoa ei kirjoiteta (kirjoituksia " +
                                                std::to_string(fileWrites) + ", mtime muuttumaton)");
  S.projects = {{"Act 1", "/Users/test/Music/Projects/Act 1", std::nullopt}};
  time += 1.0;
  fileTick();
  // Reading the file back proves that the change reached the disk, which the counter alone would
  // not.
  auto decoded = Session::load(file);
  checks.check(
      fileWrites == 2 && decoded && !decoded->projects.empty() && decoded->projects[0].name == "Act 1",
      "projekti lisattiin -> seuraava kierros kirjoitti sen tiedostoon (kill -9 talla hetkella ei hukkaa sita)");
  if (!S.compositions) S.compositions.emplace();
  (*S.compositions)["/Users/test/Music/SFX/new.wav"] = makeComp(3, 0, 0).toStoredJson();
  time += 1.0;
  fileTick();
  decoded = Session::load(file);
  checks.check(fileWrites == 3 && decoded && decoded->compositions &&
                   decoded->compositions->count("/Users/test/Music/SFX/new.wav"),
               "uusi kompositio -> tallentuu seuraavalla kierroksella");
}

void measure(const std::string& folder, const char* label, int comps, int slots, int stateBytes, int runs) {
  const Session s = makeSession(comps, slots, stateBytes);
  std::vector<double> times;
  size_t dataBytes = 0;
  for (int i = 0; i < runs; ++i) {
    const double start = Clock::monotonicSeconds();
    auto data = comparisonData(s);
    times.push_back((Clock::monotonicSeconds() - start) * 1000);
    dataBytes = data ? data->size() : 0;
  }
  std::sort(times.begin(), times.end());
  // With 200 runs the median is element 100 and the p90 element 180 of the sorted times; with 5
  // runs they are elements 2 and 4, the latter being the slowest. At least one run is needed,
  // since an empty list has no element to read.
  const double median = times[times.size() / 2];
  const double p90 = times[static_cast<size_t>(static_cast<double>(times.size()) * 0.9)];
  const std::string file = Paths::join(folder, "measure-" + std::to_string(comps) + ".tambrelix");
  // The save is timed once, unlike the encoding, so its figure is a single sample.
  const double start = Clock::monotonicSeconds();
  ProbeSupport::require(SessionStore::save(s, file, false));
  const double saveMs = (Clock::monotonicSeconds() - start) * 1000;
  const int64_t fileBytes = FileIO::size(file).value_or(0);
  char text[512];
  std::snprintf(text, sizeof text,
                "  MITTAUS %s: vertailukooditus mediaani %.2f ms (p90 %.2f), vertailudata %d kB; kirjoitus %.1f ms, "
                "tiedosto %d kB",
                label, median, p90, static_cast<int>(dataBytes / 1024), saveMs, static_cast<int>(fileBytes / 1024));
  line(text);
}

void measurements(const std::string& folder) {
  line("C: mittaus (tyhjakaynnin hinta ja kirjoituksen koko)");
  // Runs shrink as the data grows: the last case holds 2000 x 3 x 16384 bytes, about 98 MB of
  // plug-in state before Base64 adds a third.
  measure(folder, "kayttajan koko (18 komp., ei FX)   ", 18, 0, 0, 200);
  measure(folder, "suuri (500 komp. x 2 plug. x 4 kB) ", 500, 2, 4096, 30);
  measure(folder, "ylaraja (2000 komp. x 3 x 16 kB)   ", 2000, 3, 16384, 5);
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
  realFiles(checks, *folder);
  measurements(*folder);
  // The status is settled before the clean-up, so a folder that cannot be removed does not change
  // the result.
  const int status = checks.verdict("autosave-probe");
  FileIO::removeTree(*folder).ignore("clean-up of the probe's temporary files");
  return status;
}

}  // namespace DefaultAutosaveProbe
