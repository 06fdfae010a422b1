#include "gamecopy/discovery.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>

#include "util/env.h"
#include "util/file_system.h"
#include "util/text.h"

namespace gamecopy {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxEntriesPerRoot = 4000;
constexpr int kMaxDescentDepth = 2;

const wchar_t* const kDriveFolders[] = {L"Games", L"Xbox 360", L"Xbox360",    L"X360",      L"Isos",
                                        L"ISO",   L"ROMs",     L"Roms",       L"Xbox Games", L"Emulators"};

void AddKnownFolder(std::vector<fs::path>& roots, const KNOWNFOLDERID& id) {
  fs::path folder = util::KnownFolder(id);
  if (!folder.empty()) roots.push_back(std::move(folder));
}

void AddFixedDrives(std::vector<fs::path>& roots) {
  wchar_t drives[512] = {};
  DWORD length = GetLogicalDriveStringsW(511, drives);
  if (length == 0 || length > 511) return;
  for (const wchar_t* drive = drives; *drive; drive += wcslen(drive) + 1) {
    if (GetDriveTypeW(drive) != DRIVE_FIXED) continue;
    for (const wchar_t* name : kDriveFolders) roots.push_back(fs::path(drive) / name);
  }
}

bool Exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::status(path, ec)) && !ec;
}

// What the search has found, and the folders and files it has seen by identity: "Isos" and "isos",
// or a folder reached through two roots, are one on Windows.
struct Found {
  std::vector<fs::path> paths;
  std::vector<util::FileId> ids;
  std::vector<util::FileId> roots;
};

// True the first time an identity is seen; paths without one are compared by their text, ignoring case.
bool FirstSight(std::vector<util::FileId>& seen, const fs::path& path, const std::vector<fs::path>& by_text) {
  std::optional<util::FileId> id = util::ReadFileId(path);
  if (!id) {
    std::string text = util::AsciiLower(util::WideToUtf8(path.wstring()));
    return std::none_of(by_text.begin(), by_text.end(), [&](const fs::path& other) {
      return util::AsciiLower(util::WideToUtf8(other.wstring())) == text;
    });
  }
  if (std::find(seen.begin(), seen.end(), *id) != seen.end()) return false;
  seen.push_back(*id);
  return true;
}

void Add(Found& found, const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(path, ec);
  if (ec) canonical = path;
  if (FirstSight(found.ids, path, found.paths)) found.paths.push_back(canonical);
}

bool IsIsoName(const fs::path& path) {
  return util::AsciiLower(util::WideToUtf8(path.extension().wstring())) == ".iso" &&
         NameMentionsGame(path.filename().wstring());
}

void SearchRoot(const fs::path& root, const std::atomic<bool>& cancel, Found& found) {
  std::error_code ec;
  if (!fs::is_directory(fs::status(root, ec)) || ec) return;
  if (!FirstSight(found.roots, root, {})) return;
  if (LooksLikeCopyFolder(root)) Add(found, root);
  int visited = 0;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (cancel || visited++ >= kMaxEntriesPerRoot) return;
    if (it.depth() >= kMaxDescentDepth) it.disable_recursion_pending();
    std::error_code entry_ec;
    if (it->is_directory(entry_ec)) {
      if (LooksLikeCopyFolder(it->path())) {
        Add(found, it->path());
        it.disable_recursion_pending();
      }
    } else if (IsIsoName(it->path())) {
      Add(found, it->path());
    }
  }
}

}  // namespace

std::vector<fs::path> SearchRoots() {
  fs::path program = util::ProgramFolder();
  fs::path parent = program.parent_path();
  std::vector<fs::path> roots = {program, program / L"Isos", program / L"isos", program / L"Games", parent,
                                 parent / L"Isos"};
  AddKnownFolder(roots, FOLDERID_Downloads);
  AddKnownFolder(roots, FOLDERID_Desktop);
  AddKnownFolder(roots, FOLDERID_Documents);
  AddFixedDrives(roots);
  return roots;
}

bool NameMentionsGame(const std::wstring& file_name) {
  std::string name = util::AsciiLower(util::WideToUtf8(file_name));
  name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return c == ' ' || c == '-' || c == '.' || c == '_'; }),
             name.end());
  return name.find("korvath") != std::string::npos && name.find("eldrune") != std::string::npos;
}

bool LooksLikeCopyFolder(const fs::path& folder) {
  return Exists(folder / L"Default.xex") && Exists(folder / L"kvr_common.bnk");
}

std::vector<fs::path> FindGameCopies(const std::atomic<bool>& cancel) {
  Found found;
  for (const fs::path& root : SearchRoots()) {
    if (cancel) break;
    SearchRoot(root, cancel, found);
  }
  return found.paths;
}

}  // namespace gamecopy
