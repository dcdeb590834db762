// Replaces the global operator new and delete with versions that count
// every allocation in AllocationCount(), for checks that a hot path does not
// allocate. Include it in exactly one source file of a program: it defines
// the replacements.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace ficha::testing {
inline std::atomic<int64_t> g_allocation_count{0};
inline int64_t AllocationCount() { return g_allocation_count.load(std::memory_order_relaxed); }
}  // namespace ficha::testing

// The replacements pair malloc with free by design; GCC cannot see that.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  ficha::testing::g_allocation_count.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
