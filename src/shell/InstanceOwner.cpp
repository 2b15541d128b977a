/*
 * Takes the lock first and opens the socket only while holding it. A line from the socket is
 * parsed and answered at once, then carried to the main queue, where the inbox passes it to the
 * receiver or keeps it until setReceiver drains it. Socket callback and queued tasks hold the
 * inbox weakly, so requests still under way when the owner goes are dropped.
 */
#include "shell/InstanceOwner.h"

#include "platform/files/StateLock.h"
#include "platform/processes/LocalSocketServer.h"
#include "platform/processes/ProcessTable.h"
#include "platform/queues/MainQueue.h"
#include "shell/InstanceGuard.h"

#include <mutex>
#include <vector>

struct InstanceOwner::Inbox {
  std::mutex mutex;
  Receiver receiver;
  std::vector<InstanceHandOver::Request> pending;

  // Main queue.
  void deliver(const InstanceHandOver::Request& request) {
    Receiver current;
    {
      std::lock_guard<std::mutex> hold(mutex);
      if (!receiver) {
        pending.push_back(request);
        return;
      }
      // Copied out so that the call runs without the mutex: a receiver that calls setReceiver
      // would otherwise lock it a second time on the same thread.
      current = receiver;
    }
    current(request);
  }
};

InstanceOwner::~InstanceOwner() {
  // Hand-overs stop before the lock goes, so none is accepted by a process that no longer owns.
  server_.reset();
  lock_.reset();
}

std::unique_ptr<InstanceOwner> InstanceOwner::tryStart(const std::string& lockFile, const std::string& socketFile,
                                                       std::string* error, std::string* socketProblem) {
  auto lock = StateLock::tryAcquire(lockFile, error);
  if (!lock) return nullptr;
  std::unique_ptr<InstanceOwner> owner(new InstanceOwner());
  owner->lock_ = std::move(lock);
  owner->inbox_ = std::make_shared<Inbox>();
  std::weak_ptr<Inbox> inbox = owner->inbox_;
  std::string problem;
  owner->server_ = LocalSocketServer::listen(
      socketFile,
      [inbox](const std::string& line) -> std::string {
        auto request = InstanceHandOver::parse(line);
        if (!request) return "refused";
        MainQueue::async([inbox, request = *request] {
          if (auto target = inbox.lock()) target->deliver(request);
        });
        // Answered once the request is queued, so "ok" does not tell that a receiver has seen it.
        return InstanceHandOver::accepted;
      },
      &problem);
  if (socketProblem) *socketProblem = problem;
  // The record goes out once the socket listens: a second launch that reads it can hand over.
  InstanceGuard::Peer self{ProcessTable::selfPid(), owner->server_ ? socketFile : std::string(),
                           owner->server_ ? std::string() : problem};
  // Without a server the record carries an empty socket path and the problem text instead.
  owner->lock_->publish(InstanceGuard::record(self));
  return owner;
}

void InstanceOwner::setReceiver(Receiver receiver) {
  std::vector<InstanceHandOver::Request> waiting;
  {
    std::lock_guard<std::mutex> hold(inbox_->mutex);
    inbox_->receiver = receiver;
    // Emptied under the same lock that sets the receiver, so a request is either waiting here or
    // goes straight to the receiver, not both.
    waiting.swap(inbox_->pending);
  }
  for (const auto& request : waiting) receiver(request);
}

bool InstanceOwner::listens() const { return server_ != nullptr; }
