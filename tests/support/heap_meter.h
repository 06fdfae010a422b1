#pragma once

// Counts the bytes this program holds through operator new, so that a test can see how much memory a
// piece of work needed at its peak. Linking this file replaces the global operator new and delete of
// the test program that uses it.

#include <cstddef>

struct HeapMeter {
  // Starts a measurement: the peak restarts at what is held now, and an allocation that would take
  // the bytes held past `limit` throws std::bad_alloc, so a runaway fails the test instead of the machine.
  explicit HeapMeter(size_t limit);
  ~HeapMeter();
  HeapMeter(const HeapMeter&) = delete;
  HeapMeter& operator=(const HeapMeter&) = delete;

  // The most bytes held at once since the measurement started, above what was held at its start.
  size_t PeakGrowth() const;

  size_t held_at_start = 0;
};
