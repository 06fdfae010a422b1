#include "util/thread.h"

#include <system_error>

namespace util {

bool StartThread(std::thread& thread, std::function<void()> body) {
  // std::thread reports a failed start only by throwing; everywhere else failures are results.
  try {
    thread = std::thread(std::move(body));
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace util
