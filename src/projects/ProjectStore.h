#pragma once
// The user's project list, kept in "projects.json" in the support folder: where new project
// folders go, creating them under free names, and the list after removals and renames. Folders on
// disk are created here but never moved or deleted. Main thread; no lock. The list is written on
// the shared StoreWriter from a copy.
#include "platform/files/Expected.h"
#include "platform/files/Failure.h"
#include "platform/queues/Clock.h"
#include "projects/ProjectFolder.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class ProjectStore {
 public:
  using NoticeSink = std::function<void(const std::string&)>;
  // Keeps a dated copy of an unreadable file and answers its path, or none when none was made.
  using CopyKeeper = std::function<std::optional<std::string>(const std::string&, Clock::Date)>;

  // The store on "projects.json" in the support folder (the folder is created when missing);
  // notices go to whoever built the store (none without a sink).
  explicit ProjectStore(NoticeSink notices = {});
  // The store on the given file; creates no folder. Loads at once.
  explicit ProjectStore(std::string fileURL, NoticeSink notices = {}, Clock::WallClock now = Clock::system(),
                        CopyKeeper keepCopy = defaultCopyKeeper());

  static std::string standardFile();
  static CopyKeeper defaultCopyKeeper();
  // home + "Music/TAMBRELIX Projects".
  static std::string defaultProjectsRoot();

  // Why name, as given, can name no project folder (empty, "." or "..", a "/", a control or
  // format character or bytes that are not UTF-8, over 255 bytes), or none when it can.
  static std::optional<std::string> nameRefusal(const std::string& name);
  // The folder a child called name would have inside parent, or none when nameRefusal refuses
  // the name or the child would not lie inside parent (through links).
  static std::optional<std::string> safeChildURL(const std::string& name, const std::string& parent);

  const std::vector<ProjectFolder>& projects() const { return projects_; }
  // The root the user chose; none for the default root.
  std::optional<std::string> rootOverride;
  std::string projectsRoot() const;

  // Exactly that path string is listed.
  bool isKnownProject(const std::string& path) const;

  // Creates the folder (the name trimmed, then " 2" ... " 999" while taken) inside the listed
  // project parentPath, else inside the projects root, and lists it. Fails, saying why, when the
  // name is not acceptable, every name is taken or the folder cannot be made. The record is
  // returned also when the list could not be saved: saveFailed() tells.
  Expected<ProjectFolder> createProject(const std::string& name, const std::optional<std::string>& parentPath);
  // Takes the project and every project nested in it off the list; returns their paths in list order.
  std::vector<std::string> removeProject(const std::string& path);
  // After the folder at path moved to newPath: rewrites the paths at or below it and names the
  // moved project. Returns the (old, new) pairs of the moved entries; nothing when path is not listed.
  std::vector<std::pair<std::string, std::string>> renameProject(const std::string& path, const std::string& newPath,
                                                                 const std::string& name);
  void replace(std::vector<ProjectFolder> projects);

  const std::string& fileURL() const { return fileURL_; }
  bool writesBlocked() const { return writesBlocked_; }
  // The last save that ended did not complete; every change saves.
  bool saveFailed() const { return saveFailed_; }
  // Moves on with every change of the list (each one saves): an unchanged count means an
  // unchanged list, without looking at it.
  uint64_t revision() const { return revision_; }
  // Calls then on the main thread with saveFailed() once the saves asked for so far have ended:
  // at once when none is running.
  void whenSaved(std::function<void(bool failed)> then);

  ~ProjectStore();
  ProjectStore(const ProjectStore&) = delete;
  ProjectStore& operator=(const ProjectStore&) = delete;

 private:
  void load();
  void keepUnreadable();
  // Writes the list; whenSaved tells how it went.
  void save();
  void ended(const Failure& failure);

  std::vector<ProjectFolder> projects_;
  std::string fileURL_;
  NoticeSink notices_;
  Clock::WallClock now_;
  CopyKeeper keepCopy_;
  bool writesBlocked_ = false;
  bool saveFailed_ = false;
  uint64_t revision_ = 0;
  int savesRunning_ = 0;
  std::vector<std::function<void(bool failed)>> waiting_;
  // Cleared when the store goes: an outcome arriving later tells nobody.
  std::shared_ptr<ProjectStore*> alive_ = std::make_shared<ProjectStore*>(this);
};
