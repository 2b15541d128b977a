// Search as you type on a library of realistic names (500,000 rows unless the first argument
// says otherwise): for 200 keys typed one letter at a time (many of one or two characters, some
// typos and misses), the capped count and the first page of 200 by name, as the page asks for
// them on every key (the list the page's "libraryQuery" answers from). Prints p50/p99 beside `grep -Fic` of the same
// keys over the same names in the same run. Goals: p99 <= 5 ms (500,000 rows), <= 10 ms (2,000,000).
// Before that, the fill: a first scan's rows written (listed and searchable) into the empty library
// in batches of 5,000, the full-text index filled behind them, and 50,000 rows more added to the
// library that has rows in batches of 2,000 as a scan writes them, beside the SQLite API writing
// the same rows in the same batches into a table with a primary key alone, in the same run. Also
// the longest a question waited for the library's queue meanwhile. Goals: first fill >= 100,000
// rows/s, adding >= 30,000 rows/s, no wait over 100 ms.
#include "BenchNames.h"
#include "BenchSupport.h"
#include "library/LibraryDatabase.h"
#include "platform/formats/SqliteDb.h"
#include "platform/os/MainQueue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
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

using Rows = std::vector<LibraryDatabase::Row>;

// Seconds to write rows [from, to) in batches of `batch` through `write`.
template <typename Write>
double inBatches(const Rows& all, size_t from, size_t to, size_t batch, Write write) {
  return BenchSupport::bestOf(1, [&] {
    for (size_t start = from; start < to; start += batch)
      write(Rows(all.begin() + long(start), all.begin() + long(std::min(to, start + batch))));
  });
}

// The reference: the same rows through the SQLite API into a table with only its primary key,
// one transaction per batch, the library's journal settings.
class PrimaryKeyOnly {
 public:
  explicit PrimaryKeyOnly(const std::string& file) : db_(SqliteDb::open(file)) {
    db_->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-65536;");
    db_->exec(
        "CREATE TABLE files (path TEXT PRIMARY KEY, folder_name TEXT, name TEXT, name_lower TEXT, format TEXT,"
        " size_bytes INTEGER, duration REAL, sample_rate REAL, bit_depth INTEGER, channels INTEGER,"
        " modified_at REAL, meta_state INTEGER, description TEXT);");
  }
  void write(const Rows& rows) {
    db_->exec("BEGIN;");
    auto insert = db_->prepare("INSERT INTO files VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?);");
    for (const auto& row : rows) {
      insert->reset();
      insert->bindText(1, row.path);
      insert->bindText(2, row.folderName);
      insert->bindText(3, row.name);
      insert->bindText(4, BenchNames::lower(row.name));
      insert->bindText(5, row.format);
      insert->bindInt64(6, row.sizeBytes);
      insert->bindDouble(7, row.duration);
      insert->bindDouble(8, row.sampleRate);
      insert->bindInt64(9, row.bitDepth);
      insert->bindInt64(10, row.channels);
      insert->bindDouble(11, row.modifiedAt);
      insert->bindInt64(12, 0);
      insert->bindText(13, row.description);
      insert->step();
    }
    db_->exec("COMMIT;");
  }

 private:
  std::unique_ptr<SqliteDb> db_;
};

// Asks the library's queue a question every 5 ms from another thread, as the page does, and
// keeps the longest wait for an answer.
class QueueWaits {
 public:
  explicit QueueWaits(LibraryDatabase& db)
      : thread_([this, &db] {
          while (!stop_) {
            auto asked = std::chrono::steady_clock::now();
            db.isOpen();  // the least a question waits for
            longest_ = std::max(longest_.load(), BenchSupport::seconds(asked));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  // The longest wait in seconds since the last call.
  double longest() { return longest_.exchange(0); }
  ~QueueWaits() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<double> longest_{0};
  std::thread thread_;
};

// Whether the full-text index still lacks rows written: waits for the library's queue first.
bool fullTextBehind(LibraryDatabase& db, const std::string& file) {
  bool idle = false;
  db.whenIdle([&] { idle = true; });
  MainQueue::runUntil([&] { return idle; }, 600);
  auto other = SqliteDb::open(file);
  auto statement =
      other->prepare("SELECT (SELECT ifnull(max(rowid), 0) FROM files) > (SELECT upto FROM files_fts_upto);");
  return statement && statement->step() == SqliteStatement::Step::row && statement->int64(0) != 0;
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
  const size_t added = 50000;
  const auto all = rows(count + int64_t(added));
  const size_t first = size_t(count);
  {
    std::ofstream names(folder.file("names.txt"));
    for (const auto& row : all) names << row.name << '\n';
  }
  PrimaryKeyOnly reference(folder.file("reference.sqlite"));
  const double referenceFill = inBatches(all, 0, first, 5000, [&](const Rows& batch) { reference.write(batch); });
  const double referenceAdd =
      inBatches(all, first, all.size(), 2000, [&](const Rows& batch) { reference.write(batch); });

  const std::string file = folder.file("library.sqlite");
  auto db = LibraryDatabase::atFile(file);
  db->addFolder("Bench", "/bench");
  std::optional<QueueWaits> waits;
  waits.emplace(*db);
  // As a first scan fills an empty library: the order indexes are built once at the end.
  const auto began = std::chrono::steady_clock::now();
  const bool firstFill = db->beginFirstFill();
  const double fill = inBatches(all, 0, first, 5000, [&](const Rows& batch) { db->insert(batch); });
  const double writeWait = waits->longest();
  if (firstFill) db->endFirstFill();
  const double listed = BenchSupport::seconds(began);
  const double orderWait = waits->longest();
  while (fullTextBehind(*db, file)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const double indexed = BenchSupport::seconds(began);
  const double fillWait = waits->longest();
  const double add = inBatches(all, first, all.size(), 2000, [&](const Rows& batch) { db->insert(batch); });
  while (fullTextBehind(*db, file)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const double addIndexed = BenchSupport::seconds(began) - indexed;
  const double addWait = waits->longest();
  waits.reset();
  auto rate = [](size_t n, double seconds) { return double(n) / seconds; };
  std::printf(
      "first fill, %zu rows: listed and searchable at %.0f rows/s (goal >= 100000); longest wait for the "
      "library %.0f ms\n",
      first, rate(first, fill), writeWait * 1000);
  std::printf("  order indexes built after %.2f s = %.0f rows/s; longest wait %.0f ms\n", listed, rate(first, listed),
              orderWait * 1000);
  std::printf("  full-text index complete after %.2f s = %.0f rows/s; longest wait %.0f ms\n", indexed,
              rate(first, indexed), fillWait * 1000);
  std::printf("  SQLite API, primary key only (reference): %.0f rows/s\n", rate(first, referenceFill));
  std::printf("adding %zu rows to the library: %.0f rows/s (goal >= 30000)\n", added, rate(added, add));
  std::printf("  full-text index complete %.2f s later = %.0f rows/s; longest wait for the library %.0f ms\n",
              addIndexed, rate(added, addIndexed), addWait * 1000);
  std::printf("  SQLite API, primary key only (reference): %.0f rows/s\n", rate(added, referenceAdd));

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
  std::printf("search as you type, %zu keys (%zu of 1-2 characters), %zu rows:\n", keys.size(),
              BenchNames::shortKeys(keys), all.size());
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
