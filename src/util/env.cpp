#include "util/env.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace util {

std::filesystem::path ProgramPath() {
  wchar_t buffer[1024];
  DWORD length = GetModuleFileNameW(nullptr, buffer, 1024);
  return std::filesystem::path(std::wstring(buffer, length));
}

std::filesystem::path ProgramFolder() {
  return ProgramPath().parent_path();
}

std::wstring GetEnv(const wchar_t* name) {
  wchar_t buffer[2048];
  DWORD length = GetEnvironmentVariableW(name, buffer, 2048);
  if (length == 0 || length >= 2048) return {};
  return std::wstring(buffer, length);
}

const std::wstring* SandboxFolder() {
  static const std::wstring sandbox = GetEnv(L"KVR_SETUP_SANDBOX");
  return sandbox.empty() ? nullptr : &sandbox;
}

std::filesystem::path KnownFolder(const GUID& id) {
  PWSTR path = nullptr;
  std::filesystem::path folder;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)) && path) folder = path;
  CoTaskMemFree(path);
  return folder;
}

std::filesystem::path DataFolder() {
  std::filesystem::path folder;
  if (const std::wstring* sandbox = SandboxFolder()) {
    folder = std::filesystem::path(*sandbox) / L"local";
  } else {
    std::filesystem::path local = KnownFolder(FOLDERID_LocalAppData);
    if (!local.empty()) folder = local / L"KorvathEldrunePC";
  }
  if (folder.empty()) folder = ProgramFolder() / L"setup_data";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return folder;
}

}  // namespace util
