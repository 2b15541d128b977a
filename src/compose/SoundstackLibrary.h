#pragma once
// Saved mixes: ".soundstack" files (the same array of stored-form clips as mixtracks.json) in a
// folder tree under "<music folder>/TAMBRELIX Soundstacks". Every path the page passes is used
// only when it resolves inside the root (symbolic links followed), the root itself is never
// removed, an existing file is never replaced (a new name is chosen), and removal goes to the
// Trash. No operation throws; each answers false or none. Main thread in the application.
#include "compose/MixTrack.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace SoundstackLibrary {

std::string rootDirectory();
void ensureRoot();

// {"rootPath", "folders", "stacks"}: every folder and soundstack at every depth, depth first,
// siblings in Finder order; entries {"name", "path", "parentPath" (null at the root level)}.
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
