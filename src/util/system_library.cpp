/*
 * Loads system DLLs from the system folder only, for SystemFunction and its callers.
 */
#include "util/system_library.h"

namespace util {

HMODULE LoadSystemLibrary(const wchar_t* name) {
  return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace util
