/*
 * Plans the requests of a Commons audio search and reads their answers, without any network access
 * of its own. A cache page is made of one request per MIME type: each body is read into rows on
 * its own, then the lists are merged into the page. The number of hits per MIME type ties the
 * steps together, as it is the request limit, the offset step and the mark by which a list counts
 * as finished. Changing one of these uses alone would skip or repeat hits, or end the results
 * early.
 */
#include "online/CommonsSearch.h"

#include "online/CommonsRows.h"
#include "platform/formats/JsonDecode.h"

#include <algorithm>
#include <cctype>

namespace CommonsSearch {

namespace {

using json = nlohmann::json;

std::string encode(const std::string& value) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (char signedC : value) {
    auto c = static_cast<unsigned char>(signedC);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  // A first character was found, so the backward search finds one too.
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

int64_t integerOf(const json& value) {
  if (value.is_number_integer()) return std::max<int64_t>(value.get<int64_t>(), 0);
  return 0;
}

// The API's answer: a "query" object whose parts have their types, or no "query" at all when the
// search found nothing. The API's error object is no answer: read as "no results" it would hide
// the failure; so is a "query" of another shape.
bool isAnswer(const json& body) {
  if (!body.is_object() || body.contains("error")) return false;
  auto query = body.find("query");
  if (query == body.end()) return true;
  if (!query->is_object()) return false;
  if (auto info = query->find("searchinfo"); info != query->end()) {
    if (!info->is_object()) return false;
    // A negative or fractional total makes the whole body no answer.
    if (auto hits = info->find("totalhits"); hits != info->end() && !hits->is_number_unsigned()) return false;
  }
  auto pages = query->find("pages");
  return pages == query->end() || pages->is_object() || pages->is_array();
}

}  // namespace

// Names are compared without case and unknown ones add nothing, so a list of only unknown formats
// gives no types, not all three.
std::vector<std::string> mimeTypes(const std::vector<std::string>& formats) {
  if (formats.empty()) return {"audio/wav", "audio/x-flac", "audio/mpeg"};
  std::vector<std::string> mimes;
  for (const auto& format : formats) {
    std::string lower = format;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (lower == "wav") mimes.push_back("audio/wav");
    if (lower == "flac") mimes.push_back("audio/x-flac");
    if (lower == "mp3") mimes.push_back("audio/mpeg");
  }
  return mimes;
}

// Three types give 60 rows and one gives 20. The lower bound of 1 keeps the size from being 0 for
// an empty list, as window divides by it.
int pageSize(const std::vector<std::string>& mimes) { return perMime * std::max<int>(int(mimes.size()), 1); }

// The licence switch belongs to the key because refused rows are dropped before a page is merged.
// The formats are dumped as JSON, so their order and case count too.
std::string cacheKey(const OnlineQuery& query) {
  json formats = query.formats;
  return query.search + "|" + query.sortKey + "|" + (query.ascending ? "true" : "false") + "|" + formats.dump() + "|" +
         (query.allowRestricted ? "true" : "false");
}

// The size must be above 0. Offset 50 with limit 60 and size 60 covers rows 50 to 109, so pages 0
// to 109 / 60 = 1.
Window window(int offset, int limit, int size) {
  offset = std::max(offset, 0);
  int wanted = std::max(limit, 1);
  Window w;
  w.firstPage = offset / size;
  // Added in 64 bits, since offset plus limit can exceed an int.
  w.lastPage = std::max(w.firstPage, int((int64_t(offset) + wanted - 1) / size));
  w.lastPage = std::min(w.lastPage, w.firstPage + maxPagesPerSearch - 1);
  return w;
}

std::string requestAddress(const std::string& api, const std::string& mime, int page, const OnlineQuery& query) {
  std::string search = "filetype:audio filemime:" + mime + " -incategory:Pronunciation";
  if (auto terms = trimmed(query.search); !terms.empty()) search += " " + terms;
  std::string sort = "relevance";
  if (query.sortKey == "date") sort = query.ascending ? "create_timestamp_asc" : "create_timestamp_desc";
  // Each MIME type is a result list of its own, so the offset counts in steps of perMime and not
  // of the page size: page 2 starts at hit 40 of each type.
  const std::pair<const char*, std::string> parameters[] = {
      {"action", "query"},
      {"format", "json"},
      {"generator", "search"},
      {"gsrsearch", search},
      {"gsrnamespace", "6"},
      {"gsrlimit", std::to_string(perMime)},
      {"gsroffset", std::to_string(int64_t(page) * perMime)},
      {"gsrinfo", "totalhits"},
      {"gsrsort", sort},
      {"prop", "imageinfo"},
      {"iiprop", "url|size|mime|timestamp|extmetadata"},
      {"iiextmetadatafilter", "LicenseShortName|LicenseUrl|Artist|ImageDescription|ObjectName"},
  };
  std::string address = api;
  char separator = '?';
  for (const auto& [name, value] : parameters) {
    address += separator + std::string(name) + "=" + encode(value);
    separator = '&';
  }
  return address;
}

MimeAnswer readAnswer(const std::string& body, long status, bool allowRestricted) {
  MimeAnswer answer;
  // Tested before the body is looked at. For other statuses the body decides, and the status only
  // goes into the error word.
  if (status == 429) {
    answer.error = "ratelimit";
    return answer;
  }
  auto parsed = JsonDecode::parse(body);
  if (!parsed || !isAnswer(*parsed)) {
    answer.error = "http" + std::to_string(status);
    return answer;
  }
  auto query = parsed->find("query");
  // Nothing found is no error: the answer stays empty with 0 hits, which the merge takes as a
  // finished list.
  if (query == parsed->end()) return answer;
  if (auto info = query->find("searchinfo"); info != query->end())
    if (auto hits = info->find("totalhits"); hits != info->end()) answer.total = integerOf(*hits);
  auto pages = query->find("pages");
  if (pages == query->end()) return answer;
  // The pages may be an object keyed by page, whose order says nothing about rank, so hits are
  // sorted by their "index"; one without it counts as 0. The pointers lead into the parsed body,
  // which must outlive them.
  std::vector<std::pair<int64_t, const json*>> hits;
  for (const auto& hit : *pages) {
    if (!hit.is_object()) continue;
    auto index = hit.find("index");
    hits.emplace_back(index == hit.end() ? 0 : (index->is_number_integer() ? index->get<int64_t>() : 0), &hit);
  }
  answer.hits = int(hits.size());
  std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [index, hit] : hits)
    if (auto row = CommonsRows::row(*hit, allowRestricted)) answer.rows.push_back(std::move(*row));
  return answer;
}

Page mergePage(const std::vector<MimeAnswer>& answers, int page, int size) {
  Page merged;
  size_t longest = 0;
  bool exhausted = true;
  for (const auto& answer : answers) {
    longest = std::max(longest, answer.rows.size());
    merged.total += answer.total;
    if (answer.hits >= perMime) exhausted = false;
  }
  // Round i takes row i of each list that still has one: a1 a2 a3 and b1 become a1 b1 a2 a3.
  for (size_t i = 0; i < longest; ++i)
    for (const auto& answer : answers)
      if (i < answer.rows.size()) merged.rows.push_back(answer.rows[i]);
  // Counts the earlier pages as full: page 2 of size 60 with 25 rows reaches 145. At the end this
  // is the total; before it, the reported total is only raised to it when lower.
  const int64_t reached = int64_t(page) * size + int64_t(merged.rows.size());
  merged.ended = exhausted;
  merged.total = exhausted ? reached : std::max(merged.total, reached);
  return merged;
}

}  // namespace CommonsSearch
