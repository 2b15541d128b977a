#pragma once
// A map from text keys, sorted, kept as pieces that no one changes: a copy shares them, so any
// thread may keep one (a write, a session's snapshot) for the price of a pointer. Setting or
// erasing one key copies the piece that holds it and the short list of pieces, so it costs the
// same in a map of 50,000 keys as in one of 50. Building one from a whole table (and letting the
// last copy of a large one go) costs its size: do it off the main thread.
#include "platform/queues/MainThreadGuard.h"
#include "state/PiecedIterator.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

template <class Value>
class SharedMap {
  struct Piece;
  struct Spine;

 public:
  using Entry = std::pair<std::string, Value>;

  SharedMap() = default;
  // Counted by the guard on the main thread when larger than a piece: that copy grows with the map.
  explicit SharedMap(const std::map<std::string, Value>& table, const char* guardPlace = nullptr)
      : SharedMap(fromSorted(std::vector<Entry>(table.begin(), table.end()), guardPlace)) {}
  // The entries must be sorted by key with no key twice.
  static SharedMap fromSorted(std::vector<Entry> entries, const char* guardPlace = nullptr) {
    if (entries.empty()) return {};
    if (guardPlace && entries.size() > kPiece) MainThreadGuard::check(guardPlace);
    auto spine = std::make_shared<Spine>();
    addSplit(*spine, std::move(entries));
    return SharedMap(std::move(spine));
  }

  size_t size() const { return spine_ ? spine_->size : 0; }
  bool empty() const { return size() == 0; }

  // The value of key, or null; valid while this map (or a copy of it) is kept unchanged.
  const Value* find(const std::string& key) const {
    if (!spine_) return nullptr;
    const auto& entries = spine_->pieces[pieceFor(key)]->entries;
    auto it = lowerBound(entries, key);
    return it != entries.end() && it->first == key ? &it->second : nullptr;
  }
  bool contains(const std::string& key) const { return find(key) != nullptr; }
  // The value of key, throwing std::out_of_range when it is not there.
  const Value& at(const std::string& key) const {
    if (const auto* value = find(key)) return *value;
    throw std::out_of_range("no entry " + key);
  }
  size_t count(const std::string& key) const { return contains(key) ? 1 : 0; }

  void set(const std::string& key, Value value) {
    if (!spine_) {
      *this = fromSorted({Entry(key, std::move(value))});
      return;
    }
    const size_t piece = pieceFor(key);
    auto entries = spine_->pieces[piece]->entries;
    auto it = lowerBound(entries, key);
    if (it != entries.end() && it->first == key) {
      it->second = std::move(value);
    } else {
      entries.insert(it, Entry(key, std::move(value)));
    }
    replacePiece(piece, std::move(entries));
  }
  // Whether the key was there.
  bool erase(const std::string& key) {
    if (!spine_) return false;
    const size_t piece = pieceFor(key);
    const auto& old = spine_->pieces[piece]->entries;
    auto at = lowerBound(old, key);
    if (at == old.end() || at->first != key) return false;
    auto entries = old;
    entries.erase(entries.begin() + (at - old.begin()));
    replacePiece(piece, std::move(entries));
    return true;
  }
  void clear() { spine_.reset(); }

  // This map with each update set (sorted by key, no key twice). Pieces no update falls in are
  // shared, so it costs the updates and the pieces they touch.
  SharedMap setting(std::vector<Entry> updates) const {
    if (updates.empty()) return *this;
    if (!spine_) return fromSorted(std::move(updates));
    auto spine = std::make_shared<Spine>();
    const auto& pieces = spine_->pieces;
    auto update = updates.begin();
    for (size_t piece = 0; piece < pieces.size(); ++piece) {
      auto until = updates.end();
      if (piece + 1 < pieces.size()) {
        const auto& next = pieces[piece + 1]->entries.front().first;
        until = std::lower_bound(update, updates.end(), next,
                                 [](const Entry& entry, const std::string& k) { return entry.first < k; });
      }
      if (until == update) {
        spine->add(pieces[piece]);
        continue;
      }
      const auto& old = pieces[piece]->entries;
      std::vector<Entry> merged;
      merged.reserve(old.size() + size_t(until - update));
      auto it = old.begin();
      while (it != old.end() || update != until) {
        if (update == until || (it != old.end() && it->first < update->first)) {
          merged.push_back(*it++);
        } else {
          if (it != old.end() && it->first == update->first) ++it;
          merged.push_back(std::move(*update++));
        }
      }
      addSplit(*spine, std::move(merged));
    }
    return SharedMap(std::move(spine));
  }

  // Counted by the guard on the main thread when larger than a piece.
  std::map<std::string, Value> toMap(const char* guardPlace = nullptr) const {
    if (guardPlace && size() > kPiece) MainThreadGuard::check(guardPlace);
    std::map<std::string, Value> table;
    for (const auto& [key, value] : *this) table.emplace_hint(table.end(), key, value);
    return table;
  }

  // Same keys and values; pieces shared by both are not looked into.
  bool operator==(const SharedMap& other) const {
    if (spine_ == other.spine_) return true;
    if (size() != other.size()) return false;
    return std::equal(begin(), end(), other.begin());
  }

  using Iterator = PiecedIterator<SharedMap, Spine, Entry>;
  Iterator begin() const { return Iterator(spine_.get(), 0); }
  Iterator end() const { return Iterator(spine_.get(), spine_ ? spine_->pieces.size() : 0); }

 private:
  // Large enough that 50,000 keys make a short list of pieces, small enough that copying one
  // piece for a change is quick. A piece that grows to twice this is split.
  static constexpr size_t kPiece = 256;

  struct Piece {
    std::vector<Entry> entries;  // sorted, never empty
    explicit Piece(std::vector<Entry> sorted) : entries(std::move(sorted)) {}
  };
  struct Spine {
    std::vector<std::shared_ptr<const Piece>> pieces;  // in key order
    size_t size = 0;
    void add(std::shared_ptr<const Piece> piece) {
      size += piece->entries.size();
      pieces.push_back(std::move(piece));
    }
  };

  explicit SharedMap(std::shared_ptr<const Spine> spine) : spine_(std::move(spine)) {}
  friend Iterator;
  static const std::vector<Entry>& items(const Spine* spine, size_t piece) { return spine->pieces[piece]->entries; }

  template <class Entries>
  static auto lowerBound(Entries& entries, const std::string& key) {
    return std::lower_bound(entries.begin(), entries.end(), key,
                            [](const Entry& entry, const std::string& k) { return entry.first < k; });
  }
  // The piece a key is in or would go in: the last whose first key is not after it.
  size_t pieceFor(const std::string& key) const {
    const auto& pieces = spine_->pieces;
    auto after = std::upper_bound(pieces.begin(), pieces.end(), key, [](const std::string& k, const auto& piece) {
      return k < piece->entries.front().first;
    });
    return after == pieces.begin() ? 0 : size_t(after - pieces.begin()) - 1;
  }
  // Sorted entries as pieces at the end of spine: one piece below twice the size, else pieces of
  // the size.
  static void addSplit(Spine& spine, std::vector<Entry> entries) {
    if (entries.empty()) return;
    if (entries.size() < 2 * kPiece) {
      spine.add(std::make_shared<const Piece>(std::move(entries)));
      return;
    }
    for (size_t first = 0; first < entries.size(); first += kPiece) {
      const auto from = entries.begin() + std::ptrdiff_t(first);
      const auto to = entries.begin() + std::ptrdiff_t(std::min(entries.size(), first + kPiece));
      spine.add(std::make_shared<const Piece>(
          std::vector<Entry>(std::make_move_iterator(from), std::make_move_iterator(to))));
    }
  }
  void replacePiece(size_t changed, std::vector<Entry> entries) {
    auto spine = std::make_shared<Spine>();
    spine->pieces.reserve(spine_->pieces.size() + 1);
    for (size_t piece = 0; piece < spine_->pieces.size(); ++piece) {
      if (piece != changed) {
        spine->add(spine_->pieces[piece]);
      } else {
        addSplit(*spine, std::move(entries));
      }
    }
    if (spine->pieces.empty())
      spine_.reset();
    else
      spine_ = std::move(spine);
  }

  std::shared_ptr<const Spine> spine_;
};
