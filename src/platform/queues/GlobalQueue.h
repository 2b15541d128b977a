#pragma once
// Global concurrent queues by priority, each a small thread pool shared by the process.
#include <functional>

namespace GlobalQueue {

enum class Priority { userInitiated, utility, background };

void async(Priority priority, std::function<void()> work);

// Waits until no queue holds or runs work, at most `seconds`; false when work was still there.
// For tests whose objects must outlive the background work they started.
bool waitUntilIdle(double seconds);

}  // namespace GlobalQueue
