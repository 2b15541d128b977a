#pragma once
// Lets a probe meet a read-only folder the way an ordinary user does, even when it runs as root:
// while alive, the calling thread's effective set lacks the capabilities that override permission
// bits. Other threads keep theirs.
#include <cstdint>

class EnforcedPermissions {
 public:
  EnforcedPermissions();
  ~EnforcedPermissions();
  EnforcedPermissions(const EnforcedPermissions&) = delete;
  EnforcedPermissions& operator=(const EnforcedPermissions&) = delete;

 private:
  bool dropped_ = false;
  uint32_t savedEffective_ = 0;
};
