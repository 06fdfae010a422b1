#include "support/heap_meter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Each block carries its size in front of it; 16 bytes keep malloc's alignment.
constexpr size_t kHeader = 16;

std::atomic<size_t> held{0};
std::atomic<size_t> peak{0};
std::atomic<size_t> limit{SIZE_MAX};

void RaisePeak(size_t now) {
  size_t seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
}

}  // namespace

void* operator new(size_t size) {
  size_t now = held.fetch_add(size) + size;
  if (now > limit.load()) {
    held.fetch_sub(size);
    throw std::bad_alloc();
  }
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (!block) {
    held.fetch_sub(size);
    throw std::bad_alloc();
  }
  *reinterpret_cast<size_t*>(block) = size;
  RaisePeak(now);
  return block + kHeader;
}

void operator delete(void* pointer) noexcept {
  if (!pointer) return;
  auto* block = static_cast<unsigned char*>(pointer) - kHeader;
  held.fetch_sub(*reinterpret_cast<size_t*>(block));
  std::free(block);
}

void operator delete(void* pointer, size_t) noexcept { operator delete(pointer); }

HeapMeter::HeapMeter(size_t limit_bytes) : held_at_start(held.load()) {
  peak = held_at_start;
  limit = held_at_start + limit_bytes;
}

HeapMeter::~HeapMeter() { limit = SIZE_MAX; }

size_t HeapMeter::PeakGrowth() const { return peak.load() - held_at_start; }
