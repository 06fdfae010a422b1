#include "lib/system_folder.h"

#include <windows.h>

namespace testbed {

bool MayWriteSystemFolder() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

}  // namespace testbed
