#pragma once
// The current mix of the application, kept in "mixtracks.json" (a bare array of stored-form
// clips) in the support folder. Nothing is lost silently: a clip that cannot be read is dropped
// alone, with a notice, after the file was copied aside; when no copy could be made the file is
// never overwritten. A change that is not saved is told (UnsavedChangeReminder): at once, again
// at most once a minute while saving keeps failing, until a save succeeds.
// No lock: one thread at a time (the main queue in the application). The clips are a shared list
// no one changes (MixClips): a change of one clip makes a new list in time that does not grow
// with the mix, and the writes and answers keep the list they were handed, encoded on the shared
// StoreWriter, so a change costs the main thread neither a copy of the mix nor its encoding.
#include "compose/MixClips.h"
#include "compose/MixTrack.h"
#include "platform/files/Expected.h"
#include "platform/files/Failure.h"
#include "platform/queues/Clock.h"
#include "state/UnsavedChangeReminder.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class MixStore {
 public:
  using NoticeSink = std::function<void(const std::string&)>;
  // Keeps a dated copy of a damaged file and answers its path, or none when none could be made.
  using CopyKeeper = std::function<std::optional<std::string>(const std::string&, Clock::Date)>;
  // Hears the outcome of the write that carried a change, on the main thread.
  using Saved = std::function<void(const Failure&)>;

  // The store on "mixtracks.json" in the support folder (created when missing); notices go to
  // whoever built the store (none without a sink).
  explicit MixStore(NoticeSink notices = {});
  // The store on the given file, whose folder must exist. Loads at once; never writes.
  explicit MixStore(std::string fileURL, NoticeSink notices = {}, Clock::WallClock now = Clock::system(),
                    CopyKeeper keepCopy = defaultCopyKeeper());

  static std::string standardFile();
  static CopyKeeper defaultCopyKeeper();

  ~MixStore();
  MixStore(const MixStore&) = delete;
  MixStore& operator=(const MixStore&) = delete;

  // The clips in list order; a copy is cheap and stays as it is whatever the store does next.
  const MixClips& tracks() const { return clips_; }

  // Writes the clips; a failure says, in words for the user, why they did not reach the disk
  // (told as the header says, also while writes are blocked). It is returned when known at once
  // (writes blocked, or a writer without a background queue), and always handed to saved. The
  // changes below write through it and fail as it does; the clips stay changed.
  Failure persist(Saved saved = {});
  // Removes the first clip with that id; writes only when one was removed.
  Failure remove(const std::string& id);
  // Changes the first clip with that id and writes; change is not called (and nothing written)
  // when there is none.
  Failure update(const std::string& id, const std::function<void(MixTrack&)>& change);
  Failure removeAll();
  Failure replace(const std::vector<MixTrack>& newTracks, Saved saved = {});
  Failure replace(MixClips newTracks, Saved saved = {});
  // Adds the clip at the end and writes.
  Failure append(MixTrack track, Saved saved = {});
  // Rebases every clip path under folder from onto folder to; writes once when any moved.
  Expected<int> movePaths(const std::string& from, const std::string& to);

  const std::string& fileURL() const { return fileURL_; }
  bool writesBlocked() const { return writesBlocked_; }
  int skippedOnLoad() const { return skippedOnLoad_; }
  const std::optional<std::string>& backupURL() const { return backupURL_; }
  // Moves on with every persist(), which every change of the clips ends with: an unchanged count
  // means unchanged clips, without looking at them.
  uint64_t revision() const { return revision_; }

 private:
  void load();
  void notice(const std::string& text);
  Failure unsaved(Failure told);
  // The user's words for a write's outcome, told as the header says.
  Failure written(const Failure& failure);
  // Puts the list in place; a long list let go is freed off this thread.
  void adopt(MixClips clips);

  std::string fileURL_;
  NoticeSink notices_;
  Clock::WallClock now_;
  CopyKeeper keepCopy_;
  bool writesBlocked_ = false;
  UnsavedChangeReminder reminder_;
  int skippedOnLoad_ = 0;
  std::optional<std::string> backupURL_;
  uint64_t revision_ = 0;
  MixClips clips_;
  // Cleared when the store goes: an outcome arriving later tells nobody.
  std::shared_ptr<MixStore*> alive_ = std::make_shared<MixStore*>(this);
};
