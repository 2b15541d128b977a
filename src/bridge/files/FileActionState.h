#pragma once
// The file actions' own state: what "moveToTrash" moved, so "restoreFromTrash" can put it back, and the
// files the application copied itself (their immutable flag is cleared before they are trashed).
#include <map>
#include <set>
#include <string>

struct FileActionState {
  std::map<std::string, std::string> recentlyTrashed;  // trash path -> the path it had
  std::set<std::string> ownCopyPaths;
};
