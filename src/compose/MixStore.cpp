/*
 * Holds the clip list in memory and mirrors it to a JSON file, writing the whole list after a
 * change. Loading runs once, in the constructor, and settles whether writing is allowed; a blocked
 * store still takes changes but keeps them in memory only. A change builds a new list, puts it in
 * place with adopt and ends in persist, which hands a snapshot to the shared writer. The outcome
 * comes back through written, and a failure goes on to unsaved, which decides whether a notice is
 * due.
 */
#include "compose/MixStore.h"

#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/files/StoreWriter.h"
#include "platform/formats/JsonDecode.h"
#include "platform/queues/GlobalQueue.h"
#include "platform/queues/Log.h"
#include "platform/queues/MainThreadGuard.h"
#include "platform/queues/TimeStamp.h"
#include "state/PathRebase.h"
#include "state/UnreadableStateBackup.h"

#include <algorithm>
#include <utility>

using nlohmann::json;

std::string MixStore::standardFile() { return Paths::join(Folders::supportFolder(), "mixtracks.json"); }

MixStore::MixStore(NoticeSink notices) : MixStore(Folders::preparedSupportFile(standardFile()), std::move(notices)) {}

MixStore::CopyKeeper MixStore::defaultCopyKeeper() { return UnreadableStateBackup::keepCopy; }

MixStore::MixStore(std::string fileURL, NoticeSink notices, Clock::WallClock now, CopyKeeper keepCopy)
    : fileURL_(std::move(fileURL)), notices_(std::move(notices)), now_(std::move(now)), keepCopy_(std::move(keepCopy)) {
  load();
}

void MixStore::notice(const std::string& text) {
  if (notices_) notices_(text);
}

void MixStore::load() {
  // Writes cut short by a crash or a kill leave their temporaries behind.
  FileIO::removeStaleTemporaries(fileURL_);
  if (!FileIO::existsNoFollow(fileURL_)) return;
  MainThreadGuard::check("mix file read");
  std::string error;
  auto content = FileIO::read(fileURL_, &error);
  if (!content) {
    // Whatever is there may be the only copy of the mix: leave it alone.
    Log::writef("TAMBRELIX: mixtracks.json could not be read (%s); the mix will not be saved", error.c_str());
    writesBlocked_ = true;
    notice("Your mix could not be read (" + error + "), so changes to it will not be saved until this is fixed.");
    return;
  }
  // An empty file counts as an empty mix: no copy, no notice, and writing stays allowed.
  if (content->empty()) return;

  auto parsed = JsonDecode::parse(*content);
  std::vector<json> damaged;
  if (parsed && parsed->is_array()) {
    std::vector<MixTrack> tracks;
    for (const auto& element : *parsed) {
      try {
        tracks.push_back(MixTrack::fromStoredJson(element));
      } catch (const JsonDecode::DecodeError&) {
        damaged.push_back(element);
      }
    }
    // The readable clips go in, in file order, even when others were damaged.
    clips_ = MixClips(tracks);
    if (damaged.empty()) return;
    // Stays 0 when the file as a whole is not an array, which is how the notice below tells that
    // case from single damaged clips.
    skippedOnLoad_ = int(damaged.size());
  }

  // Reached only when something was damaged. The copy has to be made before any write is allowed,
  // because the next persist replaces the file without the skipped clips.
  backupURL_ = keepCopy_(fileURL_, now_());
  if (backupURL_) {
    Log::writef("TAMBRELIX: mixtracks.json unreadable, copy kept as %s", Paths::lastComponent(*backupURL_).c_str());
  } else {
    writesBlocked_ = true;
  }
  std::string what = skippedOnLoad_ == 0   ? std::string("Your mix could not be read (mixtracks.json is damaged)")
                     : skippedOnLoad_ == 1 ? std::string("1 clip of your mix could not be read")
                                           : std::to_string(skippedOnLoad_) + " clips of your mix could not be read";
  if (backupURL_) {
    notice(what + "; a copy was kept (" + Paths::lastComponent(*backupURL_) + ").");
  } else {
    notice(what + " and no copy could be made, so changes to the mix will not be saved until this is fixed.");
  }
}

// The slot is cleared, not freed: writer callbacks still waiting share it and look here before
// they call back into the store.
MixStore::~MixStore() { *alive_ = nullptr; }

Failure MixStore::persist(Saved saved) {
  // Counted before the check for blocked writes, since the clips may have changed even if nothing
  // reaches the disk.
  ++revision_;
  // Told as the user reads it: a page message answers with it.
  if (writesBlocked_) {
    auto told = unsaved(Failure(
        "Your mix could not be saved (mixtracks.json could not be read and is left as it is). Your changes are kept "
        "while the app runs."));
    if (saved) saved(told);
    return told;
  }
  // Shared with the callback, which may run after this method has returned, when a plain local
  // would be gone.
  auto answered = std::make_shared<std::optional<Failure>>();
  // Captures the path and the list by value and not the store, so the write does not depend on the
  // store's later changes or its lifetime.
  auto write = [file = fileURL_, snapshot = clips_]() -> Failure {
    auto text = MixTrack::encodeArray(snapshot.toVector());
    return text ? FileIO::writeAtomically(file, *text) : text.failure();
  };
  StoreWriter::shared().write(fileURL_, std::move(write),
                              [alive = alive_, answered, saved = std::move(saved)](const Failure& failure) {
                                Failure told = failure;
                                // With the store gone, the writer's own failure text is passed to
                                // saved unchanged.
                                if (auto* self = *alive) told = self->written(failure);
                                *answered = told;
                                if (saved) saved(told);
                              });
  // Set only when the writer wrote at once.
  return answered->value_or(Failure{});
}

Failure MixStore::written(const Failure& failure) {
  if (!failure) {
    reminder_.saved();
    return failure;
  }
  Log::writef("TAMBRELIX: mixtracks.json: %s", failure->c_str());
  return unsaved(Failure("Your mix could not be saved (" + *failure +
                         "). Your changes are kept while the app runs and are saved with the next change that can be "
                         "written."));
}

Failure MixStore::unsaved(Failure told) {
  // The reminder holds back the notice alone; the failure itself is returned each time.
  if (reminder_.shouldTell(TimeStamp::secondsSince1970(now_()))) notice(*told);
  return told;
}

void MixStore::adopt(MixClips clips) {
  // A short list goes at once; freeing a long one is work that grows with the mix.
  constexpr size_t freedHere = 256;
  MixClips old = std::exchange(clips_, std::move(clips));
  // The task has nothing to do: the list travels in its capture and is let go when the task is
  // destroyed.
  if (old.size() > freedHere) GlobalQueue::async(GlobalQueue::Priority::background, [old = std::move(old)] {});
}

Failure MixStore::remove(const std::string& id) {
  // Only the first match, as update changes only the first.
  auto at = clips_.find(id);
  if (!at) return {};
  adopt(clips_.removing(*at));
  return persist();
}

Failure MixStore::update(const std::string& id, const std::function<void(MixTrack&)>& change) {
  auto at = clips_.find(id);
  if (!at) return {};
  // The change is made on a copy, so lists already handed out keep the old clip.
  MixTrack track = clips_[*at];
  change(track);
  adopt(clips_.replacing(*at, std::move(track)));
  return persist();
}

Failure MixStore::removeAll() {
  if (clips_.empty()) return {};
  adopt({});
  return persist();
}

Failure MixStore::replace(const std::vector<MixTrack>& newTracks, Saved saved) {
  return replace(MixClips(newTracks), std::move(saved));
}

Failure MixStore::replace(MixClips newTracks, Saved saved) {
  adopt(std::move(newTracks));
  return persist(std::move(saved));
}

Failure MixStore::append(MixTrack track, Saved saved) {
  adopt(clips_.appending(std::move(track)));
  return persist(std::move(saved));
}

Expected<int> MixStore::movePaths(const std::string& from, const std::string& to) {
  int moved = 0;
  // Works on a full copy of the list, so unlike a change of one clip this takes time that grows
  // with the mix.
  auto tracks = clips_.toVector();
  for (auto& track : tracks) {
    if (auto rebased = PathRebase::rebase(track.path, from, to)) {
      track.path = *rebased;
      ++moved;
    }
  }
  if (moved > 0) {
    adopt(MixClips(tracks));
    // The moved paths stay in memory even when the save fails. The caller then gets the failure in
    // place of the count, but a write still under way answers with the count.
    if (auto failure = persist()) return failure;
  }
  return moved;
}
