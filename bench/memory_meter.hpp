// What a step of a benchmark costs in memory: the bytes the program holds on
// the heap (every operator new counted) and the resident size of the process
// (the kernel's peak, reset for each step). Include in one source file of a
// benchmark only: it replaces the global operator new and delete.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace tolvanek::bench {

inline std::atomic<long long> g_heap_live{0};
inline std::atomic<long long> g_heap_peak{0};

inline void* CountedAlloc(std::size_t size, std::size_t align) {
  void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (size + align - 1) / align * align)
                                              : std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  const long long now = g_heap_live.fetch_add(static_cast<long long>(malloc_usable_size(p))) +
                        static_cast<long long>(malloc_usable_size(p));
  long long peak = g_heap_peak.load();
  while (now > peak && !g_heap_peak.compare_exchange_weak(peak, now)) {
  }
  return p;
}

inline void CountedFree(void* p) noexcept {
  if (p == nullptr) return;
  g_heap_live.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
  std::free(p);
}

// A value of /proc/self/status in KiB ("VmRSS", "VmHWM").
inline long StatusKiB(const char* key) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long value = -1;
  const size_t n = std::strlen(key);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, key, n) == 0 && line[n] == ':') {
      value = std::strtol(line + n + 1, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return value;
}

// Measures from its creation: the peak of the heap and of the resident size
// above what they were then.
class MemoryMeter {
 public:
  MemoryMeter() { Restart(); }

  void Restart() {
    // "5" resets the kernel's peak resident size (VmHWM) to the current one.
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", f);
      std::fclose(f);
    }
    heap_base_ = g_heap_live.load();
    g_heap_peak.store(heap_base_);
    rss_base_kib_ = StatusKiB("VmRSS");
  }

  long long HeapPeakBytes() const { return g_heap_peak.load() - heap_base_; }
  long long HeapNowBytes() const { return g_heap_live.load() - heap_base_; }
  long long ResidentPeakBytes() const { return (StatusKiB("VmHWM") - rss_base_kib_) * 1024LL; }

 private:
  long long heap_base_ = 0;
  long rss_base_kib_ = 0;
};

}  // namespace tolvanek::bench

void* operator new(std::size_t size) { return tolvanek::bench::CountedAlloc(size, 0); }
void* operator new[](std::size_t size) { return tolvanek::bench::CountedAlloc(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) {
  return tolvanek::bench::CountedAlloc(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
  return tolvanek::bench::CountedAlloc(size, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { tolvanek::bench::CountedFree(p); }
void operator delete[](void* p) noexcept { tolvanek::bench::CountedFree(p); }
void operator delete(void* p, std::size_t) noexcept { tolvanek::bench::CountedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { tolvanek::bench::CountedFree(p); }
void operator delete(void* p, std::align_val_t) noexcept { tolvanek::bench::CountedFree(p); }
void operator delete[](void* p, std::align_val_t) noexcept { tolvanek::bench::CountedFree(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { tolvanek::bench::CountedFree(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { tolvanek::bench::CountedFree(p); }
