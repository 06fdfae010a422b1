#include "util/thread.h"

#include <atomic>
#include <system_error>

namespace util {
namespace {

std::atomic<int> StartsLeft{-1};

bool StartAllowed() {
  int left = StartsLeft.load();
  while (left > 0 && !StartsLeft.compare_exchange_weak(left, left - 1)) {
  }
  return left != 0;
}

}  // namespace

bool StartThread(std::thread& thread, std::function<void()> body) {
  if (!StartAllowed()) return false;
  // std::thread reports a failed start only by throwing; everywhere else failures are results.
  try {
    thread = std::thread(std::move(body));
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void LimitThreadStarts(int starts) { StartsLeft = starts; }

}  // namespace util
