#include "allocation_fault.h"

#include <cstdlib>
#include <new>

namespace {
thread_local bool fail_next = false;
}  // namespace

namespace eq::video_test {

void fail_next_allocation_on_this_thread() { fail_next = true; }

bool take_unused_allocation_failure() {
  const bool unused = fail_next;
  fail_next = false;
  return unused;
}

}  // namespace eq::video_test

// Every plain form is replaced, so that each block is freed by the allocator that made it;
// the aligned forms stay the library's.
void* operator new(std::size_t size) {
  if (fail_next) {
    fail_next = false;
    throw std::bad_alloc();
  }
  for (;;) {
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
