#pragma once
// The Commons search as decisions: MIME types of a query, the page cache key and window, the
// API request address, reading one API answer, and merging the answers of one page. Pure.
#include "bridge/online/OnlineQuery.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace CommonsSearch {

// Hits asked of the API per MIME type and page.
inline constexpr int perMime = 20;
// API answers larger than this are refused unread.
inline constexpr int64_t maxAnswerBytes = int64_t(4) << 20;

// "audio/wav", "audio/x-flac", "audio/mpeg" for the query's formats (all three when none).
std::vector<std::string> mimeTypes(const std::vector<std::string>& formats);
// Rows per cache page: perMime for each MIME type, so a page has no numbers no hit can fill.
int pageSize(const std::vector<std::string>& mimes);

std::string cacheKey(const OnlineQuery& query);

// Pages one search loads at most: a window far wider than any list shows never turns into
// thousands of requests.
inline constexpr int maxPagesPerSearch = 10;

struct Window {
  int firstPage = 0;
  int lastPage = 0;
};
Window window(int offset, int limit, int pageSize);

// Every value percent-encoded outside the unreserved set, "+" included (a server reads a bare
// "+" as a space).
std::string requestAddress(const std::string& api, const std::string& mime, int page, const OnlineQuery& query);

// One MIME type's answer: rows in hit order, the reported total, how many hits came (before the
// licence filter), or an error word.
struct MimeAnswer {
  std::vector<nlohmann::json> rows;
  int64_t total = 0;
  int hits = 0;
  std::optional<std::string> error;
};
// "ratelimit" for any 429, "http<status>" for a body that is not an answer of the API's shape (not
// a JSON object, nested too deep, an error object, a "query" whose parts have other types). A hit
// of the wrong shape is dropped.
MimeAnswer readAnswer(const std::string& body, long status, bool allowRestricted);

// The page's rows (the lists interleaved in MIME order) and the total after it. The end is
// reached only when every list came back short of perMime hits: the licence filter thins pages
// but never ends the results.
struct Page {
  std::vector<nlohmann::json> rows;
  int64_t total = 0;
  bool ended = false;  // every list ran out: total is the end of the results
};
Page mergePage(const std::vector<MimeAnswer>& answers, int page, int pageSize);

}  // namespace CommonsSearch
