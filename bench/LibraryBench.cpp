// Search as you type on a library of realistic names, 22 % of them with a description (500,000
// rows unless the first argument says otherwise), through the list the page's "libraryQuery"
// answers from: the capped count and the first page of 200 by name on every key. The keys are
// typed one letter at a time over words the names were not built for as well as their own.
// Prints, each beside `grep -Fic` of the same keys over the same texts read through a pipe in the
// same run:
//   - the first search after the library opens (goal <= 50 ms at 500,000 rows),
//   - every key of a session, the first one included (goal p99 <= 5 ms at 500,000 rows,
//     <= 10 ms at 2,000,000),
//   - the same keys typed while a scan and the metadata fill write once a second.
// And the fill rate (goal >= 100,000 rows/s).
#include "BenchNames.h"
#include "BenchSupport.h"
#include "library/LibraryDatabase.h"
#include "platform/os/MainQueue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const formats[] = {"wav", "aif", "flac", "mp3"};

std::vector<LibraryDatabase::Row> rows(int64_t count, int64_t first = 0) {
  std::mt19937 g(7 + unsigned(first));
  std::vector<LibraryDatabase::Row> out;
  out.reserve(size_t(count));
  std::string pack;
  for (int64_t i = first; i < first + count; ++i) {
    if (i % 400 == 0 || pack.empty()) pack = BenchNames::packName(g, i / 400);
    LibraryDatabase::Row row;
    const std::string format = formats[g() % 4];
    row.name = BenchNames::fileName(g, pack, format);
    row.folderName = "Bench";
    row.path = "/bench/" + pack + " " + std::to_string(i / 400) + "/" + BenchNames::pick(g, BenchNames::categories()) +
               "s/" + std::to_string(i) + " " + row.name;
    row.format = format;
    row.sizeBytes = int64_t(g() % 5000000) + 1000;
    row.duration = double(g() % 6000) / 100.0;
    row.sampleRate = g() % 2 ? 44100 : 48000;
    row.bitDepth = 24;
    row.channels = 2;
    row.modifiedAt = 1.7e9 + double(i);
    row.metadataLoaded = true;
    if (g() % 50 < 11) row.description = BenchNames::description(g);
    out.push_back(std::move(row));
  }
  return out;
}

struct Figures {
  double p50 = 0, p99 = 0;
};

Figures figures(const std::vector<double>& times) {
  return {BenchSupport::percentile(times, 0.5) * 1000, BenchSupport::percentile(times, 0.99) * 1000};
}

// Seconds from the call to the list's completion on the main queue.
double listOnce(LibraryDatabase& db, const std::string& key) {
  LibraryDatabase::Query q;
  q.search = key;
  const auto began = std::chrono::steady_clock::now();
  bool done = false;
  db.listing(q, 10000, [&](const LibraryDatabase::Listing&) { done = true; });
  MainQueue::runUntil([&] { return done; }, 600);
  return BenchSupport::seconds(began);
}

// grep counts every match only when its output goes somewhere: to /dev/null it stops at the
// first one.
std::optional<double> grepThroughPipe(const std::string& key, const std::string& file) {
  return BenchSupport::runThroughPipe({"grep", "-Fic", key, file}, true);
}

struct Session {
  std::vector<double> times, grepTimes;
  std::vector<std::pair<double, std::string>> slowest;
};

// Every key once; `pause` seconds between keys, as typing leaves them.
Session typeKeys(LibraryDatabase& db, const std::vector<std::string>& keys, const std::string& texts, double pause) {
  Session session;
  for (const auto& key : keys) {
    session.times.push_back(listOnce(db, key));
    session.slowest.emplace_back(session.times.back(), key);
    if (auto t = grepThroughPipe(key, texts)) session.grepTimes.push_back(*t);
    if (pause > 0) std::this_thread::sleep_for(std::chrono::duration<double>(pause));
  }
  std::sort(session.slowest.rbegin(), session.slowest.rend());
  return session;
}

void print(const char* title, const Session& session, const char* goal) {
  const auto typed = figures(session.times);
  std::printf("%s\n  count + first page:     p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms%s\n", title, typed.p50, typed.p99,
              session.slowest.front().first * 1000, goal);
  if (!session.grepTimes.empty()) {
    const auto grep = figures(session.grepTimes);
    std::printf("  grep -Fic | (reference): p50 %7.2f ms  p99 %7.2f ms\n", grep.p50, grep.p99);
  }
  std::printf("  slowest:");
  for (size_t i = 0; i < 5 && i < session.slowest.size(); ++i) {
    std::printf(" \"%s\" %.1f ms", session.slowest[i].second.c_str(), session.slowest[i].first * 1000);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  MainQueue::adoptCurrentThread();
  const int64_t count = argc > 1 ? std::atoll(argv[1]) : 500000;
  BenchNames::TemporaryFolder folder;
  if (folder.path().empty()) {
    std::puts("LibraryBench: no temporary folder");
    return 1;
  }
  const auto all = rows(count);
  // What the search looks at, a line per row: the name and the description.
  const std::string texts = folder.file("texts.txt");
  {
    std::ofstream out(texts);
    for (const auto& row : all) out << row.name << ' ' << row.description << '\n';
  }
  const std::string file = folder.file("library.sqlite");
  auto db = LibraryDatabase::atFile(file);
  db->addFolder("Bench", "/bench");
  // As a first scan fills an empty library: the order indexes are built once at the end.
  const double fill = BenchSupport::bestOf(1, [&] {
    const bool first = db->beginFirstFill();
    for (size_t start = 0; start < all.size(); start += 5000) {
      std::vector<LibraryDatabase::Row> batch(all.begin() + long(start),
                                              all.begin() + long(std::min(all.size(), start + 5000)));
      db->insert(batch);
    }
    if (first) db->endFirstFill();
  });
  std::printf("first fill:           %lld rows in %.2f s = %.0f rows/s (goal >= 100000)\n",
              static_cast<long long>(count), fill, double(count) / fill);
  const char* goal = count > 1000000 ? " (goal p99 <= 10 ms)" : " (goal p99 <= 5 ms)";
  const auto keys = BenchNames::unseenKeys();
  std::printf("%zu keys (%zu of 1-2 characters), %lld rows, 22 %% with descriptions\n", keys.size(),
              BenchNames::shortKeys(keys), static_cast<long long>(count));

  // The library opens as at launch and the first key is typed at once.
  db.reset();
  db = LibraryDatabase::atFile(file);
  const double first = listOnce(*db, keys.front());
  const auto firstGrep = grepThroughPipe(keys.front(), texts);
  std::printf("first search after launch (\"%s\"): %7.2f ms (goal <= 50 ms at 500,000 rows); grep -Fic |: %7.2f ms\n",
              keys.front().c_str(), first * 1000, firstGrep.value_or(0) * 1000);
  // A second launch, its first key typed while the first one is still being answered and then
  // superseded key after key at 10 keys a second: the time from the last key to its answer.
  db.reset();
  db = LibraryDatabase::atFile(file);
  {
    const std::vector<std::string> word = {"h", "hy", "hyd", "hydr", "hydro", "hydrop", "hydroph", "hydropho"};
    const auto began = std::chrono::steady_clock::now();
    for (size_t i = 0; i + 1 < word.size(); ++i) {
      LibraryDatabase::Query q;
      q.search = word[i];
      db->listing(q, 10000, [](const LibraryDatabase::Listing&) {});
      MainQueue::runUntil([] { return false; }, 0.1);
    }
    const double last = listOnce(*db, word.back());
    std::printf("\"%s\" typed from launch at 10 keys/s: last key answered in %7.2f ms (%.2f s after launch)\n",
                word.back().c_str(), last * 1000, BenchSupport::seconds(began));
  }

  db.reset();
  db = LibraryDatabase::atFile(file);
  LibraryDatabase::Query base;
  const double firstPage = BenchSupport::bestOf(20, [&] { db->page(base); });
  std::printf("first page, no search: %7.2f ms (reference)\n", firstPage * 1000);
  print("search as you type, every key from launch on:", typeKeys(*db, keys, texts, 0), goal);
  print("the same keys again:", typeKeys(*db, keys, texts, 0), goal);

  // A scan adds rows and the fill writes metadata, each once a second, while keys are typed at
  // 20 keys a second.
  {
    std::atomic<bool> stop{false};
    std::atomic<int> writes{0};
    std::vector<double> scanWrites, fillWrites;  // seconds each write held the library
    std::thread writer([&] {
      int64_t next = count;
      bool scan = true;
      while (!stop.load()) {
        const auto batch = rows(2000, next);
        const auto began = std::chrono::steady_clock::now();
        if (scan) {
          db->insert(batch);
          next += 2000;
          scanWrites.push_back(BenchSupport::seconds(began));
        } else {
          std::vector<LibraryDatabase::Metadata> items;
          for (int64_t i = 0; i < 1000; ++i) {
            const auto& row = all[size_t((int64_t(writes.load()) * 7919 + i * 499) % count)];
            items.push_back({row.path, 2.0, 48000, 24, 2, i % 5 == 0 ? "Recorded again " + std::to_string(i) : ""});
          }
          const auto filled = std::chrono::steady_clock::now();
          db->updateMetadata(items);
          fillWrites.push_back(BenchSupport::seconds(filled));
        }
        scan = !scan;
        writes.fetch_add(1);
        for (int i = 0; i < 20 && !stop.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    const auto session = typeKeys(*db, keys, texts, 0.05);
    stop = true;
    writer.join();
    char title[160];
    std::snprintf(title, sizeof title,
                  "search while a scan and the fill write once a second (%d writes):", writes.load());
    print(title, session, goal);
    if (!scanWrites.empty() && !fillWrites.empty()) {
      // A search waits for a write that holds the library when it comes.
      std::printf(
          "  the writes themselves: 2,000 new rows p50 %.1f ms max %.1f ms; metadata of 1,000 rows p50 %.1f ms "
          "max %.1f ms\n",
          figures(scanWrites).p50, *std::max_element(scanWrites.begin(), scanWrites.end()) * 1000,
          figures(fillWrites).p50, *std::max_element(fillWrites.begin(), fillWrites.end()) * 1000);
    }
  }
  db.reset();
  return 0;
}
