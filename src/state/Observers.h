#pragma once
// One kind of event that several parts of the application hear: each observer gets every post
// until the token observe gave back is released. Observers may add or remove observers while
// being called; a token may outlive the list it came from. Main thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

template <typename... Args>
class Observers {
 public:
  using Observer = std::function<void(Args...)>;
  // Observing stops when the token is released.
  using Token = std::shared_ptr<void>;

  Observers() = default;
  Observers(const Observers&) = delete;
  Observers& operator=(const Observers&) = delete;

  [[nodiscard]] Token observe(Observer observer) {
    const uint64_t id = next_++;
    list_->emplace(id, std::move(observer));
    return Token(nullptr, [weak = std::weak_ptr<List>(list_), id](void*) {
      if (auto list = weak.lock()) list->erase(id);
    });
  }

  void post(Args... args) const {
    std::vector<Observer> targets;
    targets.reserve(list_->size());
    for (const auto& entry : *list_) targets.push_back(entry.second);
    for (const auto& observer : targets) observer(args...);
  }

  bool empty() const { return list_->empty(); }

 private:
  using List = std::map<uint64_t, Observer>;
  std::shared_ptr<List> list_ = std::make_shared<List>();
  uint64_t next_ = 0;
};
