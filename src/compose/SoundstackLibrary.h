#pragma once
// Saved mixes: ".soundstack" files (the same array of stored-form clips as mixtracks.json) in a
// folder tree under "<music folder>/TAMBRELIX Soundstacks". Every path the page passes is used
// only when it resolves inside the root (symbolic links followed), the root itself is never
// removed, an existing file is never replaced (a new name is chosen), and removal goes to the
// Trash. No operation throws; each answers false or none. Any thread; the application runs them
// off the main thread, one at a time.
#include "compose/MixTrack.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace SoundstackLibrary {

std::string rootDirectory();
void ensureRoot();

// How far the tree goes: folders nested deeper than this below the root are left out, and the
// walk stops once this many folders and soundstacks are listed.
inline constexpr int maxTreeDepth = 32;
inline constexpr size_t maxTreeEntries = 10000;

// {"rootPath", "folders", "stacks"}: the folders and soundstacks within the bounds above, depth
// first, siblings in Finder order; entries {"name", "path", "parentPath" (null at the root
// level)}. Any thread.
nlohmann::json tree();

bool createFolder(const std::string& name, const std::optional<std::string>& parentPath);
// The written file's path; when the name is taken, " 2", " 3", ... is added before the extension.
std::optional<std::string> save(const std::vector<MixTrack>& tracks, const std::optional<std::string>& destDirPath,
                                const std::string& name);
std::optional<std::vector<MixTrack>> load(const std::string& path);
bool remove(const std::string& path);

// True when the path resolves to the root or inside it.
bool isInsideRoot(const std::string& path);
// The text without white space and line breaks at either end.
std::string trimmed(const std::string& text);
// The name rules of folders and soundstacks: the trimmed name, or none when it is refused.
std::optional<std::string> acceptedName(const std::string& name);
// Finder order of names: case folded, runs of digits by their numeric value.
bool finderLess(const std::string& a, const std::string& b);

}  // namespace SoundstackLibrary
