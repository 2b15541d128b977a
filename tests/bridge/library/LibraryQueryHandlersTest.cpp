/*
 * Asks the library's questions through the bridge, from paged lists and positions to folder trees,
 * favourites and file properties, and compares the answers with rows the test inserted. Most tests
 * use call() and look at one answer; where order or waiting matters they hand messages to
 * bridge->receive() with a PageReply and run the main queue themselves. Two tests take SQLite's
 * write lock on a second connection, so the library's queue stands still while the questions
 * arrive. The offline folders in the bridge's state decide which rows a question may see, so
 * setting or clearing them changes the answers without a change to the database.
 */
#include "bridge/LibraryFixture.h"

#include <unistd.h>
#include <algorithm>

#include "bridge/library/LibraryQueryHandlers.h"
#include "bridge/library/LibraryUpkeep.h"
#include "bridge/library/PageLibraryQuery.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/formats/PathText.h"
#include "platform/formats/SqliteDb.h"
#include "support/AudioFixtures.h"

namespace {

using json = nlohmann::json;

// In name order, without regard to case, the four rows are alpha 0, Beta 1, delta 2 and gamma 3,
// and the positions expected below refer to this. They are inserted in another order, so an answer
// in insertion order would be noticed.
class LibraryQueries : public LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    ASSERT_TRUE(database->addFolder("lib", libraryFolder));
    ASSERT_TRUE(database->insert({row("alpha.wav"), row("Beta.wav"), row("gamma.wav"), row("delta.wav")}));
  }
};

// A limit is held between 1 and 1500: 0 and -7 become 1, and 5000 becomes 1500. A value of the
// wrong type, such as the text "50", is not converted but replaced by the default of 200. An
// offset of 1e12 stops at 2147483647, the largest signed 32-bit number.
TEST(LibraryQueryRecord, DictionaryToQueryTakesDefaultsForMissingOrMistypedKeys) {
  struct Case {
    const char* what;
    json dictionary;
    std::function<void(const LibraryDatabase::Query&)> check;
  } cases[] = {
      {"not a dictionary", json::array({1}),
       [](const auto& q) {
         EXPECT_EQ(q.limit, 200);
         EXPECT_EQ(q.sortKey, "name");
         EXPECT_TRUE(q.ascending);
       }},
      {"limit 0", {{"limit", 0}}, [](const auto& q) { EXPECT_EQ(q.limit, 1); }},
      {"negative limit", {{"limit", -7}}, [](const auto& q) { EXPECT_EQ(q.limit, 1); }},
      {"limit 5000", {{"limit", 5000}}, [](const auto& q) { EXPECT_EQ(q.limit, 1500); }},
      {"limit as text", {{"limit", "50"}}, [](const auto& q) { EXPECT_EQ(q.limit, 200); }},
      {"huge offset stays in 32 bits", {{"offset", 1e12}}, [](const auto& q) { EXPECT_EQ(q.offset, 2147483647); }},
      {"empty folder and prefix filter nothing",
       {{"folderName", ""}, {"pathPrefix", ""}},
       [](const auto& q) {
         // An empty text must become no filter at all; taken literally, it would look for a folder
         // without a name.
         EXPECT_FALSE(q.folderName);
         EXPECT_FALSE(q.pathPrefix);
       }},
      {"booleans and numbers are truth values",
       {{"favoritesOnly", 1}, {"duplicatesOnly", true}, {"ascending", 0}},
       [](const auto& q) {
         EXPECT_TRUE(q.favoritesOnly);
         EXPECT_TRUE(q.duplicatesOnly);
         // 0 switches off a value that is true by default, which shows that numbers are really
         // read and not passed over.
         EXPECT_FALSE(q.ascending);
       }},
      {"lists keep their own kind",
       {{"formats", json::array({"WAV", 3})}, {"sampleRates", json::array({44100, "x"})}},
       [](const auto& q) {
         // An entry of the wrong kind is dropped on its own, and the rest of the list stays in
         // force.
         EXPECT_EQ(q.formats, std::vector<std::string>{"WAV"});
         EXPECT_EQ(q.sampleRates, std::vector<double>{44100});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto q = PageLibraryQuery::libraryQuery(c.dictionary);
    ASSERT_TRUE(q);
    // The dictionary by itself hides no paths; those come from the offline folders in the bridge's
    // state.
    EXPECT_TRUE(q->excludedPathPrefixes.empty());
    c.check(*q);
  }
}

TEST_F(LibraryQueries, QueryPagesAndCountsWithCapOnlyForSearches) {
  // Offset 1 skips alpha and limit 2 takes Beta and delta. The total still counts all four
  // matches, not the page.
  auto answer = call("libraryQuery", json::array({{{"limit", 2}, {"offset", 1}}}));
  EXPECT_FALSE(answer->error);
  EXPECT_EQ(names(answer->result->at("rows")), (std::vector<std::string>{"Beta.wav", "delta.wav"}));
  EXPECT_EQ(answer->result->at("total"), 4);
  EXPECT_EQ(answer->result->at("capped"), false);

  std::vector<LibraryDatabase::Row> many;
  // More than the 10000 at which the count of a search stops, so the cap is really reached.
  for (int i = 0; i < 12000; ++i) many.push_back(row("kick" + std::to_string(i) + ".wav"));
  ASSERT_TRUE(database->insert(many));
  answer = call("libraryQuery", json::array({{{"search", "kick"}}}));
  EXPECT_EQ(answer->result->at("total"), 10000);
  EXPECT_EQ(answer->result->at("capped"), true);
  // No limit was sent, so the page has the default size, whatever the count says.
  EXPECT_EQ(answer->result->at("rows").size(), 200u);
  answer = call("libraryQuery", json::array({{{"folderName", "lib"}}}));
  // 12000 new rows and the 4 of the fixture. A folder filter is not a search, so it is counted to
  // the end and not marked as capped.
  EXPECT_EQ(answer->result->at("total"), 12004);
  EXPECT_EQ(answer->result->at("capped"), false);
}

// A search or a filter list past its bound matches nothing: every message of the library's
// queries answers its empty result, never an error, and a list keeps its place among the lists
// asked beside it.
TEST_F(LibraryQueries, QueriesPastTheirBoundsAnswerTheEmptyResult) {
  json manyFormats = json::array();
  for (int i = 0; i < 1000000; ++i) manyFormats.push_back("F" + std::to_string(i));
  json fewFormats = json::array({"WAV"});
  // With "WAV" this makes 999 entries, inside the bound, and one of them matches the rows.
  for (int i = 0; i < 998; ++i) fewFormats.push_back("F" + std::to_string(i));
  const std::string first = libraryFolder + "/alpha.wav";
  // Each character takes two bytes, so 5001 of them make 10002 bytes. This passes a bound of 10000
  // that is measured in bytes, although the number of characters is far below it.
  auto twoByteCharacters = [](size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += "\xC3\xA9";
    return text;
  };
  struct Case {
    const char* what;
    json query;
    // The 1001 sample rates are all the same value: entries are counted, not different values. The
    // longest search allowed is "alpha" and 9995 spaces, 10000 bytes, and the spaces do not keep
    // it from matching.
    bool pastBound;
  } cases[] = {
      {"a million formats", {{"formats", manyFormats}}, true},
      {"1001 sample rates", {{"sampleRates", json(std::vector<double>(1001, 44100))}}, true},
      {"10,001 bytes of search", {{"search", std::string(10001, 'a')}}, true},
      {"5,001 two-byte characters", {{"search", twoByteCharacters(5001)}}, true},
      {"999 formats", {{"formats", fewFormats}}, false},
      {"10,000 bytes of search", {{"search", "alpha" + std::string(9995, ' ')}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The query sits at another place in the body of each message, so the bound has to hold for
    // all five ways of reading it.
    auto list = call("libraryQuery", json::array({c.query}));
    auto jump = call("libraryJumpIndex", json::array({c.query, "a"}));
    auto neighbour = call("libraryNeighbour", json::array({first, 1, c.query}));
    auto random = call("libraryRandom", json::array({c.query}));
    auto index = call("libraryIndexOf", json::array({first, c.query}));
    for (const auto& answer : {list, jump, neighbour, random, index}) EXPECT_EQ(answer->error, std::nullopt);
    if (c.pastBound) {
      EXPECT_EQ(list->result, json({{"rows", json::array()}, {"total", 0}, {"capped", false}}));
      // The empty result has the form of its message: -1 for a jump, a list without rows for the
      // query, and null for the three others.
      EXPECT_EQ(jump->result, -1);
      EXPECT_EQ(neighbour->result, json());
      EXPECT_EQ(random->result, json());
      EXPECT_EQ(index->result, json());
    } else {
      EXPECT_GE(list->result->at("total"), 1);
      // alpha.wav comes first in name order, and both queries inside the bounds match it.
      EXPECT_EQ(index->result, 0);
    }
  }
  // Past its bound between two lists, it is answered between them.
  std::vector<int> heard;
  for (int i : {0, 1, 2}) {
    // The middle query needs no work from the database and could be answered at once. It still has
    // to wait its turn, or the page would hear 1 before 0.
    json query = i == 1 ? json{{"search", std::string(10001, 'a')}} : json{{"search", "alpha"}};
    bridge->receive(message("libraryQuery", json::array({query})),
                    PageReply([&heard, i](std::optional<json>, std::optional<std::string>) { heard.push_back(i); }));
  }
  ASSERT_TRUE(MainQueue::runUntil([&] { return heard.size() == 3; }, 30));
  EXPECT_EQ(heard, (std::vector<int>{0, 1, 2}));
}

// A statement that fails answers an empty list, never an error the page would not expect; the
// library logs why.
TEST_F(LibraryQueries, ADatabaseFailureAnswersAnEmptyList) {
  // A second connection to the same file, so the tables can be dropped behind the library's back.
  auto other = SqliteDb::open(folder.file("library.sqlite"));
  ASSERT_TRUE(other);
  const json empty = {{"rows", json::array()}, {"total", 0}, {"capped", false}};
  // The cases build on one another, because a dropped table stays dropped. The search for "al" and
  // the plain list run after files_fts has gone and must still find rows; the loss of the files
  // table comes last, since nothing can be answered after it.
  struct Case {
    const char* sabotage;  // run before the query, on a second connection
    json query;
    bool fails;
    // The search texts, once read, answer without the index: then the rows, never an empty list.
    bool textsMayAnswer = false;
  } cases[] = {
      // Answered after the full-text index took in the fixture's rows, as it does next.
      {"", {{"search", "alpha"}}, false},
      {"DROP TABLE files_fts;", {{"search", "alpha"}, {"sortKey", "size"}}, true, true},
      {"", {{"search", "al"}}, false},
      {"", json::object(), false},
      {"DROP TABLE files;", json::object(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query.dump());
    ASSERT_TRUE(other->exec(c.sabotage));
    auto answer = call("libraryQuery", json::array({c.query}));
    EXPECT_FALSE(answer->error);
    ASSERT_TRUE(answer->result);
    // Here the search was answered from the texts, which is allowed as well, so there is no
    // failure to check.
    if (c.textsMayAnswer && answer->result->at("total") != 0) continue;
    // A failure has to look exactly like a list without matches. The other cases must differ from
    // it, so an answer that is empty by mistake is caught too.
    EXPECT_EQ(*answer->result == empty, c.fails) << answer->result->dump();
  }
}

// The list is worked out off the main thread: the main thread never waits for it. Lists asked
// together, of other queries or other pages of one, are each answered with their own rows and
// count, in the order asked, whichever ends its work first.
TEST_F(LibraryQueries, QueryRunsOffTheMainThreadAndEveryListGetsItsOwnAnswerInOrder) {
  auto blocker = SqliteDb::open(folder.file("library.sqlite"));
  // BEGIN IMMEDIATE takes SQLite's write lock at once and not at the first write, so the library's
  // next write is sure to wait.
  ASSERT_TRUE(blocker && blocker->exec("BEGIN IMMEDIATE;"));
  // Holds the library's queue until the blocker lets go of the write lock.
  database->movePathPrefix(folder.path() + "/nowhere", folder.path() + "/elsewhere", nullptr);
  std::vector<std::string> arrivals;  // the order the page hears the answers in
  auto post = [&](const std::string& label, const json& query) {
    // Shared with the reply, so the answer has a place to go even if the test returns early. The
    // count shows a question that is answered twice.
    auto answer = std::make_shared<Answer>();
    bridge->receive(message("libraryQuery", json::array({query})),
                    PageReply([answer, label, &arrivals](const std::optional<json>& result,
                                                         const std::optional<std::string>& error) {
                      ++answer->count;
                      answer->result = result;
                      answer->error = error;
                      arrivals.push_back(label);
                    }));
    return answer;
  };
  // Sorted by size, the first waits for the library's queue; the name-sorted searches after it
  // may end first, beside it, on the search texts.
  const std::vector<std::pair<std::string, json>> asked = {
      {"older", {{"search", "alp"}, {"sortKey", "size"}}},
      {"newer", {{"search", "ta"}, {"limit", 1}}},
      {"nextPage", {{"search", "ta"}, {"limit", 1}, {"offset", 1}}},
      {"whole", json::object()},
  };
  std::vector<std::shared_ptr<Answer>> answers;
  for (const auto& [label, query] : asked) answers.push_back(post(label, query));
  // The oldest question is still held by the lock, so no later one may have been heard, even if
  // its work is done.
  EXPECT_TRUE(arrivals.empty());
  ASSERT_TRUE(blocker->exec("ROLLBACK;"));
  ASSERT_TRUE(MainQueue::runUntil([&] { return arrivals.size() >= asked.size(); }, 10));
  // Runs on after the last answer, so that a second answer to the same question would still be
  // counted.
  MainQueue::runFor(0.05);
  std::vector<std::string> order;
  for (const auto& [label, query] : asked) order.push_back(label);
  EXPECT_EQ(arrivals, order);
  for (size_t i = 0; i < asked.size(); ++i) {
    SCOPED_TRACE(asked[i].first);
    EXPECT_EQ(answers[i]->count, 1);
    EXPECT_FALSE(answers[i]->error);
    // Asked again alone, each query has to give the same result, which shows that no list received
    // the rows or count of another.
    EXPECT_EQ(answers[i]->result, call("libraryQuery", json::array({asked[i].second}))->result);
  }
  EXPECT_EQ(names(answers[0]->result->at("rows")), std::vector<std::string>{"alpha.wav"});
  // "ta" is found in Beta and delta. The two questions differ in the offset alone, so one gets the
  // first match and the other the second, both with a total of 2.
  EXPECT_EQ(names(answers[1]->result->at("rows")), std::vector<std::string>{"Beta.wav"});
  EXPECT_EQ(names(answers[2]->result->at("rows")), std::vector<std::string>{"delta.wav"});
  EXPECT_EQ(answers[2]->result->at("total"), 2);
  EXPECT_EQ(answers[3]->result->at("total"), 4);
}

// The search is the text the page sent, NUL and all: never taken for the escape form of a path
// (a malformed escape would drop it and list everything). Each answers as the library's own count
// and page of that text answer.
TEST_F(LibraryQueries, ASearchHoldingANulIsReadAsTextAndAnswersAsTheLibrary) {
  // The third name ends in the single byte 0xE9, which is not UTF-8, and the second has the same
  // letter in UTF-8. A search mistaken for an escaped path could find the wrong one of the two.
  std::vector<LibraryDatabase::Row> rows = {row("kick snare.wav"), row("xplo\xC3\xA9.wav"), row("xplo\xE9.wav"),
                                            row("zk.wav"), row("k.wav")};
  ASSERT_TRUE(database->insert(rows));
  // The lengths are given because a plain literal would end at the first NUL. "kick", the NUL and
  // "snare" make 4 + 1 + 5 = 10 bytes.
  const std::string searches[] = {
      std::string("kick\0snare", 10),    // in a long word
      std::string("\0", 1),              // alone
      std::string("xplo\0\xC3\xA9", 7),  // before a letter beyond ASCII
      std::string("k\0", 2),             // in a short word
      std::string("\0\xC3\xA9", 3),      // the escape form of the byte 0xE9
  };
  for (const auto& search : searches) {
    SCOPED_TRACE(json(search).dump());
    LibraryDatabase::Query q;
    q.search = search;
    // The same cap of 10000 that the message applies to searches, so value and capped can be
    // compared directly.
    const auto count = database->count(q, 10000);
    json expected = {{"rows", json::array()}, {"total", count.value}, {"capped", count.capped}};
    // Built from the library's own page, with the default order and limit; the test needs no
    // opinion on which rows a NUL matches.
    for (const auto& r : database->page(q)) expected["rows"].push_back(r.toJSONObject());
    auto answer = call("libraryQuery", json::array({{{"search", search}}}));
    ASSERT_TRUE(answer->result);
    EXPECT_EQ(*answer->result, expected);
  }
}

// While the library's queue is busy (a scan's writes, the fill, an index build) the main thread
// goes on: every question to the library is answered once the library gets to it, writes in the
// order the page asked.
TEST_F(LibraryQueries, QuestionsAreAnsweredOffTheMainThread) {
  const std::string other = folder.path() + "/other", a = libraryFolder + "/alpha.wav";
  ASSERT_TRUE(database->addFolder("other", other));
  const std::string drop = Paths::join(Folders::musicFolder(), "TAMBRELIX Exports");
  // The order of the cases matters. The favourite is set before the folder counts, which therefore
  // expect 1, and the two folder changes come last so that the questions before them see the
  // fixture's rows alone.
  struct Case {
    const char* name;
    json body;
    json expected;  // a text: the answered row's name
  } cases[] = {
      {"libraryMetadataProgress", json::array(), {{"pending", 0}}},
      {"setFavorite", json::array({a, true}), {{"favorites", 1}}},
      // Counted beside the queue, with the favourite asked for before it.
      {"libraryFolderCounts", json::array(), {{"byFolder", {{"lib", 4}}}, {"total", 4}, {"favorites", 1}}},
      {"libraryNeighbour", json::array({a}), "Beta.wav"},
      {"libraryRandom", json::array({{{"search", "alpha"}}}), "alpha.wav"},
      {"libraryIndexOf", json::array({libraryFolder + "/delta.wav"}), 2},
      {"removeFolder", json::array({other}), {{"folders", json::array()}, {"files", json::array()}}},
      {"ensureExportDropFolder", json::array(), {{"path", drop}, {"name", "TAMBRELIX Exports"}, {"added", true}}},
  };
  auto blocker = SqliteDb::open(folder.file("library.sqlite"));
  ASSERT_TRUE(blocker && blocker->exec("BEGIN IMMEDIATE;"));
  // Holds the library's queue until the blocker lets go of the write lock.
  database->movePathPrefix(folder.path() + "/nowhere", folder.path() + "/elsewhere", nullptr);
  std::vector<std::shared_ptr<Answer>> answers;
  for (const auto& c : cases) {
    auto answer = std::make_shared<Answer>();
    bridge->receive(message(c.name, c.body),
                    PageReply([answer](const std::optional<json>& result, const std::optional<std::string>& error) {
                      ++answer->count;
                      answer->result = result;
                      answer->error = error;
                    }));
    // Read straight after receive(), with the lock still held: an answer by now would mean that
    // the main thread had done the work itself.
    EXPECT_EQ(answer->count, 0) << c.name << " waited for the library";
    answers.push_back(answer);
  }
  ASSERT_TRUE(blocker->exec("ROLLBACK;"));
  ASSERT_TRUE(MainQueue::runUntil(
      [&] { return std::all_of(answers.begin(), answers.end(), [](const auto& answer) { return answer->count; }); },
      10));
  for (size_t i = 0; i < answers.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answers[i]->count, 1);
    ASSERT_TRUE(answers[i]->result);
    // Where the expected value is a text, the name of the answered row is enough; otherwise the
    // whole result has to match.
    EXPECT_EQ(c.expected.is_string() ? answers[i]->result->at("name") : *answers[i]->result, c.expected);
  }
  EXPECT_EQ(database->row(a)->favorite, true);
  std::vector<std::string> paths;
  for (const auto& f : database->folders()) paths.push_back(f.path);
  // "other" has gone and the drop folder has been added, so both changes reached the database and
  // not just the replies.
  EXPECT_EQ(paths, (std::vector<std::string>{drop, libraryFolder}));
}

TEST_F(LibraryQueries, RowsOnAMissingVolumeAreHiddenButStillCountedPerFolder) {
  std::string gone = folder.path() + "/disk/samples";
  ASSERT_TRUE(database->addFolder("disk", gone));
  // row() places its file in the fixture's folder, so the path is replaced to put the row on the
  // other volume.
  auto offline = [&](const std::string& name) {
    auto r = row(name, "disk");
    r.path = gone + "/" + name;
    return r;
  };
  ASSERT_TRUE(database->insert({offline("alpha.wav"), offline("zeta.wav")}));
  ASSERT_TRUE(database->setFavorite(gone + "/zeta.wav", true));
  ASSERT_TRUE(database->setFavorite(libraryFolder + "/gamma.wav", true));

  // The volume was never created on disk, yet all 6 rows are visible: a query goes by the offline
  // state and does not test the disk itself.
  EXPECT_EQ(call("libraryQuery")->result->at("total"), 6);
  LibraryUpkeep::state(*bridge).offlineFolderPaths.insert(gone);
  // The whole missing volume is hidden, not only the library folder on it.
  auto prefixes = LibraryUpkeep::offlineExclusionPrefixes(*bridge);
  EXPECT_NE(std::find(prefixes.begin(), prefixes.end(), folder.path() + "/disk/"), prefixes.end());
  // A prefix ending at the library folder would leave other folders on the same volume in view.
  for (const auto& prefix : prefixes) EXPECT_EQ(prefix.find("samples"), std::string::npos) << prefix;

  auto answer = call("libraryQuery");
  EXPECT_EQ(answer->result->at("total"), 4);
  EXPECT_EQ(names(answer->result->at("rows")),
            (std::vector<std::string>{"alpha.wav", "Beta.wav", "delta.wav", "gamma.wav"}));
  auto counts = call("libraryFolderCounts")->result.value();
  // The count per folder keeps the 2 rows of the missing volume, while total and favorites cover
  // what can be seen: 4 of 6 rows and 1 of 2 favourites, as zeta.wav is hidden.
  EXPECT_EQ(counts, (json{{"byFolder", {{"disk", 2}, {"lib", 4}}}, {"total", 4}, {"favorites", 1}}));
  // alpha.wav is in both folders, but with one of them hidden there is no visible counterpart to
  // report.
  EXPECT_EQ(call("libraryDuplicates")->result, json::array());
  // Neither argument is usable, so nothing changes. The reply still carries the number of visible
  // favourites.
  EXPECT_EQ(call("setFavorite", json::array({"x", "y"}))->result, (json{{"favorites", 1}}));
  EXPECT_EQ(call("libraryMetadataProgress")->result, (json{{"pending", 0}}));

  LibraryUpkeep::state(*bridge).offlineFolderPaths.clear();
  // Clearing the offline state is enough to bring the pair back; nothing had been deleted.
  EXPECT_EQ(call("libraryDuplicates")->result->size(), 2u);
}

// The answer is the number of rows that sort before the prefix: "d" has alpha and Beta before it,
// and "GA" finds gamma at 3 regardless of case. In another order, with an empty prefix or with
// something that is not text, such a position has no meaning and the answer is -1.
TEST_F(LibraryQueries, JumpIndexOnlyForAscendingNameOrderWithAPrefix) {
  struct Case {
    json dictionary;
    json prefix;
    int expected;
  } cases[] = {
      {json::object(), "d", 2},  // alpha, Beta before "d"
      {json::object(), "GA", 3},         {{{"sortKey", "duration"}}, "d", -1},
      {{{"ascending", false}}, "d", -1}, {json::object(), "", -1},
      {json::object(), 5, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dictionary.dump() + " " + c.prefix.dump());
    EXPECT_EQ(call("libraryJumpIndex", json::array({c.dictionary, c.prefix}))->result, c.expected);
  }
}

// A neighbour is found by path and step, with a step of 1 when none is sent. From delta at 2, a
// step of -2 leads to alpha at 0; one step before alpha leaves the list and gives null. A path
// that is not in the list starts at the first row instead of failing, while a body without a text
// path gives null.
TEST_F(LibraryQueries, NeighbourRandomAndIndexInTheDatabaseOrder) {
  std::string a = libraryFolder + "/alpha.wav", d = libraryFolder + "/delta.wav";
  struct Case {
    const char* name;
    json body;
    json expectedName;  // null: a null reply
  } cases[] = {
      {"libraryNeighbour", json::array({a}), "Beta.wav"},
      {"libraryNeighbour", json::array({d, -2}), "alpha.wav"},
      {"libraryNeighbour", json::array({a, -1}), nullptr},
      {"libraryNeighbour", json::array({"/not/there.wav", 1, json::object()}), "alpha.wav"},
      {"libraryNeighbour", json::array({7}), nullptr},
      {"libraryRandom", json::array({{{"search", "alpha"}}, a}), "alpha.wav"},
      {"libraryRandom", json::array({{{"search", "nothing"}}}), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.body.dump());
    auto answer = call(c.name, c.body);
    EXPECT_FALSE(answer->error);
    // Null is compared as a whole, because at("name") on a null result would throw.
    if (c.expectedName.is_null())
      EXPECT_EQ(answer->result, json(nullptr));
    else
      EXPECT_EQ(answer->result->at("name"), c.expectedName);
  }
  // Unlike a neighbour, a position has no fallback: an unknown path gives null, so the page cannot
  // mistake it for row 0.
  EXPECT_EQ(call("libraryIndexOf", json::array({d}))->result, 2);
  EXPECT_EQ(call("libraryIndexOf", json::array({"/not/there.wav"}))->result, json(nullptr));
  EXPECT_EQ(call("libraryIndexOf")->result, json(nullptr));
}

TEST_F(LibraryQueries, SimilarOrderPagesNeighboursAndPositionsInsideTheRanking) {
  std::string ref = libraryFolder + "/alpha.wav";
  // Four kinds of place in a ranking: two rows that exist, one path inside the library without a
  // row, and one on a volume that is marked offline below.
  std::vector<std::string> ranked = {libraryFolder + "/gamma.wav", libraryFolder + "/vanished.wav",
                                     libraryFolder + "/Beta.wav", "/elsewhere/x.wav"};
  std::vector<size_t> limits;
  serviceSet.calls.similarRanking = [&](const std::string& reference, size_t limit) {
    // Notes each request, so the test can also show that the ranking was not asked at all.
    limits.push_back(limit);
    return reference == ref ? ranked : std::vector<std::string>{};
  };
  // Built again after the ranking was replaced. The offline mark has to follow, because the state
  // is reached through the bridge and the former bridge is gone.
  makeBridge();
  LibraryUpkeep::state(*bridge).offlineFolderPaths.insert("/elsewhere");
  json similar = {{"similarTo", ref}};

  auto answer = call("libraryQuery", json::array({similar}));
  // The vanished row is skipped but counted; the offline one is not visible at all.
  EXPECT_EQ(names(answer->result->at("rows")), (std::vector<std::string>{"gamma.wav", "Beta.wav"}));
  // Three of the four ranked paths remain once the offline one is taken out; similarTotal keeps
  // the full 4.
  EXPECT_EQ(answer->result->at("total"), 3);
  EXPECT_EQ(answer->result->at("capped"), false);
  EXPECT_EQ(answer->result->at("similarTotal"), 4);
  // A page beyond the end has no rows but the same total, so the page can still tell how long the
  // list is.
  answer = call("libraryQuery", json::array({{{"similarTo", ref}, {"offset", 9}}}));
  EXPECT_EQ(answer->result->at("rows"), json::array());
  EXPECT_EQ(answer->result->at("total"), 3);
  EXPECT_EQ(limits.front(), 300u);

  // delta.wav is not in the ranking, so the walk starts at its first row. Beta.wav is the last
  // visible one and has no successor.
  EXPECT_EQ(call("libraryNeighbour", json::array({libraryFolder + "/delta.wav", 1, similar}))->result->at("name"),
            "gamma.wav");
  EXPECT_EQ(call("libraryNeighbour", json::array({libraryFolder + "/Beta.wav", 1, similar}))->result, json(nullptr));
  // Positions count the vanished path as well: gamma 0, vanished 1, Beta 2. This agrees with the
  // total of 3, although just two rows are shown.
  EXPECT_EQ(call("libraryIndexOf", json::array({libraryFolder + "/Beta.wav", similar}))->result, 2);
  EXPECT_EQ(call("libraryIndexOf", json::array({libraryFolder + "/delta.wav", similar}))->result, json(nullptr));

  // A reference outside the library ranks nothing.
  limits.clear();
  answer = call("libraryQuery", json::array({{{"similarTo", "/etc/passwd"}}}));
  EXPECT_EQ(answer->result->at("total"), 0);
  // The reference is turned down before the ranking is asked, so a path from outside never reaches
  // that service.
  EXPECT_TRUE(limits.empty());
}

TEST_F(LibraryQueries, FolderTreeListsOnlyInsideTheLibrary) {
  for (const char* dir : {"/lib/b", "/lib/A", "/lib/A/x", "/lib/.hidden", "/lib/1/2/3/4/5/6/7/8"}) {
    std::string path = folder.path() + dir;
    // mkdir makes one level at a time, so each parent is made first, cut off at the next slash.
    // Its results are ignored, because the paths share parents that already exist.
    for (size_t at = folder.path().size() + 1; at != std::string::npos; at = path.find('/', at + 1))
      mkdir(path.substr(0, at).c_str(), 0755);
    mkdir(path.c_str(), 0755);
  }
  folder.write("lib/file.wav", "RIFF");
  auto tree = call("libraryFolderTree", json::array({libraryFolder}))->result.value();
  // The hidden folder and the plain file are left out, which leaves "1", "A" and "b".
  ASSERT_EQ(tree.size(), 3u);
  EXPECT_EQ(tree[0]["name"], "1");
  EXPECT_EQ(tree[1]["name"], "A");
  EXPECT_EQ(tree[1]["children"][0],
            (json{{"name", "x"}, {"path", libraryFolder + "/A/x"}, {"children", json::array()}}));
  EXPECT_EQ(tree[2]["name"], "b");
  // Six levels below the folder at most.
  json level = tree[0];
  int depth = 0;
  // Starts at "1", the first level, and goes down five times to "6". The folders "7" and "8" exist
  // on disk but lie below the limit.
  while (!level["children"].empty()) {
    level = level["children"][0];
    ++depth;
  }
  EXPECT_EQ(level["name"], "6");
  EXPECT_EQ(depth, 5);

  // A missing folder inside the library gives an empty list; a path outside it, or an argument
  // that is not text, gives null. The page can tell "nothing there" from "not allowed".
  EXPECT_EQ(call("libraryFolderTree", json::array({libraryFolder + "/none"}))->result, json::array());
  EXPECT_EQ(call("libraryFolderTree", json::array({"/"}))->result, json(nullptr));
  EXPECT_EQ(call("libraryFolderTree", json::array({3}))->result, json(nullptr));
}

// A folder name that is not UTF-8 reaches the page in the escape form and the path it gets
// back opens the same folder.
TEST_F(LibraryQueries, FolderTreeNamesThatAreNotUtf8GoBothWays) {
  std::string odd = libraryFolder + "/caf\xA9";
  mkdir(odd.c_str(), 0755);
  mkdir((odd + "/sub").c_str(), 0755);
  auto tree = call("libraryFolderTree", json::array({libraryFolder}))->result.value();
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree[0]["name"], PathText::toJson("caf\xA9"));
  EXPECT_EQ(tree[0]["path"], PathText::toJson(odd));
  // The page knows the folder only by the escaped path, so opening it shows that the path is
  // turned back into the original bytes.
  auto inner = call("libraryFolderTree", json::array({tree[0]["path"]}))->result.value();
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_EQ(inner[0]["path"], PathText::toJson(odd + "/sub"));
}

// Links to folders are listed only when they stay inside the allowed roots; a tree ends at
// its bounds instead of growing with the disk.
TEST_F(LibraryQueries, FolderTreeFollowsNoLinkOutAndHasABound) {
  for (const char* dir : {"/lib/A", "/outside", "/outside/secret"}) mkdir((folder.path() + dir).c_str(), 0755);
  symlink((libraryFolder + "/A").c_str(), (libraryFolder + "/in").c_str());
  symlink((folder.path() + "/outside").c_str(), (libraryFolder + "/out").c_str());
  // A link to the root of the disk would make the tree as large as the disk if it were followed.
  symlink("/", (libraryFolder + "/top").c_str());
  auto tree = call("libraryFolderTree", json::array({libraryFolder}))->result.value();
  EXPECT_EQ(names(tree), (std::vector<std::string>{"A", "in"}));

  // A and "in" with two sub-folders each, "wide" with three.
  for (const char* dir : {"/lib/A/1", "/lib/A/2", "/lib/wide", "/lib/wide/1", "/lib/wide/2", "/lib/wide/3"})
    mkdir((folder.path() + dir).c_str(), 0755);
  // A std::function, because the lambda calls itself. It counts the nodes of a level and then
  // those below each of them.
  std::function<size_t(const json&)> count = [&](const json& level) {
    size_t n = level.size();
    for (const auto& node : level) n += count(node["children"]);
    return n;
  };
  struct Case {
    LibraryQueryHandlers::TreeBounds bounds;
    size_t folders;
  };
  // With the default bounds all 10 are listed: A, in and wide, two below A, the same two again
  // through the link, and three below wide. Either bound stops the tree by itself: 4 folders end
  // it at 4, and 0 entries leave it empty even with room for 100 folders.
  const Case cases[] = {{{}, 10}, {{.folders = 4, .entries = 1000}, 4}, {{.folders = 100, .entries = 0}, 0}};
  for (const auto& c : cases) {
    // Called directly with the roots, since the message used above carries a path and no bounds.
    EXPECT_EQ(count(LibraryQueryHandlers::folderTree(libraryFolder, roots.roots(), c.bounds)), c.folders)
        << c.bounds.folders << " " << c.bounds.entries;
  }
}

TEST_F(LibraryQueries, FoldersReportMissingPathsAndFavoritesStayInsideTheLibrary) {
  // Neither this folder nor the next is made on disk. They stay in the list and are marked as
  // missing, so the page can still show them.
  ASSERT_TRUE(database->addFolder("old", folder.path() + "/old"));
  ASSERT_TRUE(database->addFolder("caf\xA9", folder.path() + "/caf\xA9"));
  EXPECT_EQ(call("libraryFolders")->result,
            (json::array({{{"name", PathText::toJson("caf\xA9")},
                           {"path", PathText::toJson(folder.path() + "/caf\xA9")},
                           {"missing", true}},
                          {{"name", "lib"}, {"path", libraryFolder}, {"missing", false}},
                          {{"name", "old"}, {"path", folder.path() + "/old"}, {"missing", true}}})));

  std::string a = libraryFolder + "/alpha.wav";
  EXPECT_EQ(call("setFavorite", json::array({a, true}))->result, (json{{"favorites", 1}}));
  // The text "yes" does not clear the mark that is already set, whereas 0 on the next line does.
  EXPECT_EQ(call("setFavorite", json::array({a, "yes"}))->result, (json{{"favorites", 1}}));
  EXPECT_EQ(call("setFavorite", json::array({a, 0}))->result, (json{{"favorites", 0}}));
  LibraryDatabase::Row outside = row("out.wav");
  outside.path = "/elsewhere/out.wav";
  ASSERT_TRUE(database->insert({outside}));
  // The row exists in the database but lies in no library folder, so the mark is refused and the
  // count stays at 0.
  EXPECT_EQ(call("setFavorite", json::array({outside.path, 1}))->result, (json{{"favorites", 0}}));
}

TEST_F(LibraryQueries, EnsureMetadataReadsOnlyLibraryFiles) {
  LibraryDatabase::Row outside = row("out.wav");
  outside.path = "/elsewhere/out.wav";
  outside.metadataLoaded = false;
  ASSERT_TRUE(database->insert({outside}));
  AudioFixtures::write(libraryFolder + "/alpha.wav", AudioFixtures::constant(1, 22050, 0.1f), 44100);
  // Puts the row back into the unread state, without a duration, so the 0.5 expected below can
  // only come from reading the file.
  auto alpha = row("alpha.wav");
  alpha.metadataLoaded = false;
  alpha.duration = 0;
  ASSERT_TRUE(database->insert({alpha}));
  struct Case {
    json body;
    // The names of the rows answered. Paths that are not text, lie outside the library or have no
    // file are left out without an error, and one of them does not spoil the rest of the list.
    std::vector<std::string> names;
  } cases[] = {
      {json::array(), {}},
      {json::array({json::array({1, 2})}), {}},
      {json::array({json::array({outside.path})}), {}},
      {json::array({json::array({libraryFolder + "/alpha.wav", libraryFolder + "/none.wav"})}), {"alpha.wav"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    EXPECT_EQ(names(call("libraryEnsureMetadata", c.body)->result.value()), c.names);
  }
  // 22050 samples at 44100 per second last half a second.
  EXPECT_DOUBLE_EQ(database->row(alpha.path)->duration, 0.5);
  // The unreadable file outside the library was not touched.
  EXPECT_TRUE(database->row(outside.path));
  // More paths than a page could show are refused before any is read.
  std::vector<std::string> tooMany(5001, libraryFolder + "/alpha.wav");
  // The same path 5001 times: the bound counts entries, not different files, and a longer list
  // gets an error instead of being cut short.
  EXPECT_EQ(call("libraryEnsureMetadata", json::array({tooMany}))->error, "List too long");
}

}  // namespace
