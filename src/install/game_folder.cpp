#include "install/game_folder.h"

#include <windows.h>
#include <knownfolders.h>
#include <sddl.h>

#include <optional>
#include <string>
#include <vector>

#include "util/env.h"
#include "util/text.h"

namespace install {
namespace {

util::FsResult Failure(const std::filesystem::path& folder, uint32_t code) {
  return {false, code, util::WideToUtf8(folder.wstring()) + ": " + util::ErrorText(code)};
}

// The SID of the account this process runs as, in its text form; none with `error` set when the
// process token cannot be read.
std::optional<std::wstring> UserSid(uint32_t& error) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    error = GetLastError();
    return std::nullopt;
  }
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  wchar_t* text = nullptr;
  bool read = size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size) &&
              ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text);
  error = read ? ERROR_SUCCESS : GetLastError();
  CloseHandle(token);
  if (!read) return std::nullopt;
  std::wstring sid = text;
  LocalFree(text);
  return sid;
}

// A new folder under a drive root inherits entries that let every signed-in account change it: any
// of them could put a DLL beside the game, to be loaded under whoever plays next. The protected list
// inherits nothing from above.
util::FsResult CreateProtectedFolder(const std::filesystem::path& folder) {
  uint32_t error = ERROR_SUCCESS;
  std::optional<std::wstring> user = UserSid(error);
  if (!user) return Failure(folder, error);
  std::wstring sddl = L"D:P(A;OICI;FA;;;" + *user + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return Failure(folder, GetLastError());
  }
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
  bool created = CreateDirectoryW(util::LongPath(folder).c_str(), &attributes);
  error = created ? ERROR_SUCCESS : GetLastError();
  LocalFree(descriptor);
  return created ? util::FsResult{} : Failure(folder, error);
}

// Whether the folder's volume keeps access lists of its own. A share's list is the server's, where
// this PC's account may be nobody: a list made here could lock the player out of the game folder.
// FAT and exFAT keep none at all.
bool KeepsOwnAccessLists(const std::filesystem::path& folder) {
  std::wstring path = util::LongPath(folder);
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return false;
  wchar_t root[MAX_PATH + 1] = {};
  if (!GetVolumePathNameW(folder.c_str(), root, MAX_PATH)) return false;
  DWORD flags = 0;
  return GetDriveTypeW(root) != DRIVE_REMOTE &&
         GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) && (flags & FILE_PERSISTENT_ACLS);
}

}  // namespace

util::FsResult CreateGameFolder(const std::filesystem::path& folder) {
  std::optional<util::FileEntry> existing = util::ReadEntry(folder);
  if (existing && existing->is_folder) return {};
  // The profile's own list already keeps other accounts out, and the folder inherits it.
  if (util::IsAtOrBelow(folder, util::KnownFolder(FOLDERID_Profile)) || !KeepsOwnAccessLists(folder)) {
    // The parents first, so that a failure names the step that stood in the way.
    util::FsResult parents = util::MakeFolders(folder.parent_path());
    return parents.ok ? util::MakeFolders(folder) : parents;
  }
  // Every folder made here gets the list: another account could rename an open parent away and put
  // a game folder of its own in its place, where the shortcuts would find it.
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path step = folder; step.has_relative_path() && !util::ReadEntry(step);
       step = step.parent_path()) {
    missing.push_back(step);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    util::FsResult created = CreateProtectedFolder(*it);
    if (!created.ok) return created;
  }
  return missing.empty() ? Failure(folder, ERROR_ALREADY_EXISTS) : util::FsResult{};
}

}  // namespace install
