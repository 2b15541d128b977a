/*
 * Answers come out in asking order, because each request holds a numbered place in a waiting list
 * and results leave from its front alone.
 */
#include "library/ListingOrder.h"

#include <algorithm>
#include <utility>

ListingOrder::Completion ListingOrder::enter(Completion completion) {
  uint64_t ticket = 0;
  {
    std::lock_guard lock(mutex_);
    ticket = nextTicket_++;
    waiting_.push_back({ticket, std::move(completion), std::nullopt});
  }
  return [self = shared_from_this(), ticket](Listing result) { self->settle(ticket, std::move(result)); };
}

void ListingOrder::settle(uint64_t ticket, Listing result) {
  std::vector<std::pair<Completion, Listing>> answered;
  {
    std::lock_guard lock(mutex_);
    auto own = std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiting& w) { return w.ticket == ticket; });
    // Each list ends once; a second ending has nothing left to answer.
    if (own == waiting_.end() || own->result) return;
    own->result = std::move(result);
    // With tickets 0, 1 and 2 waiting, a result for 1 releases nothing; the result for 0 then
    // releases 0 and 1.
    auto ready = waiting_.begin();
    for (; ready != waiting_.end() && ready->result; ++ready)
      answered.emplace_back(std::move(ready->completion), std::move(*ready->result));
    waiting_.erase(waiting_.begin(), ready);
  }
  // Called with the lock released, so that a completion may call enter() without deadlocking.
  for (auto& [completion, listing] : answered) completion(std::move(listing));
}
