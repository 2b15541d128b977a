#pragma once
// Saved soundstacks following a moved or renamed file or folder: every clip path in every
// ".soundstack" file under a root is rebased, and a file is rewritten only when a clip moved.
#include <string>

namespace SoundstackPaths {

// Rebases the clip paths at or under from onto to in the soundstacks under root (the standard
// root when empty); returns how many files were rewritten.
int movePaths(const std::string& from, const std::string& to, const std::string& root = "");

}  // namespace SoundstackPaths
