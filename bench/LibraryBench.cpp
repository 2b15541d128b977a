// Search as you type on a library of realistic names, 22 % of them with a description (500,000
// rows unless the first argument says otherwise), through the list the page's "libraryQuery"
// answers from: the capped count and the first page of 200 by name on every key. The keys are
// typed one letter at a time over words the names were not built for as well as their own.
// Prints, each beside `grep -Fic` of the same keys over the same texts read through a pipe in the
// same run:
//   - the first search after the library opens, for a word's first key and for a one-letter and a
//     two-letter key (goal <= 50 ms at 500,000 rows), and each key of a word typed from launch,
//   - every key of a session, the first one included (goal p99 <= 5 ms at 500,000 rows,
//     <= 10 ms at 2,000,000),
//   - the same keys typed while a scan and the metadata fill write once a second, in the name order
//     and by size (beside the writes), beside the lists by size through the library's queue.
// Before that, the fill: a first scan's rows written (listed and searchable) into the empty library
// in batches of 5,000, the full-text index filled behind them, and 50,000 rows more added to the
// library that has rows in batches of 2,000 as a scan writes them, beside the SQLite API writing
// the same rows in the same batches into a table with a primary key alone, in the same run. Also
// the longest a question waited for the library's queue meanwhile. Goals: first fill >= 100,000
// rows/s, adding >= 30,000 rows/s, no wait over 100 ms.
//
// `LibraryBench first [rows...]` (150,000, 550,000 and 2,000,000 rows unless told) prints instead
// the first list after the library opens, from the search texts kept beside it and (in brackets)
// with none kept, while the texts are read, for "m", "xp", "ki" and "zq" (each after an opening of
// its own), with a tenth of the rows in a folder that is offline and without, and the same lists
// (best of three) once the library has been open a while; each beside `grep -Fic` of the key
// through a pipe. Then every key of a session once the library is open, a folder offline and not
// (goal: offline within 1.2 x at 2,000,000 rows). Then how soon after opening a list
// is answered from the texts. Also the first search of the launch, which learns the full-text
// tokenizer's folding of the characters it meets, beside learning every character's at once.
// Goal: <= 50 ms at 500,000 rows.
#include "BenchNames.h"
#include "BenchSupport.h"
#include "library/LibraryDatabase.h"
#include "library/LibrarySearchCache.h"
#include "platform/formats/SqliteDb.h"
#include "platform/formats/Unicode.h"
#include "platform/queues/MainQueue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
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

// How a session's keys are listed.
struct Listed {
  const char* sortKey = "name";
  // Through the library's queue (its count, then its page), as every list the search texts did
  // not answer once was: the reference for lists beside the writes.
  bool queued = false;
};

// Seconds from the call to the list's completion on the main queue.
double listOnce(LibraryDatabase& db, const std::string& key, const std::vector<std::string>& offline = {},
                Listed how = {}) {
  LibraryDatabase::Query q;
  q.search = key;
  q.excludedPathPrefixes = offline;
  q.sortKey = how.sortKey;
  const auto began = std::chrono::steady_clock::now();
  if (how.queued) {
    (void)db.count(q, 10000);
    (void)db.page(q);
    return BenchSupport::seconds(began);
  }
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
Session typeKeys(LibraryDatabase& db, const std::vector<std::string>& keys, const std::string& texts, double pause,
                 Listed how = {}, const std::vector<std::string>& offline = {}) {
  Session session;
  for (const auto& key : keys) {
    session.times.push_back(listOnce(db, key, offline, how));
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

// Seconds to learn the tokenizer's folding of every character in one text, as the search once
// did before its first answer.
double foldOfEveryCharacter() {
  return BenchSupport::bestOf(1, [] {
    std::string text;
    for (char32_t c = 1; c <= 0x10FFFF; ++c) {
      if ((c < 0xD800 || c > 0xDFFF) && c != 0xFFFE && c != 0xFFFF) Unicode::appendUtf8(text, c);
    }
    auto db = SqliteDb::open(":memory:");
    if (db && !db->tokenize("trigram", text, [](std::string_view) {})) std::puts("  (the tokenizer failed)");
  });
}

// The first lists after opening: see the top of the file.
int firstLists(const std::vector<int64_t>& sizes) {
  BenchNames::TemporaryFolder folder;
  if (folder.path().empty()) {
    std::puts("LibraryBench: no temporary folder");
    return 1;
  }
  const std::vector<std::string> offline = {"/drive/"};
  bool launched = false;
  for (const int64_t count : sizes) {
    auto all = rows(count);
    // Every tenth pack lies on a drive of its own.
    for (size_t i = 0; i < all.size(); ++i) {
      if ((i / 400) % 10 != 3) continue;
      all[i].path = "/drive" + all[i].path.substr(6);
      all[i].folderName = "Drive";
    }
    const std::string texts = folder.file("texts-" + std::to_string(count) + ".txt");
    {
      std::ofstream out(texts);
      for (const auto& row : all) out << row.name << ' ' << row.description << '\n';
    }
    const std::string file = folder.file("first-" + std::to_string(count) + ".sqlite");
    {
      auto db = LibraryDatabase::atFile(file);
      db->addFolder("Bench", "/bench");
      db->addFolder("Drive", "/drive");
      const bool firstFill = db->beginFirstFill();
      inBatches(all, 0, all.size(), 5000, [&](const Rows& batch) { db->insert(batch); });
      if (firstFill) db->endFirstFill();
      while (fullTextBehind(*db, file)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    all.clear();
    std::printf("%lld rows, a tenth of them on a drive that is offline in the second column:\n",
                static_cast<long long>(count));
    if (!launched) {
      launched = true;
      auto db = LibraryDatabase::atFile(file);
      const double first = listOnce(*db, "über");
      std::printf(
          "  first search of the launch (\"über\", right after opening, folding learnt as met): %7.2f ms; learning "
          "every character's folding at once: %7.2f ms\n",
          first * 1000, foldOfEveryCharacter() * 1000);
    }
    const std::string kept = LibrarySearchCache::storedPath(file);
    for (const std::string key : {"m", "xp", "ki", "zq"}) {
      double unkept[2] = {0, 0}, opened[2] = {0, 0}, settled[2] = {0, 0};
      for (int withOffline = 0; withOffline < 2; ++withOffline) {
        const auto& prefixes = withOffline ? offline : std::vector<std::string>{};
        {
          // Without texts kept beside the library: SQLite answers while they are read.
          std::remove(kept.c_str());
          auto db = LibraryDatabase::atFile(file);
          unkept[withOffline] = listOnce(*db, key, prefixes);
          // Once read, they are kept at once.
          for (int i = 0; i < 1200 && !std::ifstream(kept); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        auto db = LibraryDatabase::atFile(file);
        opened[withOffline] = listOnce(*db, key, prefixes);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // As typed: a key's rows are kept for the next.
        settled[withOffline] = BenchSupport::bestOf(3, [&] { listOnce(*db, key, prefixes); });
      }
      const auto grep = grepThroughPipe(key, texts);
      std::printf(
          "  \"%s\": first list after opening %7.2f ms, one folder offline %7.2f ms (none kept: %7.2f ms, %7.2f "
          "ms); once open a while (best of 3) %6.2f ms, offline %6.2f ms; grep -Fic |: %7.2f ms%s\n",
          key.c_str(), opened[0] * 1000, opened[1] * 1000, unkept[0] * 1000, unkept[1] * 1000, settled[0] * 1000,
          settled[1] * 1000, grep.value_or(0) * 1000,
          count <= 600000 ? " (goal <= 50 ms at 500,000 rows)" : " (goal <= 100 ms at 2,000,000 rows)");
    }
    // Every key of a session typed once the library is open, a folder offline and not, each in a
    // launch of its own.
    for (int withOffline = 0; withOffline < 2; ++withOffline) {
      auto db = LibraryDatabase::atFile(file);
      listOnce(*db, "xp");
      const auto session =
          typeKeys(*db, BenchNames::unseenKeys(), texts, 0, {}, withOffline ? offline : std::vector<std::string>{});
      print(
          withOffline ? "  the same keys, one folder offline:" : "  a session's keys, once open, each key's first try:",
          session, count > 1000000 ? " (goal p99 <= 10 ms; offline within 1.2 x)" : "");
    }
    // How soon after opening a list comes from the texts: the same key asked again and again.
    {
      auto db = LibraryDatabase::atFile(file);
      const auto opened = std::chrono::steady_clock::now();
      std::printf("  \"xp\" asked from opening on, at (s) and taking (ms):");
      for (double last = 1; BenchSupport::seconds(opened) < (count > 1000000 ? 12 : 6);) {
        const double at = BenchSupport::seconds(opened);
        last = listOnce(*db, "xp");
        std::printf(" %.2f %.1f;", at, last * 1000);
        if (last < 0.01) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      std::printf("\n");
    }
    std::remove(file.c_str());
    std::remove(LibrarySearchCache::storedPath(file).c_str());
    std::remove((file + "-wal").c_str());
    std::remove((file + "-shm").c_str());
    std::remove(texts.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  MainQueue::adoptCurrentThread();
  if (argc > 1 && std::string(argv[1]) == "first") {
    std::vector<int64_t> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(std::atoll(argv[i]));
    if (sizes.empty()) sizes = {150000, 550000, 2000000};
    return firstLists(sizes);
  }
  const int64_t count = argc > 1 ? std::atoll(argv[1]) : 500000;
  BenchNames::TemporaryFolder folder;
  if (folder.path().empty()) {
    std::puts("LibraryBench: no temporary folder");
    return 1;
  }
  const size_t first = size_t(count), added = 50000;
  auto all = rows(count);
  {
    auto more = rows(int64_t(added), count);
    all.insert(all.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  const int64_t total = int64_t(all.size());
  // What the search looks at, a line per row: the name and the description.
  const std::string texts = folder.file("texts.txt");
  {
    std::ofstream out(texts);
    for (const auto& row : all) out << row.name << ' ' << row.description << '\n';
  }
  double referenceFill = 0, referenceAdd = 0;
  {
    PrimaryKeyOnly reference(folder.file("reference.sqlite"));
    referenceFill = inBatches(all, 0, first, 5000, [&](const Rows& batch) { reference.write(batch); });
    referenceAdd = inBatches(all, first, all.size(), 2000, [&](const Rows& batch) { reference.write(batch); });
  }

  const std::string file = folder.file("library.sqlite");
  auto db = LibraryDatabase::atFile(file);
  db->addFolder("Bench", "/bench");
  {
    QueueWaits waits(*db);
    // As a first scan fills an empty library: the order indexes are built once at the end.
    const auto began = std::chrono::steady_clock::now();
    const bool firstFill = db->beginFirstFill();
    const double fill = inBatches(all, 0, first, 5000, [&](const Rows& batch) { db->insert(batch); });
    const double writeWait = waits.longest();
    if (firstFill) db->endFirstFill();
    const double listed = BenchSupport::seconds(began);
    const double orderWait = waits.longest();
    while (fullTextBehind(*db, file)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double indexed = BenchSupport::seconds(began);
    const double fillWait = waits.longest();
    // A later scan adds to the library that has rows.
    const double add = inBatches(all, first, all.size(), 2000, [&](const Rows& batch) { db->insert(batch); });
    while (fullTextBehind(*db, file)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double addIndexed = BenchSupport::seconds(began) - indexed;
    const double addWait = waits.longest();
    auto rate = [](size_t n, double seconds) { return double(n) / seconds; };
    std::printf(
        "first fill, %zu rows in %.2f s: listed and searchable at %.0f rows/s (goal >= 100000); longest wait for "
        "the library %.0f ms\n",
        first, fill, rate(first, fill), writeWait * 1000);
    std::printf("  order indexes built after %.2f s = %.0f rows/s; longest wait %.0f ms\n", listed, rate(first, listed),
                orderWait * 1000);
    std::printf("  full-text index complete after %.2f s = %.0f rows/s; longest wait %.0f ms\n", indexed,
                rate(first, indexed), fillWait * 1000);
    std::printf("  SQLite API, primary key only (reference): %.0f rows/s\n", rate(first, referenceFill));
    std::printf("adding %zu rows to the library in batches of 2000: %.0f rows/s (goal >= 30000)\n", added,
                rate(added, add));
    std::printf("  full-text index complete %.2f s later = %.0f rows/s; longest wait for the library %.0f ms\n",
                addIndexed, rate(added, addIndexed), addWait * 1000);
    std::printf("  SQLite API, primary key only (reference): %.0f rows/s\n", rate(added, referenceAdd));
  }
  const char* goal = count > 1000000 ? " (goal p99 <= 10 ms)" : " (goal p99 <= 5 ms)";
  const auto keys = BenchNames::unseenKeys();
  std::printf("%zu keys (%zu of 1-2 characters), %lld rows, 22 %% with descriptions\n", keys.size(),
              BenchNames::shortKeys(keys), static_cast<long long>(total));

  // The library opens as at launch and the first key is typed at once: a word's first key, a
  // one-letter and a two-letter key, each after a launch of its own.
  for (const std::string& key : {keys.front(), std::string("k"), std::string("ki")}) {
    db.reset();
    db = LibraryDatabase::atFile(file);
    const double firstSearch = listOnce(*db, key);
    const auto firstGrep = grepThroughPipe(key, texts);
    std::printf("first search after launch (\"%s\"): %7.2f ms (goal <= 50 ms at 500,000 rows); grep -Fic |: %7.2f ms\n",
                key.c_str(), firstSearch * 1000, firstGrep.value_or(0) * 1000);
  }
  // A launch, then a word typed from it at 10 keys a second: how long each key waited for its
  // own answer.
  db.reset();
  db = LibraryDatabase::atFile(file);
  {
    const std::vector<std::string> word = {"h", "hy", "hyd", "hydr", "hydro", "hydrop", "hydroph", "hydropho"};
    struct Typed {
      std::chrono::steady_clock::time_point at;
      std::optional<double> answered;
    };
    std::vector<Typed> typed(word.size());
    const auto launched = std::chrono::steady_clock::now();
    for (size_t i = 0; i < word.size(); ++i) {
      LibraryDatabase::Query q;
      q.search = word[i];
      typed[i].at = std::chrono::steady_clock::now();
      db->listing(q, 10000, [&typed, i](const LibraryDatabase::Listing&) {
        typed[i].answered = BenchSupport::seconds(typed[i].at);
      });
      if (i + 1 < word.size()) MainQueue::runUntil([] { return false; }, 0.1);
    }
    MainQueue::runUntil([&] { return typed.back().answered.has_value(); }, 600);
    std::printf("\"%s\" typed from launch at 10 keys/s (%.2f s after launch):", word.back().c_str(),
                BenchSupport::seconds(launched));
    for (size_t i = 0; i < word.size(); ++i) {
      if (!typed[i].answered) {
        std::printf(" \"%s\" -", word[i].c_str());
      } else {
        std::printf(" \"%s\" %.1f ms", word[i].c_str(), *typed[i].answered * 1000);
      }
    }
    std::printf("; grep -Fic | of \"h\": %.2f ms, \"hy\": %.2f ms\n", grepThroughPipe("h", texts).value_or(0) * 1000,
                grepThroughPipe("hy", texts).value_or(0) * 1000);
    // The completions above refer to `typed`: let every one of them run.
    MainQueue::runUntil(
        [&] { return std::all_of(typed.begin(), typed.end(), [](const Typed& t) { return t.answered.has_value(); }); },
        600);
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
      int64_t next = total;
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
            const auto& row = all[size_t((int64_t(writes.load()) * 7919 + i * 499) % total)];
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
    // Lists in another order run beside the writes too; through the queue they wait for
    // whichever write holds it.
    const auto bySize = typeKeys(*db, keys, texts, 0.05, {"size", false});
    const auto bySizeQueued = typeKeys(*db, keys, texts, 0.05, {"size", true});
    stop = true;
    writer.join();
    char title[160];
    std::snprintf(title, sizeof title,
                  "search while a scan and the fill write once a second (%d writes):", writes.load());
    print(title, session, goal);
    print("  the same keys by size, beside the writes:", bySize, "");
    print("  the same keys by size, through the library's queue (reference):", bySizeQueued, "");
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
