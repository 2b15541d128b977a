#include "bridge/BackgroundReply.h"

#include "platform/queues/MainQueue.h"

namespace BackgroundReply {

void answer(const PageReply& reply, std::function<nlohmann::json()> work, GlobalQueue::Priority priority) {
  GlobalQueue::async(priority, [reply, work = std::move(work)] {
    nlohmann::json result = work();
    MainQueue::async([reply, result = std::move(result)]() mutable { reply.value(std::move(result)); });
  });
}

void answerInOrder(SerialQueue& queue, const PageReply& reply, std::function<nlohmann::json()> work) {
  queue.async([reply, work = std::move(work)] {
    nlohmann::json result = work();
    MainQueue::async([reply, result = std::move(result)]() mutable { reply.value(std::move(result)); });
  });
}

void answerInLibraryOrder(LibraryDatabase& library, const PageReply& reply, std::function<nlohmann::json()> work,
                          std::function<void()> then) {
  library.later([reply, work = std::move(work), then = std::move(then)] {
    nlohmann::json result = work();
    MainQueue::async([reply, then, result = std::move(result)]() mutable {
      if (then) then();
      reply.value(std::move(result));
    });
  });
}

}  // namespace BackgroundReply
