#pragma once
// In debug and sanitized test builds, operator new, malloc, calloc, realloc and free abort while
// the calling thread runs a render callback (RenderThread::isActive); inside a plug-in's own code
// (RenderThread::Foreign) they are reported once instead.
namespace AllocationTrap {
// Whether this build has the trap.
bool armed();
}  // namespace AllocationTrap
