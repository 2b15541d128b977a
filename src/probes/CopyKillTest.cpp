/*
 * Builds a sparse source file in a temporary folder, then repeats one round per kill point: hand
 * the point to a child through an environment variable, wait for its end, sweep, and count what is
 * left in the destination and journal folders. The point travels as text, so pointText and
 * parsePoint must agree on the form, while reached compares a point with a copy's progress.
 * makeSource and isWholeCopy both rely on markOffsets and mark, so a copy is judged against
 * recomputed bytes without reading the source again. A round unlinks the entries it lists, which
 * keeps its leftovers out of the next round's counts.
 */
#include "probes/CopyKillTest.h"

#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "platform/processes/ChildProcess.h"
#include "probes/support/ProbeSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

using ProbeSupport::line;

namespace CopyKillTest {

namespace {

// The first occurrence counts, and the word after it is taken even if it is an option itself. For
// "--mb --points 5" the value of "--mb" is "--points", which number() then turns into the
// fallback.
std::optional<std::string> value(const std::vector<std::string>& words, const std::string& option) {
  auto at = std::find(words.begin(), words.end(), option);
  if (at == words.end() || at + 1 == words.end()) return std::nullopt;
  return *(at + 1);
}

int64_t number(const std::vector<std::string>& words, const std::string& option, int64_t fallback) {
  auto text = value(words, option);
  if (!text) return fallback;
  char* end = nullptr;
  long long parsed = std::strtoll(text->c_str(), &end, 10);
  // The whole word must be a positive number: "20x", "0" and "-3" all give the fallback.
  return (!text->empty() && *end == '\0' && parsed > 0) ? parsed : fallback;
}

// Marks every 16 MiB and at the end, holes between: a sparse file that copies fast but still
// shows a copy cut short or shifted.
constexpr int64_t markEvery = int64_t(16) << 20;
constexpr size_t markSize = 4096;

std::string mark(int64_t offset) {
  std::string bytes(markSize, '\0');
  for (size_t i = 0; i < markSize; ++i) bytes[i] = char((uint64_t(offset) * 2654435761u + i * 40503u) >> 7);
  return bytes;
}

// For 200 MiB (209715200 bytes) this gives 13 offsets from 0 to 192 MiB, plus 209711104 for the
// end. A size below one mark gives none, leaving only the length to check.
std::vector<int64_t> markOffsets(int64_t size) {
  std::vector<int64_t> offsets;
  for (int64_t at = 0; at + int64_t(markSize) <= size; at += markEvery) offsets.push_back(at);
  if (size >= int64_t(markSize)) offsets.push_back(size - int64_t(markSize));
  return offsets;
}

bool makeSource(const std::string& path, int64_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // Sets the full length first, so that whatever the marks don't cover stays a hole.
  bool ok = ::ftruncate(fd, size) == 0;
  for (int64_t at : markOffsets(size)) {
    std::string bytes = mark(at);
    ok = ok && ::pwrite(fd, bytes.data(), bytes.size(), at) == ssize_t(bytes.size());
  }
  // close comes first in the condition so that the descriptor is released even after a failed
  // write.
  return ::close(fd) == 0 && ok;
}

bool isWholeCopy(const std::string& path, int64_t size) {
  if (FileIO::size(path) != size) return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool same = true;
  std::string bytes(markSize, '\0');
  for (int64_t at : markOffsets(size))
    same = same && ::pread(fd, bytes.data(), markSize, at) == ssize_t(markSize) && bytes == mark(at);
  ::close(fd);
  return same;
}

// Starts the executable with the words and waits for its end; the signal that ended it, if any.
std::optional<int> runToEnd(const std::string& executable, const std::vector<std::string>& words) {
  ChildProcess child;
  std::string error;
  if (!child.start(executable, words, &error)) {
    line("lapsiprosessi ei kaynnistynyt: " + error);
    // Looks the same to the caller as a child that ended without a signal, so the round is not
    // counted as killed.
    return std::nullopt;
  }
  child.collectOutput();
  while (child.isRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return child.signal();
}

std::string chooseBase(const std::vector<std::string>& words) {
  if (auto tmp = value(words, "--tmp")) return *tmp;
  // A memory file system keeps fifty copies of a large file quick.
  if (::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  // An empty TMPDIR is treated like an unset one.
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir && *tmpdir ? tmpdir : "/tmp";
}

}  // namespace

std::optional<Point> parsePoint(const std::string& text) {
  auto colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string stage = text.substr(0, colon);
  Point point;
  if (stage == "journal")
    point.stage = SafeCopy::Stage::journalWrite;
  else if (stage == "data")
    point.stage = SafeCopy::Stage::dataWrite;
  else if (stage == "rename")
    point.stage = SafeCopy::Stage::beforeRename;
  else
    return std::nullopt;
  std::string digits = text.substr(colon + 1);
  char* end = nullptr;
  point.bytes = std::strtoll(digits.c_str(), &end, 10);
  // "data:1048576" passes; "data:5x" and "data:-1" do not. The empty check is needed because
  // strtoll turns "data:" into 0 with end already at the terminator.
  if (digits.empty() || *end != '\0' || point.bytes < 0) return std::nullopt;
  return point;
}

std::string pointText(const Point& point) {
  const char* stage = point.stage == SafeCopy::Stage::journalWrite ? "journal"
                      : point.stage == SafeCopy::Stage::dataWrite  ? "data"
                                                                   : "rename";
  return std::string(stage) + ":" + std::to_string(point.bytes);
}

// At or past the point is enough, since progress may step over the exact count: with
// "data:1000000", a report of 1048576 bytes matches.
bool reached(const Point& point, SafeCopy::Stage stage, int64_t bytes) {
  return stage == point.stage && bytes >= point.bytes;
}

int32_t run(const std::vector<std::string>& arguments) {
  const int64_t size = number(arguments, "--mb", 200) << 20;
  const int64_t points = number(arguments, "--points", 50);
  // Points come from the raw generator output by remainder, so the same seed, size and count give
  // the same sequence again.
  std::mt19937_64 random(uint64_t(number(arguments, "--seed", 20261214)));
  auto executable = ChildProcess::executablePath();
  // The process id keeps runs going on at the same time in separate folders.
  std::string root = Paths::join(chooseBase(arguments), "tambrelix-copy-kill-" + std::to_string(::getpid()));
  std::string src = Paths::join(root, "src"), dst = Paths::join(root, "dst"), journal = Paths::join(root, "journal");
  std::string big = Paths::join(src, "big.wav");
  // The order matters: makeSource needs the src folder to exist already.
  if (!executable || FileIO::createDirectories(src) || FileIO::createDirectories(dst) || !makeSource(big, size)) {
    line("tilapaiskansioita ei voitu luoda: " + root);
    FileIO::removeTree(root).ignore("clean-up before giving up");
    return 2;
  }
  int64_t killed = 0, halfWritten = 0, orphans = 0, unreadable = 0;
  for (int64_t i = 0; i < points; ++i) {
    Point point;
    auto pick = random() % 10;
    // 0 and 1 out of ten go to the journal and the rename, the other eight values to the data
    // stage.
    point.stage = pick == 0   ? SafeCopy::Stage::journalWrite
                  : pick == 1 ? SafeCopy::Stage::beforeRename
                              : SafeCopy::Stage::dataWrite;
    // The remainder stays below the file size, so the point lies within the data; the other stages
    // keep 0.
    if (point.stage == SafeCopy::Stage::dataWrite) point.bytes = int64_t(random() % uint64_t(size));
    ::setenv("TAMBRELIX_COPY_KILL_AT", pointText(point).c_str(), 1);
    auto signal = runToEnd(*executable, {"--copy-async-probe", "--child", big, dst, journal});
    ::unsetenv("TAMBRELIX_COPY_KILL_AT");
    if (signal == SIGKILL) ++killed;
    // Sweeping here rather than in another fresh process halves the process starts, which are
    // most of the test's time.
    SafeCopy::setJournalDirectory(journal);
    // Must come after the journal directory is set, as the sweep takes only the destination folder
    // as an argument.
    SafeCopy::sweepOrphans({dst});
    SafeCopy::setJournalDirectory(std::nullopt);

    for (const auto& name : FileIO::list(dst).value_or(std::vector<std::string>{})) {
      std::string path = Paths::join(dst, name);
      if (SafeCopy::isTempName(name))
        ++orphans;
      else if (!isWholeCopy(path, size))
        ++halfWritten;
      ::unlink(path.c_str());
    }
    // Any entry still listed after the sweep counts against the run, as an orphan or as
    // unreadable. A temporary file left together with its readable entry therefore adds two
    // orphans.
    for (const auto& name : FileIO::list(journal).value_or(std::vector<std::string>{})) {
      std::string marker = Paths::join(journal, name);
      auto recorded = FileIO::read(marker);
      if (recorded && SafeCopy::isTempName(Paths::lastComponent(*recorded)))
        ++orphans;
      else
        ++unreadable;
      ::unlink(marker.c_str());
    }
  }
  line("killed " + std::to_string(killed) + ", half-written under a final name " + std::to_string(halfWritten) +
       ", orphans left " + std::to_string(orphans) + ", journal unreadable " + std::to_string(unreadable));
  FileIO::removeTree(root).ignore("clean-up of the probe's temporary files");
  // Requiring killed == points keeps a run from passing when children simply finished their copies
  // or did not start.
  return killed == points && halfWritten == 0 && orphans == 0 && unreadable == 0 ? 0 : 1;
}

}  // namespace CopyKillTest
