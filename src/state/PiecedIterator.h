#pragma once
// The forward iterator of a list kept in shared pieces (SharedMap, MixClips): `Owner::items(spine,
// piece)` gives the items of one piece, never empty; the end is one past the last piece.
#include <cstddef>
#include <iterator>

template <class Owner, class Spine, class Item>
class PiecedIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = Item;
  using difference_type = std::ptrdiff_t;
  using pointer = const Item*;
  using reference = const Item&;

  PiecedIterator() = default;
  PiecedIterator(const Spine* spine, size_t piece) : spine_(spine), piece_(piece) {}

  reference operator*() const { return Owner::items(spine_, piece_)[index_]; }
  pointer operator->() const { return &**this; }
  PiecedIterator& operator++() {
    if (++index_ == Owner::items(spine_, piece_).size()) {
      ++piece_;
      index_ = 0;
    }
    return *this;
  }
  PiecedIterator operator++(int) {
    PiecedIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const PiecedIterator& other) const { return piece_ == other.piece_ && index_ == other.index_; }

 private:
  const Spine* spine_ = nullptr;
  size_t piece_ = 0;
  size_t index_ = 0;
};
