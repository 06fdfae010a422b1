#include "builder/work_lock.h"

#include <windows.h>

#include "util/file_system.h"
#include "util/text.h"

namespace builder {
WorkLock::~WorkLock() {
  // Closing the last handle releases the lock.
  if (handle) CloseHandle(static_cast<HANDLE>(handle));
}

bool LockWorkFolder(const std::filesystem::path& build_dir, WorkLock& lock, std::string& error) {
  const std::string folder = util::WideToUtf8(build_dir.wstring());
  util::MakeFolders(build_dir);
  // No delete sharing: a lock file deleted under a running build would let a second one make a new
  // lock file of the same name and take that.
  HANDLE file = CreateFileW(util::LongPath(build_dir / L"build.lock").c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = "Could not use the work folder " + folder + " (" + util::ErrorText(GetLastError()) + ").";
    return false;
  }
  OVERLAPPED whole{};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
    DWORD code = GetLastError();
    CloseHandle(file);
    error = code == ERROR_LOCK_VIOLATION
                ? "Another build is using the work folder " + folder + "; wait until it ends, then build again."
                : "Could not use the work folder " + folder + " (" + util::ErrorText(code) + ").";
    return false;
  }
  lock.handle = file;
  return true;
}

}  // namespace builder
