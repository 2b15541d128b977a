#pragma once
// libjack can hang for good in jack_client_close when another client opens or closes at the same
// moment (several processes listing devices at once are enough). Every JACK client this program
// opens or closes does so under this lock, which the user's processes that share JACK's state
// share through a lock file beside it.
// It nests within a thread. A process that keeps the file locked too long is waited for only a
// few seconds: then the work goes on without it.
#include <string>

class JackClientLock {
 public:
  JackClientLock();
  ~JackClientLock();
  JackClientLock(const JackClientLock&) = delete;
  JackClientLock& operator=(const JackClientLock&) = delete;

  // The lock file the user's processes share.
  static std::string filePath();
};
