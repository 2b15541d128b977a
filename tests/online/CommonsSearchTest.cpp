/*
 * Checks the steps of a Commons search one by one: wanted rows become a range of pages, formats
 * become MIME types and a page size, the query becomes a cache key and a request address, and an
 * answer's body becomes rows or an error. The last step merges the answers for several MIME types
 * into one page. Bodies and answers are built in the tests, so no network is needed.
 */
#include "online/CommonsSearch.h"

#include <gtest/gtest.h>

namespace {

using json = nlohmann::json;

json hitJson(int index, const std::string& licence = "CC0") {
  return {{"title", "File:S" + std::to_string(index) + ".wav"},
          {"index", index},
          {"imageinfo",
           {{{"url", "https://upload.wikimedia.org/S" + std::to_string(index) + ".wav"},
             {"extmetadata", {{"LicenseShortName", {{"value", licence}}}}}}}}};
}

TEST(CommonsSearch, WindowsCoverTheWantedRows) {
  struct Case {
    int offset, limit, size, first, last;
  };
  // Pages count from 0 and the last one holds row offset + limit - 1: offset 59 with limit 2 wants
  // rows 59 and 60, so pages 0 and 1. A limit of 0 still names one page, a negative offset counts
  // as 0, and a huge limit is held to ten pages, here 2 to 11.
  const Case cases[] = {{0, 100, 60, 0, 1}, {59, 2, 60, 0, 1}, {120, 1, 60, 2, 2},       {40, 0, 60, 0, 0},
                        {0, 100, 20, 0, 4}, {-5, 1, 60, 0, 0}, {120, 1000000, 60, 2, 11}};
  for (const auto& c : cases) {
    auto w = CommonsSearch::window(c.offset, c.limit, c.size);
    EXPECT_EQ(w.firstPage, c.first) << c.offset << "+" << c.limit;
    EXPECT_EQ(w.lastPage, c.last) << c.offset << "+" << c.limit;
  }
}

TEST(CommonsSearch, FormatsPickMimeTypesAndThePageSize) {
  EXPECT_EQ(CommonsSearch::mimeTypes({}), (std::vector<std::string>{"audio/wav", "audio/x-flac", "audio/mpeg"}));
  // The result follows the order asked for, ignores case and drops formats without a MIME type.
  EXPECT_EQ(CommonsSearch::mimeTypes({"MP3", "aiff", "wav"}), (std::vector<std::string>{"audio/mpeg", "audio/wav"}));
  // An unsupported format gives an empty list, unlike an empty request, which means all three
  // types. Mixing the two up would turn a search for nothing into a search for everything.
  EXPECT_TRUE(CommonsSearch::mimeTypes({"aiff"}).empty());
  // With one format a page holds 20 numbers, so no window falls into a hole.
  EXPECT_EQ(CommonsSearch::pageSize(CommonsSearch::mimeTypes({"wav"})), 20);
  // Three MIME types at 20 hits each make 60.
  EXPECT_EQ(CommonsSearch::pageSize(CommonsSearch::mimeTypes({})), 60);
}

TEST(CommonsSearch, CacheKeyChangesWithEveryKeyedField) {
  OnlineQuery base;
  const std::string key = CommonsSearch::cacheKey(base);
  // Each copy differs from the base in one field, so an equal key points at the field left out.
  // The new values must differ from the defaults, or the keys would be equal with good reason.
  OnlineQuery a = base, b = base, c = base, d = base, e = base;
  a.search = "bell";
  b.sortKey = "date";
  c.ascending = false;
  d.formats = {"wav"};
  e.allowRestricted = true;
  for (const auto& q : {a, b, c, d, e}) EXPECT_NE(CommonsSearch::cacheKey(q), key);
  // Offset and limit stay out of the key, so different windows of the same search share one entry.
  OnlineQuery window = base;
  window.offset = 60;
  window.limit = 5;
  EXPECT_EQ(CommonsSearch::cacheKey(window), key);
}

TEST(CommonsSearch, RequestAddressEncodesEveryValue) {
  OnlineQuery query;
  query.search = "  C++ & bells\t";
  query.sortKey = "date";
  query.ascending = false;
  // Page 2 at 20 hits a page gives gsroffset=40. The search text loses its outer whitespace, and
  // its "+" and "&" must be encoded: a bare "+" can be read as a space and a bare "&" would start
  // a new parameter. Date with descending order becomes create_timestamp_desc.
  std::string address = CommonsSearch::requestAddress("https://c.example/w/api.php", "audio/wav", 2, query);
  EXPECT_EQ(address,
            "https://c.example/w/api.php?action=query&format=json&generator=search&gsrsearch=filetype%3Aaudio%20"
            "filemime%3Aaudio%2Fwav%20-incategory%3APronunciation%20C%2B%2B%20%26%20bells&gsrnamespace=6&gsrlimit=20&"
            "gsroffset=40&gsrinfo=totalhits&gsrsort=create_timestamp_desc&prop=imageinfo&iiprop=url%7Csize%7Cmime%"
            "7Ctimestamp%7Cextmetadata&iiextmetadatafilter=LicenseShortName%7CLicenseUrl%7CArtist%7CImageDescription%"
            "7CObjectName");
}

TEST(CommonsSearch, AnswersReadSafely) {
  json good = {
      {"query",
       {{"searchinfo", {{"totalhits", 41}}}, {"pages", {{"9", hitJson(3)}, {"7", hitJson(1)}, {"8", hitJson(2)}}}}}};
  auto answer = CommonsSearch::readAnswer(good.dump(), 200, false);
  // Stops the test on a wrong count, since the lines below index into the rows.
  ASSERT_EQ(answer.rows.size(), 3u);
  EXPECT_EQ(answer.rows[0]["name"], "S1.wav");
  EXPECT_EQ(answer.rows[2]["name"], "S3.wav");
  EXPECT_EQ(answer.total, 41);
  EXPECT_EQ(answer.hits, 3);
  EXPECT_FALSE(answer.error);

  struct Case {
    std::string body;
    long status;
    // Empty means the answer was usable, even if it holds no rows.
    std::optional<std::string> error;
    int64_t total;
  };
  // The status goes into the error even when it is 200, so "http200" means that the request worked
  // but the body could not be used. Status 429 gives "ratelimit" whatever the body says. The
  // 100000 nested brackets would exhaust the stack of a reader that recursed once per level. In
  // the last case both hits are dropped, yet the reported total of 3 stays.
  const Case cases[] = {
      {good.dump().substr(0, 40), 200, "http200", 0},
      {"<html>busy</html>", 503, "http503", 0},
      {"", 0, "http0", 0},
      {"Too many requests", 429, "ratelimit", 0},
      {R"({"error":"slow"})", 429, "ratelimit", 0},
      {R"([1,2])", 200, "http200", 0},
      {std::string(100000, '[') + std::string(100000, ']'), 200, "http200", 0},
      // The API's error and shapes it never answers: an error is said, not read as "no results".
      {R"({"error":{"code":"internal_api_error","info":"x"}})", 200, "http200", 0},
      {R"({"batchcomplete":"","query":[]})", 200, "http200", 0},
      {R"({"query":{"searchinfo":{"totalhits":"many"},"pages":{}}})", 200, "http200", 0},
      {R"({"query":{"searchinfo":{"totalhits":-3},"pages":{}}})", 200, "http200", 0},
      {R"({"query":{"searchinfo":[],"pages":{}}})", 200, "http200", 0},
      {R"({"query":{"searchinfo":{"totalhits":3},"pages":7}})", 200, "http200", 0},
      // No "query": nothing found, also when the rest of the body is unknown; hits of the wrong shape
      // are dropped alone.
      {R"({"batchcomplete":""})", 200, std::nullopt, 0},
      {R"({"other":1})", 200, std::nullopt, 0},
      {R"({})", 200, std::nullopt, 0},
      {R"({"batchcomplete":"","query":{"searchinfo":{"totalhits":0}}})", 200, std::nullopt, 0},
      {R"({"query":{"searchinfo":{"totalhits":3},"pages":{"1":5,"2":{"index":"x"}}}})", 200, std::nullopt, 3},
  };
  for (const auto& c : cases) {
    // Cut to 60 characters, so the 200000 brackets don't flood a failure message.
    SCOPED_TRACE(c.body.substr(0, 60));
    auto a = CommonsSearch::readAnswer(c.body, c.status, false);
    EXPECT_EQ(a.error, c.error);
    EXPECT_EQ(a.total, c.total);
    EXPECT_TRUE(a.rows.empty());
  }
}

// Builds the answer for one MIME type with rows numbered from 0. rows are what is left after
// filtering and hits is what the server sent, so hits may be larger; the merge needs both.
CommonsSearch::MimeAnswer mimeAnswer(int rows, int hits, int64_t total) {
  CommonsSearch::MimeAnswer a;
  for (int i = 0; i < rows; ++i) a.rows.push_back({{"n", i}});
  a.hits = hits;
  a.total = total;
  return a;
}

TEST(CommonsSearch, PagesInterleaveAndEndOnlyWhenEveryListRanOut) {
  // Rows are taken in turns, one from each list, and a list that has run out is skipped: 2, 1 and
  // 0 rows come out as n = 0, 0, 1. A list with 20 hits may have more to come, so the total is the
  // sum of the reported ones, 100 + 50 + 0.
  auto page = CommonsSearch::mergePage({mimeAnswer(2, 20, 100), mimeAnswer(1, 20, 50), mimeAnswer(0, 0, 0)}, 0, 60);
  ASSERT_EQ(page.rows.size(), 3u);
  EXPECT_EQ(page.rows[1]["n"], 0);  // wav 1, flac 1, wav 2
  EXPECT_EQ(page.rows[2]["n"], 1);
  // The licence filter dropped most hits, but two lists are full: the results go on.
  EXPECT_EQ(page.total, 150);
  // Every list came back short: the results end on this page.
  page = CommonsSearch::mergePage({mimeAnswer(2, 5, 100), mimeAnswer(1, 19, 50)}, 3, 40);
  // Three earlier pages of 40 rows and the 3 rows of this one: 123. Both lists sent fewer than 20
  // hits, so the reported 150 no longer counts.
  EXPECT_EQ(page.total, 3 * 40 + 3);
  // A reported total below the rows already numbered never hides them.
  page = CommonsSearch::mergePage({mimeAnswer(20, 20, 1)}, 4, 20);
  // Four pages of 20 came before and this one holds 20, so the total is raised from 1 to 100.
  EXPECT_EQ(page.total, 100);
}

}  // namespace
