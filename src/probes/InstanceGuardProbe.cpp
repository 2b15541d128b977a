#include "probes/InstanceGuardProbe.h"

#include "platform/formats/NumberText.h"
#include "platform/processes/ChildProcess.h"
#include "platform/queues/MainQueue.h"
#include "shell/AppActivation.h"
#include "shell/AppDelegate.h"
#include "shell/InstanceGuard.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace InstanceGuardProbe {
namespace {

using Decision = InstanceGuard::Decision;
constexpr int32_t ownPid = 100;

int failures = 0;

void line(const std::string& text) { std::printf("%s\n", text.c_str()); }

void check(const std::string& text, bool passed, const std::string& detail) {
  if (passed) {
    line("  PASS  " + text);
    return;
  }
  ++failures;
  line("  FAIL  " + text + (detail.empty() ? "" : "  [" + detail + "]"));
}

std::string listText(const std::vector<int32_t>& ids) {
  std::string text = "[";
  for (size_t i = 0; i < ids.size(); ++i) text += (i ? ", " : "") + std::to_string(ids[i]);
  return text + "]";
}

Decision decide(const std::vector<int32_t>& running, bool allow, bool cli, std::optional<int32_t> relaunch) {
  return InstanceGuard::decide(running, ownPid, allow, cli, relaunch);
}

void truthTable() {
  line("instance-guard: totuustaulu");
  struct Row {
    std::vector<int32_t> running;
    bool allow;
    bool cli;
    std::optional<int32_t> relaunch;
    Decision expected;
    const char* text;
  };
  const Row rows[] = {
      {{}, false, false, std::nullopt, Decision::proceed(), "ei muita instansseja -> proceed"},
      {{100}, false, false, std::nullopt, Decision::proceed(), "vain itse listalla -> proceed"},
      {{200}, false, false, std::nullopt, Decision::yieldTo(200), "toinen instanssi -> yieldTo"},
      {{300, 200},
       false,
       false,
       std::nullopt,
       Decision::yieldTo(300),
       "useampi: luovutetaan vanhimmalle (ensimmainen)"},
      {{100, 200}, false, false, std::nullopt, Decision::yieldTo(200), "itse + toinen -> itse ohitetaan"},
      {{200}, true, false, std::nullopt, Decision::proceed(), "env-ohitus -> proceed vaikka toinen ajossa"},
      {{200}, false, true, std::nullopt, Decision::proceed(), "CLI-tila -> proceed vaikka toinen ajossa"},
      {{200}, true, true, std::nullopt, Decision::proceed(), "CLI + ohitus -> proceed"},
      {{200}, false, false, 200, Decision::waitForPredecessor(200), "paivitys: edeltaja ainoa -> odota ja jatka"},
      {{200, 300},
       false,
       false,
       200,
       Decision::yieldTo(300),
       "paivitys: edeltaja + toinen instanssi -> luovuta toiselle"},
      {{300}, false, false, 200, Decision::yieldTo(300), "paivitys: edeltaja ehti poistua, toinen ajossa -> luovuta"},
      {{}, false, false, 200, Decision::proceed(), "paivitys: edeltaja ehti poistua, ei muita -> proceed"},
      {{100},
       false,
       false,
       100,
       Decision::proceed(),
       "relaunch-pid omaksi -> ei kelpaa edeltajaksi (itse suodatetaan)"},
  };
  for (const auto& row : rows)
    check(row.text, decide(row.running, row.allow, row.cli, row.relaunch) == row.expected, "");
}

// The exit wait on a fake clock that starts at 1970 and moves only by the wait's own sleeps.
struct FakeClock {
  Clock::Date now{};
  double slept = 0;
  Clock::WallClock clock() {
    return [this] { return now; };
  }
  std::function<void(double)> sleep() {
    return [this](double seconds) {
      slept += seconds;
      now += std::chrono::duration_cast<Clock::Date::duration>(std::chrono::duration<double>(seconds));
    };
  }
  Clock::Date after(double seconds) const {
    return Clock::Date{} + std::chrono::duration_cast<Clock::Date::duration>(std::chrono::duration<double>(seconds));
  }
};

void realChild() {
  ChildProcess shell;
  std::string error;
  if (!shell.start("/bin/sh", {"-c", "/bin/sleep 0.4 >/dev/null 2>&1 & echo $!"}, &error)) {
    line("  SKIP  /bin/sh ei kaynnistynyt");
    return;
  }
  std::string output = shell.collectOutput();
  auto first = output.find_first_not_of(" \t\r\n");
  auto last = output.find_last_not_of(" \t\r\n");
  std::string trimmed = first == std::string::npos ? "" : output.substr(first, last - first + 1);
  int32_t pid = 0;
  try {
    size_t used = 0;
    long long number = std::stoll(trimmed, &used, 10);
    if (used != trimmed.size() || number < INT32_MIN || number > INT32_MAX) throw std::out_of_range("pid");
    pid = int32_t(number);
  } catch (const std::exception&) {
    check("oikea prosessi: pid luettu", false, output);
    return;
  }
  check("oikea prosessi: elossa heti kaynnistyksen jalkeen", InstanceGuard::isAlive(pid), "");
  auto remaining = InstanceGuard::waitForExit({pid}, 3.0);
  check("oikea prosessi: poistuu -> waitForExit palaa tyhjana ennen aikarajaa", remaining.empty(), listText(remaining));
}

void graceWait() {
  line("instance-guard: armonaika ennen luovutusta (vanha paivittaja, ei RELAUNCH_FROM-muuttujaa)");
  {
    FakeClock fake;
    int calls = 0;
    auto result = InstanceGuard::waitForExit({200}, fake.after(2.0), fake.clock(), fake.sleep(),
                                             [&](int32_t) { return calls++ < 2; });
    check("sulkeutuva edeltaja (ei env-muuttujaa) poistuu armonaikana -> ei jaa jaljelle (jatketaan)", result.empty(),
          listText(result));
  }
  {
    FakeClock fake;
    auto result =
        InstanceGuard::waitForExit({200}, fake.after(2.0), fake.clock(), fake.sleep(), [](int32_t) { return true; });
    check("terve instanssi ei poistu -> jaa jaljelle, odotus ~armonaika eika yli",
          result == std::vector<int32_t>{200} && fake.slept >= 2.0 - 1e-9 && fake.slept < 2.2,
          listText(result) + " slept=" + NumberText::shortest(fake.slept));
  }
  {
    FakeClock fake;
    auto result = InstanceGuard::waitForExit({200, 300}, fake.after(1.0), fake.clock(), fake.sleep(),
                                             [](int32_t pid) { return pid == 300; });
    check("kaksi instanssia, toinen poistunut -> vain elossa oleva jaa", result == std::vector<int32_t>{300},
          listText(result));
  }
  auto until = Clock::now() + std::chrono::seconds(2);
  auto none = InstanceGuard::waitForExit(
      {}, until, Clock::system(), [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); },
      [](int32_t) { return true; });
  check("ei kohteita -> heti tyhja", none.empty(), "");
  check("yieldGrace on kohtuullinen (1..3 s)", InstanceGuard::yieldGrace >= 1.0 && InstanceGuard::yieldGrace <= 3.0,
        "");
  realChild();
  check("olematon pid ei ole elossa", !InstanceGuard::isAlive(2147483640), "");
}

void environmentAndArguments() {
  line("instance-guard: ymparisto ja argumentit");
  auto allow = [](const char* value) { return InstanceGuard::allowsMultiple({{"TAMBRELIX_ALLOW_MULTIPLE", value}}); };
  check("TAMBRELIX_ALLOW_MULTIPLE=1 -> ohitus", allow("1"), "");
  check("true/yes -> ohitus", allow("TRUE") && allow("yes"), "");
  check("0 -> ei ohitusta", !allow("0"), "");
  check("tyhja arvo -> ei ohitusta", !allow(""), "");
  check("ei asetettu -> ei ohitusta", !InstanceGuard::allowsMultiple({}), "");
  check("relaunch-pid luetaan", InstanceGuard::relaunchPid({{"TAMBRELIX_RELAUNCH_FROM", "4321"}}) == 4321, "");
  bool allAbsent = true;
  for (const char* value : {"abc", "0", "-5", ""}) {
    if (InstanceGuard::relaunchPid({{"TAMBRELIX_RELAUNCH_FROM", value}})) {
      allAbsent = false;
      break;
    }
  }
  if (allAbsent && InstanceGuard::relaunchPid({})) allAbsent = false;
  check("relaunch-pid: roska/0/negatiivinen/tyhja -> nil", allAbsent, "");
  using InstanceGuard::isCLIMode;
  check("CLI-tila: --fx-null-test", isCLIMode({"/x/TAMBRELIX", "--fx-null-test"}), "");
  check("CLI-tila: probe argumentilla", isCLIMode({"/x/TAMBRELIX", "--loop-arm-probe", "/a.wav", "1.0"}), "");
  check("ei CLI: pelkka binaari", !isCLIMode({"/x/TAMBRELIX"}), "");
  check("ei CLI: LaunchServices-argumentit (-psn, -NS...)",
        !isCLIMode({"/x/TAMBRELIX", "-psn_0_12345", "-NSDocumentRevisionsDebugMode", "YES"}), "");
  check("ei CLI: tiedostopolku argumenttina", !isCLIMode({"/x/TAMBRELIX", "/Users/a/Show.tambrelix"}), "");
}

void runtimeLookup() {
  line("instance-guard: ajoaikainen haku (ei GUI:ta)");
  check("ilman bundle-id:ta ei vertailtavaa", InstanceGuard::peers(std::nullopt, ownPid).empty(), "");
  check("tyhja bundle-id -> ei vertailtavaa", InstanceGuard::peers("", ownPid).empty(), "");
  check("tuntematon bundle-id -> ei instansseja",
        InstanceGuard::peers(std::string(InstanceGuard::ownBundleIdentifier) + ".probe-nonexistent", ownPid).empty(),
        "");
  auto found = InstanceGuard::peers("com.apple.finder", ownPid);
  if (found.empty()) {
    line("  SKIP  Finder ei ajossa tassa istunnossa (NSRunningApplication-polku ei todennettu)");
    return;
  }
  std::vector<int32_t> ids;
  for (const auto& peer : found) ids.push_back(peer.pid);
  check("ajossa oleva sovellus loytyy ja oma pid on suodatettu", std::find(ids.begin(), ids.end(), ownPid) == ids.end(),
        "");
  check("loydetysta tulee yieldTo (kokonaisketju)",
        decide(ids, false, false, std::nullopt) == Decision::yieldTo(ids[0]), "");
}

void activation() {
  line("instance-guard: paaikkunan palautus (A1) ja taustakysymyksen eskalaatio (D15)");
  using AppDelegate::mainWindowNeedsRestore;
  check("ikkuna nakyva ja normaali -> ei palauteta", !mainWindowNeedsRestore(true, false), "");
  check("ikkuna piilossa -> palautetaan", mainWindowNeedsRestore(false, false), "");
  check("ikkuna minimoitu (isVisible false) -> palautetaan", mainWindowNeedsRestore(false, true), "");
  check("ikkuna minimoitu vaikka isVisible raportoisi true -> silti palautetaan", mainWindowNeedsRestore(true, true),
        "");

  int c1 = 0;
  auto g1 = AppActivation::armEscalation(
      0.05, [] { return true; }, [&](AppActivation::Guard&) { ++c1; });
  MainQueue::runFor(0.3);
  check("normaali Cmd+Q (sovellus jo edessa): ei eskalaatiota eika Dock-pomppua", c1 == 0 && !g1->bounced(), "");
  int c2 = 0;
  auto g2 = AppActivation::armEscalation(
      0.05, [] { return false; }, [&](AppActivation::Guard&) { ++c2; });
  MainQueue::runFor(0.3);
  check("taustalta avattu kysymys: eskalaatio kerran 0,5 s:n (tassa 0,05 s) jalkeen", c2 == 1 && g2->bounced(),
        std::to_string(c2));
  int c3 = 0;
  auto g3 = AppActivation::armEscalation(
      0.1, [] { return false; }, [&](AppActivation::Guard&) { ++c3; });
  g3->finish();
  MainQueue::runFor(0.3);
  check("vastattu kysymys (finish ennen viivetta): ei myohaista pomppua", c3 == 0 && !g3->bounced(), "");
  bool frontmost = false;
  auto g4 = AppActivation::armEscalation(
      0.1, [&] { return frontmost; }, [&](AppActivation::Guard&) { ++c3; });
  frontmost = true;
  MainQueue::runFor(0.3);
  check("aktivoitui viiveen aikana: ei pomppua", c3 == 0 && !g4->bounced(), "");
}

}  // namespace

int run() {
  failures = 0;
  truthTable();
  graceWait();
  environmentAndArguments();
  runtimeLookup();
  activation();
  if (failures == 0)
    line("instance-guard-probe: PASS");
  else
    line("instance-guard-probe: " + std::to_string(failures) + " FAIL");
  std::fflush(stdout);
  return failures == 0 ? 0 : 1;
}

}  // namespace InstanceGuardProbe
