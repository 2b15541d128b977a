/*
 * Replays recorded renames on a copy of a session. Each entry is applied in full before the next,
 * so a path moved twice follows both steps: /A to /B, then /B to /C, ends at /C. For one entry the
 * projects are rewritten first, then the two composition maps by a shared choice of winners, then
 * the mix tracks.
 */
#include "projects/RenameReplay.h"

#include "state/PathRebase.h"

#include <map>
#include <set>
#include <tuple>

namespace RenameReplay {
namespace {

using Entry = RenameJournal::Entry;

std::optional<std::string> rebase(const std::string& path, const Entry& e) {
  return PathRebase::rebase(path, e.from, e.to);
}

void rebaseProjects(std::vector<Session::Project>& projects, const Entry& e) {
  for (auto& project : projects) {
    auto path = rebase(project.path, e);
    auto parent = project.parentPath ? rebase(*project.parentPath, e) : std::nullopt;
    if (!path && !parent) continue;
    // Tested before the path is overwritten; only the renamed folder itself takes the new name,
    // not the projects below it.
    if (project.path == e.from) project.name = e.name;
    if (path) project.path = *path;
    if (parent) project.parentPath = *parent;
  }
}

// The old key of every entry that lands on each new key, the winner chosen as documented.
std::map<std::string, std::string> winners(const Session& s, const Entry& e) {
  std::set<std::string> keys;
  if (s.compositions)
    for (const auto& [key, value] : *s.compositions) keys.insert(key);
  if (s.compositionSavedAt)
    for (const auto& [key, value] : *s.compositionSavedAt) keys.insert(key);
  auto stamp = [&](const std::string& key) -> std::optional<double> {
    if (!s.compositionSavedAt) return std::nullopt;
    auto it = s.compositionSavedAt->find(key);
    return it == s.compositionSavedAt->end() ? std::nullopt : std::optional<double>(it->second);
  };
  // Greater wins: a later stamp, then staying in place, then the smaller old key.
  auto rank = [&](const std::string& oldKey, const std::string& newKey) {
    auto t = stamp(oldKey);
    return std::make_tuple(t.has_value(), t.value_or(0), oldKey == newKey);
  };
  std::map<std::string, std::string> chosen;
  for (const auto& key : keys) {
    std::string target = rebase(key, e).value_or(key);
    // Keys come in ascending order and only a strictly greater rank replaces, so a full tie stays
    // with the smaller key. Moving /A to /B with stamps 20 and 10, /A wins; with 10 and 10, /B
    // wins because it stays in place.
    auto [it, fresh] = chosen.emplace(target, key);
    if (!fresh && rank(key, target) > rank(it->second, target)) it->second = key;
  }
  return chosen;
}

template <class Value>
void rekey(std::optional<std::map<std::string, Value>>& map, const std::map<std::string, std::string>& chosen) {
  if (!map) return;
  std::map<std::string, Value> moved;
  for (const auto& [target, oldKey] : chosen) {
    auto it = map->find(oldKey);
    if (it != map->end()) moved.emplace(target, it->second);
  }
  *map = std::move(moved);
}

void apply(Session& s, const Entry& e) {
  rebaseProjects(s.projects, e);
  // Chosen before either map changes, because the ranks read the stamps under their old keys.
  // Sharing the choice keeps a composition from getting the loser's stamp.
  const auto chosen = winners(s, e);
  rekey(s.compositions, chosen);
  rekey(s.compositionSavedAt, chosen);
  if (s.mixTracks) {
    for (auto& track : *s.mixTracks) {
      auto path = track.find("path");
      if (path == track.end() || !path->is_string()) continue;
      if (auto moved = rebase(path->get<std::string>(), e)) *path = *moved;
    }
  }
}

}  // namespace

std::optional<double> savedAt(const Session& session, std::optional<double> fileModifiedAt) {
  return session.savedAt ? session.savedAt : fileModifiedAt;
}

Session rebased(const std::vector<Entry>& entries, const Session& session, std::optional<double> savedAt) {
  const double cutOff = savedAt.value_or(0);
  Session result = session;
  for (const auto& e : entries) {
    // An intent entry does not record that the folder moved, so it is skipped. For a session saved
    // at 100, a rename begun at 100 is skipped and one begun at 101 is applied.
    if (e.phase == RenameJournal::Phase::intent || !(e.time > cutOff)) continue;
    apply(result, e);
  }
  return result;
}

}  // namespace RenameReplay
