/*
 * Holds the project list in memory and hands the writer a complete JSON copy after each change.
 * The constructor loads the file; contents that cannot be decoded leave the list empty. The
 * changing methods edit projects_ first and then call save(), which moves the revision on and
 * counts the write as running. ended() takes that count down and, at zero, answers the callers
 * waiting in whenSaved(). The writer's reply finds the store through alive_, which the destructor
 * sets to null.
 */
#include "projects/ProjectStore.h"

#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/files/StoreWriter.h"
#include "platform/formats/JsonDecode.h"
#include "platform/formats/Unicode.h"
#include "platform/queues/Log.h"
#include "platform/queues/MainThreadGuard.h"
#include "state/AllowedRoots.h"
#include "state/PathRebase.h"
#include "state/UnreadableStateBackup.h"

#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

namespace {

std::string trimmed(const std::string& text) {
  const char* blank = " \t\n\r\v\f";
  auto first = text.find_first_not_of(blank);
  if (first == std::string::npos) return {};
  // For "  Mix 1 " first is 2 and the last kept index is 6, so 6 - 2 + 1 = 5 characters remain.
  // Text of blanks alone has left above as an empty string, which nameRefusal() turns down.
  return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

}  // namespace

ProjectStore::CopyKeeper ProjectStore::defaultCopyKeeper() { return UnreadableStateBackup::keepCopy; }

std::string ProjectStore::standardFile() { return Paths::join(Folders::supportFolder(), "projects.json"); }

std::string ProjectStore::defaultProjectsRoot() { return Paths::join(Folders::home(), "Music/TAMBRELIX Projects"); }

ProjectStore::ProjectStore(NoticeSink notices)
    : ProjectStore(Folders::preparedSupportFile(standardFile()), std::move(notices)) {}

ProjectStore::ProjectStore(std::string fileURL, NoticeSink notices, Clock::WallClock now, CopyKeeper keepCopy)
    : fileURL_(std::move(fileURL)), notices_(std::move(notices)), now_(std::move(now)), keepCopy_(std::move(keepCopy)) {
  load();
}

void ProjectStore::load() {
  FileIO::removeStaleTemporaries(fileURL_);
  if (FileIO::existsNoFollow(fileURL_)) MainThreadGuard::check("projects file read");
  auto content = FileIO::read(fileURL_);
  if (!content) {
    // An absent file just means an empty list; one that is there but gives no content is treated
    // like a damaged one.
    if (FileIO::existsNoFollow(fileURL_)) keepUnreadable();
    return;
  }
  auto parsed = JsonDecode::parse(*content);
  if (parsed && parsed->is_array()) {
    try {
      // Filled apart from projects_, so an element that throws halfway leaves the list empty and
      // not partly loaded.
      std::vector<ProjectFolder> loaded;
      for (const auto& element : *parsed) loaded.push_back(ProjectFolder::fromJson(element));
      projects_ = std::move(loaded);
      return;
    } catch (const JsonDecode::DecodeError& error) {
      Log::writef("TAMBRELIX: projects.json: %s", error.what());
    }
  }
  keepUnreadable();
}

void ProjectStore::keepUnreadable() {
  // An empty file holds no list to lose: nothing is copied or reported, and saving stays allowed.
  if (FileIO::size(fileURL_) == int64_t(0)) return;
  auto copy = keepCopy_ ? keepCopy_(fileURL_, now_()) : std::nullopt;
  // Without a copy the file may be the only record of the list: it is never overwritten.
  if (!copy) writesBlocked_ = true;
  if (notices_)
    notices_(std::string("Your project list could not be read; ") +
             (copy ? "a copy was kept" : "no copy could be made") + ". Starting empty.");
}

ProjectStore::~ProjectStore() { *alive_ = nullptr; }

void ProjectStore::save() {
  // Moves on before the block is looked at, because the list in memory has changed even when it
  // cannot be written.
  ++revision_;
  if (writesBlocked_) {
    // No write is counted here, so whenSaved() answers at once, with true.
    saveFailed_ = true;
    return;
  }
  nlohmann::json list = nlohmann::json::array();
  for (const auto& project : projects_) list.push_back(project.toJson());
  ++savesRunning_;
  // The write owns its copies of the path and the list, so later changes to the store, or its end,
  // do not affect what is written.
  StoreWriter::shared().write(
      fileURL_, [file = fileURL_, list = std::move(list)] { return FileIO::writeJsonAtomically(file, list); },
      [alive = alive_](const Failure& failure) {
        if (auto* self = *alive) self->ended(failure);
      });
}

void ProjectStore::ended(const Failure& failure) {
  if (failure) Log::writef("TAMBRELIX: projects.json: %s", failure->c_str());
  saveFailed_ = bool(failure);
  // With two saves running, the first to end takes the count from 2 to 1 and leaves; the waiting
  // callers hear the outcome of the last one to end.
  if (--savesRunning_ > 0) return;
  // Moved out before the calls, so a callback that asks whenSaved() again adds to a fresh list and
  // not to the one being walked.
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (const auto& then : waiting) then(saveFailed_);
}

void ProjectStore::whenSaved(std::function<void(bool failed)> then) {
  if (savesRunning_ == 0) return then(saveFailed_);
  waiting_.push_back(std::move(then));
}

std::string ProjectStore::projectsRoot() const { return rootOverride ? *rootOverride : defaultProjectsRoot(); }

bool ProjectStore::isKnownProject(const std::string& path) const {
  return std::any_of(projects_.begin(), projects_.end(), [&](const ProjectFolder& p) { return p.path == path; });
}

std::optional<std::string> ProjectStore::nameRefusal(const std::string& name) {
  if (name.empty()) return "the name is empty";
  if (name == "." || name == "..") return "\"" + name + "\" names no new folder";
  if (name.find('/') != std::string::npos) return "a name can't hold \"/\"";
  if (!Unicode::isValidUtf8(name)) return "the name is not valid text";
  // Such characters are invisible or reorder the name: the folder would not be the one shown.
  if (Unicode::hasControlOrFormat(name)) return "the name holds a control or format character";
  // size() counts bytes, not letters: 128 times "é" is 256 bytes in UTF-8 and is refused.
  if (name.size() > 255) return "the name is longer than 255 bytes";
  return std::nullopt;
}

std::optional<std::string> ProjectStore::safeChildURL(const std::string& name, const std::string& parent) {
  if (nameRefusal(name)) return std::nullopt;
  std::string child = Paths::join(parent, name);
  if (!AllowedRoots::isPath(child, parent)) return std::nullopt;
  return child;
}

Expected<ProjectFolder> ProjectStore::createProject(const std::string& name,
                                                    const std::optional<std::string>& parentPath) {
  std::string base = trimmed(name);
  if (auto refusal = nameRefusal(base)) return Failure(*refusal);
  // A parent that is not listed is no error: the folder then goes into the projects root.
  std::string parent = parentPath && isKnownProject(*parentPath) ? *parentPath : projectsRoot();
  FileIO::createDirectories(parent).ignore("the mkdir below fails for a parent that is missing");

  auto candidate = safeChildURL(base, parent);
  // Each turn tests the candidate made by the turn before: n = 2 tests the bare name and, when it
  // is taken, makes "Mix 2" for n = 3. At n = 1000 the name just found taken is "Mix 999", so the
  // search ends there.
  for (int n = 2; candidate; ++n) {
    if (!FileIO::exists(*candidate)) break;
    if (n == 1000) return Failure("every name from \"" + base + "\" to \"" + base + " 999\" is taken");
    candidate = safeChildURL(base + " " + std::to_string(n), parent);
  }
  if (!candidate) return Failure("the folder would lie outside " + parent);
  // One folder only: something that appeared there meanwhile is not taken over.
  if (::mkdir(candidate->c_str(), 0755) != 0) return Failure(std::strerror(errno));

  // Named after the folder really made, so a second "Mix" is listed as "Mix 2".
  ProjectFolder project{Paths::lastComponent(*candidate), *candidate, std::nullopt};
  if (Paths::standardized(parent) != Paths::standardized(projectsRoot())) project.parentPath = parent;
  // mkdir has just made this folder, so an entry already listed under its path describes one that
  // was gone. Dropping it keeps the path listed once.
  std::erase_if(projects_, [&](const ProjectFolder& p) { return p.path == project.path; });
  projects_.push_back(project);
  save();
  return project;
}

std::vector<std::string> ProjectStore::removeProject(const std::string& path) {
  // Follows parentPath level by level, not the text of the paths. With B inside A inside P, the
  // frontier goes from P to A to B and then empty, while removing gathers all three.
  std::set<std::string> removing{path};
  std::set<std::string> frontier{path};
  while (!frontier.empty()) {
    std::set<std::string> next;
    for (const auto& p : projects_)
      // A hand-edited list may hold a cycle: a path is visited once.
      if (p.parentPath && frontier.count(*p.parentPath) && removing.insert(p.path).second) next.insert(p.path);
    frontier = std::move(next);
  }
  std::vector<std::string> removed;
  for (const auto& p : projects_)
    if (removing.count(p.path)) removed.push_back(p.path);
  std::erase_if(projects_, [&](const ProjectFolder& p) { return removing.count(p.path) > 0; });
  save();
  return removed;
}

std::vector<std::pair<std::string, std::string>> ProjectStore::renameProject(const std::string& path,
                                                                             const std::string& newPath,
                                                                             const std::string& name) {
  if (!isKnownProject(path)) return {};
  std::vector<std::pair<std::string, std::string>> moved;
  for (auto& p : projects_) {
    std::string previous = p.path;
    // Compared before the path is rewritten below; afterwards the moved project would no longer
    // match and would keep its old name.
    if (p.path == path) p.name = name;
    // Moving /M/A to /M/B also turns a listed /M/A/C into /M/B/C and reports that pair; only /M/A
    // itself takes the new name.
    if (auto rebased = PathRebase::rebase(p.path, path, newPath)) {
      p.path = *rebased;
      moved.emplace_back(previous, *rebased);
    }
    // removeProject() finds nested projects by comparing parentPath with path exactly, so both
    // must change in the same pass.
    if (p.parentPath)
      if (auto parent = PathRebase::rebase(*p.parentPath, path, newPath)) p.parentPath = *parent;
  }
  // A chosen root at or below the moved folder has to follow it, or new projects would be created
  // under the old path.
  if (rootOverride)
    if (auto root = PathRebase::rebase(*rootOverride, path, newPath)) rootOverride = *root;
  save();
  return moved;
}

void ProjectStore::replace(std::vector<ProjectFolder> projects) {
  projects_ = std::move(projects);
  save();
}
