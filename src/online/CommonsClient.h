#pragma once
// The Wikimedia Commons source: searches in cached pages, previews downloaded into the cache
// folder, imports finished with attribution into the originals folder. Thread-safe; completions
// run on the main queue.
#include "bridge/online/OnlineSources.h"
#include "platform/net/HttpFetch.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CommonsClient : public OnlineSource, public std::enable_shared_from_this<CommonsClient> {
 public:
  struct Config {
    std::string api;  // the MediaWiki API endpoint
    HttpFetch::Policy searchPolicy;
    HttpFetch::Policy downloadPolicy;
    std::string cacheFolder;
    std::string originalsFolder;
    std::string logPath;
    int64_t cacheLimitBytes = 524288000;
  };
  // The real service: commons.wikimedia.org and its upload host, the user's folders.
  static Config standardConfig();

  explicit CommonsClient(Config config);
  ~CommonsClient() override;

  std::string id() const override;
  std::string displayName() const override;
  std::string blurb() const override;
  std::string logURL() const override { return config_.logPath; }
  std::optional<nlohmann::json> cachedRow(const std::string& path) const override;
  std::string creditsText(const std::string& heading) const override;
  void importOriginal(const std::string& path, ImportCompletion completion) override;
  void prefetchPreview(const std::string& path) override;
  void search(const OnlineQuery& query, SearchCompletion completion) override;
  std::optional<nlohmann::json> neighbour(const std::string& path, int delta) const override;
  std::optional<nlohmann::json> randomRow(const std::optional<std::string>& excluding) const override;
  std::optional<std::string> previewStreamURL(const std::string& path) const override;
  void previewFile(const std::string& path, FileCompletion completion) override;
  std::optional<std::string> importedFile(const std::string& path) const override;

  // The preview file of a path and extension: the hash of the path in decimal, never negative.
  std::string cacheFile(const std::string& path, const std::string& extension) const;
  // Ends running downloads (their completions answer none) and stops new work.
  void cancelAll();
  const Config& config() const { return config_; }

 private:
  void loadPages(const OnlineQuery& query, const std::string& key, int first, int last,
                 std::function<void(std::optional<std::string>)> done);
  void fetchPage(const OnlineQuery& query, const std::string& key, int page,
                 std::function<void(std::optional<std::string>)> done);
  std::vector<nlohmann::json> allRows() const;
  void download(const std::string& path, const std::string& url, const std::string& file);

  Config config_;
  HttpFetch search_;
  HttpFetch downloads_;
  std::atomic<bool> cancelled_{false};

  mutable std::mutex lock_;
  std::string cacheKey_;
  int pageSize_ = 60;
  std::map<int, std::vector<nlohmann::json>> cachedRows_;
  int64_t cachedTotal_ = 0;
  int64_t cachedEnd_ = INT64_MAX;
  std::map<std::string, std::string> importedFiles_;
  std::map<std::string, std::vector<FileCompletion>> downloading_;
};
