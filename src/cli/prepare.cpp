#include "cli/prepare.h"

#include <windows.h>

namespace cli {

int Prepare(const Args&) {
  // The build pipeline is not part of this program yet; say so instead of pretending to build.
  WriteLine("error The prepare mode is not available in this version of the setup.");
  return kExitOther;
}

void WriteLine(const std::string& text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!out || out == INVALID_HANDLE_VALUE) return;
  std::string line = text + "\n";
  DWORD written = 0;
  WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace cli
