#include "wizard/setup_rules.h"

#include <sstream>

#include "util/text.h"

namespace wizard {

namespace {

constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kGameRoom = 500 * kMiB;
constexpr uint64_t kBuildFilesRoom = 2000 * kMiB;
constexpr const wchar_t* kGameFolderName = L"Korvath Eldrune";
constexpr char kAsExplorerShowsIt[] = "Type the folder's path as Explorer shows it (like C:\\Games).";

}  // namespace

std::string BuildBlockReason(const BuildReadiness& readiness) {
  if (!readiness.package_problem.empty()) return readiness.package_problem;
  if (!readiness.copy_supported) {
    return readiness.repair ? "The installed game's files are missing: add your disc image again."
                            : "Add your copy of the game.";
  }
  if (!readiness.tools_checked) return "Checking the C++ tools...";
  if (readiness.tools_busy) return "Microsoft's installer is running...";
  if (!readiness.tools_usable) return "Install the Microsoft C++ Build Tools.";
  if (!readiness.has_install_folder) return "Choose a folder to install to.";
  if (!readiness.folder_problem.empty()) return readiness.folder_problem;
  // No build starts before its room is known, not even an automatic one.
  if (!readiness.space_known) return "Checking the free space...";
  if (readiness.free < readiness.need) return "Not enough free space: pick another drive.";
  return "";
}

std::string InstallFolderProblem(const std::filesystem::path& path, bool cut, bool holds_other_things) {
  if (cut) return "The folder's path is too long: choose a shorter one.";
  if (path.empty()) return "";
  std::wstring text = path.wstring();
  // Device and verbatim paths skip the checks Windows makes on a folder's name.
  if (text.starts_with(L"\\\\?\\") || text.starts_with(L"\\\\.\\")) return kAsExplorerShowsIt;
  if (text.starts_with(L"\\\\")) {
    // A share (\\server\share) is as much a whole drive as D:\ is.
    std::wistringstream parts(text.substr(2));
    int count = 0;
    for (std::wstring part; std::getline(parts, part, L'\\');) count += part.empty() ? 0 : 1;
    if (count <= 2) return "Choose a folder, not a whole drive.";
  } else {
    // "Games\X", "\Games" and "D:Games" depend on the current folder and drive.
    if (!path.is_absolute()) return "Type the whole path of the folder, with its drive (like C:\\Games).";
    if (path.lexically_normal().relative_path().empty()) return "Choose a folder, not a whole drive.";
  }
  // Past the drive a colon names a file's stream, not a folder, and the others are never in a name:
  // the build would fail there.
  if (text.find_first_of(L":*?\"<>|", 2) != std::wstring::npos) {
    return "A folder's name cannot hold any of : * ? \" < > |: choose another name.";
  }
  if (holds_other_things) return "That folder holds other files: choose a new or empty folder.";
  return "";
}

uint64_t SpaceNeeded(uint64_t copy_size, uint64_t game_folder_bytes, bool same_drive) {
  uint64_t game = kGameRoom + copy_size;
  uint64_t need = game > game_folder_bytes ? game - game_folder_bytes : 0;
  return same_drive ? need + kBuildFilesRoom : need;
}

bool SameDrive(const std::string& first, const std::string& second) {
  return util::AsciiLower(first) == util::AsciiLower(second);
}

ToolsCardState ToolsCardStateFor(bool checked, bool busy, const std::string& status, bool usable) {
  if (!checked) return ToolsCardState::Checking;
  if (busy && !status.empty()) return ToolsCardState::Fixing;
  return usable ? ToolsCardState::Ready : ToolsCardState::NotReady;
}

std::vector<JobsChoice> JobsChoices(int default_jobs, unsigned hardware_threads) {
  std::vector<JobsChoice> choices{{util::Format("Automatic (%d)", default_jobs), 0}};
  for (unsigned jobs = 1; jobs <= hardware_threads; ++jobs) {
    choices.push_back({std::to_string(jobs), static_cast<int>(jobs)});
  }
  return choices;
}

std::string JobsPreview(int jobs, int default_jobs) {
  return jobs < 1 ? util::Format("Automatic (%d)", default_jobs) : std::to_string(jobs);
}

std::filesystem::path GameFolderIn(const std::filesystem::path& chosen) {
  std::string own_name = util::AsciiLower(util::WideToUtf8(chosen.filename().wstring()));
  if (own_name == util::AsciiLower(util::WideToUtf8(kGameFolderName))) return chosen;
  return chosen / kGameFolderName;
}

}  // namespace wizard
