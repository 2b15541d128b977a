#pragma once
// The record of project-folder renames, "project-renames.json": each rename is written down before
// it touches the disk and moves through intent, disk and done, so a rename cut short can be
// finished at the next start and older session files can be brought up to date.
// Changed and written from one thread at a time (a rename's steps run on the store writer's queue);
// read from any.
#include "platform/files/Failure.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct Session;

class RenameJournal {
 public:
  enum class Phase { intent, disk, done };
  // The folder's device and inode when the rename began: recovery trusts a folder at the new
  // path only when it is that same folder.
  struct Identity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const Identity&) const = default;
  };
  struct Entry {
    std::string from;
    std::string to;
    std::string name;
    double time = 0;  // seconds since 1970, when the rename began
    Phase phase = Phase::intent;
    std::optional<Identity> identity = std::nullopt;
    bool operator==(const Entry&) const = default;
  };
  using SecondsClock = std::function<double()>;
  // Keeps a copy of an unreadable file: the copy's path, or none when it could not be made.
  using KeepCopy = std::function<std::optional<std::string>(const std::string& file)>;
  using NoticeSink = std::function<void(const std::string&)>;

  static const char* const leftInPlaceNotice;

  // Creates the file's folder when missing and loads the file.
  explicit RenameJournal(std::string file, SecondsClock clock = wallClock(), const KeepCopy& keepCopy = datedCopy(),
                         const NoticeSink& notices = {});
  static std::string standardFile();
  static SecondsClock wallClock();
  static KeepCopy datedCopy();

  // Opens a rename in "intent", replacing an unfinished entry of the same pair. A failure when it
  // cannot be saved: the rename must then be refused.
  Failure begin(const std::string& from, const std::string& to, const std::string& name,
                std::optional<Identity> identity = std::nullopt);
  // Moves the newest unfinished entry of the pair to phase and saves; nothing without one. An entry
  // whose save failed stays unfinished, and the next start finishes it from what the disk shows.
  Failure setPhase(Phase phase, const std::string& from, const std::string& to);
  // Drops the unfinished entries of the pair (an abandoned rename) and saves.
  Failure removeUnfinished(const std::string& from, const std::string& to);
  std::vector<Entry> unfinished() const;
  // The session with the renames recorded after savedAt applied (see RenameReplay).
  Session rebased(const Session& session, std::optional<double> savedAt) const;
  std::vector<Entry> entries() const;

  // Drops finished entries older than 180 days and writes the file. A failure when it was not
  // written, which is always so while an unreadable file could not be copied aside.
  Failure save();
  // The file found at start could not be read or its unreadable bytes could not be kept: writing
  // would destroy the only record of unfinished renames in it.
  bool writesBlocked() const { return writesBlocked_; }

  // None when bytes are not a journal: every element must be whole.
  static std::optional<std::vector<Entry>> decode(const std::string& bytes);
  static std::string encode(const std::vector<Entry>& entries);
  static const char* phaseName(Phase phase);

 private:
  void load(const KeepCopy& keepCopy, const NoticeSink& notices);
  // Applies change to the entries and, when it changed something, writes them; the lock is not
  // held while writing.
  Failure changeAndSave(const std::function<bool(std::vector<Entry>&)>& change);

  std::string file_;
  SecondsClock clock_;
  mutable std::mutex lock_;
  std::vector<Entry> entries_;
  bool writesBlocked_ = false;
};
