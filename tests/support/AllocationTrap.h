#pragma once
// In debug and sanitized test builds, operator new aborts while the calling thread runs a
// render callback (RenderThread::isActive), so a render path that allocates fails its test.
namespace AllocationTrap {
// Whether this build has the trap.
bool armed();
}  // namespace AllocationTrap
