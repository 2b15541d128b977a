// Lists and folder totals read on a connection of their own, beside the library's queue. Each is
// checked against the queue's own count, page and counts: with the queue free, while a write
// batch holds it, and right after writes the page asked for that have not run yet.
#include "library/LibraryDatabase.h"
#include "platform/formats/SqliteDb.h"
#include "platform/queues/MainQueue.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <optional>
#include <random>

namespace {

using Row = LibraryDatabase::Row;
using Query = LibraryDatabase::Query;

Row row(const std::string& folderName, const std::string& name) {
  Row r;
  r.name = name;
  r.path = "/" + folderName + "/" + name;
  r.folderName = folderName;
  r.format = "WAV";
  r.metadataLoaded = true;
  return r;
}

class BesideWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    db = LibraryDatabase::atFile(file);
    ASSERT_TRUE(db->addFolder("f", "/f"));
    ASSERT_TRUE(db->addFolder("g", "/g"));
    const char* const words[] = {"Kick", "Snare", "Hat", "FX", "Zq", "Tom"};
    std::mt19937 g(5);
    std::vector<Row> rows;
    for (int i = 0; i < 2000; ++i) {
      Row r = row(i % 3 ? "f" : "g", std::string(words[g() % 6]) + " " + words[g() % 6] + std::to_string(i) + ".wav");
      r.sizeBytes = int64_t(g() % 7);
      r.favorite = g() % 9 == 0;
      if (g() % 40 == 0) r.description = "zq tail";
      rows.push_back(r);
    }
    ASSERT_TRUE(db->insert(rows));
    for (const std::string search : {"", "k", "zq", "kick", "hat 1"})
      for (const char* sortKey : {"name", "size"})
        for (bool favoritesOnly : {false, true}) {
          Query q;
          q.search = search;
          q.sortKey = sortKey;
          q.favoritesOnly = favoritesOnly;
          q.limit = 50;
          queries.push_back(q);
        }
    Query offline;
    offline.search = "zq";
    offline.excludedPathPrefixes = {"/g/"};
    queries.push_back(offline);
    Query inFolder;
    inFolder.folderName = "g";
    inFolder.offset = 30;
    queries.push_back(inFolder);
  }

  // The queue's answers.
  std::vector<std::string> slow() {
    std::vector<std::string> out;
    for (const auto& q : queries) {
      auto count = db->count(q, 1000);
      std::string text = std::to_string(count.value) + (count.capped ? "+" : "") + ":";
      for (const auto& r : db->page(q)) text += " " + r.path + (r.favorite ? "*" : "") + r.description;
      out.push_back(text);
    }
    const std::vector<std::string> offline = {"/g/"};
    auto counts = db->folderCounts();
    int64_t total = 0;
    std::string text;
    for (const auto& [name, n] : counts) {
      text += name + "=" + std::to_string(n) + " ";
      total += n;
    }
    out.push_back(text + std::to_string(total - db->countUnder(offline)) + " " +
                  std::to_string(db->favoritesCount(offline)));
    return out;
  }

  // The same asked beside the queue, all at once; `asked` runs once they are asked. None when
  // one did not answer in time.
  std::optional<std::vector<std::string>> fast(const std::function<void()>& asked = nullptr) {
    std::vector<std::optional<std::string>> answers(queries.size() + 1);
    for (size_t i = 0; i < queries.size(); ++i) {
      db->listing(queries[i], 1000, [&answers, i](LibraryDatabase::Listing l) {
        std::string text = l.outcome == LibraryDatabase::Listing::Outcome::failed
                               ? "failed"
                               : std::to_string(l.count.value) + (l.count.capped ? "+" : "") + ":";
        for (const auto& r : l.rows) text += " " + r.path + (r.favorite ? "*" : "") + r.description;
        answers[i] = text;
      });
    }
    db->folderTotals({"/g/"}, [&answers](std::optional<LibraryDatabase::FolderTotals> totals) {
      std::string text;
      if (totals) {
        for (const auto& [name, n] : totals->byFolder) text += name + "=" + std::to_string(n) + " ";
        text += std::to_string(totals->total) + " " + std::to_string(totals->favorites);
      }
      answers.back() = text;
    });
    if (asked) asked();
    if (!MainQueue::runUntil(
            [&] { return std::all_of(answers.begin(), answers.end(), [](auto& a) { return a.has_value(); }); }, 20)) {
      return std::nullopt;
    }
    std::vector<std::string> out;
    for (auto& a : answers) out.push_back(*a);
    return out;
  }

  // Holds the library's writes: another connection takes the write lock, so the next write on
  // the queue waits there with the queue.
  struct WriteLock {
    explicit WriteLock(const std::string& file) : db(SqliteDb::open(file)) {
      EXPECT_TRUE(db && db->exec("BEGIN IMMEDIATE;"));
    }
    void release() {
      if (db) db->exec("COMMIT;");
      db.reset();
    }
    ~WriteLock() { release(); }
    std::unique_ptr<SqliteDb> db;
  };

  TempFolder folder;
  std::string file = folder.file("library.sqlite");
  std::unique_ptr<LibraryDatabase> db;
  std::vector<Query> queries;
};

}  // namespace

TEST_F(BesideWrites, AQuietLibraryAnswersAsTheQueue) { EXPECT_EQ(fast(), slow()); }

// A scan's batch waiting on the queue holds no list: they answer the library as committed.
TEST_F(BesideWrites, ABatchOnTheQueueHoldsNoList) {
  const auto before = slow();
  std::future<bool> written;
  {
    WriteLock lock(file);
    std::vector<Row> batch;
    for (int i = 0; i < 300; ++i) batch.push_back(row("f", "Zq batch " + std::to_string(i) + ".wav"));
    written = db->insertQueued(batch);
    EXPECT_EQ(fast(), before);
    EXPECT_EQ(written.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  }
  ASSERT_TRUE(written.get());
  const auto after = slow();
  EXPECT_NE(after, before);
  EXPECT_EQ(fast(), after);
}

// A write the page asked for before a list is in the list, even when the queue is held and
// the write is still behind a batch; so are its steps all at once (a rename deletes, then
// inserts, then marks).
TEST_F(BesideWrites, AWriteAskedBeforeAListIsInIt) {
  const struct {
    const char* write;
    std::function<void(LibraryDatabase&)> run;
  } writes[] = {
      {"favourite", [](LibraryDatabase& d) { (void)d.setFavorite(d.page({}).front().path, true); }},
      {"description", [](LibraryDatabase& d) { (void)d.setDescription(d.page({}).front().path, "zq new"); }},
      {"delete", [](LibraryDatabase& d) { (void)d.deletePaths({d.page({}).back().path}); }},
      {"rename",
       [](LibraryDatabase& d) {
         auto moved = d.page({}).front();
         (void)d.deletePaths({moved.path});
         moved.path = "/f/Zq renamed.wav";
         moved.name = "Zq renamed.wav";
         (void)d.insert({moved});
         (void)d.setFavorite(moved.path, true);
         (void)d.setDescription(moved.path, "zq moved");
       }},
      {"folder removed", [](LibraryDatabase& d) { (void)d.removeFolder("/g"); }},
  };
  for (bool held : {false, true})
    for (const auto& write : writes) {
      SCOPED_TRACE(std::string(write.write) + (held ? " behind a batch" : ""));
      std::vector<Row> batch;
      for (int i = 0; i < 50; ++i) batch.push_back(row("f", std::string(write.write) + " zq " + std::to_string(i)));
      std::optional<WriteLock> lock;
      if (held) lock.emplace(file);
      std::future<bool> written = db->insertQueued(batch);
      db->later([this, &write] { write.run(*db); });
      // Asked while the queue is held: the answers come once the write ran.
      auto listed = fast([&] {
        if (lock) lock->release();
      });
      ASSERT_TRUE(written.get());
      ASSERT_TRUE(listed);
      EXPECT_EQ(*listed, slow());
    }
}

// Lists asked while batches are written answer whole batches: never one in part, never fewer
// than those already written, and never fewer than an earlier list; for a word of the full-text
// index and a short one, in the name order and another.
TEST_F(BesideWrites, ListsBesideBatchesSeeWholeBatches) {
  for (const auto& [sortKey, search] : std::vector<std::pair<std::string, std::string>>{
           {"name", "batchword"}, {"name", "qj"}, {"size", "sizedword"}, {"size", "qx"}}) {
    SCOPED_TRACE(search + " " + sortKey);
    Query q;
    q.search = search;
    q.sortKey = sortKey;
    std::vector<std::future<bool>> batches;
    int64_t last = 0;
    for (int b = 0; b < 40; ++b) {
      std::vector<Row> batch;
      for (int i = 0; i < 25; ++i) batch.push_back(row("f", search + " Batch " + std::to_string(b * 25 + i) + ".wav"));
      batches.push_back(db->insertQueued(batch));
      int64_t written = 0;
      while (written < int64_t(batches.size()) &&
             batches[size_t(written)].wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        ++written;
      }
      std::optional<LibraryDatabase::Listing> listing;
      db->listing(q, 100000, [&](LibraryDatabase::Listing l) { listing = std::move(l); });
      ASSERT_TRUE(MainQueue::runUntil([&] { return listing.has_value(); }, 20));
      const int64_t n = listing->count.value;
      EXPECT_EQ(n % 25, 0) << n;
      EXPECT_GE(n, written * 25);
      EXPECT_LE(n, int64_t(batches.size()) * 25);
      EXPECT_GE(n, last);
      EXPECT_EQ(int64_t(listing->rows.size()), std::min<int64_t>(n, q.limit));
      last = n;
    }
    for (auto& b : batches) ASSERT_TRUE(b.get());
    EXPECT_EQ(fast(), slow());
  }
}
