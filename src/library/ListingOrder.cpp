#include "library/ListingOrder.h"

#include <algorithm>
#include <utility>

ListingOrder::Completion ListingOrder::enter(uint64_t generation, Completion completion) {
  uint64_t ticket = 0;
  {
    std::lock_guard lock(mutex_);
    ticket = nextTicket_++;
    waiting_.push_back({ticket, generation, std::move(completion)});
  }
  return [self = shared_from_this(), ticket](Listing result) { self->settle(ticket, std::move(result)); };
}

void ListingOrder::settle(uint64_t ticket, Listing result) {
  std::vector<Completion> answered;
  {
    std::lock_guard lock(mutex_);
    auto own = std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiting& w) { return w.ticket == ticket; });
    // Already answered with a newer list's result.
    if (own == waiting_.end()) return;
    // The newer list, asked after it, answers it.
    if (result.outcome == Listing::Outcome::superseded) return;
    const uint64_t generation = own->generation;
    // The lists of older generations are superseded by the first list asked of a newer one (or
    // one it passes them on to): they take its answer, in the order they were asked, before it.
    // Generations only rise in asking order.
    const bool supersedes =
        std::none_of(waiting_.begin(), own, [&](const Waiting& w) { return w.generation == generation; });
    for (auto& w : waiting_)
      if (supersedes && w.generation < generation) answered.push_back(std::move(w.completion));
    answered.push_back(std::move(own->completion));
    std::erase_if(waiting_,
                  [&](const Waiting& w) { return (supersedes && w.generation < generation) || w.ticket == ticket; });
  }
  for (auto& completion : answered) completion(result);
}
