// Start-up as the user sees it: from exec of the application's binary to the first paint of its
// page, straight into the last session, with a library of 500,000 rows and with an empty one,
// beside the smallest WebKitGTK program showing the same page (StartupReference), all in the
// same run and interleaved. Each run starts a fresh process in a home of its own; the figure is
// the time until the program tells its first paint on standard error. Under a display of its
// own (Xvfb) when none is set.
// Goal: 1.5 s with 500,000 rows.
// Usage: StartupBench [rows] [runs]
#include "BenchNames.h"
#include "BenchSupport.h"
#include "library/LibraryDatabase.h"
#include "platform/web/AppResources.h"

#include <poll.h>
#include <signal.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace {

const char* const paintLine = "TAMBRELIX: first paint";

// A home with the folders the application keeps its state in, starting straight into a saved
// session whose library folder sits on a drive that is not plugged in: its rows stay as they are
// from run to run and no scan starts.
struct Home {
  std::string path;
  std::string support() const { return path + "/data/QUENDRAL/TAMBRELIX"; }
  std::vector<std::string> environment() const {
    return {"HOME=" + path, "XDG_DATA_HOME=" + path + "/data", "XDG_CONFIG_HOME=" + path + "/config",
            "XDG_CACHE_HOME=" + path + "/cache", "XDG_RUNTIME_DIR=" + path + "/run"};
  }
};

Home makeFolders(const std::string& path) {
  Home home{path};
  for (const auto& folder : {path + "/data", path + "/config", path + "/cache", path + "/run", home.support()})
    std::filesystem::create_directories(folder);
  std::filesystem::permissions(path + "/run", std::filesystem::perms::owner_all);
  return home;
}

Home makeHome(const std::string& path, int64_t rows) {
  const Home home = makeFolders(path);
  const std::string folder = path + "/Offline Drive/Samples";
  const std::string session = path + "/Bench.tambrelix";
  std::ofstream(session) << nlohmann::json{
      {"folders", {{{"name", "Samples"}, {"path", folder}}}},
      {"files", nlohmann::json::array()},
      {"projects",
       nlohmann::json::array()}}.dump(2);
  std::ofstream(home.support() + "/settings.json") << nlohmann::json{
      {"startupBehavior", "recent"},
      {"recentSessionPaths", {session}},
      {"autoUpdateCheck", false}}.dump(2);
  auto db = LibraryDatabase::atFile(home.support() + "/library.sqlite");
  db->addFolder("Samples", folder);
  const bool firstFill = db->beginFirstFill();
  std::mt19937 g(7);
  std::vector<LibraryDatabase::Row> batch;
  for (int64_t i = 0; i < rows;) {
    const std::string pack = BenchNames::packName(g, i / 400);
    for (int k = 0; k < 400 && i < rows; ++k, ++i) {
      LibraryDatabase::Row row;
      row.name = BenchNames::fileName(g, pack, g() % 5 ? "wav" : "aif");
      row.folderName = "Samples";
      row.path = folder + "/" + pack + "/" + std::to_string(i) + " " + row.name;
      row.format = row.name.substr(row.name.size() - 3) == "wav" ? "WAV" : "AIFF";
      row.sizeBytes = int64_t(g() % 5000000) + 1000;
      row.duration = double(g() % 6000) / 100.0;
      row.sampleRate = g() % 3 ? 44100 : 48000;
      row.metadataLoaded = true;
      if (g() % 100 < 22) row.description = BenchNames::pick(g, BenchNames::descriptors()) + " one-shot";
      batch.push_back(std::move(row));
    }
    if (batch.size() >= 20000 || i == rows) {
      db->insert(batch);
      batch.clear();
    }
  }
  if (firstFill) db->endFirstFill();
  return home;
}

struct Child {
  pid_t pid = 0;
  int output = -1;
};

// Started in a process group of its own, so the web processes it spawns go with it; `outputFd`
// of the child is read through a pipe, its other output is discarded.
std::optional<Child> start(const std::vector<std::string>& command, const std::vector<std::string>& environment,
                           int outputFd) {
  std::vector<char*> argv, envp;
  for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], outputFd);
  if (outputFd != 1) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (outputFd != 2) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  Child child;
  const int spawned = posix_spawn(&child.pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(pipeFds[1]);
  if (spawned != 0) {
    close(pipeFds[0]);
    return std::nullopt;
  }
  child.output = pipeFds[0];
  return child;
}

// Ends the child and everything it started, and waits until they are all gone: a web process
// still dying holds the instance lock it inherited, and the next run would hand over to it.
void stop(Child& child) {
  kill(-child.pid, SIGKILL);
  waitpid(child.pid, nullptr, 0);
  close(child.output);
  for (int i = 0; i < 500 && kill(-child.pid, 0) == 0; ++i) usleep(10000);
}

// Reads the child's output until a line starts with `prefix`; the rest of that line, or none
// when the output ends or the time is up first.
std::optional<std::string> awaitLine(int fd, const std::string& prefix, double timeout) {
  const auto began = std::chrono::steady_clock::now();
  std::string text;
  for (;;) {
    for (size_t end; (end = text.find('\n')) != std::string::npos; text.erase(0, end + 1))
      if (text.compare(0, prefix.size(), prefix) == 0) return text.substr(prefix.size(), end - prefix.size());
    const double left = timeout - BenchSupport::seconds(began);
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, int(left * 1000) + 1) <= 0) return std::nullopt;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    text.append(buffer, size_t(n));
  }
}

// Seconds from exec to the first paint told, or none when it never came.
std::optional<double> timeToPaint(const std::vector<std::string>& command,
                                  const std::vector<std::string>& environment) {
  const auto began = std::chrono::steady_clock::now();
  auto child = start(command, environment, 2);
  if (!child) return std::nullopt;
  const bool painted = awaitLine(child->output, paintLine, 30).has_value();
  const double seconds = BenchSupport::seconds(began);
  stop(*child);
  if (!painted) return std::nullopt;
  return seconds;
}

// A virtual display for the run; its name, or none when Xvfb cannot start.
std::optional<std::string> startDisplay(std::optional<Child>& server) {
  server = start({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"},
                 {"PATH=/usr/bin:/bin"}, 1);
  if (!server) return std::nullopt;
  auto number = awaitLine(server->output, "", 10);
  if (!number || number->empty()) return std::nullopt;
  return ":" + *number;
}

std::vector<std::string> environmentWith(const std::vector<std::string>& overrides) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('=') + 1);
    const bool replaced = std::any_of(overrides.begin(), overrides.end(),
                                      [&](const std::string& o) { return o.compare(0, name.size(), name) == 0; });
    if (!replaced) out.push_back(entry);
  }
  out.insert(out.end(), overrides.begin(), overrides.end());
  return out;
}

std::string summary(std::vector<double> times, size_t runs) {
  if (times.empty()) return "never painted";
  char line[160];
  std::snprintf(line, sizeof line, "median %.3f s  (%.3f - %.3f s)", BenchSupport::percentile(times, 0.5),
                *std::min_element(times.begin(), times.end()), *std::max_element(times.begin(), times.end()));
  std::string text = line;
  if (times.size() < runs) text += "  (" + std::to_string(runs - times.size()) + " runs never painted)";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const int64_t rows = argc > 1 ? std::atoll(argv[1]) : 500000;
  const size_t runs = argc > 2 ? size_t(std::max(1, std::atoi(argv[2]))) : 7;
  const auto pageFile = AppResources::pagePath();
  BenchNames::TemporaryFolder temporary;
  if (temporary.path().empty() || !pageFile) {
    std::puts("StartupBench: no temporary folder, or the page is missing");
    return 1;
  }
  std::optional<Child> server;
  std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  if (display.empty()) {
    auto own = startDisplay(server);
    if (!own) {
      std::puts("StartupBench: no display, and Xvfb could not start");
      if (server) stop(*server);
      return 1;
    }
    display = *own;
  }

  const auto filling = std::chrono::steady_clock::now();
  const Home full = makeHome(temporary.file("full"), rows);
  std::printf("library of %lld rows made in %.1f s\n", static_cast<long long>(rows), BenchSupport::seconds(filling));
  const Home empty = makeHome(temporary.file("empty"), 0);
  const Home bare = makeFolders(temporary.file("bare"));

  auto environment = [&](const Home& home) {
    auto overrides = home.environment();
    overrides.push_back("DISPLAY=" + display);
    overrides.push_back("TAMBRELIX_REPORT_FIRST_PAINT=1");
    return environmentWith(overrides);
  };
  struct Subject {
    std::string label;
    std::vector<std::string> command;
    const Home* home;
    std::vector<double> times;
  };
  std::vector<Subject> subjects = {
      {"bare WebKitGTK window, same page (reference)", {TAMBRELIX_REFERENCE_BINARY, "file://" + *pageFile}, &bare, {}},
      {"application, empty library", {TAMBRELIX_APP_BINARY}, &empty, {}},
      {"application, " + std::to_string(rows) + " rows", {TAMBRELIX_APP_BINARY}, &full, {}},
  };
  // A warm-up round (binaries and database into the page cache), then rounds taking turns.
  for (size_t round = 0; round <= runs; ++round)
    for (auto& subject : subjects) {
      // A run ends in a kill: no recovery question may greet the next one.
      std::filesystem::remove(subject.home->support() + "/recovery.tambrelix");
      auto t = timeToPaint(subject.command, environment(*subject.home));
      if (round > 0 && t) subject.times.push_back(*t);
    }

  std::printf("exec to first paint, %zu runs each (goal 1.5 s with %lld rows):\n", runs, static_cast<long long>(rows));
  for (const auto& subject : subjects)
    std::printf("  %-46s %s\n", subject.label.c_str(), summary(subject.times, runs).c_str());
  if (server) stop(*server);
  const bool painted = std::all_of(subjects.begin(), subjects.end(), [](const Subject& s) { return !s.times.empty(); });
  return painted ? 0 : 1;
}
