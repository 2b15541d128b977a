#pragma once
// The page's lists reach it in the order they were asked, each with its own answer: a list whose
// work ends before an older one's waits for it. Shared by the queues that run the lists and the
// main queue that completes them, so it outlives its owner.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "library/LibraryDatabase.h"

class ListingOrder : public std::enable_shared_from_this<ListingOrder> {
 public:
  using Listing = LibraryDatabase::Listing;
  using Completion = std::function<void(Listing)>;

  // Registers the next list; the completion it answers is the one to call when that list's work
  // ends. Held through a shared pointer.
  Completion enter(Completion completion);

 private:
  struct Waiting {
    uint64_t ticket;
    Completion completion;
    std::optional<Listing> result;
  };
  // On the main queue: an ended list's result. It is kept until every list asked before it is
  // answered; then it and the ended lists behind it are answered, in asking order.
  void settle(uint64_t ticket, Listing result);

  std::mutex mutex_;
  uint64_t nextTicket_ = 0;
  std::vector<Waiting> waiting_;  // in asking order
};
