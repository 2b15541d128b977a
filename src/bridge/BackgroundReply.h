#pragma once
// Page work too slow for the main thread: it runs on the global queue and its result is answered
// from the main queue.
#include "library/LibraryDatabase.h"
#include "platform/desktop/PageMessage.h"
#include "platform/queues/GlobalQueue.h"
#include "platform/queues/SerialQueue.h"

#include <functional>

namespace BackgroundReply {

void answer(const PageReply& reply, std::function<nlohmann::json()> work,
            GlobalQueue::Priority priority = GlobalQueue::Priority::userInitiated);

// The same on a serial queue: answers of one queue come in the order their work was asked for.
void answerInOrder(SerialQueue& queue, const PageReply& reply, std::function<nlohmann::json()> work);

// The same on the library's queue, in the order the page asked: after every library write asked
// for before it, so a favourite set and then listed is listed. `then`, when given, runs on the
// main queue just before the answer.
void answerInLibraryOrder(LibraryDatabase& library, const PageReply& reply, std::function<nlohmann::json()> work,
                          std::function<void()> then = nullptr);

}  // namespace BackgroundReply
