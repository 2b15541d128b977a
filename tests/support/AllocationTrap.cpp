#include "support/AllocationTrap.h"

#include "platform/graph/RenderThread.h"

#include <unistd.h>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#ifdef TAMBRELIX_ALLOCATION_TRAP

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TAMBRELIX_SANITIZED_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TAMBRELIX_SANITIZED_ALLOCATOR 1
#endif
#endif

namespace {

void say(const char* message, std::size_t length) {
  ssize_t written = write(2, message, length);
  (void)written;
}

void trapOnRenderThread() {
  if (RenderThread::isActive()) {
    static const char message[] = "allocation on the render thread\n";
    say(message, sizeof message - 1);
    std::abort();
  }
  // A plug-in's own allocations are its maker's to mend: told once, never stopped.
  static std::atomic<bool> told{false};
  if (RenderThread::inForeignCode() && !told.exchange(true, std::memory_order_relaxed)) {
    static const char message[] = "a plug-in allocated on the render thread\n";
    say(message, sizeof message - 1);
  }
}

void* allocate(std::size_t size, std::size_t alignment) {
  trapOnRenderThread();
  if (size == 0) size = 1;
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

void* allocateOrThrow(std::size_t size, std::size_t alignment) {
  void* p = allocate(size, alignment);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t size) { return allocateOrThrow(size, 0); }
void* operator new[](std::size_t size) { return allocateOrThrow(size, 0); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return allocateOrThrow(size, std::size_t(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocateOrThrow(size, std::size_t(a)); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(size, std::size_t(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(size, std::size_t(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

// The C allocator is trapped too: a plug-in or a library mallocs and frees behind operator new.
#ifdef TAMBRELIX_SANITIZED_ALLOCATOR
// The sanitizers own malloc; they call these hooks on every allocation and release.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, std::size_t),
                                                         void (*onFree)(const volatile void*));

namespace {

void onMalloc(const volatile void*, std::size_t) { trapOnRenderThread(); }
void onFree(const volatile void* p) {
  if (p) trapOnRenderThread();
}
const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);

}  // namespace

bool AllocationTrap::armed() { return hooksInstalled != 0; }
#else
// Interposed in front of glibc's allocator, which stays the one that does the work.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void __libc_free(void* p);

void* malloc(std::size_t size) noexcept {
  trapOnRenderThread();
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept {
  trapOnRenderThread();
  return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) noexcept {
  trapOnRenderThread();
  return __libc_realloc(p, size);
}
void free(void* p) noexcept {
  if (p) trapOnRenderThread();
  __libc_free(p);
}
}

bool AllocationTrap::armed() { return true; }
#endif

#else

bool AllocationTrap::armed() { return false; }

#endif
