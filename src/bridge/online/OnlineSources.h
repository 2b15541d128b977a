#pragma once
// What the bridge needs of an online sound source, and the registry of the sources. The online
// area registers its clients at start-up; the bridge only ever reaches them through here.
// Main thread, except where a member says otherwise.
#include "bridge/online/OnlineQuery.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

class OnlineSource {
 public:
  // (the local file or none, the error text or none); called on the main queue.
  using ImportCompletion =
      std::function<void(const std::optional<std::string>& file, const std::optional<std::string>& error)>;

  virtual ~OnlineSource() = default;
  virtual std::string id() const = 0;           // "commons"
  virtual std::string displayName() const = 0;  // "Wikimedia Commons"
  // One sentence for the user on what the source offers.
  virtual std::string blurb() const { return {}; }
  // The file of the source's attribution log (the imports its credits text lists).
  virtual std::string logURL() const { return {}; }
  // The cached result row of an online path (with "fsURL", the sound's web page), or none.
  virtual std::optional<nlohmann::json> cachedRow(const std::string& path) const = 0;
  // The heading, an empty line and one line per logged import; empty when nothing was imported.
  virtual std::string creditsText(const std::string& heading) const = 0;
  virtual void importOriginal(const std::string& path, ImportCompletion completion) = 0;
  // Fetches the preview into the cache unless it is there already; reports nothing.
  virtual void prefetchPreview(const std::string& path) = 0;

  // The query reply {"rows", "total", "capped", "error"?}; called once, on the main queue.
  using SearchCompletion = std::function<void(const nlohmann::json& reply)>;
  // The local preview file or none; called on the main queue, or at once when the file is there.
  using FileCompletion = std::function<void(const std::optional<std::string>& file)>;

  virtual void search(const OnlineQuery&, SearchCompletion completion) {
    completion({{"rows", nlohmann::json::array()}, {"total", 0}, {"capped", false}});
  }
  // The cached row delta places after (negative: before) the row of path; none past either end.
  virtual std::optional<nlohmann::json> neighbour(const std::string&, int) const { return std::nullopt; }
  // A cached row whose path differs from the given one.
  virtual std::optional<nlohmann::json> randomRow(const std::optional<std::string>&) const { return std::nullopt; }
  // The remote address to stream while no preview file exists.
  virtual std::optional<std::string> previewStreamURL(const std::string&) const { return std::nullopt; }
  virtual void previewFile(const std::string&, FileCompletion completion) { completion(std::nullopt); }
  // The original imported earlier in this run or logged in the credits, when it still exists.
  virtual std::optional<std::string> importedFile(const std::string&) const { return std::nullopt; }

  // Paths whose original is being fetched, so that one fetch per path runs at a time. Main thread.
  std::set<std::string> activeImports;
};

namespace OnlineSources {

const std::vector<std::shared_ptr<OnlineSource>>& all();
// Replaces the registered sources.
void install(std::vector<std::shared_ptr<OnlineSource>> sources);
// The source with that id; none for an empty id.
std::shared_ptr<OnlineSource> source(const std::string& id);
// The source whose id followed by "://" begins path; none for ordinary file paths.
std::shared_ptr<OnlineSource> sourceForPath(const std::string& path);
// "TAMBRELIX/online/<id>" in the user's cache folder (the temporary folder when there is none),
// created when missing; a failure to create it is ignored. Any thread.
std::string cacheDirectory(const std::string& id);
// "TAMBRELIX/online/<id>/originals" in the user's data folder, created when missing: imported
// originals are the user's files and never live where cache cleaners reach, nor among the
// application's own state (which no allowed root may hold). Any thread.
std::string originalsDirectory(const std::string& id);

// One entry of a cache folder as the trim sees it.
struct CacheEntry {
  std::string name;
  int64_t size = 0;
  double modified = 0;  // seconds since 1970; entries without a date count as the distant past
};
// Calls remove on the entries, oldest first (equal dates in listed order), until the sizes left
// are at most limitBytes; keep is never removed and a failed removal frees nothing. Answers the
// names removed.
std::vector<std::string> trimEntries(std::vector<CacheEntry> entries, int64_t limitBytes, const std::string& keep,
                                     const std::function<bool(const std::string& name)>& remove);
// Brings the regular files directly inside folder down to limitBytes, oldest first; subfolders
// and the file named keep are never touched. A failed deletion does not count as freed space.
// Silent; any thread.
void trimCache(const std::string& folder, int64_t limitBytes, const std::string& keep = {});

}  // namespace OnlineSources
