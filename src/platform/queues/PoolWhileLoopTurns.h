#pragma once

#include "platform/queues/GlobalQueue.h"
#include "platform/queues/MainQueue.h"

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

// Work whose caller needs its result before going on, but which may touch the disk or grow with the
// user's data: on the main thread it runs on the pool while the main loop turns, so the window
// stays live; elsewhere it runs in place.
namespace PoolWhileLoopTurns {

template <class Work>
auto result(Work work) -> decltype(work()) {
  using Result = decltype(work());
  if (!MainQueue::isMainThread()) return work();
  auto ready = std::make_shared<std::atomic<bool>>(false);
  auto answer = std::make_shared<std::optional<Result>>();
  GlobalQueue::async(GlobalQueue::Priority::userInitiated, [work = std::move(work), ready, answer]() mutable {
    answer->emplace(work());
    ready->store(true);
    // Wakes the loop so its wait sees the result at once.
    MainQueue::async([] {});
  });
  MainQueue::runUntil([&] { return ready->load(); }, 1e6);
  return std::move(**answer);
}

}  // namespace PoolWhileLoopTurns
