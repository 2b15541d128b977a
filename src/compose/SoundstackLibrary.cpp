/*
 * Keeps saved mixes as files in a folder tree: it lists the tree, makes folders, and saves, loads
 * and trashes soundstacks. Names of new items pass acceptedName first, and paths from the caller
 * are tested with isInsideRoot. createFolder and save fall back to the root when the requested
 * folder lies outside it and then test the joined path as well, while load and remove refuse
 * outright. File content is written by MixTrack::encodeArray and read back by
 * MixTrack::arrayFromStoredJson.
 */
#include "compose/SoundstackLibrary.h"

#include "platform/files/DesktopTrash.h"
#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/formats/JsonDecode.h"
#include "platform/formats/PathText.h"
#include "platform/queues/Log.h"
#include "state/AllowedRoots.h"

#include <algorithm>
#include <cctype>

using nlohmann::json;

namespace SoundstackLibrary {

std::string trimmed(const std::string& text) {
  const char* space = " \t\n\r\v\f";
  auto first = text.find_first_not_of(space);
  // Nothing but white space: substr from npos would throw.
  if (first == std::string::npos) return "";
  auto last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

namespace {

const char* const extensionName = "soundstack";
// In bytes: 64 << 20 is 67,108,864, or 64 MiB.
constexpr int64_t largestFile = 64 << 20;

// A link to a folder answers false, so neither the walk nor createFolder takes it for a folder.
bool isRealFolder(const std::string& path) { return !FileIO::isSymlink(path) && FileIO::isDirectory(path); }

// The folder a request names when it lies inside the root, else the root.
std::string chosenFolder(const std::optional<std::string>& path) {
  if (path && isInsideRoot(*path)) return *path;
  return rootDirectory();
}

json entry(const std::string& name, const std::string& path, const std::optional<std::string>& parent) {
  return {{"name", PathText::toJson(name)},
          {"path", PathText::toJson(path)},
          {"parentPath", parent ? json(PathText::toJson(*parent)) : json(nullptr)}};
}

// Collects the tree into two flat arrays that share one budget: listed counts folders and
// soundstacks together. A folder is pushed before its contents are walked, so a parent comes
// before its subfolders.
struct StackTreeWalk {
  json folders = json::array();
  json stacks = json::array();
  size_t listed = 0;

  bool full() const { return listed >= maxTreeEntries; }

  // depth: how many folders below the root folder lies.
  void walk(const std::string& folder, const std::optional<std::string>& parent, int depth) {
    // A folder that cannot be listed counts as empty; its own entry stays.
    std::vector<std::string> names = FileIO::list(folder).value_or(std::vector<std::string>{});
    std::erase_if(names, [](const std::string& name) { return name.empty() || name[0] == '.'; });
    std::sort(names.begin(), names.end(), finderLess);
    for (const auto& name : names) {
      // Tested for each name, so when a nested walk uses up the budget the outer levels stop too.
      if (full()) return;
      const std::string path = Paths::join(folder, name);
      // A link is listed as what it is, never followed, so the walk stays inside the root.
      if (isRealFolder(path)) {
        // A folder found at depth d lies d + 1 below the root, so with a limit of 32 the last one
        // listed is found at depth 31. Soundstacks beside a skipped folder are still listed.
        if (depth >= maxTreeDepth) continue;
        folders.push_back(entry(name, path, parent));
        ++listed;
        walk(path, path, depth + 1);
      } else if (Paths::extension(name) == extensionName) {
        // Whatever has the extension and is not a real folder lands here, links included; the
        // content is not looked at.
        stacks.push_back(entry(Paths::stem(name), path, parent));
        ++listed;
      }
    }
  }
};

}  // namespace

std::string rootDirectory() { return Paths::join(Folders::musicFolder(), "TAMBRELIX Soundstacks"); }

void ensureRoot() {
  FileIO::createDirectories(rootDirectory()).ignore("the callers' own file work reports a folder that is missing");
}

bool isInsideRoot(const std::string& path) { return AllowedRoots::isPath(path, rootDirectory()); }

// Walks both names in step, comparing digit runs as numbers and other bytes in lower case. "Take
// 2" sorts before "take 10": the letters fold to the same, then 2 has fewer digits than 10.
bool finderLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    // isdigit and tolower are undefined for negative values, which the bytes of non-ASCII names
    // can be where char is signed.
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[j]);
    if (std::isdigit(ca) && std::isdigit(cb)) {
      size_t ei = i, ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
      std::string na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
      // Leading zeros go, so "007" compares as "7". For a run of zeros alone the search gives
      // npos, which min cuts to the run's length, leaving an empty string that sorts below any
      // other number.
      na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
      nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
      // Without leading zeros the longer run is the larger number, and runs of equal length
      // compare correctly as text. No conversion takes place, so long runs cannot overflow.
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ei;
      j = ej;
      continue;
    }
    const int la = std::tolower(ca), lb = std::tolower(cb);
    if (la != lb) return la < lb;
    ++i;
    ++j;
  }
  // One name has run out, and the one with less left goes first: "mix" before "mix 2".
  if ((a.size() - i) != (b.size() - j)) return (a.size() - i) < (b.size() - j);
  // Names that differ only in case or leading zeros get here; byte order gives them a fixed place.
  return a < b;
}

std::optional<std::string> acceptedName(const std::string& name) {
  // File system calls end a name at a NUL, so the item made would not bear the name that was
  // checked.
  if (name.find('\0') != std::string::npos) return std::nullopt;
  // The rules hold for the name as it is saved: " .x" would be a hidden file the tree never lists.
  std::string clean = trimmed(name);
  // Refusing a slash keeps the name a single path component. Two dots are refused anywhere, so
  // "a..b" fails too.
  if (clean.empty() || clean[0] == '.' || clean.find('/') != std::string::npos ||
      clean.find("..") != std::string::npos) {
    return std::nullopt;
  }
  return clean;
}

json tree() {
  ensureRoot();
  StackTreeWalk tree;
  tree.walk(rootDirectory(), std::nullopt, 0);
  return {{"rootPath", PathText::toJson(rootDirectory())},
          {"folders", std::move(tree.folders)},
          {"stacks", std::move(tree.stacks)}};
}

bool createFolder(const std::string& name, const std::optional<std::string>& parentPath) {
  auto clean = acceptedName(name);
  if (!clean) return false;
  ensureRoot();
  const std::string child = Paths::join(chosenFolder(parentPath), *clean);
  // The folder passed already, but the child may exist as a link that leads out of the root.
  if (!isInsideRoot(child)) return false;
  // Asking for a folder that is already there counts as success.
  if (isRealFolder(child)) return true;
  return !FileIO::createDirectories(child);
}

std::optional<std::string> save(const std::vector<MixTrack>& tracks, const std::optional<std::string>& destDirPath,
                                const std::string& name) {
  auto clean = acceptedName(name);
  if (!clean) return std::nullopt;
  ensureRoot();
  const std::string folder = chosenFolder(destDirPath);
  std::string file = Paths::join(folder, *clean + "." + extensionName);
  // The first try has no number. With "Mix.soundstack" and "Mix 2.soundstack" taken, n reaches 3
  // and the file becomes "Mix 3.soundstack".
  for (int n = 2; FileIO::existsNoFollow(file); ++n) {
    file = Paths::join(folder, *clean + " " + std::to_string(n) + "." + extensionName);
  }
  if (!isInsideRoot(file)) return std::nullopt;
  // Encoded before anything is written, so a clip with a non-finite number leaves no file behind.
  auto text = MixTrack::encodeArray(tracks);
  if (!text) {
    Log::writef("TAMBRELIX: soundstack %s not saved: %s", file.c_str(), text.reason().c_str());
    return std::nullopt;
  }
  if (auto failure = FileIO::writeAtomically(file, *text)) {
    Log::writef("TAMBRELIX: soundstack %s not saved: %s", file.c_str(), failure->c_str());
    return std::nullopt;
  }
  return file;
}

std::optional<std::vector<MixTrack>> load(const std::string& path) {
  if (!isInsideRoot(path)) return std::nullopt;
  // A soundstack is a few kilobytes; a file far beyond that is not one.
  if (FileIO::size(path).value_or(0) > largestFile) return std::nullopt;
  auto content = FileIO::read(path);
  if (!content) return std::nullopt;
  auto parsed = JsonDecode::parse(*content);
  if (!parsed) return std::nullopt;
  try {
    // One bad clip gives none for the whole file, not a shortened mix.
    return MixTrack::arrayFromStoredJson(*parsed);
  } catch (const JsonDecode::DecodeError&) {
    return std::nullopt;
  }
}

bool remove(const std::string& path) {
  if (!isInsideRoot(path)) return false;
  // isInsideRoot accepts the root itself, so the root has to be ruled out here. Both sides are
  // resolved so that another spelling of the root still matches; if either cannot be resolved,
  // nothing is removed.
  auto real = Paths::resolved(path);
  auto root = Paths::resolved(rootDirectory());
  if (!real || !root || *real == *root) return false;
  if (auto failure = DesktopTrash::moveToTrash(path).error) {
    Log::writef("TAMBRELIX: %s not moved to the Trash: %s", path.c_str(), failure->c_str());
    return false;
  }
  return true;
}

}  // namespace SoundstackLibrary
