// The real web view with the real bridge over a library of a few thousand sounds: lists the page
// asks for in one turn (other searches, orders, limits, filters, or pages of one list) are each
// answered with what the same list asked alone answers, in the order they were asked.
#include "platform/formats/SqliteDb.h"
#include "platform/web/BigAnswerGate.h"
#include "platform/web/BridgePage.h"

namespace {

using json = nlohmann::json;

// ask(queries) posts every query in this one turn; the replies land in window.replies in the
// order the page hears them.
const char* listPageHTML = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>lists</title></head><body>
<script>
window.replies = [];
window.ask = function (queries) {
  window.replies = [];
  queries.forEach(function (query, i) {
    window.webkit.messageHandlers.libraryQuery.postMessage([query]).then(
      function (value) { window.replies.push({asked: i, value: value}); },
      function (error) { window.replies.push({asked: i, error: String(error && error.message || error)}); });
  });
};
</script></body></html>)";

class LibraryListPage : public BridgePage {
 protected:
  void SetUp() override {
    BridgePage::SetUp();
    database->addFolder("sounds", folder.path() + "/sounds");
    const char* const words[] = {"Door", "Glass", "Kick", "Tom", "Alpha", "Alpine", "Snare"};
    std::vector<LibraryDatabase::Row> rows;
    for (int i = 0; i < 4200; ++i) {
      LibraryDatabase::Row row;
      const int k = (i * 7919) % 4200;
      row.name = std::string(words[k % 7]) + " " + std::to_string(k % 600) + (k % 3 ? ".wav" : ".aif");
      row.path = folder.path() + "/sounds/" + std::to_string(i) + " " + row.name;
      row.folderName = "sounds";
      row.format = k % 3 ? "WAV" : "AIFF";
      row.sizeBytes = (k * 31) % 97;  // ties, broken by name and path
      row.duration = double(k % 13);
      row.sampleRate = 44100;
      row.metadataLoaded = true;
      rows.push_back(row);
    }
    ASSERT_TRUE(database->insert(rows));
    for (size_t i = 0; i < rows.size(); i += 9) ASSERT_TRUE(database->setFavorite(rows[i].path, true));
    openPage(listPageHTML);
  }

  // A reply's count and the names of its first rows.
  static std::string summary(const json& reply) {
    if (!reply.is_object()) return reply.dump();
    std::string out = reply.value("total", json()).dump() + (reply.value("capped", false) ? "+" : "") + " rows:";
    const json rows = reply.value("rows", json::array());
    for (size_t i = 0; i < rows.size() && i < 4; ++i) out += " " + rows[i].value("name", std::string());
    return out + (rows.size() > 4 ? " ... (" + std::to_string(rows.size()) + ")" : "");
  }

  // The page's replies once `count` have come (null when they did not).
  json replies(size_t count) {
    json found;
    MainQueue::runUntil(
        [&] {
          found = evaluate("window.replies.length >= " + std::to_string(count) + " ? window.replies : null");
          return !found.is_null();
        },
        30);
    return found;
  }

  // What is held back while the lists are asked: the library's queue (so lists the search texts
  // answer beside it end before the others), or the preparation of big answers for the page.
  enum class Held { nothing, library, bigAnswers };

  // Each query asked alone, then all of them in one turn: every reply is the one asked alone, in
  // asking order.
  void expectOwnAnswersInOrder(const json& queries, Held held) {
    std::vector<json> alone;
    for (const auto& query : queries) {
      evaluate("window.ask(" + json::array({query}).dump() + "); 1");
      json reply = replies(1);
      ASSERT_TRUE(reply.is_array() && reply[0].contains("value")) << query << ": " << reply;
      alone.push_back(reply[0]["value"]);
    }
    std::unique_ptr<SqliteDb> blocker;
    if (held == Held::library) {
      blocker = SqliteDb::open(folder.file("library.sqlite"));
      ASSERT_TRUE(blocker && blocker->exec("BEGIN IMMEDIATE;"));
      // Holds the library's queue until the blocker lets go of the write lock.
      database->movePathPrefix(folder.path() + "/nowhere", folder.path() + "/elsewhere", nullptr);
    }
    BigAnswerGate gate;
    if (held == Held::bigAnswers) beforeDelivery = gate.preparation();
    evaluate("window.ask(" + queries.dump() + "); 1");
    if (held == Held::library) {
      MainQueue::runFor(0.2);
      ASSERT_TRUE(blocker->exec("ROLLBACK;"));
    }
    if (held == Held::bigAnswers) {
      ASSERT_TRUE(MainQueue::runUntil([&] { return gate.held() > 0; }, 30)) << "no big answer";
      // Time for the small answers given after it to overtake it, were they let.
      MainQueue::runFor(0.2);
      gate.letGo();
      beforeDelivery = nullptr;
    }
    ASSERT_FALSE(replies(queries.size()).is_null());
    // Time for a reply that would come twice.
    MainQueue::runFor(0.1);
    json together = evaluate("window.replies");
    ASSERT_EQ(together.size(), queries.size()) << together.dump().substr(0, 400);
    for (size_t i = 0; i < queries.size(); ++i) {
      SCOPED_TRACE(queries[i].dump() + (held == Held::library      ? ", asked while the library was busy"
                                        : held == Held::bigAnswers ? ", big answers held back"
                                                                   : ""));
      EXPECT_EQ(together[i]["asked"], i) << "answered out of asking order";
      const size_t asked = together[i]["asked"];
      ASSERT_LT(asked, alone.size());
      const json reply = together[i].value("value", json());
      EXPECT_TRUE(reply == alone[asked]) << "heard " << summary(reply) << ", alone " << summary(alone[asked]);
    }
  }
};

TEST_F(LibraryListPage, ListsOfOtherQueriesAskedInOneTurnGetTheirOwnAnswersInOrder) {
  const json queries = json::array({
      {{"search", "door"}},
      {{"search", "door"}, {"sortKey", "duration"}},
      {{"search", "glass"}, {"limit", 3}},
      {{"search", "kick"}, {"sortKey", "size"}},
      {{"search", "tom"}, {"favoritesOnly", true}},
      {{"search", "alp"}, {"limit", 200}},
      {{"search", "alpha"}, {"limit", 5}},
      {{"search", "al"}, {"ascending", false}},
      {{"formats", {"AIFF"}}, {"sortKey", "date"}},
  });
  for (Held held : {Held::nothing, Held::library}) expectOwnAnswersInOrder(queries, held);
}

TEST_F(LibraryListPage, PagesOfOneListAskedInOneTurnGetTheirOwnRowsInOrder) {
  for (const char* sortKey : {"name", "size"}) {
    json pages = json::array();
    for (int offset : {0, 100, 200, 550, 600})
      pages.push_back({{"search", "kick"}, {"sortKey", sortKey}, {"offset", offset}, {"limit", 100}});
    for (Held held : {Held::nothing, Held::library}) expectOwnAnswersInOrder(pages, held);
  }
}

// Lists of 1,500 rows (far beyond a small answer, sent apart from their calls) beside lists of 5:
// each reaches the page in asking order, also while the big ones' preparation is held back.
TEST_F(LibraryListPage, BigAndSmallListsAskedInOneTurnArriveInAskingOrder) {
  const json batches[] = {
      json::array({{{"limit", 1500}},
                   {{"search", "kick"}, {"limit", 5}},
                   {{"search", "a"}, {"limit", 1500}, {"sortKey", "size"}},
                   {{"limit", 5}, {"ascending", false}},
                   {{"search", "door"}, {"limit", 1500}},
                   {{"search", "glass"}, {"limit", 5}}}),
      // Typing with a big limit: the last list heard is the last text typed.
      json::array({{{"search", "a"}, {"limit", 1500}},
                   {{"search", "al"}, {"limit", 1500}},
                   {{"search", "alp"}, {"limit", 1500}}}),
      json::array({{{"limit", 300}}, {{"search", "kick"}, {"limit", 5}}}),
  };
  for (const auto& queries : batches)
    for (Held held : {Held::nothing, Held::bigAnswers}) expectOwnAnswersInOrder(queries, held);
}

// The page's search is its text, NUL and all; each answers as the library's own count and page
// of that text.
TEST_F(LibraryListPage, SearchesHoldingANulAnswerAsTheLibrary) {
  for (const std::string& search : {std::string("kick\0snare", 10), std::string("\0", 1),
                                    std::string("door\0\xC3\xA9", 7), std::string("k\0", 2)}) {
    SCOPED_TRACE(json(search).dump());
    LibraryDatabase::Query q;
    q.search = search;
    const auto count = database->count(q, 10000);
    json expected = {{"rows", json::array()}, {"total", count.value}, {"capped", count.capped}};
    for (const auto& row : database->page(q)) expected["rows"].push_back(row.toJSONObject());
    evaluate("window.ask(" + json::array({{{"search", search}}}).dump() + "); 1");
    const json reply = replies(1);
    ASSERT_TRUE(reply.is_array());
    EXPECT_TRUE(reply[0].value("value", json()) == expected)
        << "heard " << summary(reply[0].value("value", json())) << ", library " << summary(expected);
  }
}

}  // namespace
