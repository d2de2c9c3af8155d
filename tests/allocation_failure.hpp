// Makes an allocation of the calling thread fail on purpose: the n-th from
// now, or the next one of at least a given size. Replaces the global operator
// new and delete, so include it in one source file of a test program only;
// while nothing is armed every allocation is an ordinary malloc.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace tolvanek::test {

// Allocations still to go before one fails; -1: none fails.
inline thread_local long t_fail_in = -1;
// The size from which the next allocation fails; 0: none fails.
inline thread_local std::size_t t_fail_from = 0;

inline void* Allocate(std::size_t size, std::size_t align) {
  if (t_fail_in >= 0 && t_fail_in-- == 0) throw std::bad_alloc();
  if (t_fail_from != 0 && size >= t_fail_from) {
    t_fail_from = 0;
    throw std::bad_alloc();
  }
  void* p = align > __STDCPP_DEFAULT_NEW_ALIGNMENT__ ? std::aligned_alloc(align, (size + align - 1) / align * align)
                                                    : std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// The nothrow forms' failure: null instead of the exception.
inline void* AllocateOrNull(std::size_t size, std::size_t align) noexcept {
  try {
    return Allocate(size, align);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace tolvanek::test

void* operator new(std::size_t size) { return tolvanek::test::Allocate(size, 0); }
void* operator new[](std::size_t size) { return tolvanek::test::Allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) {
  return tolvanek::test::Allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
  return tolvanek::test::Allocate(size, static_cast<std::size_t>(a));
}
// The nothrow forms (the standard library's temporary buffers use them) fail
// the same way, by returning null; they must come from here too, or their
// blocks would be freed by the delete below without having come from malloc.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return tolvanek::test::AllocateOrNull(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return tolvanek::test::AllocateOrNull(size, 0);
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return tolvanek::test::AllocateOrNull(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return tolvanek::test::AllocateOrNull(size, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
