#pragma once
// What the bridge needs of an online sound source, and the registry of the sources. The online
// area registers its clients at start-up; the bridge only ever reaches them through here.
// Main thread, except where a member says otherwise.
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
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
  // The cached result row of an online path (with "fsURL", the sound's web page), or none.
  virtual std::optional<nlohmann::json> cachedRow(const std::string& path) const = 0;
  // The heading, an empty line and one line per logged import; empty when nothing was imported.
  virtual std::string creditsText(const std::string& heading) const = 0;
  virtual void importOriginal(const std::string& path, ImportCompletion completion) = 0;
  // Fetches the preview into the cache unless it is there already; reports nothing.
  virtual void prefetchPreview(const std::string& path) = 0;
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

}  // namespace OnlineSources
