#pragma once
// The clips of a mix as a value no one changes: a copy shares the clips, so any thread may keep
// one (a write, an answer, a session) for the price of a pointer. A change gives a new list that
// shares every piece of the old one but the piece it touches, so changing, adding or removing one
// clip costs the same in a mix of 30,000 clips as in one of 30. Building one from a whole list
// (and letting the last copy of a long one go) costs its length: do it off the main thread.
#include "compose/MixTrack.h"
#include "state/PiecedIterator.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class MixClips {
  struct Piece;
  struct Spine;

 public:
  MixClips() = default;
  explicit MixClips(const std::vector<MixTrack>& tracks);

  size_t size() const;
  bool empty() const { return size() == 0; }
  // The clip at index, which must be below size().
  const MixTrack& operator[](size_t index) const;
  // The same, throwing std::out_of_range past the end.
  const MixTrack& at(size_t index) const;
  // The position of the first clip with the id.
  std::optional<size_t> find(const std::string& id) const;
  bool anySoloed() const;

  MixClips replacing(size_t index, MixTrack track) const;
  MixClips removing(size_t index) const;
  MixClips appending(MixTrack track) const;
  std::vector<MixTrack> toVector() const;

  // Whether both are the same list, shared: an equal list built apart is not.
  bool sameAs(const MixClips& other) const { return spine_ == other.spine_; }

  using Iterator = PiecedIterator<MixClips, Spine, MixTrack>;
  Iterator begin() const;
  Iterator end() const;

 private:
  explicit MixClips(std::shared_ptr<const Spine> spine) : spine_(std::move(spine)) {}
  friend Iterator;
  static const std::vector<MixTrack>& items(const Spine* spine, size_t piece);
  // The piece holding index and the index within it.
  std::pair<size_t, size_t> locate(size_t index) const;
  MixClips withPiece(size_t piece, std::vector<MixTrack> tracks) const;

  std::shared_ptr<const Spine> spine_;
};
