// Search as you type on a library of realistic names (500,000 rows unless the first argument
// says otherwise): for 200 keys typed one letter at a time (many of one or two characters, some
// typos and misses), the capped count and the first page of 200 by name, as the page asks for
// them on every key (the list the page's "libraryQuery" answers from). Prints p50/p99 beside `grep -Fic` of the same
// keys over the same names in the same run, and the fill rate. Goals: p99 <= 5 ms (500,000 rows), <= 10 ms (2,000,000);
// fill >= 100,000 rows/s.
#include "BenchNames.h"
#include "BenchSupport.h"
#include "library/LibraryDatabase.h"
#include "platform/os/MainQueue.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

const char* const formats[] = {"wav", "aif", "flac", "mp3"};

std::vector<LibraryDatabase::Row> rows(int64_t count) {
  std::mt19937 g(7);
  std::vector<LibraryDatabase::Row> out;
  out.reserve(size_t(count));
  std::string pack;
  for (int64_t i = 0; i < count; ++i) {
    if (i % 400 == 0) pack = BenchNames::packName(g, i / 400);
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
  {
    std::ofstream names(folder.file("names.txt"));
    for (const auto& row : all) names << row.name << '\n';
  }
  auto db = LibraryDatabase::atFile(folder.file("library.sqlite"));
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

  LibraryDatabase::Query base;
  const double firstPage = BenchSupport::bestOf(20, [&] { db->page(base); });
  const auto keys = BenchNames::typedKeys();
  std::vector<double> times, shortTimes, longTimes, grepTimes;
  std::vector<std::pair<double, std::string>> slowest;
  for (const auto& key : keys) {
    LibraryDatabase::Query q;
    q.search = key;
    times.push_back(BenchSupport::bestOf(1, [&] {
      bool done = false;
      db->listing(q, 10000, [&](const LibraryDatabase::Listing&) { done = true; });
      MainQueue::runUntil([&] { return done; }, 600);
    }));
    (BenchNames::shortKeys({key}) ? shortTimes : longTimes).push_back(times.back());
    slowest.emplace_back(times.back(), key);
    if (auto t = BenchSupport::runOnce({"grep", "-Fic", key, folder.file("names.txt")}, true)) grepTimes.push_back(*t);
  }
  std::sort(slowest.rbegin(), slowest.rend());
  const auto typed = figures(times), shortest = figures(shortTimes), longer = figures(longTimes);
  std::printf("first page, no search: %7.2f ms (reference)\n", firstPage * 1000);
  std::printf("search as you type, %zu keys (%zu of 1-2 characters), %lld rows:\n", keys.size(),
              BenchNames::shortKeys(keys), static_cast<long long>(count));
  std::printf("  count + first page:  p50 %7.2f ms  p99 %7.2f ms (goal p99 <= %s)\n", typed.p50, typed.p99,
              count > 1000000 ? "10 ms" : "5 ms");
  std::printf("    keys of 1-2 chars: p50 %7.2f ms  p99 %7.2f ms\n", shortest.p50, shortest.p99);
  std::printf("    longer keys:       p50 %7.2f ms  p99 %7.2f ms\n", longer.p50, longer.p99);
  if (!grepTimes.empty()) {
    const auto grep = figures(grepTimes);
    std::printf("  grep -Fic (reference): p50 %7.2f ms  p99 %7.2f ms\n", grep.p50, grep.p99);
  } else {
    std::printf("  grep -Fic (reference): not run\n");
  }
  std::printf("slowest:");
  for (size_t i = 0; i < 5 && i < slowest.size(); ++i) {
    std::printf(" \"%s\" %.1f ms", slowest[i].second.c_str(), slowest[i].first * 1000);
  }
  std::printf("\n");
  db.reset();
  return 0;
}
