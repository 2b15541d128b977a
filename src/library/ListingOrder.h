#pragma once
// The page's lists reach it in the order they were asked: a list that a newer one superseded is
// answered with the newer one's answer, right before it, never after it. Shared by the queues
// that run the lists and the main queue that completes them, so it outlives its owner.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "library/LibraryDatabase.h"

class ListingOrder : public std::enable_shared_from_this<ListingOrder> {
 public:
  using Listing = LibraryDatabase::Listing;
  using Completion = std::function<void(Listing)>;

  // Registers a list of `generation` (raised whenever the query changes); the completion it
  // answers is the one to call when that list's work ends. Held through a shared pointer.
  Completion enter(uint64_t generation, Completion completion);

 private:
  struct Waiting {
    uint64_t ticket;
    uint64_t generation;
    Completion completion;
  };
  // On the main queue: an ended list's result. A superseded one waits for a newer list; the first
  // list asked of a generation answers every older one still waiting, then itself.
  void settle(uint64_t ticket, Listing result);

  std::mutex mutex_;
  uint64_t nextTicket_ = 0;
  std::vector<Waiting> waiting_;
};
