/*
 * Searches an online sound collection page by page, keeps the rows of the current query in memory,
 * and brings chosen sounds to disk as previews or as imports with credits. A search fills the row
 * cache, and previews and imports then look their sound up there by path, so a path has to be
 * among the cached rows unless its import already exists. An import goes through the preview
 * download and copies its file. Network and file work runs on a global queue, while one mutex
 * guards the cached rows, the download waiting lists and the table of imports. Completions are
 * called without that mutex held.
 */
#include "online/CommonsClient.h"

#include "bridge/online/OnlineProgress.h"
#include "library/ScanFilters.h"
#include "online/CommonsRows.h"
#include "online/CommonsSearch.h"
#include "online/OnlineImport.h"
#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/formats/Uuid.h"
#include "platform/media/TruncatedAudio.h"
#include "platform/queues/GlobalQueue.h"
#include "platform/queues/MainQueue.h"
#include "state/AudioFileOpener.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>

namespace {

using json = nlohmann::json;
using Done = std::function<void(std::optional<std::string>)>;

constexpr const char* lostRow = "Sound is no longer in the search results";
constexpr const char* downloadFailed = "Download failed";

// A missing key, a null and a value of another type all give nullopt, so callers need no type
// check of their own before using a field of a row.
std::optional<std::string> textMember(const json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void runOnMain(std::function<void()> work) { MainQueue::async(std::move(work)); }

}  // namespace

CommonsClient::Config CommonsClient::standardConfig() {
  Config config;
  config.api = std::string(CommonsRows::siteAddress) + "/w/api.php";
  config.searchPolicy.hosts = {"commons.wikimedia.org"};
  config.searchPolicy.userAgent = "TAMBRELIX/1.0 (https://quendral.example/tambrelix)";
  config.searchPolicy.maxBytes = CommonsSearch::maxAnswerBytes;
  config.searchPolicy.totalTimeoutSeconds = 60;
  // A request waits 20 seconds for its answer: a search the service takes 15 seconds over still
  // comes in. An answer or a sound slower than 1 KiB a second over those 20 seconds has stalled.
  config.searchPolicy.idleTimeoutSeconds = 20;
  config.searchPolicy.stallBytesPerSecond = 1024;
  // The copy takes over the user agent, the 20 second idle limit and the stall rate, so it has to
  // come after those are set. Hosts, size and total time are then replaced: a sound may have 1 GiB
  // (1 << 30 bytes) and one hour.
  config.downloadPolicy = config.searchPolicy;
  config.downloadPolicy.hosts = {"upload.wikimedia.org", "commons.wikimedia.org"};
  config.downloadPolicy.maxBytes = int64_t(1) << 30;
  config.downloadPolicy.totalTimeoutSeconds = 3600;
  // Named only: the folders are made when a download or an import first needs them.
  std::string caches = Folders::cacheHome();
  // Without a cache home the previews go below the system's temporary directory, so the folder
  // path is never built on an empty base.
  if (caches.empty()) caches = std::filesystem::temp_directory_path().string();
  config.cacheFolder = Paths::join(caches, std::string("TAMBRELIX/online/") + CommonsRows::sourceId);
  config.originalsFolder = LibraryScanner::onlineOriginalsFolder(CommonsRows::sourceId);
  config.logPath = Paths::join(Folders::supportFolder(), "commons-credits.json");
  return config;
}

// The two fetchers read their policies from config_, not from the parameter, which has been moved
// from by then. This needs config_ to be declared before both of them in the class.
CommonsClient::CommonsClient(Config config)
    : config_(std::move(config)), search_(config_.searchPolicy), downloads_(config_.downloadPolicy) {}

CommonsClient::~CommonsClient() = default;

std::string CommonsClient::id() const { return CommonsRows::sourceId; }
std::string CommonsClient::displayName() const { return CommonsRows::displayName; }
std::string CommonsClient::blurb() const { return CommonsRows::blurb; }

// Raises the flag whose address every search request and preview download is given. It returns at
// once and does not wait for running work; completions still arrive through the usual failure
// paths.
void CommonsClient::cancelAll() { cancelled_ = true; }

// Search

void CommonsClient::search(const OnlineQuery& query, SearchCompletion completion) {
  // The key identifies the query whose pages the cache holds. Work started for one key compares it
  // again under the lock before it reads or writes the cache, because another search may have
  // replaced it meanwhile.
  const std::string key = CommonsSearch::cacheKey(query);
  const auto mimes = CommonsSearch::mimeTypes(query.formats);
  int size = CommonsSearch::pageSize(mimes);
  {
    std::lock_guard<std::mutex> hold(lock_);
    // A new key empties the cache in one locked step, so rows of two queries never mix. INT64_MAX
    // stands for an end not yet known, which lets loadPages request any page until an answer shows
    // the end.
    if (key != cacheKey_) {
      cacheKey_ = key;
      cachedRows_.clear();
      cachedTotal_ = 0;
      cachedEnd_ = INT64_MAX;
      pageSize_ = size;
    }
  }
  const auto window = CommonsSearch::window(query.offset, query.limit, size);
  // The callback holds a shared pointer, so the client outlives its running requests. The client
  // must therefore itself be owned by a shared_ptr.
  auto self = shared_from_this();
  loadPages(query, key, window.firstPage, window.lastPage,
            [self, query, key, window, size, completion](std::optional<std::string> error) {
              json reply = {{"rows", json::array()}, {"total", 0}, {"capped", false}};
              {
                std::lock_guard<std::mutex> hold(self->lock_);
                // When another query has taken over the cache, the reply keeps its initial empty
                // rows and zero total, and carries no error.
                if (self->cacheKey_ == key) {
                  const int64_t end = int64_t(query.offset) + query.limit;
                  for (int page = window.firstPage; page <= window.lastPage; ++page) {
                    auto it = self->cachedRows_.find(page);
                    if (it == self->cachedRows_.end()) continue;
                    for (size_t m = 0; m < it->second.size(); ++m) {
                      // Pages are coarser than the requested range, so each row's absolute number
                      // decides. With a page size of 40, row 5 of page 2 is number 85: it belongs
                      // to offset 80, limit 20 (80 to 99), but not to offset 90.
                      int64_t number = int64_t(page) * size + int64_t(m);
                      if (number >= query.offset && number < end) reply["rows"].push_back(it->second[m]);
                    }
                  }
                  reply["total"] = self->cachedTotal_;
                  // An error is reported only when there is nothing to show. If an early page
                  // loaded and a later one failed, the reply holds the early rows without the
                  // error.
                  if (reply["rows"].empty() && error) reply["error"] = *error;
                }
              }
              // Every reply, a superseded one too, reaches the page from the main queue.
              runOnMain([completion, reply = std::move(reply)] { completion(reply); });
            });
}

// Loads the window one page at a time: it finds the first page that is neither cached nor past the
// end, fetches it, then calls itself to look again. With 40 rows a page and an end at 90, page 2
// (from 80) is fetched but page 3 (from 120) is skipped. It stops on the first error, or when the
// key has changed, which counts as done without error.
void CommonsClient::loadPages(const OnlineQuery& query, const std::string& key, int first, int last, Done done) {
  std::optional<int> missing;
  bool superseded = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    superseded = cacheKey_ != key;
    // Pages past a known end hold nothing: they cost no request.
    for (int page = first; page <= last && !missing; ++page)
      if (!superseded && !cachedRows_.count(page) && int64_t(page) * pageSize_ < cachedEnd_) missing = page;
  }
  // done takes the lock itself: it is never called while it is held.
  if (superseded || !missing) return done(std::nullopt);
  auto self = shared_from_this();
  fetchPage(query, key, *missing, [self, query, key, first, last, done](std::optional<std::string> error) {
    if (error) return done(error);
    self->loadPages(query, key, first, last, done);
  });
}

// Sends one request per MIME type for the same page, all in parallel, and merges the answers into
// a single cached page. done is called once, by whichever request finishes last.
void CommonsClient::fetchPage(const OnlineQuery& query, const std::string& key, int page, Done done) {
  const auto mimes = CommonsSearch::mimeTypes(query.formats);
  const int size = CommonsSearch::pageSize(mimes);
  // With no MIME type to ask for, no request would ever finish and call done. An empty page is
  // cached instead, so loadPages sees the page as present and moves on.
  if (mimes.empty()) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (cacheKey_ == key) {
        cachedRows_[page] = {};
        cachedTotal_ = 0;
      }
    }
    return done(std::nullopt);
  }
  // Shared by the parallel requests of one page and kept alive by their closures. Its own lock
  // guards the answers and the countdown, apart from the client's lock_.
  struct Load {
    std::mutex lock;
    std::vector<CommonsSearch::MimeAnswer> answers;
    size_t remaining = 0;
  };
  auto load = std::make_shared<Load>();
  load->answers.resize(mimes.size());
  load->remaining = mimes.size();
  auto self = shared_from_this();
  for (size_t i = 0; i < mimes.size(); ++i) {
    GlobalQueue::async(
        GlobalQueue::Priority::userInitiated, [self, load, i, mime = mimes[i], page, size, query, key, done] {
          CommonsSearch::MimeAnswer answer;
          const std::string address = CommonsSearch::requestAddress(self->config_.api, mime, page, query);
          // An address the search policy refuses is recorded as an error and still goes through
          // the countdown below, since leaving early would keep the page from ever completing.
          if (HttpFetch::refusal(address, self->config_.searchPolicy)) {
            answer.error = "url";
          } else {
            auto fetched = self->search_.get(address, &self->cancelled_);
            if (fetched.outcome == HttpFetch::Outcome::offline || fetched.outcome == HttpFetch::Outcome::cancelled ||
                fetched.outcome == HttpFetch::Outcome::refused || fetched.outcome == HttpFetch::Outcome::localError)
              answer.error = "offline";
            else
              answer = CommonsSearch::readAnswer(fetched.body, fetched.status, query.allowRestricted);
          }
          std::vector<CommonsSearch::MimeAnswer> answers;
          {
            std::lock_guard<std::mutex> hold(load->lock);
            // Each answer goes into the slot of its MIME type, so the merge sees the same order
            // whichever request finishes first. Only the one that brings remaining to 0 goes on;
            // it moves the answers out and releases this lock before merging.
            load->answers[i] = std::move(answer);
            if (--load->remaining > 0) return;
            answers = std::move(load->answers);
          }
          std::optional<std::string> error;
          bool anyRows = false;
          for (const auto& a : answers) {
            // The first error in MIME type order is kept, but it counts only when no answer
            // brought a row. If one type fails and another has rows, the page is cached with the
            // rows that came.
            if (!error && a.error) error = a.error;
            anyRows = anyRows || !a.rows.empty();
          }
          // A page whose every request failed is not cached: the next query tries it again.
          if (error && !anyRows) return done(error);
          auto merged = CommonsSearch::mergePage(answers, page, size);
          {
            std::lock_guard<std::mutex> hold(self->lock_);
            // The query may have changed while the requests ran; its late rows are then dropped,
            // and loadPages notices the new key on its next pass.
            if (self->cacheKey_ == key) {
              self->cachedRows_[page] = std::move(merged.rows);
              // Once a page has shown the end, later pages never move it outwards.
              if (merged.ended) self->cachedEnd_ = std::min(self->cachedEnd_, merged.total);
              self->cachedTotal_ = std::min(merged.total, self->cachedEnd_);
            }
          }
          done(std::nullopt);
        });
  }
}

// Cached rows

std::vector<json> CommonsClient::allRows() const {
  // The caller must hold lock_: this method reads the cache without taking it, and taking it here
  // would lock a non-recursive mutex twice.
  std::vector<json> rows;
  for (const auto& [page, pageRows] : cachedRows_) rows.insert(rows.end(), pageRows.begin(), pageRows.end());
  return rows;
}

// Returns a copy, so the row stays usable after the lock is released and a new search has cleared
// the cache.
std::optional<json> CommonsClient::cachedRow(const std::string& path) const {
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& [page, rows] : cachedRows_)
    for (const auto& row : rows)
      if (textMember(row, "path") == path) return row;
  return std::nullopt;
}

// Steps through the cached rows as one list, across page borders, without wrapping round or
// loading more. With three rows, delta 1 from the last gives index 3 and so nullopt. The signed
// 64-bit index lets a step before the first row show as negative.
std::optional<json> CommonsClient::neighbour(const std::string& path, int delta) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto rows = allRows();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (textMember(rows[i], "path") != path) continue;
    int64_t at = int64_t(i) + delta;
    if (at < 0 || at >= int64_t(rows.size())) return std::nullopt;
    return rows[size_t(at)];
  }
  return std::nullopt;
}

std::optional<json> CommonsClient::randomRow(const std::optional<std::string>& excluding) const {
  std::vector<json> candidates;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Rows without a path are left out, since the other methods could not find them again.
    for (auto& row : allRows()) {
      auto path = textMember(row, "path");
      if (path && (!excluding || *path != *excluding)) candidates.push_back(std::move(row));
    }
  }
  // Has to precede the draw: with no candidates, size() - 1 would wrap to a huge upper bound. The
  // generator is kept per thread, so the draw needs no lock.
  if (candidates.empty()) return std::nullopt;
  static thread_local std::mt19937_64 random{std::random_device{}()};
  return candidates[std::uniform_int_distribution<size_t>(0, candidates.size() - 1)(random)];
}

// Previews

std::string CommonsClient::cacheFile(const std::string& path, const std::string& extension) const {
  // The unsigned hash has no value whose absolute value overflows.
  const uint64_t hash = std::hash<std::string>{}(path);
  // The bare extension is put behind "x." to form a file name for the lookup; when that yields no
  // extension, the cached file is named .wav.
  std::string ext = CommonsRows::originalExtension("x." + extension);
  return Paths::join(config_.cacheFolder, std::to_string(hash) + "." + (ext.empty() ? "wav" : ext));
}

std::optional<std::string> CommonsClient::previewStreamURL(const std::string& path) const {
  auto row = cachedRow(path);
  // A preview address can only come from a row that was found, so row may be dereferenced once
  // preview is known to be set.
  auto preview = row ? textMember(*row, "preview") : std::nullopt;
  if (!preview) return std::nullopt;
  // A sound already in the cache folder gets no stream address, so nullopt means either that there
  // is nothing to stream or that previewFile can deliver the file from disk.
  if (FileIO::exists(cacheFile(path, textMember(*row, "originalExtension").value_or("")))) return std::nullopt;
  if (HttpFetch::refusal(*preview, config_.downloadPolicy)) return std::nullopt;
  return preview;
}

// Completes with the cached file, or with nullopt on failure. An unknown sound, a refused address
// and a file already on disk complete at once on the caller's thread; after a download the
// completion comes from the main queue.
void CommonsClient::previewFile(const std::string& path, FileCompletion completion) {
  auto row = cachedRow(path);
  auto preview = row ? textMember(*row, "preview") : std::nullopt;
  if (!preview || HttpFetch::refusal(*preview, config_.downloadPolicy)) return completion(std::nullopt);
  const std::string file = cacheFile(path, textMember(*row, "originalExtension").value_or(""));
  if (FileIO::isRegularFile(file)) return completion(file);
  {
    // One download per path: later callers wait for the running one.
    std::lock_guard<std::mutex> hold(lock_);
    // The first caller creates the list and starts the download; a length above 1 means one is
    // already running. Three calls during one download give three completions and one request.
    auto& waiting = downloading_[path];
    waiting.push_back(std::move(completion));
    if (waiting.size() > 1) return;
  }
  download(path, *preview, file);
}

void CommonsClient::download(const std::string& path, const std::string& url, const std::string& file) {
  auto self = shared_from_this();
  GlobalQueue::async(GlobalQueue::Priority::userInitiated, [self, path, url, file] {
    FileIO::createDirectories(self->config_.cacheFolder).ignore("a folder that is not there fails the download below");
    // The download gets a unique name in the cache folder itself, so the final rename stays within
    // one folder. The rename is the last of the checks below, so a body that fails one never
    // appears under the name previewFile looks for.
    const std::string partial = Paths::join(self->config_.cacheFolder, ".download-" + Uuid::make());
    OnlineProgress::Observation progress(path, "preview");
    auto answer = self->downloads_.download(url, partial, &self->cancelled_, [&](int64_t received, int64_t expected) {
      progress.change(received, expected);
    });
    // Only a whole 2xx body that reads as audio becomes the preview: an error page never does,
    // nor a body its server cut short of the length its own header declares.
    bool ok = answer.success() && AudioFileOpener::sniffExtension(partial).has_value() &&
              !TruncatedAudio::holdsLessThanDeclared(partial) && std::rename(partial.c_str(), file.c_str()) == 0;
    if (!ok) {
      FileIO::removeFile(partial).ignore("a partial download left behind only takes cache room");
    } else {
      progress.change(1, 1);
      OnlineSources::trimCache(self->config_.cacheFolder, self->config_.cacheLimitBytes, Paths::lastComponent(file));
    }
    std::vector<FileCompletion> waiting;
    {
      std::lock_guard<std::mutex> hold(self->lock_);
      // The list is taken and its entry erased under one lock, so each waiting completion runs
      // once and a later call starts a download of its own, also after a failure.
      waiting = std::move(self->downloading_[path]);
      self->downloading_.erase(path);
    }
    std::optional<std::string> result = ok ? std::optional<std::string>(file) : std::nullopt;
    runOnMain([waiting = std::move(waiting), result] {
      for (const auto& completion : waiting) completion(result);
    });
  });
}

// Goes through previewFile with an empty completion, so a real request made during the prefetch
// joins the same download.
void CommonsClient::prefetchPreview(const std::string& path) {
  auto row = cachedRow(path);
  if (!row) return;
  if (FileIO::exists(cacheFile(path, textMember(*row, "originalExtension").value_or("")))) return;
  previewFile(path, [](const std::optional<std::string>&) {});
}

// Imports

std::optional<std::string> CommonsClient::importedFile(const std::string& path) const {
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = importedFiles_.find(path);
    // A remembered import counts only while its file is still on disk; otherwise the credits log
    // is asked.
    if (it != importedFiles_.end() && FileIO::isRegularFile(it->second)) return it->second;
  }
  // Imports of earlier runs are found through their credits.
  return OnlineImport::loggedFile(config_.logPath, path, config_.originalsFolder);
}

std::string CommonsClient::creditsText(const std::string& heading) const {
  return OnlineImport::creditsText(config_.logPath, heading);
}

// Imports by way of the preview: it is fetched or found in the cache, copied, and handed to
// OnlineImport with its credits. A sound imported before is returned without a second import. That
// case and a lost row complete at once on the caller's thread.
void CommonsClient::importOriginal(const std::string& path, ImportCompletion completion) {
  if (auto file = importedFile(path)) return completion(file, std::nullopt);
  auto row = cachedRow(path);
  if (!row) return completion(std::nullopt, std::string(lostRow));
  auto self = shared_from_this();
  // The row is captured by value, because a new search may empty the cache while the preview is
  // still downloading.
  previewFile(path, [self, path, row = *row, completion](const std::optional<std::string>& preview) {
    if (!preview) return completion(std::nullopt, std::string(downloadFailed));
    // previewFile may call back on the main queue or directly on the caller's thread, so the
    // copying and importing are moved to a background queue.
    GlobalQueue::async(GlobalQueue::Priority::userInitiated, [self, path, row, preview = *preview, completion] {
      auto text = [&](const char* key) { return textMember(row, key).value_or(""); };
      OnlineImport::Attribution attribution;
      attribution.title = textMember(row, "name").value_or("Commons sound");
      attribution.author = text("author");
      attribution.licenseShort = text("licenseShort");
      attribution.licenseURL = text("license");
      attribution.sourceURL = text("fsURL");
      attribution.sourceName = CommonsRows::displayName;
      attribution.sourceRef = path;
      const std::string description = text("description");
      if (auto cut = description.find(" \u2014 "); cut != std::string::npos)
        attribution.description = description.substr(cut + std::string(" \u2014 ").size());
      std::optional<std::string> file, error;
      // A private copy: the trim may remove the preview while the import reads it.
      std::string why;
      auto folder = Folders::temporaryFolder("TAMBRELIX-Imports", &why);
      if (!folder) error = why;
      if (folder) {
        const std::string copy = Paths::join(*folder, Uuid::make());
        if (auto failure = FileIO::copyFile(preview, copy)) {
          error = *failure;
        } else {
          // finish reports failure by throwing. The exception is turned into the error text here,
          // so that the copy is still removed and the completion still runs.
          try {
            file = OnlineImport::finish(copy, self->config_.originalsFolder, attribution, self->config_.logPath);
          } catch (const std::exception& e) {
            error = e.what();
          }
        }
        FileIO::removeFile(copy).ignore("a copy left behind only takes cache room");
      }
      runOnMain([self, path, file, error, completion] {
        // The import is remembered before the completion runs, so a call to importedFile from
        // there finds it. The lock ends with this block, as importedFile takes it too.
        if (file) {
          std::lock_guard<std::mutex> hold(self->lock_);
          self->importedFiles_[path] = *file;
        }
        completion(file, file ? std::nullopt : error);
      });
    });
  });
}
