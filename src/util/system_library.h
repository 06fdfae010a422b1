#pragma once

#include <windows.h>

namespace util {

// A DLL from the Windows system folder, never from the program's folder or the current folder, or
// nullptr when the system folder lacks it. It stays loaded for the life of the process.
//
// KVRSetup.exe runs from a Downloads folder and as the launcher from the game folder, both of which
// hold files the user did not choose. Its import table therefore names only KnownDLLs, which Windows
// always maps from the system folder; every other system DLL is loaded through here.
HMODULE LoadSystemLibrary(const wchar_t* name);

// The function `name` of the system DLL `dll`, as the type of its declaration; nullptr when the DLL
// or the function is missing.
template <typename Function>
Function SystemFunction(const wchar_t* dll, const char* name) {
  HMODULE module = LoadSystemLibrary(dll);
  if (!module) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace util
