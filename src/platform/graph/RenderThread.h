#pragma once
// Marks the thread while it runs a render callback, so debug builds can stop any allocation
// there (see tests/support/AllocationTrap.cpp). Offline-only work that may allocate (a
// synchronous plug-in worker, a file read) runs inside an Exempt scope; a call into a
// plug-in's own code runs inside a Foreign scope.
namespace RenderThread {

// Whether the calling thread is inside a render callback and not exempt.
bool isActive();
// Whether the calling thread runs a plug-in's code from a render callback.
bool inForeignCode();

class Scope {
 public:
  Scope();
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  bool previous_;
};

class Exempt {
 public:
  Exempt();
  ~Exempt();
  Exempt(const Exempt&) = delete;
  Exempt& operator=(const Exempt&) = delete;

 private:
  bool previous_;
};

// What a plug-in does in its own code is outside this program's control: debug builds report an
// allocation there instead of stopping.
class Foreign {
 public:
  Foreign();
  ~Foreign();
  Foreign(const Foreign&) = delete;
  Foreign& operator=(const Foreign&) = delete;

 private:
  bool previous_;
  bool previousForeign_;
};

}  // namespace RenderThread
