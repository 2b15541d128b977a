#include "probes/CopyAsyncProbe.h"

#include "bridge/files/FileActionHandlers.h"
#include "bridge/files/FolderImport.h"
#include "compose/TrackComposition.h"
#include "library/FolderScanner.h"
#include "library/LibraryDatabase.h"
#include "library/LibraryScanner.h"
#include "library/ScanFilters.h"
#include "platform/files/ExclusiveCopy.h"
#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "platform/processes/ChildProcess.h"
#include "platform/queues/Clock.h"
#include "platform/queues/GlobalQueue.h"
#include "platform/queues/MainQueue.h"
#include "probes/CopyKillTest.h"
#include "probes/support/EnforcedPermissions.h"
#include "probes/support/ProbeSupport.h"
#include "projects/ProjectCopy.h"
#include "projects/SafeCopy.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>

using ProbeSupport::format;
using ProbeSupport::line;

namespace CopyAsyncProbe {

namespace {

const char* const testXattr = "user.tambrelix-probe";

std::string uuid8() {
  static std::mt19937 engine{std::random_device{}()};
  char text[9];
  std::snprintf(text, sizeof text, "%08X", unsigned(engine()));
  return text;
}

void makeFile(const std::string& path, int64_t bytes, uint64_t seed) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  constexpr size_t words = 131072;
  std::vector<unsigned char> buffer(words * 8);
  uint64_t state = seed * 6364136223846793005ULL + 1442695040888963407ULL;
  for (int64_t left = bytes; left > 0;) {
    for (size_t i = 0; i < words; ++i) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      for (int b = 0; b < 8; ++b) buffer[i * 8 + size_t(b)] = static_cast<unsigned char>(state >> (8 * b));
    }
    auto n = std::min<int64_t>(left, int64_t(buffer.size()));
    out.write(reinterpret_cast<const char*>(buffer.data()), std::streamsize(n));
    left -= n;
  }
}

bool sameBytes(const std::string& a, const std::string& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  if (!x || !y) return false;
  constexpr size_t chunk = 4194304;
  std::vector<char> p(chunk), q(chunk);
  for (;;) {
    x.read(p.data(), chunk);
    y.read(q.data(), chunk);
    if (x.gcount() != y.gcount()) return false;
    if (std::memcmp(p.data(), q.data(), size_t(x.gcount())) != 0) return false;
    if (x.gcount() == 0 || !x || !y) return !x && !y && x.eof() && y.eof();
  }
}

std::vector<std::string> names(const std::string& folder) {
  auto listed = FileIO::list(folder).value_or(std::vector<std::string>{});
  std::sort(listed.begin(), listed.end());
  return listed;
}

std::string listForm(const std::vector<std::string>& items) {
  std::string text = "[";
  for (size_t i = 0; i < items.size(); ++i) text += (i ? ", \"" : "\"") + items[i] + "\"";
  return text + "]";
}

bool hasTempName(const std::vector<std::string>& list, const std::string& except = "") {
  for (const auto& name : list)
    if (SafeCopy::isTempName(name) && name != except) return true;
  return false;
}

int64_t fileSize(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? int64_t(info.st_size) : -1;
}

std::optional<std::string> xattrValue(const std::string& path) {
  char buffer[17] = {};
  ssize_t n = ::getxattr(path.c_str(), testXattr, buffer, 16);
  if (n <= 0) return std::nullopt;
  return std::string(buffer, size_t(n));
}

unsigned flagsOf(const std::string& path) { return ExclusiveCopy::flags(path).value_or(~0u); }

bool lock(const std::string& path) {
  return ExclusiveCopy::setFlags(path, ExclusiveCopy::flags(path).value_or(0) | ExclusiveCopy::immutableFlag) == 0;
}

// The file manager's plain copy: data, mode, the test attribute and the lock, never over a file.
bool copyItem(const std::string& from, const std::string& to) {
  if (FileIO::copyFile(from, to)) return false;
  struct stat info {};
  if (::stat(from.c_str(), &info) == 0) ::chmod(to.c_str(), info.st_mode & 07777);
  if (auto value = xattrValue(from)) ::setxattr(to.c_str(), testXattr, value->data(), value->size(), 0);
  ExclusiveCopy::restoreFlags(to, ExclusiveCopy::flags(from).value_or(0) & ExclusiveCopy::blockingFlags);
  return true;
}

void cleanUp(const std::string& folder) {
  std::vector<std::string> pending{folder};
  while (!pending.empty()) {
    std::string at = pending.back();
    pending.pop_back();
    ExclusiveCopy::dropBlockingFlags(at);
    if (FileIO::isDirectory(at) && !FileIO::isSymlink(at)) {
      ::chmod(at.c_str(), 0755);
      for (const auto& name : names(at)) pending.push_back(Paths::join(at, name));
    }
  }
  FileIO::removeTree(folder).ignore("clean-up of the probe's temporary files");
}

std::optional<std::string> value(const std::vector<std::string>& words, const std::string& option) {
  auto at = std::find(words.begin(), words.end(), option);
  if (at == words.end() || at + 1 == words.end()) return std::nullopt;
  return *(at + 1);
}

// The pid given when no process has it, else one of a child already reaped: markers of "dead"
// processes must name processes that are really gone, whatever the system's pid range.
std::string deadPid(pid_t preferred) {
  if (::kill(preferred, 0) != 0 && errno == ESRCH) return std::to_string(preferred);
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return std::to_string(child);
}

bool pump(const std::function<bool()>& done, double seconds) { return MainQueue::runUntil(done, seconds); }

struct Run {
  int failures = 0;
  int64_t mb = 400;
  std::string base, src, dst, big;
  int64_t size = 0;
  std::vector<std::string> sources;
  TrackComposition composition;
  std::atomic<bool> adopted{false};

  void check(bool ok, const std::string& text) {
    line(std::string(ok ? "  PASS  " : "  FAIL  ") + text);
    if (!ok) ++failures;
  }
  void skip(const std::string& text, const std::string& reason) { line("  SKIP  " + text + " (" + reason + ")"); }
  std::string freshDir(const std::string& name) {
    std::string folder = Paths::join(dst, name);
    ProbeSupport::require(FileIO::createDirectories(folder));
    return folder;
  }
  std::string permDir(const std::string& name) {
    std::string folder = Paths::join(src, name);
    ProbeSupport::require(FileIO::createDirectories(folder));
    return folder;
  }
  ProjectCopy::CompositionFor withComposition() {
    return [this](const std::string&) { return std::optional<TrackComposition>(composition); };
  }
  static ProjectCopy::CompositionFor none() {
    return [](const std::string&) { return std::optional<TrackComposition>(); };
  }
  ProjectCopy::Adopt markAdopted() {
    return [this](const TrackComposition&, const std::string&) { adopted = true; };
  }
  // Whether a 0555 folder refuses writes to this thread (it does not to one that bypasses
  // permissions).
  static bool permissionsHold(const std::string& folder) {
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) != 0;
  }

  void makeSources() {
    sources.clear();
    for (int i = 0; i < 16; ++i) {
      std::string folder = Paths::join(src, "s" + std::to_string(i));
      ProbeSupport::require(FileIO::createDirectories(folder));
      sources.push_back(Paths::join(folder, "x.wav"));
      makeFile(sources.back(), 2097152, 1000 + uint64_t(i));
    }
  }
  void section1(bool legacy);
  void legacyRun(const std::string& d1, const MainQueue::Handle& heartbeat, const double& maxGap, double idle);
  void section2();
  void section3();
  void section4();
  void section5();
  void section6();
  void section7();
  void section8();
  void section9();
};

void Run::section1(bool legacy) {
  line(std::string("--- 1. paasaie hitaan kopion aikana") + (legacy ? " (VANHA: kopio paasaikeella)" : "") + " ---");
  std::string d1 = freshDir("d1");
  std::string finalPath = Paths::join(d1, "big.wav");
  double lastTick = Clock::monotonicSeconds();
  double maxGap = 0;
  bool earlyFinal = false;
  auto heartbeat = MainQueue::repeating(0.001, [&] {
    double t = Clock::monotonicSeconds();
    maxGap = std::max(maxGap, (t - lastTick) * 1000);
    lastTick = t;
    int64_t seen = fileSize(finalPath);
    if (seen >= 0 && seen != size) earlyFinal = true;
  });
  MainQueue::runFor(0.5);
  double idle = maxGap;
  maxGap = 0;
  lastTick = Clock::monotonicSeconds();
  if (legacy) return legacyRun(d1, heartbeat, maxGap, idle);

  struct Measurement {
    bool sawTemp = false, folderScanSeesTemp = false, overlapped = false;
    int64_t librarySeen = 0;
  };
  auto measurement = std::make_shared<std::optional<Measurement>>();
  auto measured = std::make_shared<std::atomic<bool>>(false);
  GlobalQueue::async(GlobalQueue::Priority::utility, [d1, measurement, measured] {
    // Made before the copy shows its temporary name, so the scans start while it is there.
    auto db = LibraryDatabase::temporary();
    auto dropDatabase = [&db] {
      std::string dbPath = db->fileURL();
      db.reset();
      for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((dbPath + suffix).c_str());
    };
    double deadline = Clock::monotonicSeconds() + 60;
    while (Clock::monotonicSeconds() < deadline) {
      if (hasTempName(names(d1))) {
        Measurement m;
        m.sawTemp = true;
        for (const auto& file : FolderScanner::scan(d1)) {
          std::string name = Paths::lastComponent(file.path);
          if (SafeCopy::isTempName(name) || file.path.ends_with(".part")) m.folderScanSeesTemp = true;
        }
        m.librarySeen = LibraryScanner::scanFilesystem(d1, "probe", *db, 2000);
        m.overlapped = hasTempName(names(d1));
        dropDatabase();
        *measurement = m;
        *measured = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    dropDatabase();
  });

  std::mutex progressLock;
  std::vector<std::pair<double, bool>> progress;
  std::vector<std::pair<std::string, bool>> adoptCalls;
  std::optional<ProjectCopy::Result> result;
  bool compOnMain = false;
  double t0 = Clock::monotonicSeconds();
  ProjectCopy::copyWholeFileAsync(
      big, d1, withComposition(),
      [&](const TrackComposition&, const std::string& path) {
        adoptCalls.emplace_back(path, MainQueue::isMainThread());
      },
      [&](double fraction) {
        std::lock_guard guard(progressLock);
        progress.emplace_back(fraction, MainQueue::isMainThread());
      },
      [&](const ProjectCopy::Result& r) {
        compOnMain = MainQueue::isMainThread();
        result = r;
      });
  double callMs = (Clock::monotonicSeconds() - t0) * 1000;
  pump([&] { return result.has_value(); }, 120);
  double elapsed = (Clock::monotonicSeconds() - t0) * 1000;
  MainQueue::runFor(0.05);
  heartbeat->cancel();
  line(
      format("kopio: kesto %.0f ms, kutsun kesto pääsäikeellä %.2f ms, PISIN PAASAIKEEN PYSAHDYS %.1f ms (tyhja "
             "lattia %.1f ms)",
             elapsed, callMs, maxGap, idle));
  double limit = std::max(40.0, idle + 25);
  check(elapsed >= 60, format("kopio oli oikeasti hidas (%.0f ms >= 60) - muuten testi ei todista mitaan", elapsed));
  check(maxGap < limit, format("paasaie ei pysahtynyt (pisin aukko %.1f ms < %.0f ms)", maxGap, limit));
  check(compOnMain, "completion ajettiin pääsäikeellä");
  std::optional<std::string> created;
  if (result && !result->failure) {
    created = result->outcome.created;
    check(result->outcome.compositionCopied && !result->outcome.alreadyThere, "kompositio seurasi (compositionCopied)");
  } else {
    check(false, "kopio onnistui: " + (result ? "failure(" + *result->failure + ")" : std::string("nil")));
  }
  check(adoptCalls.size() == 1 && adoptCalls[0].second && created && adoptCalls[0].first == *created,
        "adopt kutsuttiin kerran, PÄÄSÄIKEELLÄ, uudelle polulle");
  check(created && Paths::lastComponent(*created) == "big.wav", "nimi on lahteen nimi");
  if (created) check(sameBytes(big, *created), "tulos on tavu tavulta sama (" + std::to_string(size) + " tavua)");
  check(!earlyFinal, "lopullinen nimi ei nakynyt ennen kuin tiedosto oli kokonainen (atominen nimeaminen)");
  check(names(d1) == std::vector<std::string>{"big.wav"},
        "kohdekansiossa vain valmis tiedosto, ei tilapaisnimea (" + listForm(names(d1)) + ")");
  std::vector<std::pair<double, bool>> reports;
  {
    std::lock_guard guard(progressLock);
    reports = progress;
  }
  check(reports.size() >= 2 && reports.back().first == 1.0,
        "edistymista raportoitiin (" + std::to_string(reports.size()) + " kertaa), loppu 100 %");
  bool rising = true, offMain = true;
  for (size_t i = 0; i < reports.size(); ++i) {
    if (i + 1 < reports.size() && reports[i].first > reports[i + 1].first) rising = false;
    if (reports[i].second) offMain = false;
  }
  check(rising, "edistyminen nousee monotonisesti");
  check(offMain, "edistyminen raportoitiin taustasäikeestä");

  pump([&] { return measured->load(); }, 120);
  if (!measured->load() || !measurement->has_value()) {
    check(false, "skannerimittaus ei ehtinyt tilapaisnimeen");
    return;
  }
  const auto& m = **measurement;
  check(m.sawTemp && m.overlapped, "skannerit ajettiin kun tilapaisnimi oli levylla (kopion aikana)");
  check(!m.folderScanSeesTemp, "FolderScanner ei nae tilapaisnimea kopioinnin aikana");
  check(m.librarySeen == 0,
        "LibraryScanner ei nae mitaan kopioinnin aikana (loytyi " + std::to_string(m.librarySeen) + ")");
}

// The old way, for comparison: a copy on the main thread under a name nobody reserved, and
// concurrent copies that pick their names the same way.
void Run::legacyRun(const std::string& d1, const MainQueue::Handle& heartbeat, const double& maxGap, double idle) {
  std::string finalPath = Paths::join(d1, "big.wav");
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto pollSaw = std::make_shared<std::atomic<bool>>(false);
  std::thread poller([finalPath, done, pollSaw, expected = size] {
    while (!done->load()) {
      int64_t seen = fileSize(finalPath);
      if (seen >= 0 && seen != expected) *pollSaw = true;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  std::optional<std::string> dest;
  double t0 = Clock::monotonicSeconds();
  MainQueue::async([&] {
    std::string candidate = FileActionHandlers::uniqueDestination(Paths::lastComponent(big), d1);
    if (auto failure = FileIO::copyFile(big, candidate)) line("VANHA copyItem epaonnistui: " + *failure);
    dest = candidate;
    *done = true;
  });
  pump([&] { return done->load(); }, 120);
  double elapsed = (Clock::monotonicSeconds() - t0) * 1000;
  *done = true;
  poller.join();
  MainQueue::runFor(0.05);
  heartbeat->cancel();
  line(format("VANHA kopio paasaikeella: kesto %.0f ms, PISIN PAASAIKEEN PYSAHDYS %.0f ms (tyhja lattia %.1f ms)",
              elapsed, maxGap, idle));
  if (dest)
    line("  kohde " + std::string(dest->starts_with(dst) ? "" : "(?) ") + Paths::lastComponent(*dest) + ": " +
         std::to_string(fileSize(*dest)) + " tavua, lahde " + std::to_string(size) +
         ", tavuidentti: " + (sameBytes(big, *dest) ? "kylla" : "EI"));
  double limit = std::max(40.0, idle + 25);
  check(elapsed >= 60, format("kopio oli oikeasti hidas (%.0f ms >= 60) - klooni samalla levylla ei ole hidas, kayta "
                              "--dest-root toisella levylla",
                              elapsed));
  check(maxGap < limit, format("paasaie ei pysahtynyt (pisin aukko %.1f ms < %.0f ms)", maxGap, limit));
  check(!pollSaw->load(), "lopullinen nimi ei nakynyt ennen kuin tiedosto oli kokonainen");
  std::string d3 = freshDir("d3");
  makeSources();
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] {
      std::string candidate = FileActionHandlers::uniqueDestination("x.wav", d3);
      if (!FileIO::copyFile(sources[size_t(i)], candidate)) ++ok;
    });
  for (auto& thread : threads) thread.join();
  check(ok == 16, "16 samanaikaista kopiota onnistui (" + std::to_string(ok.load()) + ")");
}

void Run::section2() {
  line("--- 2. tilapaisnimi ja varaus ---");
  check(SafeCopy::isTempName(".tambrelix-copy-ab12cd34.part"), "isTempName tunnistaa tilapaisnimen");
  check(!SafeCopy::isTempName("big.wav") && !SafeCopy::isTempName(".hidden.wav"),
        "isTempName ei tunnista tavallista nimea");
  check(FolderScanner::supportedExtensions().count("part") == 0, "paate .part ei ole tuettu aaniformaatti");
  std::string d2 = freshDir("d2");
  std::string r1 = ProbeSupport::require(SafeCopy::reserveDestination("r.wav", d2));
  std::string r2 = ProbeSupport::require(SafeCopy::reserveDestination("r.wav", d2));
  check(Paths::lastComponent(r1) == "r.wav" && Paths::lastComponent(r2) == "r 2.wav",
        "kaksi varausta samaan nimeen -> r.wav, r 2.wav");
  std::string u = FileActionHandlers::uniqueDestination("r.wav", d2);
  check(Paths::lastComponent(u) == "r 3.wav", "uniqueDestination kunnioittaa varauksia");
  SafeCopy::release(r1);
  SafeCopy::release(r2);
  std::string u2 = FileActionHandlers::uniqueDestination("r.wav", d2);
  check(Paths::lastComponent(u2) == "r.wav", "vapautettu varaus palauttaa nimen");
  std::string a = ProbeSupport::require(SafeCopy::reserveDestination("R.WAV", d2 + "/"));
  std::string b = ProbeSupport::require(SafeCopy::reserveDestination("r.wav", d2));
  check(Paths::lastComponent(a) != Paths::lastComponent(b),
        "varaus erottaa saman kansion eri kirjoitusasut (kirjainkoko, loppukauttaviiva)");
  SafeCopy::release(a);
  SafeCopy::release(b);
}

void Run::section3() {
  line("--- 3. samanaikaiset kopiot samaan nimeen ---");
  std::string d3 = freshDir("d3");
  std::string old = Paths::join(d3, "x.wav");
  makeFile(old, 200000, 99);
  makeSources();
  std::mutex resultsLock;
  std::vector<std::optional<std::string>> results;
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] {
      std::optional<std::string> made;
      if (auto copied = SafeCopy::copy(sources[size_t(i)], d3)) made = *copied;
      std::lock_guard guard(resultsLock);
      results.push_back(made);
    });
  for (auto& thread : threads) thread.join();
  std::vector<std::string> created;
  for (const auto& r : results)
    if (r) created.push_back(*r);
  check(created.size() == 16, "16 samanaikaista kopiota onnistui (" + std::to_string(created.size()) + ")");
  std::set<std::string> lowered;
  for (auto path : created) {
    std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    lowered.insert(path);
  }
  check(lowered.size() == 16, "16 eri kohdenimea");
  auto inD3 = names(d3);
  check(inD3.size() == 17 && !hasTempName(inD3), "kansiossa 17 tiedostoa (16 + alkuperainen), ei tilapaisnimia");
  check(fileSize(old) == 200000, "olemassa ollutta x.wav:ia ei korvattu");
  int identical = 0;
  std::set<size_t> matched;
  for (const auto& path : created)
    for (size_t s = 0; s < sources.size(); ++s)
      if (sameBytes(path, sources[s])) {
        ++identical;
        matched.insert(s);
        break;
      }
  check(identical == 16 && matched.size() == 16,
        "jokainen kopio on jonkin lahteen tavuidentti ja kukin lahde tasan kerran");

  std::string d3b = freshDir("d3b");
  int pending = 4;
  std::vector<std::string> createdAsync;
  for (int i = 0; i < 4; ++i)
    ProjectCopy::copyWholeFileAsync(
        sources[size_t(i)], d3b, none(), [](const TrackComposition&, const std::string&) {}, {},
        [&](const ProjectCopy::Result& r) {
          if (!r.failure && r.outcome.created) createdAsync.push_back(*r.outcome.created);
          --pending;
        });
  pump([&] { return pending == 0; }, 120);
  std::set<std::string> asyncNames;
  for (const auto& path : createdAsync) asyncNames.insert(Paths::lastComponent(path));
  check(asyncNames == std::set<std::string>{"x.wav", "x 2.wav", "x 3.wav", "x 4.wav"},
        "copyWholeFileAsync x4 samaan nimeen -> x, x 2, x 3, x 4 (" + listForm(names(d3b)) + ")");

  std::string d3c = freshDir("d3c");
  SafeCopy::setBeforeRenameHook([](const std::string& destination) {
    std::ofstream(destination, std::ios::binary) << "vieras";
    SafeCopy::setBeforeRenameHook({});
  });
  std::optional<std::string> late;
  if (auto copied = SafeCopy::copy(sources[0], d3c)) late = *copied;
  SafeCopy::setBeforeRenameHook({});
  check(late && Paths::lastComponent(*late) == "x 2.wav",
        "myohaan ilmestynyt x.wav -> kopio nimettiin x 2.wav (" + (late ? Paths::lastComponent(*late) : "virhe") + ")");
  check(FileIO::read(Paths::join(d3c, "x.wav")) == std::optional<std::string>("vieras"),
        "myohaan ilmestynytta tiedostoa EI korvattu");
  check(!hasTempName(names(d3c)), "ei tilapaisnimea");
}

void Run::section4() {
  line("--- 4. virheet ---");
  std::string d4 = permDir("d4");
  ::chmod(d4.c_str(), 0555);
  const std::string bypass = "oikeusbitit eivat rajoita tata prosessia (CAP_DAC_OVERRIDE)";
  std::optional<std::string> error;
  bool enforced = false;
  {
    // The synchronous copy runs on this thread, which meets the bits as an ordinary user would.
    EnforcedPermissions asUser;
    enforced = permissionsHold(d4);
    if (auto copied = SafeCopy::copy(sources[0], d4); !copied) error = copied.reason();
  }
  if (enforced) {
    check(error.has_value(), "kirjoittamaton kohde -> virhe (" + error.value_or("?") + ")");
    check(names(d4).empty(), "kirjoittamattomaan kansioon ei jaanyt mitaan (" + listForm(names(d4)) + ")");
  } else {
    skip("kirjoittamaton kohde -> virhe", bypass);
    skip("kirjoittamattomaan kansioon ei jaanyt mitaan", bypass);
  }
  ::chmod(d4.c_str(), 0755);
  for (const auto& name : names(d4)) ::unlink(Paths::join(d4, name).c_str());
  bool threw = !SafeCopy::copy(Paths::join(src, "ei-ole.wav"), d4);
  check(threw && names(d4).empty(), "puuttuva lahde -> virhe, ei osatiedostoa (" + listForm(names(d4)) + ")");
  threw = !SafeCopy::copy(sources[0], Paths::join(dst, "ei-ole"));
  check(threw, "puuttuva kohdekansio -> virhe");
  check(Paths::lastComponent(FileActionHandlers::uniqueDestination("x.wav", d4)) == "x.wav",
        "epaonnistumiset vapauttivat varauksensa");

  std::string d4b = permDir("d4b");
  ::chmod(d4b.c_str(), 0555);
  // The asynchronous copy runs on a work queue thread, which keeps its override capabilities; for
  // a process that has them the immutable flag holds the folder shut instead of the bits.
  bool shut = permissionsHold(d4b);
  bool locked = false;
  std::string shutReason = bypass;
  if (!shut) {
    locked = shut = lock(d4b);
    if (!locked) shutReason = std::string("immutable-lippu vaatii CAP_LINUX_IMMUTABLE: ") + std::strerror(errno);
  }
  std::optional<ProjectCopy::Result> resultB;
  bool onMainB = false;
  ProjectCopy::copyWholeFileAsync(sources[0], d4b, withComposition(), markAdopted(), {},
                                  [&](const ProjectCopy::Result& r) {
                                    onMainB = MainQueue::isMainThread();
                                    resultB = r;
                                  });
  pump([&] { return resultB.has_value(); }, 10);
  if (locked) ExclusiveCopy::setFlags(d4b, ExclusiveCopy::flags(d4b).value_or(0) & ~ExclusiveCopy::immutableFlag);
  ::chmod(d4b.c_str(), 0755);
  if (shut) {
    check(resultB && resultB->failure && onMainB && !adopted,
          "asynkroninen virhe: .failure pääsäikeellä, kompositiota ei adoptoitu");
    check(names(d4b).empty(), "asynkronisen virheen jalkeen kansio tyhja");
  } else {
    skip("asynkroninen virhe: .failure pääsäikeellä, kompositiota ei adoptoitu", shutReason);
    skip("asynkronisen virheen jalkeen kansio tyhja", shutReason);
  }
  adopted = false;
}

void Run::section5() {
  line("--- 5. keskeytys kesken kopion ---");
  std::string d5 = freshDir("d5");
  std::optional<ProjectCopy::Result> resultC;
  ProjectCopy::copyWholeFileAsync(big, d5, none(), markAdopted(), {},
                                  [&](const ProjectCopy::Result& r) { resultC = r; });
  bool sawTemp = pump([&] { return hasTempName(names(d5)); }, 5);
  double t = Clock::monotonicSeconds();
  SafeCopy::cleanUpForTermination();
  pump([&] { return resultC.has_value(); }, 10);
  double stopMs = (Clock::monotonicSeconds() - t) * 1000;
  check(sawTemp, "keskeytys osui kopion aikana (tilapaisnimi nakyi)");
  check(resultC && resultC->failure,
        "keskeytetty kopio raportoi virheen (" + (resultC && resultC->failure ? *resultC->failure : "?") + ")");
  check(names(d5).empty(), format("keskeytyksen jalkeen ei tiedostoa eika tilapaisnimea (%s), pysahtyi %.0f ms:ssa",
                                  listForm(names(d5)).c_str(), stopMs));
  const bool copied = bool(SafeCopy::copy(sources[0], d5));
  check(copied && names(d5) == std::vector<std::string>{"x.wav"}, "keskeytyksen jalkeinen uusi kopio toimii");
}

void Run::section6() {
  line("--- 6. alreadyThere ja importFilesAsync ---");
  std::string d5 = Paths::join(dst, "d5");
  std::optional<ProjectCopy::Outcome> outcomeD;
  bool doneD = false;
  ProjectCopy::copyWholeFileAsync(Paths::join(d5, "x.wav"), d5, withComposition(), markAdopted(), {},
                                  [&](const ProjectCopy::Result& r) {
                                    if (!r.failure) outcomeD = r.outcome;
                                    doneD = true;
                                  });
  pump([&] { return doneD; }, 10);
  check(outcomeD && outcomeD->alreadyThere && !outcomeD->created && names(d5) == std::vector<std::string>{"x.wav"},
        "sama tiedosto kohdekansiossa -> alreadyThere, ei uutta tiedostoa");

  std::string d6 = freshDir("d6");
  std::string note = Paths::join(src, "note.txt");
  ProbeSupport::require(FileIO::writeAtomically(note, "x"));
  std::string aWav = Paths::join(src, "a.wav"), cAiff = Paths::join(src, "c.aiff");
  makeFile(aWav, 100000, 5);
  makeFile(cAiff, 100000, 6);
  std::vector<std::string> paths = {aWav, note, Paths::join(src, "puuttuu.wav"), cAiff, aWav};
  std::optional<FolderImport::ImportResult> importResult;
  bool onMainI = false;
  auto started = std::make_shared<std::vector<std::string>>();
  FolderImport::importFilesAsync(
      paths, d6,
      [started](int64_t index, int64_t count, const std::string& name) {
        started->push_back(std::to_string(index) + "/" + std::to_string(count) + " " + name);
      },
      {},
      [&](const FolderImport::ImportResult& r) {
        onMainI = MainQueue::isMainThread();
        importResult = r;
      });
  pump([&] { return importResult.has_value(); }, 10);
  if (!importResult) {
    check(false, "import ei valmistunut");
    return;
  }
  const auto& r = *importResult;
  check(r.copied == 3 && r.skipped == 2 && r.failed == 1,
        "import: kopioitu 3, ohitettu 2 (1 tuntematon paate + 1 epaonnistunut), failed 1 (" + std::to_string(r.copied) +
            "/" + std::to_string(r.skipped) + "/" + std::to_string(r.failed) + ")");
  check(r.firstError && r.firstError->find("puuttuu.wav") != std::string::npos,
        "import: virheen selitys nimeaa tiedoston (" + r.firstError.value_or("-") + ")");
  auto inD6 = names(d6);
  check(std::set<std::string>(inD6.begin(), inD6.end()) == std::set<std::string>{"a.wav", "a 2.wav", "c.aiff"},
        "import: tiedostot + juokseva numero, ei txt-tiedostoa (" + listForm(inD6) + ")");
  check(onMainI, "import: completion pääsäikeellä");
  check(!started->empty() && started->front() == "1/4 a.wav",
        "import: fileStarted-laskuri vastaa kopioitavia (" + listForm(*started) + ")");
}

void Run::section7() {
  line("--- 7. klooni sallittu (APFS) / copyfile-pariteetti ---");
  SafeCopy::setAllowClone(true);
  std::string d7 = freshDir("d7");
  std::string xfile = Paths::join(src, "xattr.wav");
  makeFile(xfile, 3145728, 77);
  bool xattrs = ::setxattr(xfile.c_str(), testXattr, "hei", 3, 0) == 0;
  std::string xattrReason = xattrs ? "" : std::string("user-attribuutteja ei voi asettaa: ") + std::strerror(errno);
  // Whether this file system clones at all, seen on a throw-away pair.
  std::string probeCopy = Paths::join(d7, ".klooni-koe");
  bool clones = ExclusiveCopy::copyFile(xfile, probeCopy, true, {}).cloned;
  ::unlink(probeCopy.c_str());
  std::optional<std::string> made;
  if (auto copied = SafeCopy::copy(xfile, d7)) made = *copied;
  std::string itemcopy = Paths::join(d7, "itemcopy.wav");
  copyItem(xfile, itemcopy);
  if (clones)
    check(made.has_value(), "klooni tehtiin tiedostojarjestelman FICLONE-kloonilla");
  else
    skip("klooni tehtiin tiedostojarjestelman FICLONE-kloonilla", "tiedostojarjestelma ei kloonaa, kopio tavuittain");
  check(made && sameBytes(xfile, *made), "klooni/copyfile: tavuidentti");
  if (xattrs)
    check(made && xattrValue(*made) == std::optional<std::string>("hei") &&
              xattrValue(itemcopy) == std::optional<std::string>("hei"),
          "laajennetut attribuutit kopioituvat kuten copyItemilla");
  else
    skip("laajennetut attribuutit kopioituvat kuten copyItemilla", xattrReason);
  struct stat a {
  }, b{};
  if (made && ::stat(made->c_str(), &a) == 0 && ::stat(itemcopy.c_str(), &b) == 0) {
    check((a.st_mode & 0xFFFF) == (b.st_mode & 0xFFFF), "oikeusbitit samat kuin copyItemilla");
    check(std::llabs(int64_t(std::time(nullptr)) - int64_t(a.st_mtim.tv_sec)) < 5, "muokkausaika = tuontihetki");
  }
  SafeCopy::setAllowClone(false);
}

void Run::section8() {
  line("--- 8. lukittu lahde ---");
  for (bool clone : {false, true}) {
    const std::string c = clone ? "true" : "false";
    SafeCopy::setAllowClone(clone);
    std::string d8 = freshDir("d8-" + c);
    std::string locked = Paths::join(src, "locked-" + c + ".wav");
    makeFile(locked, 3145728, 808);
    if (!lock(locked)) {
      std::string reason = std::string("immutable-lippu vaatii CAP_LINUX_IMMUTABLE: ") + std::strerror(errno);
      skip("lahde lukittu (uchg), klooni " + c, reason);
      continue;
    }
    check(true, "lahde lukittu (uchg), klooni " + c);
    std::string itemcopy = Paths::join(d8, "itemcopy.wav");
    check(copyItem(locked, itemcopy), "vertailu: vanha copyItem kopioi lukitun lahteen");
    std::optional<std::string> made;
    std::string error = "ok";
    if (auto copied = SafeCopy::copy(locked, d8))
      made = *copied;
    else
      error = copied.reason();
    check(made.has_value(), "lukitun lahteen kopio onnistuu (" + error + ")");
    if (made) {
      check(sameBytes(locked, *made), "lukittu lahde: tavuidentti");
      check(flagsOf(*made) != ~0u && (flagsOf(*made) & ExclusiveCopy::immutableFlag),
            "kopio on lukittu kuten copyItemin tulos (lipu palautettu lopulliselle nimelle)");
      check(flagsOf(itemcopy) != ~0u && (flagsOf(itemcopy) & ExclusiveCopy::immutableFlag),
            "vertailu: copyItemin kopio on lukittu");
    }
    check(!hasTempName(names(d8)), "lukitun kopion jalkeen ei tilapaisnimea (" + listForm(names(d8)) + ")");
    ExclusiveCopy::setFlags(locked, 0);
  }
  SafeCopy::setAllowClone(false);

  std::string d8fail = freshDir("d8-fail");
  std::string probeFile = Paths::join(d8fail, ".lukko-koe");
  makeFile(probeFile, 1, 1);
  bool canLock = lock(probeFile);
  std::string reason = std::string("immutable-lippu vaatii CAP_LINUX_IMMUTABLE: ") + std::strerror(errno);
  ExclusiveCopy::removeFile(probeFile);
  if (!canLock) {
    skip("lukittu tilapaistiedosto: nimeaminen epaonnistuu (EPERM) ja kopio raportoi virheen", reason);
    skip("lukittu tilapaistiedosto ei jaanyt kansioon", reason);
    skip("removeTempFile poistaa lukitun tilapaistiedoston", reason);
    return;
  }
  SafeCopy::setBeforeRenameHook([d8fail](const std::string&) {
    SafeCopy::setBeforeRenameHook({});
    for (const auto& name : names(d8fail))
      if (SafeCopy::isTempName(name)) lock(Paths::join(d8fail, name));
  });
  const bool threw = !SafeCopy::copy(sources[0], d8fail);
  SafeCopy::setBeforeRenameHook({});
  check(threw, "lukittu tilapaistiedosto: nimeaminen epaonnistuu (EPERM) ja kopio raportoi virheen");
  check(!hasTempName(names(d8fail)), "lukittu tilapaistiedosto ei jaanyt kansioon (" + listForm(names(d8fail)) + ")");
  std::string lockedTemp = Paths::join(d8fail, ".tambrelix-copy-feedc0de.part");
  makeFile(lockedTemp, 1000, 3);
  lock(lockedTemp);
  ExclusiveCopy::removeFile(lockedTemp);
  check(!FileIO::existsNoFollow(lockedTemp), "removeTempFile poistaa lukitun tilapaistiedoston");
}

void Run::section9() {
  line("--- 9. journaali ja kill -9 ---");
  std::string journal = Paths::join(base, "tambrelix-copy-async-journal-" + uuid8());
  SafeCopy::setJournalDirectory(journal);
  std::string d9 = freshDir("d9");
  ChildProcess child;
  std::string error;
  auto executable = ChildProcess::executablePath();
  bool startedChild =
      executable && child.start(*executable, {"--copy-async-probe", "--child", big, d9, journal}, &error);
  bool sawTemp = false, running = false;
  if (!startedChild) {
    check(false, "lapsiprosessi ei kaynnistynyt: " + (executable ? error : std::string("ohjelman polku puuttuu")));
  } else {
    sawTemp = pump([&] { return hasTempName(names(d9)); }, 30);
    running = child.isRunning();
    if (running) child.kill();
    child.collectOutput();
    while (child.isRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  check(sawTemp && running, "SIGKILL osui kesken kopion (tilapaisnimi nakyi, lapsi oli viela kaynnissa)");
  auto inD9 = names(d9);
  check(hasTempName(inD9) && std::find(inD9.begin(), inD9.end(), "big.wav") == inD9.end(),
        "kill -9 jatti .part-tiedoston eika lopullista nimea (" + listForm(inD9) + ")");
  check(names(journal).size() == 1, "journaalissa merkki keskenjaaneelle kopiolle");
  int n = SafeCopy::sweepOrphans({d9});
  check(n == 1 && names(d9).empty(), "sweepOrphans poisti keskenjaaneen .part-tiedoston (" + std::to_string(n) +
                                         ", jaljella " + listForm(names(d9)) + ")");
  check(names(journal).empty(), "journaali tyhja siivouksen jalkeen");

  std::string d9b = freshDir("d9b");
  std::string important = Paths::join(d9b, "tarkea.wav");
  std::string fakeName = ".tambrelix-copy-11112222.part";
  std::string fake = Paths::join(d9b, fakeName);
  makeFile(important, 5000, 4);
  makeFile(fake, 5000, 5);
  ProbeSupport::require(FileIO::createDirectories(journal));
  ProbeSupport::require(FileIO::writeAtomically(Paths::join(journal, "1-11112222"), fake));
  ProbeSupport::require(FileIO::writeAtomically(Paths::join(journal, deadPid(999999) + "-aaaabbbb"), important));
  std::optional<ProjectCopy::Result> resultE;
  ProjectCopy::copyWholeFileAsync(
      big, d9b, none(), [](const TrackComposition&, const std::string&) {}, {},
      [&](const ProjectCopy::Result& r) { resultE = r; });
  bool missed = !pump([&] { return hasTempName(names(d9b), fakeName); }, 10);
  SafeCopy::sweepOrphans({d9b});
  bool vanished = !hasTempName(names(d9b), fakeName) && !resultE;
  pump([&] { return resultE.has_value(); }, 60);
  check(!missed && !vanished && resultE && !resultE->failure,
        "sweepOrphans ei koske kaynnissa olevaan kopioon (kopio valmistui)");
  check(FileIO::existsNoFollow(fake), "elavan prosessin (pid 1) merkki -> tiedostoa ei poisteta");
  check(FileIO::existsNoFollow(important),
        "merkki joka osoittaa muuhun kuin .part-tiedostoon ei koskaan poista mitaan");
  check(!hasTempName(names(d9b), fakeName), "valmistunut kopio ei jattanyt tilapaisnimea");

  std::string d9c = freshDir("d9c");
  std::string orphan = Paths::join(d9c, ".tambrelix-copy-99887766.part");
  makeFile(orphan, 5000, 6);
  bool locked = lock(orphan);
  std::string lockReason = std::string("immutable-lippu vaatii CAP_LINUX_IMMUTABLE: ") + std::strerror(errno);
  ProbeSupport::require(FileIO::writeAtomically(Paths::join(journal, deadPid(999998) + "-99887766"), orphan));
  int swept = SafeCopy::sweepOrphans({d9c});
  if (locked)
    check(swept == 1 && !FileIO::existsNoFollow(orphan), "lukittu orpo-.part siivottiin");
  else
    skip("lukittu orpo-.part siivottiin", lockReason);

  std::string offlineTemp = "/Volumes/ei-ole-olemassa-" + uuid8().substr(0, 6) + "/.tambrelix-copy-00001111.part";
  std::string offlineMarker = Paths::join(journal, deadPid(999997) + "-00001111");
  ProbeSupport::require(FileIO::writeAtomically(offlineMarker, offlineTemp));
  SafeCopy::sweepOrphans({});
  check(FileIO::existsNoFollow(offlineMarker), "levy irti: merkki jaa odottamaan");

  SafeCopy::setJournalDirectory(std::nullopt);
  std::string d9e = freshDir("d9e");
  auto listedBefore = FileIO::list(journal);
  size_t before = listedBefore ? listedBefore->size() : 0;
  SafeCopy::copy(sources[0], d9e).ignore("only the journal is looked at, whether or not the copy went through");
  auto after = FileIO::list(journal);
  check(after ? after->size() == before : before == 0,
        "journalDirectory=nil: kopio ei kirjoita journaaliin (probet eivat kosketa tietokansiota)");
  SafeCopy::setAllowClone(true);
  cleanUp(journal);
}

}  // namespace

int32_t runChild(const std::vector<std::string>& arguments) {
  if (arguments.size() < 4) return 2;
  SafeCopy::setAllowClone(false);
  SafeCopy::setJournalDirectory(arguments[3]);
  if (const char* at = std::getenv("TAMBRELIX_COPY_KILL_AT")) {
    if (auto point = CopyKillTest::parsePoint(at))
      SafeCopy::setStageHook([point = *point](SafeCopy::Stage stage, int64_t bytes) {
        if (CopyKillTest::reached(point, stage, bytes)) ::kill(::getpid(), SIGKILL);
      });
  }
  return SafeCopy::copy(arguments[1], arguments[2]) ? 0 : 1;
}

int32_t run(const std::vector<std::string>& arguments) {
  if (!arguments.empty() && arguments[0] == "--child") return runChild(arguments);
  if (std::find(arguments.begin(), arguments.end(), "--kill-test") != arguments.end())
    return CopyKillTest::run(arguments);
  Run run;
  if (auto mb = value(arguments, "--mb")) {
    char* end = nullptr;
    long long parsed = std::strtoll(mb->c_str(), &end, 10);
    if (!mb->empty() && end && *end == '\0') run.mb = parsed;
  }
  const char* tmpdir = std::getenv("TMPDIR");
  run.base = Paths::standardized(tmpdir && *tmpdir ? tmpdir : "/tmp");
  if (auto tmp = value(arguments, "--tmp")) {
    if (tmp->empty() || tmp->front() != '/' || !FileIO::isDirectory(*tmp)) {
      line("--tmp: absoluuttinen, olemassa oleva kansio");
      return 2;
    }
    run.base = *tmp;
  }
  run.src = Paths::join(run.base, "tambrelix-copy-async-src-" + uuid8());
  run.dst = Paths::join(run.base, "tambrelix-copy-async-dst-" + uuid8());
  if (auto root = value(arguments, "--dest-root")) {
    if (root->empty() || root->front() != '/' || !FileIO::isDirectory(*root)) {
      line("--dest-root: absoluuttinen, olemassa oleva kansio");
      return 2;
    }
    run.dst = Paths::join(*root, "tambrelix-copy-async-dst-" + uuid8());
  }
  for (const auto& folder : {run.src, run.dst})
    if (auto failure = FileIO::createDirectories(folder)) {
      line("tilapaiskansioita ei voitu luoda: " + *failure);
      return 2;
    }
  SafeCopy::setAllowClone(false);
  run.composition.pitchCents = 300;
  line("lahde: " + std::to_string(run.mb) + " MB (" + run.src + "), kohde: " + run.dst);
  run.big = Paths::join(run.src, "big.wav");
  makeFile(run.big, run.mb * 1048576, 1);
  run.size = fileSize(run.big);
  const bool legacy = std::find(arguments.begin(), arguments.end(), "--legacy-main") != arguments.end();
  run.section1(legacy);
  if (legacy) {
    SafeCopy::setAllowClone(true);
    line(run.failures == 0 ? "PASS"
                           : "FAIL: " + std::to_string(run.failures) + " tarkistusta epaonnistui (VANHA toiminta)");
    cleanUp(run.src);
    cleanUp(run.dst);
    return run.failures == 0 ? 0 : 1;
  }
  run.section2();
  run.section3();
  run.section4();
  run.section5();
  run.section6();
  run.section7();
  run.section8();
  run.section9();
  SafeCopy::setAllowClone(true);
  line(run.failures == 0 ? "PASS: kaikki tarkistukset"
                         : "FAIL: " + std::to_string(run.failures) + " tarkistusta epaonnistui");
  cleanUp(run.src);
  cleanUp(run.dst);
  return run.failures == 0 ? 0 : 1;
}

}  // namespace CopyAsyncProbe
