#pragma once
// Runs work on a queue and waits for it: the body both queues' sync() share.
#include <functional>

namespace BlockingCall {

// Hands `work` to `post` (a queue's async) and returns once it has run there.
void run(const std::function<void(std::function<void()>)>& post, const std::function<void()>& work);

}  // namespace BlockingCall
