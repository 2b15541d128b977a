#pragma once
// This process owns the user's state: it holds the state lock for its whole life and receives
// the hand-overs of later launches on its socket. Hand-overs are delivered on the main queue;
// those that arrive before a receiver is set wait for it.
#include "shell/InstanceHandOver.h"

#include <functional>
#include <memory>
#include <string>

class StateLock;
class LocalSocketServer;

class InstanceOwner {
 public:
  using Receiver = std::function<void(const InstanceHandOver::Request&)>;

  ~InstanceOwner();
  InstanceOwner(const InstanceOwner&) = delete;
  InstanceOwner& operator=(const InstanceOwner&) = delete;

  // The ownership, or none when another process holds the lock (or it cannot be made: the
  // reason in *error). A socket that cannot listen leaves the ownership without hand-overs
  // (the reason in *socketProblem).
  static std::unique_ptr<InstanceOwner> tryStart(const std::string& lockFile, const std::string& socketFile,
                                                 std::string* error = nullptr, std::string* socketProblem = nullptr);

  void setReceiver(Receiver receiver);
  bool listens() const;

  struct Inbox;

 private:
  InstanceOwner() = default;
  std::unique_ptr<StateLock> lock_;
  std::shared_ptr<Inbox> inbox_;
  std::unique_ptr<LocalSocketServer> server_;
};
