/*
 * Keeps the list of recent session paths clean and makes the titles a menu shows for them.
 * afterUse calls recording, which calls sanitized, which asks isInternal about the entries; paths
 * are compared by their normalized text but listed as given. menuTitles stands apart and works
 * from the paths alone. No state is held between calls, though relative paths depend on the
 * current folder at the time.
 */
#include "state/RecentSessions.h"

#include "platform/files/Folders.h"
#include "platform/files/Paths.h"

#include <unistd.h>
#include <map>
#include <set>

namespace RecentSessions {
namespace {

std::string currentFolder() {
  char buffer[4096];
  if (::getcwd(buffer, sizeof buffer)) return buffer;
  // Reached when getcwd fails, for example because the path is longer than the buffer; normalized
  // still gets an absolute base.
  return "/";
}

}  // namespace

std::string normalized(const std::string& path) {
  std::string absolute = !path.empty() && path[0] == '/' ? path : Paths::join(currentFolder(), path);
  return Paths::standardized(absolute);
}

bool isInternal(const std::string& path, const std::optional<std::string>& templatePath,
                const std::optional<std::string>& appSupport) {
  std::string support = normalized(appSupport.value_or(Folders::supportFolder()));
  std::string p = normalized(path);
  if (Paths::hasPrefixFolder(p, support)) return true;
  // An empty template path counts as none: normalizing it would give a path built from the current
  // folder, which could then match by accident.
  return templatePath && !templatePath->empty() && p == normalized(*templatePath);
}

std::vector<std::string> sanitized(const std::vector<std::string>& paths,
                                   const std::optional<std::string>& templatePath,
                                   const std::optional<std::string>& appSupport) {
  std::vector<std::string> kept;
  std::set<std::string> seen;
  for (const auto& path : paths) {
    if (path.empty() || isInternal(path, templatePath, appSupport)) continue;
    // insert reports false for a key already seen, so of "/a/b" and "/a/./b" the one listed first
    // stays.
    if (!seen.insert(normalized(path)).second) continue;
    kept.push_back(path);
  }
  return kept;
}

std::vector<std::string> recording(const std::string& path, const std::vector<std::string>& list,
                                   const std::optional<std::string>& templatePath,
                                   const std::optional<std::string>& appSupport, size_t limit) {
  auto result = sanitized(list, templatePath, appSupport);
  if (isInternal(path, templatePath, appSupport)) return result;
  const std::string key = normalized(path);
  // Removing before inserting moves a listed path instead of doubling it: recording /c in /a, /b,
  // /c gives /c, /a, /b.
  std::erase_if(result, [&](const std::string& entry) { return normalized(entry) == key; });
  result.insert(result.begin(), path);
  if (result.size() > limit) result.resize(limit);
  return result;
}

std::optional<std::vector<std::string>> afterUse(const std::string& path, const std::vector<std::string>& stored,
                                                 const std::optional<std::string>& templatePath) {
  // Another spelling of the first entry does not match here, so recording runs and puts the new
  // spelling in its place.
  if (!stored.empty() && stored.front() == path) return std::nullopt;
  auto updated = recording(path, stored, templatePath, std::nullopt, storedLimit);
  if (updated == stored) return std::nullopt;
  return updated;
}

namespace {

std::string baseName(const std::string& path) { return Paths::stem(Paths::lastComponent(path)); }

// The last n folders above the file, joined with "/".
std::string parents(const std::string& path, size_t n) {
  std::vector<std::string> folders;
  std::string folder = Paths::parent(path);
  size_t start = 0;
  // Empty pieces are skipped. For "/x/y" the pieces are "", "x" and "y"; after "y" start is 5,
  // past the size of 4, and the loop ends.
  while (start <= folder.size()) {
    size_t slash = folder.find('/', start);
    if (slash == std::string::npos) slash = folder.size();
    if (slash > start) folders.push_back(folder.substr(start, slash - start));
    start = slash + 1;
  }
  std::string joined;
  // Comparing before subtracting keeps the unsigned index from wrapping when there are fewer than
  // n folders.
  for (size_t i = folders.size() > n ? folders.size() - n : 0; i < folders.size(); ++i)
    joined += (joined.empty() ? "" : "/") + folders[i];
  return joined;
}

std::set<size_t> duplicateIndexes(const std::vector<std::string>& titles) {
  std::map<std::string, int> counts;
  for (const auto& title : titles) ++counts[title];
  std::set<size_t> duplicated;
  for (size_t i = 0; i < titles.size(); ++i)
    if (counts[titles[i]] > 1) duplicated.insert(i);
  return duplicated;
}

}  // namespace

std::vector<std::string> menuTitles(const std::vector<std::string>& paths) {
  std::vector<std::string> titles;
  for (const auto& path : paths) titles.push_back(baseName(path));
  const std::string dash = " \u2014 ";
  // A pass rewrites just the titles that still repeat, starting again from the path. "/a/x/s.e"
  // and "/b/x/s.e" both become "s — x", then "s — a/x" and "s — b/x". The same path listed twice
  // keeps equal titles even after pass 3.
  for (int pass = 1; pass <= 3; ++pass) {
    auto duplicated = duplicateIndexes(titles);
    if (duplicated.empty()) break;
    for (size_t i : duplicated)
      titles[i] = baseName(paths[i]) + dash + (pass < 3 ? parents(paths[i], size_t(pass)) : paths[i]);
  }
  return titles;
}

}  // namespace RecentSessions
