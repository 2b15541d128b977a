#pragma once
// Marks the thread while it runs a render callback, so debug builds can stop any allocation
// there (see tests/support/AllocationTrap.cpp). Offline-only work that may allocate (a
// synchronous plug-in worker, a file read) runs inside an Exempt scope.
namespace RenderThread {

// Whether the calling thread is inside a render callback and not exempt.
bool isActive();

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

}  // namespace RenderThread
