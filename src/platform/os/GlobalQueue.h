#pragma once
// Global concurrent queues by priority, each a small thread pool shared by the process.
#include <functional>

namespace GlobalQueue {

enum class Priority { userInitiated, utility, background };

void async(Priority priority, std::function<void()> work);

}  // namespace GlobalQueue
