/*
 * Answers the page's questions about the library: folders, lists, positions, neighbours, random
 * picks, counts, metadata, favourites and a folder tree. A handler reads its arguments and
 * whatever it needs from the bridge on the calling thread, then hands copies to a background job,
 * so the job does not touch the bridge. List questions take one of up to three routes, tried in
 * this order: an online source, a similarity ranking, or a database query without the rows of
 * offline volumes. Paths that lead to reading or marking files are first checked against the
 * allowed roots.
 */
#include "bridge/library/LibraryQueryHandlers.h"

#include "bridge/BackgroundReply.h"
#include "bridge/NativeBridge.h"
#include "bridge/library/LibraryUpkeep.h"
#include "bridge/library/PageLibraryQuery.h"
#include "bridge/online/OnlineSources.h"
#include "library/LibraryScanner.h"
#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "platform/formats/PathText.h"
#include "platform/queues/GlobalQueue.h"
#include "platform/queues/MainQueue.h"
#include "state/AllowedRoots.h"

#include <dirent.h>
#include <sys/stat.h>
#include <algorithm>
#include <climits>
#include <cmath>

namespace LibraryQueryHandlers {

namespace {

using json = nlohmann::json;
using Priority = GlobalQueue::Priority;

// The most sounds a ranking is asked for. Those on offline volumes are taken out afterwards, so
// the list shown can be shorter.
constexpr size_t similarLimit = 300;
// The page asks for the rows it shows; a page holds at most 1500.
constexpr size_t maxMetadataPaths = 5000;

// The page's query with the rows on missing volumes excluded; none for one past the page's bounds,
// which matches nothing.
std::optional<LibraryDatabase::Query> scopedLibraryQuery(const NativeBridge& b, const json& dictionary) {
  auto q = PageLibraryQuery::libraryQuery(dictionary);
  if (q) q->excludedPathPrefixes = LibraryUpkeep::offlineExclusionPrefixes(b);
  return q;
}

json rowsJSON(const std::vector<LibraryDatabase::Row>& rows) {
  json out = json::array();
  for (const auto& row : rows) out.push_back(row.toJSONObject());
  return out;
}

json rowOrNull(const std::optional<LibraryDatabase::Row>& row) { return row ? row->toJSONObject() : json(nullptr); }

// The count can exceed the rows sent; "capped" passes on the library's own mark on that count.
json listingJSON(const LibraryDatabase::Listing& listing) {
  return {{"rows", rowsJSON(listing.rows)}, {"total", listing.count.value}, {"capped", listing.count.capped}};
}

// A missing argument or one that is no object becomes an empty dictionary, so callers can look up
// keys without a check.
json dictionaryAt(const PageArguments& arguments, size_t position) {
  return arguments.object(position).value_or(json::object());
}

// A value that is empty or not text counts as no reference, and the caller goes on to its ordinary
// query.
std::optional<std::string> similarReference(const json& dictionary) {
  auto it = dictionary.find("similarTo");
  auto reference = it == dictionary.end() ? std::nullopt : PageArguments::textOf(*it);
  if (!reference || reference->empty()) return std::nullopt;
  return reference;
}

// The online source a query dictionary names under "source", or none.
std::shared_ptr<OnlineSource> namedOnlineSource(const json& dictionary) {
  auto it = dictionary.find("source");
  auto id = it == dictionary.end() ? std::nullopt : PageArguments::textOf(*it);
  return id ? OnlineSources::source(*id) : nullptr;
}

// The similarity order of a reference sound; a reference outside the library ranks nothing.
std::function<std::vector<std::string>()> rankingFor(NativeBridge& b, const std::string& reference) {
  // Returns a function in this case too, so callers need no special branch: an empty ranking leads
  // to an empty list or null.
  if (!b.allowedRoots().isAllowed(reference)) return [] { return std::vector<std::string>{}; };
  // Everything the ranking needs is copied out of the bridge now, because the returned function
  // runs later on a background queue. If no ranking call is installed, the list is empty.
  auto ranking = b.calls().similarRanking;
  auto prefixes = LibraryUpkeep::offlineExclusionPrefixes(b);
  return [ranking, reference, prefixes] {
    return PageLibraryQuery::visible(ranking ? ranking(reference, similarLimit) : std::vector<std::string>{}, prefixes);
  };
}

// Cuts toward zero and then clamps: 2.9 gives 2, -2.9 gives -2, 1e12 gives 2147483647. The clamp
// must precede the cast, since converting a double beyond int64_t's range is undefined. It also
// keeps the sum of an offset and a limit far from overflow.
int64_t integerKey(const json& dictionary, const char* key, int64_t fallback) {
  auto it = dictionary.find(key);
  auto n = it == dictionary.end() ? std::nullopt : PageArguments::numberOf(*it);
  if (!n || !std::isfinite(*n)) return fallback;
  return int64_t(std::clamp(std::trunc(*n), -2147483648.0, 2147483647.0));
}

// Compares lowercased bytes first and the original bytes on a tie, so "apple" precedes "Banana"
// and "Apple" precedes "apple". The tie-break gives names that differ only in case a fixed order.
// The unsigned char matters: tolower is undefined for negative values other than EOF.
bool localeLess(const std::string& a, const std::string& b) {
  std::string la = a, lb = b;
  std::transform(la.begin(), la.end(), la.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  std::transform(lb.begin(), lb.end(), lb.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return la != lb ? la < lb : a < b;
}

// What one tree listing may still read, and where the links it meets may lead.
struct TreeWalk {
  // The allowed roots with their links resolved, to be compared with resolved link targets.
  std::vector<std::string> realRoots;
  // Both budgets cover the whole walk, not one level: the recursion passes the same object down
  // and draws on it.
  size_t entriesLeft = 0;
  size_t foldersLeft = 0;
};

// A link is entered only when it leads into a root: one to "/" would list the whole disk.
bool isListedFolder(const std::string& path, const TreeWalk& walk) {
  // lstat looks at the entry itself, so a link is seen as a link. A plain folder is accepted right
  // here; only links go through the root check.
  struct stat own {};
  if (lstat(path.c_str(), &own) != 0) return false;
  if (!S_ISLNK(own.st_mode)) return S_ISDIR(own.st_mode);
  auto target = Paths::resolved(path);
  if (!target || std::none_of(walk.realRoots.begin(), walk.realRoots.end(), [&](const std::string& root) {
        return AllowedRoots::isResolvedPathInside(*target, root);
      }))
    return false;
  // The target lies in a root but may still be a file, so stat follows the link to find out.
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Lists one level, then descends into each folder in sorted order. The start folder has depth 0
// and depth 6 returns empty, so names appear up to six levels down and the deepest have no
// children. This also ends a walk through links that lead back to a parent. A folder that cannot
// be opened gives an empty list.
json treeLevel(const std::string& folder, int depth, TreeWalk& walk) {
  json out = json::array();
  if (depth > 5 || walk.foldersLeft == 0) return out;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return out;
  // Prevents double slashes: "/Music/" and "/Music" both give "/Music/Drums", while "/" gives
  // "/Music" and not "//Music".
  std::string base = folder.size() > 1 && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
  auto pathOf = [&](const std::string& name) { return base == "/" ? "/" + name : base + "/" + name; };
  std::vector<std::string> names;
  while (walk.entriesLeft > 0) {
    dirent* entry = readdir(dir);
    if (!entry) break;
    // Files and hidden entries are charged as well, so the budget bounds the reading itself. When
    // it runs out, the names found so far are still sorted and listed.
    --walk.entriesLeft;
    std::string name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;
    if (isListedFolder(pathOf(name), walk)) names.push_back(name);
  }
  // Closed before descending, so the walk holds one directory open at a time however deep it goes.
  closedir(dir);
  std::sort(names.begin(), names.end(), localeLess);
  for (const auto& name : names) {
    if (walk.foldersLeft == 0) break;
    // Charged before the descent, so an early folder's subtree can use up what its siblings would
    // need. With 3 left and folders A (holding A1 and A2) and B, the list gets A, A1 and A2 but
    // not B.
    --walk.foldersLeft;
    std::string path = pathOf(name);
    out.push_back({{"name", PathText::toJson(name)},
                   {"path", PathText::toJson(path)},
                   {"children", treeLevel(path, depth + 1, walk)}});
  }
  return out;
}

}  // namespace

// Resolves the roots once for the whole walk; a root that cannot be resolved is left out, so no
// link is followed into it. The start folder itself is not compared with the roots here: that is
// up to the caller, as in libraryFolderTree.
json folderTree(const std::string& folder, const std::vector<std::string>& roots, TreeBounds bounds) {
  TreeWalk walk{.realRoots = {}, .entriesLeft = bounds.entries, .foldersLeft = bounds.folders};
  for (const auto& root : roots) {
    if (auto real = Paths::resolved(root)) walk.realRoots.push_back(*real);
  }
  return treeLevel(folder, 0, walk);
}

namespace {

// Each folder is looked for on disk, where a sleeping or missing volume may keep the look waiting:
// off the main thread, for thousands of folders as for one.
void libraryFolders(NativeBridge& b, const PageArguments&, const PageReply& reply) {
  std::weak_ptr<NativeBridge> weak = b.weak_from_this();
  GlobalQueue::async(Priority::userInitiated, [weak, folders = b.library().folders(), reply] {
    json out = json::array();
    std::vector<std::string> existing;
    for (const auto& folder : folders) {
      bool missing = !FileIO::exists(folder.path);
      if (!missing) existing.push_back(folder.path);
      out.push_back(
          {{"name", PathText::toJson(folder.name)}, {"path", PathText::toJson(folder.path)}, {"missing", missing}});
    }
    // The page is answered before the watcher is refreshed, and the refresh is given the folders
    // just found. The lambda is mutable because a captured list could not be moved out of a const
    // one.
    MainQueue::async([weak, reply, out = std::move(out), existing = std::move(existing)]() mutable {
      reply.value(out);
      if (auto bridge = weak.lock()) LibraryUpkeep::refreshFileWatcher(*bridge, std::move(existing));
    });
  });
}

// Picks the route by the dictionary: "source" naming a known online source wins over "similarTo",
// and without either the database is searched. The routes share the keys "rows", "total" and
// "capped"; the similarity route adds how far the indexing has come.
void libraryQuery(NativeBridge& b, const PageArguments& arguments, const PageReply& reply) {
  json dictionary = dictionaryAt(arguments, 0);
  if (auto online = namedOnlineSource(dictionary)) {
    // The source answers on the main queue; its reply goes to the page unchanged.
    if (auto query = OnlineQuery::fromPage(dictionary))
      online->search(*query, [reply](const json& answer) { reply.value(answer); });
    else
      reply.value(listingJSON({}));
    return;
  }
  if (auto reference = similarReference(dictionary)) {
    auto offset = std::max<int64_t>(0, integerKey(dictionary, "offset", 0));
    auto limit = std::max<int64_t>(1, integerKey(dictionary, "limit", 100));
    LibraryDatabase* database = &b.library();
    auto rank = rankingFor(b, *reference);
    BackgroundReply::answer(reply, [=] {
      auto shown = rank();
      json rows = json::array();
      // With 250 ranked sounds, offset 200 and limit 100, this reads positions 200 to 249 and
      // reports a total of 250. A ranked sound without a row is passed over, so fewer rows than
      // positions may come back.
      for (auto i = size_t(offset); i < shown.size() && i < size_t(offset + limit); ++i)
        if (auto row = database->row(shown[i])) rows.push_back(row->toJSONObject());
      auto progress = database->similarityProgress();
      return json{{"rows", rows},
                  {"total", shown.size()},
                  {"capped", false},
                  {"similarIndexed", progress.done},
                  {"similarTotal", progress.total}};
    });
    return;
  }
  // Every key typed asks again: each list runs off the main thread and is answered with its own
  // rows, in the order asked. A list that failed (the library logged why) shows nothing, as does
  // one past the page's bounds.
  auto answer = [reply](LibraryDatabase::Listing listing) {
    if (listing.outcome == LibraryDatabase::Listing::Outcome::failed) listing = {};
    reply.value(listingJSON(listing));
  };
  if (auto query = scopedLibraryQuery(b, dictionary))
    b.library().listing(*query, 10000, std::move(answer));
  else
    b.library().emptyListing(std::move(answer));
}

void libraryJumpIndex(NativeBridge& b, const PageArguments& arguments, const PageReply& reply) {
  auto query = scopedLibraryQuery(b, dictionaryAt(arguments, 0));
  std::string prefix = arguments.count() >= 2 ? arguments.text(1).value_or("") : "";
  std::transform(prefix.begin(), prefix.end(), prefix.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  // A jump by first letters makes sense only in a list sorted by ascending name. In other orders,
  // with an empty prefix or with an unusable query, the answer is -1.
  if (!query || prefix.empty() || query->sortKey != "name" || !query->ascending) {
    reply.value(-1);
    return;
  }
  LibraryDatabase* database = &b.library();
  BackgroundReply::answer(
      reply, [database, query = *query, prefix] { return json(database->indexOfNamePrefix(query, prefix)); });
}

void libraryDuplicates(NativeBridge& b, const PageArguments&, const PageReply& reply) {
  // Read here because it needs the bridge; the search for duplicates then runs at utility
  // priority.
  auto prefixes = LibraryUpkeep::offlineExclusionPrefixes(b);
  LibraryDatabase* database = &b.library();
  BackgroundReply::answer(
      reply, [database, prefixes] { return json(database->duplicatePaths(prefixes)); }, Priority::utility);
}

void libraryEnsureMetadata(NativeBridge& b, const PageArguments& arguments, const PageReply& reply) {
  // Only library files are opened: a page cannot make the scanner read, or drop rows for,
  // paths outside the allowed roots.
  std::vector<std::string> paths;
  for (const auto& path : arguments.paths(0, maxMetadataPaths).value_or(std::vector<std::string>{}))
    if (b.allowedRoots().isAllowed(path)) paths.push_back(path);
  if (paths.empty()) {
    reply.value(json::array());
    return;
  }
  LibraryDatabase* database = &b.library();
  // The metadata is filled in first and the rows are read afterwards, so the answer carries the
  // new values. Paths without a row are left out: the page must match by path, not by position.
  BackgroundReply::answer(reply, [database, paths] {
    LibraryScanner::fillMetadataReport(paths, *database);
    json rows = json::array();
    for (const auto& path : paths)
      if (auto row = database->row(path)) rows.push_back(row->toJSONObject());
    return rows;
  });
}

// Finds the sound step places from the given one in the list the page shows: 1, the default, is
// the next and -1 the one before. The page passes the same dictionary it used for the list, so
// that the order agrees.
void libraryNeighbour(NativeBridge& b, const PageArguments& arguments, const PageReply& reply) {
  auto path = arguments.path(0);
  if (!path) {
    reply.null();
    return;
  }
  int64_t step = arguments.count() >= 2 ? arguments.integer(1).value_or(1) : 1;
  if (auto online = OnlineSources::sourceForPath(*path)) {
    // Clamped before the cast, because the source takes an int and a larger step would otherwise
    // change its value.
    reply.value(online->neighbour(*path, int(std::clamp<int64_t>(step, INT32_MIN, INT32_MAX))).value_or(json(nullptr)));
    return;
  }
  json dictionary = arguments.count() >= 3 ? dictionaryAt(arguments, 2) : json::object();
  if (auto reference = similarReference(dictionary)) {
    LibraryDatabase* database = &b.library();
    auto rank = rankingFor(b, *reference);
    BackgroundReply::answer(reply, [=] {
      auto shown = rank();
      if (shown.empty()) return json(nullptr);
      auto at = std::find(shown.begin(), shown.end(), *path);
      // A sound that is not in the ranking has no neighbours there, so the first ranked sound is
      // given, whatever the step.
      if (at == shown.end()) return rowOrNull(database->row(shown.front()));
      // Signed, so that a step back from the start shows as negative: position 0 with step -1
      // gives -1 and the answer is null. The list does not wrap round at either end.
      int64_t target = int64_t(at - shown.begin()) + step;
      if (target < 0 || target >= int64_t(shown.size())) return json(nullptr);
      return rowOrNull(database->row(shown[size_t(target)]));
    });
    return;
  }
  LibraryDatabase* database = &b.library();
  // Asked in the library's order, so writes queued earlier are done before the position is looked
  // up. A query past the page's bounds gives null.
  BackgroundReply::answerInLibraryOrder(*database, reply,
                                        [database, path = *path, step, query = scopedLibraryQuery(b, dictionary)] {
                                          return query ? rowOrNull(database->neighbour(path, step, *query)) : json();
                                        });
}

// The second argument names a sound to avoid, such as the one just played; it is handed on to the
// online source or the database, whichever picks the row.
void libraryRandom(NativeBridge& b, const PageArguments& arguments, const PageReply& reply) {
  std::optional<std::string> avoid = arguments.count() >= 2 ? arguments.path(1) : std::nullopt;
  if (auto online = namedOnlineSource(dictionaryAt(arguments, 0))) {
    reply.value(online->randomRow(avoid).value_or(json(nullptr)));
    return;
  }
  LibraryDatabase* database = &b.library();
  BackgroundReply::answerInLibraryOrder(*database, reply,
                                        [database, avoid, query = scopedLibraryQuery(b, dictionaryAt(arguments, 0))] {
                                          return query ? rowOrNull(database->randomRow(*query, avoid)) : json();
                                        });
}

// Gives the sound's position in the list the dictionary describes, or null when it is not in it.
// In a ranking the first sound has position 0.
void libraryIndexOf(NativeBridge& b, const PageArguments& arguments, const PageReply& reply) {
  auto path = arguments.path(0);
  if (!path) {
    reply.null();
    return;
  }
  json dictionary = dictionaryAt(arguments, 1);
  if (auto reference = similarReference(dictionary)) {
    auto rank = rankingFor(b, *reference);
    BackgroundReply::answer(reply, [=] {
      auto shown = rank();
      auto at = std::find(shown.begin(), shown.end(), *path);
      return at == shown.end() ? json(nullptr) : json(at - shown.begin());
    });
    return;
  }
  LibraryDatabase* database = &b.library();
  BackgroundReply::answerInLibraryOrder(*database, reply,
                                        [database, path = *path, query = scopedLibraryQuery(b, dictionary)] {
                                          auto rank = query ? database->rank(path, *query) : std::nullopt;
                                          return rank ? json(*rank) : json(nullptr);
                                        });
}

// The counts read every row: they are read beside the library's writes (a scan's batches hold
// them no more than a search), and no question to the library is asked on the main thread.
void libraryFolderCounts(NativeBridge& b, const PageArguments&, const PageReply& reply) {
  b.library().folderTotals(
      LibraryUpkeep::offlineExclusionPrefixes(b), [reply](std::optional<LibraryDatabase::FolderTotals> totals) {
        // Without totals the page gets default ones, so its answer still holds all three keys.
        if (!totals) totals.emplace();
        json byFolder = json::object();
        for (const auto& [name, count] : totals->byFolder) byFolder[name] = count;
        reply.value(json{{"byFolder", byFolder}, {"total", totals->total}, {"favorites", totals->favorites}});
      });
}

void libraryFolderTree(NativeBridge& b, const PageArguments& arguments, const PageReply& reply) {
  auto folder = arguments.path(0);
  // Only folders the user gave the library may be listed.
  if (!folder || !b.allowedRoots().isAllowed(*folder)) {
    reply.null();
    return;
  }
  // A refused folder was answered with null above; one that is allowed but cannot be read gives an
  // empty list here. The roots are copied, as the walk runs away from the calling thread.
  BackgroundReply::answer(reply,
                          [folder = *folder, roots = b.allowedRoots().roots()] { return folderTree(folder, roots); });
}

// Marks the sound only when the path is allowed and the second argument is a boolean. Otherwise
// nothing is written, but the page still gets the current count.
void setFavorite(NativeBridge& b, const PageArguments& arguments, const PageReply& reply) {
  auto path = arguments.path(0);
  auto on = arguments.boolean(1);
  std::optional<std::string> marked;
  if (path && on && b.allowedRoots().isAllowed(*path)) marked = *path;
  LibraryDatabase* database = &b.library();
  BackgroundReply::answerInLibraryOrder(
      *database, reply,
      [database, marked, on = on.value_or(false), prefixes = LibraryUpkeep::offlineExclusionPrefixes(b)] {
        // Write and count share one job, so the number sent back already includes this change.
        if (marked) database->setFavorite(*marked, on);
        return json{{"favorites", database->favoritesCount(prefixes)}};
      });
}

void libraryMetadataProgress(NativeBridge& b, const PageArguments&, const PageReply& reply) {
  LibraryDatabase* database = &b.library();
  BackgroundReply::answer(reply, [database] { return json{{"pending", database->countAwaitingMetadata({})}}; });
}

}  // namespace

// Registers the handlers under the names the page calls. They share one signature, which lets a
// plain table of function pointers hold them; a new handler needs an entry here to be reachable.
void install(NativeBridge& bridge) {
  struct Entry {
    const char* name;
    void (*handler)(NativeBridge&, const PageArguments&, const PageReply&);
  };
  static constexpr Entry handlers[] = {
      {"libraryFolders", libraryFolders},
      {"libraryQuery", libraryQuery},
      {"libraryJumpIndex", libraryJumpIndex},
      {"libraryDuplicates", libraryDuplicates},
      {"libraryEnsureMetadata", libraryEnsureMetadata},
      {"libraryNeighbour", libraryNeighbour},
      {"libraryRandom", libraryRandom},
      {"libraryIndexOf", libraryIndexOf},
      {"libraryFolderCounts", libraryFolderCounts},
      {"libraryFolderTree", libraryFolderTree},
      {"setFavorite", setFavorite},
      {"libraryMetadataProgress", libraryMetadataProgress},
  };
  for (const auto& [name, handler] : handlers) bridge.addHandler(name, handler);
}

}  // namespace LibraryQueryHandlers
