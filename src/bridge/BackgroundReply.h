#pragma once
// Page work too slow for the main thread: it runs on the global queue and its result is answered
// from the main queue.
#include "platform/os/GlobalQueue.h"
#include "platform/os/PageMessage.h"

#include <functional>

namespace BackgroundReply {

void answer(const PageReply& reply, std::function<nlohmann::json()> work,
            GlobalQueue::Priority priority = GlobalQueue::Priority::userInitiated);

}  // namespace BackgroundReply
