#include "compose/MixClips.h"

#include "platform/queues/MainThreadGuard.h"

#include <algorithm>
#include <cassert>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace {
// Large enough that a mix of 30,000 clips has a short spine, small enough that copying one piece
// for a change is quick. Copying a list of more clips than one piece holds is work that grows
// with the mix: the guard counts it on the main thread.
constexpr size_t kPieceClips = 256;
}  // namespace

// Some clips in list order, with their ids sorted so that a piece tells at once whether it holds
// an id.
struct MixClips::Piece {
  std::vector<MixTrack> tracks;
  // (id, position in tracks), sorted; the views point into tracks, which never changes.
  std::vector<std::pair<std::string_view, size_t>> ids;
  size_t soloed = 0;

  explicit Piece(std::vector<MixTrack> clips) : tracks(std::move(clips)) {
    ids.reserve(tracks.size());
    for (size_t i = 0; i < tracks.size(); ++i) {
      ids.emplace_back(tracks[i].id, i);
      if (tracks[i].soloed) ++soloed;
    }
    std::sort(ids.begin(), ids.end());
  }
  Piece(const Piece&) = delete;
  Piece& operator=(const Piece&) = delete;

  std::optional<size_t> find(const std::string& id) const {
    auto it = std::lower_bound(ids.begin(), ids.end(), std::pair<std::string_view, size_t>(id, 0));
    if (it == ids.end() || it->first != id) return std::nullopt;
    return it->second;
  }
};

// The pieces in order and where each begins; never empty pieces.
struct MixClips::Spine {
  std::vector<std::shared_ptr<const Piece>> pieces;
  std::vector<size_t> starts;
  size_t size = 0;
  size_t soloed = 0;

  void add(std::shared_ptr<const Piece> piece) {
    starts.push_back(size);
    size += piece->tracks.size();
    soloed += piece->soloed;
    pieces.push_back(std::move(piece));
  }
};

MixClips::MixClips(const std::vector<MixTrack>& tracks) {
  if (tracks.empty()) return;
  if (tracks.size() > kPieceClips) MainThreadGuard::check("whole mix copy");
  auto spine = std::make_shared<Spine>();
  for (size_t first = 0; first < tracks.size(); first += kPieceClips) {
    const size_t last = std::min(tracks.size(), first + kPieceClips);
    spine->add(std::make_shared<const Piece>(
        std::vector<MixTrack>(tracks.begin() + std::ptrdiff_t(first), tracks.begin() + std::ptrdiff_t(last))));
  }
  spine_ = std::move(spine);
}

size_t MixClips::size() const { return spine_ ? spine_->size : 0; }

bool MixClips::anySoloed() const { return spine_ && spine_->soloed > 0; }

std::pair<size_t, size_t> MixClips::locate(size_t index) const {
  assert(index < size());
  const auto& starts = spine_->starts;
  const size_t piece = size_t(std::upper_bound(starts.begin(), starts.end(), index) - starts.begin()) - 1;
  return {piece, index - starts[piece]};
}

const MixTrack& MixClips::operator[](size_t index) const {
  auto [piece, at] = locate(index);
  return spine_->pieces[piece]->tracks[at];
}

const MixTrack& MixClips::at(size_t index) const {
  if (index >= size()) throw std::out_of_range("no clip at " + std::to_string(index));
  return (*this)[index];
}

std::optional<size_t> MixClips::find(const std::string& id) const {
  if (!spine_) return std::nullopt;
  for (size_t piece = 0; piece < spine_->pieces.size(); ++piece) {
    if (auto at = spine_->pieces[piece]->find(id)) return spine_->starts[piece] + *at;
  }
  return std::nullopt;
}

MixClips MixClips::withPiece(size_t changed, std::vector<MixTrack> tracks) const {
  // An emptied piece goes: the spine holds none.
  auto replacement = tracks.empty() ? nullptr : std::make_shared<const Piece>(std::move(tracks));
  auto spine = std::make_shared<Spine>();
  spine->pieces.reserve(spine_->pieces.size());
  spine->starts.reserve(spine_->pieces.size());
  for (size_t piece = 0; piece < spine_->pieces.size(); ++piece) {
    if (piece != changed) {
      spine->add(spine_->pieces[piece]);
    } else if (replacement) {
      spine->add(replacement);
    }
  }
  if (spine->pieces.empty()) return {};
  return MixClips(std::move(spine));
}

MixClips MixClips::replacing(size_t index, MixTrack track) const {
  auto [piece, at] = locate(index);
  auto tracks = spine_->pieces[piece]->tracks;
  tracks[at] = std::move(track);
  return withPiece(piece, std::move(tracks));
}

MixClips MixClips::removing(size_t index) const {
  auto [piece, at] = locate(index);
  auto tracks = spine_->pieces[piece]->tracks;
  tracks.erase(tracks.begin() + std::ptrdiff_t(at));
  return withPiece(piece, std::move(tracks));
}

MixClips MixClips::appending(MixTrack track) const {
  if (!spine_) return MixClips(std::vector<MixTrack>{std::move(track)});
  const size_t last = spine_->pieces.size() - 1;
  if (spine_->pieces[last]->tracks.size() < kPieceClips) {
    auto tracks = spine_->pieces[last]->tracks;
    tracks.push_back(std::move(track));
    return withPiece(last, std::move(tracks));
  }
  auto spine = std::make_shared<Spine>(*spine_);
  spine->add(std::make_shared<const Piece>(std::vector<MixTrack>{std::move(track)}));
  return MixClips(std::move(spine));
}

std::vector<MixTrack> MixClips::toVector() const {
  if (size() > kPieceClips) MainThreadGuard::check("whole mix copy");
  std::vector<MixTrack> tracks;
  tracks.reserve(size());
  for (const auto& track : *this) tracks.push_back(track);
  return tracks;
}

MixClips::Iterator MixClips::begin() const { return Iterator(spine_.get(), 0); }

MixClips::Iterator MixClips::end() const { return Iterator(spine_.get(), spine_ ? spine_->pieces.size() : 0); }

const std::vector<MixTrack>& MixClips::items(const Spine* spine, size_t piece) { return spine->pieces[piece]->tracks; }
